// The input service without a window: key codes and names, SDL key and
// modifier translation, the event queue, key and pointer state, the software
// key repeat, and joysticks and game controllers through SDL's virtual devices.
#include "framework/Brix.h"
#include "framework/BrixBackendSDL.h"
#include "tests/SDLTestEvents.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Helpers

// Records every processor call as one line of text.
class TRecordingProcessor : public TInputProcessor {
public:
  // Each key call becomes one line of name, key code and modifier bits, so tests can compare whole
  // call sequences; for example, a with left shift and num lock reads "KeyDown 97 4097".
  void KeyDown(int32_t Key, int32_t Modifiers) override { Add("KeyDown", Key, Modifiers); }
  void KeyUp(int32_t Key, int32_t Modifiers) override { Add("KeyUp", Key, Modifiers); }
  void KeyTyped(int32_t Key, int32_t Modifiers) override { Add("KeyTyped", Key, Modifiers); }
  // Coordinates and pressure are printed through Text, then the pointer and button go into Add's
  // two integer slots; a middle-button press at (5, 6) reads "TouchDown 5 6 1 0 2".
  void TouchDown(float X, float Y, float Pressure, int32_t Pointer, int32_t Button) override {
    Add("TouchDown " + Text(X) + " " + Text(Y) + " " + Text(Pressure), Pointer, Button);
  }
  void TouchUp(float X, float Y, float Pressure, int32_t Pointer, int32_t Button) override {
    Add("TouchUp " + Text(X) + " " + Text(Y) + " " + Text(Pressure), Pointer, Button);
  }
  // A drag has a pointer but no button, so its line is built here instead of through Add's
  // two-integer form.
  void TouchDragged(float X, float Y, float Pressure, int32_t Pointer) override {
    Calls.push_back("TouchDragged " + Text(X) + " " + Text(Y) + " " + Text(Pressure) + " " + std::to_string(Pointer));
  }
  // The mouse position fills Add's two integer slots, giving lines such as "MouseMoved 3 4".
  void MouseMoved(int32_t X, int32_t Y) override { Add("MouseMoved", X, Y); }
  // The amount is recorded as received, so the sign conventions of the wheel test show up directly
  // in the text.
  void Scrolled(int32_t Amount) override { Calls.push_back("Scrolled " + std::to_string(Amount)); }

  std::vector<std::string> Calls;

private:
  // %g drops trailing zeros, so 640.0f prints as "640" and 0.25f as "0.25", which keeps the
  // expected strings short; six significant digits with an exponent fit well inside 32 bytes.
  static std::string Text(float Value) {
    char Buffer[32];
    std::snprintf(Buffer, sizeof(Buffer), "%g", static_cast<double>(Value));
    return Buffer;
  }
  // Shared formatter for the calls that carry two integers after their name: key and modifiers,
  // pointer and button, or x and y.
  void Add(const std::string& Name, int32_t A, int32_t B) {
    Calls.push_back(Name + " " + std::to_string(A) + " " + std::to_string(B));
  }
};

// A graphics service of a fixed window size that counts render requests.
class TFakeGraphics : public TGraphics {
public:
  // Fixed 1280 by 720 size; finger positions arrive as fractions and are scaled by it, so x 0.5
  // reads 640 and y 0.25 reads 180.
  int32_t GetWidth() override { return 1280; }
  int32_t GetHeight() override { return 720; }
  // Counted so a test can check that rendering is asked for only when events arrived.
  void RequestRendering() override { Requests++; }
  int32_t Requests = 0;
};

// The service under test with the globals it reads (timer, graphics).
class InputTest : public ::testing::Test {
protected:
  // Startup runs first so the globals the service reads exist before it is built; the processor is
  // attached at once so every processed event is recorded.
  void SetUp() override {
    BrixStartup();
    Graphics = &FakeGraphics;
    Service = std::make_unique<TSDLInput>();
    Service->SetInputProcessor(&Processor);
  }
  // Teardown runs in reverse: the service goes while the fake graphics is still installed, and the
  // global is cleared before shutdown.
  void TearDown() override {
    Service.reset();
    Graphics = nullptr;
    BrixShutdown();
  }
  // One drawn frame: the loop's clearing, the events, and their processing.
  void Frame(const std::vector<SDL_Event>& Batch) {
    // The loop's three steps in its order: begin the pass, queue the batch, then process it, so
    // per-frame readings such as deltas and just-touched are what a drawn frame would see.
    Service->ClearPass();
    for (const SDL_Event& Event : Batch) Service->AddEvent(Event);
    Service->ProcessEvents();
  }
  // A pass that does not draw: its events are queued but never processed.
  void LostPass(const std::vector<SDL_Event>& Batch) {
    // Like Frame without ProcessEvents; the tests show such events still change held key and
    // pointer state later but never reach the processor.
    Service->ClearPass();
    for (const SDL_Event& Event : Batch) Service->AddEvent(Event);
  }

  // Declared before Service, so the fake graphics and the processor outlive the service that
  // points at them, even if TearDown did not reset it first.
  TFakeGraphics FakeGraphics;
  TRecordingProcessor Processor;
  std::unique_ptr<TSDLInput> Service;
};

// ---------------------------------------------------------------------------
// Key names

// The name table written out row by row the way the key numbering is laid
// out: first code, then the names of the following codes.
struct TNameRow {
  // Code of the first name in the row; the name at index i belongs to code First + i.
  int32_t First;
  std::vector<std::string> Names;
};

// Names Prefix+From up to Prefix+To inclusive; "F", 1, 24 gives F1 to F24 for codes 256 to 279.
std::vector<std::string> Numbered(const std::string& Prefix, int From, int To) {
  std::vector<std::string> Names;
  for (int i = From; i <= To; i++) Names.push_back(Prefix + std::to_string(i));
  return Names;
}

// Expands the rows into a code-to-name map; codes between rows have no entry and are expected to
// answer an empty name, e.g. 37, since the row at 32 holds five names for 32 to 36.
std::map<int32_t, std::string> ExpectedKeyNames() {
  std::vector<std::string> Letters, Digits;
  for (char c = 'a'; c <= 'z'; c++) Letters.push_back(std::string(1, c));
  for (char c = '0'; c <= '9'; c++) Digits.push_back(std::string(1, c));
  // Rows are listed in code order; the row at -1 puts ANYKEY at -1 and FIRST at 0.
  const std::vector<TNameRow> Rows = {
      {-1, {"ANYKEY", "FIRST"}},
      {8, {"BACKSPACE", "TAB"}},
      {13, {"RETURN"}},
      {19, {"PAUSE"}},
      {27, {"ESCAPE"}},
      {32, {"SPACE", "EXCLAIM", "QUOTEDBL", "HASH", "DOLLAR"}},
      {38, {"AMPERSAND", "QUOTE", "LEFTPAREN", "RIGHTPAREN", "ASTERISK", "PLUS", "COMMA", "MINUS", "PERIOD", "SLASH"}},
      {48, Digits},
      {58, {"COLON", "SEMICOLON", "LESS", "EQUALS", "GREATER", "QUESTION", "AT"}},
      {91, {"LEFTBRACKET", "BACKSLASH", "RIGHTBRACKET", "CARET", "UNDERSCORE", "BACKQUOTE"}},
      {97, Letters},
      {177, {"DELETE"}},
      {256, Numbered("F", 1, 24)},
      {280, Numbered("KP", 0, 9)},
      {290, {"KP_PERIOD", "KP_DIVIDE", "KP_MULTIPLY", "KP_MINUS", "KP_PLUS", "KP_ENTER", "KP_EQUALS"}},
      {297, {"UP", "DOWN", "RIGHT", "LEFT", "INSERT", "HOME", "END", "PAGEUP", "PAGEDOWN"}},
      {306, {"CAPSLOCK", "NUMLOCK", "SCROLLOCK", "RSHIFT", "LSHIFT", "RCTRL", "LCTRL", "RALT", "LALT", "MODE"}},
      {316, {"HELP", "PRINTSCREEN", "SYSREQ", "MENU", "POWER", "APPLICATION", "SELECT", "STOP", "AGAIN", "UNDO", "CUT",
             "COPY", "PASTE", "FIND", "MUTE", "VOLUMEUP", "VOLUMEDOWN"}},
      {333, {"KP_EQUALSAS400", "ALTERASE", "CANCEL", "CLEAR", "PRIOR", "RETURN2", "SEPARATOR", "OUT", "OPER",
             "CLEARAGAIN", "CRSEL", "EXSEL", "KP_00", "KP_000"}},
      {347, {"THOUSANDSSEPARATOR", "DECIMALSEPARATOR", "CURRENCYUNIT", "CURRENCYSUBUNIT"}},
      {351, {"KP_LEFTPAREN", "KP_RIGHTPAREN", "KP_LEFTBRACE", "KP_RIGHTBRACE", "KP_TAB", "KP_BACKSPACE", "KP_A", "KP_B",
             "KP_C", "KP_D", "KP_E", "KP_F", "KP_XOR", "KP_POWER", "KP_PERCENT", "KP_LESS"}},
      {368, {"KP_GREATER", "KP_AMPERSAND", "KP_DBLAMPERSAND", "KP_VERTICALBAR", "KP_DBLVERTICALBAR", "KP_COLON",
             "KP_HASH", "KP_SPACE", "KP_AT", "KP_EXCLAM", "KP_MEMSTORE", "KP_MEMRECALL", "KP_MEMCLEAR", "KP_MEMADD",
             "KP_MEMSUBTRACT", "KP_MEMMULTIPLY", "KP_MEMDIVIDE", "KP_PLUSMINUS", "KP_CLEAR", "KP_CLEARENTRY",
             "KP_BINARY", "KP_OCTAL", "KP_DECIMAL", "KP_HEXADECIMAL"}},
      {392, {"LGUI", "RGUI"}},
      {394, {"AUDIONEXT", "AUDIOPREV", "AUDIOSTOP", "AUDIOPLAY", "AUDIOMUTE", "MEDIASELECT", "WWW", "MAIL",
             "CALCULATOR", "COMPUTER", "AC_SEARCH", "AC_HOME", "AC_BACK", "AC_FORWARD", "AC_STOP", "AC_REFRESH",
             "AC_BOOKMARKS", "BRIGHTNESSDOWN", "BRIGHTNESSUP", "DISPLAYSWITCH", "KBDILLUMTOGGLE", "KBDILLUMDOWN",
             "KBDILLUMUP", "EJECT", "SLEEP"}},
      {419, Numbered("INTERNATIONAL", 1, 9)},
      {428, Numbered("LANG", 1, 9)},
      {437, {"LOCKINGCAPSLOCK", "LOCKINGNUMLOCK", "LOCKINGSCROLLLOCK", "NONUSBACKSLASH", "NONUSHASH"}},
      {442, {"BACK", "CAMERA", "CALL", "CENTER", "FORWARD_DEL", "DPAD_CENTER", "DPAD_LEFT", "DPAD_RIGHT", "DPAD_DOWN",
             "DPAD_UP", "ENDCALL", "ENVELOPE", "EXPLORER", "FOCUS", "GRAVE", "HEADSETHOOK", "AUDIO_FAST_FORWARD",
             "AUDIO_REWIND", "NOTIFICATION", "PICTSYMBOLS", "SWITCH_CHARSET"}},
      {463, {"BUTTON_CIRCLE", "BUTTON_A", "BUTTON_B", "BUTTON_C", "BUTTON_X", "BUTTON_Y", "BUTTON_Z", "BUTTON_L1",
             "BUTTON_R1", "BUTTON_L2", "BUTTON_R2", "BUTTON_THUMBL", "BUTTON_THUMBR", "BUTTON_START", "BUTTON_SELECT",
             "BUTTON_MODE"}},
  };
  // A row overlapping another would overwrite names and shrink the map, which the size check of
  // 294 in the next test would catch.
  std::map<int32_t, std::string> Names;
  for (const TNameRow& Row : Rows)
    for (size_t i = 0; i < Row.Names.size(); i++) Names[Row.First + static_cast<int32_t>(i)] = Row.Names[i];
  return Names;
}

