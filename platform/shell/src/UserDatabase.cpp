#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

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

namespace {

// Whether entry, a group of user's primary group number, leaves user alone in it.
bool OnlyUserIn(const group& entry, const UserAccount& user) {
  if (entry.gr_name == nullptr || user.name != entry.gr_name) return false;
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (user.name != *member) return false;
  }
  return true;
}

// The system's entry of gid, when it has one that can be read.
template <typename Visit>
void VisitSystemGroup(gid_t gid, Visit visit) {
  std::vector<char> buffer(16 * 1024);
  for (;;) {
    group entry{};
    group* result = nullptr;
    const int error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &result);
    if (error == ERANGE && buffer.size() < 1024 * 1024) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == 0 && result != nullptr) visit(*result);
    return;
  }
}

}  // namespace

std::optional<gid_t> PrivateGroupOf(const UserAccount& user) {
  if (user.name.empty()) return std::nullopt;
  bool found = false;
  bool alone = true;
  const auto check = [&found, &alone, &user](const group& entry) {
    found = true;
    alone = alone && OnlyUserIn(entry, user);
  };
  detail::ForEachDatabaseEntry<group>(SystemPath("/etc/group"), ::fgetgrent_r, [&](const group& entry) {
    if (entry.gr_gid == user.gid) check(entry);
    return !alone;
  });
  // A group of a directory service has no line in the file.
  if (alone && SystemRoot() == "/") VisitSystemGroup(user.gid, check);
  if (!found || !alone) return std::nullopt;
  ForEachPasswdEntry([&alone, &user](const passwd& entry) {
    alone = entry.pw_gid != user.gid || entry.pw_uid == user.uid;
    return !alone;
  });
  if (!alone) return std::nullopt;
  return user.gid;
}

std::optional<UserAccount> RunningUser() {
  return FindUser(::geteuid());
}

}  // namespace shell
