#pragma once
// What the current OpenGL context says about itself: vendor, renderer,
// version, shading-language version and extension strings, the version
// numbers taken from them, and the one decision made from them, whether
// vertex array objects are used.
//
// The engine owns one record and fills it first thing in TEngine::Upload,
// because the vertex buffers decide by it whether to make a vertex array
// object and the renderer picks its shadow-map size from the vendor string.
#include <cstdint>
#include <string>

class TEngineGLCapabilities {
public:
  // Main thread, GL context current. Reads the five strings (a null answer
  // gives an empty string), parses the numbers and decides on vertex array
  // objects; every field is overwritten, so it may run again.
  void Detect();

  // Sets the two numbers and VertexArrayObjects from the strings already in
  // the record (the part of Detect that needs no GL).
  void Evaluate();

  std::string Vendor;
  std::string Renderer;
  std::string Version;
  // major * 65536 + minor * 256 + release, from Version.
  int32_t VersionNumber = 0;
  std::string ShadingLanguageVersion;
  // major * 256 + minor, from ShadingLanguageVersion.
  int32_t ShadingLanguageVersionNumber = 0;
  // The whole GL_EXTENSIONS string, not split.
  std::string Extensions;
  // Version 3.0.0 or later, and a vendor whose lower-case name does not
  // contain "intel" (whose older drivers mishandle them).
  bool VertexArrayObjects = false;
};

// Takes Count numbers from the front of a version string. The string is cut
// at bytes 0..32, ',' and '.': each step takes the text before the first
// delimiter (the whole rest when there is none), drops it with that
// delimiter and any delimiters right after it. A token that is not a decimal
// int32 gives 0, and so does a step past the end. Delimiters at the very
// start are not skipped: such a string gives 0 first.
void EngineVersionNumbers(std::string Text, int32_t* Numbers, int32_t Count);
