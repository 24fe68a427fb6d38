#include "graphics/BrixPreprocessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "framework/Brix.h"
#include "framework/BrixStream.h"
#include "framework/Exception.h"
#include "tests/TestSupport.h"

namespace {

// Include files held in memory; every name the preprocessor asks about is
// recorded, and names in Unreadable exist but fail to read.
struct TMemoryFiles {
  // Contents by name; a name found here and not in Unreadable reads successfully.
  std::map<std::string, std::string> Files;
  // Names reported as existing whose read then fails, which drives the "I/O error" messages rather
  // than "not found".
  std::set<std::string> Unreadable;
  // Every name passed to IncludeExists, in order, so tests can check the lookup sequence.
  std::vector<std::string> Asked;

  // The lambdas capture this, so the TMemoryFiles must outlive every Process call on P.
  void Attach(TPreprocessor& P) {
    P.IncludeExists = [this](const std::string& Name) {
      Asked.push_back(Name);
      return Files.count(Name) > 0 || Unreadable.count(Name) > 0;
    };
    // An Unreadable name fails here even though IncludeExists accepted it.
    P.IncludeRead = [this](const std::string& Name, std::string& Text) {
      auto It = Files.find(Name);
      if (It == Files.end() || Unreadable.count(Name)) return false;
      Text = It->second;
      return true;
    };
  }
};

// Directive is the character that starts directive lines, Defines is copied to P.Defines, and
// Files, when set, is attached to each run.
struct TRunOptions {
  char Directive = '#';
  std::vector<std::string> Defines;
  TMemoryFiles* Files = nullptr;
};

// Output starts empty on each call because a new string is passed every time.
std::string Preprocess(const std::string& Text, const TRunOptions& Options = {}) {
  TPreprocessor P(Options.Directive);
  P.Defines = Options.Defines;
  if (Options.Files) Options.Files->Attach(P);
  std::string Output;
  P.Process(Output, Text);
  return Output;
}

// The message a run raises, or "(no error)".
std::string ErrorOf(const std::string& Text, const TRunOptions& Options = {}) {
  try {
    Preprocess(Text, Options);
  } catch (const Exception& E) {
    return E.what();
  }
  return "(no error)";
}

// C tokens of a text, whitespace dropped, so that outputs that differ only in
// spacing and line layout compare equal.
std::vector<std::string> CTokens(const std::string& S) {
  // Three-character punctuators come first so that "<<=" is not split into "<<" and "=". The first
  // entry that matches wins.
  static const char* const Punctuators[] = {"<<=", ">>=", "...", "->", "++", "--", "<<", ">>", "<=", ">=", "==",
                                            "!=",  "&&",  "||",  "*=", "/=", "%=", "+=", "-=", "&=", "^=", "|=", "##"};
  std::vector<std::string> Tokens;
  size_t I = 0;
  auto IsIdent = [](char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_'; };
  while (I < S.size()) {
    const char C = S[I];
    if (std::isspace(static_cast<unsigned char>(C))) {
      I++;
      continue;
    }
    const size_t Start = I;
    if (C == '"' || C == '\'') {
      I++;
      while (I < S.size() && S[I] != C) I += S[I] == '\\' ? 2 : 1;
      I = std::min(I + 1, S.size());
    } else if (std::isdigit(static_cast<unsigned char>(C)) ||
               (C == '.' && I + 1 < S.size() && std::isdigit(static_cast<unsigned char>(S[I + 1])))) {
      I++;
      while (I < S.size()) {
        if ((S[I] == '+' || S[I] == '-') && std::strchr("eEpP", S[I - 1]))
          I++;
        else if (IsIdent(S[I]) || S[I] == '.')
          I++;
        else
          break;
      }
    } else if (IsIdent(C)) {
      while (I < S.size() && IsIdent(S[I])) I++;
    } else {
      // If no punctuator matches, this single step makes the character a token of its own.
      I++;
      for (const char* P : Punctuators) {
        if (S.compare(Start, std::strlen(P), P) == 0) {
          I = Start + std::strlen(P);
          break;
        }
      }
    }
    Tokens.push_back(S.substr(Start, I - Start));
  }
  return Tokens;
}

// Joining with single blanks makes two token lists compare as strings, and a failure prints them
// readably.
std::string Joined(const std::vector<std::string>& Tokens) {
  std::string Result;
  for (const std::string& T : Tokens) Result += (Result.empty() ? "" : " ") + T;
  return Result;
}

// ---------------------------------------------------------------------------
// Conformance with the C preprocessor. Expected holds what GCC's
// "cpp -P -undef -nostdinc -std=c99" printed for each input; CppAgreesWithTheTable
// runs cpp again, when it is installed, to show that the table is its output.
// The inputs keep to what this preprocessor shares with C. It departs on
// purpose for self-referring macros, pastes that would have to form a new
// token, function-like names without "(", empty argument lists, arguments
// whose first token is a macro, 32-bit #if arithmetic, the blanks and quotes
// kept or escaped in stringized arguments, and the empty (null) directive;
// the behaviour tests below cover those.

struct TConformanceCase {
  const char* Name;
  const char* Input;
  const char* Expected;
};

// Each entry's Expected text is compared as tokens only. The indentation in LineAfterComment's
// output, for example, does not matter.
const TConformanceCase ConformanceCases[] = {
    {"ObjectLike",
     R"pp(#define A 1
#define B A + A
A B
)pp",
     R"pp(1 1 + 1
)pp"},
    {"Redefine",
     R"pp(#define A 1
A
#undef A
A
#define A 2
A
)pp",
     R"pp(1
A
2
)pp"},
    {"ChainedObjectLike",
     R"pp(#define A B
#define B C
#define C done
A
)pp",
     R"pp(done
)pp"},
    {"FunctionLike",
     R"pp(#define F(x, y) x + y
F(1, 2) F(a,b)
)pp",
     R"pp(1 + 2 a + b
)pp"},
    {"NestedParentheses",
     R"pp(#define F(x, y) [x|y]
F((a, b), c) F(f(1, 2), (3))
)pp",
     R"pp([(a, b)|c] [f(1, 2)|(3)]
)pp"},
    {"NestedCalls",
     R"pp(#define F(x, y) x + y
F(F(1, 2), 3)
)pp",
     R"pp(1 + 2 + 3
)pp"},
    {"CallOverLines",
     R"pp(#define F(x, y) x + y
F(1,
  2) after
)pp",
     R"pp(1 + 2 after
)pp"},
    {"ObjectLikeNamesFunctionLike",
     R"pp(#define F(x) <x>
#define G F
G(1) G (2)
)pp",
     R"pp(<1> <2>
)pp"},
    {"ArgumentMacroExpanded",
     R"pp(#define N 4
#define F(x) (x)
F(1 + N) F(N)
)pp",
     R"pp((1 + 4) (4)
)pp"},
    {"ParameterNotInString",
     R"pp(#define F(x) "x" x
F(7)
)pp",
     R"pp("x" 7
)pp"},
    {"Stringize",
     R"pp(#define S(x) #x
S(hello) S(a + b) S(1.5)
)pp",
     R"pp("hello" "a + b" "1.5"
)pp"},
    {"StringizeEscapes",
     R"pp(#define S(x) #x
S("a\n") S("")
)pp",
     R"pp("\"a\\n\"" "\"\""
)pp"},
    {"StringizeWithSpace",
     R"pp(#define S(x) # x
S(word)
)pp",
     R"pp("word"
)pp"},
    {"PasteIdentifiers",
     R"pp(#define CAT(a, b) a ## b
CAT(foo, bar) CAT(x, 1) CAT(1, 2)
)pp",
     R"pp(foobar x1 12
)pp"},
    {"PasteWithoutBlanks",
     R"pp(#define CAT(a,b) a##b
CAT(left,right)
)pp",
     R"pp(leftright
)pp"},
    {"PasteObjectLike",
     R"pp(#define AB a ## b
AB
)pp",
     R"pp(ab
)pp"},
    {"PasteTextAndParameter",
     R"pp(#define P(x) prefix_ ## x
P(one) P(2)
)pp",
     R"pp(prefix_one prefix_2
)pp"},
    {"PasteOperator",
     R"pp(#define CAT(a, b) a ## b
CAT(<, =) CAT(&, &)
)pp",
     R"pp(<= &&
)pp"},
    {"Variadic",
     R"pp(#define V(...) f(__VA_ARGS__)
V(1, 2, 3) V(x)
)pp",
     R"pp(f(1, 2, 3) f(x)
)pp"},
    {"VariadicNamed",
     R"pp(#define V(a, ...) g(a, __VA_ARGS__)
V(x, y) V(x, y, z)
)pp",
     R"pp(g(x, y) g(x, y, z)
)pp"},
    {"Continuation",
     R"pp(#define X 1 + \
 2
X
)pp",
     R"pp(1 + 2
)pp"},
    {"CommentsAreBlanks",
     R"pp(a/* comment */b
c // line comment
d
)pp",
     R"pp(a b