// Both the neutral base and the SDL service must answer the same name for every code, and an empty
// name for every code not in the table.
TEST(KeyNames, EveryEntryOfTheTableInBothClasses) {
  const std::map<int32_t, std::string> Expected = ExpectedKeyNames();
  // Checks the table itself before it is used as the reference, so a miscounted row fails here and
  // not as hundreds of name mismatches.
  ASSERT_EQ(294u, Expected.size());
  TInput Base;
  // The service holds large state tables: on the heap, not the stack.
  auto SDL = std::make_unique<TSDLInput>();
  // The range covers codes below ANYKEY and reaches far above the last named code, 478, so unnamed
  // codes on both sides are checked too.
  for (int32_t Code = -3; Code <= 1026; Code++) {
    auto Found = Expected.find(Code);
    const std::string Name = Found == Expected.end() ? std::string() : Found->second;
    EXPECT_EQ(Name, Base.GetKeyName(Code)) << "code " << Code;
    EXPECT_EQ(Name, SDL->GetKeyName(Code)) << "code " << Code;
  }
}

// Names are per code, so KEYCODE_UNKNOWN answering "FIRST" means it is the same code, 0, as
// KEYCODE_FIRST.
TEST(KeyNames, ConstantsAreTheCodesOfTheirNames) {
  TInput Base;
  const struct {
    int32_t Constant;
    const char* Name;
  } Cases[] = {{KEYCODE_ANYKEY, "ANYKEY"}, {KEYCODE_FIRST, "FIRST"},   {KEYCODE_UNKNOWN, "FIRST"},
               {KEYCODE_a, "a"},           {KEYCODE_0, "0"},           {KEYCODE_DELETE, "DELETE"},
               {KEYCODE_LEFT, "LEFT"},     {KEYCODE_KP0, "KP0"},       {KEYCODE_SCROLLOCK, "SCROLLOCK"},
               {KEYCODE_KP_GREATER, "KP_GREATER"}, {KEYCODE_BACK, "BACK"}, {KEYCODE_BUTTON_MODE, "BUTTON_MODE"}};
  for (const auto& Case : Cases) EXPECT_EQ(Case.Name, Base.GetKeyName(Case.Constant)) << Case.Constant;
  // LEFT is the fourth name of the row starting at 297 (UP, DOWN, RIGHT, LEFT), so 297 + 3 = 300.
  EXPECT_EQ(300, KEYCODE_LEFT);
  EXPECT_EQ(177, KEYCODE_DELETE);
}

// ---------------------------------------------------------------------------
// Key translation against the SDL headers installed on this machine

std::string ReadSDLHeader(const std::string& Name) {
  // Fallback folders; a folder reported by pkg-config is put in front of them so it is tried
  // first.
  std::vector<std::string> Folders = {"/usr/include/SDL2", "/usr/local/include/SDL2"};
  // Standard error is discarded; without pkg-config, or with no output, fgets reads nothing and
  // the list stays as it is.
  if (FILE* Pipe = popen("pkg-config --variable=includedir sdl2 2>/dev/null", "r")) {
    char Buffer[512] = {};
    if (fgets(Buffer, sizeof(Buffer), Pipe)) {
      std::string Folder(Buffer);
      while (!Folder.empty() && (Folder.back() == '\n' || Folder.back() == '\r')) Folder.pop_back();
      // Line endings are stripped first, or the path would carry the newline and no file would
      // open.
      Folders.insert(Folders.begin(), Folder + "/SDL2");
    }
    // Closed on both branches, whether or not a line was read.
    pclose(Pipe);
  }
  for (const std::string& Folder : Folders) {
    // The first folder that holds a readable file wins; the rest are not tried.
    std::ifstream File(Folder + "/" + Name);
    if (File) {
      std::stringstream Text;
      Text << File.rdbuf();
      return Text.str();
    }
  }
  // An empty text yields no constants, and the count assertion in the test then fails with its own
  // message.
  return std::string();
}

// Decodes the body of a C character literal as the regex captures it, without its quotes; a single
// character returns its value as unsigned, so bytes above 127 stay positive.
int32_t CharacterLiteral(const std::string& Body) {
  if (Body.size() == 1) return static_cast<unsigned char>(Body[0]);
  if (Body == "\\r") return '\r';
  if (Body == "\\b") return '\b';
  if (Body == "\\t") return '\t';
  if (Body == "\\'") return '\'';
  if (Body == "\\\\") return '\\';
  // A starts-with test; the digits after \x are read as hexadecimal, so a body \x41 would give 65.
  if (Body.rfind("\\x", 0) == 0) return static_cast<int32_t>(std::stoi(Body.substr(2), nullptr, 16));
  // An escape not listed above stops the test loudly instead of being given a silent wrong value.
  throw std::runtime_error("unknown character literal " + Body);
}

// Every SDLK_ constant of the installed SDL with its value, read from the
// header text itself.
std::map<std::string, int32_t> SDLKeyConstants() {
  // Scan codes are read first because some key codes are defined through them.
  const std::string Scan = ReadSDLHeader("SDL_scancode.h");
  const std::string Keys = ReadSDLHeader("SDL_keycode.h");
  std::map<std::string, int32_t> ScanCodes;
  // Only plain decimal assignments at the start of a line are taken; the leading newline keeps
  // names quoted inside comments or other text from matching.
  const std::regex ScanLine(R"(\n\s*SDL_SCANCODE_(\w+)\s*=\s*(\d+))");
  for (std::sregex_iterator It(Scan.begin(), Scan.end(), ScanLine), End; It != End; ++It)
    ScanCodes[(*It)[1]] = std::stoi((*It)[2]);
  std::map<std::string, int32_t> Constants;
  // Three value forms: a character literal (group 3), SDL_SCANCODE_TO_KEYCODE of a named scan code
  // (group 4), or a decimal number (group 5); group 2 holds whichever matched.
  const std::regex KeyLine(R"(\n\s*SDLK_(\w+)\s*=\s*('((?:\\x[0-9A-Fa-f]+|\\.|[^\\']))'|SDL_SCANCODE_TO_KEYCODE\(SDL_SCANCODE_(\w+)\)|(\d+)))");
  for (std::sregex_iterator It(Keys.begin(), Keys.end(), KeyLine), End; It != End; ++It) {
    const std::smatch& M = *It;
    int32_t Value;
    // The matched group picks the decoding; a scan-code form looks its name up with at, which
    // throws if that scan code was not parsed, and ORs in SDLK_SCANCODE_MASK as the macro does.
    if (M[3].matched) Value = CharacterLiteral(M[3]);
    else if (M[4].matched) Value = ScanCodes.at(M[4]) | SDLK_SCANCODE_MASK;
    else Value = std::stoi(M[5]);
    // A name seen twice keeps its last value.
    Constants[M[1]] = Value;
  }
  return Constants;
}

