#pragma once
// The project's plain exception class: every named error class derives from it,
// and its message is the fixed English text that callers and tests compare.
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& Message) : std::runtime_error(Message) {}
};
