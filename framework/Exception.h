#pragma once
// The project's plain exception class: every named error class derives from it,
// and its message is the fixed English text that callers and tests compare.
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& Message) : std::runtime_error(Message) {}
};

// The message of an error met while reading the file Name: the quoted name,
// ": " and Message, or Message alone where it names that file already. A
// loader that knows which file it reads puts it in front, so a damaged file
// deep in a chain (a shader that a material of a model asked for) is named
// in the one line the player sees.
inline std::string FileErrorMessage(const std::string& Name, const std::string& Message) {
  const std::string Quoted = "\"" + Name + "\"";
  if (Message.find(Quoted) != std::string::npos) return Message;
  return Quoted + ": " + Message;
}
