#include "shell/AtomicFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "runtime/FileDescriptor.h"

namespace shell {

namespace fs = std::filesystem;

bool MakeFolderChain(const fs::path& folder, mode_t mode) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return true;
  const fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder && !MakeFolderChain(parent, mode)) return false;
  if (::mkdir(folder.c_str(), mode) != 0) return errno == EEXIST && fs::is_directory(folder, error);
  return ::chmod(folder.c_str(), mode) == 0;
}

bool WriteFileAtomically(const fs::path& file, std::string_view content, mode_t mode) {
  const fs::path folder = file.parent_path();
  if (!MakeFolderChain(folder, 0755)) return false;
  std::string temporary = (folder / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
  runtime::FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.Valid()) return false;
  const bool written =
      runtime::WriteFully(fd.Get(), content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
      ::fchmod(fd.Get(), mode) == 0 && ::fsync(fd.Get()) == 0;
  int error = errno;
  fd.Close();
  if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
    if (written) error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    return false;
  }
  // The rename itself is only durable once the folder is.
  runtime::FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.Valid()) ::fsync(folderFd.Get());
  return true;
}

}  // namespace shell
