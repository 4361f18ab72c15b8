#include <pwd.h>
#include <unistd.h>

#include <array>
#include <system_error>

#include "DatabaseFile.h"
#include "shell/ShellFolders.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

bool HasUsableHome(const passwd& entry) {
  return entry.pw_dir != nullptr && fs::path(entry.pw_dir).is_absolute();
}

UserAccount FromEntry(const passwd& entry) {
  return UserAccount{entry.pw_name, entry.pw_uid, entry.pw_gid,
                     HasUsableHome(entry) ? SystemPath(entry.pw_dir) : fs::path()};
}

template <typename Visit>
void ForEachPasswdEntry(Visit visit) {
  detail::ForEachDatabaseEntry<passwd>(SystemPath("/etc/passwd"), ::fgetpwent_r, visit);
}

}  // namespace

std::vector<UserAccount> AllUsers() {
  std::vector<UserAccount> users;
  ForEachPasswdEntry([&users](const passwd& entry) {
    if (!HasUsableHome(entry)) return false;
    UserAccount user = FromEntry(entry);
    std::error_code error;
    if (fs::is_directory(user.home, error)) users.push_back(std::move(user));
    return false;
  });
  return users;
}

std::optional<UserAccount> FindUser(uid_t uid) {
  std::optional<UserAccount> found;
  ForEachPasswdEntry([&found, uid](const passwd& entry) {
    if (entry.pw_uid != uid) return false;
    found = FromEntry(entry);
    return true;
  });
  if (found || SystemRoot() != "/") return found;
  // Users from a directory service have no line in the file.
  std::array<char, 16 * 1024> buffer{};
  passwd entry{};
  passwd* result = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr) {
    found = FromEntry(*result);
  }
  return found;
}

std::optional<UserAccount> RunningUser() {
  return FindUser(::geteuid());
}

}  // namespace shell