c
d
)pp"},
    {"CommentBeforeDirective",
     R"pp(  /* c */ # define A 1
A
)pp",
     R"pp(1
)pp"},
    {"CommentInDefine",
     R"pp(#define A 1 /* one */ + 2 // end
A
)pp",
     R"pp(1 + 2
)pp"},
    {"DigraphDirective",
     R"pp(%:define A 1
A
%:if A
yes
%:endif
)pp",
     R"pp(1
yes
)pp"},
    {"Ifdef",
     R"pp(#define A
#ifdef A
yes
#endif
#ifdef B
no
#endif
)pp",
     R"pp(yes
)pp"},
    {"Ifndef",
     R"pp(#ifndef A
yes
#else
no
#endif
)pp",
     R"pp(yes
)pp"},
    {"ElifChain",
     R"pp(#define N 2
#if N == 1
one
#elif N == 2
two
#elif N == 3
three
#else
other
#endif
)pp",
     R"pp(two
)pp"},
    {"ElifAfterTrue",
     R"pp(#if 1
first
#elif 1
second
#else
third
#endif
)pp",
     R"pp(first
)pp"},
    {"NestedGroups",
     R"pp(#if 1
#if 0
no
#else
inner
#endif
outer
#endif
)pp",
     R"pp(inner
outer
)pp"},
    {"SkippedNestedGroups",
     R"pp(#if 0
#if 1
no
#else
no
#endif
#elif 1
yes
#endif
)pp",
     R"pp(yes
)pp"},
    {"SkippedUnknownDirectives",
     R"pp(#if 0
#foo bar
#define A 1
#endif
A
)pp",
     R"pp(A
)pp"},
    {"DefinedForms",
     R"pp(#define A
#if defined(A) && defined A && !defined(B) && !defined B
yes
#endif
)pp",
     R"pp(yes
)pp"},
    {"UndefinedIdentifierIsZero",
     R"pp(#if UNKNOWN == 0 && !UNKNOWN
yes
#endif
)pp",
     R"pp(yes
)pp"},
    {"Line",
     R"pp(a __LINE__
b
__LINE__
)pp",
     R"pp(a 1
b
3
)pp"},
    {"LineDirective",
     R"pp(#line 100
__LINE__
__LINE__
)pp",
     R"pp(100
101
)pp"},
    {"LineDirectiveWithFile",
     R"pp(#line 7 "name.glsl"
__FILE__ __LINE__
)pp",
     R"pp("name.glsl" 7
)pp"},
    {"Precedence",
     R"pp(#if 2 + 3 * 4 == 14 && (2 + 3) * 4 == 20
yes
#endif
)pp",
     R"pp(yes
)pp"},
    {"Associativity",
     R"pp(#if 3 - 1 - 1 == 1 && 100 / 10 / 5 == 2 && 1 / 2 * 2 == 0
yes
#endif
)pp",
     R"pp(yes
)pp"},
    {"DivisionTruncates",
     R"pp(#if -7 / 2 == -3 && -7 % 2 == -1 && 7 % 3 == 1
yes
#endif
)pp",
     R"pp(yes
)pp"},
    {"Shifts",
     R"pp(#if 1 << 4 == 16 && 256 >> 4 == 16
yes
#endif
)pp",
     R"pp(yes
)pp"},
    {"Radixes",
     R"pp(#if 0x10 == 16 && 010 == 8 && 0XfF == 255 && 10u == 10 && 7L == 7
yes
#endif
)pp",
     R"pp(yes
)pp"},
    {"Bitwise",
     R"pp(#if (3 & 5) == 1 && (3 | 5) == 7 && (3 ^ 5) == 6 && ~0 == -1
yes
#endif
)pp",
     R"pp(yes
)pp"},
    {"Comparisons",
     R"pp(#if 3 >= 3 && 3 <= 3 && 2 != 3 && 5 > 3 > 0 && !(2 < 1)
yes
#endif
)pp",
     R"pp(yes
)pp"},
    {"Unary",
     R"pp(#if -(-3) == 3 && +2 == 2 && !0 == 1 && - - 1 == 1
yes
#endif
)pp",
     R"pp(yes
)pp"},
    {"Conditional",
     R"pp(#if 1 ? 2 : 3
a
#endif
#if 0 ? 1 : 0
b
#endif
#if (1 ? 0 ? 3 : 4 : 5) == 4
c
#endif
)pp",
     R"pp(a
c
)pp"},
    {"LogicalShortCircuitValues",
     R"pp(#if (0 || 2) == 1 && (3 && 4) == 1 && (0 && 1) == 0
yes
#endif
)pp",
     R"pp(yes
)pp"},
    {"SignedAndUnsigned",
     R"pp(#if -1 < 0
a
#endif
#if -1 < 0u
b
#endif
#if -1 > 0u
c
#endif
)pp",
     R"pp(a
