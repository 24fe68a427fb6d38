#pragma once
// SDL input events as the main loop hands them to the input service, for
// tests that feed the service (or a page reading it) without a window.
#include <SDL.h>

#include <cstdint>

inline SDL_Event KeyEvent(uint32_t Type, SDL_Keycode Sym, SDL_Scancode ScanCode = SDL_SCANCODE_UNKNOWN, uint16_t Mod = 0) {
  SDL_Event Event{};
  Event.type = Type;
  Event.key.keysym.sym = Sym;
  Event.key.keysym.scancode = ScanCode;
  Event.key.keysym.mod = Mod;
  return Event;
}

inline SDL_Event MotionEvent(int32_t X, int32_t Y, int32_t XRel, int32_t YRel) {
  SDL_Event Event{};
  Event.type = SDL_MOUSEMOTION;
  Event.motion.x = X;
  Event.motion.y = Y;
  Event.motion.xrel = XRel;
  Event.motion.yrel = YRel;
  return Event;
}

inline SDL_Event ButtonEvent(uint32_t Type, uint8_t Button, int32_t X, int32_t Y) {
  SDL_Event Event{};
  Event.type = Type;
  Event.button.button = Button;
  Event.button.x = X;
  Event.button.y = Y;
  return Event;
}

inline SDL_Event FingerEvent(uint32_t Type, SDL_FingerID Id, float X, float Y, float DX, float DY, float Pressure) {
  SDL_Event Event{};
  Event.type = Type;
  Event.tfinger.fingerId = Id;
  Event.tfinger.x = X;
  Event.tfinger.y = Y;
  Event.tfinger.dx = DX;
  Event.tfinger.dy = DY;
  Event.tfinger.pressure = Pressure;
  return Event;
}
