#include "shell/AtomicFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "runtime/FileDescriptor.h"
#include "shell/TemporarySiblings.h"

namespace shell {

namespace fs = std::filesystem;

runtime::SystemResult MakeFolderChain(const fs::path& folder, mode_t mode) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return {};
  const fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (runtime::SystemResult made = MakeFolderChain(parent, mode); !made) return made;
  }
  if (::mkdir(folder.c_str(), mode) != 0) {
    if (errno == EEXIST && fs::is_directory(folder, error)) return {};
    return runtime::SystemError::FromErrno(folder.string());
  }
  // Through the new folder's descriptor, so that the mode reaches the folder made here and
  // nothing that took its place.
  runtime::FileDescriptor made(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made.Valid() || ::fchmod(made.Get(), mode) != 0) return runtime::SystemError::FromErrno(folder.string());
  return {};
}

runtime::SystemResult WriteFileAtomically(const fs::path& file, std::string_view content, mode_t mode) {
  const fs::path folder = file.parent_path();
  if (runtime::SystemResult made = MakeFolderChain(folder, 0755); !made) return made;
  // A leftover that cannot go is no reason not to write.
  (void)TemporarySiblings::RemoveLeftovers(folder, {file.filename().string()});
  std::string temporary =
      (folder / TemporarySiblings::ReplacementTemplate(file.filename().string(), ::getpid())).string();
  runtime::FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.Valid()) return runtime::SystemError::FromErrno(folder.string());
  std::optional<runtime::SystemError> failure;
  if (runtime::WriteFully(fd.Get(), content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
      ::fchmod(fd.Get(), mode) != 0 || ::fsync(fd.Get()) != 0) {
    // A short write without an error of its own is a full file system.
    failure = runtime::SystemError{errno != 0 ? errno : ENOSPC, file.string()};
  }
  fd.Close();
  if (!failure && ::rename(temporary.c_str(), file.c_str()) != 0)
    failure = runtime::SystemError::FromErrno(file.string());
  if (failure) {
    ::unlink(temporary.c_str());
    return *failure;
  }
  // The rename itself is only durable once the folder is.
  runtime::FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.Valid()) ::fsync(folderFd.Get());
  return {};
}

}  // namespace shell