c
)pp"},
    {"CharacterConstant",
     R"pp(#if 'A' == 65 && '0' + 1 == '1'
yes
#endif
)pp",
     R"pp(yes
)pp"},
    {"MacrosInCondition",
     R"pp(#define N 4
#define SQ(x) ((x) * (x))
#if SQ(N) == 16 && N * 2 == 8
yes
#endif
)pp",
     R"pp(yes
)pp"},
    {"UndefInsideGroup",
     R"pp(#define A 1
#if A
#undef A
#endif
#ifdef A
no
#else
undone
#endif
)pp",
     R"pp(undone
)pp"},
    {"StringsPassThrough",
     R"pp("a // not a comment" '/' "/* no */"
)pp",
     R"pp("a // not a comment" '/' "/* no */"
)pp"},
    {"MacroNameInString",
     R"pp(#define A 1
"A" A
)pp",
     R"pp("A" 1
)pp"},
    {"LineAfterContinuation",
     R"pp(#define X 1 + \
 2
__LINE__
)pp",
     R"pp(3
)pp"},
    {"LineAfterSkippedGroup",
     R"pp(#if 0
a
b
#endif
__LINE__
)pp",
     R"pp(5
)pp"},
    {"LineAfterComment",
     R"pp(/* a
b */ __LINE__
)pp",
     R"pp(     2
)pp"},
    {"ParenthesisInStringArgument",
     R"pp(#define F(x, y) y x
F(")", ok) F(',', z)
)pp",
     R"pp(ok ")" z ','
)pp"},
    {"CommentInCondition",
     R"pp(#if 1 /* c */ + 1 == 2 // two
yes
#endif
)pp",
     R"pp(yes
)pp"},
    {"StringInBody",
     R"pp(#define S "#x" '#'
S
)pp",
     R"pp("#x" '#'
)pp"},
    {"ObjectLikeWithParenthesizedBody",
     R"pp(#define P (1)
P P(2)
)pp",
     R"pp((1) (1)(2)
)pp"},
    {"IfdefFunctionLike",
     R"pp(#define F(x) x
#ifdef F
yes
#endif
)pp",
     R"pp(yes
)pp"},
    {"UndefNeverDefined",
     R"pp(#undef NEVER
ok
)pp",
     R"pp(ok
)pp"},
    {"ExpandedArgumentStringized",
     R"pp(#define S(x) #x
#define XS(x) S(x)
#define V 42
XS(+V)
)pp",
     R"pp("+42"
)pp"},
    {"MacroInsideParenthesizedArgument",
     R"pp(#define N 4
#define F(x) [x]
F((N))
)pp",
     R"pp([(4)]
)pp"},
    {"DirectiveAfterBlanks",
     R"pp(   #   define A 3
	#if A == 3
yes
	#endif
)pp",
     R"pp(yes
)pp"},
    {"UnbalancedGroupsInSkippedText",
     R"pp(#ifdef NONE
#ifndef X
#else
#endif
#else
else
#endif
)pp",
     R"pp(else
)pp"},
    {"NumbersAreOneToken",
     R"pp(#define e 9
1e 0x1e e
)pp",
     R"pp(1e 0x1e 9
)pp"},
};

// A case that raises is recorded as a failure and the loop goes on, so one broken case does not
// hide the others. SCOPED_TRACE names the case in any failure.
TEST(PreprocessorConformance, MatchesTheCPreprocessor) {
  for (const TConformanceCase& Case : ConformanceCases) {
    SCOPED_TRACE(Case.Name);
    std::string Output;
    try {
      Output = Preprocess(Case.Input);
    } catch (const Exception& E) {
      ADD_FAILURE() << "raised " << E.what();
      continue;
    }
    EXPECT_EQ(Joined(CTokens(Case.Expected)), Joined(CTokens(Output)));
  }
}

TEST(PreprocessorConformance, CppAgreesWithTheTable) {
  // Probes for cpp by reading one line of its version output. With no cpp, or no output, the test
  // is skipped rather than failed.
  FILE* Probe = popen("cpp --version 2>/dev/null", "r");
  char Line[256];
  const bool Available = Probe && std::fgets(Line, sizeof Line, Probe) != nullptr;
  if (Probe) pclose(Probe);
  if (!Available) GTEST_SKIP() << "cpp is not installed";
  TTestTempDir Dir;
  const std::string Path = (Dir.Path() / "case.c").string();
  for (const TConformanceCase& Case : ConformanceCases) {
    SCOPED_TRACE(Case.Name);
    // Binary mode keeps the input's line endings unchanged.
    std::ofstream(Path, std::ios::binary) << Case.Input;
    // The path is single-quoted for the shell, and 2>&1 puts cpp's diagnostics into Output so that
    // they show when the exit status is nonzero.
    FILE* Pipe = popen(("cpp -P -undef -nostdinc -std=c99 '" + Path + "' 2>&1").c_str(), "r");
    ASSERT_NE(nullptr, Pipe);
    std::string Output;
    while (std::fgets(Line, sizeof Line, Pipe)) Output += Line;
    // pclose returns cpp's exit status; 0 means cpp accepted the input.
    EXPECT_EQ(0, pclose(Pipe)) << Output;
    EXPECT_EQ(Joined(CTokens(Case.Expected)), Joined(CTokens(Output)));
  }
}

// The token comparison itself must tell different streams apart.
TEST(PreprocessorConformance, TokenComparisonSeesRealDifferences) {
  // Line breaks and extra blanks vanish, but a blank between "-" and "-" keeps them two tokens,
  // and the blanks inside a string literal are part of the token.
  EXPECT_EQ(CTokens("a  +\n b"), CTokens("a+b"));
  EXPECT_NE(CTokens("a b"), CTokens("ab"));
  EXPECT_NE(CTokens("- -"), CTokens("--"));
  EXPECT_NE(CTokens("\"a b\""), CTokens("\"a  b\""));
  // The literal "\"s\\\"t\"" shows the escaped quote staying inside one string token.
  EXPECT_EQ((std::vector<std::string>{"x", "+=", "1e+5", "'a'", "\"s\\\"t\""}), CTokens("x+=1e+5'a'\"s\\\"t\""));
}


// ---------------------------------------------------------------------------
// Every error the preprocessor raises, each from an input of its own.

struct TErrorCase {
  const char* Name;
  std::string Input;
  std::string Message;
  // Most cases use '#'; the others show that the chosen character appears in the messages where it
  // should.
  char Directive = '#';
};

