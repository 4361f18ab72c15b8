/*
 * Decides whether the process acts as root for someone entitled to it: the effective user must be
 * root, and a real user other than root must also belong to an administrator group in the group
 * file below the prefix.
 */
#include "shell/Administrator.h"

#include <grp.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "DatabaseFile.h"
#include "shell/ShellFolders.h"

namespace shell {

namespace {

bool IsAdministratorGroup(std::string_view name) {
  return name == "sudo" || name == "wheel" || name == "admin";
}

bool IsMember(const group& entry, const UserAccount& user) {
  // The primary group comes from the user's password entry and is often not repeated in the
  // group's member list, so both are checked.
  if (entry.gr_gid == user.gid) return true;
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (user.name == *member) return true;
  }
  return false;
}

}  // namespace

bool IsAdministratorFor(uid_t effectiveUid, uid_t realUid) {
  if (effectiveUid != 0) return false;
  if (realUid == 0) return true;
  auto user = FindUser(realUid);
  if (!user) return false;
  bool member = false;
  detail::ForEachDatabaseEntry<group>(SystemPath("/etc/group"), ::fgetgrent_r, [&member, &user](const group& entry) {
    member = IsAdministratorGroup(entry.gr_name) && IsMember(entry, *user);
    return member;
  });
  return member;
}

bool IsAdministrator() {
  return IsAdministratorFor(::geteuid(), ::getuid());
}

}  // namespace shell
