#pragma once
// A joystick or game controller whose state a test sets: plain axes, one hat
// and buttons by index, and the controller's six axes and fifteen buttons.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/Brix.h"

class TScriptedJoystick : public TJoystick {
public:
  bool IsGameController() override { return Controller; }
  int32_t GetAxisCount() override { return static_cast<int32_t>(Axes.size()); }
  int32_t GetHatCount() override { return Hat < 0 ? 0 : 1; }
  int32_t GetButtonCount() override { return static_cast<int32_t>(Buttons.size()); }
  int32_t GetAxis(int32_t I) override { return I >= 0 && I < GetAxisCount() ? Axes[size_t(I)] : 0; }
  int32_t GetHat(int32_t I) override { return I == 0 && Hat >= 0 ? Hat : 0; }
  bool GetButton(int32_t I) override { return I >= 0 && I < GetButtonCount() && Buttons[size_t(I)]; }
  int32_t GetControllerAxis(int32_t I) override { return I >= 0 && I < 6 ? ControllerAxes[size_t(I)] : 0; }
  bool GetControllerButton(int32_t I) override { return I >= 0 && I < 15 && ControllerButtons[size_t(I)]; }
  bool Controller = false;
  std::vector<int32_t> Axes;
  int32_t Hat = -1;  // -1: no hat
  std::vector<bool> Buttons;
  std::array<int32_t, 6> ControllerAxes{};
  std::array<bool, 15> ControllerButtons{};
};
