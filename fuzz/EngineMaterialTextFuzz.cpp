// Drives the material library parser with arbitrary text. Besides surviving,
// it checks that:
// - the library stays consistent after a parse, whether it succeeded or
//   stopped at an error: every material is found by its name, and every
//   pass, uniform and sampler list agrees with its name map;
// - a successful parse leaves every material's passes ordered by index;
// - parsing is deterministic: a second library parsed from the same text
//   fails or succeeds alike and holds the same materials;
// - linking either refuses a cycle or leaves links along which the
//   recursive use counts finish and balance out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/EngineMaterial.h"
#include "framework/Exception.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

// Parses and answers the error text ("" on success).
std::string ParseInto(TEngineMaterials& Materials, const std::string& Text) {
  try {
    Materials.Parse(Text);
  } catch (const Exception& Error) {
    return std::string("!") + Error.what();
  }
  return std::string();
}

std::string Describe(const TEngineMaterials& Materials) {
  std::string Text;
  for (const auto& Material : Materials.Items) {
    Text += Material->Name + '|' + std::to_string(Material->SortKey) + '|' + Material->GlowMaterialName + '|' +
            Material->DepthMaterialName + '|' + std::to_string(Material->Count()) + ';';
    for (const auto& Pass : Material->Passes) {
      Text += std::to_string(Pass->Index) + Pass->ShaderName + std::to_string(Pass->Uniforms.Count()) +
              std::to_string(Pass->Samplers.Count()) + std::to_string(Pass->Defines.size()) + ',';
      for (const auto& Uniform : Pass->Uniforms.Items)
        Text += Uniform->Name + std::to_string(Uniform->DataType) + std::to_string(Uniform->Code) + ',';
    }
  }
  return Text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  TEngineMaterials Materials;
  const std::string Error = ParseInto(Materials, Text);

  for (const auto& Material : Materials.Items) {
    Check(Materials.Find(Material->Name) == Material.get());
    Check(Material->Materials == &Materials);
    for (int32_t i = 0; Error.empty() && i + 1 < Material->Count(); ++i)
      Check((*Material)[i]->Index <= (*Material)[i + 1]->Index);
    for (const auto& Pass : Material->Passes) {
      Check(Pass->Material == Material.get());
      for (const auto& Uniform : Pass->Uniforms.Items) {
        Check(Pass->Uniforms.Find(Uniform->Name) == Uniform.get());
        Check(Uniform->DataType >= mudtInt && Uniform->DataType <= mudtMat4);
        Check(Uniform->Code < mucCount);
        Check(Uniform->Code == mucLiteral || EngineMaterialUniformCodeAccepts(Uniform->Code, Uniform->DataType));
      }
      for (const auto& Sampler : Pass->Samplers.Items) {
        Check(Pass->Samplers.Find(Sampler->Name) == Sampler.get());
        Check(!Sampler->Name.empty() && Sampler->SamplerType >= mst2D && Sampler->SamplerType <= mstCubeMap);
        Check(Sampler->Samplers == &Pass->Samplers);
      }
    }
  }

  TEngineMaterials Again;
  Check(ParseInto(Again, Text) == Error);
  Check(Describe(Again) == Describe(Materials));

  bool Linked = true;
  try {
    Materials.Link();
  } catch (const EMaterialSyntaxError&) {
    Linked = false;
  }
  if (Linked) {
    for (const auto& Material : Materials.Items) Material->IncUseCount();
    for (const auto& Material : Materials.Items) Material->DecUseCount();
    for (const auto& Material : Materials.Items) Check(Material->UseCount == 0);
  }
  return 0;
}