// All cases share one TMemoryFiles that holds no file contents, so every include either fails as
// not found or, for locked.h, reads with an error. Two cases show rules of their own: "missing
// #if" always spells "#" even with '$', and dividing by zero is raised even in the right operand
// of "0 &&", which is never used.
TEST(PreprocessorErrors, RaiseTheirMessages) {
  const TErrorCase Cases[] = {
      {"IncludeAngleNotClosed", "#include <a.h\nx\n", "#include: missing >"},
      {"IncludeQuoteNotClosed", "#include \"a.h", "#include: missing \""},
      {"IncludeWithoutName", "#include a.h\n", "#include: missing filename"},
      {"IncludeSingleQuotes", "#include 'a.h'\n", "#include: missing filename"},
      {"IncludeQuotedNotFound", "#include \"none.h\"\n", "#include: File \"none.h\" not found"},
      {"IncludeAngleNotFound", "#include <none.h>\n", "#include: File <none.h> not found"},
      {"IncludeQuotedUnreadable", "#include \"locked.h\"\n", "#include: File \"locked.h\" I/O error"},
      {"IncludeAngleUnreadable", "#include <locked.h>\n", "#include: File <locked.h> I/O error"},
      {"DirectiveCharacterInMessages", "$include nothing\n", "$include: missing filename", '$'},
      {"ElifWithoutIf", "a\n#elif 1\n", "missing #if"},
      {"ElseWithoutIf", "#else\n", "missing #if"},
      {"EndifWithoutIf", "#if 1\n#endif\n#endif\n", "missing #if"},
      {"EndifMessageAlwaysShowsHash", "$endif\n", "missing #if", '$'},
      {"IfNotClosed", "#if 0\na\n", "missing #endif"},
      {"IfdefNotClosed", "#ifdef A\n#if 1\n#endif\n", "missing #endif"},
      {"LineNameNotClosed", "#line 5 \"", "#line: string not closed"},
      {"LineNameQuotesDiffer", "#line 5 \"name'\n", "#line: invalid string"},
      {"Error", "#error  stop /* here */ now\nnext\n", "stop   now"},
      {"Warning", "#warning rest of the line\n", "rest of the line"},
      {"ErrorTakesTheNextLine", "#error\nthe next line\n", "the next line"},
      {"FunctionLikeWithoutParenthesis", "#define F(x) x\nF + 1\n", "F: missing ("},
      {"PragmaWithoutParenthesis", "_Pragma \"x\"\n", "_Pragma: missing ("},
      {"PragmaWithoutString", "_Pragma(x)\n", "_Pragma: string was expected"},
      {"PragmaStringNotClosed", "_Pragma(\"", "_Pragma: string not closed"},
      {"PragmaQuotesDiffer", "_Pragma(\"x')\n", "_Pragma: invalid string"},
      {"PragmaWithoutClosingParenthesis", "_Pragma(\"x\" y)\n", "_Pragma: missing )"},
      {"ArgumentsNotClosed", "#define F(x) x\nF(1, (2)\n", "F: missing )"},
      {"TooManyArguments", "#define F(x) x\nF(1, 2)\n", "F: Wrong amount of parameters"},
      {"TooFewArguments", "#define F(x, y) x\nF(1)\n", "F: Wrong amount of parameters"},
      {"EmptyParenthesesPassNoArgument", "#define F(x) x\nF()\n", "F: Wrong amount of parameters"},
      {"TooFewBeforeVariableArguments", "#define F(x, ...) x\nF()\n", "F: Wrong amount of parameters"},
      {"DefinedWithoutName", "#if defined\n#endif\n", "TERM: missing macro name"},
      {"DefinedNumber", "#if defined 1\n#endif\n", "TERM: missing macro name"},
      {"DefinedParenthesisWithoutName", "#if defined(+)\n#endif\n", "TERM: missing macro name"},
      {"DefinedWithoutClosingParenthesis", "#if defined(A\n#endif\n", "TERM: missing )"},
      {"ExpressionEndsAfterOperator", "#if 1 +\n#endif\n", "TERM: truncated constant integral expression"},
      {"EmptyExpression", "#if\n#endif\n", "TERM: truncated constant integral expression"},
      {"ParenthesisNotClosed", "#if (1\n#endif\n", "TERM: truncated constant integral expression"},
      {"ConditionalWithoutColon", "#if 1 ? 2\n#endif\n", "TERM: truncated constant integral expression"},
      {"RightParenthesisExpected", "#if (1 : 2)\n#endif\n", "TERM: a right parenthesis was expected"},
      {"RogueOperator", "#if * 2\n#endif\n", "TERM: rogue operator '*' in constant integral"},
      {"RogueTwoCharacterOperator", "#if 1 + && 2\n#endif\n", "TERM: rogue operator '&&' in constant integral"},
      {"InvalidToken", "#if = 1\n#endif\n", "TERM: invalid token in constant integral expression"},
      {"InvalidCharacter", "#if 1 + @\n#endif\n", "TERM: invalid token in constant integral expression"},
      {"ColonExpected", "#if 1 ? 2 ) 3\n#endif\n", "TERM: a colon was expected"},
      {"DivideByZero", "#if 1 / 0\n#endif\n", "TERM: divide by zero"},
      {"ModuloByZero", "#if 1 % (2 - 2)\n#endif\n", "TERM: divide by zero"},
      {"DivideByZeroNotEvaluated", "#if 0 && 1 / 0\n#endif\n", "TERM: divide by zero"},
  };
  // locked.h exists only in Unreadable, so IncludeRead fails for it.
  TMemoryFiles Files;
  Files.Unreadable = {"locked.h"};
  for (const TErrorCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TRunOptions Options;
    Options.Directive = Case.Directive;
    Options.Files = &Files;
    EXPECT_EQ(Case.Message, ErrorOf(Case.Input, Options));
  }
}

// The #error inside the skipped #else group is not raised; the one after #endif is. The failed run
// leaves Output as it was, and the same object then processes a new text normally.
TEST(PreprocessorErrors, OutputIsLeftAloneAndTheObjectServesAgain) {
  TPreprocessor P('#');
  std::string Output = "before";
  // The text comes from the #error outside the conditional group.
  EXPECT_THROW(P.Process(Output, "#if 1\n#else\n#error bad\n#endif\n#error stop\n"), Exception);
  EXPECT_EQ("before", Output);
  P.Process(Output, "#define A 2\nA\n");
  EXPECT_EQ("2\n", Output);
  // Macros never outlive a run.
  P.Process(Output, "A\n");
  EXPECT_EQ("A\n", Output);
}

// ---------------------------------------------------------------------------
// Runaway input: every case ends with an error that names the culprit.

