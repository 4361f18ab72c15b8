#include "shell/RunningPrograms.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

namespace shell {

namespace {

struct FolderCloser {
  void operator()(DIR* folder) const noexcept { ::closedir(folder); }
};

bool IsProcessId(std::string_view name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<bool> RunningPrograms::Runs(const std::filesystem::path& program) {
  struct stat target {};
  if (::stat(program.c_str(), &target) != 0) return false;
  const std::unique_ptr<DIR, FolderCloser> processes(::opendir("/proc"));
  if (!processes) return std::nullopt;
  while (const dirent* entry = ::readdir(processes.get())) {
    if (!IsProcessId(entry->d_name)) continue;
    // The exe link of a process that is ending (its memory gone) no longer resolves.
    const std::string exe = std::string("/proc/") + entry->d_name + "/exe";
    struct stat running {};
    if (::stat(exe.c_str(), &running) == 0 && running.st_dev == target.st_dev && running.st_ino == target.st_ino) {
      return true;
    }
  }
  return false;
}

bool RunningPrograms::IsAlive(pid_t pid) noexcept {
  if (pid <= 0) return false;
  // EPERM: it exists, it is just not ours to signal.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace shell