// Compares the translation of every key code in the installed SDL headers with the engine's own
// name table, so a key added to SDL without a translation shows up by name.
TEST(KeyTranslation, EverySDLKeyCodeMapsByName) {
  const std::map<std::string, int32_t> Constants = SDLKeyConstants();
  // The header of SDL 2.0 already had well over 200 key codes.
  ASSERT_GT(Constants.size(), 230u) << "SDL headers not found or not understood";
  // Spot checks that the header was read right.
  EXPECT_EQ(SDLK_DELETE, Constants.at("DELETE"));
  // These spot checks cover both the character-literal form and the scan-code form of the header,
  // comparing parsed values with the compiled constants.
  EXPECT_EQ(SDLK_QUOTE, Constants.at("QUOTE"));
  EXPECT_EQ(SDLK_KP_5, Constants.at("KP_5"));
  EXPECT_EQ(SDLK_CAPSLOCK, Constants.at("CAPSLOCK"));

  // The neutral base serves only as the name table; its GetKeyName needs no SDL.
  TInput Names;
  std::map<std::string, int32_t> CodeOfName;
  // Inverts the table to look codes up by SDL's spelling of the name.
  for (int32_t Code = KeyCodeMin; Code <= KeyCodeMax; Code++)
    if (!Names.GetKeyName(Code).empty()) CodeOfName[Names.GetKeyName(Code)] = Code;
  // SDL names that differ from the table's; SDLK_KP_5 is looked up as KP5, which is code 280 + 5 =
  // 285.
  const std::map<std::string, std::string> Renamed = {{"SCROLLLOCK", "SCROLLOCK"}, {"NUMLOCKCLEAR", "NUMLOCK"},
                                                      {"KP_0", "KP0"}, {"KP_1", "KP1"}, {"KP_2", "KP2"},
                                                      {"KP_3", "KP3"}, {"KP_4", "KP4"}, {"KP_5", "KP5"},
                                                      {"KP_6", "KP6"}, {"KP_7", "KP7"}, {"KP_8", "KP8"},
                                                      {"KP_9", "KP9"}};
  // Gathers every code the translation can yield, from all key codes and all scan codes, for the
  // reverse check below.
  std::set<int32_t> Produced;
  for (const auto& [SDLName, Sym] : Constants) {
    auto Rename = Renamed.find(SDLName);
    const std::string Name = Rename == Renamed.end() ? SDLName : Rename->second;
    auto Code = CodeOfName.find(Name);
    // Codes from 442 up carry names of keys SDL 2.0 did not have.
    const int32_t Expected = Code != CodeOfName.end() && Code->second < KEYCODE_BACK ? Code->second : 0;
    // An unknown scan code makes the key code alone decide the result.
    const int32_t Got = TSDLInput::TranslateKey(Sym, SDL_SCANCODE_UNKNOWN);
    EXPECT_EQ(Expected, Got) << "SDLK_" << SDLName;
    Produced.insert(Got);
  }
  // Every scan code with no key code, so codes reachable only through the scan-code fallback are
  // counted as produced.
  for (int32_t ScanCode = 0; ScanCode < SDL_NUM_SCANCODES; ScanCode++)
    Produced.insert(TSDLInput::TranslateKey(SDLK_UNKNOWN, ScanCode));
  // The other way: every named code below 442 comes from some SDL key or
  // scan code, and none from 442 up does.
  for (const auto& [Name, Code] : CodeOfName) {
    // Skips ANYKEY and FIRST: 0 is the result for no translation, and -1 is a query code, not a
    // key.
    if (Code <= 0) continue;
    // A named code below KEYCODE_BACK must be produced, and one from KEYCODE_BACK up must not.
    EXPECT_EQ(Code < KEYCODE_BACK, Produced.count(Code) == 1) << Name << " " << Code;
  }
}

// The key code is tried first and the scan code only when the key code has no translation: SDLK_a
// with the non-US backslash scan code still gives 97, while SDLK_PERCENT, 37 and unnamed, gives 0
// with scan code 34 but 441 with the non-US hash scan code.
TEST(KeyTranslation, KeyCodeFirstThenScanCode) {
  const struct {
    int32_t Sym, ScanCode, Expected;
  } Cases[] = {
      {SDLK_a, 0, 97},
      {SDLK_QUOTEDBL, 0, 34},
      {SDLK_THOUSANDSSEPARATOR, 0, 347},
      {SDLK_KP_5, 0, 285},
      {SDLK_DELETE, 0, 177},
      {SDLK_KP_LESS, 0, 366},
      {SDLK_KP_GREATER, 0, 368},
      {SDLK_SCROLLLOCK, 0, 308},
      {SDLK_NUMLOCKCLEAR, 0, 307},
      {SDLK_a, SDL_SCANCODE_NONUSBACKSLASH, 97},  // the key code wins
      {SDLK_PERCENT, 34, 0},
      {SDLK_PERCENT, SDL_SCANCODE_NONUSHASH, 441},
      {SDLK_EXECUTE, SDL_SCANCODE_NONUSBACKSLASH, 440},
      {SDLK_KP_COMMA, 130, 437},
      {SDLK_UNKNOWN, 131, 438},
      {SDLK_UNKNOWN, 132, 439},
      {SDLK_UNKNOWN, 133, 0},
      {SDLK_UNKNOWN, SDL_SCANCODE_INTERNATIONAL1, 419},
      {SDLK_UNKNOWN, SDL_SCANCODE_INTERNATIONAL9, 427},
      {SDLK_UNKNOWN, SDL_SCANCODE_LANG1, 428},
      {SDLK_UNKNOWN, SDL_SCANCODE_LANG9, 436},
      {SDLK_UNKNOWN, 153, 0},
      {12345, 100, 440},           // no SDL key code at all
      {-5, 0, 0},                  // nor a negative one
      {127 + 1, 50, 441},          // a character code SDL does not use
      {SDLK_SCANCODE_MASK | 600, 0, 0},  // beyond the scan codes
      {SDLK_SCANCODE_MASK | 0x7FFF, 144, 428},
  };
  // The scan-code fallback maps scan codes 130 to 132 to 437 to 439 and 133 to nothing,
  // INTERNATIONAL1 to 9 to 419 to 427 and LANG1 to 9 to 428 to 436, and it still applies when the
  // key code is negative, unused or beyond the SDL range.
  for (const auto& Case : Cases)
    EXPECT_EQ(Case.Expected, TSDLInput::TranslateKey(Case.Sym, Case.ScanCode)) << Case.Sym << " " << Case.ScanCode;
}

// Named SDL modifiers map one to one, the four bits 0x0004 to 0x0020 map to nothing, and 0x8000
// maps to KEYMOD_RESERVED; so all-ones 0xFFFF gives 0xFFC3, every bit but those four.
TEST(KeyTranslation, ModifierBits) {
  const struct {
    uint16_t SDLBits, Expected;
  } Cases[] = {
      {KMOD_LSHIFT, KEYMOD_LSHIFT}, {KMOD_RSHIFT, KEYMOD_RSHIFT}, {KMOD_LCTRL, KEYMOD_LCTRL},
      {KMOD_RCTRL, KEYMOD_RCTRL},   {KMOD_LALT, KEYMOD_LALT},     {KMOD_RALT, KEYMOD_RALT},
      {KMOD_LGUI, KEYMOD_LGUI},     {KMOD_RGUI, KEYMOD_RGUI},     {KMOD_NUM, KEYMOD_NUM},
      {KMOD_CAPS, KEYMOD_CAPS},     {KMOD_MODE, KEYMOD_MODE},     {0x8000, KEYMOD_RESERVED},
      {0x0004, 0},                  {0x0008, 0},                  {0x0010, 0},
      {0x0020, 0},                  {0xFFFF, 0xFFC3},             {0x0000, 0},
  };
  // The SDL bits are printed on failure, so a wrong mapping names the input that broke it.
  for (const auto& Case : Cases) EXPECT_EQ(Case.Expected, TSDLInput::TranslateModifiers(Case.SDLBits)) << Case.SDLBits;
}

// GetModifiers reads SDL's current modifier state and translates it like event modifiers, so the
// 0x0010 bit set here is dropped.
TEST(KeyTranslation, CurrentModifiersComeFromSDL) {
  auto ServiceObject = std::make_unique<TSDLInput>();
  TSDLInput& Service = *ServiceObject;
  // Sets SDL's global state directly; no window or event is needed.
  SDL_SetModState(static_cast<SDL_Keymod>(KMOD_RSHIFT | KMOD_CAPS | 0x0010));
  EXPECT_EQ(KEYMOD_RSHIFT | KEYMOD_CAPS, Service.GetModifiers());
  // Reset to none so the global state does not leak into later tests.
  SDL_SetModState(KMOD_NONE);
  EXPECT_EQ(0, Service.GetModifiers());
}

// ---------------------------------------------------------------------------
// Neutral base

TEST(InputBase, NeutralAnswers) {
  // The base class answers as if no input device existed: no pointers, no keys, no joysticks.
  TInput Base;
  EXPECT_EQ(-1, Base.GetMaxPointer());
  EXPECT_EQ(0.0f, Base.GetPointerX(0));
  EXPECT_FALSE(Base.IsKeyDown(KEYCODE_ANYKEY));
  EXPECT_FALSE(Base.IsTouched());
  EXPECT_EQ(0, Base.GetModifiers());
  EXPECT_EQ(nullptr, Base.GetJoystick(0));
  EXPECT_EQ(0, Base.GetJoystickCount());
  EXPECT_EQ(0, Base.IsLandscape());
  TRecordingProcessor Processor;
  // The base ignores the processor: it is not stored, so reading it back gives null.
  Base.SetInputProcessor(&Processor);
  EXPECT_EQ(nullptr, Base.GetInputProcessor());

  // A plain TJoystick has no ball; GetBall returns false and still zeroes its outputs, overwriting
  // the 7s, so a caller never reads leftover values.
  TJoystick Joystick;
  int32_t DX = 7, DY = 7;
  EXPECT_FALSE(Joystick.GetBall(0, DX, DY));
  EXPECT_EQ(0, DX);
  EXPECT_EQ(0, DY);
  EXPECT_EQ(TJoystickGUID(), Joystick.GetGUID());
  EXPECT_EQ(0, Joystick.GetHat(0));
}

