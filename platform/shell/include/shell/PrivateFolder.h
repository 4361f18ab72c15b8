#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "runtime/FileDescriptor.h"
#include "runtime/SystemError.h"

namespace shell {

// A folder of the running user's own, held by its descriptor: once opened, every step in it
// (create, read, start, remove) is done relative to the descriptor, so renaming the folder away
// and putting another in its place changes nothing for its holder.
//
// It is opened only when nobody else can change what it holds: walking from "/", every folder on
// the way must belong to root or the user and be writable by neither its group nor others, unless
// that group is the user's private one (PrivateGroupOf), in which the user is alone. The other
// exception is a folder of root's with the sticky bit (such as /tmp), where others cannot rename
// or remove what they do not own. A symbolic link on the way is followed, its target
// walked by the same rule; the folder itself must be the user's and is made private (0700).
class PrivateFolder {
 public:
  // folder (absolute), created with mode 0700 when missing, as are missing folders above it. A
  // refusal is EPERM with the path of the folder that others may change, or of the folder itself
  // when it is no folder of the user's.
  static PrivateFolder Open(const std::filesystem::path& folder);

  PrivateFolder(PrivateFolder&&) noexcept = default;
  PrivateFolder& operator=(PrivateFolder&&) noexcept = default;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder() = default;

  bool Valid() const noexcept { return fd_.Valid(); }
  // Why Open failed; only meaningful when not Valid.
  const runtime::SystemError& Error() const noexcept { return error_; }
  // The path it was opened by, for messages: what it names now may be another folder.
  const std::filesystem::path& Path() const noexcept { return path_; }
  int Fd() const noexcept { return fd_.Get(); }

  struct NewFile {
    runtime::FileDescriptor fd;  // open for writing only
    std::string name;
  };
  // A file nobody else uses: stem, "." and six random letters or digits, created anew (never an
  // existing entry, never through a link) with mode 0700.
  std::optional<NewFile> CreateUniqueFile(const std::string& stem, runtime::SystemError& error) const;
  // Removes the non-folder entry name of this folder.
  runtime::SystemResult Remove(const std::string& name) const;
  // An exclusive lock (flock) on the file name of this folder, created when missing, held until
  // the returned descriptor is closed. Waits, without polling, for whoever holds it to let go (a
  // holder that dies lets go); a stop request ends the wait with ECANCELED.
  std::optional<runtime::FileDescriptor> Lock(const std::string& name, const std::stop_token& stop,
                                              runtime::SystemError& error) const;

 private:
  PrivateFolder() = default;

  std::filesystem::path path_;
  runtime::FileDescriptor fd_;
  runtime::SystemError error_;
};

// A second descriptor of the file fd has open, for reading only, opened through the process's own
// descriptor table (/proc/self/fd) so that no name is looked up again: once the writer is closed,
// nobody holds the file open for writing and it can run.
std::optional<runtime::FileDescriptor> ReopenForReading(int fd, runtime::SystemError& error);

// What path names, links followed: nothing (error holds why: ENOENT when it is missing), a folder
// or anything else.
struct EntryLookup {
  enum class Type { Missing, Folder, Other };
  Type type = Type::Missing;
  int error = 0;
};
EntryLookup LookUpEntry(const std::filesystem::path& path);

}  // namespace shell
