#include "shell/ShellFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "runtime/FileDescriptor.h"
#include "shell/AtomicFile.h"
#include "shell/PrivateFolder.h"
#include "shell/SafeRemoval.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSystemRootVariable = "ZK_SYSTEM_ROOT";

std::optional<fs::path> AbsoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

fs::path SystemRoot() {
  const char* value = std::getenv(kSystemRootVariable);
  if (value == nullptr || *value == '\0') return fs::path("/");
  std::error_code error;
  fs::path root = fs::absolute(fs::path(value), error);
  return error ? fs::path(value) : root.lexically_normal();
}

fs::path SystemPath(std::string_view absolute) {
  fs::path inside(absolute);
  fs::path root = SystemRoot();
  if (root == "/") return inside;
  return root / inside.relative_path();
}

std::optional<fs::path> RunningUserHome() {
  if (auto home = AbsoluteFromEnvironment("HOME")) return home;
  if (auto user = RunningUser(); user && !user->home.empty()) return user->home;
  return std::nullopt;
}

fs::path DataFolderOf(const fs::path& home) {
  return home / ".local" / "share";
}

fs::path ConfigFolderOf(const fs::path& home) {
  return home / ".config";
}

std::optional<fs::path> LocalAppDataFolder() {
  if (auto data = AbsoluteFromEnvironment("XDG_DATA_HOME")) return data;
  if (auto home = RunningUserHome()) return DataFolderOf(*home);
  return std::nullopt;
}

std::optional<fs::path> ConfigFolder() {
  if (auto config = AbsoluteFromEnvironment("XDG_CONFIG_HOME")) return config;
  if (auto home = RunningUserHome()) return ConfigFolderOf(*home);
  return std::nullopt;
}

std::optional<fs::path> PrivateTempFolder() {
  auto data = LocalAppDataFolder();
  if (!data) return std::nullopt;
  // A folder made here for the user holds their own data and is nobody else's business; one that
  // someone else could swap is not used at all.
  const PrivateFolder temp = PrivateFolder::Open(*data / "Temp");
  if (!temp.Valid()) return std::nullopt;
  return temp.Path();
}

std::optional<fs::path> CommonProgramFilesFolder() {
  return SystemPath("/opt");
}

}  // namespace shell
