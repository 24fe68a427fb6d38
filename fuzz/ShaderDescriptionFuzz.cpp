// Drives the shader description parser with arbitrary text. The input is
// split at its first NUL NUL pair into the description and one include file,
// served from memory under the names "a" and "b/c" (the description may also
// run through the preprocessor when it holds a '$', whose includes see the
// same files).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/Brix.h"
#include "framework/BrixStream.h"
#include "framework/Exception.h"
#include "graphics/BrixShader.h"

namespace {

class TFuzzAssets : public TAssets {
public:
  bool AssetExists(const std::string& Name) override { return Name == "a" || Name == "b/c"; }
  int64_t GetAssetSize(const std::string& Name) override {
    return AssetExists(Name) ? static_cast<int64_t>(File.size()) : 0;
  }
  std::unique_ptr<TStream> GetAssetStream(const std::string& Name) override {
    if (!AssetExists(Name)) return nullptr;
    return std::make_unique<TMemoryStream>(std::vector<uint8_t>(File.begin(), File.end()));
  }
  std::string File;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string Text(reinterpret_cast<const char*>(Data), Size);
  TFuzzAssets FuzzAssets;
  const size_t Split = Text.find(std::string("\0\0", 2));
  if (Split != std::string::npos) {
    FuzzAssets.File = Text.substr(Split + 2);
    Text.erase(Split);
  }
  Assets = &FuzzAssets;
  try {
    const TShaderDescription Description = ParseShaderDescription(Text, {"FUZZ"});
    for (const TShaderAttribute& Attribute : Description.Attributes)
      if (Attribute.DataType > 1 || Attribute.Size < 1 || Attribute.Size > 4 || Attribute.Name.empty())
        __builtin_trap();
    for (const TShaderUniform& Uniform : Description.Uniforms)
      if (Uniform.DataType > 12 || Uniform.Name.empty()) __builtin_trap();
    if (Description.VertexSource.size() > ShaderMaxProgramBytes ||
        Description.FragmentSource.size() > ShaderMaxProgramBytes)
      __builtin_trap();
  } catch (const Exception&) {
  }
  Assets = nullptr;
  return 0;
}
