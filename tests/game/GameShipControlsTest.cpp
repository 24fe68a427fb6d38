// The player's ship under every control scheme: keyboard, mouse,
// accelerometer, touch screen, joystick and game controller, the debug keys,
// boosts once per press, and the computer taking over after the finish.
#include "tests/game/GameRaceTestSupport.h"

#include <cmath>

using namespace RaceTest;

namespace {

// One step's moves of a control toward a target: fast at rate 20, slowly
// at rate 10 per second.
const float Fast = float(1.0 - std::exp(-20.0 / 60.0));
const float Slow = float(1.0 - std::exp(-10.0 / 60.0));

class GameShipControls : public TSharedRaceTest<> {
protected:
  void SetUp() override {
    Ship().Controls = TGameShipControls();
    Ship().CameraMode = gcmChase;
    Ship().Autopilot = false;
    Ship().Lap = 0;
    Ship().BoostHeld = Ship().BoostPressed = Ship().CameraToggleHeld = Ship().CameraTogglePressed = false;
    Services->Keys.Keys.clear();
    Services->Keys.Buttons.clear();
    Services->GameMain.Config.ControlsType = gctKeyboard;
    Services->GameMain.Joysticks.clear();
    Services->GameMain.JoystickCount = 0;
    Race->Started = true;
  }
  void TearDown() override {
    // The test owns its joysticks.
    Services->GameMain.Joysticks.clear();
    Services->GameMain.JoystickCount = 0;
  }
  static TGameShip& Ship() { return *Race->PlayerShip; }
  static void Read(int Steps = 1) {
    for (int i = 0; i < Steps; i++) Ship().ReadPlayerInput(GameCore::StepTime);
  }
  static void Use(TScriptedJoystick& Stick) {
    Services->GameMain.Config.ControlsType = gctJoystick;
    Services->GameMain.Joysticks = {&Stick};
    Services->GameMain.JoystickCount = 1;
  }
};

TEST_F(GameShipControls, KeyboardKeysMoveTheirControls) {
  struct TCase {
    std::vector<int32_t> Keys;
    TGameShipControls Expected;  // after one step from all zero
  };
  const TCase Cases[] = {
      {{KEYCODE_UP}, {0, 0, Fast, 0, 0, 0, 0}},
      {{'w'}, {0, 0, Fast, 0, 0, 0, 0}},
      {{KEYCODE_DOWN}, {0, 0, -Fast, 0, 0, 0, 0}},
      {{'s'}, {0, 0, -Fast, 0, 0, 0, 0}},
      {{KEYCODE_LEFT}, {-Fast, 0, 0, 0, 0, 0, 0}},
      {{'a'}, {-Fast, 0, 0, 0, 0, 0, 0}},
      {{KEYCODE_RIGHT}, {Fast, 0, 0, 0, 0, 0, 0}},
      {{'d'}, {Fast, 0, 0, 0, 0, 0, 0}},
      {{KEYCODE_PAGEUP}, {0, -Fast, 0, 0, 0, 0, 0}},
      {{KEYCODE_PAGEDOWN}, {0, Fast, 0, 0, 0, 0, 0}},
      {{KEYCODE_HOME}, {0, 0, 0, 1, 0, 0, 0}},
      {{KEYCODE_END}, {0, 0, 0, 0, 1, 0, 0}},
      // "r" is page up and home at once, "f" page down and end.
      {{'r'}, {0, -Fast, 0, 1, 0, 0, 0}},
      {{'f'}, {0, Fast, 0, 0, 1, 0, 0}},
      {{KEYCODE_SPACE}, {0, 0, 0, 0, 0, 1, 0}},
      // Up wins over down, left over right, page up over page down.
      {{KEYCODE_UP, KEYCODE_DOWN, KEYCODE_LEFT, KEYCODE_RIGHT}, {-Fast, 0, Fast, 0, 0, 0, 0}},
      {{KEYCODE_PAGEUP, KEYCODE_PAGEDOWN}, {0, -Fast, 0, 0, 0, 0, 0}},
  };
  for (const TCase& Case : Cases) {
    SetUp();
    for (int32_t Key : Case.Keys) Services->Keys.Press(Key);
    Read();
    const TGameShipControls& C = Ship().Controls;
    const TGameShipControls& E = Case.Expected;
    const std::string Name = "keys " + std::to_string(Case.Keys[0]) + " (" + std::to_string(Case.Keys.size()) + ")";
    EXPECT_NEAR(E.Steer, C.Steer, 1e-6f) << Name;
    EXPECT_NEAR(E.Pitch, C.Pitch, 1e-6f) << Name;
    EXPECT_NEAR(E.Throttle, C.Throttle, 1e-6f) << Name;
    EXPECT_EQ(E.AirbrakeLeft, C.AirbrakeLeft) << Name;
    EXPECT_EQ(E.AirbrakeRight, C.AirbrakeRight) << Name;
    EXPECT_EQ(E.Boost, C.Boost) << Name;
  }
}

TEST_F(GameShipControls, ReleasedKeysLetTheControlsReturnSlowly) {
  Ship().Controls = {1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  Read();
  EXPECT_NEAR(1.0f - Slow, Ship().Controls.Steer, 1e-6f);
  EXPECT_NEAR(-(1.0f - Slow), Ship().Controls.Pitch, 1e-6f);
  EXPECT_NEAR(1.0f - Slow, Ship().Controls.Throttle, 1e-6f);
  EXPECT_EQ(0.0f, Ship().Controls.AirbrakeLeft);
  EXPECT_EQ(0.0f, Ship().Controls.AirbrakeRight);
  Read(600);
  EXPECT_NEAR(0.0f, Ship().Controls.Throttle, 1e-6f);
}

TEST_F(GameShipControls, NothingMovesBeforeGoInAnyScheme) {
  TScriptedJoystick Pad;
  Pad.Controller = true;
  Pad.ControllerButtons[0] = true;
  Pad.ControllerAxes[0] = 32767;
  for (int32_t Scheme : std::vector<int32_t>{gctKeyboard, gctMouse, gctAccelerometer, gctTouchScreen, gctJoystick, 5, -1}) {
    SetUp();
    Race->Started = false;
    Services->Keys.Press(KEYCODE_UP);
    Services->Keys.Press(KEYCODE_SPACE);
    Services->Keys.PointerX = 1280;
    Services->Keys.AccelerometerX = 1;
    Services->GameMain.Config.ControlsType = Scheme;
    Services->GameMain.Joysticks = {&Pad};
    Services->GameMain.JoystickCount = 1;
    Ship().Controls = {0.5f, 0.5f, 0.5f, 1, 1, 1, 0};
    Read();
    const TGameShipControls& C = Ship().Controls;
    for (float Value : {C.Steer, C.Pitch, C.Throttle, C.AirbrakeLeft, C.AirbrakeRight, C.Boost})
      EXPECT_EQ(0.0f, Value) << "scheme " << Scheme;
  }
}

TEST_F(GameShipControls, SpaceHeldForTenSecondsStartsOneBoost) {
  Services->Keys.Press(KEYCODE_SPACE);
  int Boosts = 0;
  bool WasBoosting = Ship().Boosting;
  for (int i = 0; i < 600; i++) {
    Race->Step();
    if (Ship().Boosting && !WasBoosting) Boosts++;
    WasBoosting = Ship().Boosting;
  }
  EXPECT_EQ(1, Boosts);
  EXPECT_FALSE(Ship().Boosting);  // it lasted 3 s
  // The next press boosts again.
  Services->Keys.Release(KEYCODE_SPACE);
  Race->Step();
  Services->Keys.Press(KEYCODE_SPACE);
  Race->Step();
  EXPECT_TRUE(Ship().Boosting);
}

TEST_F(GameShipControls, PointerSchemesSteerAndThrottleByPosition) {
  struct TCase {
    int32_t Scheme;
    float X, Y;        // pointer position in the 1280 x 720 window
    float Steer, Throttle;  // targets
  };
  const TCase Cases[] = {
      {gctMouse, 1280, 360, 1, 0},   {gctMouse, 0, 0, -1, 1},        {gctMouse, 960, 540, 0.5f, -0.5f},
      // The touch screen is half as sensitive.
      {gctTouchScreen, 1280, 360, 0.5f, 0}, {gctTouchScreen, 320, 0, -0.25f, 0.5f},
  };
  for (const TCase& Case : Cases) {
    SetUp();
    Services->GameMain.Config.ControlsType = Case.Scheme;
    Services->Keys.PointerX = Case.X;
    Services->Keys.PointerY = Case.Y;
    Read();
    EXPECT_NEAR(Case.Steer * Fast, Ship().Controls.Steer, 1e-6f) << Case.Scheme << " " << Case.X << "," << Case.Y;
    EXPECT_NEAR(Case.Throttle * Fast, Ship().Controls.Throttle, 1e-6f) << Case.Scheme << " " << Case.X;
  }
  // Boost: the left button with the mouse, a new touch with the accelerometer.
  SetUp();
  Services->GameMain.Config.ControlsType = gctMouse;
  Services->Keys.Buttons.insert(1);
  Read();
  EXPECT_EQ(1.0f, Ship().Controls.Boost);
  Read();
  EXPECT_EQ(0.0f, Ship().Controls.Boost);
  SetUp();
  Services->GameMain.Config.ControlsType = gctAccelerometer;
  Services->Keys.AccelerometerX = -0.5f;
  Services->Keys.AccelerometerY = 1.0f;
  Services->Keys.JustTouched = true;
  Read();
  Services->Keys.JustTouched = false;
  EXPECT_NEAR(-0.5f * Fast, Ship().Controls.Steer, 1e-6f);
  EXPECT_NEAR(Fast, Ship().Controls.Throttle, 1e-6f);
  EXPECT_EQ(1.0f, Ship().Controls.Boost);
}

TEST_F(GameShipControls, JoystickSchemeWithoutAJoystickLeavesTheShipWithoutPower) {
  Services->GameMain.Config.ControlsType = gctJoystick;
  Services->Keys.Press(KEYCODE_UP);
  Services->Keys.Press(KEYCODE_SPACE);
  Ship().Controls.Throttle = 0.7f;
  Read(10);
  EXPECT_EQ(0.0f, Ship().Controls.Throttle);
  EXPECT_EQ(0.0f, Ship().Controls.Boost);
  // Any other scheme number gives no control at all.
  Services->GameMain.Config.ControlsType = 9;
  Ship().Controls.Throttle = 0.7f;
  Read();
  EXPECT_EQ(0.0f, Ship().Controls.Throttle);
}

TEST_F(GameShipControls, GameController) {
  TScriptedJoystick Pad;
  Pad.Controller = true;
  Use(Pad);
  // Button 3 held toggles the camera once, also before the start.
  Race->Started = false;
  Pad.ControllerButtons[3] = true;
  Read(30);
  EXPECT_EQ(gcmCockpit, Ship().CameraMode);
  Pad.ControllerButtons[3] = false;
  Read();
  Pad.ControllerButtons[3] = true;
  Read();
  EXPECT_EQ(gcmChase, Ship().CameraMode);
  Pad.ControllerButtons[3] = false;
  Race->Started = true;

  struct TCase {
    std::vector<int32_t> Buttons;
    std::array<int32_t, 6> Axes;
    float Steer, Throttle, Pitch;  // after one step from zero
    float AirbrakeLeft, AirbrakeRight, Boost;
  };
  const TCase Cases[] = {
      {{0}, {}, 0, Fast, 0, 0, 0, 0},         // A: full throttle
      {{1}, {}, 0, -Slow, 0, 0, 0, 0},        // B: reverse, slowly
      {{13}, {}, -Fast, 0, 0, 0, 0, 0},       // pad left
      {{14}, {}, Fast, 0, 0, 0, 0, 0},        // pad right
      {{11}, {}, 0, 0, Fast, 0, 0, 0},        // pad up: pitch up
      {{12}, {}, 0, 0, -Fast, 0, 0, 0},       // pad down
      {{9, 10}, {}, 0, 0, 0, 1, 1, 0},        // shoulders: airbrakes
      {{2}, {}, 0, 0, 0, 0, 0, 1},            // X: boost
      {{}, {16384, 16384, 0, -16384, 0, 0}, 0.5f * Fast, 0.5f * Fast, -0.5f * Fast, 0, 0, 0},
  };
  for (const TCase& Case : Cases) {
    Ship().Controls = TGameShipControls();
    Ship().BoostHeld = false;
    Pad.ControllerButtons.fill(false);
    for (int32_t b : Case.Buttons) Pad.ControllerButtons[size_t(b)] = true;
    Pad.ControllerAxes = Case.Axes;
    Read();
    const std::string Name = Case.Buttons.empty() ? "axes" : "button " + std::to_string(Case.Buttons[0]);
    EXPECT_NEAR(Case.Steer, Ship().Controls.Steer, 1e-6f) << Name;
    EXPECT_NEAR(Case.Throttle, Ship().Controls.Throttle, 1e-6f) << Name;
    EXPECT_NEAR(Case.Pitch, Ship().Controls.Pitch, 1e-6f) << Name;
    EXPECT_EQ(Case.AirbrakeLeft, Ship().Controls.AirbrakeLeft) << Name;
    EXPECT_EQ(Case.AirbrakeRight, Ship().Controls.AirbrakeRight) << Name;
    EXPECT_EQ(Case.Boost, Ship().Controls.Boost) << Name;
  }
}

TEST_F(GameShipControls, PlainJoysticks) {
  // Two axes: steer by axis 0, throttle by -axis 1, pitch by the last
  // further axis; the last button toggles the camera, the one before boosts.
  TScriptedJoystick Stick;
  Stick.Axes = {-32768, -32768, 0, 16384};
  Stick.Buttons = {false, false, true};
  Use(Stick);
  Read();
  EXPECT_NEAR(-Fast, Ship().Controls.Steer, 1e-6f);
  EXPECT_NEAR(Fast, Ship().Controls.Throttle, 1e-6f);
  EXPECT_NEAR(-0.5f * Fast, Ship().Controls.Pitch, 1e-6f);
  EXPECT_EQ(gcmCockpit, Ship().CameraMode);
  Stick.Buttons = {false, true, false};
  Read();
  EXPECT_EQ(1.0f, Ship().Controls.Boost);

  // One axis and no hat: steer, throttle and pitch keep their values.
  TScriptedJoystick OneAxis;
  OneAxis.Axes = {32767};
  Use(OneAxis);
  Ship().Controls = {0.3f, -0.2f, 0.6f, 0, 0, 0, 0};
  Read(5);
  EXPECT_EQ(0.3f, Ship().Controls.Steer);
  EXPECT_EQ(-0.2f, Ship().Controls.Pitch);
  EXPECT_EQ(0.6f, Ship().Controls.Throttle);

  // One axis and a hat: the hat steers and throttles, the axis sets the pitch.
  OneAxis.Hat = 3;  // up and right
  OneAxis.Axes = {-16384};
  Ship().Controls = TGameShipControls();
  Read();
  EXPECT_NEAR(Fast, Ship().Controls.Steer, 1e-6f);
  EXPECT_NEAR(Fast, Ship().Controls.Throttle, 1e-6f);
  EXPECT_NEAR(0.5f * Fast, Ship().Controls.Pitch, 1e-6f);
  // A hat without an axis sets the pitch to 0.
  OneAxis.Axes.clear();
  OneAxis.Hat = 8;  // down
  Ship().Controls.Pitch = 0.9f;
  Read();
  EXPECT_EQ(0.0f, Ship().Controls.Pitch);
  EXPECT_LT(Ship().Controls.Throttle, Fast);
}

TEST_F(GameShipControls, DebugKeysFirstHeldActs) {
  struct TCase {
    std::vector<int32_t> Keys;
    int32_t CameraMode;
    bool Autopilot;
  };
  const TCase Cases[] = {
      {{KEYCODE_F1}, gcmCockpit, false},
      {{KEYCODE_F2}, gcmChase, false},
      {{KEYCODE_F1, KEYCODE_F2}, gcmCockpit, false},
      {{KEYCODE_F6}, gcmChase, true},
      {{KEYCODE_F1, KEYCODE_F6}, gcmCockpit, false},
  };
  for (const TCase& Case : Cases) {
    SetUp();
    Ship().CameraMode = gcmChase;
    for (int32_t Key : Case.Keys) Services->Keys.Press(Key);
    Ship().Update(GameCore::StepTime);
    EXPECT_EQ(Case.CameraMode, Ship().CameraMode) << Case.Keys[0];
    EXPECT_EQ(Case.Autopilot, Ship().Autopilot) << Case.Keys[0];
  }
  Services->Keys.Keys = {KEYCODE_F5};
  Ship().Update(GameCore::StepTime);
  EXPECT_FALSE(Ship().Autopilot);
}

TEST_F(GameShipControls, TheComputerDrivesThePlayerAfterTheFinishOrOnAutopilot) {
  Services->Keys.Press(KEYCODE_LEFT);
  Ship().Update(GameCore::StepTime);
  EXPECT_NEAR(-Fast, Ship().Controls.Steer, 1e-6f);
  for (int Variant = 0; Variant < 2; Variant++) {
    Ship().Controls = TGameShipControls();
    Ship().Lap = Variant == 0 ? Race->Laps + 1 : 0;
    Ship().Autopilot = Variant == 1;
    Ship().Update(GameCore::StepTime);
    // The rule driver steers hard toward the path (a multiple of its
    // factor), never by the key's fast step.
    EXPECT_GT(std::fabs(Ship().Controls.Steer + Fast), 1e-3f) << Variant;
    EXPECT_NE(0.0f, Ship().Controls.Throttle) << Variant;
  }
}

}  // namespace
