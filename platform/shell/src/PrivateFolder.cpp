/*
 * Opens a folder that only root and the user can change, then works in it through its descriptor.
 * Open hands the parent path to CheckedWalk, which opens each component from the descriptor before
 * it, creates missing ones, follows links and lets OnlyOursToChange judge every folder; Open then
 * makes and judges the last component itself, by a stricter rule. The descriptor it keeps is the
 * base for CreateUniqueFile, Remove and Lock, so these need an Open that left Valid true. Failures
 * are reported as a SystemError with the path concerned.
 */
#include "shell/PrivateFolder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <deque>
#include <string_view>
#include <utility>

#include "runtime/StopEvent.h"
#include "shell/ShellFolders.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

// O_PATH is enough for openat and fstat and needs no read permission on the folder, so a parent
// that may only be passed through still works. O_NOFOLLOW makes a link fail to open, which is how
// Run notices one.
constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kPrivateMode = 0700;
// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;
constexpr int kMaxNameTries = 100;

// Reads errno, so call it before any clean-up that could overwrite it.
runtime::SystemError ErrorAt(const fs::path& path) {
  return runtime::SystemError::FromErrno(path.string());
}

runtime::SystemError Refusal(const fs::path& path) {
  return runtime::SystemError{EPERM, path.string()};
}

// The running user's private group, looked up the first time a folder its group may write asks.
class PrivateGroup {
 public:
  bool Is(gid_t gid) {
    if (!looked_) {
      // Set before the lookup, so a lookup that finds nothing is not repeated either. gid_ then
      // stays empty, which equals no group, and group-writable folders are refused.
      looked_ = true;
      if (const std::optional<UserAccount> user = RunningUser()) gid_ = PrivateGroupOf(*user);
    }
    return gid_ == gid;
  }

 private:
  bool looked_ = false;
  std::optional<gid_t> gid_;
};

// Whether nobody but root and the user can change what folder holds. A group the user is alone
// in may write it as safely as the user: where users get such a group and a umask of 002, the
// folders of a home are made that way.
bool OnlyOursToChange(const struct stat& folder, PrivateGroup& privateGroup) {
  const bool trustedOwner = folder.st_uid == 0 || folder.st_uid == ::geteuid();
  const bool othersMayWrite = (folder.st_mode & S_IWOTH) != 0;
  const bool groupMayWrite = (folder.st_mode & S_IWGRP) != 0;
  const bool stickyOfRoot = folder.st_uid == 0 && (folder.st_mode & S_ISVTX) != 0;
  // The private group is consulted only when the group bit alone stands in the way. A user's
  // folder of mode 0775 passes if its group is the private one; 0777 fails whatever the group;
  // root's /tmp with 1777 passes through stickyOfRoot.
  return trustedOwner && (stickyOfRoot || (!othersMayWrite && (!groupMayWrite || privateGroup.Is(folder.st_gid))));
}

std::deque<std::string> Components(const fs::path& path) {
  std::deque<std::string> components;
  for (const fs::path& part : path.relative_path()) {
    // ".." is kept: in a link's target it must be opened from the folder actually reached, not cut
    // out of the text.
    if (!part.empty() && part != ".") components.push_back(part.string());
  }
  return components;
}

// Walks to folder from "/" by the rule of the class, creating what is missing.
class CheckedWalk {
 public:
  explicit CheckedWalk(const fs::path& folder) : pending_(Components(folder.lexically_normal())) {}

  std::optional<runtime::FileDescriptor> Run(runtime::SystemError& error) {
    runtime::FileDescriptor current(::open("/", kWalkFlags));
    if (!current.Valid() || !Check(current.Get(), "/", error)) {
      // Check has filled error itself; it is skipped when the open failed, so errno is still the
      // open's.
      if (!current.Valid()) error = ErrorAt("/");
      return std::nullopt;
    }
    fs::path shown("/");
    int links = 0;
    while (!pending_.empty()) {
      const std::string name = std::move(pending_.front());
      pending_.pop_front();
      const fs::path next = shown / name;
      runtime::FileDescriptor child(::openat(current.Get(), name.c_str(), kWalkFlags));
      if (!child.Valid() && errno == ENOENT) {
        // EEXIST means someone made the entry in the meantime. That is fine, since the entry is
        // opened and judged below like one that was there before.
        if (::mkdirat(current.Get(), name.c_str(), kPrivateMode) != 0 && errno != EEXIST) {
          error = ErrorAt(next);
          return std::nullopt;
        }
        child = runtime::FileDescriptor(::openat(current.Get(), name.c_str(), kWalkFlags));
      }
      if (!child.Valid()) {
        // A plain file also fails with ENOTDIR, so the errno alone doesn't prove a link; IsLink
        // tells them apart and a file ends the walk.
        if ((errno != ELOOP && errno != ENOTDIR) || !IsLink(current.Get(), name)) {
          error = ErrorAt(next);
          return std::nullopt;
        }
        // The link sits in a folder only we can change, so its target is ours to follow.
        if (++links > kMaxLinks || !Follow(current, shown, name, error)) {
          // Past the limit (the 41st link) Follow was not called and has set no error; otherwise
          // its own error stands.
          if (links > kMaxLinks) error = runtime::SystemError{ELOOP, next.string()};
          return std::nullopt;
        }
        // current still is the folder holding the link, which is where a relative target starts.
        continue;
      }
      // The opened descriptor is judged, not the name, so the folder checked is the very one the
      // next step starts from.
      if (!Check(child.Get(), next, error)) return std::nullopt;
      current = std::move(child);
      shown = next;
    }
    return current;
  }

