#include "shell/MachineFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>

#include "shell/ShellFolders.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

// As the kernel's own limit on links in one lookup.
constexpr int kMaxLinks = 40;

// Absolute, normalised, without a trailing separator.
fs::path Clean(const fs::path& path) {
  std::error_code error;
  fs::path clean = fs::absolute(path, error).lexically_normal();
  if (clean.has_relative_path() && !clean.has_filename()) clean = clean.parent_path();
  return clean;
}

bool OnlyRootMayChange(const struct stat& status) {
  if (status.st_uid != 0) return false;
  if ((status.st_mode & S_IWOTH) != 0) return false;
  return (status.st_mode & S_IWGRP) == 0 || status.st_gid == 0;
}

// A folder strictly above the prefix: the machine the prefix stands in for starts below it.
bool AbovePrefix(const fs::path& path, const fs::path& prefix) {
  if (path == prefix) return false;
  auto prefixPart = prefix.begin();
  for (const fs::path& part : path) {
    if (prefixPart == prefix.end() || *prefixPart != part) return false;
    ++prefixPart;
  }
  return true;
}

void PushFront(std::deque<fs::path>& pending, const fs::path& path) {
  std::deque<fs::path> parts;
  for (const fs::path& part : path.relative_path()) parts.push_back(part);
  pending.insert(pending.begin(), parts.begin(), parts.end());
}

}  // namespace

std::optional<runtime::SystemError> CheckMachineFolder(const fs::path& folder) {
  const fs::path prefix = Clean(SystemRoot());
  const fs::path absolute = Clean(folder);

  // resolved never holds a link: every component in it has been looked at and found a folder.
  fs::path resolved = "/";
  std::deque<fs::path> pending;
  PushFront(pending, absolute);
  int links = 0;

  struct stat status {};
  if (::lstat("/", &status) != 0) return runtime::SystemError::FromErrno("/");
  if (!AbovePrefix(resolved, prefix) && !OnlyRootMayChange(status)) return runtime::SystemError{EPERM, "/"};

  while (!pending.empty()) {
    const fs::path part = pending.front();
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // resolved has no links, so its parent is the folder ".." names, and was judged on the way.
      resolved = resolved.parent_path();
      continue;
    }
    const fs::path next = resolved / part;
    if (::lstat(next.c_str(), &status) != 0) {
      // The rest is made later, below a folder only root can change.
      if (errno == ENOENT) return std::nullopt;
      return runtime::SystemError::FromErrno(next.string());
    }
    const bool judged = !AbovePrefix(next, prefix);
    if (S_ISLNK(status.st_mode)) {
      if (judged && status.st_uid != 0) return runtime::SystemError{EPERM, next.string()};
      if (++links > kMaxLinks) return runtime::SystemError{ELOOP, next.string()};
      std::error_code readError;
      const fs::path target = fs::read_symlink(next, readError);
      if (readError) return runtime::SystemError{readError.value(), next.string()};
      if (target.is_absolute()) resolved = "/";
      PushFront(pending, target);
      continue;
    }
    if (!S_ISDIR(status.st_mode)) return runtime::SystemError{ENOTDIR, next.string()};
    if (judged && !OnlyRootMayChange(status)) return runtime::SystemError{EPERM, next.string()};
    resolved = next;
  }
  return std::nullopt;
}

std::optional<runtime::SystemError> CheckMachineFolders(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    if (std::optional<runtime::SystemError> refusal = CheckMachineFolder(folder)) return refusal;
  }
  return std::nullopt;
}

}  // namespace shell