TEST(PreprocessorLimits, SelfIncludingFilesStop) {
  // tail.h ends with the include and no line break, to cover a directive at the very end of a
  // file. a.h and b.h include each other, so either of them may be the one reported.
  TMemoryFiles Files;
  Files.Files = {
      {"self.h", "#include \"self.h\"\n"},
      {"tail.h", "x\n#include \"tail.h\""},  // the include is the file's last text
      {"a.h", "#include \"b.h\"\n"},
      {"b.h", "#include \"a.h\"\n"},
      {"angle.h", "#include <angle.h>\n"},
  };
  TRunOptions Options;
  Options.Files = &Files;
  EXPECT_EQ("#include: File \"self.h\" nested too deeply", ErrorOf("#include \"self.h\"\n", Options));
  EXPECT_EQ("#include: File \"tail.h\" nested too deeply", ErrorOf("#include \"tail.h\"\n", Options));
  const std::string Mutual = ErrorOf("#include \"a.h\"\n", Options);
  EXPECT_TRUE(Mutual == "#include: File \"a.h\" nested too deeply" ||
              Mutual == "#include: File \"b.h\" nested too deeply")
      << Mutual;
  EXPECT_EQ("#include: File <angle.h> nested too deeply", ErrorOf("#include <angle.h>\n", Options));
}

// f0.h to f(PreprocessorMaxIncludeDepth - 1).h form a chain exactly PreprocessorMaxIncludeDepth
// files long, which still works. Making the last file include last.h adds one level, which is
// refused with last.h's name.
TEST(PreprocessorLimits, DeepButFiniteIncludesStillWork) {
  TMemoryFiles Files;
  for (int I = 0; I < PreprocessorMaxIncludeDepth - 1; I++)
    Files.Files["f" + std::to_string(I) + ".h"] = "#include \"f" + std::to_string(I + 1) + ".h\"\n";
  Files.Files["f" + std::to_string(PreprocessorMaxIncludeDepth - 1) + ".h"] = "deepest";
  TRunOptions Options;
  Options.Files = &Files;
  EXPECT_EQ(Joined({"deepest"}), Joined(CTokens(Preprocess("#include \"f0.h\"\n", Options))));
  Files.Files["f" + std::to_string(PreprocessorMaxIncludeDepth - 1) + ".h"] = "#include \"last.h\"\n";
  Files.Files["last.h"] = "too deep";
  EXPECT_EQ("#include: File \"last.h\" nested too deeply", ErrorOf("#include \"f0.h\"\n", Options));
}

// Direct, indirect, function-like and #if cases all end with the same message. The name reported
// is the macro first expanded from the text: F for the F/G pair, and A when A reaches F.
TEST(PreprocessorLimits, RecursiveMacrosStop) {
  struct {
    const char* Input;
    const char* Message;
  } const Cases[] = {
      {"#define A A\nA\n", "A: macro expansion nested too deeply"},
      {"#define A 1 + A\nA\n", "A: macro expansion nested too deeply"},
      {"#define A B\n#define B A\nA\n", "A: macro expansion nested too deeply"},
      {"#define F(x) F(x)\nF(1)\n", "F: macro expansion nested too deeply"},
      {"#define F(x) G(x)\n#define G(x) F(x + 1)\nF(1)\n", "F: macro expansion nested too deeply"},
      {"#define A A\n#if A\n#endif\n", "A: macro expansion nested too deeply"},
      {"#define F(x) x\n#define A F(1 A)\nA\n", "A: macro expansion nested too deeply"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Input);
    EXPECT_EQ(Case.Message, ErrorOf(Case.Input));
  }
}

// Four hundred unclosed "F(1 " calls nest the arguments. The depth limit is reached before the
// missing ")" is noticed, so the depth message is the one raised.
TEST(PreprocessorLimits, ArgumentsNestedInTheTextStop) {
  std::string Text = "#define F(x) x\n";
  for (int I = 0; I < 400; I++) Text += "F(1 ";
  EXPECT_EQ("F: macro expansion nested too deeply", ErrorOf(Text));
}

// Nine macros a to i each expand to eight copies of the next letter, and j is left undefined.
// Expanding "a" would therefore produce 8^9 = 134,217,728 copies of j. The check accepts any of a
// to i, since the pattern does not pin which level trips the size limit.
TEST(PreprocessorLimits, ExplodingMacrosStop) {
  // Each level repeats the next eight times: 8^9 names in the end.
  std::string Text;
  for (char C = 'a'; C < 'j'; C++) {
    Text += "#define ";
    Text += C;
    // C + 1 gives the next letter, so i expands to eight j.
    for (int I = 0; I < 8; I++) Text += std::string(" ") + static_cast<char>(C + 1);
    Text += "\n";
  }
  Text += "a\n";
  const std::string Message = ErrorOf(Text);
  EXPECT_TRUE(std::regex_match(Message, std::regex("[a-i]: macro expansion too large"))) << Message;
}

TEST(PreprocessorLimits, DeeplyNestedExpressionsStop) {
  // A thousand "(" or a thousand "!" exceed the expression depth limit, while a hundred balanced
  // parentheses still evaluate. Each directive line of the passing text leaves an empty line.
  EXPECT_EQ("TERM: expression nested too deeply", ErrorOf("#if " + std::string(1000, '(') + "1\n#endif\n"));
  EXPECT_EQ("TERM: expression nested too deeply", ErrorOf("#if " + std::string(1000, '!') + "1\n#endif\n"));
  EXPECT_EQ("\nyes\n\n", Preprocess("#if " + std::string(100, '(') + "1" + std::string(100, ')') + "\nyes\n#endif\n"));
}

// ---------------------------------------------------------------------------
// Include lookup.

TEST(PreprocessorInclude, NamesLeavingTheAssetsAreMissing) {
  TMemoryFiles Files;
  const char* const Names[] = {"../secret.h", "a/../../b.h", "..", "/etc/passwd", "\\server\\x.h", "C:/x.h",
                               "a\\..\\b.h"};
  for (const char* Name : Names) Files.Files[Name] = "leaked";
  TRunOptions Options;
  Options.Files = &Files;
  for (const char* Name : Names) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(std::string("#include: File \"") + Name + "\" not found",
              ErrorOf(std::string("#include \"") + Name + "\"\n", Options));
    EXPECT_EQ(std::string("#include: File <") + Name + "> not found",
              ErrorOf(std::string("#include <") + Name + ">\n", Options));
  }
  EXPECT_TRUE(Files.Asked.empty());
  // Dots that are no ".." component are ordinary names.
  Files.Files["a..b/c.h"] = "fine";
  EXPECT_EQ("fine\n", Preprocess("#include \"a..b/c.h\"\n", Options));
}

