// Drives the preprocessor with arbitrary text. The input's first byte picks
// the directive character and whether two names are predefined; the rest is
// split at the first two NUL NUL pairs into the main text and two include
// files, "a.h" and "b/c.h", served from memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/Exception.h"
#include "graphics/BrixPreprocessor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint8_t Flags = Data[0];
  std::string Rest(reinterpret_cast<const char*>(Data + 1), Size - 1);
  std::string Parts[3];
  for (int I = 0; I < 2; I++) {
    const size_t Split = Rest.find(std::string("\0\0", 2));
    if (Split == std::string::npos) break;
    Parts[I] = Rest.substr(0, Split);
    Rest.erase(0, Split + 2);
  }
  Parts[2] = Rest;
  std::string Main = Parts[0].empty() ? Parts[2] : Parts[0];
  const std::string FileA = Parts[0].empty() ? std::string() : Parts[1];
  const std::string FileB = Parts[0].empty() ? std::string() : Parts[2];

  TPreprocessor P((Flags & 1) ? '$' : '#');
  if (Flags & 2) P.Defines = {"OPENGL", "FULLGL"};
  if (Flags & 4) P.IncludeDirectories = {"b/"};
  if (Flags & 8) P.InputName = "b/main.txt";
  P.IncludeExists = [](const std::string& Name) { return Name == "a.h" || Name == "b/c.h" || Name == "c.h"; };
  P.IncludeRead = [&](const std::string& Name, std::string& Text) {
    if (Name == "c.h") return false;
    Text = Name == "a.h" ? FileA : FileB;
    return true;
  };
  std::string Output;
  try {
    P.Process(Output, Main);
    // The bookkeeping must describe the output it was made with.
    if (P.OutputTextLength != static_cast<int32_t>(Output.size())) __builtin_trap();
    for (const auto& Item : P.OutputInfo)
      if (Item.OutputStart < 0 || Item.OutputStart > P.OutputTextLength) __builtin_trap();
  } catch (const Exception&) {
  }
  return 0;
}
