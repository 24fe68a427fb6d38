#pragma once
// A sliding on-screen keyboard for typing a short name with pointers, touch
// or the physical keyboard. It is drawn from three images (a background, all
// keys in their normal look, all keys pressed): each key is the same
// rectangle cut from the two key images, so no text is drawn. It slides in
// from the left over 0.5 s; pointers count once it is fully in, physical keys
// at once. "done" (also RETURN, ESCAPE, BACK) writes the text to its target
// and hides the keyboard.
//
// Text holds at most MaxTextLength characters (code points): the keys type
// digits, letters and spaces; a text handed in from the settings keeps its
// other printable characters, and backspace removes whole characters.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TFontTTF;
class TSprite;
class TSpriteAtlas;
class TSpriteBatch;

struct TComponentKeyboardKey {
  std::string Caption;
  int32_t Rect[4] = {0, 0, 0, 0};  // left, top, right, bottom (canvas units)
  float Bounds[4] = {0, 0, 0, 0};  // the same as singles: hit tests and drawing
  double Highlight = 0.0;
  int32_t WasHovered = 0, Hovered = 0, Down = 0, Pressed = 0, WasDown = 0;  // 0 / -1
  std::vector<int32_t> KeyCodes;
};
using TComponentKeyboardKeys = std::vector<TComponentKeyboardKey>;

class TComponentKeyboard {
public:
  static constexpr size_t MaxTextLength = 24;

  // Draws with the owner's batch (not owned). Reads the three images into
  // its own atlas (no GL call); raises when one cannot be read.
  explicit TComponentKeyboard(TSpriteBatch* SpriteBatch);
  ~TComponentKeyboard();
  TComponentKeyboard(const TComponentKeyboard&) = delete;
  TComponentKeyboard& operator=(const TComponentKeyboard&) = delete;

  void AddKey(const std::string& Caption, int32_t X, int32_t Y, int32_t Width, int32_t Height,
              const std::vector<int32_t>& KeyCodes);
  void Upload();
  void Unload();
  // True while the keyboard is shown or still sliding out: the owner then
  // ignores its own input. The viewport is the owner's 16:9 area.
  bool Update(double DeltaTime, double ViewportX, double ViewportY, double ViewportWidth, double ViewportHeight);
  // Into the owner's running batch.
  void Draw();
  // Keys held as the keyboard appears (the RETURN that opened it) count
  // only once released and pressed again.
  void Show();
  void Hide() { Visible = false; }
  bool IsVisible() const { return Visible; }

  TSpriteBatch* SpriteBatch;
  std::unique_ptr<TSpriteAtlas> Atlas;
  TSprite* BackgroundSprite = nullptr;
  TSprite* KeysSprite = nullptr;
  TSprite* PressedKeysSprite = nullptr;
  TFontTTF* Font = nullptr;
  double Slide = 0.0;
  bool Visible = false;
  TComponentKeyboardKeys Keys;
  int32_t KeyCount = 0;
  std::string Text;
  // Where "done" writes Text; null when not set.
  std::string* Target = nullptr;
  // A key was pressed or the pointer moved onto a key; the owner clears it.
  bool KeyEvent = false;
};

// Text as the keyboard and the settings file can hold it: valid UTF-8 without
// control characters (C0, DEL, C1), cut to MaxTextLength characters.
std::string ComponentKeyboardSanitize(const std::string& Text);
// The number of characters (code points) of valid UTF-8 text.
size_t ComponentKeyboardLength(const std::string& Text);