 private:
  static bool IsLink(int parentFd, const std::string& name) {
    struct stat status {};
    return ::fstatat(parentFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
  }

  bool Check(int fd, const fs::path& shown, runtime::SystemError& error) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
      error = ErrorAt(shown);
      return false;
    }
    if (!OnlyOursToChange(status, privateGroup_)) {
      error = Refusal(shown);
      return false;
    }
    return true;
  }

  // Puts the link's target in front of what is left to walk; an absolute one starts again at "/".
  bool Follow(runtime::FileDescriptor& current, fs::path& shown, const std::string& name, runtime::SystemError& error) {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlinkat(current.Get(), name.c_str(), buffer.data(), buffer.size());
    // readlinkat cuts a long target without saying so; a result that fills the buffer may be
    // incomplete and is refused rather than followed.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
      error = length < 0 ? ErrorAt(shown / name) : runtime::SystemError{ENAMETOOLONG, (shown / name).string()};
      return false;
    }
    const fs::path target(std::string(buffer.data(), static_cast<std::size_t>(length)));
    std::deque<std::string> parts = Components(target);
    // With "c" left to walk and a link to "x/y", the list becomes x, y, c, so the target's folders
    // pass the same checks.
    pending_.insert(pending_.begin(), parts.begin(), parts.end());
    if (target.is_absolute()) {
      // "/" passed Check at the start of Run and isn't judged again.
      current = runtime::FileDescriptor(::open("/", kWalkFlags));
      shown = "/";
      if (!current.Valid()) {
        error = ErrorAt("/");
        return false;
      }
    }
    return true;
  }

  std::deque<std::string> pending_;
  PrivateGroup privateGroup_;
};

std::string RandomSuffix() {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, 6> random{};
  std::size_t got = 0;
  while (got < random.size()) {
    const ssize_t read = ::getrandom(random.data() + got, random.size() - got, 0);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) break;
    got += static_cast<std::size_t>(read);
  }
  std::string suffix;
  // Byte 200 gives 200 % 62 = 14, the letter "O". Bytes that getrandom did not fill stay zero and
  // give "A", so the suffix has six characters either way.
  for (const unsigned char byte : random) suffix += kLetters[byte % kLetters.size()];
  return suffix;
}

}  // namespace