// ---------------------------------------------------------------------------
// Keys through the queue

TEST_F(InputTest, PressAndReleaseInOneFrame) {
  // The key events go through the repeat helper, which queues each key-down together with a
  // typed-key event, as the recorded calls show.
  TSDLKeyRepeat Repeat;
  Repeat.Reset(1);
  Service->ClearPass();
  Repeat.KeyDown(KeyEvent(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A, KMOD_LSHIFT | KMOD_NUM), *Service);
  Repeat.KeyUp(KeyEvent(SDL_KEYUP, SDLK_a, SDL_SCANCODE_A, KMOD_NUM), *Service);
  Service->ProcessEvents();
  // The tap reads as one press: held for this frame, up from the next on.
  EXPECT_TRUE(Service->IsKeyDown(97));
  EXPECT_TRUE(Service->IsKeyDown(KEYCODE_ANYKEY));
  EXPECT_FALSE(Service->IsKeyDown(98));
  // Modifiers: left shift is 1 and num lock 4096, so the down and typed calls carry 4097 and the
  // up, sent with num lock only, carries 4096.
  EXPECT_EQ((std::vector<std::string>{"KeyDown 97 4097", "KeyTyped 97 4097", "KeyUp 97 4096"}), Processor.Calls);
  // Processing empties the queue.
  EXPECT_EQ(0, Service->EventCount);
  Frame({});
  EXPECT_FALSE(Service->IsKeyDown(97));
  EXPECT_FALSE(Service->IsKeyDown(KEYCODE_ANYKEY));
}

// A press and release that both land before a frame reads the key must still be seen as down for
// exactly one frame, whether the events came in drawn frames or in passes that do not draw.
TEST_F(InputTest, AKeyTappedBetweenTwoFramesReadsAsOnePress) {
  // Each case: passes before the frame that should see the tap (L: a pass
  // that does not draw, F: a drawn frame), with the events of each; then the
  // key is read in that frame and in the frames after it.
  struct TPass {
    bool Drawn;
    std::vector<SDL_Event> Events;
  };
  // Escape only, so ANYKEY reflects this key alone.
  const SDL_Event EscapeDown = KeyEvent(SDL_KEYDOWN, SDLK_ESCAPE), EscapeUp = KeyEvent(SDL_KEYUP, SDLK_ESCAPE);
  const struct {
    const char* Name;
    std::vector<TPass> Passes;
  } Cases[] = {
      {"down and up in one drawn frame", {{true, {EscapeDown, EscapeUp}}}},
      {"down and up in one pass that does not draw", {{false, {EscapeDown, EscapeUp}}, {true, {}}}},
      {"down and up in two passes that do not draw", {{false, {EscapeDown}}, {false, {EscapeUp}}, {true, {}}}},
      {"down in a pass that does not draw, up in the frame", {{false, {EscapeDown}}, {true, {EscapeUp}}}},
      {"two taps before one frame", {{false, {EscapeDown, EscapeUp}}, {true, {EscapeDown, EscapeUp}}}},
  };
  // All cases run on one service, so each must leave the key fully up for the next one to start
  // clean.
  for (const auto& Case : Cases) {
    for (const TPass& Pass : Case.Passes) {
      if (Pass.Drawn) Frame(Pass.Events);
      else LostPass(Pass.Events);
    }
    EXPECT_TRUE(Service->IsKeyDown(KEYCODE_ESCAPE)) << Case.Name;
    EXPECT_TRUE(Service->IsKeyDown(KEYCODE_ANYKEY)) << Case.Name;
    // Read again within the same frame: still one press, not used up.
    EXPECT_TRUE(Service->IsKeyDown(KEYCODE_ESCAPE)) << Case.Name;
    // Each later frame is preceded by a pass that does not draw, so a latch that lived on through
    // such passes would be caught.
    for (int32_t Later = 0; Later < 2; ++Later) {
      LostPass({});
      Frame({});
      EXPECT_FALSE(Service->IsKeyDown(KEYCODE_ESCAPE)) << Case.Name << ", frame " << Later + 1 << " after";
      EXPECT_FALSE(Service->IsKeyDown(KEYCODE_ANYKEY)) << Case.Name << ", frame " << Later + 1 << " after";
    }
  }
  // A held key is unchanged by the latch: down until its key-up, up after.
  Frame({KeyEvent(SDL_KEYDOWN, SDLK_UP)});
  // The key is down again in the next frame, and a second key-down while it is held changes
  // nothing.
  Frame({});
  Frame({KeyEvent(SDL_KEYDOWN, SDLK_UP)});
  EXPECT_TRUE(Service->IsKeyDown(KEYCODE_UP));
  Frame({KeyEvent(SDL_KEYUP, SDLK_UP)});
  EXPECT_FALSE(Service->IsKeyDown(KEYCODE_UP));
  EXPECT_FALSE(Service->IsKeyDown(KEYCODE_ANYKEY));
}

// ANYKEY stays down while any key is held and goes up only with the last release, whatever order
// the keys come in.
TEST_F(InputTest, KeyStateAndTheAnyKey) {
  // Each step: events of one frame, then the keys asked about.
  struct TStep {
    std::vector<SDL_Event> Events;
    bool Left, Up, Any;
  };
  // Steps run in order on one service, so each row's expectations depend on the rows before it.
  const std::vector<TStep> Steps = {
      {{KeyEvent(SDL_KEYDOWN, SDLK_LEFT)}, true, false, true},
      // The system's auto-repeat: further key-downs of a key already down.
      {{KeyEvent(SDL_KEYDOWN, SDLK_LEFT), KeyEvent(SDL_KEYDOWN, SDLK_LEFT)}, true, false, true},
      {{KeyEvent(SDL_KEYDOWN, SDLK_UP)}, true, true, true},
      {{KeyEvent(SDL_KEYUP, SDLK_LEFT)}, false, true, true},
      {{KeyEvent(SDL_KEYDOWN, SDLK_UP)}, false, true, true},
      {{KeyEvent(SDL_KEYUP, SDLK_UP)}, false, false, false},
      // A key-up without a key-down leaves nothing behind.
      {{KeyEvent(SDL_KEYUP, SDLK_UP)}, false, false, false},
      {{KeyEvent(SDL_KEYDOWN, SDLK_LEFT)}, true, false, true},
      {{KeyEvent(SDL_KEYUP, SDLK_LEFT)}, false, false, false},
  };
  for (size_t i = 0; i < Steps.size(); i++) {
    Frame(Steps[i].Events);
    EXPECT_EQ(Steps[i].Left, Service->IsKeyDown(KEYCODE_LEFT)) << "step " << i;
    EXPECT_EQ(Steps[i].Up, Service->IsKeyDown(KEYCODE_UP)) << "step " << i;
    EXPECT_EQ(Steps[i].Any, Service->IsKeyDown(KEYCODE_ANYKEY)) << "step " << i;
  }
}

// Codes from 65536 up still read the key in their low 16 bits, up to 15 × 65536 + 97, but 16 ×
// 65536 + 97 = 1048576 + 97 does not; -2 is no key, and -1 is ANYKEY.
TEST_F(InputTest, KeyCodesBeyondTheTableShareItsLow16Bits) {
  Frame({KeyEvent(SDL_KEYDOWN, SDLK_a)});
  const struct {
    int32_t Key;
    bool Down;
  } Cases[] = {{97, true}, {97 + 65536, true}, {97 + 15 * 65536, true}, {1048576 + 97, false},
               {98, false}, {-2, false},       {-1, true}};
  for (const auto& Case : Cases) EXPECT_EQ(Case.Down, Service->IsKeyDown(Case.Key)) << Case.Key;
}

// Releases delivered in passes that do not draw must still clear held state, though the processor
// is never told.
TEST_F(InputTest, StateStaysRightAcrossPassesThatDoNotDraw) {
  // Pressed while drawing, released while the window is unfocused (SDL sends
  // the releases when focus goes), then focus comes back.
  Frame({KeyEvent(SDL_KEYDOWN, SDLK_w), ButtonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 20),
         FingerEvent(SDL_FINGERDOWN, 3, 0.5f, 0.5f, 0, 0, 0.8f)});
  ASSERT_TRUE(Service->IsKeyDown(KEYCODE_w));
  ASSERT_TRUE(Service->IsTouched());
  // Cleared so only calls made after this point are checked.
  Processor.Calls.clear();
  LostPass({KeyEvent(SDL_KEYUP, SDLK_w), ButtonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 30, 40),
            FingerEvent(SDL_FINGERUP, 3, 0.25f, 0.5f, 0, 0, 0.0f)});
  LostPass({});
  Frame({});
  EXPECT_FALSE(Service->IsKeyDown(KEYCODE_w));
  EXPECT_FALSE(Service->IsKeyDown(KEYCODE_ANYKEY));
  EXPECT_FALSE(Service->IsMouseButtonDown(1));
  EXPECT_FALSE(Service->IsPointerDown(0));
  EXPECT_FALSE(Service->IsPointerDown(4));
  EXPECT_FALSE(Service->IsTouched());
  // The mouse is left where its button came up, (30, 40); finger 3 is pointer 4, and its release
  // at x 0.25 puts it at 0.25 × 1280 = 320.
  EXPECT_EQ(30.0f, Service->GetPointerX(0));
  EXPECT_EQ(320.0f, Service->GetPointerX(4));
  // Those events were never delivered as a frame's events.
  EXPECT_TRUE(Processor.Calls.empty());
  // No frame saw the press happen, so the read-and-clear flag stays unset for both pointers.
  EXPECT_FALSE(Service->WasPointerPressed(0));
  EXPECT_FALSE(Service->WasPointerPressed(4));

  // A press that lands in a pass that does not draw: held, but no frame saw
  // it happen.
  LostPass({KeyEvent(SDL_KEYDOWN, SDLK_s), ButtonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 5, 6)});
  // The press arrived in a pass that does not draw; the frame sees it held but not newly touched.
  Frame({});
  EXPECT_TRUE(Service->IsKeyDown(KEYCODE_s));
  EXPECT_TRUE(Service->IsMouseButtonDown(3));
  EXPECT_FALSE(Service->IsJustTouched());
  EXPECT_FALSE(Service->WasPointerPressed(0));
  // Releasing both in a drawn frame leaves nothing down for the next test step.
  Frame({KeyEvent(SDL_KEYUP, SDLK_s), ButtonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 5, 6)});
  EXPECT_FALSE(Service->IsKeyDown(KEYCODE_ANYKEY));
  EXPECT_FALSE(Service->IsTouched());
}