// Assets held in memory; a name in Short reports one byte more than it gives.
class TTestAssets : public TAssets {
public:
  // Contents by asset name, as the preprocessor passes it.
  std::map<std::string, std::string> Files;
  // Names whose stream reports one byte more than it can deliver.
  std::set<std::string> Short;
  bool AssetExists(const std::string& Name) override { return Files.count(Name) > 0; }
  // Returns nullptr for an unknown name. For a name in Short, the stream's size is one byte larger
  // than its text.
  std::unique_ptr<TStream> GetAssetStream(const std::string& Name) override {
    auto It = Files.find(Name);
    if (It == Files.end()) return nullptr;
    return std::make_unique<TTextStream>(It->second, Short.count(Name) ? 1 : 0);
  }

private:
  // A read-only stream over a string. Write accepts nothing and Seek ignores its arguments,
  // returning the current position.
  struct TTextStream : TStream {
    TTextStream(std::string Content, int64_t Missing) : Text(std::move(Content)), Extra(Missing) {}
    int64_t Read(void* Buffer, int64_t Count) override {
      // The count is clamped to between zero and the bytes left. For example, with 1 byte of text
      // at Position 0, a Count of 2 gives N = 1, and every later read gives 0.
      const int64_t N = std::clamp<int64_t>(static_cast<int64_t>(Text.size()) - Position, 0, std::max<int64_t>(Count, 0));
      if (N > 0) std::memcpy(Buffer, Text.data() + Position, static_cast<size_t>(N));
      Position += N;
      return N;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t, TSeekOrigin) override { return Position; }
    // Extra makes GetSize exceed what Read delivers, so a reader expecting GetSize bytes comes up
    // short.
    int64_t GetSize() override { return static_cast<int64_t>(Text.size()) + Extra; }
    std::string Text;
    int64_t Extra;
    int64_t Position = 0;
  };
};

// No hooks are attached, so includes go through the global Assets. It is swapped for TTestAssets
// and restored at the end. broken.h delivers one byte fewer than its size and fails as an I/O
// error. The empty nothing.h reads fine, but with Assets cleared the same name is not found.
TEST(PreprocessorInclude, ReadsThroughTheAssetServiceByDefault) {
  TTestAssets TestAssets;
  TestAssets.Files = {{"shaders/lib.h", "#define L 7\n"}, {"broken.h", "x"}, {"nothing.h", ""}};
  TestAssets.Short = {"broken.h"};
  TAssets* const Saved = Assets;
  Assets = &TestAssets;
  TPreprocessor P('#');
  std::string Output;
  P.Process(Output, "#include <shaders/lib.h>\n#include \"nothing.h\"\nL\n");
  EXPECT_EQ("\n\n7\n", Output);
  std::string Message;
  try {
    P.Process(Output, "#include \"broken.h\"\n");
  } catch (const Exception& E) {
    Message = E.what();
  }
  EXPECT_EQ("#include: File \"broken.h\" I/O error", Message);
  Assets = nullptr;
  try {
    P.Process(Output, "#include \"nothing.h\"\n");
  } catch (const Exception& E) {
    Message = E.what();
  }
  EXPECT_EQ("#include: File \"nothing.h\" not found", Message);
  Assets = Saved;
}

// The Asked log shows the search order. A quoted name is tried in the main text's directory
// ("shaders/") first and then in IncludeDirectories; an angle name goes straight to the
// directories. Plain "common.h" is never asked for.
TEST(PreprocessorInclude, LooksBesideTheMainTextThenInTheDirectories) {
  TMemoryFiles Files;
  Files.Files = {{"shaders/common.h", "beside"}, {"lib/common.h", "library"}, {"common.h", "plain"},
                 {"lib/only.h", "library only"}};
  TPreprocessor P('#');
  Files.Attach(P);
  P.InputName = "shaders/main.txt";
  P.IncludeDirectories = {"lib/"};
  std::string Output;
  P.Process(Output, "#include \"common.h\"\n#include <common.h>\n#include \"only.h\"\n");
  EXPECT_EQ("beside\nlibrary\nlibrary only\n", Output);
  EXPECT_EQ((std::vector<std::string>{"shaders/common.h", "lib/common.h", "shaders/only.h", "lib/only.h"}),
            Files.Asked);
}

// With no InputName, a.h is found under its bare name. #include_next inside it continues the
// search past that file and reaches sys/a.h.
TEST(PreprocessorInclude, NextFormSkipsTheCurrentFile) {
  TMemoryFiles Files;
  Files.Files = {{"a.h", "first\n#include_next \"a.h\"\n"}, {"sys/a.h", "second"}};
  TPreprocessor P('#');
  Files.Attach(P);
  P.IncludeDirectories = {"sys/"};
  std::string Output;
  P.Process(Output, "#include \"a.h\"\n");
  EXPECT_EQ("first\nsecond\n\n", Output);
}

// #include_once, #import, #includeonce and #include_next_once skip a file already included in the
// run, while a plain #include reads it again. Each directive line leaves one line break in the
// output.
TEST(PreprocessorInclude, OnceFormsIncludeAFileOnlyTheFirstTime) {
  TMemoryFiles Files;
  Files.Files = {{"o.h", "o\n"}, {"p.h", "p\n"}};
  TRunOptions Options;
  Options.Files = &Files;
  EXPECT_EQ("o\n\no\n\n\n", Preprocess("#include_once \"o.h\"\n#include \"o.h\"\n#import \"o.h\"\n", Options));
  EXPECT_EQ("p\n\n\n\n", Preprocess("#include \"p.h\"\n#includeonce \"p.h\"\n#include_next_once \"p.h\"\n", Options));
}

// The included text is output first, then the rest of the directive line ("tail"). __LINE__ inside
// g.h counts g.h's own lines, giving 1 and 5. A macro that expands to a quoted name can serve as
// the operand.
TEST(PreprocessorInclude, IncludedTextComesBeforeTheRestOfTheLine) {
  TMemoryFiles Files;
  Files.Files = {{"f.h", "#define F 1\nF\n"}, {"g.h", "__LINE__\n\n\n\n__LINE__\n"}};
  TRunOptions Options;
  Options.Files = &Files;
  EXPECT_EQ("1\n tail\nend\n", Preprocess("#include \"f.h\" tail\nend\n", Options));
  EXPECT_EQ("1\n\n\n\n5\n\n", Preprocess("#include \"g.h\"\n", Options));
  // A macro may give the operand.
  EXPECT_EQ("1\n\n", Preprocess("#define NAME \"f.h\"\n#include NAME\n", Options));
}

