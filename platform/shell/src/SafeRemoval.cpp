#include "shell/SafeRemoval.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "runtime/FileDescriptor.h"
#include "shell/FolderListing.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

constexpr int kReadFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kWalkFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Deeper trees close the descriptors of their upper folders and reopen them through ".." (checked
// against the folder's device and inode) on the way back, so depth never runs out of descriptors.
constexpr std::size_t kMaxOpenFolders = 64;
// A folder that keeps gaining entries while it is emptied is given up after this many listings.
constexpr int kMaxListings = 8;

bool IsSingleComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Absolute, normalised, without a trailing separator.
fs::path CleanPath(const fs::path& path) {
  std::error_code error;
  fs::path clean = fs::absolute(path, error).lexically_normal();
  if (clean.has_relative_path() && !clean.has_filename()) clean = clean.parent_path();
  return clean;
}

// Empties and removes one folder tree below an open parent folder, depth first, without recursion.
class TreeRemover {
 public:
  TreeRemover(int rootParentFd, std::string displayParent)
      : rootParentFd_(rootParentFd), displayParent_(std::move(displayParent)) {}

  std::optional<runtime::SystemError> Remove(const std::string& name) {
    RemoveEntry(rootParentFd_, name);
    while (!folders_.empty() && !aborted_) {
      Folder& top = folders_.back();
      if (!top.pending.empty()) {
        std::string child = std::move(top.pending.back());
        top.pending.pop_back();
        RemoveEntry(top.fd.Get(), child);
      } else if (!top.failed && top.listings == 0) {
        List(top);
      } else {
        FinishTop();
      }
    }
    return firstError_;
  }

 private:
  struct Folder {
    runtime::FileDescriptor fd;  // closed while the folder is far above the current one
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    std::vector<std::string> pending;
    int listings = 0;
    bool failed = false;  // something below could not be removed: the folder stays
  };

  std::string DisplayPath(const std::string& name) const {
    std::string path = displayParent_;
    for (const Folder& folder : folders_) {
      if (!path.empty() && path.back() != '/') path += '/';
      path += folder.name;
    }
    if (!name.empty()) {
      if (!path.empty() && path.back() != '/') path += '/';
      path += name;
    }
    return path;
  }

  void Fail(int error, const std::string& name) {
    if (!firstError_) firstError_ = runtime::SystemError{error, DisplayPath(name)};
    if (!folders_.empty()) folders_.back().failed = true;
  }

  int CurrentFd() const { return folders_.empty() ? rootParentFd_ : folders_.back().fd.Get(); }

  // A non-folder goes with unlinkat, never opened: a FIFO or a device is not read, a link not
  // followed. A folder is opened without following a link and becomes the current folder.
  void RemoveEntry(int parentFd, const std::string& name) {
    struct stat status {};
    if (::fstatat(parentFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) Fail(errno, name);
      return;
    }
    if (!S_ISDIR(status.st_mode)) {
      if (::unlinkat(parentFd, name.c_str(), 0) == 0 || errno == ENOENT) return;
      if (errno != EISDIR) {
        Fail(errno, name);
        return;
      }
      // It became a folder since the look: treat it as one.
    }
    int fd = ::openat(parentFd, name.c_str(), kReadFolderFlags);
    if (fd < 0) {
      if (errno == ENOENT) return;
      if (errno == ELOOP || errno == ENOTDIR) {
        // Swapped for a link or a file since the look: remove that instead, once.
        if (::unlinkat(parentFd, name.c_str(), 0) == 0 || errno == ENOENT) return;
      }
      Fail(errno, name);
      return;
    }
    Folder folder;
    folder.fd = runtime::FileDescriptor(fd);
    folder.name = name;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
      Fail(errno, name);
      return;
    }
    folder.device = opened.st_dev;
    folder.inode = opened.st_ino;
    folders_.push_back(std::move(folder));
    if (folders_.size() - firstOpen_ > kMaxOpenFolders) {
      folders_[firstOpen_].fd.Close();
      ++firstOpen_;
    }
  }

  void List(Folder& folder) {
    ++folder.listings;
    if (std::optional<runtime::SystemError> failure = ListFolder(folder.fd.Get(), folder.pending)) {
      Fail(failure->code, {});
    }
  }

  // Makes the folder below the top open again through "..", provided it is still the same folder;
  // the errno of the failure otherwise.
  int ReopenParentOfTop() {
    Folder& child = folders_.back();
    Folder& parent = folders_[folders_.size() - 2];
    int fd = ::openat(child.fd.Get(), "..", kReadFolderFlags);
    if (fd < 0) return errno;
    parent.fd = runtime::FileDescriptor(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return errno;
    if (status.st_dev != parent.device || status.st_ino != parent.inode) {
      parent.fd.Close();
      return ESTALE;  // the tree was moved while it was being removed
    }
    --firstOpen_;
    return 0;
  }

  void FinishTop() {
    if (folders_.size() > 1 && !folders_[folders_.size() - 2].fd.Valid()) {
      if (const int error = ReopenParentOfTop(); error != 0) {
        // Without its parent nothing above can be reached safely.
        Fail(error, {});
        aborted_ = true;
        return;
      }
    }
    Folder done = std::move(folders_.back());
    folders_.pop_back();
    const int parentFd = CurrentFd();
    if (::unlinkat(parentFd, done.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return;
    const int error = errno;
    if (error == ENOTDIR && ::unlinkat(parentFd, done.name.c_str(), 0) == 0) return;
    if (error == ENOTEMPTY && !done.failed && done.listings < kMaxListings) {
      // Something new arrived: list and empty it again.
      done.failed = false;
      folders_.push_back(std::move(done));
      List(folders_.back());
      return;
    }
    if (done.failed) {
      // The cause is already recorded; this folder just stays, and so does its parent.
      if (!folders_.empty()) folders_.back().failed = true;
      return;
    }
    Fail(error, done.name);
  }

  int rootParentFd_;
  std::string displayParent_;
  std::vector<Folder> folders_;
  std::size_t firstOpen_ = 0;
  std::optional<runtime::SystemError> firstError_;
  bool aborted_ = false;
};

}  // namespace

std::optional<runtime::FileDescriptor> OpenFolderNoFollow(const fs::path& folder, runtime::SystemError& error) {
  const fs::path clean = CleanPath(folder);
  fs::path walked = "/";
  runtime::FileDescriptor current(::open("/", kWalkFolderFlags));
  if (!current.Valid()) {
    error = runtime::SystemError::FromErrno(walked.string());
    return std::nullopt;
  }
  for (const fs::path& component : clean.relative_path()) {
    if (component.empty() || component == ".") continue;
    walked /= component;
    runtime::FileDescriptor next(::openat(current.Get(), component.c_str(), kWalkFolderFlags));
    if (!next.Valid()) {
      error = runtime::SystemError::FromErrno(walked.string());
      return std::nullopt;
    }
    current = std::move(next);
  }
  runtime::FileDescriptor readable(::openat(current.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable.Valid()) {
    error = runtime::SystemError::FromErrno(clean.string());
    return std::nullopt;
  }
  return readable;
}

std::optional<runtime::SystemError> RemoveTreeNoFollowAt(int parentFd, const std::string& name) {
  if (!IsSingleComponent(name)) return runtime::SystemError{EINVAL, name};
  return TreeRemover(parentFd, {}).Remove(name);
}

std::optional<runtime::SystemError> RemoveTreeNoFollow(const fs::path& folder) {
  const fs::path clean = CleanPath(folder);
  if (!clean.has_relative_path()) return runtime::SystemError{EINVAL, clean.string()};
  const fs::path parent = clean.parent_path();
  runtime::SystemError error;
  const std::optional<runtime::FileDescriptor> parentFolder = OpenFolderNoFollow(parent, error);
  if (!parentFolder) {
    if (error.code == ENOENT) return std::nullopt;
    return error;
  }
  return TreeRemover(parentFolder->Get(), parent.string()).Remove(clean.filename().string());
}

runtime::SystemResult RemoveFileNoFollow(const fs::path& file) {
  const fs::path clean = CleanPath(file);
  if (!clean.has_relative_path()) return runtime::SystemError{EISDIR, clean.string()};
  runtime::SystemError error;
  const std::optional<runtime::FileDescriptor> parent = OpenFolderNoFollow(clean.parent_path(), error);
  if (!parent) {
    if (error.code == ENOENT) return {};
    return error;
  }
  if (::unlinkat(parent->Get(), clean.filename().c_str(), 0) == 0 || errno == ENOENT) return {};
  return runtime::SystemError::FromErrno(clean.string());
}

}  // namespace shell