// Events are delivered in queue order: a motion with no button becomes MouseMoved and with the
// middle button held a drag; SDL's button 4 gives no call at all; finger 0 becomes pointer 1
// scaled by the window, so 0.5 and 0.25 read 640 and 180.
TEST_F(InputTest, ProcessorCallsInQueueOrder) {
  Frame({KeyEvent(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_RCTRL),
         KeyEvent(SDL_KEYTYPED_EVENT, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_RCTRL), MotionEvent(3, 4, 1, 1),
         ButtonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 5, 6), MotionEvent(7, 8, 2, 2),
         ButtonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE, 9, 10), ButtonEvent(SDL_MOUSEBUTTONDOWN, 4, 11, 12),
         FingerEvent(SDL_FINGERDOWN, 0, 0.5f, 0.25f, 0, 0, 0.5f),
         FingerEvent(SDL_FINGERMOTION, 0, 0.75f, 0.5f, 0.25f, 0.25f, 0.25f),
         FingerEvent(SDL_FINGERUP, 0, 1.0f, 1.0f, 0, 0, 0.0f), KeyEvent(SDL_KEYUP, SDLK_RETURN)});
  EXPECT_EQ((std::vector<std::string>{"KeyDown 13 128", "KeyTyped 13 128", "MouseMoved 3 4", "TouchDown 5 6 1 0 2",
                                      "TouchDragged 7 8 1 0", "TouchUp 9 10 1 0 2", "TouchDown 640 180 0.5 1 0",
                                      "TouchDragged 960 360 0.25 1", "TouchUp 1280 720 0 1 0", "KeyUp 13 0"}),
            Processor.Calls);
}

// The processor's amount is the negated wheel y, negated again when SDL reports a flipped
// direction: y 2 gives -2, flipped 2, and y -1 gives 1.
TEST_F(InputTest, WheelScrollsDownForPositiveAmounts) {
  SDL_Event Wheel{};
  Wheel.type = SDL_MOUSEWHEEL;
  Wheel.wheel.y = 2;
  SDL_Event Flipped = Wheel;
  Flipped.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  SDL_Event Down = Wheel;
  Down.wheel.y = -1;
  Frame({Wheel, Flipped, Down});
  EXPECT_EQ((std::vector<std::string>{"Scrolled -2", "Scrolled 2", "Scrolled 1"}), Processor.Calls);
}

// ---------------------------------------------------------------------------
// Pointers

TEST_F(InputTest, MouseFollowsBeforeAnyButton) {
  // Motion alone moves pointer 0 but does not raise the maximum pointer; only a press does.
  EXPECT_EQ(-1, Service->GetMaxPointer());
  Frame({MotionEvent(100, 50, 4, -3), MotionEvent(110, 60, 10, 10)});
  EXPECT_EQ(-1, Service->GetMaxPointer());
  // The last motion of the batch wins; movements are not summed.
  EXPECT_EQ(110.0f, Service->GetPointerX(0));
  EXPECT_EQ(60.0f, Service->GetPointerY(0));
  // The delta is the last event's relative motion, 10, not the sum 14 of the two events.
  EXPECT_EQ(10.0f, Service->GetPointerDeltaX(0));
  EXPECT_EQ(10.0f, Service->GetPointerDeltaY(0));
  EXPECT_EQ(0.0f, Service->GetPointerPressure(0));
  // Movement describes one frame only.
  Frame({});
  // A frame with no motion reads zero movement, while the position is kept.
  EXPECT_EQ(0.0f, Service->GetPointerDeltaX(0));
  EXPECT_EQ(110.0f, Service->GetPointerX(0));
}

// Left, middle and right map to buttons 1 to 3 and count as a touch of pointer 0 with pressure 1;
// X1 is neither a button here nor a touch.
TEST_F(InputTest, MouseButtons) {
  // SDL button, then IsMouseButtonDown for 1..3 after the press.
  const struct {
    uint8_t Button;
    bool Left, Middle, Right, Touch;
  } Cases[] = {
      {SDL_BUTTON_LEFT, true, false, false, true},
      {SDL_BUTTON_MIDDLE, false, true, false, true},
      {SDL_BUTTON_RIGHT, false, false, true, true},
      {SDL_BUTTON_X1, false, false, false, false},
  };
  for (const auto& Case : Cases) {
    Frame({ButtonEvent(SDL_MOUSEBUTTONDOWN, Case.Button, 40, 30)});
    EXPECT_EQ(Case.Left, Service->IsMouseButtonDown(1)) << int(Case.Button);
    EXPECT_EQ(Case.Middle, Service->IsMouseButtonDown(2)) << int(Case.Button);
    EXPECT_EQ(Case.Right, Service->IsMouseButtonDown(3)) << int(Case.Button);
    // Buttons are numbered from 1, so 0 and 4 are never down.
    EXPECT_FALSE(Service->IsMouseButtonDown(0));
    EXPECT_FALSE(Service->IsMouseButtonDown(4));
    EXPECT_EQ(Case.Touch, Service->IsTouched()) << int(Case.Button);
    EXPECT_EQ(Case.Touch, Service->IsJustTouched()) << int(Case.Button);
    EXPECT_EQ(Case.Touch, Service->IsPointerDown(0)) << int(Case.Button);
    EXPECT_EQ(Case.Touch ? 1.0f : 0.0f, Service->GetPointerPressure(0)) << int(Case.Button);
    EXPECT_EQ(40.0f, Service->GetPointerX(0));
    // The maximum is 0 from the first press on and is not lowered by later cases.
    EXPECT_EQ(0, Service->GetMaxPointer());
    Frame({ButtonEvent(SDL_MOUSEBUTTONUP, Case.Button, 40, 30)});
    EXPECT_FALSE(Service->IsTouched());
    EXPECT_FALSE(Service->IsJustTouched());
  }
}

// The flag is cleared by the read: true once, false when asked again.
TEST_F(InputTest, WasPointerPressedIsReadAndClear) {
  Frame({ButtonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 1, 1)});
  EXPECT_TRUE(Service->WasPointerPressed(0));
  EXPECT_FALSE(Service->WasPointerPressed(0));
  Frame({ButtonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 1, 1)});
  // Clicked and released within one frame: pressed, but no longer.
  Frame({ButtonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 1, 1), ButtonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 1, 1)});
  // A click released within the same frame still reads as just touched, but the pressed flag is no
  // longer set.
  EXPECT_TRUE(Service->IsJustTouched());
  EXPECT_FALSE(Service->WasPointerPressed(0));
  // The same for a finger.
  Frame({FingerEvent(SDL_FINGERDOWN, 9, 0.1f, 0.1f, 0, 0, 1.0f)});
  // Finger 9 is pointer 10; its flag is separate from its neighbour 11's.
  EXPECT_TRUE(Service->WasPointerPressed(10));
  EXPECT_FALSE(Service->WasPointerPressed(10));
  EXPECT_FALSE(Service->WasPointerPressed(11));
}

