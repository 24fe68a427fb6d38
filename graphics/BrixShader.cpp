/*
 * Turns a shader description into vertex and fragment GLSL and manages the OpenGL program built
 * from it. ParseShaderDescription runs the '$' preprocessor when the text contains '$', then
 * TBlockReader cuts the result into five named sections. The attribute and uniform sections become
 * records plus GLSL declaration lines. The three program sections are split into lines that
 * TProgramExpander rewrites, shared first, then vertex, then fragment. TShader compiles and links
 * on Upload, and its reference count decides when that happens; TShaderCache owns the shaders and
 * keys them by text and defines.
 */
#include "graphics/BrixShader.h"

#include "framework/BrixPaths.h"

#include <array>
#include <map>
#include <utility>

#include "framework/BrixStream.h"
#include "framework/OpenGLBinding.h"
#include "graphics/BrixPreprocessor.h"

namespace {

// ---------------------------------------------------------------------------
// Characters and lines

bool IsBlank(char C) {
  // Byte 0 is not blank here, unlike in Trim, which drops every character below 33.
  const unsigned char U = static_cast<unsigned char>(C);
  return U >= 1 && U <= 32;
}

// Only ASCII letters count; bytes above 127 are neither name starts nor name characters.
bool IsNameStart(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_'; }
bool IsNameChar(char C) { return IsNameStart(C) || (C >= '0' && C <= '9'); }

// Removes every character below 33 from both ends.
std::string Trim(const std::string& Text) {
  size_t Begin = 0, End = Text.size();
  while (Begin < End && static_cast<unsigned char>(Text[Begin]) < 33) Begin++;
  while (End > Begin && static_cast<unsigned char>(Text[End - 1]) < 33) End--;
  return Text.substr(Begin, End - Begin);
}

std::string Lower(std::string Text) {
  for (char& C : Text)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return Text;
}

using TLines = std::vector<std::string>;

// Splits at CR, LF and CR LF; a final line break ends the last line rather
// than starting an empty one, so "" has no lines and "a\n" one.
TLines SplitLines(const std::string& Text) {
  TLines Lines;
  size_t Start = 0;
  const size_t Size = Text.size();
  while (Start < Size) {
    size_t End = Start;
    while (End < Size && Text[End] != '\n' && Text[End] != '\r') End++;
    Lines.push_back(Text.substr(Start, End - Start));
    // CR LF is one break, but two CRs are two: "a\r\nb" gives "a","b" while "a\r\rb" gives
    // "a","","b".
    if (End < Size && Text[End] == '\r' && End + 1 < Size && Text[End + 1] == '\n') End++;
    Start = End + 1;
  }
  return Lines;
}

// Every line followed by a line break.
std::string JoinLines(const TLines& Lines) {
  // The size is exact (each line plus its LF), so the string allocates once.
  size_t Size = 0;
  for (const std::string& Line : Lines) Size += Line.size() + 1;
  std::string Text;
  Text.reserve(Size);
  for (const std::string& Line : Lines) {
    Text += Line;
    Text += '\n';
  }
  return Text;
}

// The asset's lines; false when there is no asset service or no such asset.
bool ReadAssetLines(const std::string& Name, TLines& Lines) {
  // A name refused by IsSafeAssetName reads as a missing asset.
  if (!Assets || !IsSafeAssetName(Name)) return false;
  const std::unique_ptr<TStream> Stream = Assets->GetAssetStream(Name);
  if (!Stream) return false;
  const std::vector<uint8_t> Bytes = Stream->ReadAll();
  // Bytes are taken as they are, with no encoding conversion.
  Lines = SplitLines(std::string(Bytes.begin(), Bytes.end()));
  return true;
}

// ---------------------------------------------------------------------------
// Blocks

enum TSection { secAttributes, secUniforms, secShared, secVertex, secFragment, secCount, secNone = -1 };

// Matching is exact and case-sensitive; any other name gives secNone, so the block after it is
// read and dropped.
int SectionOf(const std::string& Name) {
  static const char* const Names[secCount] = {"attributes", "uniforms", "sharedprogram", "vertexprogram",
                                              "fragmentprogram"};
  for (int I = 0; I < secCount; I++)
    if (Name == Names[I]) return I;
  return secNone;
}

// Reads the blocks of a description into the five section texts. Comments
// become one space each; quoted literals inside bodies are copied whole, so
// comment marks and braces inside them stay text. A character 0 ends the text.
class TBlockReader {
public:
  // Everything after the first character 0 is ignored.
  explicit TBlockReader(const std::string& Text) : Text(Text), End(Text.find('\0')) {
    if (End == std::string::npos) End = Text.size();
  }

  void Read(std::array<std::string, secCount>& Sections) {
    // Pending is the section named by the most recent name, so "vertexprogram foo { x }" drops x
    // because foo resets it to secNone.
    int Pending = secNone;
    while (Position < End) {
      const char C = Text[Position];
      if (IsBlank(C) || C == ';') {
        Position++;
      } else if (C == '/') {
        // A lone slash is passed over like a blank.
        if (!SkipComment()) Position++;
      } else if (IsNameStart(C)) {
        const size_t Start = Position;
        while (Position < End && IsNameChar(Text[Position])) Position++;
        Pending = SectionOf(Text.substr(Start, Position - Start));
      } else if (C == '{') {
        Position++;
        std::string Body;
        ReadBody(Body);
        // Repeated sections are appended directly: "uniforms{a} uniforms{b}" yields "ab".
        if (Pending != secNone) Sections[static_cast<size_t>(Pending)] += Body;
        Pending = secNone;
      } else if (C == '}') {
        throw EShaderSyntaxError("Out of scope");
      } else {
        throw EShaderSyntaxError("Unknown token");
      }
    }
  }

private:
  // At a '/': skips a comment and answers true, or answers false when the
  // slash opens none.
  bool SkipComment() {
    // A slash that is the last character opens nothing.
    if (Position + 1 >= End) return false;
    if (Text[Position + 1] == '/') {
      Position += 2;
      while (Position < End && Text[Position] != '\n' && Text[Position] != '\r') Position++;
      return true;
    }
    if (Text[Position + 1] == '*') {
      const size_t Close = Text.find("*/", Position + 2);
      // An unclosed block comment runs to End.
      Position = (Close == std::string::npos || Close >= End) ? End : Close + 2;
      return true;
    }
    return false;
  }

  // From just after the opening brace to just after the matching closing one
  // (or the end of the text: an open block is accepted).
  void ReadBody(std::string& Body) {
    // Depth counts open braces; the brace that brings it to 0 is not copied, so "{a{b}c}" gives
    // the body "a{b}c".
    int32_t Depth = 1;
    while (Position < End) {
      const char C = Text[Position];
      if (C == '/' && SkipComment()) {
        Body += ' ';
      } else if (C == '"' || C == '\'') {
        Body += C;
        Position++;
        while (Position < End && Text[Position] != C) {
          // A backslash copies the next character too, so \" does not end a literal; an unclosed
          // literal runs to End.
          if (Text[Position] == '\\' && Position + 1 < End) Body += Text[Position++];
          Body += Text[Position++];
        }
        if (Position < End) Body += Text[Position++];
      } else if (C == '{') {
        Depth++;
        Body += C;
        Position++;
      } else if (C == '}') {
        Position++;
        if (--Depth == 0) return;
        Body += C;
      } else {
        Body += C;
        Position++;
      }
    }
  }

  const std::string& Text;
  size_t End;
  size_t Position = 0;
};

// ---------------------------------------------------------------------------
// Declarations

class TDeclarationReader {
public:
  explicit TDeclarationReader(const std::string& Text) : Text(Text) {}

  // Skips blanks as a side effect, as Peek does, so the next read starts at a token.
  bool AtEnd() {
    SkipBlanks();
    return Position >= Text.size();
  }

  char Peek() {
    SkipBlanks();
    // At the end Peek answers '\0', which no caller accepts as a token.
    return Position < Text.size() ? Text[Position] : '\0';
  }

  // Consumes C (after blanks) when it comes next.
  bool Accept(char C) {
    if (Peek() != C) return false;
    Position++;
    return true;
  }

  // A name after blanks, or false when none starts here.
  bool ReadName(std::string& Name) {
    if (!IsNameStart(Peek())) return false;
    const size_t Start = Position;
    while (Position < Text.size() && IsNameChar(Text[Position])) Position++;
    Name = Text.substr(Start, Position - Start);
    return true;
  }

  // Signs ('-' flips), then "0x" hex, "0o" octal, "0b" binary or decimal
  // digits, modulo 2^32. Default when there is neither sign nor digit.
  int32_t ReadNumber(int32_t Default) {
    SkipBlanks();
    bool Seen = false, Negative = false;
    // Signs may repeat and each '-' flips: "--5" is 5, "-+-3" is 3.
    while (Position < Text.size() && (Text[Position] == '+' || Text[Position] == '-')) {
      Negative ^= Text[Position] == '-';
      Seen = true;
      Position++;
    }
    bool LeadingZero = false;
    while (Position < Text.size() && Text[Position] == '0') {
      LeadingZero = Seen = true;
      Position++;
    }
    uint32_t Base = 10;
    // A base prefix is recognised only after a leading zero: "0x1F" is 31, "0b101" is 5, while
    // "x1F" reads nothing.
    if (LeadingZero && Position < Text.size()) {
      const char C = Text[Position];
      if (C == 'x' || C == 'o' || C == 'b') {
        Base = C == 'x' ? 16 : C == 'o' ? 8 : 2;
        Position++;
      }
    }
    uint32_t Value = 0;
    while (Position < Text.size()) {
      const uint32_t Digit = DigitValue(Text[Position]);
      if (Digit >= Base) break;
      // Unsigned arithmetic wraps: "4294967297" gives 1.
      Value = Value * Base + Digit;
      Seen = true;
      Position++;
    }
    // A sign or a zero alone counts as seen: "-" gives 0 and "0x" gives 0, not Default.
    if (!Seen) return Default;
    // Negation is done unsigned and then reinterpreted: "-0x1F" gives 0u - 31, which is -31.
    if (Negative) Value = 0u - Value;
    return static_cast<int32_t>(Value);
  }

private:
  static uint32_t DigitValue(char C) {
    if (C >= '0' && C <= '9') return static_cast<uint32_t>(C - '0');
    if (C >= 'a' && C <= 'f') return static_cast<uint32_t>(C - 'a' + 10);
    if (C >= 'A' && C <= 'F') return static_cast<uint32_t>(C - 'A' + 10);
    // 99 is at least every base, so any other character ends the digit loop.
    return 99;
  }

  void SkipBlanks() {
    while (Position < Text.size() && IsBlank(Text[Position])) Position++;
  }

  const std::string& Text;
  size_t Position = 0;
};

const char* const AttributeGLSLTypes[5] = {"", "float", "vec2", "vec3", "vec4"};

void ParseAttributes(const std::string& Text, TShaderAttributes& Attributes, TLines& Declarations) {
  TDeclarationReader Reader(Text);
  // An attribute without "= n" takes the location after the previous one: "float[3] p = 5;
  // float[2] t;" puts p at 5 and t at 6.
  uint32_t NextLocation = 0;
  while (!Reader.AtEnd()) {
    std::string Type, Name;
    if (!Reader.ReadName(Type)) throw EShaderSyntaxError("Data type expected");
    int32_t Size = 1;
    if (Reader.Accept('[')) {
      // "[]" without a number keeps size 1.
      Size = Reader.ReadNumber(1);
      if (!Reader.Accept(']')) throw EShaderSyntaxError("Syntax error");
    }
    if (!Reader.ReadName(Name)) throw EShaderSyntaxError("Name identifier expected");
    int32_t Location = static_cast<int32_t>(NextLocation);
    if (Reader.Accept('=')) Location = Reader.ReadNumber(Location);
    if (!Reader.Accept(';')) throw EShaderSyntaxError("Semicolon expected");
    // Only byte (DataType 0) and float (DataType 1) of 1 to 4 components are accepted, checked
    // after the whole declaration parsed.
    if ((Type != "byte" && Type != "float") || Size < 1 || Size > 4)
      throw EShaderSyntaxError("Invalid attribute definition");
    TShaderAttribute Attribute;
    Attribute.Name = Name;
    Attribute.Location = Location;
    Attribute.DataType = Type == "byte" ? 0 : 1;
    Attribute.Size = Size;
    Attributes.push_back(std::move(Attribute));
    // The GLSL type depends only on the size, so "byte[4] color;" also declares "attribute vec4
    // color;".
    Declarations.push_back(std::string("attribute ") + AttributeGLSLTypes[Size] + " " + Name + ";");
    NextLocation = static_cast<uint32_t>(Location) + 1;
  }
}

// Written is the name accepted in descriptions, DataType the code stored in the uniform, GLSL the
// type emitted in the declaration.
struct TUniformType {
  const char* Written;
  uint8_t DataType;
  const char* GLSL;
};

// Several written names share a code: "float3" and "vec3" both give 5 and declare vec3.
const TUniformType UniformTypes[] = {
    {"int", 0, "int"},          {"float", 1, "float"},       {"ivec2", 2, "ivec2"},
    {"int2", 2, "ivec2"},       {"vec2", 3, "vec2"},         {"float2", 3, "vec2"},
    {"ivec3", 4, "ivec3"},      {"int3", 4, "ivec3"},        {"vec3", 5, "vec3"},
    {"float3", 5, "vec3"},      {"ivec4", 6, "ivec4"},       {"int4", 6, "ivec4"},
    {"vec4", 7, "vec4"},        {"float4", 7, "vec4"},       {"mat3", 8, "mat3"},
    {"mat3x3", 8, "mat3"},      {"mat4", 9, "mat4"},         {"mat4x4", 9, "mat4"},
    {"sampler2D", 10, "sampler2D"}, {"sampler3D", 11, "sampler3D"}, {"samplerCube", 12, "samplerCube"},
};

// A uniform declaration is just "type name;", with no array or location syntax; locations are
// filled in on Upload.
void ParseUniforms(const std::string& Text, TShaderUniforms& Uniforms, TLines& Declarations) {
  TDeclarationReader Reader(Text);
  while (!Reader.AtEnd()) {
    std::string Type, Name;
    if (!Reader.ReadName(Type)) throw EShaderSyntaxError("Data type expected");
    if (!Reader.ReadName(Name)) throw EShaderSyntaxError("Name identifier expected");
    if (!Reader.Accept(';')) throw EShaderSyntaxError("Semicolon expected");
    const TUniformType* Found = nullptr;
    for (const TUniformType& Candidate : UniformTypes)
      if (Type == Candidate.Written) Found = &Candidate;
    if (!Found) throw EShaderSyntaxError("Invalid uniform definition");
    TShaderUniform Uniform;
    Uniform.Name = Name;
    Uniform.DataType = Found->DataType;
    Uniforms.push_back(std::move(Uniform));
    Declarations.push_back(std::string("uniform ") + Found->GLSL + " " + Name + ";");
  }
}

// ---------------------------------------------------------------------------
// Program expansion

enum TProgram { prgShared, prgVertex, prgFragment, prgCount };
constexpr int32_t MaxExpansionPasses = 1024;

// The name of an #include line (its text after "#include" and a blank), with
// one pair of surrounding quotes or angle brackets removed, and quotes inside
// the brackets as well.
std::string IncludeName(const std::string& Rest) {
  // Examples: <"a.glsl"> gives a.glsl, "b" gives b, 'c' gives c, <d> gives d; an unmatched "e
  // stays as it is.
  std::string Name = Trim(Rest);
  auto StripPair = [&Name](char Open, char Close) {
    if (Name.size() >= 2 && Name.front() == Open && Name.back() == Close) {
      Name = Name.substr(1, Name.size() - 2);
      return true;
    }
    return false;
  };
  if (StripPair('<', '>')) {
    if (!StripPair('"', '"')) StripPair('\'', '\'');
  } else if (!StripPair('"', '"')) {
    StripPair('\'', '\'');
  }
  return Name;
}

class TProgramExpander {
public:
  TProgramExpander(const TLines& AttributeLines, const TLines& UniformLines, std::array<TLines, prgCount>& Programs)
      : AttributeLines(AttributeLines), UniformLines(UniformLines), Programs(Programs) {}

  // Expands program Self in place. One pass replaces every reference line;
  // a pass that inserted declarations or another program marks the
  // expansion, which then goes on until a pass leaves the text as it was or
  // the pass budget is spent. Without a mark one pass is all.
  void Expand(int Self) {
    bool Marked = false;
    // TotalWork is counted per program over all its passes, while Bytes restarts on each pass.
    TotalWork = 0;
    for (int32_t Pass = 0; Pass < MaxExpansionPasses; Pass++) {
      // Next is built apart from Current and assigned only after the pass, so every reference in a
      // pass reads the lines the pass started from.
      const TLines& Current = Programs[static_cast<size_t>(Self)];
      TLines Next;
      Bytes = 0;
      for (const std::string& Line : Current) ExpandLine(Line, Self, Current, Next, Marked);
      // Example: a vertex program holding "#attributes" is replaced and marked on pass 1; pass 2
      // finds no reference, Next equals Current, and the loop ends.
      const bool Same = Next == Current;
      Programs[static_cast<size_t>(Self)] = std::move(Next);
      if (!Marked || Same) return;
    }
  }

private:
  void Append(TLines& Out, const std::string& Line) {
    // Bytes counts each line plus its LF, the size JoinLines will produce for this pass.
    Bytes += Line.size() + 1;
    // The work over all passes (a line costs more than its bytes) bounds a
    // text that grows a little on each of many passes, such as a file that
    // includes itself.
    TotalWork += Line.size() + 16;
    if (Bytes > ShaderMaxProgramBytes || TotalWork > 16 * ShaderMaxProgramBytes)
      throw EShaderSyntaxError("Program text too large");
    Out.push_back(Line);
  }

  void AppendAll(TLines& Out, const TLines& Lines) {
    for (const std::string& Line : Lines) Append(Out, Line);
  }

  void ExpandLine(const std::string& Line, int Self, const TLines& Current, TLines& Out, bool& Marked) {
    // Most lines are GLSL: only a line whose first non-blank is '#' can refer.
    size_t First = 0;
    while (First < Line.size() && static_cast<unsigned char>(Line[First]) < 33) First++;
    // Blank and empty lines are copied unchanged.
    if (First == Line.size() || Line[First] != '#') {
      Append(Out, Line);
      return;
    }
    // Key ignores surrounding blanks, a trailing // comment and letter case, so "  #Uniforms //
    // decl" matches.
    std::string Text = Trim(Line);
    const size_t Comment = Text.find("//");
    if (Comment != std::string::npos) Text = Trim(Text.substr(0, Comment));
    const std::string Key = Lower(Text);
    if (Key == "#attributes") {
      AppendAll(Out, AttributeLines);
      Marked = true;
    } else if (Key == "#uniforms") {
      AppendAll(Out, UniformLines);
      Marked = true;
    } else if (Key == "#sharedprogram" || Key == "#vertexprogram" || Key == "#fragmentprogram") {
      const int Other = Key == "#sharedprogram" ? prgShared : Key == "#vertexprogram" ? prgVertex : prgFragment;
      // A program's own lines are those this pass started from.
      if (Other == Self) {
        AppendAll(Out, Current);
      } else {
        AppendAll(Out, Programs[static_cast<size_t>(Other)]);
        Marked = true;
      }
    } else if (Key.size() > 9 && Key.compare(0, 8, "#include") == 0 &&
               static_cast<unsigned char>(Key[8]) < 33) {
      // The name comes from Text, not Key, so its letter case is kept; Key requires a blank right
      // after "#include" and at least one character after it. An include does not mark, so
      // reference lines inside included text are replaced only when another pass runs.
      AppendAll(Out, IncludedLines(IncludeName(Text.substr(9))));
    } else {
      // Other '#' lines, such as GLSL directives, are copied untrimmed.
      Append(Out, Line);
    }
  }

  // Each file is read once per description; one that cannot be read has no lines.
  const TLines& IncludedLines(const std::string& Name) {
    // Files lives as long as the expander, so each name is read at most once across the three
    // programs, and a failed read is cached as empty.
    auto Found = Files.find(Name);
    if (Found == Files.end()) {
      TLines Lines;
      // Lines is cleared so a failed read leaves no partial content.
      if (!ReadAssetLines(Name, Lines)) Lines.clear();
      Found = Files.emplace(Name, std::move(Lines)).first;
    }
    return Found->second;
  }

  const TLines& AttributeLines;
  const TLines& UniformLines;
  std::array<TLines, prgCount>& Programs;
  std::map<std::string, TLines> Files;
  size_t Bytes = 0;
  size_t TotalWork = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Parsing

TShaderDescription ParseShaderDescription(const std::string& Text, const TShaderDefines& Defines) {
  std::string Source;
  const std::string* Input = &Text;
  // The preprocessor runs only when the text contains '$', so Defines have no effect on text
  // without it.
  if (Text.find('$') != std::string::npos) {
    TPreprocessor Preprocessor('$');
    // The fixed names come first and the caller's follow, each an empty object-like macro.
    Preprocessor.Defines = {"OPENGL", "FULLGL"};
    Preprocessor.Defines.insert(Preprocessor.Defines.end(), Defines.begin(), Defines.end());
    Preprocessor.Process(Source, Text);
    Input = &Source;
  }

  std::array<std::string, secCount> Sections;
  // The reader holds a reference to *Input; Source stays alive past the call.
  TBlockReader(*Input).Read(Sections);

  TShaderDescription Description;
  TLines AttributeLines, UniformLines;
  ParseAttributes(Sections[secAttributes], Description.Attributes, AttributeLines);
  ParseUniforms(Sections[secUniforms], Description.Uniforms, UniformLines);
  Description.Attributes.shrink_to_fit();
  Description.Uniforms.shrink_to_fit();

  std::array<TLines, prgCount> Programs = {SplitLines(Sections[secShared]), SplitLines(Sections[secVertex]),
                                           SplitLines(Sections[secFragment])};
  TProgramExpander Expander(AttributeLines, UniformLines, Programs);
  // The order matters: vertex and fragment receive the shared program already expanded and the
  // fragment program sees the expanded vertex one, while a reference from shared receives raw
  // lines. The shared program itself is never emitted.
  Expander.Expand(prgShared);
  Expander.Expand(prgVertex);
  Expander.Expand(prgFragment);
  // Each line ends with LF, the last one included.
  Description.VertexSource = JoinLines(Programs[prgVertex]);
  Description.FragmentSource = JoinLines(Programs[prgFragment]);
  return Description;
}

// ---------------------------------------------------------------------------
// TShader

TShader::TShader(const std::string& Text, const TShaderDefines& Defines)
    : TShader(ParseShaderDescription(Text, Defines)) {}

TShader::TShader(TShaderDescription&& Description)
    : Attributes(std::move(Description.Attributes)),
      Uniforms(std::move(Description.Uniforms)),
      VertexSource(std::move(Description.VertexSource)),
      FragmentSource(std::move(Description.FragmentSource)) {
  // The index keeps pointers into Attributes, so the vector must not be resized after this point.
  for (TShaderAttribute& Attribute : Attributes) AttributeIndex.AddObject(Attribute.Name, &Attribute);
}

TShader::~TShader() { Unload(); }

TShaderAttribute* TShader::FindAttribute(const std::string& Name) const {
  return AttributeIndex.GetObject<TShaderAttribute>(Name);
}

namespace {

enum class TLogSource { Shader, Program };

std::string ReadInfoLog(TLogSource Source, GLuint Handle) {
  GLint Length = 0;
  if (Source == TLogSource::Shader)
    glGetShaderiv(Handle, GL_INFO_LOG_LENGTH, &Length);
  else
    glGetProgramiv(Handle, GL_INFO_LOG_LENGTH, &Length);
  if (Length <= 0) return std::string();
  std::string Log(static_cast<size_t>(Length), '\0');
  GLsizei Written = 0;
  if (Source == TLogSource::Shader)
    glGetShaderInfoLog(Handle, Length, &Written, Log.data());
  else
    glGetProgramInfoLog(Handle, Length, &Written, Log.data());
  // Written excludes the terminating zero that Length includes, so the resize drops it; a Written
  // outside 1..Length gives an empty log.
  Log.resize(static_cast<size_t>(Written > 0 && Written <= Length ? Written : 0));
  return Log;
}

void CompileShader(GLenum Kind, const std::string& Source, uint32_t& Handle, const char* What) {
  // Handle is stored before compiling so that, on failure, the catch in Upload deletes it.
  Handle = glCreateShader(Kind);
  const GLchar* Text = Source.c_str();
  // The explicit length makes GL read exactly the string's bytes instead of looking for a
  // terminator.
  const GLint Length = static_cast<GLint>(Source.size());
  glShaderSource(Handle, 1, &Text, &Length);
  glCompileShader(Handle);
  GLint Status = GL_FALSE;
  glGetShaderiv(Handle, GL_COMPILE_STATUS, &Status);
  if (Status == GL_FALSE) {
    const std::string Log = ReadInfoLog(TLogSource::Shader, Handle);
    std::string Message = std::string("Unable to compile ") + What + " shader program";
    if (!Log.empty()) Message += ": " + Log;
    throw Exception(Message);
  }
}

}  // namespace

void TShader::DeleteHandles() {
  if (ProgramHandle != ShaderNoHandle) glDeleteProgram(ProgramHandle);
  if (VertexShaderHandle != ShaderNoHandle) glDeleteShader(VertexShaderHandle);
  if (FragmentShaderHandle != ShaderNoHandle) glDeleteShader(FragmentShaderHandle);
  // Resetting to ShaderNoHandle makes a second call delete nothing.
  ProgramHandle = VertexShaderHandle = FragmentShaderHandle = ShaderNoHandle;
}

void TShader::Upload() {
  // Nothing happens when the shader is unreferenced (count 0) or already uploaded; a permanent
  // shader (count -1) does upload.
  if (ReferenceCount == 0 || Uploaded) return;
  try {
    CompileShader(GL_VERTEX_SHADER, VertexSource, VertexShaderHandle, "vertex");
    CompileShader(GL_FRAGMENT_SHADER, FragmentSource, FragmentShaderHandle, "fragment");
    ProgramHandle = glCreateProgram();
    glAttachShader(ProgramHandle, VertexShaderHandle);
    glAttachShader(ProgramHandle, FragmentShaderHandle);
    // Attribute locations take effect only at the next link, so they are bound before
    // glLinkProgram.
    for (const TShaderAttribute& Attribute : Attributes)
      glBindAttribLocation(ProgramHandle, static_cast<GLuint>(Attribute.Location), Attribute.Name.c_str());
    glLinkProgram(ProgramHandle);
    GLint Status = GL_FALSE;
    glGetProgramiv(ProgramHandle, GL_LINK_STATUS, &Status);
    if (Status == GL_FALSE) {
      const std::string Log = ReadInfoLog(TLogSource::Program, ProgramHandle);
      throw Exception(Log.empty() ? std::string("Unable to link shader") : "Unable to link shader: " + Log);
    }
    glUseProgram(ProgramHandle);
    // GL answers -1 for a name that is not an active uniform, for example one the compiler
    // optimised away.
    for (TShaderUniform& Uniform : Uniforms) Uniform.Location = glGetUniformLocation(ProgramHandle, Uniform.Name.c_str());
    glUseProgram(0);
  } catch (...) {
    // Any failure deletes the handles created so far and rethrows with Uploaded still false, so a
    // later Upload tries again.
    DeleteHandles();
    throw;
  }
  Uploaded = true;
}

void TShader::Unload() {
  if (!Uploaded) return;
  DeleteHandles();
  Uploaded = false;
}

void TShader::Bind() { glUseProgram(ProgramHandle); }

void TShader::Unbind() { glUseProgram(0); }

void TShader::ResetReferenceCount() { ReferenceCount = 0; }

// Count -1 marks a permanent shader: the add, release, acquire and release-and-unload calls below
// leave it unchanged.
void TShader::MakePermanent() { ReferenceCount = -1; }

void TShader::AddReference() {
  if (ReferenceCount >= 0) ReferenceCount++;
}

void TShader::ReleaseReference() {
  // Lowering the count here never unloads; ReleaseAndUnload does that.
  if (ReferenceCount > 0) ReferenceCount--;
}

void TShader::AcquireAndUpload() {
  if (ReferenceCount < 0) return;
  // For a count of 0 or more the increment always gives a positive count, so Upload runs on every
  // acquire and returns at once when already uploaded.
  if (++ReferenceCount > 0) Upload();
}

void TShader::ReleaseAndUnload() {
  if (ReferenceCount <= 0) return;
  // Only the step from 1 to 0 unloads; at 0 nothing changes.
  if (--ReferenceCount == 0) Unload();
}

// ---------------------------------------------------------------------------
// TShaderCache

TShaderCache::TShaderCache() = default;

TShaderCache::~TShaderCache() {
  // In creation order, whatever their counts.
  for (std::unique_ptr<TShader>& Shader : Items) Shader.reset();
  Items.clear();
}

TShader* TShaderCache::GetShader(const std::string& Text, const TShaderDefines& Defines) {
  std::string Key = Text;
  if (!Defines.empty()) {
    // With defines the key is the text, a character 0, then each define followed by LF: "T" with
    // {"A","B"} gives "T\0A\nB\n". Order counts, so {"B","A"} builds a separate shader.
    Key += '\0';
    for (const std::string& Define : Defines) {
      Key += Define;
      Key += '\n';
    }
  }
  if (TShader* Shader = KeyIndex.GetObject<TShader>(Key)) return Shader;
  auto Shader = std::make_unique<TShader>(Text, Defines);
  // A new shader starts at count 0, so it is not uploaded until acquired.
  Shader->ResetReferenceCount();
  TShader* Result = Shader.get();
  Items.push_back(std::move(Shader));
  // The index points at the object owned by Items, which keeps it until the cache is destroyed.
  KeyIndex.AddObject(Key, Result);
  return Result;
}

TShader* TShaderCache::GetShaderFromStream(TStream* Stream, bool FreeStream, const TShaderDefines& Defines) {
  // Owned takes the stream only when FreeStream is set, so it is freed on every exit, including
  // the throws below.
  const std::unique_ptr<TStream> Owned(FreeStream ? Stream : nullptr);
  if (!Stream) throw Exception("Shader stream missing");
  const std::vector<uint8_t> Bytes = Stream->ReadAll();
  // Splitting and joining turn CR and CR LF into LF and end the text with a line break, so texts
  // differing only in line endings share one cache entry.
  return GetShader(JoinLines(SplitLines(std::string(Bytes.begin(), Bytes.end()))), Defines);
}