TEST(PreprocessorInclude, OutputInfoMapsTextToFileLines) {
  TMemoryFiles Files;
  Files.Files = {{"f.txt", "a\n#if 0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n#endif\nb\n"}};
  TPreprocessor P('#');
  Files.Attach(P);
  std::string Output;
  P.Process(Output, "#include \"f.txt\"\n");
  EXPECT_EQ("a\n\nb\n\n", Output);
  ASSERT_EQ(static_cast<int32_t>(P.InputSources.size()), P.CountInputSources);
  int32_t File = -1;
  for (int32_t I = 0; I < P.CountInputSources; I++)
    if (P.InputSources[I].Kind == 1 && P.InputSources[I].Name == "f.txt") File = I;
  ASSERT_GE(File, 0);
  // "b" sits at offset 3 of "a\n\nb\n\n".
  const int32_t BOffset = static_cast<int32_t>(Output.find('b'));
  const TPreprocessorOutputInfoItem* Covering = nullptr;
  for (const auto& Item : P.OutputInfo)
    if (Item.OutputStart <= BOffset && BOffset <= Item.OutputEnd) Covering = &Item;
  ASSERT_NE(nullptr, Covering);
  EXPECT_EQ(File, Covering->SourceIndex);
  EXPECT_EQ(13, Covering->Line);
  // The entries cover the output without gaps.
  ASSERT_EQ(static_cast<int32_t>(P.OutputInfo.size()), P.CountOutputInfo);
  // The ranges are inclusive and contiguous: each entry starts one past the previous end, and the
  // last one ends at the output's final character.
  EXPECT_EQ(0, P.OutputInfo.front().OutputStart);
  EXPECT_EQ(static_cast<int32_t>(Output.size()) - 1, P.OutputInfo.back().OutputEnd);
  for (size_t I = 1; I < P.OutputInfo.size(); I++)
    EXPECT_EQ(P.OutputInfo[I - 1].OutputEnd + 1, P.OutputInfo[I].OutputStart);
  EXPECT_EQ(static_cast<int32_t>(Output.size()), P.OutputTextLength);
}

// ---------------------------------------------------------------------------
// Behaviour of this preprocessor, including where it departs from C.

struct TBehaviourCase {
  const char* Name;
  std::string Input;
  std::string Expected;
  char Directive = '#';
  // Names handed to P.Defines; a name given with "=1" is stored as one name, as
  // DefineWithValueIsOneName shows.
  std::vector<std::string> Defines = {};
};

// Output is compared byte for byte, so line breaks left by directives and blanks left by comments
// all count.
TEST(PreprocessorBehaviour, ProducesExactOutput) {
  // In PassThrough, a lone "\r" also ends a line, so __LINE__ on the sixth line gives 6.
  // Universal-character escapes become UTF-8, and OPENGL, defined as empty, expands to nothing.
  // With '$' as the directive character, "#" lines pass through untouched while "%:" lines are
  // still directives. In a variadic call, G(x) keeps its comma before empty variable arguments,
  // but H() drops it.
  const TBehaviourCase Cases[] = {
      {"PassThrough",
       "\xEF\xBB\xBF" "a\r\nb\rc\n/*x*/d // e\n\\u00e9\\U0001F600 z\xEF\xBF\xBDz\nOPENGL __LINE__\n",
       "a\nb\nc\n d \n\xC3\xA9\xF0\x9F\x98\x80 zz\n 6\n", '#', {"OPENGL"}},
      {"ShortUnicodeEscapesStay", "\\u00e \\U0001F60\n", "\\u00e \\U0001F60\n"},
      {"BackslashLineBreakIsNotSpliced", "a\\\nb\n", "a\\\nb\n"},
      {"DollarLeavesHashLinesAlone", "#version 330\n$ifdef X\nno\n$endif\n%:ifdef Y\nyes\n%:endif\n",
       "#version 330\n\n\nyes\n\n", '$', {"Y"}},
      {"BlanksAndCommentsKeepTheLineStart", "  /* c */#define A 1\nA\n", "   1\n"},
      {"DirectiveCharacterAloneSwallowsTheNextLine", "#\ndropped\nkept\n", "\nkept\n"},
      {"IfdefLineKeepsTrailingText", "#define A\n#ifdef A word\n#endif\n", " word\n\n"},
      {"FalseGroupLeavesOneLine", "#if 0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n#endif\nafter\n", "\nafter\n"},
      {"SkippedTextIsLexed", "#if 0\n\"#endif\n\"\n#endif\nx\n", "\nx\n"},
      {"DefinesAreEmptyMacros", "#if defined(OPENGL) && defined FULLGL\nboth\n#endif\n#ifdef OTHER\nno\n#endif\n",
       "\nboth\n\n\n", '#', {"OPENGL", "FULLGL"}},
      {"DefineWithValueIsOneName", "#ifdef A\nno\n#endif\n", "\n", '#', {"A=1"}},
      {"PasteDropsBlanksBefore", "#define J(a, b) a  ## b\nJ(x, y)\n", "xy\n"},
      {"StringizeEscapesQuotes", "$define Q(x) $x\nQ(say \"hi\")\n", "\"say \\\"hi\\\"\"\n", '$'},
      {"StringizeNonAscii", "#define S(x) #x\nS(\xC3\xA9)\n", "\"\\u00E9\"\n"},
      {"CommaBeforeEmptyVariableArgumentsGoes", "#define G(a, ...) g(a, __VA_ARGS__)\n#define H(...) h(0, __VA_ARGS__)\nG(x) H()\n",
       "g(x, ) h(0)\n"},
      {"VariableArgumentsJoinedWithoutBlank", "#define V(...) #__VA_ARGS__\nV(a, b)\n", "\"a,b\"\n"},
      {"VariadicWithoutParentheses", "#define V(...) [__VA_ARGS__]\nV; x\n", "[] x\n"},
      {"EmptyParenthesesMakeAnObjectLikeMacro", "#define E() e\nE E()\n", "e e()\n"},
      {"LineOfAMacroBodyIsItsOwn", "#define L __LINE__\n\n\nL\n", "\n\n1\n"},
      {"FileOfAMacroBodyIsTheMacro", "#define F __FILE__\nF\n", "\"F\"\n"},
      {"UndefBuiltIn", "#undef __FILE__\n__FILE__\n", "\n__FILE__\n"},
      {"ContinuedDefinitionKeepsItsLineBreak", "#define X a \\\nb\nX\n", "a \nb\n"},
      {"FirstTokenOfAnArgumentIsNotExpanded", "#define S(x) #x\n#define V 42\nS(V) S(+V)\n", "\"V\" \"+42\"\n"},
      {"StringizeKeepsBlanksAndEscapesQuotes", "#define S(x) #x\nS( a  b ) S('c')\n", "\"a  b \" \"\\'c\\'\"\n"},
      {"PastingDoesNotFormANewToken", "#define CAT(a, b) a ## b\n#define foobar no\nCAT(foo, bar)\n", "foobar\n"},
      {"LineCommentEndsACondition", "#if 1 // c\nyes\n#endif\n#if 0 // c\nno\n#elif 1 // d\nyes\n#endif\n",
       "\nyes\n\n\nyes\n\n"},
      {"PragmaLeavesNoLine", "a\n#pragma once\nb\n", "a\nb\n"},
      {"LineDirective", "#line 100\n__LINE__\n#line 7 \"x.glsl\"\n__FILE__ __LINE__\n", "\n100\n\n\"x.glsl\" 7\n"},
      {"WideLiteral", "L\"w\" L'c'\n#define W L\"m\"\nW\n", "L\"w\" L'c'\nL\"m\"\n"},
      {"CharacterLiteralQuotesDouble", "'it''s' x\n", "'it''s' x\n"},
      {"BracedGroupInString", "\"a\\{ \" }\" b\n", "\"a\\{ \" }\" b\n"},
      {"UnclosedCommentEndsTheText", "a /* open", "a  "},
      {"MissingNameWarningDropsTheLine", "#define 1 x\nok\n", "\nok\n"},
      {"BadParameterWarningDefinesNothing", "#define F(x y) x\nF\n", "\nF\n"},
      {"VaArgsOutsideVariadicMacro", "#define F(x) __VA_ARGS__ tail\nF\n", " tail\nF\n"},
      {"UndefWithoutName", "#undef 1\nok\n", "\nok\n"},
      {"IfdefWithoutNameOpensNoGroup", "#ifdef 1\nok\n", "\nok\n"},
      {"LineWithoutNumber", "#line x\nok\n", "\nok\n"},
      {"UnknownDirective", "#foo bar\nok\n", "\nok\n"},
  };
  // A raising case is recorded as a failure and the loop continues with the next case.
  for (const TBehaviourCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TRunOptions Options;
    Options.Directive = Case.Directive;
    Options.Defines = Case.Defines;
    std::string Output;
    try {
      Output = Preprocess(Case.Input, Options);
    } catch (const Exception& E) {
      ADD_FAILURE() << "raised " << E.what();
      continue;
    }
    EXPECT_EQ(Case.Expected, Output);
  }
}

