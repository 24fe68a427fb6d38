/*
 * Reads the identity strings of the current GL context into a TEngineGLCapabilities record and
 * turns the two version strings into packed numbers. Detect fetches the strings and then calls
 * Evaluate, which cuts them into tokens with EngineVersionNumbers; TokenValue reads each token as
 * a decimal int32, or gives 0.
 */
#include "engine/EngineGLCapabilities.h"

#include <algorithm>
#include <cctype>

#include "framework/OpenGLBinding.h"

namespace {

bool IsDelimiter(char C) {
  const unsigned char U = static_cast<unsigned char>(C);
  // The byte is compared unsigned, so bytes above 127 stay inside tokens; only spaces, control
  // bytes, ',' and '.' split.
  return U <= 32 || C == ',' || C == '.';
}

// A decimal int32 with an optional sign, else 0.
int32_t TokenValue(const std::string& Token) {
  size_t Position = 0;
  bool Negative = false;
  if (Position < Token.size() && (Token[Position] == '+' || Token[Position] == '-'))
    Negative = Token[Position++] == '-';
  if (Position == Token.size()) return 0;
  int64_t Value = 0;
  for (; Position < Token.size(); ++Position) {
    const char C = Token[Position];
    if (C < '0' || C > '9') return 0;
    Value = Value * 10 + (C - '0');
    // The limit is one higher for a negative token, so "-2147483648" is read while "2147483648"
    // gives 0; the int64 holds the value until this check.
    if (Value > int64_t(INT32_MAX) + (Negative ? 1 : 0)) return 0;
  }
  return static_cast<int32_t>(Negative ? -Value : Value);
}

std::string GLString(GLenum Name) {
  // The function pointer itself is checked, so a null entry point gives an empty string, just like
  // a null answer.
  const GLubyte* Text = glGetString ? glGetString(Name) : nullptr;
  return Text ? std::string(reinterpret_cast<const char*>(Text)) : std::string();
}

}  // namespace

void EngineVersionNumbers(std::string Text, int32_t* Numbers, int32_t Count) {
  for (int32_t Step = 0; Step < Count; ++Step) {
    const auto Delimiter = std::find_if(Text.begin(), Text.end(), IsDelimiter);
    const std::string Token(Text.begin(), Delimiter);
    // Example "3.3 Core": the tokens are "3", "3" and "Core", which give 3, 3 and 0; any further
    // step finds an empty token and gives 0.
    auto Rest = Delimiter == Text.end() ? Text.end() : Delimiter + 1;
    Rest = std::find_if_not(Rest, Text.end(), IsDelimiter);
    Text.erase(Text.begin(), Rest);
    Numbers[Step] = TokenValue(Token);
  }
}

void TEngineGLCapabilities::Detect() {
  Vendor = GLString(GL_VENDOR);
  Renderer = GLString(GL_RENDERER);
  Version = GLString(GL_VERSION);
  ShadingLanguageVersion = GLString(GL_SHADING_LANGUAGE_VERSION);
  Extensions = GLString(GL_EXTENSIONS);
  Evaluate();
}

void TEngineGLCapabilities::Evaluate() {
  int32_t Numbers[3];
  // For "3.3 Core" the packed VersionNumber is 3*65536 + 3*256 = 197376, that is 0x30300.
  EngineVersionNumbers(Version, Numbers, 3);
  // Unsigned arithmetic: absurd numbers in a driver string wrap instead of
  // overflowing.
  VersionNumber = static_cast<int32_t>(uint32_t(Numbers[0]) * 65536u + uint32_t(Numbers[1]) * 256u + uint32_t(Numbers[2]));
  EngineVersionNumbers(ShadingLanguageVersion, Numbers, 2);
  ShadingLanguageVersionNumber = static_cast<int32_t>(uint32_t(Numbers[0]) * 256u + uint32_t(Numbers[1]));
  std::string LowerVendor = Vendor;
  std::transform(LowerVendor.begin(), LowerVendor.end(), LowerVendor.begin(),
                 [](char C) { return static_cast<char>(std::tolower(static_cast<unsigned char>(C))); });
  // 0x30000 is 3.0.0 packed the same way, so "3.0" passes and "2.1" (131328) does not.
  VertexArrayObjects = VersionNumber >= 0x30000 && LowerVendor.find("intel") == std::string::npos;
}
