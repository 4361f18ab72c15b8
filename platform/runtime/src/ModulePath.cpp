#include "runtime/ModulePath.h"

#include <dlfcn.h>
#include <unistd.h>
#include <climits>

#include "runtime/LastError.h"

namespace runtime {

std::string GetModuleFileName() {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
    SetLastErrorFromErrno();
    return {};
  }
  path.resize(static_cast<std::size_t>(length));
  return path;
}

std::string GetModuleFileNameOf(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  return info.dli_fname;
}

}  // namespace runtime
