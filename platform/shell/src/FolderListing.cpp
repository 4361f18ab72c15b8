#include "shell/FolderListing.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <string_view>

#include "runtime/FileDescriptor.h"

namespace shell {

std::optional<runtime::SystemError> ListFolder(int folder, std::vector<std::string>& names,
                                               const std::filesystem::path& path) {
  // The listing gets a descriptor of its own: closedir closes it, the caller's stays open.
  runtime::FileDescriptor copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  DIR* listing = copy.Valid() ? ::fdopendir(copy.Get()) : nullptr;
  if (listing == nullptr) return runtime::SystemError::FromErrno(path.string());
  copy.Release();  // closedir closes it now
  // The copy shares the read position with earlier listings through folder.
  ::rewinddir(listing);
  std::optional<runtime::SystemError> failure;
  for (;;) {
    errno = 0;  // readdir tells the end from a failure only by errno
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) failure = runtime::SystemError::FromErrno(path.string());
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return failure;
}

}  // namespace shell
