#include "graphics/BrixPreprocessor.h"

#include "framework/BrixPaths.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

#include "framework/Brix.h"
#include "framework/BrixStream.h"
#include "framework/BrixStringHashMap.h"
#include "framework/Exception.h"
#include "framework/UTF8Utils.h"

namespace {

// Token kinds of the lexer.
enum : uint8_t {
  tkChar = 0,         // one code point (punctuation, blanks, line breaks, end)
  tkNumber = 1,       // digit followed by letters, digits and '_'
  tkIdentifier = 2,   // letter, '_' or a code point above 255, continued likewise
  tkLiteral = 3,      // "..." or '...'
  tkWideLiteral = 4,  // L"..." or L'...' (the text drops the L)
};

// Source kinds.
enum : uint8_t { skText = 0, skFile = 1, skMacro = 2 };

// Directive codes.
enum : int32_t {
  // A directive word missing from DirectiveTable looks up as 0, the same as dcNone, which is why
  // the real codes start at 1; Directive then ignores the rest of that line.
  dcNone = 0,
  dcInclude = 1,
  dcIncludeNext = 2,
  dcIncludeOnce = 3,
  dcIncludeNextOnce = 4,
  dcDefine = 5,
  dcUndef = 6,
  dcIf = 7,
  dcIfdef = 8,
  dcIfndef = 9,
  dcElif = 10,
  dcElse = 11,
  dcEndif = 12,
  dcLine = 13,
  dcPragma = 14,
  dcError = 15,
  dcWarning = 16,
};

// Body item kinds of a macro.
enum : uint8_t { biText = 0, biParameter = 1, biVariadic = 2, biMarker = 3 };

// Built-in macros.
enum : uint8_t { bmNone = 0, bmFile = 1, bmLine = 2, bmTime = 3, bmDate = 4, bmPragma = 5 };

// The replacement character U+FFFD reads as code point -1: it separates the
// tokens around it and is never emitted. Pasting and stringizing leave it
// between the pieces they join.
const char ReplacementBytes[] = "\xEF\xBF\xBD";

// Blanks within a line: tab, vertical tab, form feed, carriage return, space and 255. The line
// feed (10) is left out so that token skipping stops at the end of a directive line.
bool IsBlankCodePoint(int32_t C) {
  return C == 9 || C == 11 || C == 12 || C == 13 || C == 32 || C == 255;
}

// The same set plus line feed, for skipping that may run over line ends, as before macro arguments
// or after a # or ## in a macro body.
bool IsBlankOrLineBreak(int32_t C) {
  return (C >= 9 && C <= 13) || C == 32 || C == 255;
}

// Byte form of IsBlankOrLineBreak, used where blanks are trimmed from text already collected (body
// items and replacements) rather than read from the input stack.
bool IsBlankByte(char C) {
  const unsigned char B = static_cast<unsigned char>(C);
  return (B >= 9 && B <= 13) || B == 32 || B == 255;
}

bool IsDigit(int32_t C) { return C >= '0' && C <= '9'; }

bool IsLetter(int32_t C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }

bool IsNumberPart(int32_t C) { return IsDigit(C) || IsLetter(C) || C == '_'; }

// Any code point above 255 starts or continues an identifier, so names with non-ASCII letters lex
// as one token; the replacement code point, read as -1, never does, which lets a paste marker
// split two names.
bool IsIdentifierStart(int32_t C) { return IsLetter(C) || C == '_' || C > 255; }

bool IsIdentifierPart(int32_t C) { return IsDigit(C) || IsLetter(C) || C == '_' || C > 255; }

// Value 0 to 15 of one hexadecimal digit, or -1 for anything else, which callers test before
// shifting it in.
int32_t HexValue(int32_t C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

// Reverse of DecodeAt for token text: -1 turns back into the three replacement bytes, so markers
// survive being copied from one token's text into another.
std::string EncodeCodePoint(int32_t C) {
  if (C < 0) return ReplacementBytes;
  return UTF8FromCodePoint(static_cast<uint32_t>(C));
}

// Decodes the code point at 0-based Position and moves past it; U+FFFD gives -1.
int32_t DecodeAt(const std::string& S, size_t& Position) {
  // Position must lie inside S. ASCII bytes are returned directly; the replacement sequence is
  // tested before general decoding so that it gives -1 rather than its code point.
  const unsigned char First = static_cast<unsigned char>(S[Position]);
  if (First < 0x80) {
    Position++;
    return First;
  }
  if (Position + 3 <= S.size() && S.compare(Position, 3, ReplacementBytes) == 0) {
    Position += 3;
    return -1;
  }
  // UTF8CodePointAt works with a 1-based position that it moves past the decoded sequence; adding
  // 1 before and taking 1 after converts from and back to this function's 0-based Position.
  int32_t P = static_cast<int32_t>(Position + 1);
  const uint32_t C = UTF8CodePointAt(S, P);
  Position = static_cast<size_t>(P - 1);
  return static_cast<int32_t>(C);
}

// Reads Count hexadecimal digits at Text[Start...]; false when fewer are there.
bool ReadHexDigits(const std::string& Text, size_t Start, size_t Count, uint32_t& Value) {
  if (Start + Count > Text.size()) return false;
  uint32_t V = 0;
  for (size_t I = 0; I < Count; I++) {
    const int32_t H = HexValue(static_cast<unsigned char>(Text[Start + I]));
    if (H < 0) return false;
    // Digits are shifted in big-end first: "00e9" gives 0xE9, that is 233.
    V = (V << 4) | static_cast<uint32_t>(H);
  }
  Value = V;
  return true;
}

// Format gets one unsigned argument; 16 bytes hold the longest use, a backslash, U and eight
// digits plus the terminator.
std::string FormatHex(const char* Format, uint32_t Value) {
  char Buffer[16];
  std::snprintf(Buffer, sizeof Buffer, Format, static_cast<unsigned>(Value));
  return Buffer;
}

// Text with C escapes when Escape is set; code points above 127 as \u or \U.
std::string Stringize(const std::string& Text, bool Escape) {
  // Without Escape the text is returned as it is; callers pass an item's Stringized flag, so only
  // stringized pieces and __FILE__ get escaped.
  if (!Escape) return Text;
  std::string Result;
  Result.reserve(Text.size() + 2);
  size_t Position = 0;
  while (Position < Text.size()) {
    const int32_t C = DecodeAt(Text, Position);
    switch (C) {
      case 0: Result += "\\0"; break;
      case 7: Result += "\\a"; break;
      case 8: Result += "\\b"; break;
      case 9: Result += "\\t"; break;
      case 10: Result += "\\n"; break;
      case 11: Result += "\\v"; break;
      case 12: Result += "\\f"; break;
      case 13: Result += "\\r"; break;
      case '\'': Result += "\\'"; break;
      case '?': Result += "\\?"; break;
      case '\\': Result += "\\\\"; break;
      case '"': Result += "\\\""; break;
      default:
        if (C >= 128 && C <= 65535)
          Result += FormatHex("\\u%04X", static_cast<uint32_t>(C));
        else if (C > 65535)
          Result += FormatHex("\\U%08X", static_cast<uint32_t>(C));
        else
          Result += EncodeCodePoint(C);
    }
  }
  return Result;
}

// Text with its C escape sequences decoded (values written as UTF-8).
std::string Unescape(const std::string& Text) {
  // Decodes escapes as C does for the text between quotes; used for #line file names, _Pragma
  // strings and character constants in #if.
  std::string Result;
  const size_t N = Text.size();
  size_t I = 0;
  while (I < N) {
    const char C = Text[I];
    if (C != '\\') {
      Result += C;
      I++;
      continue;
    }
    if (I + 1 >= N) break;  // a backslash that ends the text gives nothing
    const char E = Text[I + 1];
    switch (E) {
      case 'a': Result += '\a'; I += 2; continue;
      case 'b': Result += '\b'; I += 2; continue;
      case 'f': Result += '\f'; I += 2; continue;
      case 'n': Result += '\n'; I += 2; continue;
      case 'r': Result += '\r'; I += 2; continue;
      case 't': Result += '\t'; I += 2; continue;
      case 'v': Result += '\v'; I += 2; continue;
      default: break;
    }
    // An octal escape takes all octal digits that follow, and the value is written as UTF-8: \101
    // gives A, while \377 (255) gives two bytes.
    if (E >= '0' && E <= '7') {
      uint32_t Value = 0;
      size_t J = I + 1;
      while (J < N && Text[J] >= '0' && Text[J] <= '7') Value = Value * 8 + static_cast<uint32_t>(Text[J++] - '0');
      Result += UTF8FromCodePoint(Value);
      I = J;
      continue;
    }
    size_t Digits = 0;
    if (E == 'x' || E == 'X') Digits = 2;
    if (E == 'u') Digits = 4;
    if (E == 'U') Digits = 8;
    if (Digits > 0) {
      uint32_t Value = 0;
      // With too few hexadecimal digits the backslash and letter are kept as written, so \xZ stays
      // \xZ and scanning goes on at the Z.
      if (ReadHexDigits(Text, I + 2, Digits, Value)) {
        Result += UTF8FromCodePoint(Value);
        I += 2 + Digits;
      } else {
        Result += '\\';
        Result += E;
        I += 2;
      }
      continue;
    }
    Result += E;  // \" \' \? \\ and any other character stand for themselves
    I += 2;
  }
  return Result;
}

// A number of an #if expression or a #line directive: suffix letters L and U
// dropped (U makes it unsigned), "0x" hexadecimal, a leading 0 octal, else
// decimal; 32-bit wrapping.
uint32_t ParseNumber(const std::string& Text, bool& Unsigned) {
  // Works on Length rather than the text size so that the suffix letters stripped below are left
  // out of the digit loop.
  size_t Length = Text.size();
  Unsigned = false;
  // Strips suffix letters from the end in any mix: "12UL" and "12LU" both leave "12" with Unsigned
  // set.
  while (Length > 0) {
    const char C = Text[Length - 1];
    if (C == 'U' || C == 'u')
      Unsigned = true;
    else if (C != 'L' && C != 'l')
      break;
    Length--;
  }
  uint32_t Base = 10;
  size_t Start = 0;
  // "0x1F" is read in base 16 from the third character; any other leading 0 means octal, so "017"
  // is 15 and "0" alone is 0 with no digits read.
  if (Length >= 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Base = 16;
    Start = 2;
  } else if (Length >= 1 && Text[0] == '0') {
    Base = 8;
    Start = 1;
  }
  uint32_t Value = 0;
  for (size_t I = Start; I < Length; I++) {
    const int32_t C = static_cast<unsigned char>(Text[I]);
    uint32_t Digit;
    if (Base == 16) {
      const int32_t H = HexValue(C);
      // A non-hexadecimal character inside a hexadecimal number counts as digit 0.
      Digit = H < 0 ? 0 : static_cast<uint32_t>(H);
    } else {
      // Decimal and octal digits are taken as the byte minus '0': "017" gives 1*8 + 7 = 15.
      Digit = static_cast<uint32_t>(C - '0');
    }
    // Digits lost to overflow would only give a warning, which is discarded.
    Value = Value * Base + Digit;
  }
  return Value;
}

// Value of a character constant in an #if expression: the bytes of a narrow
// constant combined big-end first (a single byte read as a signed char, as
// C compilers on x86 do), the first code point of a wide one.
int32_t CharacterConstantValue(const std::string& Text, bool Wide) {
  // Text includes its quotes; a wide literal's text has already lost its L.
  std::string Inner;
  // A closed constant loses both quotes; one without a closing quote loses only the opening one.
  if (Text.size() >= 2 && Text.back() == Text.front())
    Inner = Text.substr(1, Text.size() - 2);
  else if (!Text.empty())
    Inner = Text.substr(1);
  const std::string Bytes = Unescape(Inner);
  if (Wide) {
    size_t Position = 0;
    // A wide constant gives its first code point, or 0 when empty: L'é' gives 233.
    return Bytes.empty() ? 0 : DecodeAt(Bytes, Position);
  }
  // A one-byte constant is sign-extended: '\xFF' gives -1, while 'A' gives 65.
  if (Bytes.size() == 1) return static_cast<signed char>(Bytes[0]);
  uint32_t Value = 0;
  // Several bytes combine big-end first and keep only the last four: 'ab' gives 0x6162, that is
  // 24930.
  for (char C : Bytes) Value = (Value << 8) | static_cast<unsigned char>(C);
  return static_cast<int32_t>(Value);
}

// The string hash maps hold void pointers, so indexes and codes are stored as pointer-sized
// integers; the index maps add 1 before storing so that a stored 0 can mean absent.
void* IntToValue(intptr_t Value) { return reinterpret_cast<void*>(Value); }
intptr_t ValueToInt(void* Value) { return reinterpret_cast<intptr_t>(Value); }

// One lexed token: CodePoint is meaningful for tkChar tokens (0 at the end of input, -1 for the
// replacement character), and Text holds the token as written, with quotes for literals.
struct TToken {
  uint8_t Kind = tkChar;
  int32_t CodePoint = 0;
  std::string Text;
};

// One level of the input stack; the top level is the one being read, and a level is popped once
// its Position reaches the end of Text.
struct TInputStackItem {
  // Index into the owner's InputSources; #line may repoint it to another file source.
  int32_t SourceIndex = 0;
  std::string Text;
  size_t Position = 0;  // 0-based byte position of the next character
  int32_t Line = 0;     // line breaks read so far on this level
  // Macro expansions this text lies inside, and included files.
  int32_t ExpansionDepth = 0;
  int32_t IncludeDepth = 0;
};

// One piece of a macro body as DefineMacro splits it: Text for biText items, ParameterIndex for
// biParameter items, and Stringized when the piece followed a single directive character.
struct TMacroBodyItem {
  uint8_t Kind = biText;
  int32_t ParameterIndex = 0;
  std::string Text;
  bool Stringized = false;
};

// A macro table entry. Entries are never removed: #undef clears Defined so that the index kept in
// MacroNames stays valid, and a redefinition overwrites the same entry.
struct TMacro {
  bool Defined = false;
  std::string Name;
  std::vector<TMacroBodyItem> Body;
  int32_t ParameterCount = 0;
  bool Variadic = false;
  // Selects one of the computed expansions (__FILE__, __LINE__, __TIME__, __DATE__, _Pragma);
  // bmNone expands Body.
  uint8_t BuiltIn = bmNone;
};

// Codes of the #if expression items.
enum : uint8_t {
  // The codes index the Precedence table directly, so their values and the table's order must
  // change together; ecOther covers identifiers and any character without an operator meaning.
  ecOther = 1,
  ecNumber = 3,
  ecDivide = 4,
  ecMinus = 5,
  ecPlus = 6,
  ecLess = 7,
  ecLessEqual = 8,
  ecShiftLeft = 9,
  ecGreater = 10,
  ecGreaterEqual = 11,
  ecShiftRight = 12,
  ecEqual = 13,
  ecComplement = 14,
  ecNotEqual = 15,
  ecAnd = 16,
  ecLogicalAnd = 17,
  ecOr = 18,
  ecLogicalOr = 19,
  ecModulo = 20,
  ecMultiply = 21,
  ecXor = 22,
  ecNot = 23,
  ecOpenParen = 24,
  ecCloseParen = 25,
  ecComma = 26,
  ecQuestion = 27,
  ecColon = 28,
  ecNegate = 29,
  ecUnaryPlus = 30,
  ecAssign = 31,
};

// Binding strength by code; 666 marks codes that are no binary or prefix operator.
constexpr int32_t Precedence[32] = {
    666, 666, 666, 666,  // 0..3
    12, 11, 11,          // / - +
    9, 9, 10, 9, 9, 10,  // < <= << > >= >>
    8, 13, 8,            // == ~ !=
    7, 4, 5, 3,          // & && | ||
    12, 12, 6, 13,       // % * ^ !
    666, 666, 1, 2, 666, // ( ) , ? :
    13, 13, 666,         // unary - unary + =
};

// One item of the tokenized #if text; Text is kept for numbers and for error messages.
struct TEvalTokenItem {
  uint8_t Code = 0;
  std::string Text;
};

// Value holds the 32 bits; Signed decides how comparisons, division, modulo and right shifts read
// them.
struct TEvalValue {
  bool Signed = true;
  uint32_t Value = 0;
};

// Codes that take a left and a right operand: the range from divide to equal, the range from
// not-equal to xor, and the comma; complement (14) and not (23) fall outside since they are prefix
// only.
bool IsBinaryOperator(uint8_t Code) {
  return (Code >= ecDivide && Code <= ecEqual) || (Code >= ecNotEqual && Code <= ecXor) || Code == ecComma;
}

}  // namespace

// One run of Process: the input stack, the lexer, the directive loop, the
// macro table and the expression evaluator.
class TPreprocessorRun {
public:
  // Holds the owner by reference; every input setting is read from its fields and every result
  // written to them.
  explicit TPreprocessorRun(TPreprocessor& Owner) : P(Owner) {}
  void Execute();

private:
  TPreprocessor& P;
  // The input stack; back() is the level read next.
  std::vector<TInputStackItem> Stack;
  // The current token, shared by the lexer, the directive handlers and macro expansion.
  TToken Tok;
  // Directive word to code, filled by Execute.
  TStringHashMap DirectiveTable;
  // Only grows; MacroNames maps each name to its index plus 1.
  std::vector<TMacro> Macros;
  TStringHashMap MacroNames;
  TStringHashMap SourceMap;      // kind character + name -> source index + 1
  TStringHashMap SourceNameMap;  // source name -> index in SourceNames + 1
  // Number of open conditional groups, raised by #if, #ifdef and #ifndef and lowered at the
  // matching #endif, whether that is reached by skipping or by Endif.
  int32_t ConditionalDepth = 0;
  // True while only blanks have been emitted since the last line break, the one state in which a
  // directive character starts a directive.
  bool LineStart = true;
  // File source and line of the last character read from a file level, or as set by #line; Emit
  // tags output with them, and they stay -1 until a file level is read.
  int32_t RunFile = -1;
  int32_t RunLine = -1;
  // Depths of the level the last character came from, and of the level the
  // current token's first character came from.
  int32_t LastExpansionDepth = 0;
  int32_t LastIncludeDepth = 0;
  int32_t TokenExpansionDepth = 0;
  bool LineComment = false;  // the current token is a line comment
  // Bytes of every included file and every macro replacement pushed in this run, each counted with
  // 16 extra, checked against PreprocessorMaxExpansionBytes.
  int64_t ExpansionBytes = 0;
  // Depth of CollectArguments calls currently open, bounded by PreprocessorMaxMacroNesting.
  int32_t ArgumentNesting = 0;
  // Expression being evaluated.
  std::vector<TEvalTokenItem> EvalItems;
  // Index of the next item of EvalItems for the expression parser.
  size_t EvalPosition = 0;
  // Depth of EvaluateExpression calls currently open.
  int32_t EvalNesting = 0;

