// Feeds arbitrary bytes to the preferences INI store as a file's text, then
// reads, writes and deletes keys taken from it. Besides the sanitizers'
// checks: the text written back reads as the same lines, every read agrees
// with ValueExists, a written value reads back, and the integer reader agrees
// with a plain reference on decimal texts.
#include "framework/BrixBackendSDL.h"

#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool Condition) {
  if (!Condition) abort();
}

// Decimal texts only (optional sign, digits, fitting 64 signed bits), read
// by the standard library.
bool ReferenceDecimal(std::string_view Text, int64_t& Value) {
  if (!Text.empty() && Text[0] == '+') {
    Text.remove_prefix(1);
    if (!Text.empty() && Text[0] == '-') return false;
  }
  const std::from_chars_result Result = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  return Result.ec == std::errc() && Result.ptr == Text.data() + Text.size();
}

size_t CountHeaders(const TSDLPreferencesINIFile& Store, const std::string& Section) {
  const std::string Header = "[" + Section + "]";
  size_t Count = 0;
  for (const std::string& Line : Store.Lines) {
    bool Same = Line.size() == Header.size();
    for (size_t i = 0; Same && i < Line.size(); i++)
      Same = std::tolower(static_cast<unsigned char>(Line[i])) == std::tolower(static_cast<unsigned char>(Header[i]));
    Count += Same ? 1 : 0;
  }
  return Count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  TSDLPreferencesINIFile Store("");  // memory only
  Store.SetText(Text);

  // Written text reads back as the same lines.
  const std::string Written = Store.GetText();
  TSDLPreferencesINIFile Again("");
  Again.SetText(Written);
  Check(Again.Lines == Store.Lines);
  Check(Again.GetText() == Written);

  // Every section header and key of the text is looked up.
  std::string Section = "preferences";
  for (size_t i = 0; i < Store.Lines.size() && i < 64; i++) {
    const std::string& Line = Store.Lines[i];
    if (TSDLPreferencesINIFile::IsSectionLine(Line)) {
      if (Line.size() >= 2 && Line.front() == '[' && Line.back() == ']') Section = Line.substr(1, Line.size() - 2);
      continue;
    }
    const std::string Key = TSDLPreferencesINIFile::GetKeyOfLine(Line);
    const std::string Value = Store.ReadString(Section, Key, std::string());
    Check(Store.ValueExists(Section, Key) == !Value.empty());
    const int64_t Read64 = Store.ReadInt64(Section, Key, 12345);
    const int32_t Read32 = Store.ReadInteger(Section, Key, 12345);
    int64_t Reference;
    if (ReferenceDecimal(Value, Reference)) {
      Check(Read64 == Reference);
      Check(Read32 == static_cast<int32_t>(static_cast<uint32_t>(Reference)));
    }
    (void)Store.ReadBool(Section, Key, true);
  }

  // A plain key and value written anywhere read back.
  const std::string Key = "k" + std::to_string(Size % 7);
  const std::string Value = "v" + std::to_string(Size);
  Store.WriteString(Section, Key, Value);
  Check(Store.ReadString(Section, Key, "") == Value);
  Store.WriteInteger(Section, Key, -17);
  Check(Store.ReadInteger(Section, Key, 0) == -17);
  Store.DeleteKey(Section, Key);
  Store.WriteString("other", "", "");
  Check(Store.FindSection("other") >= 0);
  // Erasing removes the first header of the name and nothing of the others.
  const size_t Headers = CountHeaders(Store, Section);
  Store.EraseSection(Section);
  Check(CountHeaders(Store, Section) == Headers - 1);
  return 0;
}
