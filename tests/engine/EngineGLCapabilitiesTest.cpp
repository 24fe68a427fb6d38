// Version numbers from driver strings and the vertex-array-object decision,
// on the strings real drivers report.
#include "engine/EngineGLCapabilities.h"

#include <gtest/gtest.h>

namespace {

TEST(EngineGLCapabilities, VersionNumbersFromDriverStrings) {
  const struct {
    const char* Version;
    int32_t Major, Minor, Release, Number;
  } Cases[] = {
      {"4.6.0 NVIDIA 537.13", 4, 6, 0, 263680},
      {"3.0 Mesa 10.1.3", 3, 0, 0, 196608},
      {"2.1", 2, 1, 0, 0x20100},
      {"4.5 (Compatibility Profile) Mesa 22.3.6", 4, 5, 0, 0x40500},
      {"3.3.0 - Build 31.0.101.2111", 3, 3, 0, 0x30300},
      {"1.2.3.4", 1, 2, 3, 0x10203},
      {" 3.0", 0, 3, 0, 0x300},  // a leading delimiter gives 0 first
      {"3..,1", 3, 1, 0, 0x30100},  // runs of delimiters count once
      {"", 0, 0, 0, 0},
      {"x.7", 0, 7, 0, 0x700},
      {"99999999999.1", 0, 1, 0, 0x100},  // beyond int32: 0
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Version);
    // Seeding with -1 shows whether every slot is written; the empty string expects three zeros,
    // so missing numbers come back as 0, not untouched.
    int32_t Numbers[3] = {-1, -1, -1};
    EngineVersionNumbers(Case.Version, Numbers, 3);
    EXPECT_EQ(Case.Major, Numbers[0]);
    EXPECT_EQ(Case.Minor, Numbers[1]);
    EXPECT_EQ(Case.Release, Numbers[2]);
    // Evaluate works only from the string fields, so the test sets Version directly without a GL
    // context.
    TEngineGLCapabilities Capabilities;
    Capabilities.Version = Case.Version;
    Capabilities.Evaluate();
    EXPECT_EQ(Case.Number, Capabilities.VersionNumber);
  }
}

// The shading language number is major times 256 plus minor, so "1.30" gives 256 + 30 = 286, and
// text after the numbers is ignored.
TEST(EngineGLCapabilities, ShadingLanguageVersionNumbers) {
  const struct {
    const char* Text;
    int32_t Number;
  } Cases[] = {{"4.60 NVIDIA", 4 * 256 + 60}, {"1.30", 286}, {"1.20", 276}, {"4.50", 1074}, {"", 0}};
  for (const auto& Case : Cases) {
    TEngineGLCapabilities Capabilities;
    Capabilities.ShadingLanguageVersion = Case.Text;
    Capabilities.Evaluate();
    EXPECT_EQ(Case.Number, Capabilities.ShadingLanguageVersionNumber) << Case.Text;
  }
}

// The cases expect objects only from version 3.0 up and only when the vendor has no "intel" in any
// letter case; "Brintellix" is refused too.
TEST(EngineGLCapabilities, VertexArrayObjectsFromVersionAndVendor) {
  const struct {
    const char* Vendor;
    const char* Version;
    bool Used;
  } Cases[] = {
      {"Mesa", "3.0 Mesa 22.3.6", true},
      {"NVIDIA Corporation", "4.6.0 NVIDIA 537.13", true},
      {"Intel", "4.6.0 - Build 31.0.101", false},
      {"INTEL Corporation", "4.6.0", false},
      {"Brintellix", "4.6.0", false},  // a plain substring test
      {"Mesa", "2.1 Mesa 22.3.6", false},
      {"ATI Technologies Inc.", "2.1.8545", false},
      {"", "", false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Vendor) + " / " + Case.Version);
    TEngineGLCapabilities Capabilities;
    Capabilities.Vendor = Case.Vendor;
    Capabilities.Version = Case.Version;
    Capabilities.Evaluate();
    EXPECT_EQ(Case.Used, Capabilities.VertexArrayObjects);
  }
}

// A record that was never evaluated reports no vertex array objects and zero versions.
TEST(EngineGLCapabilities, EmptyBeforeDetection) {
  TEngineGLCapabilities Capabilities;
  EXPECT_FALSE(Capabilities.VertexArrayObjects);
  EXPECT_TRUE(Capabilities.Vendor.empty() && Capabilities.Renderer.empty() && Capabilities.Version.empty() &&
              Capabilities.ShadingLanguageVersion.empty() && Capabilities.Extensions.empty());
  EXPECT_EQ(0, Capabilities.VersionNumber);
  EXPECT_EQ(0, Capabilities.ShadingLanguageVersionNumber);
}

}  // namespace
