/*
 * Wraps POSIX calls for the platform's path needs: environment lookup, the program's own path from
 * /proc/self/exe, stat-based folder and file tests, recursive folder creation and the asset-name
 * check. GetApplicationDataFolder chains the others: it picks a base folder from the environment,
 * falls back to GetExecutableFolder, appends the subfolder, creates it with ForceFolders and
 * returns it with a trailing delimiter. AssetNameToRelativePath normalises and rejects names on
 * its own, and IsSafeAssetName only reports its verdict.
 */
#include "framework/BrixPaths.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string ReadEnvironmentVariable(const std::string& Name) {
  const char* Value = std::getenv(Name.c_str());
  return Value ? std::string(Value) : std::string();
}

std::string GetExecutableFileName() {
  // The buffer starts at 4096 bytes and doubles while readlink fills it completely, giving up with
  // an empty string at 1 MiB; readlink adds no NUL, so the string is built from the returned
  // length.
  std::vector<char> Buffer(4096);
  for (;;) {
    ssize_t Length = readlink("/proc/self/exe", Buffer.data(), Buffer.size());
    if (Length < 0) return std::string();
    // readlink truncates silently: a full buffer may be a cut-off path.
    if (static_cast<size_t>(Length) < Buffer.size()) return std::string(Buffer.data(), static_cast<size_t>(Length));
    if (Buffer.size() >= (size_t(1) << 20)) return std::string();
    Buffer.resize(Buffer.size() * 2);
  }
}

std::string GetExecutableFolder() {
  std::string Path = GetExecutableFileName();
  // Keeps everything up to and including the last delimiter, so "/usr/bin/app" gives "/usr/bin/";
  // a path with no delimiter, such as the empty result of a failed lookup, gives an empty string.
  size_t Last = Path.rfind(PathDelimiter);
  if (Last == std::string::npos) return std::string();
  return Path.substr(0, Last + 1);
}

std::string IncludeTrailingPathDelimiter(const std::string& Path) {
  if (Path.empty() || Path.back() == PathDelimiter) return Path;
  return Path + PathDelimiter;
}

bool FolderExists(const std::string& Path) {
  struct stat Info;
  return !Path.empty() && stat(Path.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

bool RegularFileExists(const std::string& Path) {
  struct stat Info;
  return !Path.empty() && stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode);
}

bool ForceFolders(const std::string& Path) {
  if (Path.empty()) return false;
  // Each prefix ending before a delimiter, then the whole path.
  for (size_t Position = Path.find(PathDelimiter, 1);; Position = Path.find(PathDelimiter, Position + 1)) {
    // For "/a/b/" the prefixes are "/a", "/a/b" and "/a/b/". The search starts at index 1, so a
    // leading delimiter never gives an empty prefix, and the last prefix is skipped because it
    // ends in a delimiter.
    std::string Prefix = Path.substr(0, Position);
    // EEXIST is accepted, so an existing tree succeeds. If a file holds the name, the final
    // FolderExists check returns false.
    if (!Prefix.empty() && Prefix.back() != PathDelimiter && mkdir(Prefix.c_str(), 0777) != 0 && errno != EEXIST)
      return false;
    if (Position == std::string::npos) break;
  }
  return FolderExists(Path);
}

std::string GetApplicationDataFolder(const std::string& SubFolder) {
  std::string Path;
  // The base directory specification ignores relative values.
  std::string DataHome = ReadEnvironmentVariable("XDG_DATA_HOME");
  if (!DataHome.empty() && DataHome.front() == PathDelimiter) Path = DataHome;
  if (Path.empty()) {
    std::string Home = ReadEnvironmentVariable("HOME");
    if (!Home.empty()) Path = IncludeTrailingPathDelimiter(Home) + ".local/share";
  }
  // If that lookup also fails, the result is SubFolder relative to the working directory, or empty
  // when SubFolder is empty.
  if (Path.empty()) Path = GetExecutableFolder();
  if (!SubFolder.empty()) Path = IncludeTrailingPathDelimiter(Path) + SubFolder;
  if (!Path.empty()) ForceFolders(Path);
  return IncludeTrailingPathDelimiter(Path);
}

bool AssetNameToRelativePath(std::string_view Name, std::string& RelativePath) {
  RelativePath.clear();
  if (Name.empty()) return false;
  std::string Path(Name);
  for (char& C : Path) {
    // A NUL would end the path the system sees early, after the check below.
    if (C == '\0') return false;
    if (C == '\\') C = PathDelimiter;
  }
  if (Path.front() == PathDelimiter) return false;
  if (Path.size() >= 2 && Path[1] == ':') return false;  // "C:..." names a drive elsewhere
  size_t Start = 0;
  // Empty components are visited too, because Start may equal the size. Only an exact ".." is
  // refused: "a\..\b" becomes "a/../b" and fails, while "..x/b" passes.
  while (Start <= Path.size()) {
    size_t End = Path.find(PathDelimiter, Start);
    if (End == std::string::npos) End = Path.size();
    if (std::string_view(Path).substr(Start, End - Start) == "..") return false;
    Start = End + 1;
  }
  RelativePath = std::move(Path);
  return true;
}

bool IsSafeAssetName(std::string_view Name) {
  std::string RelativePath;
  return AssetNameToRelativePath(Name, RelativePath);
}
