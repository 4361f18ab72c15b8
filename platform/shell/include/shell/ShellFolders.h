#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Every machine-wide path (/opt, /etc, the password and group databases, the home folders they
// name) is taken below one prefix, the environment variable ZK_SYSTEM_ROOT; unset or empty means
// "/". Tests point it at a temporary folder so that nothing of the real machine is touched. A
// relative prefix is taken relative to the current folder.
std::filesystem::path SystemRoot();
// absolute below the prefix: "/etc/passwd" with ZK_SYSTEM_ROOT=/x gives "/x/etc/passwd".
std::filesystem::path SystemPath(std::string_view absolute);

// The running user's home: $HOME when it is absolute, else the password database's. Empty when
// neither names one.
std::optional<std::filesystem::path> RunningUserHome();
// A home's data folder (home/.local/share) and configuration folder (home/.config), for a user
// other than the running one, whose environment is not ours to read.
std::filesystem::path DataFolderOf(const std::filesystem::path& home);
std::filesystem::path ConfigFolderOf(const std::filesystem::path& home);
// $XDG_DATA_HOME when it is absolute, else DataFolderOf(RunningUserHome()). Not created.
std::optional<std::filesystem::path> LocalAppDataFolder();
// $XDG_CONFIG_HOME when it is absolute, else ConfigFolderOf(RunningUserHome()). Not created.
std::optional<std::filesystem::path> ConfigFolder();
// LocalAppDataFolder()/Temp, created (with the folders above it) as a private folder, mode 0700.
// Refused when it is not a folder of the user's or when others may change a folder on its way
// (shell::PrivateFolder, which callers that go on using it should hold instead of the path):
// whatever is written there must not land where someone else chose.
std::optional<std::filesystem::path> PrivateTempFolder();
// The machine's folder for programs: /opt below the prefix.
std::optional<std::filesystem::path> CommonProgramFilesFolder();

struct UserAccount {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::filesystem::path home;  // with the prefix applied; empty when the entry names no absolute one
};

// Every entry of the prefixed password database whose home folder exists, in file order. Entries
// without a home, with a relative one, or lines that are no entry are skipped.
std::vector<UserAccount> AllUsers();
// The entry of the effective user; without a prefix also from the other user databases of the
// system (NSS), since a directory user has no line in /etc/passwd.
std::optional<UserAccount> RunningUser();
// The entry of uid in the prefixed password database (the system's user databases without a prefix).
std::optional<UserAccount> FindUser(uid_t uid);

// user's primary group when user is alone in it, as systems with user private groups make one for
// every user: named as the user, listing no other member in the group database, and no other
// user's primary group in the password file. Directory users are not enumerated, so one of them
// sharing the group goes unseen; every group entry of that number is looked at, since a second one
// could list members too. The prefixed databases under a prefix, else the system's group database
// (NSS) as well as the files.
std::optional<gid_t> PrivateGroupOf(const UserAccount& user);

}  // namespace shell
