/*
 * Prepares a home directory under a fixed umask, restored on destruction, and provides helpers to
 * read back file modes and folder names.
 */
#include "SetupTestEnvironment.h"

#include <algorithm>

namespace setuptest {

// Under umask 022, a directory requested as 0777 becomes 0755, whatever the caller's umask.
SetupTestEnvironment::SetupTestEnvironment() : ScratchMachine("zk-setup-test"), umask_(::umask(022)) {
  UseSystemRoot({"root:x:0:0:root:/root:/bin/sh"}, {"root:x:0:", "sudo:x:27:"});
  std::filesystem::create_directories(Home());
  SetVariable("HOME", Home().string());
}

SetupTestEnvironment::~SetupTestEnvironment() {
  ::umask(umask_);
}

std::uint32_t ModeOf(const std::filesystem::path& file) {
  struct stat info {};
  // Reads a symlink's own mode, not its target's; 0 can mean failure or mode 0000.
  if (::lstat(file.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

std::vector<std::string> Listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error overload, a missing folder yields an empty list instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  // Iteration order is unspecified, so sorting keeps comparisons stable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace setuptest
