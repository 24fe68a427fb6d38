// The on-screen keyboard: typing by keys and pointers, shift, backspace,
// "done", the slide, and the limits of the text it holds.
#include "game/screens/ComponentKeyboard.h"

#include <algorithm>

#include "game/screens/ComponentKeyboardLayout.h"
#include "tests/screens/ScreenTestSupport.h"

namespace {

class Keyboard : public TScreenWorld {
protected:
  void SetUp() override {
    TScreenWorld::SetUp();
    Board = std::make_unique<TComponentKeyboard>(nullptr);
    Board->Target = &Result;
    Board->Show();
  }
  void TearDown() override {
    Board.reset();
    TScreenWorld::TearDown();
  }
  // One update with exactly these keys held.
  void Hold(std::set<int32_t> Held) {
    Keys.Keys = std::move(Held);
    Board->Update(0.02, 0, 0, 1280, 720);
  }
  void Tap(int32_t Key) {
    Hold({Key});
    Hold({});
  }
  std::unique_ptr<TComponentKeyboard> Board;
  std::string Result = "unchanged";
};

TEST_F(Keyboard, HasFortyOneKeysInTheLayoutOrder) {
  ASSERT_EQ(41, Board->KeyCount);
  EXPECT_EQ("0", Board->Keys[0].Caption);
  EXPECT_EQ("done", Board->Keys[40].Caption);
  for (int I = 0; I < 41; ++I) {
    EXPECT_EQ(ComponentKeyboardLayout[I].X, Board->Keys[size_t(I)].Rect[0]);
    EXPECT_EQ(float(ComponentKeyboardLayout[I].Y + ComponentKeyboardLayout[I].Height), Board->Keys[size_t(I)].Bounds[3]);
  }
}

TEST_F(Keyboard, TypesWithShiftAndDoneWritesTheTargetAndHides) {
  Tap('a');
  Hold({KEYCODE_LSHIFT});
  Hold({KEYCODE_LSHIFT, 'b'});
  Hold({});
  Tap(KEYCODE_KP5);
  Tap(KEYCODE_SPACE);
  EXPECT_EQ("aB5 ", Board->Text);
  EXPECT_EQ("unchanged", Result);
  Tap(KEYCODE_RETURN);
  EXPECT_EQ("aB5 ", Result);
  EXPECT_FALSE(Board->IsVisible());
  EXPECT_TRUE(Board->KeyEvent);
}

TEST_F(Keyboard, KeysHeldAsItAppearsCountOnlyWhenPressedAgain) {
  // The RETURN that opened it is still held for a few frames: no "done".
  Board->Hide();
  Board->Update(0.02, 0, 0, 1280, 720);
  Keys.Keys = {KEYCODE_RETURN, 'q'};
  Board->Show();
  Board->Update(0.02, 0, 0, 1280, 720);
  Hold({KEYCODE_RETURN, 'q'});
  EXPECT_TRUE(Board->IsVisible());
  EXPECT_EQ("unchanged", Result);
  EXPECT_EQ(std::string::npos, Board->Text.find('q'));
  // Released and pressed again, both act.
  Hold({});
  Tap('q');
  EXPECT_EQ(1u, std::count(Board->Text.begin(), Board->Text.end(), 'q'));
  Tap(KEYCODE_RETURN);
  EXPECT_FALSE(Board->IsVisible());
  EXPECT_EQ(Board->Text, Result);
}

TEST_F(Keyboard, AHeldKeyTypesOnceAndTwoAtOnceTypeTheLaterInKeyOrder) {
  Hold({'q'});
  Hold({'q'});
  Hold({'q'});
  EXPECT_EQ("q", Board->Text);
  Hold({});
  Hold({'m', 'q'});  // "m" comes after "q" in the layout
  EXPECT_EQ("qm", Board->Text);
}

TEST_F(Keyboard, BackspaceRemovesOneCharacterAndNothingOnAnEmptyText) {
  Tap(KEYCODE_BACKSPACE);
  EXPECT_EQ("", Board->Text);
  Board->Text = "Zo\xc3\xab";  // a name from the settings, with a two-byte character
  Tap(KEYCODE_BACKSPACE);
  EXPECT_EQ("Zo", Board->Text);
  Tap(KEYCODE_UP);
  Tap(KEYCODE_LEFT);
  EXPECT_EQ("Zo", Board->Text);
}

TEST_F(Keyboard, EscapeAndBackWorkDoneAsWell) {
  for (int32_t Key : {KEYCODE_ESCAPE, KEYCODE_BACK}) {
    Board->Show();
    Board->Text = "Ada";
    Result.clear();
    Tap(Key);
    EXPECT_EQ("Ada", Result) << Key;
    EXPECT_FALSE(Board->IsVisible()) << Key;
  }
}

TEST_F(Keyboard, TheTextHoldsAtMostTheKeyboardsLength) {
  for (int I = 0; I < 40; ++I) Tap('x');
  EXPECT_EQ(std::string(TComponentKeyboard::MaxTextLength, 'x'), Board->Text);
}

TEST_F(Keyboard, PointersCountOnceSlidInAndKeyEdgesAreInclusive) {
  Game->PointerMode = -1;
  Keys.Mouse(70, 240, true);  // the right edge of "0"
  Board->Update(0.1, 0, 0, 1280, 720);
  EXPECT_EQ("", Board->Text) << "still sliding in";
  Keys.Mouse(70, 240, false);
  for (int I = 0; I < 30; ++I) Board->Update(0.02, 0, 0, 1280, 720);
  EXPECT_EQ(1.0, Board->Slide);
  Keys.Mouse(70, 240, true);
  Board->Update(0.02, 0, 0, 1280, 720);
  EXPECT_EQ("0", Board->Text);
  Keys.Mouse(71, 240, false);  // the gap between "0" and "1"
  Board->Update(0.02, 0, 0, 1280, 720);
  Keys.Mouse(71, 240, true);
  Board->Update(0.02, 0, 0, 1280, 720);
  EXPECT_EQ("0", Board->Text);
  // In a letterboxed window the viewport maps the pointer: "1" at canvas
  // (100, 240) is window (320 + 150, 60 + 360) in a 1920 x 1080 area.
  Keys.Mouse(470, 420, false);
  Board->Update(0.02, 320, 60, 1920, 1080);
  Keys.Mouse(470, 420, true);
  Board->Update(0.02, 320, 60, 1920, 1080);
  EXPECT_EQ("01", Board->Text);
}

TEST_F(Keyboard, TheSlideTakesHalfASecondEachWay) {
  EXPECT_TRUE(Board->Update(0.25, 0, 0, 1280, 720));
  EXPECT_DOUBLE_EQ(0.5, Board->Slide);
  Board->Update(0.3, 0, 0, 1280, 720);
  EXPECT_EQ(1.0, Board->Slide);
  Board->Hide();
  EXPECT_TRUE(Board->Update(0.25, 0, 0, 1280, 720));
  EXPECT_TRUE(Board->Update(0.25, 0, 0, 1280, 720));
  EXPECT_EQ(0.0, Board->Slide);
  EXPECT_FALSE(Board->Update(0.25, 0, 0, 1280, 720));
}

TEST(ComponentKeyboardSanitize, KeepsPrintableTextWithinTheLengthAndDropsControls) {
  struct TCase {
    std::string In, Out;
  };
  const TCase Cases[] = {
      {"Ada", "Ada"},
      {"a\nb\rc\td\x7f" "e", "abcde"},
      {"Zo\xc3\xab", "Zo\xc3\xab"},
      {"\xc2\x85x", "x"},             // C1 control NEL
      {"\xff" "a", "\xc3\xbf" "a"},    // a stray byte becomes its Latin-1 character
      {std::string(30, 'w'), std::string(24, 'w')},
      {std::string(30, 'w') + "\n", std::string(24, 'w')},
  };
  for (const TCase& C : Cases) EXPECT_EQ(C.Out, ComponentKeyboardSanitize(C.In)) << C.In;
  std::string Long;
  for (int I = 0; I < 30; ++I) Long += "\xc3\xab";
  EXPECT_EQ(24u, ComponentKeyboardLength(ComponentKeyboardSanitize(Long)));
}

}  // namespace
