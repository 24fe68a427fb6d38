#pragma once
// The text preprocessor shared by shader descriptions and the material
// library: directives, conditional groups, file inclusion, object-like and
// function-like macros and #if constant expressions, shaped after the C
// preprocessor. The directive character is chosen at creation ('$' keeps the
// '#' lines of GLSL text untouched); the digraph %: always stands for it too.
//
// Errors raise Exception with a fixed English message; warnings are formatted
// and discarded. One object serves one thread at a time.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TPreprocessorInputSource {
  uint8_t Kind = 0;  // 0 the text handed to Process, 1 a file, 2 a macro expansion
  std::string Name;  // file name as written, or the macro's name
  int32_t NameIndex = 0;  // index of the source name in SourceNames
};

struct TPreprocessorPragmaInfoItem {
  int32_t OutputPosition = 0;  // 1-based output position where the following text starts
  std::string Text;
};

// Output offsets OutputStart..OutputEnd (0-based, inclusive) were produced
// while the last file character read was on Line of source SourceIndex.
struct TPreprocessorOutputInfoItem {
  int32_t OutputStart = 0;
  int32_t OutputEnd = 0;
  int32_t SourceIndex = 0;
  int32_t Line = 0;
};

using TPreprocessorInputSources = std::vector<TPreprocessorInputSource>;
using TPreprocessorPragmaInfo = std::vector<TPreprocessorPragmaInfoItem>;
using TPreprocessorOutputInfo = std::vector<TPreprocessorOutputInfoItem>;
using TPreprocessorDefines = std::vector<std::string>;

// How included files are found and read. Exists answers whether a file of
// that (relative) name is there; Read fills Text with its whole content and
// answers false on any failure. Names with ".." components and absolute names
// never reach these hooks: they are reported as missing files.
using TPreprocessorIncludeExists = std::function<bool(const std::string& Name)>;
using TPreprocessorIncludeRead = std::function<bool(const std::string& Name, std::string& Text)>;

// Limits that keep a run finite on self-including files, self-referring or
// exploding macros and deeply nested expressions.
constexpr int32_t PreprocessorMaxIncludeDepth = 64;
constexpr int32_t PreprocessorMaxMacroNesting = 256;
constexpr int64_t PreprocessorMaxExpansionBytes = 4 * 1024 * 1024;
constexpr int32_t PreprocessorMaxExpressionNesting = 256;

class TPreprocessor {
public:
  explicit TPreprocessor(char DirectiveChar);
  ~TPreprocessor();
  TPreprocessor(const TPreprocessor&) = delete;
  TPreprocessor& operator=(const TPreprocessor&) = delete;

  // Preprocesses Input into Output. Any error raises Exception and leaves
  // Output unassigned; the object may be used again afterwards.
  void Process(std::string& Output, const std::string& Input);

  // Source kind and name under which the main text is registered; the folder
  // part of InputName prefixes quoted includes.
  uint8_t InputKind = 0;
  std::string InputName;
  std::string InputText;

  // What the last run produced; the arrays hold exactly their counts.
  TPreprocessorInputSources InputSources;
  int32_t CountInputSources = 0;
  TPreprocessorPragmaInfo PragmaInfo;
  int32_t CountPragmaInfo = 0;
  TPreprocessorOutputInfo OutputInfo;
  int32_t CountOutputInfo = 0;
  std::string OutputText;
  int32_t OutputTextLength = 0;

  // Source index and 0-based line of the file character read last.
  int32_t CurrentFile = 0;
  int32_t CurrentLine = 0;

  // Every distinct source name met by any run of this object.
  std::vector<std::string> SourceNames;
  // Prefixes tried when a file is included.
  std::vector<std::string> IncludeDirectories;

  char DirectiveChar;
  // Names defined as empty object-like macros before the text is read.
  TPreprocessorDefines Defines;

  // Include hooks; by default the asset service (the global Assets) answers
  // them. An unset hook finds no file.
  TPreprocessorIncludeExists IncludeExists;
  TPreprocessorIncludeRead IncludeRead;
};

// The default include hooks: the asset service's existence test, and its
// stream read whole (a missing stream or a short read answers false).
bool PreprocessorAssetExists(const std::string& Name);
bool PreprocessorAssetRead(const std::string& Name, std::string& Text);