  std::string DirectiveString() const { return std::string(1, P.DirectiveChar); }
  static void Warning(const std::string&) {}  // warnings are formatted and then dropped
  // Every error ends the whole run through the exception; nothing in the run catches it, so
  // Process passes it on to its caller.
  [[noreturn]] static void Error(const std::string& Message) { throw Exception(Message); }

  // Sources and input.
  int32_t FindSource(uint8_t Kind, const std::string& Name);
  int32_t SourceIndexOf(uint8_t Kind, const std::string& Name);
  std::string NormalizeText(uint8_t Kind, const std::string& Name, const std::string& Text);
  void PushInput(uint8_t Kind, const std::string& Name, std::string Text, int32_t ExpansionDepth,
                 int32_t IncludeDepth);
  bool AtEnd();
  int32_t NextChar();
  int32_t PeekChar(int32_t Offset) const;

  // Tokens.
  void ReadRawToken();
  void ReadToken();
  void SkipBlankTokens();
  void SkipBlankTokensExpanded();
  void SkipBlankChars();
  void SkipToLineEnd();
  bool IsToken(int32_t CodePoint) const { return Tok.Kind == tkChar && Tok.CodePoint == CodePoint; }
  bool IsLineEndToken() const { return Tok.Kind == tkChar && (Tok.CodePoint == 10 || Tok.CodePoint == 0); }
  bool IsDirectiveToken();

