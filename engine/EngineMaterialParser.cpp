// The material library text: a scanner with one token of lookahead and a
// recursive-descent parser over it. Every error raises EMaterialSyntaxError
// with its fixed message and ends the parse; what was built before stays.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/EngineMaterial.h"
#include "framework/UTF8Utils.h"
#include "graphics/BrixPreprocessor.h"

namespace {

// ---------------------------------------------------------------------------
// Scanner

enum class TTokenKind {
  // Set when the text runs out or a byte 0 appears where a token could start. ParseFile stops only
  // here; every nested section treats it as a missing "}".
  End,
  Identifier,
  Integer,
  Float,
  String,
  OpenBrace,
  CloseBrace,
  OpenParenthesis,
  CloseParenthesis,
  OpenBracket,
  CloseBracket,
  Colon,
  Semicolon,
  Equals,
  Comma,
  Point,
  At
};

// Every parse error ends here. Because it is [[noreturn]], callers such as ParseBoolean and
// ParseFloat need no return statement after their last Fail.
[[noreturn]] void Fail(const char* Message) { throw EMaterialSyntaxError(Message); }

// Decimal exponents beyond this are far outside float's range either way;
// clamping keeps the exponent arithmetic from overflowing.
constexpr int64_t MaxDecimalExponent = 100000;

// mantissa * 10^Exponent in double, scaling by the table 10^1, 10^2, 10^4,
// ..., 10^256 at most 306 decades per step.
double ScaleByPowerOfTen(double Value, int64_t Exponent) {
  // Entry k is 10^(2^k), so the set bits of a step choose its factors: a step of 306 = 256+32+16+2
  // multiplies 1e256, 1e32, 1e16 and 1e2.
  static const double Table[9] = {1e1, 1e2, 1e4, 1e8, 1e16, 1e32, 1e64, 1e128, 1e256};
  const bool Divide = Exponent < 0;
  int64_t Left = Divide ? -Exponent : Exponent;
  // Stops as soon as the value underflows to 0 or overflows to infinity, since further steps
  // cannot change it.
  while (Left > 0 && Value != 0.0 && std::isfinite(Value)) {
    // Capping a step at 306 keeps each combined factor at most 1e306, which is still a finite
    // double, so the factor itself never overflows.
    const int64_t Step = Left < 306 ? Left : 306;
    double Factor = 1.0;
    for (int Bit = 0; Bit < 9; ++Bit)
      if (Step & (int64_t(1) << Bit)) Factor *= Table[Bit];
    // Example: Value 1250 with Exponent -2 gives a step of 2, which picks only 1e2, so the result
    // is 1250 / 100 = 12.5.
    Value = Divide ? Value / Factor : Value * Factor;
    Left -= Step;
  }
  return Value;
}

class TScanner {
public:
  explicit TScanner(const std::string& Text) : Text(Text) {}

  // Reads the next token into the current one.
  void Next() {
    SkipBlanksAndComments();
    if (AtEnd()) {
      Kind = TTokenKind::End;
      return;
    }
    const char C = Peek();
    // Identifiers start with a letter or underscore; ReadIdentifier lets digits follow.
    if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_') {
      ReadIdentifier();
    } else if ((C >= '0' && C <= '9') || C == '+' || C == '-') {
      ReadNumber();
    } else if (C == '"' || C == '\'') {
      ReadString();
    } else {
      // C is never byte 0 here because AtEnd stops there; otherwise strchr would match the
      // terminator and index one past Kinds. Kinds must stay in the same order as the characters
      // of Punctuation, since the offset of the found character picks the kind.
      static const char Punctuation[] = "{}()[]:;=,.@";
      static const TTokenKind Kinds[] = {TTokenKind::OpenBrace,        TTokenKind::CloseBrace,
                                         TTokenKind::OpenParenthesis,  TTokenKind::CloseParenthesis,
                                         TTokenKind::OpenBracket,      TTokenKind::CloseBracket,
                                         TTokenKind::Colon,            TTokenKind::Semicolon,
                                         TTokenKind::Equals,           TTokenKind::Comma,
                                         TTokenKind::Point,            TTokenKind::At};
      const char* Found = std::strchr(Punctuation, C);
      if (!Found) Fail("Unknown token");
      Kind = Kinds[Found - Punctuation];
      Position++;
    }
  }

  TTokenKind Kind = TTokenKind::End;
  // The values of the last token of their kind.
  std::string Identifier;
  std::string StringValue;
  int32_t IntegerValue = 0;
  float FloatValue = 0.0f;

private:
  // The text ends at its length or at a byte 0 where a token may start.
  bool AtEnd() const { return Position >= Text.size() || Text[Position] == '\0'; }
  // Gives byte 0 past the end, so lookahead tests such as Peek(1) == '*' and DigitValue(Peek())
  // fail there without their own bounds checks.
  char Peek(size_t Ahead = 0) const { return Position + Ahead < Text.size() ? Text[Position + Ahead] : '\0'; }
  static bool IsBlank(char C) {
    const unsigned char U = static_cast<unsigned char>(C);
    // Every control byte from 1 to 31 and the space count as blanks. Byte 0 is left for AtEnd,
    // which reads it as the end of the text.
    return U >= 1 && U <= 32;
  }