// A tap is latched at its press position for one frame, then the pointer shows its real state and
// position.
TEST_F(InputTest, APointerTappedBetweenTwoFramesReadsAsOnePressWhereItWentDown) {
  // Each case: passes before the frame that should see the tap (a pass that
  // does not draw, or a drawn frame) with their events. The tap goes down at
  // window pixel (200, 100) and comes up at (600, 300); the mouse then moves
  // on to (900, 500).
  struct TPass {
    bool Drawn;
    std::vector<SDL_Event> Events;
  };
  struct TPointerCase {
    const char* Name;
    int32_t Pointer;
    SDL_Event Down, Up, Away;
  };
  // Moves the mouse on after the tap, so a latch still at 200 would be told apart from the
  // pointer's real position.
  const SDL_Event Motion = MotionEvent(900, 500, 300, 200);
  // Each case pairs the events with the pointer index they drive: 0 for both mouse buttons, 7 for
  // finger 6.
  const TPointerCase Pointers[] = {
      {"mouse", 0, ButtonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 200, 100),
       ButtonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 600, 300), Motion},
      {"right button", 0, ButtonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 200, 100),
       ButtonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 600, 300), Motion},
      // Finger 6 is pointer 7; SDL's finger positions are fractions of the
      // 1280 x 720 window (read back to within a float's rounding).
      {"finger", 7, FingerEvent(SDL_FINGERDOWN, 6, 200.0f / 1280, 100.0f / 720, 0, 0, 1.0f),
       FingerEvent(SDL_FINGERUP, 6, 600.0f / 1280, 300.0f / 720, 0, 0, 0.0f),
       FingerEvent(SDL_FINGERMOTION, 6, 900.0f / 1280, 500.0f / 720, 0, 0, 0.0f)},
  };
  // Every pointer runs every case on one service, so each case must release fully before the next
  // one starts.
  for (const TPointerCase& P : Pointers) {
    const struct {
      const char* Name;
      std::vector<TPass> Passes;
    } Cases[] = {
        {"down and up in one drawn frame", {{true, {P.Down, P.Up}}}},
        {"down, up and away in one drawn frame", {{true, {P.Down, P.Up, P.Away}}}},
        {"down and up in one pass that does not draw", {{false, {P.Down, P.Up}}, {true, {}}}},
        {"down and up in two passes that do not draw", {{false, {P.Down}}, {false, {P.Up}}, {true, {}}}},
        {"down in a pass that does not draw, up in the frame", {{false, {P.Down}}, {true, {P.Up}}}},
    };
    for (const auto& Case : Cases) {
      const std::string Name = std::string(P.Name) + ", " + Case.Name;
      // Runs the passes exactly as listed: drawn ones processed, the others only queued.
      for (const TPass& Pass : Case.Passes) {
        if (Pass.Drawn) Frame(Pass.Events);
        else LostPass(Pass.Events);
      }
      // Down for this frame, where it went down; asked twice, the same.
      for (int32_t Ask = 0; Ask < 2; ++Ask) {
        // The latch reports the press position, not the release at 600 or the later move to 900,
        // and a second read gives the same.
        EXPECT_TRUE(Service->IsPointerDown(P.Pointer)) << Name;
        EXPECT_FLOAT_EQ(200.0f, Service->GetPointerX(P.Pointer)) << Name;
        EXPECT_FLOAT_EQ(100.0f, Service->GetPointerY(P.Pointer)) << Name;
      }
      // Up from the next frame on, where the pointer really is.
      LostPass({});
      Frame({});
      EXPECT_FALSE(Service->IsPointerDown(P.Pointer)) << Name << ", the frame after";
      // By now the pointer reads a later position, that of the release or of the move away.
      EXPECT_NE(200.0f, Service->GetPointerX(P.Pointer)) << Name << ", the frame after";
      EXPECT_FALSE(Service->IsTouched()) << Name << ", the frame after";
    }

    // A press held over frames is unchanged by the latch: down where the
    // pointer is now, up from the frame of its release.
    Frame({P.Down});
    // Moved while held: the position follows the pointer, since no latch holds it.
    Frame({P.Away});
    EXPECT_TRUE(Service->IsPointerDown(P.Pointer)) << P.Name << ", held";
    EXPECT_FLOAT_EQ(900.0f, Service->GetPointerX(P.Pointer)) << P.Name << ", held and moved";
    // Released in a drawn frame, the pointer is up and reads the release position.
    Frame({P.Up});
    EXPECT_FALSE(Service->IsPointerDown(P.Pointer)) << P.Name << ", released";
    EXPECT_FLOAT_EQ(600.0f, Service->GetPointerX(P.Pointer)) << P.Name << ", released";
  }
  // The latch belongs to the pointer that was pressed.
  Frame({ButtonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 10), ButtonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 10, 10)});
  // A mouse tap latches pointer 0 only; finger pointer 7 stays up.
  EXPECT_FALSE(Service->IsPointerDown(7));
  Frame({FingerEvent(SDL_FINGERDOWN, 6, 0.5f, 0.5f, 0, 0, 1.0f), FingerEvent(SDL_FINGERUP, 6, 0.5f, 0.5f, 0, 0, 0.0f)});
  // A finger-6 tap latches pointer 7 only; neither the mouse pointer nor pointer 8 reads down.
  EXPECT_FALSE(Service->IsPointerDown(0));
  EXPECT_FALSE(Service->IsPointerDown(8));
}

TEST_F(InputTest, FingerPointers) {
  // Finger ids above 65535 keep only their low 16 bits before the +1 that makes room for the mouse
  // at pointer 0.
  Frame({FingerEvent(SDL_FINGERDOWN, 70000, 1.0f, 0.5f, 0.0f, 0.0f, 0.75f)});
  // 1 + (70000 and 65535).
  const int32_t P = 4465;
  EXPECT_EQ(P, Service->GetMaxPointer());
  // Finger positions are fractions of the window: 1.0 × 1280 = 1280 and 0.5 × 720 = 360.
  EXPECT_EQ(1280.0f, Service->GetPointerX(P));
  EXPECT_EQ(360.0f, Service->GetPointerY(P));
  EXPECT_EQ(0.75f, Service->GetPointerPressure(P));
  EXPECT_TRUE(Service->IsPointerDown(P));
  EXPECT_TRUE(Service->IsTouched());
  EXPECT_TRUE(Service->IsJustTouched());
  EXPECT_FALSE(Service->IsPointerDown(0));
  // The mouse is pointer 0 whatever the fingers do.
  EXPECT_EQ(0.0f, Service->GetPointerPressure(0));

  Frame({FingerEvent(SDL_FINGERMOTION, 70000, 0.5f, 0.25f, -0.5f, 0.125f, 0.5f)});
  EXPECT_FALSE(Service->IsJustTouched());
  EXPECT_EQ(640.0f, Service->GetPointerX(P));
  EXPECT_EQ(180.0f, Service->GetPointerY(P));
  // Deltas scale the same way: -0.5 × 1280 = -640 and 0.125 × 720 = 90.
  EXPECT_EQ(-640.0f, Service->GetPointerDeltaX(P));
  EXPECT_EQ(90.0f, Service->GetPointerDeltaY(P));
  EXPECT_EQ(0.5f, Service->GetPointerPressure(P));

  // A second finger with a lower number does not lower the maximum.
  Frame({FingerEvent(SDL_FINGERDOWN, 0, 0.0f, 0.0f, 0, 0, 1.0f)});
  EXPECT_EQ(P, Service->GetMaxPointer());
  // The first finger had no motion in this frame, so its delta reads zero.
  EXPECT_EQ(0.0f, Service->GetPointerDeltaX(P));
  Frame({FingerEvent(SDL_FINGERUP, 70000, 0.5f, 0.25f, 0, 0, 0.0f)});
  EXPECT_FALSE(Service->IsPointerDown(P));
  // Still touched: finger 0 remains down.
  EXPECT_TRUE(Service->IsTouched());
  // Finger 0 is released twice; the down-count ends at 0, not below.
  Frame({FingerEvent(SDL_FINGERUP, 0, 0.0f, 0.0f, 0, 0, 0.0f), FingerEvent(SDL_FINGERUP, 0, 0.0f, 0.0f, 0, 0, 0.0f)});
  EXPECT_FALSE(Service->IsTouched());
  EXPECT_EQ(0, Service->FingersDown);

  // The highest finger id and pointers outside the table.
  Frame({FingerEvent(SDL_FINGERDOWN, 65535, 0.5f, 0.5f, 0, 0, 1.0f)});
  // Finger 65535 maps to 65536, the highest pointer; 65537 and up, and negatives, read as empty.
  EXPECT_EQ(65536, Service->GetMaxPointer());
  EXPECT_TRUE(Service->IsPointerDown(65536));
  for (int32_t Outside : {-1, 65537, 1 << 30}) {
    EXPECT_EQ(0.0f, Service->GetPointerX(Outside));
    EXPECT_EQ(0.0f, Service->GetPointerY(Outside));
    EXPECT_EQ(0.0f, Service->GetPointerDeltaX(Outside));
    EXPECT_EQ(0.0f, Service->GetPointerDeltaY(Outside));
    EXPECT_EQ(0.0f, Service->GetPointerPressure(Outside));
    EXPECT_FALSE(Service->IsPointerDown(Outside));
    EXPECT_FALSE(Service->WasPointerPressed(Outside));
  }
}

// ---------------------------------------------------------------------------
// The queue

TEST_F(InputTest, QueueGrowsAndLosesNothing) {
  // The queue is filled within one pass and processed once, so growth must keep every earlier
  // event and its time.
  Service->ClearPass();
  const int32_t Count = 3000;
  for (int32_t i = 0; i < Count; i++) {
    Service->AddEvent(MotionEvent(i, -i, 0, 0));
    // At i 1024 the queue holds 1025 events; it grew to twice that count, 2050, and the time array
    // grew with it.
    if (i == 1024) {
      // The 1025th event doubled the queue to twice the need.
      EXPECT_EQ(2050u, Service->Events.size());
      EXPECT_EQ(2050u, Service->EventTimes.size());
    }
  }
  EXPECT_EQ(Count, Service->EventCount);
  // Copied before processing, which resets the count.
  const std::vector<int64_t> Times(Service->EventTimes.begin(), Service->EventTimes.begin() + Count);
  Service->ProcessEvents();
  ASSERT_EQ(static_cast<size_t>(Count), Processor.Calls.size());
  for (int32_t i = 0; i < Count; i++)
    ASSERT_EQ("MouseMoved " + std::to_string(i) + " " + std::to_string(-i), Processor.Calls[static_cast<size_t>(i)]);
  // Queue times never go backwards in adding order.
  for (int32_t i = 1; i < Count; i++) ASSERT_LE(Times[static_cast<size_t>(i - 1)], Times[static_cast<size_t>(i)]);
  EXPECT_EQ(0, Service->EventCount);
  // The arrays are kept for the next frames.
  EXPECT_GE(Service->Events.size(), static_cast<size_t>(Count));
}