// Every "\n" is replaced by "\r" in one copy and by "\r\n" in another. Both must give the same
// output as the "\n" text, including __LINE__ = 7.
TEST(PreprocessorBehaviour, CarriageReturnsReadAsLineFeeds) {
  const std::string Text = "#define A(x) x\n#if 1\nA(1)\n#else\nno\n#endif\n__LINE__\n";
  std::string WithCR = Text, WithCRLF;
  for (char& C : WithCR)
    if (C == '\n') C = '\r';
  for (char C : Text) WithCRLF += C == '\n' ? std::string("\r\n") : std::string(1, C);
  const std::string Expected = Preprocess(Text);
  EXPECT_EQ("\n1\n\n7\n", Expected);
  EXPECT_EQ(Expected, Preprocess(WithCR));
  EXPECT_EQ(Expected, Preprocess(WithCRLF));
}

// Values are 32-bit. For example, 2147483647 + 1 wraps to a negative value, 4294967296 becomes 0,
// and in -1 / 2u the -1 is taken as 4294967295, giving 2147483647. The comma operator yields its
// right operand, so "(1, 0)" is false.
TEST(PreprocessorBehaviour, ConditionsUse32BitArithmetic) {
  struct {
    const char* Expression;
    bool Holds;
  } const Cases[] = {
      {"1 ? 2 : 3", true},
      {"-1 < 0", true},
      {"-1 < 0u", false},
      {"2147483647 + 1 < 0", true},
      {"4294967296 == 0", true},
      {"-7 / 2 == -3", true},
      {"-7 % 2 == -1", true},
      {"(-1 >> 1) == 0", true},
      {"(-8 >> 1) == -4", true},
      {"1 << 33 == 2", true},
      {"0xFFFFFFFFu >> 28 == 15", true},
      {"-1 / 2u == 2147483647", true},
      {"(-2147483647 - 1) / -1 == -2147483647 - 1", true},
      {"0 || 0", false},
      {"1 2 == 12", true},
      {"L'A' == 65", true},
      {"(0 ? 1 : 2) == 2", true},
      {"(1, 0)", false},
      {"1 = 2", true},  // the parser stops at the "=" and ignores the rest
      {"UNDEFINED", false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Expression);
    // Wrapping each expression in #if/#else/#endif makes the output "\nyes\n\n" or "\nno\n\n",
    // since every directive line leaves an empty line.
    const std::string Output = Preprocess(std::string("#if ") + Case.Expression + "\nyes\n#else\nno\n#endif\n");
    EXPECT_EQ(Case.Holds ? "\nyes\n\n" : "\nno\n\n", Output);
  }
}

TEST(PreprocessorBehaviour, PragmaInfoRecordsTextAndPosition) {
  TPreprocessor P('#');
  std::string Output;
  P.Process(Output, "ab\n#pragma once\na _Pragma(\"x\\ty\") b\n");
  EXPECT_EQ("ab\na  b\n", Output);
  ASSERT_EQ(2, P.CountPragmaInfo);
  ASSERT_EQ(2u, P.PragmaInfo.size());
  EXPECT_EQ(" once", P.PragmaInfo[0].Text);
  EXPECT_EQ(4, P.PragmaInfo[0].OutputPosition);
  EXPECT_EQ("x\ty", P.PragmaInfo[1].Text);
  EXPECT_EQ(6, P.PragmaInfo[1].OutputPosition);
}

// The values depend on the clock, so only the layout is checked: a quoted "Mmm dd yyyy" date and a
// quoted "hh:mm:ss" time.
TEST(PreprocessorBehaviour, DateAndTimeHaveTheirLayouts) {
  const std::string Output = Preprocess("__DATE__ __TIME__\n");
  EXPECT_TRUE(std::regex_match(
      Output, std::regex("\"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-3][0-9] [0-9]{4}\" "
                         "\"[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\"\n")))
      << Output;
}

// Sources are listed with Kind 0 for the main text, 1 for a file and 2 for a macro. f.h is
// included twice and the macro F is expanded several times, yet each gets one entry. A macro's
// entry points through NameIndex to "MACRO(F)" in SourceNames, which persists between runs and
// does not grow when the same names recur.
TEST(PreprocessorBehaviour, SourcesAreRegisteredOnce) {
  TMemoryFiles Files;
  Files.Files = {{"f.h", "F F\n"}};
  TPreprocessor P('#');
  Files.Attach(P);
  std::string Output;
  P.Process(Output, "#define F 1\n#include \"f.h\"\n#include \"f.h\"\nF\n");
  EXPECT_EQ("1 1\n\n1 1\n\n1\n", Output);
  ASSERT_EQ(3, P.CountInputSources);
  EXPECT_EQ(0, P.InputSources[0].Kind);
  EXPECT_EQ(1, P.InputSources[1].Kind);
  EXPECT_EQ("f.h", P.InputSources[1].Name);
  EXPECT_EQ(2, P.InputSources[2].Kind);
  EXPECT_EQ("F", P.InputSources[2].Name);
  EXPECT_EQ("MACRO(F)", P.SourceNames[static_cast<size_t>(P.InputSources[2].NameIndex)]);
  // Source names outlive the run; a second run finds them again.
  const size_t Names = P.SourceNames.size();
  P.Process(Output, "#define F 2\n#include \"f.h\"\n");
  EXPECT_EQ(Names, P.SourceNames.size());
}

}  // namespace
