// The preferences INI store and the typed preferences service on top of it:
// the file format, edits in place, integer syntax, typed round trips, and
// what happens when the file cannot be written or read.
#include "framework/BrixBackendSDL.h"
#include "framework/BrixPaths.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <limits>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Builds the string byte for byte from the file's raw bytes, so CR, LF and NUL bytes reach the
// checks exactly as they are on disk; the CR LF checks below depend on that.
std::string ReadText(const fs::path& Path) {
  std::vector<uint8_t> Bytes = ReadTestFile(Path);
  return std::string(Bytes.begin(), Bytes.end());
}

// Writes the string's bytes as they stand, with no line-end translation, so a test can put bare
// LF, bare CR or CR LF on disk exactly as it wants.
void WriteText(const fs::path& Path, const std::string& Text) {
  WriteTestFile(Path, std::vector<uint8_t>(Text.begin(), Text.end()));
}

// Lists only the folder's direct entries and sorts the names, so the result does not depend on
// directory iteration order; the tests use it to show that no temporary file was left behind next
// to the saved one.
std::vector<std::string> FolderEntries(const fs::path& Folder) {
  std::vector<std::string> Names;
  for (const auto& Entry : fs::directory_iterator(Folder)) Names.push_back(Entry.path().filename().string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

// While alive, the calling thread obeys file permission bits even when it
// runs as root (the effective capabilities that bypass them are dropped and
// given back afterwards), so read-only folders and unreadable files behave as
// they do for a player.
class TObeyFilePermissions {
public:
  // For a caller that is not root, permission bits already apply, so nothing is changed; if capget
  // fails, Active stays false and the destructor restores nothing.
  TObeyFilePermissions() {
    if (geteuid() != 0) return;
    if (syscall(SYS_capget, &Header, Saved) != 0) return;
    __user_cap_data_struct Reduced[2];
    // The saved sets are copied whole so that only the effective set changes; permitted stays as
    // it was, which lets the destructor raise the same capabilities again.
    std::memcpy(Reduced, Saved, sizeof(Reduced));
    // These three capabilities let root ignore read, write and search bits and ownership checks.
    // Only the first data word is masked, because capability numbers below 32 sit in word 0 of the
    // two-word version 3 layout.
    const uint32_t Bypass = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    Reduced[0].effective &= ~Bypass;
    // Active is true only when capset succeeded, so the destructor restores the sets only after
    // they were really reduced.
    Active = syscall(SYS_capset, &Header, Reduced) == 0;
  }
  ~TObeyFilePermissions() {
    // capset with pid 0 acts on the calling thread, so the object must be destroyed on the thread
    // that created it.
    if (Active) syscall(SYS_capset, &Header, Saved);
  }
  // Copying is deleted: each copy would run the destructor and apply the saved sets once more.
  TObeyFilePermissions(const TObeyFilePermissions&) = delete;
  TObeyFilePermissions& operator=(const TObeyFilePermissions&) = delete;

private:
  // Version 3 takes two data structs, covering 64 capability numbers, and pid 0 names the calling
  // thread.
  __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct Saved[2]{};
  bool Active = false;
};

// An application that records what is written to its log.
class TRecordingApplication : public TApplication {
public:
  // Sets itself as the global Application so that errors logged by the preferences code land in
  // Errors; the destructor clears the global again, so it is never left pointing at a freed
  // object.
  TRecordingApplication() : TApplication(nullptr) { Application = this; }
  ~TRecordingApplication() override { Application = nullptr; }
  // Each error is kept as "Tag: Message", the exact form the read-only folder test compares
  // against.
  void LogError(const std::string& Tag, const std::string& Message) override { Errors.push_back(Tag + ": " + Message); }
  std::vector<std::string> Errors;
};

// A store that lives in memory only.
struct TMemoryStore {
  // SetText replaces the store's lines with the given text, so each case parses its input without
  // touching the disk.
  explicit TMemoryStore(const std::string& Text) : Store("") { Store.SetText(Text); }
  TSDLPreferencesINIFile Store;
};

}  // namespace

// Each of LF, CR and CR LF ends a line, a final line end adds no empty line, and NUL bytes are
// kept inside a line. For example, "a\n\rb" gives "a", then the CR ends an empty line, then "b";
// "\r\r\n" gives two empty lines.
TEST(PreferencesINIFile, SplitsLinesAtEveryKindOfLineEnd) {
  struct Case {
    std::string Text;
    std::vector<std::string> Lines;
  } Cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\n\r\n", {"a", ""}},
      {"\n", {""}},
      {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
      {"\r\r\n", {"", ""}},
      {"a\n\rb", {"a", "", "b"}},
      {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
  };
  for (const Case& C : Cases) {
    TMemoryStore M(C.Text);
    EXPECT_EQ(C.Lines, M.Store.Lines) << C.Text;
  }
  // GetText joins the lines with CR LF after every line, the last one included, so "x\ny\r" comes
  // back as "x\r\ny\r\n".
  TMemoryStore M("x\ny\r");
  EXPECT_EQ("x\r\ny\r\n", M.Store.GetText());
}

// Only the first section named "preferences" (header letter case ignored) is searched; keys keep
// their letter case, key and value are trimmed, and an empty value counts as absent.
TEST(PreferencesINIFile, ReadsSectionsAndKeys) {
  struct Case {
    const char* Text;
    const char* Key;
    const char* Expected;  // nullptr: the default (and no value exists)
  } Cases[] = {
      {"[preferences]\r\na=1\r\n", "a", "1"},
      {"[PREFERENCES]\na=1", "a", "1"},                            // section names ignore letter case
      {"[preferences]\nA=1", "a", nullptr},                        // keys do not
      {" [preferences]\na=1", "a", nullptr},                       // blanks around a header: never found by name
      {"[preferences]\n  a  =  two  words  \n", "a", "two  words"}, // key and value trimmed, inside kept
      {"[preferences]\n\ta\t=\tv\t", "a", "v"},
      {"[preferences]\na=\n", "a", nullptr},                       // an empty value is no value
      {"[preferences]\na=   \n", "a", nullptr},
      {"[preferences]\na=1\na=2", "a", "1"},                       // the first line decides
      {"[preferences]\n[other]\na=1", "a", nullptr},
      {"[other]\na=1\n[preferences]\nb=2", "a", nullptr},
      {"a=1\n[preferences]", "a", nullptr},
      {"[preferences]\na=1\n[preferences]\nb=3", "b", nullptr},   // later sections of the name are never used
      {"[preferences]\n;a=1", ";a", "1"},                          // ";" starts no comment when "=" follows
      {"[preferences]\n;a=1", "a", nullptr},
      {"[preferences]\n#comment\nno equals sign\na=1", "a", "1"},
      {"[preferences]\na=b=c", "a", "b=c"},
      {"[preferences]\n   \na=1", "a", "1"},                       // a blank line is no section
      {"[preferences]\n [x] \na=1", "a", nullptr},                 // but a header with blanks ends the section
      {"[preferences]\n[]\na=1", "a", nullptr},
      {"[preferences]\n[\na=1", "a", "1"},                         // "[" alone is no header
      {"[preferences]\r\ra=1", "a", "1"},
      {"[preferences]\na=1", "", nullptr},
      {"", "a", nullptr},
  };
  // Both calls are checked for each case: ReadString must return the default exactly when
  // ValueExists is false, so the two must agree.
  for (const Case& C : Cases) {
    TMemoryStore M(C.Text);
    EXPECT_EQ(C.Expected ? C.Expected : "default", M.Store.ReadString("preferences", C.Key, "default"))
        << C.Text << " / " << C.Key;
    EXPECT_EQ(C.Expected != nullptr, M.Store.ValueExists("preferences", C.Key)) << C.Text << " / " << C.Key;
  }
}

// Accepted forms are decimal with an optional sign, hex after 0x, $ or x, binary after %, and
// octal after &. ReadInteger keeps the low 32 bits of the 64-bit value: 4294967297 is 2^32 + 1, so
// it reads as 1; INT64_MAX has all low bits set, so it reads as -1; INT64_MIN has all low bits
// clear, so it reads as 0.
TEST(PreferencesINIFile, IntegerSyntax) {
  struct Case {
    const char* Value;
    bool Valid;
    int64_t Expected64;
    int32_t Expected32;
  } Cases[] = {
      {"42", true, 42, 42},
      {"+42", true, 42, 42},
      {"-42", true, -42, -42},
      {"00012", true, 12, 12},
      {"0x1F", true, 31, 31},
      {"0X1f", true, 31, 31},
      {"$1F", true, 31, 31},
      {"x1F", true, 31, 31},
      {"-0x1F", true, -31, -31},
      {"%101", true, 5, 5},
      {"&17", true, 15, 15},
      {"2147483648", true, 2147483648LL, INT32_MIN},  // the low 32 bits
      {"4294967297", true, 4294967297LL, 1},
      {"9223372036854775807", true, INT64_MAX, -1},
      {"-9223372036854775808", true, INT64_MIN, 0},
      {"$FFFFFFFFFFFFFFFF", true, -1, -1},
      {"9223372036854775808", false, 0, 0},            // beyond 64 bits
      {"-9223372036854775809", false, 0, 0},
      {"$10000000000000000", false, 0, 0},
      {"1e3", false, 0, 0},
      {"true", false, 0, 0},
      {"ff", false, 0, 0},
      {"1 2", false, 0, 0},
      {"- 5", false, 0, 0},
      {"0x", false, 0, 0},
      {"$", false, 0, 0},
      {"%", false, 0, 0},
      {"%102", false, 0, 0},
      {"&8", false, 0, 0},
      {"0x-1", false, 0, 0},
      {"+", false, 0, 0},
  };
  for (const Case& C : Cases) {
    // Each value sits in a one-key section "p". An invalid value makes both readers return the
    // default -7.
    TMemoryStore M(std::string("[p]\r\nk=") + C.Value + "\r\n");
    EXPECT_EQ(C.Valid ? C.Expected64 : -7, M.Store.ReadInt64("p", "k", -7)) << C.Value;
    EXPECT_EQ(C.Valid ? C.Expected32 : -7, M.Store.ReadInteger("p", "k", -7)) << C.Value;
  }
  // Blanks and tabs may come first when the text is parsed on its own.
  int64_t Value = 0;
  // Leading blanks and tabs are skipped here, but a blank between the sign and the digits still
  // fails, as the "- 5" row shows.
  EXPECT_TRUE(TSDLPreferencesINIFile::ParseInteger(" \t-5", Value));
  EXPECT_EQ(-5, Value);
}

// A value that parses as an integer gives true for any nonzero number. Text that is no integer,
// such as "yes", and an empty value return the default, which is why FromFalse and FromTrue differ
// only on those rows.
TEST(PreferencesINIFile, BooleansReadAsIntegers) {
  struct Case {
    const char* Value;
    bool FromFalse, FromTrue;  // the result for a false and a true default
  } Cases[] = {
      {"1", true, true}, {"0", false, false}, {"2", true, true},   {"-1", true, true},
      {"0x0", false, false}, {"yes", false, true}, {"true", false, true}, {"", false, true},
  };
  for (const Case& C : Cases) {
    TMemoryStore M(std::string("[p]\r\nk=") + C.Value + "\r\n");
    EXPECT_EQ(C.FromFalse, M.Store.ReadBool("p", "k", false)) << C.Value;
    EXPECT_EQ(C.FromTrue, M.Store.ReadBool("p", "k", true)) << C.Value;
  }
}

TEST(PreferencesINIFile, EditsInPlace) {
  // The three kinds map to WriteString, DeleteKey and EraseSection in the loop below.
  enum Kind { Write, Delete, Erase };
  struct Operation {
    Kind What;
    const char* Section;
    const char* Key;
    const char* Value;
  };
  struct Case {
    const char* Before;
    std::vector<Operation> Operations;
    const char* After;
  } Cases[] = {
      {"", {{Write, "preferences", "a", "1"}}, "[preferences]\r\na=1\r\n"},
      {"", {{Write, "preferences", "a", "1"}, {Write, "preferences", "b", "2"}, {Write, "preferences", "a", "5"}},
       "[preferences]\r\na=5\r\nb=2\r\n"},
      // A new key goes after the section's last key line, before its blank line.
      {"[other]\r\nk=v\r\n\r\n[preferences]\r\n", {{Write, "other", "new", "x"}},
       "[other]\r\nk=v\r\nnew=x\r\n\r\n[preferences]\r\n"},
      {"[p]\r\n  a  =  two words  \r\n", {{Write, "p", "a", "3"}}, "[p]\r\na=3\r\n"},
      {"[p]\r\na=1\r\n", {{Write, "q", "b", "2"}}, "[p]\r\na=1\r\n\r\n[q]\r\nb=2\r\n"},
      {"[p]\r\na=1\r\n", {{Write, "q", "", "x"}}, "[p]\r\na=1\r\n\r\n[q]\r\n"},
      {"[p]\r\na=1\r\n", {{Write, "p", "", "x"}}, "[p]\r\na=1\r\n"},
      {"[p]\r\na=1\r\na=2\r\n", {{Write, "p", "a", "9"}}, "[p]\r\na=9\r\na=2\r\n"},
      {"[P]\r\n", {{Write, "p", "a", "1"}}, "[P]\r\na=1\r\n"},
      {"[p]\na=1\rb=2", {{Write, "p", "c", "3"}}, "[p]\r\na=1\r\nb=2\r\nc=3\r\n"},
      {"[p]\r\nnote\r\n[q]\r\n", {{Write, "p", "a", "1"}}, "[p]\r\nnote\r\na=1\r\n[q]\r\n"},
      {"[p]\r\na=1\r\nb=2\r\n", {{Delete, "p", "a", ""}}, "[p]\r\nb=2\r\n"},
      {"[p]\r\na=1\r\n", {{Delete, "p", "missing", ""}, {Delete, "q", "a", ""}}, "[p]\r\na=1\r\n"},
      {"[p]\r\nnote a\r\na=1\r\n", {{Delete, "p", "a", ""}}, "[p]\r\nnote a\r\n"},
      // An erased section leaves one blank line where it stood, unless it was first.
      {"[o]\r\nx=1\r\n\r\n[p]\r\na=1\r\nb=2\r\n[q]\r\nc=3\r\n", {{Erase, "p", "", ""}},
       "[o]\r\nx=1\r\n\r\n\r\n[q]\r\nc=3\r\n"},
      {"[o]\r\nx=1\r\n\r\n[p]\r\na=1\r\n", {{Erase, "o", "", ""}}, "[p]\r\na=1\r\n"},
      {"[o]\r\nx=1\r\n", {{Erase, "missing", "", ""}}, "[o]\r\nx=1\r\n"},
  };
  // Each case starts from a fresh store built from Before. Its operations run in order, and the
  // final text is compared as a whole.
  for (const Case& C : Cases) {
    TMemoryStore M(C.Before);
    for (const Operation& O : C.Operations) {
      if (O.What == Write) M.Store.WriteString(O.Section, O.Key, O.Value);
      else if (O.What == Delete) M.Store.DeleteKey(O.Section, O.Key);
      else M.Store.EraseSection(O.Section);
    }
    // GetText writes every line with CR LF, which is why the case with mixed line ends expects CR
    // LF throughout, even on lines it did not edit.
    EXPECT_EQ(C.After, M.Store.GetText()) << C.Before;
  }
}

// A rewritten key line is normalised to "key=value". An empty key creates at most the section
// header, and a repeated key changes only its first line.
TEST(PreferencesINIFile, TypedWritesAndTheirText) {
  TMemoryStore M("");
  // The minimum is written as -2147483647 - 1 so that the expression stays an int: the literal
  // 2147483648 alone does not fit in an int.
  M.Store.WriteInteger("p", "i", -2147483647 - 1);
  M.Store.WriteInt64("p", "l", INT64_MIN);
  // Booleans are stored as 1 and 0, which the integer-based ReadBool reads back.
  M.Store.WriteBool("p", "t", true);
  M.Store.WriteBool("p", "f", false);
  EXPECT_EQ("[p]\r\ni=-2147483648\r\nl=-9223372036854775808\r\nt=1\r\nf=0\r\n", M.Store.GetText());
  EXPECT_EQ(INT32_MIN, M.Store.ReadInteger("p", "i", 0));
  EXPECT_EQ(INT64_MIN, M.Store.ReadInt64("p", "l", 0));
  EXPECT_TRUE(M.Store.ReadBool("p", "t", false));
  EXPECT_FALSE(M.Store.ReadBool("p", "f", true));
}

// ---------------------------------------------------------------------------
// On disk

class PreferencesOnDisk : public ::testing::Test {
protected:
  // The default name matches the one the tests pass to TSDLPreferences, so File() is the path that
  // object saves to.
  fs::path File(const std::string& Name = "configuration") const { return Dir.Path() / (Name + ".ini"); }
  TTestTempDir Dir;
  // Log is the global application for the fixture's whole lifetime, so every error logged during a
  // test is recorded here.
  TRecordingApplication Log;
};

TEST_F(PreferencesOnDisk, FirstWriteCreatesTheFileWithCRLF) {
  {
    TSDLPreferences P(Dir.Path().string(), "configuration");
    // A missing key returns the default. The next check shows that reading alone never creates the
    // file.
    EXPECT_EQ(1280, P.GetInteger("screenwidth", 1280));
    EXPECT_FALSE(P.Exists("screenwidth"));
    EXPECT_FALSE(fs::exists(File()));  // reading creates nothing
    // Each setter saves at once, as the file text read right after it shows.
    P.SetInteger("screenwidth", 1920);
    EXPECT_EQ("[preferences]\r\nscreenwidth=1920\r\n", ReadText(File()));
    P.SetBoolean("screenfullscreen", false);
    EXPECT_EQ("[preferences]\r\nscreenwidth=1920\r\nscreenfullscreen=0\r\n", ReadText(File()));
  }
  // The save goes through a temporary file that is renamed: nothing else is left.
  EXPECT_EQ(std::vector<std::string>{"configuration.ini"}, FolderEntries(Dir.Path()));
  EXPECT_TRUE(Log.Errors.empty());
}

TEST_F(PreferencesOnDisk, EveryTypedGetterReadsBackWhatItsSetterWrote) {
  // The list includes denorm_min, the largest double, both infinities, and 0.1 + 0.2, whose text
  // must carry enough digits to come back exact. The bitwise memcmp below fails on any value that
  // is off by even one unit in the last place.
  const double Doubles[] = {0.8,
                            0.375,
                            1.0,
                            0.1 + 0.2,
                            1e21,
                            1.5e-7,
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::max(),
                            -123456.789,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
  const int64_t Int64s[] = {0, 1, -1, INT64_MAX, INT64_MIN, 1LL << 40};
  const int32_t Int32s[] = {0, 1280, -1, INT32_MAX, INT32_MIN};
  const std::string Strings[] = {"Unnamed", "two words", "a=b", "[x]", "Ünïcödé", "semi;colon"};
  {
    TSDLPreferences P(Dir.Path().string(), "configuration");
    for (size_t i = 0; i < std::size(Doubles); i++) P.SetFloat("d" + std::to_string(i), Doubles[i]);
    for (size_t i = 0; i < std::size(Int64s); i++) P.SetInt64("l" + std::to_string(i), Int64s[i]);
    for (size_t i = 0; i < std::size(Int32s); i++) P.SetInteger("i" + std::to_string(i), Int32s[i]);
    for (size_t i = 0; i < std::size(Strings); i++) P.SetString("s" + std::to_string(i), Strings[i]);
    P.SetBoolean("t", true);
    P.SetBoolean("f", false);
    // NaN is checked with isnan, because NaN never compares equal to itself.
    P.SetFloat("nan", std::nan(""));
  }
  // A second object reads the file afresh.
  TSDLPreferences P(Dir.Path().string(), "configuration");
  for (size_t i = 0; i < std::size(Doubles); i++) {
    double Back = P.GetFloat("d" + std::to_string(i), 42.0);
    EXPECT_EQ(0, std::memcmp(&Doubles[i], &Back, sizeof(double))) << Doubles[i] << " read as " << Back;
  }
  for (size_t i = 0; i < std::size(Int64s); i++) EXPECT_EQ(Int64s[i], P.GetInt64("l" + std::to_string(i), 42));
  for (size_t i = 0; i < std::size(Int32s); i++) EXPECT_EQ(Int32s[i], P.GetInteger("i" + std::to_string(i), 42));
  for (size_t i = 0; i < std::size(Strings); i++) EXPECT_EQ(Strings[i], P.GetString("s" + std::to_string(i), "?"));
  EXPECT_TRUE(P.GetBoolean("t", false));
  EXPECT_FALSE(P.GetBoolean("f", true));
  EXPECT_TRUE(std::isnan(P.GetFloat("nan", 1.0)));

  const std::string Text = ReadText(File());
  // rfind with position 0 returns 0 only when the text begins with the header.
  EXPECT_EQ(0u, Text.rfind("[preferences]\r\n", 0));
  // These are the expected text forms: the shortest decimal that reads back exact, exponents such
  // as 1e+21 and 1.5e-7, and the words Infinity, -Infinity and NaN.
  for (const char* Line : {"\r\nd0=0.8\r\n", "\r\nd4=1e+21\r\n", "\r\nd5=1.5e-7\r\n", "\r\nd9=Infinity\r\n",
                           "\r\nd10=-Infinity\r\n", "\r\nt=1\r\n", "\r\nf=0\r\n", "\r\nnan=NaN\r\n"})
    EXPECT_NE(std::string::npos, Text.find(Line)) << Line;
  // Every line ends with CR LF: no bare LF and no bare CR.
  for (size_t i = 0; i < Text.size(); i++) {
    // Each LF must follow a CR, and each CR must be followed by an LF; together these rule out any
    // bare line end.
    if (Text[i] == '\n') {
      EXPECT_TRUE(i > 0 && Text[i - 1] == '\r') << i;
    }
    if (Text[i] == '\r') {
      EXPECT_TRUE(i + 1 < Text.size() && Text[i + 1] == '\n') << i;
    }
  }
}

// The header "[Preferences]" is still found because section names ignore letter case. The values
// exercise float parsing that stops at a comma, trimming, booleans read as integers, and hex.
TEST_F(PreferencesOnDisk, HandEditedValues) {
  WriteText(File(), "[Preferences]\r\nvolume=0,8\r\nword=abc\r\nflag=2\r\nyes=yes\r\nempty=\r\nhex=0x10\r\n"
                    "lead= 0.25 \r\n");
  TSDLPreferences P(Dir.Path().string(), "configuration");
  // "0,8" parses as 0, not 0.8: the number ends at the comma, so the text still yields a value and
  // the default is not used.
  EXPECT_EQ(0.0, P.GetFloat("volume", 0.5));   // the number ends at the comma
  EXPECT_EQ(0.5, P.GetFloat("word", 0.5));     // no digit at all
  EXPECT_EQ(0.25, P.GetFloat("lead", 0.5));
  EXPECT_TRUE(P.GetBoolean("flag", false));
  EXPECT_FALSE(P.GetBoolean("yes", false));
  EXPECT_TRUE(P.GetBoolean("yes", true));
  EXPECT_FALSE(P.Exists("empty"));
  EXPECT_EQ("fallback", P.GetString("empty", "fallback"));
  // 0x10 is hex, so 16.
  EXPECT_EQ(16, P.GetInteger("hex", 0));
  EXPECT_EQ(0.375, P.GetFloat("missing", 0.375));
}

// Delete and Clear change only the memory copy. For example, after Delete("a") the file still
// holds a=1 until Flush rewrites it without that line.
TEST_F(PreferencesOnDisk, DeleteAndClearReachTheDiskWithTheNextSave) {
  {
    TSDLPreferences P(Dir.Path().string(), "configuration");
    P.SetInteger("a", 1);
    P.SetInteger("b", 2);
    P.Delete("a");
    EXPECT_FALSE(P.Exists("a"));
    EXPECT_EQ("[preferences]\r\na=1\r\nb=2\r\n", ReadText(File()));
    P.Flush();
    EXPECT_EQ("[preferences]\r\nb=2\r\n", ReadText(File()));
    // After Clear, the file keeps b=2 until the object is freed. Freeing it saves the now empty
    // store, so ReadText then returns "".
    P.Clear();
    EXPECT_EQ(7, P.GetInteger("b", 7));
    EXPECT_EQ("[preferences]\r\nb=2\r\n", ReadText(File()));
  }
  // Freeing the object writes the file once more.
  EXPECT_EQ("", ReadText(File()));
}

// Each object reads the file once, when it is created, and each setter rewrites the whole file
// from that object's memory. Second never saw "who=first", so its save drops that line.
TEST_F(PreferencesOnDisk, TheLastObjectSavedWins) {
  TSDLPreferences First(Dir.Path().string(), "configuration");
  TSDLPreferences Second(Dir.Path().string(), "configuration");
  First.SetString("who", "first");
  EXPECT_EQ("x", Second.GetString("who", "x"));  // read once, at creation
  Second.SetString("who", "second");
  EXPECT_EQ("[preferences]\r\nwho=second\r\n", ReadText(File()));
}

// The save goes through a temporary file, yet the old file's mode, owner read and write plus group
// read, must survive the rename.
TEST_F(PreferencesOnDisk, SavingKeepsTheFilesMode) {
  WriteText(File(), "[preferences]\r\n");
  fs::permissions(File(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  TSDLPreferences P(Dir.Path().string(), "configuration");
  P.SetInteger("a", 1);
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
            fs::status(File()).permissions() & fs::perms::mask);
}

TEST_F(PreferencesOnDisk, AReadOnlyFolderLosesNothingAndIsReportedOnce) {
  const std::string Saved = "[preferences]\r\nscreenwidth=1920\r\nplayername=Ada\r\n";
  WriteText(File(), Saved);
  // With the folder at read and search only, no temporary file can be created in it; Obey makes
  // this hold for root too.
  fs::permissions(Dir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
  {
    TObeyFilePermissions Obey;
    {
      TSDLPreferences P(Dir.Path().string(), "configuration");
      EXPECT_EQ(1920, P.GetInteger("screenwidth", 1280));
      // Three rounds of set and flush, plus the save on destruction, all fail, yet only one error
      // may be logged.
      for (int Round = 0; Round < 3; Round++) {
        P.SetInteger("screenwidth", 800);  // must not raise
        P.SetString("playername", "Bob");
        P.Flush();
      }
      // The change lives on in memory.
      EXPECT_EQ(800, P.GetInteger("screenwidth", 1280));
      EXPECT_EQ("Bob", P.GetString("playername", ""));
    }  // destruction saves again and fails again: still no exception
    // The file on disk is still the text written before the folder was made read-only.
    EXPECT_EQ(Saved, ReadText(File()));
  }
  // Reading the entries needs only read and search on the folder, so this works while it is still
  // read-only; it shows that no temporary file was left.
  EXPECT_EQ(std::vector<std::string>{"configuration.ini"}, FolderEntries(Dir.Path()));
  // One report for the whole failing run, naming the file.
  ASSERT_EQ(1u, Log.Errors.size());
  // The message carries the "Preferences" tag and the quoted full path.
  EXPECT_EQ("Preferences: Unable to create file \"" + File().string() + "\"", Log.Errors[0]);
}

// A success in between resets the once-only reporting: the failing writes of 2 and 4 each log one
// error, for two in all.
TEST_F(PreferencesOnDisk, AFailureIsReportedAgainAfterASuccess) {
  TSDLPreferences P(Dir.Path().string(), "configuration");
  P.SetInteger("a", 1);
  fs::permissions(Dir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
  {
    TObeyFilePermissions Obey;
    P.SetInteger("a", 2);
  }
  fs::permissions(Dir.Path(), fs::perms::owner_all);
  // The save at 3 writes the whole memory copy, so the failed write of 2 does not linger.
  P.SetInteger("a", 3);  // succeeds and writes the value kept in memory
  EXPECT_EQ("[preferences]\r\na=3\r\n", ReadText(File()));
  fs::permissions(Dir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
  {
    TObeyFilePermissions Obey;
    P.SetInteger("a", 4);
  }
  fs::permissions(Dir.Path(), fs::perms::owner_all);
  EXPECT_EQ(2u, Log.Errors.size());
}

TEST_F(PreferencesOnDisk, AFullDiskMidWriteLeavesTheOldFileWhole) {
  const std::string Saved = "[preferences]\r\nplayername=Ada\r\n";
  WriteText(File(), Saved);
  TSDLPreferences P(Dir.Path().string(), "configuration");
  // A file-size limit makes the write fail part of the way through, as a
  // full disk does.
  struct sigaction Ignore{}, Old{};
  // Writing past the size limit raises SIGXFSZ, which by default ends the process. Ignoring it
  // makes the write fail with an error instead.
  Ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &Ignore, &Old);
  rlimit Limit{}, OldLimit{};
  getrlimit(RLIMIT_FSIZE, &OldLimit);
  // A 40-byte limit lets the temporary file take its first bytes, and the write of the
  // 200-character value then fails partway.
  Limit.rlim_cur = 40;
  Limit.rlim_max = OldLimit.rlim_max;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &Limit));
  P.SetString("playername", std::string(200, 'x'));
  // The limit and the signal handler are restored before any check, so the later ReadText and
  // Flush can write and read freely.
  setrlimit(RLIMIT_FSIZE, &OldLimit);
  sigaction(SIGXFSZ, &Old, nullptr);

  // The failed save leaves the old file whole and removes its partial temporary file.
  EXPECT_EQ(Saved, ReadText(File()));
  EXPECT_EQ(std::vector<std::string>{"configuration.ini"}, FolderEntries(Dir.Path()));
  ASSERT_EQ(1u, Log.Errors.size());
  // The next save that can succeed writes everything.
  P.Flush();
  // The value held in memory since the failed save is written in full.
  EXPECT_EQ("[preferences]\r\nplayername=" + std::string(200, 'x') + "\r\n", ReadText(File()));
}

TEST_F(PreferencesOnDisk, AFileThatCannotBeReadRaisesAndStaysUnchanged) {
  // A folder in the file's place.
  fs::create_directory(File("folder"));
  // A folder at the path cannot be opened as a file, so constructing the store throws, and the
  // folder is left in place.
  EXPECT_THROW(TSDLPreferencesINIFile Store(File("folder").string()), Exception);
  EXPECT_TRUE(fs::is_directory(File("folder")));

  const std::string Saved = "[preferences]\r\na=1\r\n";
  WriteText(File(), Saved);
  // With no permission bits, the file cannot be read; Obey keeps root from reading it anyway.
  fs::permissions(File(), fs::perms::none);
  {
    TObeyFilePermissions Obey;
    try {
      TSDLPreferences P(Dir.Path().string(), "configuration");
      ADD_FAILURE() << "an unreadable file was read";
    } catch (const Exception& Error) {
      // The exception text is "Unable to open file" followed by the quoted path.
      EXPECT_EQ("Unable to open file \"" + File().string() + "\"", std::string(Error.what()));
    }
  }
  // Permissions are given back so that ReadText and the temporary folder's cleanup can reach the
  // file.
  fs::permissions(File(), fs::perms::owner_all);
  EXPECT_EQ(Saved, ReadText(File()));
}

TEST_F(PreferencesOnDisk, AStoreWithoutAFolderKeepsItsSettingsInMemory) {
  // An empty folder keeps the settings in memory: no error is logged and nothing is written to any
  // folder.
  TSDLPreferences P("", "configuration");
  P.SetInteger("a", 5);
  EXPECT_EQ(5, P.GetInteger("a", 0));
  EXPECT_TRUE(Log.Errors.empty());
  EXPECT_TRUE(FolderEntries(Dir.Path()).empty());
}

TEST_F(PreferencesOnDisk, OneObjectFromSeveralThreads) {
  // Four threads share one object, and each writes ten keys while reading another. A fresh object
  // afterwards must find all 40 values, so no save may drop a write made by another thread.
  TSDLPreferences P(Dir.Path().string(), "configuration");
  std::vector<std::thread> Threads;
  for (int t = 0; t < 4; t++)
    Threads.emplace_back([&P, t] {
      for (int i = 0; i < 10; i++) {
        // Each key gets a value unique to it, for example t = 2 and i = 3 give key "t2k3" with
        // value 203.
        P.SetInteger("t" + std::to_string(t) + "k" + std::to_string(i), t * 100 + i);
        (void)P.GetInteger("t0k0", 0);
      }
    });
  for (std::thread& T : Threads) T.join();
  TSDLPreferences Again(Dir.Path().string(), "configuration");
  for (int t = 0; t < 4; t++)
    for (int i = 0; i < 10; i++)
      EXPECT_EQ(t * 100 + i, Again.GetInteger("t" + std::to_string(t) + "k" + std::to_string(i), -1));
}

// The game's own file under a private home folder.
TEST(PreferencesGameFile, ConfigurationUnderTheHomeFolder) {
  TTestTempDir Home;
  const std::string OldHome = ReadEnvironmentVariable("HOME");
  // The getenv result is copied into a string before setenv and unsetenv run, since changing the
  // environment can invalidate the pointer.
  const char* OldData = std::getenv("XDG_DATA_HOME");
  const std::string OldDataValue = OldData ? OldData : "";
  // HOME points at the private folder and XDG_DATA_HOME is removed, so the data folder falls back
  // to HOME/.local/share/<name>/. Both variables are restored right after the call.
  setenv("HOME", Home.Path().c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  const std::string Folder = GetApplicationDataFolder("Tessivane");
  setenv("HOME", OldHome.c_str(), 1);
  if (OldData) setenv("XDG_DATA_HOME", OldDataValue.c_str(), 1);

  // The folder is returned with a trailing slash.
  EXPECT_EQ((Home.Path() / ".local/share/Tessivane/").string(), Folder);
  {
    TSDLPreferences P(Folder, "configuration");
    P.SetInteger("screenwidth", 1600);
    P.SetInteger("screenheight", 900);
    P.SetInteger("screenbitsperrate", 32);
    P.SetInteger("screenrefreshrate", 75);
    P.SetBoolean("screenfullscreen", false);
    P.SetBoolean("screenvsync", true);
    P.SetFloat("soundeffectsvolume", 0.8);
    P.SetFloat("soundmusicvolume", 0.375);
    P.SetString("playername", "Ada Lovelace");
    P.SetInteger("controlstype", 2);
    P.Flush();
  }
  // Keys appear in the order they were first set, each line ending in CR LF.
  EXPECT_EQ("[preferences]\r\nscreenwidth=1600\r\nscreenheight=900\r\nscreenbitsperrate=32\r\n"
            "screenrefreshrate=75\r\nscreenfullscreen=0\r\nscreenvsync=1\r\nsoundeffectsvolume=0.8\r\n"
            "soundmusicvolume=0.375\r\nplayername=Ada Lovelace\r\ncontrolstype=2\r\n",
            ReadText(Home.Path() / ".local/share/Tessivane/configuration.ini"));
  TSDLPreferences P(Folder, "configuration");
  EXPECT_EQ(1600, P.GetInteger("screenwidth", 0));
  EXPECT_EQ(900, P.GetInteger("screenheight", 0));
  EXPECT_EQ(75, P.GetInteger("screenrefreshrate", 0));
  EXPECT_FALSE(P.GetBoolean("screenfullscreen", true));
  EXPECT_TRUE(P.GetBoolean("screenvsync", false));
  // 0.8 and 0.375 read back exactly equal to the doubles that were written.
  EXPECT_EQ(0.8, P.GetFloat("soundeffectsvolume", 1.0));
  EXPECT_EQ(0.375, P.GetFloat("soundmusicvolume", 1.0));
  EXPECT_EQ("Ada Lovelace", P.GetString("playername", ""));
  EXPECT_EQ(2, P.GetInteger("controlstype", 0));
}
