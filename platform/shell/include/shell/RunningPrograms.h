#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace shell {

// What the machine's processes run, from /proc (the machine's own, never below ZK_SYSTEM_ROOT:
// processes are not files of the prefix). A program that ended runs nothing, even while the kernel
// still holds its file busy for a moment after the reap.
class RunningPrograms {
 public:
  // Whether a live process executes the file at program: the /proc/<pid>/exe of some process has
  // the file's device and inode. False when the file does not exist; nullopt when the processes
  // cannot be listed.
  static std::optional<bool> Runs(const std::filesystem::path& program);
  // Whether process pid exists, whoever's it is.
  static bool IsAlive(pid_t pid) noexcept;
};

}  // namespace shell
