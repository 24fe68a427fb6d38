#pragma once
// The file-system helpers of the platform layer: environment variables, the
// executable's folder, the per-user application-data folder and the rule that
// keeps asset names inside their folder. Paths use "/" as the delimiter.
#include <string>
#include <string_view>

constexpr char PathDelimiter = '/';

// The variable's value; empty when it is not set.
std::string ReadEnvironmentVariable(const std::string& Name);

// The running program's full path (from /proc/self/exe); empty when unknown.
std::string GetExecutableFileName();
// The folder of the running program with a trailing delimiter; empty when unknown.
std::string GetExecutableFolder();

// Path with a delimiter appended unless it already ends with one (an empty
// path stays empty).
std::string IncludeTrailingPathDelimiter(const std::string& Path);

// Creates the folder and every missing parent; true when it exists afterwards.
bool ForceFolders(const std::string& Path);
bool FolderExists(const std::string& Path);
bool RegularFileExists(const std::string& Path);

// The per-user data folder: $XDG_DATA_HOME (an absolute path), else
// $HOME/.local/share, else the executable's folder; plus SubFolder when it is
// not empty. The folders are created when missing; a folder that cannot be
// created is not reported (later writes into it fail instead). The result
// ends with a delimiter.
std::string GetApplicationDataFolder(const std::string& SubFolder);

// An asset name as a path below the assets folder: backslashes become "/",
// and a name that could reach outside the folder (absolute, with a drive
// letter, with a ".." component, or with a NUL byte) gives false. Empty names
// give false too. Every reader of asset names (the assets service, includes
// of the preprocessor and of shader descriptions) goes by this one rule.
bool AssetNameToRelativePath(std::string_view Name, std::string& RelativePath);
bool IsSafeAssetName(std::string_view Name);
