/*
 * Runs the on-screen name keyboard: the constructor builds one key per layout entry, Update turns
 * pointer and physical key states into presses and edits of Text, and Draw paints the keys at the
 * current slide offset. Each Update first moves the previous frame's key states into the Was
 * fields, then recomputes them, so a press is a key that is down now but was not down in the
 * previous frame. Show seeds those states, and Hide only clears Visible, after which Update slides
 * the keyboard out.
 */
#include "game/screens/ComponentKeyboard.h"

#include <algorithm>
#include <cmath>

#include "framework/BrixStream.h"
#include "framework/UTF8Utils.h"
#include "game/GameMain.h"
#include "game/screens/ComponentKeyboardLayout.h"
#include "game/screens/ScreenBorderBase.h"
#include "graphics/BrixSpriteAtlas.h"
#include "graphics/BrixSpriteBatch.h"

// The keyboard types what the settings accept as a player's name.
static_assert(TComponentKeyboard::MaxTextLength == GameMaxPlayerNameLength);

// Control code points are dropped without counting toward the limit, so the result holds at most
// MaxTextLength printable characters.
std::string ComponentKeyboardSanitize(const std::string& Text) {
  const std::string Valid = UTF8Ensure(Text);
  std::string Result;
  size_t Count = 0;
  int32_t Position = 1;
  while (Position <= int32_t(Valid.size()) && Count < TComponentKeyboard::MaxTextLength) {
    const uint32_t CodePoint = UTF8CodePointAt(Valid, Position);
    if (CodePoint < 0x20 || (CodePoint >= 0x7f && CodePoint < 0xa0)) continue;
    Result += UTF8FromCodePoint(CodePoint);
    ++Count;
  }
  return Result;
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte character
// counts once.
size_t ComponentKeyboardLength(const std::string& Text) {
  size_t Count = 0;
  for (char C : Text)
    if ((uint8_t(C) & 0xc0) != 0x80) ++Count;
  return Count;
}

TComponentKeyboard::TComponentKeyboard(TSpriteBatch* NewSpriteBatch)
    : SpriteBatch(NewSpriteBatch), Atlas(std::make_unique<TSpriteAtlas>()) {
  BackgroundSprite = GameLoadSprite(*Atlas, "keyboard_bg.png", "keyboard_bg");
  KeysSprite = GameLoadSprite(*Atlas, "keyboard_keys.png", "keyboard_keys");
  PressedKeysSprite = GameLoadSprite(*Atlas, "keyboard_keys_pressed.png", "keyboard_keys_pressed");
  Font = GameMainInstance ? GameMainInstance->Font.get() : nullptr;
  Keys.reserve(256);
  for (const TComponentKeyboardKeyLayout& Key : ComponentKeyboardLayout)
    AddKey(Key.Caption, Key.X, Key.Y, Key.Width, Key.Height,
           std::vector<int32_t>(Key.KeyCodes, Key.KeyCodes + Key.KeyCodeCount));
  Keys.shrink_to_fit();
}

TComponentKeyboard::~TComponentKeyboard() = default;

void TComponentKeyboard::AddKey(const std::string& Caption, int32_t X, int32_t Y, int32_t Width, int32_t Height,
                                const std::vector<int32_t>& KeyCodes) {
  TComponentKeyboardKey Key;
  Key.Caption = Caption;
  Key.Rect[0] = X;
  Key.Rect[1] = Y;
  // Right and bottom are edges, not sizes: the "0" key at 10, 198 of 60 x 82 spans 10..70 and
  // 198..280.
  Key.Rect[2] = X + Width;
  Key.Rect[3] = Y + Height;
  for (int I = 0; I < 4; ++I) Key.Bounds[I] = float(Key.Rect[I]);
  Key.KeyCodes = KeyCodes;
  Keys.push_back(std::move(Key));
  KeyCount += 1;
}

void TComponentKeyboard::Upload() { Atlas->Upload(); }
void TComponentKeyboard::Unload() { Atlas->Unload(); }

void TComponentKeyboard::Show() {
  Visible = true;
  // The keys held now count as held in the frame before the next update:
  // otherwise the RETURN that opened the keyboard, still held in the next
  // frame, would press "done" and close it at once.
  if (Input)
    for (TComponentKeyboardKey& Key : Keys)
      for (int32_t Code : Key.KeyCodes)
        if (Input->IsKeyDown(Code)) Key.Down = -1;
}

bool TComponentKeyboard::Update(double DeltaTime, double ViewportX, double ViewportY, double ViewportWidth,
                                double ViewportHeight) {
  bool Active = false;
  if (Visible) {
    // At 2 per second the slide takes 0.5 s either way, and Update keeps returning true until the
    // keyboard is fully out.
    if (Slide < 1.0) Slide = std::min(Slide + 2.0 * DeltaTime, 1.0);
    Active = true;
  } else if (Slide > 0.0) {
    Slide = std::max(Slide - 2.0 * DeltaTime, 0.0);
    Active = true;
  }
  for (TComponentKeyboardKey& Key : Keys) {
    Key.WasHovered = Key.Hovered;
    Key.WasDown = Key.Down;
    Key.Pressed = Key.Hovered = Key.Down = 0;
  }
  if (Visible) {
    TGameMain* Game = GameMainInstance;
    // Pointers count only once the keyboard has fully slid in, and only when PointerMode or
    // TouchSeen is nonzero.
    if (Input && Game && std::fabs(1.0 - Slide) < 1e-12 && (Game->PointerMode != 0 || Game->TouchSeen != 0)) {
      const TScreenViewport Area{int32_t(ViewportX), int32_t(ViewportY), int32_t(ViewportWidth), int32_t(ViewportHeight)};
      const int32_t MaxPointer = std::max(Input->GetMaxPointer(), 0);
      for (int32_t Pointer = 0; Pointer <= MaxPointer; ++Pointer) {
        // Once touch has been seen, pointer 0 is skipped; a pointer above 0 marks touch as seen.
        if (Pointer == 0 && Game->TouchSeen != 0) continue;
        if (Pointer > 0 && Game->TouchSeen == 0) Game->TouchSeen = -1;
        float X, Y;
        if (!ScreenMapPointer(Area, Input->GetPointerX(Pointer), Input->GetPointerY(Pointer), X, Y)) continue;
        for (TComponentKeyboardKey& Key : Keys) {
          if (X < Key.Bounds[0] || X > Key.Bounds[2] || Y < Key.Bounds[1] || Y > Key.Bounds[3]) continue;
          Key.Hovered = -1;
          // KeyEvent is raised only when the hover begins, not for every frame it lasts.
          if (Key.WasHovered == 0) KeyEvent = true;
          if (Input->IsPointerDown(Pointer)) {
            Key.Down = -1;
            Game->PointerMode = -1;
          }
        }
      }
    }
    if (Input)
      for (TComponentKeyboardKey& Key : Keys)
        if (Key.Down == 0)
          for (int32_t Code : Key.KeyCodes)
            if (Input->IsKeyDown(Code)) Key.Down = -1;
    bool Shift = false;
    for (TComponentKeyboardKey& Key : Keys) {
      // A press is the first frame a key is down, while shift, whether the physical key or the
      // on-screen one, only needs to be held.
      if (Key.Down != 0 && Key.WasDown == 0) Key.Pressed = -1;
      if (Key.Down != 0 && Key.Caption == "shift") Shift = true;
    }
    int32_t Character = 0;
    // If several keys are pressed in one frame, the last one in layout order decides the
    // character.
    for (const TComponentKeyboardKey& Key : Keys) {
      if (Key.Pressed == 0) continue;
      KeyEvent = true;
      if (Key.Caption == "done")
        Character = 13;
      else if (Key.Caption == "backspace")
        Character = 8;
      else if (Key.Caption == "space")
        Character = 32;
      else if (Key.Caption.size() == 1)
        Character = uint8_t(Key.Caption[0]);
    }
    if (Character == 8) {
      // One whole character, however many bytes it takes.
      while (!Text.empty() && (uint8_t(Text.back()) & 0xc0) == 0x80) Text.pop_back();
      if (!Text.empty()) Text.pop_back();
    } else if (Character == 13) {
      if (Target) *Target = Text;
      Hide();
    } else if (Character == 32 || (Character >= '0' && Character <= '9') || (Character >= 'A' && Character <= 'Z')) {
      // The limit counts characters, so a name from the settings that holds multi-byte characters
      // still stops at 24 characters.
      if (ComponentKeyboardLength(Text) < MaxTextLength) Text += char(Character);
    } else if (Character >= 'a' && Character <= 'z') {
      // Shift turns a lower-case code into upper case: 'a' (97) becomes 65, 'A'.
      if (ComponentKeyboardLength(Text) < MaxTextLength) Text += char(Shift ? Character - 32 : Character);
    }
  }
  // Rise and Fall are exponential steps with 62.5 ms and 125 ms time constants. At 60 frames a
  // second they are about 0.234 and 0.125 per frame, so a hover fades in about twice as fast as it
  // fades out.
  if (DeltaTime > 1e-12) {
    const double Rise = 1.0 - std::exp(-DeltaTime * 1000.0 / 62.5);
    const double Fall = 1.0 - std::exp(-DeltaTime * 1000.0 / 125.0);
    for (TComponentKeyboardKey& Key : Keys) {
      if (Key.Down != 0)
        Key.Highlight = 1.0;
      else if (Key.Hovered != 0)
        Key.Highlight += (1.0 - Key.Highlight) * Rise;
      else
        Key.Highlight += (0.0 - Key.Highlight) * Fall;
    }
  }
  return Active;
}

void TComponentKeyboard::Draw() {
  if (Slide <= 0.0 || !SpriteBatch) return;
  SpriteBatch->SetBlending(true, false);
  // The slide eases in: Slide 1 puts the keyboard at X 0, while Slide 0.5 gives Eased 0.75 and X
  // at -0.5625 of the background width.
  const double Eased = 1.0 - Slide * Slide;
  const float X = float(-(Eased * Eased) * BackgroundSprite->TrimmedWidth);
  SpriteBatch->DrawSprite(BackgroundSprite, X, 0);
  for (const TComponentKeyboardKey& Key : Keys) {
    const TSpriteBatchRect Source = SpriteBatchRect(Key.Bounds[0], Key.Bounds[1], Key.Bounds[2], Key.Bounds[3]);
    const TSpriteBatchRect Dest = SpriteBatchRect(Key.Bounds[0] + X, Key.Bounds[1], Key.Bounds[2] + X, Key.Bounds[3]);
    SpriteBatch->DrawSpriteRect(KeysSprite, Source, Dest, TSpriteBatchColor{1, 1, 1, 1});
    // The pressed image is laid over the normal one with alpha equal to Highlight squared, so a
    // highlight of 0.5 shows at 0.25.
    SpriteBatch->DrawSpriteRect(PressedKeysSprite, Source, Dest,
                                TSpriteBatchColor{1, 1, 1, float(Key.Highlight * Key.Highlight)});
  }
}
