#include "tests/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

static std::filesystem::path FromEnvironment(const char* Name) {
  const char* Value = std::getenv(Name);
  return Value ? std::filesystem::path(Value) : std::filesystem::current_path();
}

std::filesystem::path TestSourceDir() { return FromEnvironment("RACEGAME_SOURCE_DIR"); }
std::filesystem::path TestBinaryDir() { return FromEnvironment("RACEGAME_BINARY_DIR"); }

TTestTempDir::TTestTempDir() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "racegame-test-XXXXXX").string();
  if (!mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed");
  Dir = Pattern;
}

TTestTempDir::~TTestTempDir() {
  std::error_code Error;
  // A test may leave a read-only folder behind; make it writable first.
  for (auto& Entry : std::filesystem::recursive_directory_iterator(Dir, Error))
    std::filesystem::permissions(Entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, Error);
  std::filesystem::permissions(Dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, Error);
  std::filesystem::remove_all(Dir, Error);
}

std::vector<uint8_t> ReadTestFile(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteTestFile(const std::filesystem::path& Path, const std::vector<uint8_t>& Data) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
  if (!Out) throw std::runtime_error("cannot write " + Path.string());
}
