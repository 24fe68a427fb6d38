// Drives the UTF-8 repair and validator with arbitrary bytes and checks what
// must hold for every input: the repair's output is valid, valid input comes
// back unchanged, and a walk with UTF8CodePointAt always advances and reads
// the repaired text as the same code points as the original.
#include "framework/UTF8Utils.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<uint32_t> Walk(std::string_view S) {
  std::vector<uint32_t> Out;
  int32_t Position = 1;
  while (Position <= static_cast<int32_t>(S.size())) {
    const int32_t Before = Position;
    Out.push_back(UTF8CodePointAt(S, Position));
    if (Position <= Before) abort();
  }
  return Out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 1 << 16) return 0;
  const std::string_view S(reinterpret_cast<const char*>(Data), Size);
  const bool Valid = UTF8Validate(S);
  const std::string Repaired = UTF8Ensure(S);
  if (!UTF8Validate(Repaired)) abort();
  if (Valid && Repaired != S) abort();
  if (!Valid && Walk(S) != Walk(Repaired)) abort();
  return 0;
}
