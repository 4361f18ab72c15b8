#include "shell/ShellFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "runtime/FileDescriptor.h"
#include "shell/AtomicFile.h"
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

std::optional<fs::path> LocalAppDataFolder() {
  if (auto data = AbsoluteFromEnvironment("XDG_DATA_HOME")) return data;
  if (auto home = AbsoluteFromEnvironment("HOME")) return *home / ".local" / "share";
  if (auto user = RunningUser(); user && !user->home.empty()) return user->home / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> PrivateTempFolder() {
  auto data = LocalAppDataFolder();
  if (!data) return std::nullopt;
  fs::path temp = *data / "Temp";
  // A folder made here for the user holds their own data and is nobody else's business.
  if (!MakeFolderChain(*data, 0700)) return std::nullopt;
  if (::mkdir(temp.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // Checked on the opened folder, not on the name, so that what is checked is what is used.
  auto opened = OpenFolderNoFollow(temp);
  if (!opened) return std::nullopt;
  runtime::FileDescriptor folder(*opened);
  struct stat status {};
  if (::fstat(folder.Get(), &status) != 0) return std::nullopt;
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
    errno = EPERM;
    return std::nullopt;
  }
  if ((status.st_mode & 07777) != 0700 && ::fchmod(folder.Get(), 0700) != 0) return std::nullopt;
  return temp;
}

std::optional<fs::path> CommonProgramFilesFolder() {
  return SystemPath("/opt");
}

}  // namespace shell