// During a callback, GetCurrentEventTime answers the time the event being delivered was queued,
// not the time of processing.
TEST_F(InputTest, EventTimeIsTheQueueingTimeOfTheEventBeingProcessed) {
  class TTimeProcessor : public TInputProcessor {
  public:
    explicit TTimeProcessor(TInput& Service) : Service(Service) {}
    void MouseMoved(int32_t, int32_t) override { Times.push_back(Service.GetCurrentEventTime()); }
    TInput& Service;
    std::vector<int64_t> Times;
  } TimeProcessor(*Service);
  Service->SetInputProcessor(&TimeProcessor);
  Service->ClearPass();
  // The same clock and unit, nanoseconds, as the queue times compared below.
  const int64_t Before = HighResolutionTimer->ToNanoseconds(HighResolutionTimer->GetTime());
  for (int i = 0; i < 3; i++) {
    Service->AddEvent(MotionEvent(i, i, 0, 0));
    // The pauses put real time between the queue times; two of 3 ms each give at least 6,000,000
    // ns between the first and third.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  const std::vector<int64_t> Queued(Service->EventTimes.begin(), Service->EventTimes.begin() + 3);
  Service->ProcessEvents();
  EXPECT_EQ(Queued, TimeProcessor.Times);
  EXPECT_GE(Queued[0], Before);
  // Three milliseconds apart at least.
  EXPECT_GE(Queued[2] - Queued[0], 6000000);
}

// An empty frame asks for no rendering; one event asks for exactly one.
TEST_F(InputTest, RenderingIsRequestedOnlyAfterEvents) {
  Frame({});
  EXPECT_EQ(0, FakeGraphics.Requests);
  Frame({MotionEvent(1, 1, 1, 1)});
  EXPECT_EQ(1, FakeGraphics.Requests);
}

// The throw comes on b; the queue is still emptied, a and b have their state applied, c is never
// reached, and the lock is released.
TEST_F(InputTest, ARaisingProcessorStillEmptiesTheQueueAndFreesTheLock) {
  class TThrowingProcessor : public TInputProcessor {
  public:
    void KeyDown(int32_t Key, int32_t) override {
      if (Key == KEYCODE_b) throw std::runtime_error("processor");
    }
  } Throwing;
  Service->SetInputProcessor(&Throwing);
  Service->ClearPass();
  Service->AddEvent(KeyEvent(SDL_KEYDOWN, SDLK_a));
  Service->AddEvent(KeyEvent(SDL_KEYDOWN, SDLK_b));
  Service->AddEvent(KeyEvent(SDL_KEYDOWN, SDLK_c));
  EXPECT_THROW(Service->ProcessEvents(), std::runtime_error);
  EXPECT_EQ(0, Service->EventCount);
  EXPECT_TRUE(Service->IsKeyDown(KEYCODE_a));
  EXPECT_TRUE(Service->IsKeyDown(KEYCODE_b));
  EXPECT_FALSE(Service->IsKeyDown(KEYCODE_c));
  // Tried from another thread because a recursive mutex would let the throwing thread lock it
  // again anyway, which would prove nothing.
  bool Locked = false;
  std::thread Other([&] {
    std::unique_lock<std::recursive_mutex> Attempt(Service->Lock, std::try_to_lock);
    Locked = Attempt.owns_lock();
  });
  Other.join();
  EXPECT_TRUE(Locked);
}

// The cursor flag is stored as -1 for caught and 0 for free, and only peripheral kinds 0 and 2 are
// reported as available.
TEST_F(InputTest, FlagsAndPeripherals) {
  EXPECT_TRUE(Service->IsCursorCatched());
  Service->SetCursorCatched(false);
  EXPECT_FALSE(Service->IsCursorCatched());
  EXPECT_EQ(0, Service->CursorCatched.load());
  Service->SetCursorCatched(true);
  EXPECT_EQ(-1, Service->CursorCatched.load());
  for (int32_t Kind = -1; Kind <= 6; Kind++)
    EXPECT_EQ(Kind == 0 || Kind == 2, Service->IsPeripheralAvailable(Kind)) << Kind;
  EXPECT_EQ(&Processor, Service->GetInputProcessor());
  // No application window: the desktop cannot be asked.
  EXPECT_EQ(0, Service->IsLandscape());
}

// ---------------------------------------------------------------------------
// Software key repeat

struct TRepeatCase {
  // Printed with a failing case to name it.
  const char* Name;
  int32_t PassMs;                   // every pass lasts this long
  int32_t ReleaseMs;                // the key-up is polled in the pass starting then
  std::vector<int32_t> TypedAtMs;   // pass start times of the typed-key events
};

// Runs the loop's input steps pass by pass with a 1 µs timer tick: the key is
// pressed in the first pass, and every pass polls a mouse motion too.
std::vector<int32_t> RunRepeat(const TRepeatCase& Case) {
  // The service holds large state tables, so it lives on the heap.
  auto ServiceObject = std::make_unique<TSDLInput>();
  TSDLInput& Service = *ServiceObject;
  TSDLKeyRepeat Repeat;
  Repeat.Reset(1000);
  std::vector<int32_t> Typed;
  int64_t PassDuration = 0;
  // Runs 500 ms past the release so any repeat that goes on after it would be seen.
  for (int32_t Now = 0; Now <= Case.ReleaseMs + 500; Now += Case.PassMs) {
    // Held for the whole pass as the loop's input steps would hold it.
    std::lock_guard<std::recursive_mutex> Guard(Service.Lock);
    Service.ClearPass();
    // Each pass first advances the repeat by the previous pass's length, 0 for the first, and only
    // then polls the new events.
    Repeat.Step(PassDuration, Service);
    // The key-down comes after the step of its pass, so the delay is counted from this pass's
    // start.
    if (Now == 0) Repeat.KeyDown(KeyEvent(SDL_KEYDOWN, SDLK_RIGHT), Service);
    Service.AddEvent(MotionEvent(Now, 0, 1, 0));
    // The release is polled after the step, so a repeat falling due in the release pass is still
    // typed.
    if (Now == Case.ReleaseMs) Repeat.KeyUp(KeyEvent(SDL_KEYUP, SDLK_RIGHT), Service);
    // Every typed event in the queue is credited to the start time of its pass.
    for (int32_t i = 0; i < Service.EventCount; i++) {
      const SDL_Event& Event = Service.Events[static_cast<size_t>(i)];
      if (Event.type == SDL_KEYTYPED_EVENT) {
        EXPECT_EQ(SDLK_RIGHT, Event.key.keysym.sym);
        Typed.push_back(Now);
      }
    }
    // Milliseconds to timer ticks of 1 µs.
    PassDuration = static_cast<int64_t>(Case.PassMs) * 1000;
  }
  return Typed;
}

// A deadline counts only once the time since the press is past it: in 10 ms passes nothing fires
// at 400, the first repeat at 410; one long pass catches up every deadline it passed, three at 700
// and four at 1050, but not 700 or 1050 themselves.
TEST(KeyRepeat, FourHundredMillisecondsThenEveryHundredUntilRelease) {
  const std::vector<TRepeatCase> Cases = {
      {"10 ms passes", 10, 1000, {0, 410, 510, 610, 710, 810, 910}},
      {"16 ms passes", 16, 800, {0, 416, 512, 608, 704}},
      {"released before the delay", 10, 390, {0}},
      {"long passes catch up", 350, 1050, {0, 700, 700, 700, 1050, 1050, 1050, 1050}},
  };
  for (const TRepeatCase& Case : Cases) EXPECT_EQ(Case.TypedAtMs, RunRepeat(Case)) << Case.Name;
}

// A key-down restarts the delay whether it repeats the same key or brings a new one, and then
// repeats that key.
TEST(KeyRepeat, EveryKeyDownRestartsTheDelay) {
  auto ServiceObject = std::make_unique<TSDLInput>();
  TSDLInput& Service = *ServiceObject;
  TSDLKeyRepeat Repeat;
  Repeat.Reset(1000);
  Repeat.KeyDown(KeyEvent(SDL_KEYDOWN, SDLK_a), Service);
  // 300 ms, short of the delay, then the same key again.
  Repeat.Step(300000, Service);
  // The system's own repeat of the same key, then another key.
  Repeat.KeyDown(KeyEvent(SDL_KEYDOWN, SDLK_a), Service);
  Repeat.Step(300000, Service);
  Repeat.KeyDown(KeyEvent(SDL_KEYDOWN, SDLK_b), Service);
  // Cleared after the key-downs so only events from the following steps are counted.
  Service.ClearPass();
  // 399 ms after the last key-down: still no repeat.
  Repeat.Step(399000, Service);
  EXPECT_EQ(0, Service.EventCount);
  // 401 ms now, past the 400 ms delay: one typed event, for b.
  Repeat.Step(2000, Service);
  ASSERT_EQ(1, Service.EventCount);
  EXPECT_EQ(SDL_KEYTYPED_EVENT, Service.Events[0].type);
  EXPECT_EQ(SDLK_b, Service.Events[0].key.keysym.sym);
  // Any key-up ends the repeat.
  Service.ClearPass();
  // A key-up of a, not the repeating b, also ends the repeat; the single queued event is this
  // key-up.
  Repeat.KeyUp(KeyEvent(SDL_KEYUP, SDLK_a), Service);
  Repeat.Step(1000000, Service);
  EXPECT_EQ(1, Service.EventCount);
  EXPECT_EQ(0u, Repeat.RepeatEvent.type);
}

// ---------------------------------------------------------------------------
// Joysticks and game controllers through SDL's virtual devices

class JoystickTest : public ::testing::Test {
protected:
  // The controller has six axes, 15 buttons and one hat, as the later count checks expect; the
  // plain one has three axes, four buttons and two hats. The service is made after both devices
  // are attached.
  void SetUp() override {
    ASSERT_EQ(0, SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER)) << SDL_GetError();
    ControllerIndex = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1, 1);
    PlainIndex = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 3, 4, 2);
    ASSERT_GE(ControllerIndex, 0) << SDL_GetError();
    ASSERT_GE(PlainIndex, 0) << SDL_GetError();
    Service = std::make_unique<TSDLInput>();
  }
  // The service goes first, before the devices it may have opened are detached.
  void TearDown() override {
    Service.reset();
    SDL_JoystickDetachVirtual(PlainIndex);
    SDL_JoystickDetachVirtual(ControllerIndex);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
  }
  // Null when the index has no device or the joystick is not an SDL one.
  TSDLJoystick* Open(int Index) {
    TJoystick* Joystick = Service->GetJoystick(Index);
    return dynamic_cast<TSDLJoystick*>(Joystick);
  }
  int ControllerIndex = -1, PlainIndex = -1;
  std::unique_ptr<TSDLInput> Service;
};