  // Output.
  void Emit(const std::string& Text);

  // Directives.
  void MainPass();
  void Directive();
  void Include(int32_t Code);
  void If();
  void Ifdef(bool Negate);
  void SkipFalseGroups();
  int32_t SkipGroup();
  void ElseOrElif();
  void Endif();
  void Line();
  void Pragma();
  void ErrorDirective();

  // Macros.
  int32_t FindMacro(const std::string& Name);
  int32_t FindDefinedMacro(const std::string& Name);
  void AddMacro(const std::string& Name, std::vector<TMacroBodyItem> Body, int32_t ParameterCount, bool Variadic,
                uint8_t BuiltIn);
  void DefineMacro();
  void Undef();
  void ExpandMacro(int32_t Index, int32_t RememberedSource, int32_t RememberedLine);
  void PushExpansion(const std::string& Name, std::string Text, int32_t NameDepth);
  void CollectArguments(const std::string& Name, std::vector<std::string>& Arguments);

  // Expressions.
  bool EvaluateCondition();
  bool EvaluateExpressionText(const std::string& Text);
  TEvalValue EvaluateExpression(int32_t MinimumPrecedence, bool Evaluate);
  TEvalValue EvaluatePrimary(bool Evaluate);
};

// ---------------------------------------------------------------------------
// Sources and input

int32_t TPreprocessorRun::FindSource(uint8_t Kind, const std::string& Name) {
  // Sources are keyed by their kind as a digit followed by the name, so file "a.h" is "1a.h" and a
  // macro named A is "2A", kept apart from each other. The map stores index plus 1, so a stored 0
  // gives -1.
  return static_cast<int32_t>(ValueToInt(SourceMap.Get(std::string(1, static_cast<char>('0' + Kind)) + Name))) - 1;
}

// Finds or adds the source of that kind and name and returns its index. Display names are shared
// through the owner's SourceNames: a macro source shows as MACRO(name), and a name already listed,
// even from an earlier run, reuses its entry.
int32_t TPreprocessorRun::SourceIndexOf(uint8_t Kind, const std::string& Name) {
  const int32_t Found = FindSource(Kind, Name);
  if (Found >= 0) return Found;
  TPreprocessorInputSource Source;
  Source.Kind = Kind;
  Source.Name = Name;
  const std::string SourceName = Kind == skMacro ? "MACRO(" + Name + ")" : Name;
  intptr_t NameIndex = ValueToInt(SourceNameMap.Get(SourceName)) - 1;
  if (NameIndex < 0) {
    P.SourceNames.push_back(SourceName);
    NameIndex = static_cast<intptr_t>(P.SourceNames.size()) - 1;
    SourceNameMap.Add(SourceName, IntToValue(NameIndex + 1));
  }
  Source.NameIndex = static_cast<int32_t>(NameIndex);
  P.InputSources.push_back(std::move(Source));
  // CountInputSources mirrors the vector size, and SourceMap gets the new count, which is the new
  // index plus 1.
  P.CountInputSources = static_cast<int32_t>(P.InputSources.size());
  SourceMap.Add(std::string(1, static_cast<char>('0' + Kind)) + Name, IntToValue(P.CountInputSources));
  return P.CountInputSources - 1;
}

std::string TPreprocessorRun::NormalizeText(uint8_t Kind, const std::string& Name, const std::string& Text) {
  SourceIndexOf(Kind, Name);
  const size_t N = Text.size();
  size_t I = 0;
  // A fixed three-byte prefix at the start of the text is dropped.
  if (N >= 3 && Text.compare(0, 3, "\xEF\xBB\xBF") == 0) I = 3;
  std::string Result;
  Result.reserve(N);
  while (I < N) {
    const char C = Text[I];
    if (C == '\n') {
      Result += '\n';
      // LF followed by CR counts as one line break, as CR followed by LF does below.
      I += (I + 1 < N && Text[I + 1] == '\r') ? 2 : 1;
      continue;
    }
    if (C == '\r') {
      Result += '\n';
      I += (I + 1 < N && Text[I + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (C == '\\' && I + 1 < N) {
      const char D = Text[I + 1];
      if (D == 'U' || D == 'u') {
        const size_t Digits = D == 'U' ? 8 : 4;
        uint32_t Value = 0;
        if (ReadHexDigits(Text, I + 2, Digits, Value)) {
          Result += UTF8FromCodePoint(Value);
          I += 2 + Digits;
        } else {
          Result += '\\';
          Result += D;
          I += 2;
        }
        continue;
      }
      if (D == '\r') {  // the CR is then read as a line break of its own
        Result += '\\';
        I++;
        continue;
      }
      // Other backslash pairs are copied together, so an escaped backslash before u cannot start
      // an escape: a doubled backslash followed by u0041 stays as written.
      Result += C;
      Result += D;
      I += 2;
      continue;
    }
    Result += C;
    I++;
  }
  return Result;
}

void TPreprocessorRun::PushInput(uint8_t Kind, const std::string& Name, std::string Text, int32_t ExpansionDepth,
                                 int32_t IncludeDepth) {
  TInputStackItem Item;
  Item.SourceIndex = SourceIndexOf(Kind, Name);
  Item.Text = std::move(Text);
  Item.ExpansionDepth = ExpansionDepth;
  Item.IncludeDepth = IncludeDepth;
  Stack.push_back(std::move(Item));
}

// Pops used-up levels and reports whether any input is left; callers use it to drop exhausted
// levels as well as to test for the end.
bool TPreprocessorRun::AtEnd() {
  while (!Stack.empty() && Stack.back().Position >= Stack.back().Text.size()) Stack.pop_back();
  return Stack.empty();
}

// Returns 0 once the stack is empty, which the lexer treats as the end of input.
int32_t TPreprocessorRun::NextChar() {
  if (AtEnd()) return 0;
  TInputStackItem& Level = Stack.back();
  // Only file levels move RunFile and RunLine, so text read from a macro replacement is tagged
  // with the file line the last file character came from.
  if (P.InputSources[static_cast<size_t>(Level.SourceIndex)].Kind == skFile) {
    RunFile = P.CurrentFile = Level.SourceIndex;
    RunLine = P.CurrentLine = Level.Line;
  }
  LastExpansionDepth = Level.ExpansionDepth;
  LastIncludeDepth = Level.IncludeDepth;
  const int32_t C = DecodeAt(Level.Text, Level.Position);
  // The count goes through unsigned arithmetic so that it wraps instead of overflowing.
  if (C == 10) Level.Line = static_cast<int32_t>(static_cast<uint32_t>(Level.Line) + 1u);
  // The level is popped as soon as its last character is read, after its depths were taken, so
  // PeekChar then sees the level below.
  if (Level.Position >= Level.Text.size()) Stack.pop_back();
  return C;
}

// Looks ahead without moving, across level boundaries from the top down: with "ab" on top of "cd",
// offsets 0 to 3 give a, b, c and d, and 4 gives 0.
int32_t TPreprocessorRun::PeekChar(int32_t Offset) const {
  for (size_t L = Stack.size(); L-- > 0;) {
    const TInputStackItem& Level = Stack[L];
    size_t Position = Level.Position;
    while (Position < Level.Text.size()) {
      const int32_t C = DecodeAt(Level.Text, Position);
      if (Offset == 0) return C;
      Offset--;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Lexer

void TPreprocessorRun::ReadRawToken() {
  // Reads one token without macro expansion. The depth of its first character is kept in
  // TokenExpansionDepth, which ExpandMacro uses as the depth of a macro name.
  Tok.Kind = tkChar;
  Tok.Text.clear();
  LineComment = false;
  int32_t C = NextChar();
  TokenExpansionDepth = LastExpansionDepth;
  Tok.CodePoint = C;

  if (C == '/' && PeekChar(0) == '*') {
    NextChar();
    while (!AtEnd()) {
      if (NextChar() == '*' && PeekChar(0) == '/') {
        NextChar();
        break;
      }
    }
    Tok.CodePoint = 32;
    Tok.Text = " ";
    return;
  }
  // A line comment becomes the line break that ends it, or a token with code point 0 and empty
  // text at the end of input; LineComment marks it so EvaluateCondition can tell it from a plain
  // line break.
  if (C == '/' && PeekChar(0) == '/') {
    NextChar();
    LineComment = true;
    Tok.CodePoint = 0;
    while (!AtEnd()) {
      if (NextChar() == 10) {
        Tok.CodePoint = 10;
        Tok.Text = "\n";
        break;
      }
    }
    return;
  }
  // A string literal runs to its closing quote even across line breaks; each backslash takes the
  // character after it into the literal, so an escaped quote does not end it.
  if (C == '"') {
    Tok.Kind = tkLiteral;
    Tok.Text = "\"";
    while (!AtEnd()) {
      C = NextChar();
      Tok.Text += EncodeCodePoint(C);
      if (C == '"') break;
      if (C == '\\' && !AtEnd()) {
        C = NextChar();
        Tok.Text += EncodeCodePoint(C);
        if (C == '{') {
          // A braced group runs to its matching brace and cannot end the literal.
          int32_t Depth = 1;
          while (Depth > 0 && !AtEnd()) {
            C = NextChar();
            Tok.Text += EncodeCodePoint(C);
            if (C == '{') Depth++;
            if (C == '}') Depth--;
          }
        }
      }
    }
    return;
  }
  if (C == '\'') {
    Tok.Kind = tkLiteral;
    Tok.Text = "'";
    while (!AtEnd()) {
      C = NextChar();
      Tok.Text += EncodeCodePoint(C);
      if (C == '\'') {
        if (PeekChar(0) != '\'') break;
        Tok.Text += EncodeCodePoint(NextChar());  // '' stands for one quote
      }
    }
    return;
  }
  // A wide literal stops at the end of its line; its text leaves out the L, which MainPass,
  // DefineMacro, CollectArguments and ErrorDirective write back.
  if (C == 'L' && (PeekChar(0) == '"' || PeekChar(0) == '\'')) {
    const int32_t Quote = NextChar();
    Tok.Kind = tkWideLiteral;
    Tok.Text = EncodeCodePoint(Quote);
    while (!AtEnd() && PeekChar(0) != 10) {
      C = NextChar();
      Tok.Text += EncodeCodePoint(C);
      if (C == Quote) break;
      if (C == '\\' && !AtEnd()) Tok.Text += EncodeCodePoint(NextChar());
    }
    return;
  }
  // A number takes letters, digits and underscores but no dots, so 1.5 lexes as 1, '.' and 5,
  // while 0x1FUL is one token.
  if (IsDigit(C)) {
    Tok.Kind = tkNumber;
    Tok.Text = EncodeCodePoint(C);
    while (IsNumberPart(PeekChar(0))) Tok.Text += EncodeCodePoint(NextChar());
    return;
  }
  if (IsIdentifierStart(C)) {
    Tok.Kind = tkIdentifier;
    Tok.Text = EncodeCodePoint(C);
    while (IsIdentifierPart(PeekChar(0))) Tok.Text += EncodeCodePoint(NextChar());
    return;
  }
  // Any other code point is a one-character token; for -1 the text is the replacement bytes.
  Tok.Text = EncodeCodePoint(C);
}

// Leaves the first raw token that is not a blank in Tok; a line break is not a blank, so skipping
// stops at the end of the line.
void TPreprocessorRun::SkipBlankTokens() {
  do {
    ReadRawToken();
  } while (Tok.Kind == tkChar && IsBlankCodePoint(Tok.CodePoint));
}

// As SkipBlankTokens, but macros met on the way are expanded.
void TPreprocessorRun::SkipBlankTokensExpanded() {
  do {
    ReadToken();
  } while (Tok.Kind == tkChar && IsBlankCodePoint(Tok.CodePoint));
}

// Skips characters, not tokens, and runs over line breaks too.
void TPreprocessorRun::SkipBlankChars() {
  while (IsBlankOrLineBreak(PeekChar(0))) NextChar();
}

// Stops in front of the line break, leaving it to be read as a token so that MainPass sets
// LineStart again.
void TPreprocessorRun::SkipToLineEnd() {
  for (;;) {
    const int32_t C = PeekChar(0);
    if (C == 10 || C == 0) return;
    NextChar();
  }
}

// Besides the owner's directive character, the digraph %: counts; its colon is consumed here so
// the next read is the directive word.
bool TPreprocessorRun::IsDirectiveToken() {
  if (Tok.Kind != tkChar) return false;
  if (Tok.CodePoint == static_cast<unsigned char>(P.DirectiveChar)) return true;
  if (Tok.CodePoint == '%' && PeekChar(0) == ':') {
    NextChar();
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Output

void TPreprocessorRun::Emit(const std::string& Text) {
  // OutputInfo holds one item per run of output from the same file source and line. Emitting "ab"
  // and then "c" from one line yields one item covering output bytes 0 to 2; a change of file or
  // line starts a new item at the current length, after the previous item's inclusive end is moved
  // to the last byte written.
  if (Text.empty()) return;
  const int32_t Length = static_cast<int32_t>(P.OutputText.size());
  bool Add = P.OutputInfo.empty();
  if (!Add) {
    TPreprocessorOutputInfoItem& Last = P.OutputInfo.back();
    if (Last.OutputEnd != Length - 1) Last.OutputEnd = Length - 1;
    Add = RunFile != Last.SourceIndex || RunLine != Last.Line;
  }
  if (Add) {
    P.OutputInfo.push_back({Length, Length, RunFile, RunLine});
    P.CountOutputInfo = static_cast<int32_t>(P.OutputInfo.size());
  }
  P.OutputText += Text;
  P.OutputTextLength = static_cast<int32_t>(P.OutputText.size());
}

// ---------------------------------------------------------------------------
// The run and its directives

void TPreprocessorRun::Execute() {
  // Several spellings share a code: includeonce and import act as include_once, import_next as
  // include_next_once.
  static const std::pair<const char*, int32_t> Directives[] = {
      {"include", dcInclude},         {"include_next", dcIncludeNext},
      {"include_once", dcIncludeOnce}, {"includeonce", dcIncludeOnce},
      {"import", dcIncludeOnce},       {"include_next_once", dcIncludeNextOnce},
      {"import_next", dcIncludeNextOnce}, {"define", dcDefine},
      {"undef", dcUndef},             {"if", dcIf},
      {"ifdef", dcIfdef},             {"ifndef", dcIfndef},
      {"elif", dcElif},               {"else", dcElse},
      {"endif", dcEndif},             {"line", dcLine},
      {"pragma", dcPragma},           {"error", dcError},
      {"warning", dcWarning},
  };
  for (const auto& [Name, Code] : Directives) DirectiveTable.Add(Name, IntToValue(Code));

  // Built-ins go in first; a name in Defines that matches one replaces it with an empty macro,
  // since AddMacro overwrites by name.
  AddMacro("__FILE__", {}, 0, false, bmFile);
  AddMacro("__LINE__", {}, 0, false, bmLine);
  AddMacro("__TIME__", {}, 0, false, bmTime);
  AddMacro("__DATE__", {}, 0, false, bmDate);
  AddMacro("_Pragma", {}, 0, false, bmPragma);
  // Each predefined name gets an empty body, so it tests as defined and expands to nothing.
  for (const std::string& Define : P.Defines) AddMacro(Define, {}, 0, false, bmNone);

  // Results of an earlier run are cleared, but SourceNames is kept and its names reloaded into
  // SourceNameMap, so the same name keeps the same index from run to run.
  P.InputSources.clear();
  P.PragmaInfo.clear();
  P.OutputInfo.clear();
  P.OutputText.clear();
  P.CountInputSources = P.CountPragmaInfo = P.CountOutputInfo = P.OutputTextLength = 0;
  for (size_t I = 0; I < P.SourceNames.size(); I++) SourceNameMap.Add(P.SourceNames[I], IntToValue(static_cast<intptr_t>(I) + 1));

  // NormalizeText registers the main input first, so it is source 0, whose directory Include
  // searches for quoted names.
  std::string Text = NormalizeText(P.InputKind, P.InputName, P.InputText);
  PushInput(P.InputKind, P.InputName, std::move(Text), 0, 0);
  LineStart = true;
  while (!AtEnd()) MainPass();

  // Closes the last output item's inclusive end at the last byte written.
  if (!P.OutputInfo.empty()) P.OutputInfo.back().OutputEnd = P.OutputTextLength - 1;
}

// Handles one token per call: a directive, or a token written to the output.
void TPreprocessorRun::MainPass() {
  ReadToken();
  // The directive character is recognized only at the start of a line, with blanks before it
  // allowed.
  if (LineStart && IsDirectiveToken()) {
    Directive();
    return;
  }
  switch (Tok.Kind) {
    case tkWideLiteral:
      Emit("L");
      Emit(Tok.Text);
      LineStart = false;
      return;
    case tkNumber:
    case tkIdentifier:
    case tkLiteral:
      Emit(Tok.Text);
      LineStart = false;
      return;
    default: break;
  }
  const int32_t C = Tok.CodePoint;
  if (C < 0) return;  // U+FFFD and paste markers
  if (C == 10) {
    Emit(Tok.Text);
    LineStart = true;
  } else if (C == 0 || C == 9 || C == 11 || C == 12 || C == 13 || C == 32) {
    Emit(Tok.Text);
  } else {
    Emit(Tok.Text);
    LineStart = false;
  }
}

void TPreprocessorRun::Directive() {
  // The directive word is read raw, so a macro cannot supply it.
  SkipBlankTokens();
  const int32_t Code = static_cast<int32_t>(ValueToInt(DirectiveTable.Get(Tok.Text)));
  switch (Code) {
    case dcInclude:
    case dcIncludeNext:
    case dcIncludeOnce:
    case dcIncludeNextOnce: Include(Code); return;
    case dcDefine: DefineMacro(); return;
    case dcUndef: Undef(); return;
    case dcIf: If(); return;
    case dcIfdef: Ifdef(false); return;
    case dcIfndef: Ifdef(true); return;
    case dcElif:
    case dcElse: ElseOrElif(); return;
    case dcEndif: Endif(); return;
    case dcLine: Line(); return;
    case dcPragma: Pragma(); return;
    case dcError:
    case dcWarning: ErrorDirective(); return;
    default:
      // An unknown word, or no word at all, makes the rest of the line ignored.
      Warning("undefined statement: " + Tok.Text);
      SkipToLineEnd();
  }
}

void TPreprocessorRun::Include(int32_t Code) {
  // The _next forms skip the current file when searching; the _once forms do nothing for a name
  // already registered as a file source.
  const bool Next = Code == dcIncludeNext || Code == dcIncludeNextOnce;
  const bool Once = Code == dcIncludeOnce || Code == dcIncludeNextOnce;
  const std::string D = DirectiveString();
  std::string CurrentName;
  if (Next) {
    Warning(D + "include_next is a GCC extension!");
    // The name is taken from RunFile, the file last read, when that index lies within the sources.
    if (RunFile >= 0 && RunFile < P.CountInputSources) CurrentName = P.InputSources[static_cast<size_t>(RunFile)].Name;
  }
  // The file name is read with macro expansion, so a macro may supply it.
  SkipBlankTokensExpanded();
  bool Angle = false;
  std::string Name;
  // The angle form is read character by character up to >, since < does not start a literal; a
  // line end or the end of input before > is an error.
  if (IsToken('<')) {
    Angle = true;
    for (;;) {
      const int32_t C = NextChar();
      if (C == '>') break;
      if (C == 10 || C == 0) Error(D + "include: missing >");
      Name += EncodeCodePoint(C);
    }
  } else if (Tok.Kind == tkLiteral && Tok.Text.size() > 1 && Tok.Text[0] == '"') {
    if (Tok.Text.back() != '"') Error(D + "include: missing \"");
    // The quotes are stripped and the name is used with no escape processing.
    Name = Tok.Text.substr(1, Tok.Text.size() - 2);
  } else {
    Error(D + "include: missing filename");
  }
  const std::string Shown = Angle ? "<" + Name + ">" : "\"" + Name + "\"";
  // A name counts as seen when any file level or #line has registered it under exactly this
  // spelling, whichever path it was found by.
  if (Once && FindSource(skFile, Name) >= 0) return;
  const int32_t IncludeDepth = LastIncludeDepth + 1;

  // Search order: for a quoted name the main input's directory (not that of the including file),
  // then each include directory in order, then the name alone; the first candidate IncludeExists
  // accepts is read.
  std::vector<std::string> Candidates;
  if (!Angle && P.CountInputSources > 0) {
    const std::string& MainName = P.InputSources[0].Name;
    const size_t Slash = MainName.find_last_of("/\\");
    Candidates.push_back((Slash == std::string::npos ? std::string() : MainName.substr(0, Slash + 1)) + Name);
  }
  for (const std::string& Directory : P.IncludeDirectories) Candidates.push_back(Directory + Name);
  Candidates.push_back(Name);
  const std::string* Found = nullptr;
  for (const std::string& Candidate : Candidates) {
    if (Next && Candidate == CurrentName) continue;
    // A non-empty candidate that IsSafeAssetName rejects is passed over.
    if (!Candidate.empty() && !IsSafeAssetName(Candidate)) continue;
    if (P.IncludeExists && P.IncludeExists(Candidate)) {
      Found = &Candidate;
      break;
    }
  }
  if (!Found) Error(D + "include: File " + Shown + " not found");
  std::string Content;
  if (!P.IncludeRead || !P.IncludeRead(*Found, Content)) Error(D + "include: File " + Shown + " I/O error");
  // The depth limit is checked after the read, before the text is pushed.
  if (IncludeDepth > PreprocessorMaxIncludeDepth) Error(D + "include: File " + Shown + " nested too deeply");
  // Each file adds its size plus 16 to the same budget as macro replacements.
  ExpansionBytes += static_cast<int64_t>(Content.size()) + 16;
  if (ExpansionBytes > PreprocessorMaxExpansionBytes) Error(D + "include: File " + Shown + " makes the text too large");
  std::string Text = NormalizeText(skFile, Name, Content);
  // An included file starts at expansion depth 0, so macro nesting is counted afresh inside it.
  PushInput(skFile, Name, std::move(Text), 0, IncludeDepth);
}

void TPreprocessorRun::If() {
  // The group is counted before the condition is read, so a false condition's skip, which lowers
  // the count at its #endif, stays balanced.
  ConditionalDepth++;
  if (!EvaluateCondition()) SkipFalseGroups();
}

void TPreprocessorRun::Ifdef(bool Negate) {
  SkipBlankTokens();
  // Without an identifier no group is opened and the line is ignored.
  if (Tok.Kind != tkIdentifier) {
    Warning(DirectiveString() + (Negate ? "ifndef: missing identifier" : "ifdef: missing identifier"));
    SkipToLineEnd();
    return;
  }
  ConditionalDepth++;
  // Negate flips the test: #ifndef X holds when no defined macro is named X.
  const bool Condition = (FindDefinedMacro(Tok.Text) >= 0) != Negate;
  if (!Condition) SkipFalseGroups();
}

// Skips the false group and each following group whose #elif is false, stopping inside the first
// true #elif or #else, or after the #endif.
void TPreprocessorRun::SkipFalseGroups() {
  for (;;) {
    const int32_t Stop = SkipGroup();
    if (Stop == dcElif) {
      if (EvaluateCondition()) return;
      continue;
    }
    // For #else and #endif the rest of the directive line is ignored; text after #else is then
    // processed normally.
    SkipToLineEnd();
    return;
  }
}

// Skips lines up to the #elif or #else of the current group or its closing
// #endif and returns which of the three it stopped at.
int32_t TPreprocessorRun::SkipGroup() {
  // Tok starts as a line break so that no token is skipped before the first test; the directive
  // line's own line break then comes as the first token and simply passes.
  Tok.Kind = tkChar;
  Tok.CodePoint = 10;
  Tok.Text = "\n";
  int32_t Nesting = 1;
  for (;;) {
    while (!IsLineEndToken()) ReadRawToken();
    // Only the first non-blank token of a line can start a directive; raw reading lexes literals
    // and comments, so a directive character inside them is not taken for one.
    SkipBlankTokens();
    // Reaching the end of input inside a skipped group is an error.
    if (Tok.Kind == tkChar && Tok.CodePoint == 0) Error("missing #endif");
    if (!IsDirectiveToken()) continue;
    SkipBlankTokensExpanded();
    if (Tok.Kind != tkIdentifier) continue;
    const int32_t Code = static_cast<int32_t>(ValueToInt(DirectiveTable.Get(Tok.Text)));
    // Nested conditionals are counted so that their own #elif, #else and #endif are passed over.
    if (Code == dcIf || Code == dcIfdef || Code == dcIfndef) {
      Nesting++;
    } else if (Code == dcEndif) {
      if (--Nesting == 0) {
        ConditionalDepth--;
        return dcEndif;
      }
    } else if ((Code == dcElif || Code == dcElse) && Nesting == 1) {
      return Code;
    }
  }
}

void TPreprocessorRun::ElseOrElif() {
  // Reached only after a group was taken, so everything up to the matching #endif is skipped,
  // including any later #elif or #else; SkipGroup lowers the count there.
  if (ConditionalDepth == 0) Error("missing #if");
  while (SkipGroup() != dcEndif) {
  }
  SkipToLineEnd();
}

void TPreprocessorRun::Endif() {
  // An #endif of a group that was taken closes it here; skipped groups close inside SkipGroup.
  if (ConditionalDepth == 0) Error("missing #if");
  ConditionalDepth--;
  SkipToLineEnd();
}

void TPreprocessorRun::Line() {
  const std::string D = DirectiveString();
  SkipBlankTokensExpanded();
  if (Tok.Kind != tkNumber) {
    Warning(D + "line: missing number");
    SkipToLineEnd();
    return;
  }
  bool Unsigned;
  const int32_t Number = static_cast<int32_t>(ParseNumber(Tok.Text, Unsigned));
  const int32_t LevelLine = static_cast<int32_t>(static_cast<uint32_t>(Number) - 1u);
  // Depths are taken before the rest of the line is read, for the line break pushed at the end.
  const int32_t Expansion = LastExpansionDepth, Include = LastIncludeDepth;
  SkipBlankTokensExpanded();
  // Only a number: the line changes and the file stays.
  if (IsLineEndToken()) {
    RunLine = Number;
    if (!Stack.empty()) Stack.back().Line = LevelLine;
  } else {
    int32_t Source = RunFile;
    if (Tok.Kind == tkLiteral) {
      if (Tok.Text.size() < 2) Error(D + "line: string not closed");
      if (Tok.Text.back() != Tok.Text.front()) Error(D + "line: invalid string");
      // A quoted name is unescaped and registered as a file source; the current level is repointed
      // to it so later characters are tagged with it.
      Source = SourceIndexOf(skFile, Unescape(Tok.Text.substr(1, Tok.Text.size() - 2)));
    } else if (Tok.Kind == tkIdentifier) {
      // A bare identifier is taken as the file name as well.
      Source = SourceIndexOf(skFile, Tok.Text);
    }
    while (!IsLineEndToken()) ReadRawToken();
    RunFile = Source;
    RunLine = Number;
    if (!Stack.empty()) {
      Stack.back().Line = LevelLine;
      if (Source >= 0) Stack.back().SourceIndex = Source;
    }
  }
  // The line break consumed above is given back as a short text level, so MainPass still sees a
  // line end and sets LineStart; as a text level it does not advance any file's line count.
  PushInput(skText, "", "\n", Expansion, Include);
}

// Takes the rest of the line as written, without lexing or expansion, and consumes its line break,
// so no line break reaches the output for it.
void TPreprocessorRun::Pragma() {
  std::string Text;
  while (!AtEnd()) {
    const int32_t C = NextChar();
    if (C == 10) break;
    Text += EncodeCodePoint(C);
  }
  P.PragmaInfo.push_back({P.OutputTextLength + 1, std::move(Text)});
  P.CountPragmaInfo = static_cast<int32_t>(P.PragmaInfo.size());
}

void TPreprocessorRun::ErrorDirective() {
  // Both #error and #warning stop the run with the rest of the line as the message; its tokens are
  // read raw, and wide literals get their L back.
  SkipBlankChars();
  std::string Message;
  for (;;) {
    ReadRawToken();
    if (IsLineEndToken()) break;
    if (Tok.Kind == tkWideLiteral) Message += "L";
    Message += Tok.Text;
  }
  Error(Message);
}

// ---------------------------------------------------------------------------
// Macros

int32_t TPreprocessorRun::FindMacro(const std::string& Name) {
  // Finds entries whether defined or not, -1 when the name was never added.
  return static_cast<int32_t>(ValueToInt(MacroNames.Get(Name))) - 1;
}

int32_t TPreprocessorRun::FindDefinedMacro(const std::string& Name) {
  const int32_t Index = FindMacro(Name);
  return Index >= 0 && Macros[static_cast<size_t>(Index)].Defined ? Index : -1;
}

void TPreprocessorRun::AddMacro(const std::string& Name, std::vector<TMacroBodyItem> Body, int32_t ParameterCount,
                                bool Variadic, uint8_t BuiltIn) {
  // A redefinition reuses the entry in place, with no check that the body matches.
  int32_t Index = FindMacro(Name);
  if (Index < 0) {
    Macros.emplace_back();
    Index = static_cast<int32_t>(Macros.size()) - 1;
  }
  TMacro& Macro = Macros[static_cast<size_t>(Index)];
  Macro.Defined = true;
  Macro.Name = Name;
  Macro.Body = std::move(Body);
  Macro.ParameterCount = ParameterCount;
  Macro.Variadic = Variadic;
  Macro.BuiltIn = BuiltIn;
  MacroNames.Add(Name, IntToValue(static_cast<intptr_t>(Index) + 1));
}

void TPreprocessorRun::DefineMacro() {
  const std::string D = DirectiveString();
  SkipBlankTokens();
  if (Tok.Kind != tkIdentifier) {
    Warning(D + "define: missing macro name");
    SkipToLineEnd();
    return;
  }
  const std::string Name = Tok.Text;
  std::vector<std::string> Parameters;
  bool Variadic = false;
  // The token right after the name is read without skipping blanks: only a ( touching the name
  // makes a function-like macro, so #define F (x) gives an object-like macro whose body is (x).
  ReadRawToken();
  if (IsToken('(')) {
    for (;;) {
      SkipBlankTokens();
      // An ellipsis arrives as three separate dots: the current token and two peeked characters.
      if (IsToken('.') && PeekChar(0) == '.' && PeekChar(1) == '.') {
        NextChar();
        NextChar();
        Variadic = true;
        ReadRawToken();
        break;
      }
      if (Tok.Kind == tkIdentifier) {
        Parameters.push_back(Tok.Text);
        ReadRawToken();
        // After a name only a comma continues the list; anything else must be the closing ), as
        // must anything that is neither a name nor an ellipsis, so () gives no parameters.
        if (IsToken(',')) continue;
      }
      break;
    }
    if (!IsToken(')')) {
      Warning(D + "define: bad macro parameter");
      SkipToLineEnd();
      return;
    }
    // The token after ) is the first of the body.
    ReadRawToken();
  }
  while (Tok.Kind == tkChar && IsBlankCodePoint(Tok.CodePoint)) ReadRawToken();

  std::vector<TMacroBodyItem> Body;
  bool Stringized = false;
  // Appends one body item and hands it a pending Stringized flag, which is then cleared, so a #
  // marks only the item right after it.
  auto Append = [&](uint8_t Kind, int32_t ParameterIndex, std::string Text) {
    Body.push_back({Kind, ParameterIndex, std::move(Text), Stringized});
    Stringized = false;
  };
  while (!IsLineEndToken()) {
    // A backslash before a line break continues the definition: the body keeps a line break and
    // reading goes on; before the end of input the backslash is dropped.
    if (IsToken('\\') && (PeekChar(0) == 10 || PeekChar(0) == 0)) {
      // A continued definition keeps its line break in the body.
      if (PeekChar(0) == 10) NextChar();
      Append(biText, 0, "\n");
      ReadRawToken();
      continue;
    }
    // A directive character adds a marker item, which becomes the replacement character that
    // separates tokens when the body is rescanned. A single one stringizes the next item; a
    // doubled one pastes by trimming blanks from the text items before the marker.
    if (IsDirectiveToken()) {
      Append(biMarker, 0, "");
      ReadRawToken();
      if (IsDirectiveToken()) {
        // Pasting: the blanks written before the operator go, so that the
        // two pieces come out side by side.
        ReadRawToken();
        // Walks back from the item before the new marker, trimming trailing blanks of text items,
        // and stops at the first non-text item or at text that keeps something.
        for (size_t I = Body.size() - 1; I-- > 0;) {
          TMacroBodyItem& Item = Body[I];
          if (Item.Kind != biText) break;
          while (!Item.Text.empty() && IsBlankByte(Item.Text.back())) Item.Text.pop_back();
          if (!Item.Text.empty()) break;
        }
      } else {
        // The next appended item will be quoted and escaped in the replacement.
        Stringized = true;
      }
      while (Tok.Kind == tkChar && IsBlankOrLineBreak(Tok.CodePoint)) ReadRawToken();
      continue;
    }
    if (Tok.Kind == tkIdentifier && Tok.Text == "__VA_ARGS__") {
      // __VA_ARGS__ in a macro without ... drops the whole definition.
      if (!Variadic) {
        Warning(D + "define: __VA_ARGS__ not allowed here");
        return;
      }
      Append(biVariadic, 0, "");
    } else if (Tok.Kind == tkIdentifier) {
      // Parameters are matched by linear search; with a repeated name the first wins.
      int32_t Index = -1;
      for (size_t I = 0; I < Parameters.size(); I++) {
        if (Parameters[I] == Tok.Text) {
          Index = static_cast<int32_t>(I);
          break;
        }
      }
      if (Index >= 0)
        Append(biParameter, Index, "");
      else
        Append(biText, 0, Tok.Text);
    } else if (Tok.Kind == tkWideLiteral) {
      Append(biText, 0, "L" + Tok.Text);
    } else if (Tok.Kind != tkChar || Tok.CodePoint != 13) {
      Append(biText, 0, Tok.Text);
    }
    ReadRawToken();
  }
  // Parameter names are not kept; the body refers to them by index.
  AddMacro(Name, std::move(Body), static_cast<int32_t>(Parameters.size()), Variadic, bmNone);
}

void TPreprocessorRun::Undef() {
  SkipBlankTokens();
  if (Tok.Kind == tkIdentifier) {
    const int32_t Index = FindMacro(Tok.Text);
    // The entry stays with Defined cleared, so later lookups of this index stay valid; an unknown
    // name is ignored.
    if (Index >= 0) Macros[static_cast<size_t>(Index)].Defined = false;
  } else {
    Warning(DirectiveString() + "undef: missing macro name");
  }
  SkipToLineEnd();
}

// Reads the next token after macro expansion: each defined macro name pushes its replacement and
// the loop reads on from there, so the token returned is never a defined macro name.
void TPreprocessorRun::ReadToken() {
  for (;;) {
    // Source and line are taken before the name is read, so __FILE__ and __LINE__ report the level
    // the name starts on, even when it is the last one on that level.
    int32_t RememberedSource = -1, RememberedLine = 0;
    if (!Stack.empty()) {
      RememberedSource = Stack.back().SourceIndex;
      RememberedLine = Stack.back().Line;
    }
    ReadRawToken();
    if (Tok.Kind != tkIdentifier) return;
    const int32_t Index = FindDefinedMacro(Tok.Text);
    if (Index < 0) return;
    ExpandMacro(Index, RememberedSource, RememberedLine);
  }
}

// Pushes a macro's replacement for rescanning. A replacement nests one level
// deeper than the level its macro name was read from, so a macro that
// reaches its own name again, directly or through others, ends in an error
// instead of expanding forever; the total size of all replacements is bounded
// as well, against macros that double at every level.
void TPreprocessorRun::PushExpansion(const std::string& Name, std::string Text, int32_t NameDepth) {
  // A depth over PreprocessorMaxMacroNesting or a total over PreprocessorMaxExpansionBytes throws;
  // the text is pushed as a macro source named after the macro, at the current include depth.
  const int32_t Depth = NameDepth + 1;
  if (Depth > PreprocessorMaxMacroNesting) Error(Name + ": macro expansion nested too deeply");
  ExpansionBytes += static_cast<int64_t>(Text.size()) + 16;
  if (ExpansionBytes > PreprocessorMaxExpansionBytes) Error(Name + ": macro expansion too large");
  PushInput(skMacro, Name, std::move(Text), Depth, LastIncludeDepth);
}

void TPreprocessorRun::ExpandMacro(int32_t Index, int32_t RememberedSource, int32_t RememberedLine) {
  const std::string Name = Macros[static_cast<size_t>(Index)].Name;
  // The name's depth, taken when its first character was read.
  const int32_t NameDepth = TokenExpansionDepth;
  switch (Macros[static_cast<size_t>(Index)].BuiltIn) {
    case bmFile:
      if (RememberedSource < 0) Error(Name + ": Unknown file");
      // __FILE__ yields a quoted, escaped name: a name a\b.h comes out with its backslash doubled.
      PushExpansion(Name, "\"" + Stringize(P.InputSources[static_cast<size_t>(RememberedSource)].Name, true) + "\"",
                    NameDepth);
      return;
    case bmLine:
      if (RememberedSource < 0) Error(Name + ": Unknown line number");
      PushExpansion(Name, std::to_string(static_cast<int32_t>(static_cast<uint32_t>(RememberedLine) + 1u)), NameDepth);
      return;
    case bmTime:
    case bmDate: {
      const std::time_t Now = std::time(nullptr);
      std::tm Local{};
      // localtime_r is the POSIX form that fills the caller's struct.
      localtime_r(&Now, &Local);
      char Buffer[32];
      if (Macros[static_cast<size_t>(Index)].BuiltIn == bmTime) {
        std::snprintf(Buffer, sizeof Buffer, "\"%02d:%02d:%02d\"", Local.tm_hour, Local.tm_min, Local.tm_sec);
      } else {
        static const char* const Months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        // Month abbreviation, day padded to two digits with a zero, four-digit year, all in
        // quotes.
        std::snprintf(Buffer, sizeof Buffer, "\"%s %02d %04d\"", Months[Local.tm_mon % 12], Local.tm_mday,
                      Local.tm_year + 1900);
      }
      PushExpansion(Name, Buffer, NameDepth);
      return;
    }
    case bmPragma: {
      SkipBlankTokens();
      if (!IsToken('(')) Error(Name + ": missing (");
      SkipBlankTokens();
      if (Tok.Kind != tkLiteral) Error(Name + ": string was expected");
      if (Tok.Text.size() < 2) Error(Name + ": string not closed");
      if (Tok.Text.back() != Tok.Text.front()) Error(Name + ": invalid string");
      P.PragmaInfo.push_back({P.OutputTextLength + 1, Unescape(Tok.Text.substr(1, Tok.Text.size() - 2))});
      P.CountPragmaInfo = static_cast<int32_t>(P.PragmaInfo.size());
      SkipBlankTokens();
      if (!IsToken(')')) Error(Name + ": missing )");
      return;
    }
    default: break;
  }

  // A macro with no parameters and no ... expands without looking for arguments; only its text
  // items contribute.
  if (Macros[static_cast<size_t>(Index)].ParameterCount == 0 && !Macros[static_cast<size_t>(Index)].Variadic) {
    std::string Replacement;
    for (const TMacroBodyItem& Item : Macros[static_cast<size_t>(Index)].Body)
      if (Item.Kind == biText) Replacement += Stringize(Item.Text, Item.Stringized);
    PushExpansion(Name, std::move(Replacement), NameDepth);
    return;
  }

  std::vector<std::string> Arguments;
  // Blanks are skipped raw before the (, but not line breaks, so the call must open on the macro
  // name's line.
  SkipBlankTokens();
  if (IsToken('(')) {
    CollectArguments(Name, Arguments);
  } else if (Macros[static_cast<size_t>(Index)].ParameterCount > 0) {
    // Named parameters make the ( required.
    Error(Name + ": missing (");
  }
  // (A variadic macro without named parameters stands alone: the token read
  // in place of the "(" is dropped.)

  const TMacro& Macro = Macros[static_cast<size_t>(Index)];
  const size_t ParameterCount = static_cast<size_t>(Macro.ParameterCount);
  // The count must equal the parameter count, or reach it when variadic. CollectArguments adds
  // nothing for (), so F() fails for a one-parameter F.
  if (Arguments.size() < ParameterCount || (!Macro.Variadic && Arguments.size() > ParameterCount))
    Error(Name + ": Wrong amount of parameters");

  std::string Replacement;
  size_t Mark = 1;  // 1-based position just after the last substituted argument
  for (const TMacroBodyItem& Item : Macro.Body) {
    // A stringized item is wrapped in quotes and its text escaped: an argument "x" in quotes comes
    // out with its quotes escaped inside the new pair.
    if (Item.Stringized) Replacement += '"';
    switch (Item.Kind) {
      case biText: Replacement += Stringize(Item.Text, Item.Stringized); break;
      case biParameter:
        Replacement += Stringize(Arguments[static_cast<size_t>(Item.ParameterIndex)], Item.Stringized);
        Mark = Replacement.size() + 1;
        break;
      case biVariadic:
        // Variable arguments are joined again with commas and no blanks, since CollectArguments
        // dropped the blanks before each.
        if (Arguments.size() > ParameterCount) {
          for (size_t I = ParameterCount; I < Arguments.size(); I++) {
            if (I > ParameterCount) Replacement += ',';
            Replacement += Stringize(Arguments[I], Item.Stringized);
          }
          Mark = Replacement.size() + 1;
        } else {
          // No variable arguments: a comma written before them goes.
          size_t I = Replacement.size();
          while (I > Mark && IsBlankByte(Replacement[I - 1])) I--;
          // With #define P(f, ...) f(1, __VA_ARGS__), P(g) builds "g(1, ", trims back to the comma
          // and cuts it, giving g(1) once the ) is added; Mark keeps a comma that came from an
          // argument.
          if (I > Mark && Replacement[I - 1] == ',') Replacement.resize(I - 1);
        }
        break;
      // The marker separates the tokens around it at rescan and is dropped when emitted, so a ## b
      // is written as ab but rescanned as a and b.
      case biMarker: Replacement += ReplacementBytes; break;
      default: break;
    }
    if (Item.Stringized) Replacement += '"';
  }
  // The replacement is rescanned, so macros named in the body expand; arguments were already
  // expanded as they were collected.
  PushExpansion(Name, std::move(Replacement), NameDepth);
}

// Called with Tok on the (; collects arguments split at top-level commas.
void TPreprocessorRun::CollectArguments(const std::string& Name, std::vector<std::string>& Arguments) {
  // Arguments are expanded while they are read, so calls nest on the C++
  // stack: bound them like the replacements.
  if (++ArgumentNesting > PreprocessorMaxMacroNesting) Error(Name + ": macro expansion nested too deeply");
  SkipBlankTokens();
  // Reads until the closing ) or the end of input.
  while (!IsToken(')') && !(Tok.Kind == tkChar && Tok.CodePoint == 0)) {
    while (Tok.Kind == tkChar && IsBlankOrLineBreak(Tok.CodePoint)) ReadRawToken();
    // Blanks and line breaks before an argument are dropped, so a call may run over several lines.
    std::string Argument;
    int32_t Depth = 0;
    // Parentheses nest, so F((a, b), c) gives two arguments: (a, b) and c.
    while (!(Tok.Kind == tkChar && Tok.CodePoint == 0) && !(Depth == 0 && (IsToken(')') || IsToken(',')))) {
      if (IsToken('(')) {
        Argument += '(';
        Depth++;
      } else if (IsToken(')')) {
        Argument += ')';
        Depth--;
      } else {
        if (Tok.Kind == tkWideLiteral) Argument += 'L';
        Argument += Tok.Text;
      }
      // Reads with expansion: macros inside an argument are expanded before substitution, also for
      // an argument that is then stringized.
      ReadToken();
    }
    // After a comma the blanks are skipped; a ) reached that way ends the list without an empty
    // argument, so F(a,) gives one argument.
    if (IsToken(',')) SkipBlankTokens();
    Arguments.push_back(std::move(Argument));
  }
  // The end of input before the ) is an error.
  if (!IsToken(')')) Error(Name + ": missing )");
  // Only a successful collection lowers the count; an error ends the run anyway.
  ArgumentNesting--;
}

// ---------------------------------------------------------------------------
// #if expressions

bool TPreprocessorRun::EvaluateCondition() {
  // Levels pushed while reading the condition lie above StartDepth; only when all of them are used
  // up can a line break end the condition, so a break inside a macro replacement does not.
  const size_t StartDepth = Stack.size();
  std::string Expression;
  for (;;) {
    AtEnd();  // drops levels that are used up, such as an empty replacement
    if (Stack.size() <= StartDepth) {
      const int32_t C = PeekChar(0);
      if (C == 10 || C == 0) break;
    }
    ReadToken();
    if (LineComment && IsToken(10)) {
      // A line comment ends the condition together with its line; the line
      // break it took is given back so that the line is still there.
      PushInput(skText, "", "\n", LastExpansionDepth, LastIncludeDepth);
      break;
    }
    // The operand of defined is read raw, so the name is tested, not expanded.
    if (Tok.Kind == tkIdentifier && Tok.Text == "defined") {
      SkipBlankTokens();
      std::string Name;
      if (IsToken('(')) {
        SkipBlankTokens();
        if (Tok.Kind != tkIdentifier) Error("TERM: missing macro name");
        Name = Tok.Text;
        SkipBlankTokensExpanded();
        if (!IsToken(')')) Error("TERM: missing )");
      } else {
        if (Tok.Kind != tkIdentifier) Error("TERM: missing macro name");
        Name = Tok.Text;
      }
      // defined becomes 1L or 0L; ParseNumber drops the L.
      Expression += FindDefinedMacro(Name) >= 0 ? "1L" : "0L";
    } else if (Tok.Kind == tkIdentifier) {
      // Any identifier left after expansion counts as 0.
      Expression += "0";
    } else if (Tok.Kind == tkLiteral || Tok.Kind == tkWideLiteral) {
      // A character constant becomes its decimal value; a negative one starts with -, read later
      // as negation.
      Expression += std::to_string(CharacterConstantValue(Tok.Text, Tok.Kind == tkWideLiteral));
      if (Tok.Kind == tkWideLiteral) Expression += "L";
    } else if (Tok.Kind == tkNumber) {
      Expression += Tok.Text;
    } else if (!IsBlankOrLineBreak(Tok.CodePoint)) {
      // Other characters are copied; blanks are dropped, so the items are split again by the
      // tokenizer below.
      Expression += Tok.Text;
    }
  }
  return EvaluateExpressionText(Expression);
}

bool TPreprocessorRun::EvaluateExpressionText(const std::string& Text) {
  // Two-character operators are tried first at each position, so <= is not read as < and =.
  static const std::pair<const char*, uint8_t> Pairs[] = {
      {"!=", ecNotEqual},  {"&&", ecLogicalAnd}, {"<=", ecLessEqual},  {"<<", ecShiftLeft},
      {"==", ecEqual},     {">=", ecGreaterEqual}, {">>", ecShiftRight}, {"||", ecLogicalOr},
  };
  EvalItems.clear();
  size_t Position = 0;
  while (Position < Text.size()) {
    bool Matched = false;
    for (const auto& [Operator, Code] : Pairs) {
      if (Text.compare(Position, 2, Operator) == 0) {
        EvalItems.push_back({Code, Operator});
        Position += 2;
        Matched = true;
        break;
      }
    }
    if (Matched) continue;
    const size_t Start = Position;
    const int32_t C = DecodeAt(Text, Position);
    uint8_t Code = ecOther;
    switch (C) {
      case '!': Code = ecNot; break;
      case '%': Code = ecModulo; break;
      case '&': Code = ecAnd; break;
      case '(': Code = ecOpenParen; break;
      case ')': Code = ecCloseParen; break;
      case '*': Code = ecMultiply; break;
      case '+': Code = ecPlus; break;
      case ',': Code = ecComma; break;
      case '-': Code = ecMinus; break;
      case '/': Code = ecDivide; break;
      case ':': Code = ecColon; break;
      case '<': Code = ecLess; break;
      case '=': Code = ecAssign; break;
      case '>': Code = ecGreater; break;
      case '?': Code = ecQuestion; break;
      case '^': Code = ecXor; break;
      case '|': Code = ecOr; break;
      case '~': Code = ecComplement; break;
      default:
        // A number runs over digits and ASCII letters, so 0x1F and 12UL stay whole for
        // ParseNumber.
        if (IsDigit(C)) {
          Code = ecNumber;
          while (Position < Text.size() && (IsDigit(Text[Position]) || IsLetter(Text[Position]))) Position++;
        }
    }
    EvalItems.push_back({Code, Text.substr(Start, Position - Start)});
  }
  // A + or - at the start, or after an operator or (, is a prefix operator: in 3*-2 and (-1) it
  // negates, in 2-1 it subtracts.
  for (size_t I = 0; I < EvalItems.size(); I++) {
    TEvalTokenItem& Item = EvalItems[I];
    if (Item.Code != ecPlus && Item.Code != ecMinus) continue;
    const uint8_t Before = I == 0 ? 0 : EvalItems[I - 1].Code;
    if (I == 0 || (Before != ecNumber && Before != ecCloseParen && Before != ecOther))
      Item.Code = Item.Code == ecPlus ? ecUnaryPlus : ecNegate;
  }
  EvalPosition = 0;
  EvalNesting = 0;
  // Any nonzero result, signed or not, is true.
  return EvaluateExpression(0, true).Value != 0;
}

TEvalValue TPreprocessorRun::EvaluatePrimary(bool Evaluate) {
  // Running out of items where an operand is due, as in 1 +, is an error.
  if (EvalPosition >= EvalItems.size()) Error("TERM: truncated constant integral expression");
  const TEvalTokenItem& Item = EvalItems[EvalPosition++];
  TEvalValue Value;
  switch (Item.Code) {
    case ecNumber: {
      bool Unsigned;
      Value.Value = ParseNumber(Item.Text, Unsigned);
      Value.Signed = !Unsigned;
      return Value;
    }
    case ecOpenParen:
      // A parenthesized expression starts again at precedence 0 and must end on ).
      Value = EvaluateExpression(0, Evaluate);
      if (EvalPosition >= EvalItems.size()) Error("TERM: truncated constant integral expression");
      if (EvalItems[EvalPosition].Code != ecCloseParen) Error("TERM: a right parenthesis was expected");
      EvalPosition++;
      return Value;
    case ecComplement:
    case ecNot:
    case ecNegate:
    case ecUnaryPlus: {
      const uint8_t Code = Item.Code;
      // The operand is parsed at strength 13, above every binary operator, so a prefix binds only
      // to what follows it directly: -2*3 is (-2)*3.
      Value = EvaluateExpression(13, Evaluate);
      if (Code == ecComplement) Value.Value = ~Value.Value;
      if (Code == ecNegate) Value.Value = 0u - Value.Value;
      // ! gives a signed 0 or 1; unary + leaves the value as it is.
      if (Code == ecNot) Value = {true, Value.Value == 0 ? 1u : 0u};
      return Value;
    }
    default: break;
  }
  // An operator where an operand is due, as in 1 + * 2, gets its own message; other items such as
  // stray punctuation get the general one.
  if ((Item.Code >= ecDivide && Item.Code <= ecNot) || (Item.Code >= ecComma && Item.Code <= ecUnaryPlus))
    Error("TERM: rogue operator '" + Item.Text + "' in constant integral");
  Error("TERM: invalid token in constant integral expression");
}

namespace {

// Combines two values as 32-bit C arithmetic does: the result is unsigned if either side is,
// except for shifts, which keep the left side's signedness, and comparisons, which give a signed 0
// or 1.
TEvalValue ApplyBinary(uint8_t Code, TEvalValue A, TEvalValue B) {
  const bool Signed = A.Signed && B.Signed;
  const uint32_t X = A.Value, Y = B.Value;
  const int32_t SX = static_cast<int32_t>(X), SY = static_cast<int32_t>(Y);
  switch (Code) {
    case ecDivide:
    case ecModulo: {
      // A zero divisor is an error.
      if (Y == 0) throw Exception("TERM: divide by zero");
      if (Signed) {
        // Done in 64 bits, so INT32_MIN / -1 gives 2^31, which wraps to 0x80000000 rather than
        // overflowing a 32-bit division.
        const int64_t Q = Code == ecDivide ? int64_t{SX} / int64_t{SY} : int64_t{SX} % int64_t{SY};
        return {true, static_cast<uint32_t>(Q)};
      }
      return {false, Code == ecDivide ? X / Y : X % Y};
    }
    case ecMinus: return {Signed, X - Y};
    case ecPlus: return {Signed, X + Y};
    case ecMultiply: return {Signed, X * Y};
    case ecAnd: return {Signed, X & Y};
    case ecOr: return {Signed, X | Y};
    case ecXor: return {Signed, X ^ Y};
    // The shift count is masked to 0..31, so 1 << 33 gives 2.
    case ecShiftLeft: return {A.Signed, X << (Y & 31)};
    case ecShiftRight: {
      if (!A.Signed) return {false, X >> (Y & 31)};
      // A signed shift divides, truncating toward zero; 2^31 reads as INT32_MIN.
      const int64_t Divisor = (Y & 31) == 31 ? int64_t{INT32_MIN} : int64_t{1} << (Y & 31);
      // -7 >> 1 gives -3 here, rounding toward zero.
      return {true, static_cast<uint32_t>(int64_t{SX} / Divisor)};
    }
    case ecLess: return {true, Signed ? SX < SY : X < Y};
    case ecLessEqual: return {true, Signed ? SX <= SY : X <= Y};
    case ecGreater: return {true, Signed ? SX > SY : X > Y};
    case ecGreaterEqual: return {true, Signed ? SX >= SY : X >= Y};
    case ecEqual: return {true, X == Y};
    case ecNotEqual: return {true, X != Y};
    case ecLogicalAnd: return {true, X != 0 && Y != 0};
    case ecLogicalOr: return {true, X != 0 || Y != 0};
    // The comma yields its right side.
    case ecComma: return B;
    default: return A;
  }
}

}  // namespace

// Precedence climbing: a primary, then each binary operator stronger than MinimumPrecedence, whose
// right side is parsed at that operator's strength, so equal strengths group to the left: 8-2-1
// gives (8-2)-1 = 5.
TEvalValue TPreprocessorRun::EvaluateExpression(int32_t MinimumPrecedence, bool Evaluate) {
  // Parentheses and prefix operators recurse; a bound keeps malformed or
  // generated expressions from exhausting the stack.
  struct TNestingGuard {
    int32_t& Nesting;
    explicit TNestingGuard(int32_t& N) : Nesting(N) { Nesting++; }
    ~TNestingGuard() { Nesting--; }
  } Guard(EvalNesting);
  // The guard lowers the count on every exit, the exception included.
  if (EvalNesting > PreprocessorMaxExpressionNesting) Error("TERM: expression nested too deeply");

  TEvalValue Value = EvaluatePrimary(Evaluate);
  while (EvalPosition < EvalItems.size()) {
    const uint8_t Code = EvalItems[EvalPosition].Code;
    if (IsBinaryOperator(Code)) {
      const int32_t Strength = Precedence[Code];
      if (Strength <= MinimumPrecedence) return Value;
      EvalPosition++;
      // || after a nonzero value and && after zero do not use their right side: it is parsed with
      // Evaluate off, and the result is a signed 1 or 0.
      if ((Code == ecLogicalOr && Value.Value != 0) || (Code == ecLogicalAnd && Value.Value == 0)) {
        EvaluateExpression(Strength, false);
        if (Evaluate) Value = {true, Code == ecLogicalOr ? 1u : 0u};
        continue;
      }
      const TEvalValue Right = EvaluateExpression(Strength, Evaluate);
      Value = ApplyBinary(Code, Value, Right);
      continue;
    }
    // ? binds at strength 2 and the test uses >=, so a ? b : c ? d : e nests to the right; both
    // branches are parsed, only the chosen one with Evaluate on, and commas end them.
    if (Code == ecQuestion && Precedence[ecQuestion] >= MinimumPrecedence) {
      EvalPosition++;
      const bool Condition = Value.Value != 0;
      const TEvalValue First = EvaluateExpression(2, Evaluate && Condition);
      if (EvalPosition >= EvalItems.size()) Error("TERM: truncated constant integral expression");
      if (EvalItems[EvalPosition].Code != ecColon) Error("TERM: a colon was expected");
      EvalPosition++;
      const TEvalValue Second = EvaluateExpression(2, Evaluate && !Condition);
      if (Evaluate) Value = Condition ? First : Second;
      continue;
    }
    // Any other item, such as ) or :, ends this level and is left to the caller.
    return Value;
  }
  return Value;
}

// ---------------------------------------------------------------------------
// The object

bool PreprocessorAssetExists(const std::string& Name) { return Assets && Assets->AssetExists(Name); }

// Reads a whole asset into Text, sized from the stream first; false when there is no asset store
// or stream, the size is unknown or too large for a string, or the read comes up short.
bool PreprocessorAssetRead(const std::string& Name, std::string& Text) {
  if (!Assets) return false;
  const std::unique_ptr<TStream> Stream = Assets->GetAssetStream(Name);
  if (!Stream) return false;
  const int64_t Size = Stream->GetSize();
  if (Size < 0 || static_cast<uint64_t>(Size) > Text.max_size()) return false;
  Text.assign(static_cast<size_t>(Size), '\0');
  return Stream->ReadExact(Text.data(), Size);
}

// The include callbacks default to the global asset store; a caller can replace IncludeExists and
// IncludeRead, or clear them, which makes every #include fail.
TPreprocessor::TPreprocessor(char DirectiveCharacter)
    : DirectiveChar(DirectiveCharacter), IncludeExists(PreprocessorAssetExists), IncludeRead(PreprocessorAssetRead) {}

TPreprocessor::~TPreprocessor() = default;

void TPreprocessor::Process(std::string& Output, const std::string& Input) {
  InputText = Input;
  TPreprocessorRun Run(*this);
  Run.Execute();
  Output = OutputText;
}
