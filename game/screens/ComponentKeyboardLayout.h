#pragma once
// The on-screen keyboard's key layout on the 1280 x 720 menu canvas, shared
// by the keyboard component (hit areas, key codes) and the menu art tool,
// which paints every key cap at exactly these rectangles into the key
// images. All keys lie in the left half of the canvas.
#include <cstdint>

struct TComponentKeyboardKeyLayout {
  const char* Caption;  // one character, or "shift", "backspace", "space", "done"
  int32_t X, Y, Width, Height;
  int32_t KeyCodes[3];  // framework key codes that also work the key
  int32_t KeyCodeCount;
};

inline constexpr int32_t ComponentKeyboardKeyCount = 41;

inline constexpr TComponentKeyboardKeyLayout ComponentKeyboardLayout[ComponentKeyboardKeyCount] = {
    // Digits: the character code and the keypad digit.
    {"0", 10, 198, 60, 82, {48, 280, 0}, 2},
    {"1", 72, 198, 60, 82, {49, 281, 0}, 2},
    {"2", 134, 198, 60, 82, {50, 282, 0}, 2},
    {"3", 196, 198, 60, 82, {51, 283, 0}, 2},
    {"4", 258, 198, 60, 82, {52, 284, 0}, 2},
    {"5", 320, 198, 60, 82, {53, 285, 0}, 2},
    {"6", 382, 198, 60, 82, {54, 286, 0}, 2},
    {"7", 444, 198, 60, 82, {55, 287, 0}, 2},
    {"8", 506, 198, 60, 82, {56, 288, 0}, 2},
    {"9", 568, 198, 60, 82, {57, 289, 0}, 2},
    // Letters: the lower-case character code.
    {"q", 10, 291, 60, 82, {'q', 0, 0}, 1},
    {"w", 72, 291, 60, 82, {'w', 0, 0}, 1},
    {"e", 134, 291, 60, 82, {'e', 0, 0}, 1},
    {"r", 196, 291, 60, 82, {'r', 0, 0}, 1},
    {"t", 258, 291, 60, 82, {'t', 0, 0}, 1},
    {"y", 320, 291, 60, 82, {'y', 0, 0}, 1},
    {"u", 382, 291, 60, 82, {'u', 0, 0}, 1},
    {"i", 444, 291, 60, 82, {'i', 0, 0}, 1},
    {"o", 506, 291, 60, 82, {'o', 0, 0}, 1},
    {"p", 568, 291, 60, 82, {'p', 0, 0}, 1},
    {"a", 42, 396, 60, 82, {'a', 0, 0}, 1},
    {"s", 104, 396, 60, 82, {'s', 0, 0}, 1},
    {"d", 166, 396, 60, 82, {'d', 0, 0}, 1},
    {"f", 228, 396, 60, 82, {'f', 0, 0}, 1},
    {"g", 290, 396, 60, 82, {'g', 0, 0}, 1},
    {"h", 352, 396, 60, 82, {'h', 0, 0}, 1},
    {"j", 414, 396, 60, 82, {'j', 0, 0}, 1},
    {"k", 476, 396, 60, 82, {'k', 0, 0}, 1},
    {"l", 538, 396, 60, 82, {'l', 0, 0}, 1},
    // LSHIFT, RSHIFT; BACKSPACE.
    {"shift", 12, 501, 80, 82, {310, 309, 0}, 2},
    {"z", 104, 501, 60, 82, {'z', 0, 0}, 1},
    {"x", 166, 501, 60, 82, {'x', 0, 0}, 1},
    {"c", 228, 501, 60, 82, {'c', 0, 0}, 1},
    {"v", 290, 501, 60, 82, {'v', 0, 0}, 1},
    {"b", 352, 501, 60, 82, {'b', 0, 0}, 1},
    {"n", 414, 501, 60, 82, {'n', 0, 0}, 1},
    {"m", 476, 501, 60, 82, {'m', 0, 0}, 1},
    {"backspace", 552, 501, 76, 82, {8, 0, 0}, 1},
    // BACKSPACE; SPACE; RETURN, ESCAPE, BACK.
    {"backspace", 4, 604, 156, 86, {8, 0, 0}, 1},
    {"space", 164, 604, 310, 86, {32, 0, 0}, 1},
    {"done", 476, 604, 156, 86, {13, 27, 442}, 3},
};