// Joysticks are opened once per index and cached; asking again answers the same object.
TEST_F(JoystickTest, DevicesAreOpenedOnceAndCached) {
  const int32_t Count = Service->GetJoystickCount();
  EXPECT_EQ(SDL_NumJoysticks(), Count);
  EXPECT_EQ(2, Count);
  // -1 and the device count are out of range: no device, no object.
  EXPECT_EQ(nullptr, Service->GetJoystick(-1));
  EXPECT_EQ(nullptr, Service->GetJoystick(Count));
  TSDLJoystick* First = Open(ControllerIndex);
  ASSERT_NE(nullptr, First);
  EXPECT_EQ(First, Service->GetJoystick(ControllerIndex));
  EXPECT_EQ(ControllerIndex, First->GetIndex());
  EXPECT_EQ(First->Owner, Service.get());
  TSDLJoystick* Plain = Open(PlainIndex);
  ASSERT_NE(nullptr, Plain);
  EXPECT_NE(First, Plain);
  // Both devices are cached now.
  EXPECT_EQ(2u, Service->Joysticks.size());
  // Its holder frees it: the service forgets it and opens the device anew.
  delete First;
  // Deleting the joystick removes it from the cache, so the next request opens it anew.
  EXPECT_EQ(1u, Service->Joysticks.size());
  TSDLJoystick* Again = Open(ControllerIndex);
  ASSERT_NE(nullptr, Again);
  EXPECT_TRUE(Again->IsGameController());
  EXPECT_TRUE(Again->IsAttached());
  EXPECT_EQ(2u, Service->Joysticks.size());
}

// For a device SDL treats as a game controller, raw and controller readings agree, and SDL makes
// up a mapping that names button 0 as a and axis 0 as left x.
TEST_F(JoystickTest, GameControllerAxesButtonsAndMapping) {
  TSDLJoystick* Pad = Open(ControllerIndex);
  ASSERT_NE(nullptr, Pad);
  EXPECT_TRUE(Pad->IsGameController());
  EXPECT_TRUE(Pad->IsAttached());
  EXPECT_EQ(6, Pad->GetAxisCount());
  EXPECT_EQ(15, Pad->GetButtonCount());
  EXPECT_EQ(1, Pad->GetHatCount());
  EXPECT_EQ(0, Pad->GetBallCount());
  EXPECT_EQ(SDL_JoystickInstanceID(Pad->JoystickHandle), Pad->GetInstanceID());
  EXPECT_EQ(SDL_JoystickName(Pad->JoystickHandle), Pad->GetName());
  EXPECT_EQ(SDL_GameControllerName(Pad->ControllerHandle), Pad->GetControllerName());
  EXPECT_FALSE(Pad->GetControllerName().empty());
  const std::string Mapping = Pad->GetControllerMapping();
  EXPECT_NE(std::string::npos, Mapping.find("a:b0")) << Mapping;
  EXPECT_NE(std::string::npos, Mapping.find("leftx:a0")) << Mapping;
  // The GUID is not the zero value, and it matches the one read from the device index.
  EXPECT_NE(TJoystickGUID(), Pad->GetGUID());
  EXPECT_EQ(Pad->GetGUID(), Pad->GetDeviceGUID());

  // Raw axis values, one per controller axis, with the extremes of 16 bits.
  const int16_t Values[] = {-32768, 32767, -1, 12345, 20000, 32767};
  // Virtual values only reach the reads after Update.
  for (int Axis = 0; Axis < 6; Axis++) SDL_JoystickSetVirtualAxis(Pad->JoystickHandle, Axis, Values[Axis]);
  for (int Button = 0; Button < 15; Button++)
    SDL_JoystickSetVirtualButton(Pad->JoystickHandle, Button, Button % 3 == 0 ? 1 : 0);
  Pad->Update();
  for (int Axis = 0; Axis < 6; Axis++) {
    // The controller axis is the value SDL's controller layer reports for that axis.
    EXPECT_EQ(Values[Axis], Pad->GetAxis(Axis)) << Axis;
    EXPECT_EQ(SDL_GameControllerGetAxis(Pad->ControllerHandle, static_cast<SDL_GameControllerAxis>(Axis)),
              Pad->GetControllerAxis(Axis))
        << Axis;
  }
  // The extremes pass through unchanged: -32768 stays -32768 and -1 stays -1.
  EXPECT_EQ(-32768, Pad->GetControllerAxis(0));
  EXPECT_EQ(-1, Pad->GetControllerAxis(2));
  // Buttons 0, 3, 6, 9 and 12 were pressed.
  for (int Button = 0; Button < 15; Button++) {
    EXPECT_EQ(Button % 3 == 0, Pad->GetButton(Button)) << Button;
    EXPECT_EQ(Button % 3 == 0, Pad->GetControllerButton(Button)) << Button;
  }
  // Outside the controller's axes and buttons.
  EXPECT_EQ(0, Pad->GetControllerAxis(6));
  EXPECT_EQ(0, Pad->GetControllerAxis(-1));
  EXPECT_FALSE(Pad->GetControllerButton(15));
  EXPECT_FALSE(Pad->GetControllerButton(-1));
  EXPECT_EQ(0, Pad->GetAxis(99));
  EXPECT_FALSE(Pad->GetButton(99));
}

// Hat positions are numbered 1 to 9 like a keypad read row by row: up-left 1, centered 5,
// down-right 9.
TEST_F(JoystickTest, HatPositions) {
  TSDLJoystick* Pad = Open(ControllerIndex);
  ASSERT_NE(nullptr, Pad);
  const struct {
    uint8_t SDLHat;
    int32_t Position;
  } Cases[] = {{SDL_HAT_LEFTUP, 1},   {SDL_HAT_UP, 2},       {SDL_HAT_RIGHTUP, 3},
               {SDL_HAT_LEFT, 4},     {SDL_HAT_CENTERED, 5}, {SDL_HAT_RIGHT, 6},
               {SDL_HAT_LEFTDOWN, 7}, {SDL_HAT_DOWN, 8},     {SDL_HAT_RIGHTDOWN, 9}};
  for (const auto& Case : Cases) {
    SDL_JoystickSetVirtualHat(Pad->JoystickHandle, 0, Case.SDLHat);
    Pad->Update();
    // Update is called before each read so the new hat value is seen.
    EXPECT_EQ(Case.Position, Pad->GetHat(0)) << int(Case.SDLHat);
  }
  // Values a hat should never report.
  for (uint8_t Odd : {5, 10, 15, 16, 255}) EXPECT_EQ(0, TSDLJoystick::HatPosition(Odd)) << int(Odd);
}

// A device SDL does not treat as a game controller keeps its raw readings, while every controller
// query answers empty, 0 or false.
TEST_F(JoystickTest, PlainJoystickHasNoControllerSide) {
  TSDLJoystick* Stick = Open(PlainIndex);
  ASSERT_NE(nullptr, Stick);
  EXPECT_FALSE(Stick->IsGameController());
  EXPECT_FALSE(Stick->IsAttached());
  EXPECT_EQ("", Stick->GetControllerName());
  EXPECT_EQ("", Stick->GetControllerMapping());
  EXPECT_EQ(3, Stick->GetAxisCount());
  EXPECT_EQ(4, Stick->GetButtonCount());
  EXPECT_EQ(2, Stick->GetHatCount());
  SDL_JoystickSetVirtualAxis(Stick->JoystickHandle, 2, -300);
  SDL_JoystickSetVirtualButton(Stick->JoystickHandle, 3, 1);
  SDL_JoystickSetVirtualHat(Stick->JoystickHandle, 1, SDL_HAT_RIGHTDOWN);
  Stick->Update();
  EXPECT_EQ(-300, Stick->GetAxis(2));
  EXPECT_TRUE(Stick->GetButton(3));
  EXPECT_EQ(9, Stick->GetHat(1));
  // Hat 0 was never moved and reads 5, centered.
  EXPECT_EQ(5, Stick->GetHat(0));
  // Controller reads stay neutral even where the raw axis and button are set.
  EXPECT_EQ(0, Stick->GetControllerAxis(2));
  EXPECT_FALSE(Stick->GetControllerButton(3));
  // A ball the device does not have cannot be read: false and no movement.
  int32_t DX = 11, DY = 12;
  // The device has no ball; the read fails and the outputs are zeroed, not left at 11 and 12.
  EXPECT_FALSE(Stick->GetBall(0, DX, DY));
  EXPECT_EQ(0, DX);
  EXPECT_EQ(0, DY);
}

}  // namespace