PrivateFolder PrivateFolder::Open(const fs::path& folder) {
  PrivateFolder opened;
  opened.path_ = folder;
  if (!folder.is_absolute()) {
    opened.error_ = runtime::SystemError{EINVAL, folder.string()};
    return opened;
  }
  const fs::path clean = folder.lexically_normal();
  const fs::path name = clean.filename();
  std::optional<runtime::FileDescriptor> parent = CheckedWalk(clean.parent_path()).Run(opened.error_);
  if (!parent) return opened;
  if (name.empty() || name == "..") {
    opened.error_ = runtime::SystemError{EINVAL, folder.string()};
    return opened;
  }
  // The folder itself is never a link: what is used is what sits there.
  if (::mkdirat(parent->Get(), name.c_str(), kPrivateMode) != 0 && errno != EEXIST) {
    opened.error_ = ErrorAt(folder);
    return opened;
  }
  // Opened for reading, not with O_PATH as on the walk, because fchmod refuses an O_PATH
  // descriptor.
  runtime::FileDescriptor fd(::openat(parent->Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!fd.Valid() || ::fstat(fd.Get(), &status) != 0) {
    opened.error_ = ErrorAt(folder);
    return opened;
  }
  // Stricter than on the walk: a folder of root's may be passed through, but may not be the
  // private folder of another user.
  if (status.st_uid != ::geteuid()) {
    opened.error_ = Refusal(folder);
    return opened;
  }
  // The mask includes the set-id and sticky bits: a folder made below a set-group-ID parent can
  // start as 02700 and is put back to 0700.
  if ((status.st_mode & 07777) != kPrivateMode && ::fchmod(fd.Get(), kPrivateMode) != 0) {
    opened.error_ = ErrorAt(folder);
    return opened;
  }
  // Stored last, so a valid descriptor means that the owner and mode checks have passed.
  opened.fd_ = std::move(fd);
  return opened;
}

std::optional<PrivateFolder::NewFile> PrivateFolder::CreateUniqueFile(const std::string& stem,
                                                                      runtime::SystemError& error) const {
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    std::string name = stem + "." + RandomSuffix();
    runtime::FileDescriptor fd(
        ::openat(fd_.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateMode));
    if (!fd.Valid()) {
      // Only a taken name is worth another try; O_EXCL, not the random suffix, guarantees that no
      // existing file is opened.
      if (errno == EEXIST) continue;
      error = ErrorAt(path_ / name);
      return std::nullopt;
    }
    // The umask may have taken bits off the mode.
    if (::fchmod(fd.Get(), kPrivateMode) != 0) {
      error = ErrorAt(path_ / name);
      fd.Close();
      ::unlinkat(fd_.Get(), name.c_str(), 0);
      return std::nullopt;
    }
    return NewFile{std::move(fd), std::move(name)};
  }
  error = runtime::SystemError{EEXIST, (path_ / stem).string()};
  return std::nullopt;
}

runtime::SystemResult PrivateFolder::Remove(const std::string& name) const {
  // Without AT_REMOVEDIR a folder is refused, and a link is removed itself, not its target.
  if (::unlinkat(fd_.Get(), name.c_str(), 0) != 0) return ErrorAt(path_ / name);
  return {};
}

std::optional<runtime::FileDescriptor> PrivateFolder::Lock(const std::string& name, const std::stop_token& stop,
                                                           runtime::SystemError& error) const {
  const fs::path shown = path_ / name;
  runtime::FileDescriptor lock(::openat(fd_.Get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.Valid()) {
    error = ErrorAt(shown);
    return std::nullopt;
  }
  // A holder lets go by closing the file (or by dying, which closes it): the watch, set before the
  // first try, reports that close.
  const runtime::FileDescriptor closes(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  const runtime::StopEvent stopped(stop);
  // The watch goes through the descriptor, so it is on the file opened above even if the name has
  // since been given to another one.
  const std::string self = "/proc/self/fd/" + std::to_string(lock.Get());
  if (!closes.Valid() || !stopped.Valid() ||
      ::inotify_add_watch(closes.Get(), self.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    error = ErrorAt(shown);
    return std::nullopt;
  }
  for (;;) {
    if (stop.stop_requested()) {
      error = runtime::SystemError{ECANCELED, shown.string()};
      return std::nullopt;
    }
    // Tried without blocking, since a blocking flock would not notice a stop request. If the
    // holder closes between this try and the poll, the event is already queued and poll returns at
    // once.
    if (::flock(lock.Get(), LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error = ErrorAt(shown);
      return std::nullopt;
    }
    std::array<pollfd, 2> watched{pollfd{closes.Get(), POLLIN, 0}, pollfd{stopped.Fd(), POLLIN, 0}};
    if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) {
      error = ErrorAt(shown);
      return std::nullopt;
    }
    std::array<char, 4096> events{};
    // The events only wake the loop; their content doesn't matter, as flock decides. They must be
    // drained or poll would return at once each time; the non-blocking read ends the loop when
    // none is left.
    while (::read(closes.Get(), events.data(), events.size()) > 0) {
    }
  }
}

std::optional<runtime::FileDescriptor> ReopenForReading(int fd, runtime::SystemError& error) {
  // Opening this entry gives a new open file with its own access mode; dup would share the
  // writer's and keep the file open for writing.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  runtime::FileDescriptor reader(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
  if (!reader.Valid()) {
    error = ErrorAt(self);
    return std::nullopt;
  }
  return reader;
}

EntryLookup LookUpEntry(const fs::path& path) {
  struct stat status {};
  // Every failure is reported as Missing, such as EACCES on the way, so a caller that needs to
  // know the entry is absent must look for ENOENT in error. A dangling link gives ENOENT too.
  if (::stat(path.c_str(), &status) != 0) return EntryLookup{EntryLookup::Type::Missing, errno};
  return EntryLookup{S_ISDIR(status.st_mode) ? EntryLookup::Type::Folder : EntryLookup::Type::Other, 0};
}

}  // namespace shell
