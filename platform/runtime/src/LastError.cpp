#include "runtime/LastError.h"

#include <cerrno>

namespace runtime {

namespace {
thread_local std::uint32_t lastError = ERROR_SUCCESS;
}

std::uint32_t GetLastError() noexcept {
  return lastError;
}

void SetLastError(std::uint32_t code) noexcept {
  lastError = code;
}

std::uint32_t SetLastErrorFromErrno() noexcept {
  lastError = static_cast<std::uint32_t>(errno);
  return lastError;
}

}  // namespace runtime