  void SkipBlanksAndComments() {
    for (;;) {
      while (Position < Text.size() && IsBlank(Text[Position])) Position++;
      // Only '/' can start a comment. After a comment the loop skips blanks again, so blanks and
      // comments may alternate any number of times.
      if (Peek() != '/') return;
      if (Peek(1) == '*') {
        // A block comment with no closing mark swallows the rest of the text, which then ends as
        // an End token.
        const size_t Close = Text.find("*/", Position + 2);
        Position = Close == std::string::npos ? Text.size() : Close + 2;
      } else if (Peek(1) == '/') {
        while (Position < Text.size() && Text[Position] != '\r' && Text[Position] != '\n') Position++;
      } else {
        // A lone '/' followed by anything but '*' or '/' is no token of the language.
        Fail("Unknown token");
      }
    }
  }

  // Called only at a letter or underscore; the token then runs over letters, digits and
  // underscores.
  void ReadIdentifier() {
    const size_t Start = Position;
    while (Position < Text.size()) {
      const char C = Text[Position];
      if (!((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_')) break;
      Position++;
    }
    Identifier = Text.substr(Start, Position - Start);
    Kind = TTokenKind::Identifier;
  }

  static int32_t DigitValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    // 99 exceeds every base, so a non-digit stops every digit loop and ReadHex. Hex letters give
    // 10..15, which the base-2 and base-8 loops also reject through the comparison with Base.
    return 99;
  }

  void ReadNumber() {
    bool Negative = false;
    // Signs fold into one: "--5" reads as 5 and "-+5" as -5. Blanks between the signs and the
    // digits are then skipped.
    while (Peek() == '+' || Peek() == '-') {
      if (Peek() == '-') Negative = !Negative;
      Position++;
    }
    while (Position < Text.size() && IsBlank(Text[Position])) Position++;
    // Leading zeros are dropped before the prefix test, so "0x1F" and "00x1F" both read as hex 31,
    // and "007" reads as 7.
    bool SkippedZero = false;
    while (Peek() == '0') {
      SkippedZero = true;
      Position++;
    }
    uint32_t Integer = 0;
    const char Prefix = Peek();
    if (SkippedZero && (Prefix == 'x' || Prefix == 'o' || Prefix == 'b')) {
      // Example: "0b101" reads in base 2 as 5, and "-0x10" gives -16. The value wraps at 32 bits
      // like the decimal integer.
      const int32_t Base = Prefix == 'x' ? 16 : Prefix == 'o' ? 8 : 2;
      Position++;
      while (DigitValue(Peek()) < Base) Integer = Integer * uint32_t(Base) + uint32_t(DigitValue(Text[Position++]));
      Kind = TTokenKind::Integer;
      // The negation is done on the unsigned value, where wrapping is defined modular arithmetic,
      // before the conversion to int32.
      IntegerValue = static_cast<int32_t>(Negative ? 0u - Integer : Integer);
      return;
    }
    // Digits before the point: the integer wraps at 32 bits; the decimal
    // mantissa keeps 19 significant digits and counts the rest as decades,
    // so long numbers keep their magnitude.
    uint64_t Mantissa = 0;
    // Counts the integer digits dropped after the 19 kept, capped at MaxDecimalExponent. The
    // scaling adds them back as a power of ten.
    int64_t Decades = 0;
    while (Peek() >= '0' && Peek() <= '9') {
      const uint32_t Digit = uint32_t(Text[Position++] - '0');
      Integer = Integer * 10u + Digit;
      // A mantissa below 10^18 takes one more digit and stays below 10^19, which fits in uint64.
      if (Mantissa < 1000000000000000000ull)
        Mantissa = Mantissa * 10 + Digit;
      else if (Decades < MaxDecimalExponent)
        Decades++;
    }
    // Set even when the token turns out to be a float; the parser reads FloatValue instead only
    // when the kind is Float.
    IntegerValue = static_cast<int32_t>(Negative ? 0u - Integer : Integer);
    // "12" stays an Integer token, while "12.", "12e3" and "12.5" become Float tokens.
    if (Peek() != '.' && Peek() != 'E' && Peek() != 'e') {
      Kind = TTokenKind::Integer;
      return;
    }
    // Example "0.001": the leading zero was skipped and Mantissa is 0, so the two zeros after the
    // point go to LeadingFractionZeros. The digit 1 makes Mantissa 1 with FractionDigits 1, and
    // scaling by 10^-3 gives 0.001.
    int64_t FractionDigits = 0, LeadingFractionZeros = 0;
    if (Peek() == '.') {
      Position++;
      // Zeros right after the point are counted apart only while nothing significant has been
      // read, so they do not use up the 18 fraction digits kept.
      while (Peek() == '0' && Mantissa == 0) {
        LeadingFractionZeros++;
        Position++;
      }
      while (Peek() >= '0' && Peek() <= '9') {
        const uint32_t Digit = uint32_t(Text[Position++] - '0');
        // Fraction digits past 18, or past the mantissa's room, are read and dropped; they lie
        // beyond the precision kept.
        if (FractionDigits < 18 && Mantissa < 1000000000000000000ull) {
          Mantissa = Mantissa * 10 + Digit;
          FractionDigits++;
        }
      }
      // Fraction zeros beyond the kept precision of a zero mantissa.
      if (LeadingFractionZeros > MaxDecimalExponent) LeadingFractionZeros = MaxDecimalExponent;
    }
    int64_t Exponent = 0;
    if (Peek() == 'E' || Peek() == 'e') {
      Position++;
      bool NegativeExponent = false;
      // The exponent's sign is optional. "1e" with no digits gives exponent 0.
      if (Peek() == '+' || Peek() == '-') NegativeExponent = Text[Position++] == '-';
      while (Peek() >= '0' && Peek() <= '9') {
        const int64_t Digit = Text[Position++] - '0';
        // Digits after the cap is reached are read and ignored, so the exponent stays below ten
        // times MaxDecimalExponent.
        if (Exponent < MaxDecimalExponent) Exponent = Exponent * 10 + Digit;
      }
      if (NegativeExponent) Exponent = -Exponent;
    }
    // Each term is capped, so their sum cannot overflow int64.
    const double Value = ScaleByPowerOfTen(static_cast<double>(Mantissa),
                                           Exponent + Decades - FractionDigits - LeadingFractionZeros);
    // Beyond float's range the value is infinite (converting such a double
    // to float directly would be undefined).
    const double Magnitude = Value > double(FLT_MAX) ? double(INFINITY) : Value;
    // Example: "-12.50" gives Mantissa 1250 with FractionDigits 2, which scales to 12.5; the sign
    // then makes it -12.5.
    FloatValue = static_cast<float>(Negative ? -Magnitude : Magnitude);
    Kind = TTokenKind::Float;
  }

  // Reads Count hexadecimal digits into Value; false (nothing consumed) when
  // fewer are there.
  bool ReadHex(int Count, uint32_t& Value) {
    // Position moves only after all Count digits are confirmed, so a failed read leaves the text
    // untouched.
    Value = 0;
    for (int i = 0; i < Count; ++i) {
      // Peek past the end of the text yields byte 0, whose DigitValue of 99 fails the read.
      const int32_t Digit = DigitValue(Peek(size_t(i)));
      if (Digit > 15) return false;
      Value = Value * 16 + uint32_t(Digit);
    }
    Position += size_t(Count);
    return true;
  }

  void ReadString() {
    // Either quote may open a string and only the same quote closes it, so a single quote inside a
    // double-quoted string is plain text.
    const char Quote = Text[Position++];
    std::string Value;
    while (Position < Text.size() && Text[Position] != Quote) {
      const char C = Text[Position++];
      // A backslash as the very last byte of the text is kept as a plain character.
      if (C != '\\' || Position >= Text.size()) {
        Value += C;
        continue;
      }
      const char Escape = Text[Position++];
      switch (Escape) {
        case 'a': Value += '\a'; break;
        case 'b': Value += '\b'; break;
        case 't': Value += '\t'; break;
        case 'n': Value += '\n'; break;
        case 'v': Value += '\v'; break;
        case 'f': Value += '\f'; break;
        case 'r': Value += '\r'; break;
        case 'x':
        case 'X':
        case 'u':
        case 'U': {
          const int Digits = Escape == 'u' ? 4 : Escape == 'U' ? 8 : 2;
          uint32_t Code;
          if (!ReadHex(Digits, Code)) {
            // An incomplete escape keeps its backslash and letter; the
            // digits after it are read as ordinary characters.
            Value += '\\';
            Value += Escape;
          } else if (Digits == 2) {
            Value += static_cast<char>(Code);
          } else {
            Value += UTF8FromCodePoint(Code);
          }
          break;
        }
        default:
          // Octal escapes take every octal digit that follows and keep only the low 8 bits: "\101"
          // is 65, and "\777" is 511 & 255 = 255.
          if (Escape >= '0' && Escape <= '7') {
            uint32_t Code = uint32_t(Escape - '0');
            while (Peek() >= '0' && Peek() <= '7') Code = (Code * 8 + uint32_t(Text[Position++] - '0')) & 0xFFu;
            Value += static_cast<char>(Code);
          } else {
            Value += Escape;
          }
      }
    }
    // A string still open at the end of the text ends there without an error.
    if (Position < Text.size()) Position++;  // the closing quote
    StringValue = std::move(Value);
    Kind = TTokenKind::String;
  }

  // Held by reference, so the text must outlive the scanner. Parse meets this by keeping its text
  // or the preprocessor output alive while the temporary parser runs.
  const std::string& Text;
  size_t Position = 0;
};

// ---------------------------------------------------------------------------
// Parser

struct TNamedValue {
  const char* Name;
  uint32_t Value;
};

// Lookup compares these names exactly, so case matters: "opaque" is not a sort key.
const TNamedValue SortKeys[] = {{"OPAQUE", 0},      {"SKY", 1},         {"DECAL", 2},       {"SEETHROUGH", 3},
                                {"BANNER", 4},      {"FOG", 5},         {"UNDERWATER", 6},  {"TRANSPARENT", 7},
                                {"PARTICLES", 8},   {"LENSFLARES", 9}};
const TNamedValue CullFaceModes[] = {{"BACK", 0x0405}, {"FRONT", 0x0404}, {"FRONT_AND_BACK", 0x0408}};
const TNamedValue DepthFunctions[] = {{"NEVER", 0x0200},   {"LESS", 0x0201},    {"EQUAL", 0x0202},
                                      {"LEQUAL", 0x0203},  {"GREATER", 0x0204}, {"NOTEQUAL", 0x0205},
                                      {"GEQUAL", 0x0206},  {"ALWAYS", 0x0207}};
const TNamedValue BlendEquations[] = {{"MIN", 0x8007},
                                      {"MAX", 0x8008},
                                      {"FUNC_ADD", 0x8006},
                                      {"FUNC_SUBTRACT", 0x800A},
                                      {"FUNC_REVERSE_SUBTRACT", 0x800B}};
const TNamedValue BlendFactors[] = {{"ZERO", 0},
                                    {"ONE", 1},
                                    {"SRC_COLOR", 0x0300},
                                    {"ONE_MINUS_SRC_COLOR", 0x0301},
                                    {"DST_COLOR", 0x0306},
                                    {"ONE_MINUS_DST_COLOR", 0x0307},
                                    {"SRC_ALPHA", 0x0302},
                                    {"ONE_MINUS_SRC_ALPHA", 0x0303},
                                    {"DST_ALPHA", 0x0304},
                                    {"ONE_MINUS_DST_ALPHA", 0x0305}};
const TNamedValue WrapModes[] = {{"REPEAT", 0x2901},
                                 {"MIRRORED_REPEAT", 0x8370},
                                 {"CLAMP", 0x2900},
                                 {"CLAMP_TO_EDGE", 0x812F},
                                 {"CLAMP_TO_BORDER", 0x812D}};
const TNamedValue Filters[] = {{"NEAREST", 0x2600},
                               {"LINEAR", 0x2601},
                               {"NEAREST_MIPMAP_NEAREST", 0x2700},
                               {"NEAREST_MIPMAP_LINEAR", 0x2702},
                               {"LINEAR_MIPMAP_NEAREST", 0x2701},
                               {"LINEAR_MIPMAP_LINEAR", 0x2703}};
// The file and animation sources are absent here: ParseSource recognises them by a string token
// and by the word "animation".
const TNamedValue SourceKinds[] = {{"LIGHTMAP", mssLightMap},
                                   {"DELUXEMAP", mssDeluxeMap},
                                   {"LIGHTGRID", mssLightGrid},
                                   {"DEPTHBUFFER", mssDepthBuffer},
                                   {"SHADOWMAP", mssShadowMap},
                                   {"WHITEBUFFER", mssWhiteBuffer},
                                   {"WORLDBUFFER", mssWorldBuffer},
                                   {"GLOWBUFFER", mssGlowBuffer},
                                   {"ANTIALIASEDBUFFER", mssAntialiasedBuffer},
                                   {"DEPTHOFFIELDBUFFER", mssDepthOfFieldBuffer}};
// Several spellings map to one type, such as int2 and ivec2, or mat4 and mat4x4.
const TNamedValue UniformTypes[] = {
    {"int", mudtInt},     {"float", mudtFloat},  {"ivec2", mudtIVec2}, {"int2", mudtIVec2},   {"vec2", mudtVec2},
    {"float2", mudtVec2}, {"ivec3", mudtIVec3},  {"int3", mudtIVec3},  {"vec3", mudtVec3},    {"float3", mudtVec3},
    {"ivec4", mudtIVec4}, {"int4", mudtIVec4},   {"vec4", mudtVec4},   {"float4", mudtVec4},  {"mat3", mudtMat3},
    {"mat3x3", mudtMat3}, {"mat4", mudtMat4},    {"mat4x4", mudtMat4}};

// A linear search by exact string comparison that returns the first matching entry or null.
template <size_t N>
const TNamedValue* Lookup(const TNamedValue (&Table)[N], const std::string& Name) {
  for (const TNamedValue& Entry : Table)
    if (Name == Entry.Name) return &Entry;
  return nullptr;
}

// Values of a uniform type, and whether its components are integers.
int32_t ValueCount(uint8_t DataType) {
  // Scalar types, and mudtNone, take one value.
  switch (DataType) {
    case mudtIVec2: case mudtVec2: return 2;
    case mudtIVec3: case mudtVec3: return 3;
    case mudtIVec4: case mudtVec4: return 4;
    case mudtMat3: return 9;
    case mudtMat4: return 16;
    default: return 1;
  }
}
// Integer types keep their values in IntValues; all other types keep them in FloatValues.
bool IsIntegerType(uint8_t DataType) {
  return DataType == mudtInt || DataType == mudtIVec2 || DataType == mudtIVec3 || DataType == mudtIVec4;
}

class TParser {
public:
  TParser(TEngineMaterials& Materials, const std::string& Text) : Materials(Materials), Scanner(Text) {}

  // Every top-level item must start with the word "material". The loop ends only at End, so an
  // empty text adds nothing.
  void ParseFile() {
    for (;;) {
      Advance();
      if (Is(TTokenKind::End)) return;
      if (!Is(TTokenKind::Identifier)) Fail("Invalid token");
      if (Scanner.Identifier != "material") Fail("Keyword \"material\" expected");
      ParseMaterial();
    }
  }

private:
  bool Is(TTokenKind Kind) const { return Scanner.Kind == Kind; }
  bool IsIdentifier(const char* Name) const { return Is(TTokenKind::Identifier) && Scanner.Identifier == Name; }
  // Reads the next token, or the one held back, and fails with Message unless it is of that kind.
  void Expect(TTokenKind Kind, const char* Message) {
    Advance();
    if (!Is(Kind)) Fail(Message);
  }
  // Consumes an optional token of that kind: the lookahead is kept in
  // Pending when it is something else.
  void SkipOptional(TTokenKind Kind) {
    Advance();
    // Setting Pending makes the next Advance return this same token without scanning, a one-token
    // pushback.
    if (!Is(Kind)) Pending = true;
  }
  // The next token, or the one kept back by SkipOptional.
  void Advance() {
    if (Pending)
      Pending = false;
    else
      Scanner.Next();
  }

  // A nonzero integer counts as true. The words true, yes and y are true; false, no and n are
  // false; anything else fails, including "TRUE".
  bool ParseBoolean() {
    Advance();
    if (Is(TTokenKind::Integer)) return Scanner.IntegerValue != 0;
    if (Is(TTokenKind::Identifier)) {
      const std::string& Word = Scanner.Identifier;
      if (Word == "true" || Word == "yes" || Word == "y") return true;
      if (Word == "false" || Word == "no" || Word == "n") return false;
    }
    Fail("Boolean value expected");
  }

  float ParseFloat() {
    Advance();
    // An integer token is accepted as a float, so "polygonOffsetUnits = -2" works.
    if (Is(TTokenKind::Integer)) return static_cast<float>(Scanner.IntegerValue);
    if (Is(TTokenKind::Float)) return Scanner.FloatValue;
    Fail("Float value expected");
  }

  template <size_t N>
  uint32_t ParseEnumerant(const TNamedValue (&Table)[N], const char* Invalid, const char* Expected) {
    Advance();
    if (!Is(TTokenKind::Identifier)) Fail(Expected);
    const TNamedValue* Entry = Lookup(Table, Scanner.Identifier);
    if (!Entry) Fail(Invalid);
    return Entry->Value;
  }

  // The end of a '{' ... '}' section: at '}' an optional ';' follows.
  void FinishSection() { SkipOptional(TTokenKind::Semicolon); }

  // The base is looked up before anything is created, so a missing base fails without adding a
  // material.
  void ParseMaterial() {
    Expect(TTokenKind::String, "String expected");
    const std::string Name = Scanner.StringValue;
    if (Name.empty()) Fail("Material name string expected");
    Advance();
    std::string BaseName;
    bool HasBase = false;
    if (Is(TTokenKind::Colon)) {
      Expect(TTokenKind::String, "String expected");
      BaseName = Scanner.StringValue;
      HasBase = true;
      Advance();
    }
    if (!Is(TTokenKind::OpenBrace)) Fail("\"{\" expected");
    TEngineMaterial* Base = nullptr;
    if (HasBase) {
      Base = Materials.Find(BaseName);
      if (!Base) throw EMaterialSyntaxError("Material with the name \"" + BaseName + "\" not found");
    }
    TEngineMaterial* Material = Materials.Find(Name);
    const bool Existing = Material != nullptr;
    std::unique_ptr<TEngineMaterial> Created;
    if (!Existing) {
      // A new material's Index is the library's current count, which matches its list position
      // once it is appended below.
      Created = std::make_unique<TEngineMaterial>(&Materials);
      Material = Created.get();
    }
    if (Base) {
      // Copying from a base replaces the passes and properties the material had, even for an
      // existing material redefined with a base. BaseMaterial records which material it came from.
      Material->CopyFrom(*Base);
      Material->BaseMaterial = Base;
    }
    // Assigned after the copy, so the material keeps the name from the text whatever CopyFrom
    // copied.
    Material->Name = Name;
    if (!Existing) {
      // The material enters the library before its body is parsed, so an error inside the body
      // leaves it in place with what was parsed so far.
      Materials.Items.push_back(std::move(Created));
      Materials.NameMap.AddObject(Name, Material);
    }
    for (;;) {
      Advance();
      if (Is(TTokenKind::CloseBrace)) break;
      if (Is(TTokenKind::End)) {
        // Sorted before failing, so the material left behind has its passes in index order like a
        // complete one.
        Material->SortPasses();
        Fail("\"}\" expected");
      }
      if (!Is(TTokenKind::Identifier)) Fail("Invalid token");
      const std::string Item = Scanner.Identifier;
      if (Item == "pass") {
        ParsePass(*Material);
        continue;
      }
      if (Item == "sortKey") {
        Expect(TTokenKind::Equals, "\"=\" expected");
        Advance();
        if (Is(TTokenKind::Integer)) {
          // Any integer is taken, not only the named keys.
          Material->SortKey = Scanner.IntegerValue;
        } else if (Is(TTokenKind::Identifier)) {
          const TNamedValue* Key = Lookup(SortKeys, Scanner.Identifier);
          if (!Key) Fail("Invalid sort key");
          Material->SortKey = static_cast<int32_t>(Key->Value);
        } else {
          Fail("Sort key expected");
        }
      } else if (Item == "sortOrder") {
        Expect(TTokenKind::Equals, "\"=\" expected");
        Advance();
        if (!Is(TTokenKind::Identifier)) Fail("Sort order expected");
        if (Scanner.Identifier == "NONE")
          Material->SortOrder = msoNone;
        else if (Scanner.Identifier == "FRONT_TO_BACK")
          Material->SortOrder = msoFrontToBack;
        else if (Scanner.Identifier == "BACK_TO_FRONT")
          Material->SortOrder = msoBackToFront;
        else
          Fail("Invalid sort order");
      } else {
        struct TLink {
          const char* Property;
          std::string TEngineMaterial::*Name;
          const char* Message;
        };
        static const TLink Links[] = {
            {"depthMaterial", &TEngineMaterial::DepthMaterialName, "Depth material name expected"},
            {"shadowMapMaterial", &TEngineMaterial::ShadowMapMaterialName, "Shadow map material name expected"},
            {"zPrePassMaterial", &TEngineMaterial::ZPrePassMaterialName, "Z pre pass material name expected"},
            {"glowMaterial", &TEngineMaterial::GlowMaterialName, "Glow material name expected"}};
        const TLink* Link = nullptr;
        for (const TLink& Candidate : Links)
          if (Item == Candidate.Property) Link = &Candidate;
        if (!Link) Fail("Unknown property");
        Expect(TTokenKind::Equals, "\"=\" expected");
        Expect(TTokenKind::String, Link->Message);
        // Only the name is stored here. TEngineMaterials::Link resolves it later, so a link may
        // name a material defined further down the text.
        Material->*(Link->Name) = Scanner.StringValue;
      }
      // A material property needs its ';'. Inside a pass's sections the ';' after an item is
      // optional.
      Expect(TTokenKind::Semicolon, "\";\" expected");
    }
    // Passes may be declared in any index order; sorting restores index order after every
    // material.
    Material->SortPasses();
    FinishSection();
  }

  void ParsePass(TEngineMaterial& Material) {
    Expect(TTokenKind::OpenBracket, "\"[\" expected");
    Expect(TTokenKind::Integer, "Integer value expected");
    const int32_t PassIndex = Scanner.IntegerValue;
    Expect(TTokenKind::CloseBracket, "\"]\" expected");
    // A repeated "pass[n]" continues the existing pass of that index, so a derived material can
    // change one part of a base's pass. Any int32 index, negative included, is accepted.
    TEngineMaterialPass* Pass = Material.FindPass(PassIndex);
    if (!Pass) Pass = Material.AddPass(PassIndex);
    Advance();
    if (Is(TTokenKind::Equals)) {
      Expect(TTokenKind::String, "String value expected");
      // An empty shader name keeps the previous one, such as the one copied from a base.
      if (!Scanner.StringValue.empty()) Pass->ShaderName = Scanner.StringValue;
      Advance();
    }
    if (!Is(TTokenKind::OpenBrace)) Fail("\"{\" expected");
    for (;;) {
      Advance();
      if (Is(TTokenKind::CloseBrace)) break;
      if (Is(TTokenKind::End)) Fail("\"}\" expected");
      if (!Is(TTokenKind::Identifier)) Fail("Invalid token");
      const std::string Section = Scanner.Identifier;
      // Sections may repeat and come in any order; each one adds to or changes the same pass.
      if (Section == "defines")
        ParseDefines(*Pass);
      else if (Section == "uniforms")
        ParseUniforms(*Pass);
      else if (Section == "sampler2D")
        ParseSampler(*Pass, mst2D);
      else if (Section == "sampler3D")
        ParseSampler(*Pass, mst3D);
      else if (Section == "samplerCube")
        ParseSampler(*Pass, mstCubeMap);
      else if (Section == "renderState")
        ParseRenderState(*Pass);
      else
        Fail("Invalid pass sub section");
    }
    FinishSection();
  }

  void ParseDefines(TEngineMaterialPass& Pass) {
    Expect(TTokenKind::OpenBrace, "\"{\" expected");
    for (;;) {
      Advance();
      if (Is(TTokenKind::CloseBrace)) break;
      if (Is(TTokenKind::End)) Fail("\"}\" expected");
      // Each entry is appended to Defines as written, after any defines the pass already had, such
      // as ones copied from a base.
      if (Is(TTokenKind::Identifier))
        Pass.Defines.push_back(Scanner.Identifier);
      else if (Is(TTokenKind::String))
        Pass.Defines.push_back(Scanner.StringValue);
      else
        Fail("Invalid token");
      SkipOptional(TTokenKind::Semicolon);
    }
    FinishSection();
  }

  void ParseRenderState(TEngineMaterialPass& Pass) {
    TEngineMaterialPassRenderState& State = Pass.RenderState;
    Expect(TTokenKind::OpenBrace, "\"{\" expected");
    for (;;) {
      Advance();
      if (Is(TTokenKind::CloseBrace)) break;
      if (Is(TTokenKind::End)) Fail("\"}\" expected");
      if (!Is(TTokenKind::Identifier)) Fail("Invalid token");
      const std::string Property = Scanner.Identifier;
      Expect(TTokenKind::Equals, "\"=\" expected");
      struct TFlag {
        const char* Name;
        // Member pointers let one table set every boolean field of the render state.
        bool TEngineMaterialPassRenderState::*Field;
      };
      static const TFlag Flags[] = {{"cullFace", &TEngineMaterialPassRenderState::CullFace},
                                    {"colorRedWrite", &TEngineMaterialPassRenderState::ColorRedWrite},
                                    {"colorGreenWrite", &TEngineMaterialPassRenderState::ColorGreenWrite},
                                    {"colorBlueWrite", &TEngineMaterialPassRenderState::ColorBlueWrite},
                                    {"colorAlphaWrite", &TEngineMaterialPassRenderState::ColorAlphaWrite},
                                    {"depthWrite", &TEngineMaterialPassRenderState::DepthWrite},
                                    {"depthTest", &TEngineMaterialPassRenderState::DepthTest},
                                    {"blend", &TEngineMaterialPassRenderState::Blend},
                                    {"polygonOffset", &TEngineMaterialPassRenderState::PolygonOffset}};
      const TFlag* Flag = nullptr;
      for (const TFlag& Candidate : Flags)
        if (Property == Candidate.Name) Flag = &Candidate;
      // The '=' has already been consumed, so each branch reads only the value.
      if (Flag)
        State.*(Flag->Field) = ParseBoolean();
      else if (Property == "cullFaceMode")
        State.CullFaceMode = ParseEnumerant(CullFaceModes, "Invalid property", "Identifier expected");
      else if (Property == "depthFunction")
        State.DepthFunction = ParseEnumerant(DepthFunctions, "Invalid property", "Identifier expected");
      else if (Property == "blendEquation")
        State.BlendEquation = ParseEnumerant(BlendEquations, "Invalid property", "Identifier expected");
      else if (Property == "srcBlend")
        State.SrcBlend = ParseEnumerant(BlendFactors, "Invalid property", "Identifier expected");
      else if (Property == "dstBlend")
        State.DstBlend = ParseEnumerant(BlendFactors, "Invalid property", "Identifier expected");
      else if (Property == "polygonOffsetFactor")
        State.PolygonOffsetFactor = ParseFloat();
      else if (Property == "polygonOffsetUnits")
        State.PolygonOffsetUnits = ParseFloat();
      else
        Fail("Unknown property");
      SkipOptional(TTokenKind::Semicolon);
    }
    FinishSection();
  }

  // The sampler's uniform name may be an identifier or a string. Any other token, or an empty
  // string, leaves Name empty and fails below.
  void ParseSampler(TEngineMaterialPass& Pass, uint8_t SamplerType) {
    Advance();
    std::string Name;
    if (Is(TTokenKind::Identifier))
      Name = Scanner.Identifier;
    else if (Is(TTokenKind::String))
      Name = Scanner.StringValue;
    if (Name.empty()) Fail("Sampler uniform name expected");
    TEngineMaterialPassSampler* Sampler = Pass.Samplers.Find(Name);
    // A redefinition must keep the sampler type: sampler2D and then samplerCube with the same name
    // fails.
    if (Sampler && Sampler->SamplerType != SamplerType) Fail("Sampler type mismatch");
    if (!Sampler) {
      Sampler = Pass.Samplers.Add(Name);
      Sampler->SamplerType = SamplerType;
    }
    Expect(TTokenKind::OpenBrace, "\"{\" expected");
    for (;;) {
      Advance();
      if (Is(TTokenKind::CloseBrace)) break;
      if (Is(TTokenKind::End)) Fail("\"}\" expected");
      if (!Is(TTokenKind::Identifier)) Fail("Invalid token");
      const std::string Property = Scanner.Identifier;
      Expect(TTokenKind::Equals, "\"=\" expected");
      if (Property == "mipmap")
        Sampler->Mipmap = ParseBoolean();
      else if (Property == "wrapS")
        Sampler->WrapS = ParseEnumerant(WrapModes, "Invalid wrap mode", "Wrap mode expected");
      else if (Property == "wrapT")
        Sampler->WrapT = ParseEnumerant(WrapModes, "Invalid wrap mode", "Wrap mode expected");
      else if (Property == "wrapR")
        Sampler->WrapR = ParseEnumerant(WrapModes, "Invalid wrap mode", "Wrap mode expected");
      else if (Property == "minFilter")
        Sampler->MinFilter = ParseEnumerant(Filters, "Invalid filter mode", "Filter mode expected");
      else if (Property == "magFilter")
        Sampler->MagFilter = ParseEnumerant(Filters, "Invalid filter mode", "Filter mode expected");
      else if (Property == "source")
        ParseSource(*Sampler);
      else
        Fail("Unknown property");
      SkipOptional(TTokenKind::Semicolon);
    }
    FinishSection();
  }

  void ParseSource(TEngineMaterialPassSampler& Sampler) {
    Advance();
    if (Is(TTokenKind::String)) {
      Sampler.Source = mssFile;
      // Each string source is appended to Sources, so a sampler whose "source" is given twice
      // holds two file names.
      Sampler.Sources.push_back(Scanner.StringValue);
      return;
    }
    if (!Is(TTokenKind::Identifier)) Fail("Source expected");
    if (Scanner.Identifier == "animation") {
      Sampler.Source = mssAnimation;
      ParseAnimation(Sampler);
      return;
    }
    const TNamedValue* Kind = Lookup(SourceKinds, Scanner.Identifier);
    if (!Kind) Fail("Invalid source type");
    Sampler.Source = static_cast<uint8_t>(Kind->Value);
  }

  void ParseAnimation(TEngineMaterialPassSampler& Sampler) {
    Expect(TTokenKind::OpenBrace, "\"{\" expected");
    for (;;) {
      Advance();
      if (Is(TTokenKind::CloseBrace)) break;
      if (Is(TTokenKind::End)) Fail("\"}\" expected");
      if (!Is(TTokenKind::Identifier)) Fail("Invalid token");
      const std::string Item = Scanner.Identifier;
      if (Item == "sources") {
        Expect(TTokenKind::OpenBrace, "\"{\" expected");
        for (;;) {
          Advance();
          if (Is(TTokenKind::CloseBrace)) break;
          if (Is(TTokenKind::End)) Fail("\"}\" expected");
          // Only strings may appear in the frame list, and each one needs its ';'.
          if (!Is(TTokenKind::String)) Fail("Invalid token");
          Sampler.Sources.push_back(Scanner.StringValue);
          Expect(TTokenKind::Semicolon, "\";\" expected");
        }
        FinishSection();
      } else {
        // The '=' is read before the name is checked, so an unknown name followed by anything but
        // '=' fails with "\"=\" expected".
        Expect(TTokenKind::Equals, "\"=\" expected");
        if (Item != "framesPerSecond") Fail("Unknown property");
        Sampler.FramesPerSecond = ParseFloat();
      }
      // When FinishSection held a token back, it is examined again here and held back once more if
      // it is not ';'.
      SkipOptional(TTokenKind::Semicolon);
    }
    FinishSection();
  }

  void ParseUniforms(TEngineMaterialPass& Pass) {
    Expect(TTokenKind::OpenBrace, "\"{\" expected");
    for (;;) {
      Advance();
      if (Is(TTokenKind::CloseBrace)) break;
      if (Is(TTokenKind::End)) Fail("\"}\" expected");
      if (!Is(TTokenKind::Identifier)) Fail("Invalid token");
      const TNamedValue* Type = Lookup(UniformTypes, Scanner.Identifier);
      if (!Type) Fail("Unknown uniform data type");
      Expect(TTokenKind::Identifier, "Uniform name identifier expected");
      // A redefined uniform keeps its list position and name. Reset clears its old type, values
      // and code.
      TEngineMaterialPassUniform* Uniform = Pass.Uniforms.Find(Scanner.Identifier);
      if (Uniform)
        Uniform->Reset();
      else
        Uniform = Pass.Uniforms.Add(Scanner.Identifier);
      Uniform->DataType = static_cast<uint8_t>(Type->Value);
      Expect(TTokenKind::Equals, "\"=\" expected");
      ParseUniformValue(*Uniform);
      SkipOptional(TTokenKind::Semicolon);
    }
    FinishSection();
  }

  void ParseUniformValue(TEngineMaterialPassUniform& Uniform) {
    const uint8_t Type = Uniform.DataType;
    Advance();
    switch (Scanner.Kind) {
      case TTokenKind::Identifier: {
        const uint8_t Code = EngineMaterialUniformCodeOf(Scanner.Identifier);
        // A name that is no built-in value is accepted and sets nothing.
        if (Code == mucLiteral) return;
        // A built-in code must suit the declared type, which EngineMaterialUniformCodeAccepts
        // decides.
        if (!EngineMaterialUniformCodeAccepts(Code, Type)) Fail("Invalid value data type");
        Uniform.Code = Code;
        return;
      }
      case TTokenKind::Integer:
        // A bare integer suits only int: "float x = 1;" fails, while "1.0" or "(1)" works because
        // a list turns integers into floats.
        if (Type != mudtInt) Fail("Integer value expected");
        Uniform.IntValues[0] = Scanner.IntegerValue;
        return;
      case TTokenKind::Float:
        // An int uniform keeps its value in the int slots: a float cannot
        // be its value.
        if (Type == mudtInt) Fail("Invalid value data type");
        if (Type != mudtFloat) Fail("Float value expected");
        Uniform.FloatValues[0] = Scanner.FloatValue;
        return;
      case TTokenKind::OpenParenthesis:
      case TTokenKind::OpenBracket:
        // Parentheses and brackets both open a list, and the matching closer is required.
        ParseValueList(Uniform, Is(TTokenKind::OpenParenthesis) ? TTokenKind::CloseParenthesis
                                                                : TTokenKind::CloseBracket);
        return;
      default:
        Fail("Invalid token");
    }
  }

  void ParseValueList(TEngineMaterialPassUniform& Uniform, TTokenKind Close) {
    const uint8_t Type = Uniform.DataType;
    // Example: vec3 (1, 2.5, 3) stores 1.0, 2.5 and 3.0 in FloatValues; ivec2 [4, 5] stores 4 and
    // 5 in IntValues.
    const int32_t Needed = ValueCount(Type);
    const bool Integers = IsIntegerType(Type);
    int32_t Count = 0;
    Advance();
    while (!Is(Close)) {
      // Checking Count against Needed before storing keeps writes within IntValues (4 slots) and
      // FloatValues (16 slots), the largest counts any type takes.
      if (Count == Needed || !(Is(TTokenKind::Integer) || Is(TTokenKind::Float))) Fail("Invalid token");
      if (Is(TTokenKind::Float)) {
        if (Integers) Fail("Invalid value data type");
        Uniform.FloatValues[size_t(Count)] = Scanner.FloatValue;
      } else if (Integers) {
        Uniform.IntValues[size_t(Count)] = Scanner.IntegerValue;
      } else {
        Uniform.FloatValues[size_t(Count)] = static_cast<float>(Scanner.IntegerValue);
      }
      Count++;
      Advance();
      // A comma just before the closer is allowed: "(1, 2,)" ends the list normally.
      if (Is(TTokenKind::Comma))
        Advance();
      else if (!Is(Close))
        Fail("Invalid token");
    }
    // Too few values fail here; too many have already failed in the loop.
    if (Count < Needed) Fail("Invalid count of uniform values");
  }

  TEngineMaterials& Materials;
  TScanner Scanner;
  bool Pending = false;
};

}  // namespace

void TEngineMaterials::Parse(const std::string& Text) {
  // Text without any '#' skips the preprocessor and is parsed as it stands.
  if (Text.find('#') == std::string::npos) {
    TParser(*this, Text).ParseFile();
    return;
  }
  TPreprocessor Preprocessor('#');
  // These symbols are defined for the '#' directives of every material text.
  Preprocessor.Defines = {"OPENGL", "FULLGL"};
  std::string Output;
  Preprocessor.Process(Output, Text);
  // Output outlives the temporary parser, whose scanner refers to it.
  TParser(*this, Output).ParseFile();
}
