#pragma once

#include <cerrno>
#include <string>
#include <utility>

namespace runtime {

// A failed system call, told once: the errno value read right at the failing call and the path it
// was about, carried up to whoever reports it. Layers hand this on instead of leaving errno set
// for a caller that may run other calls first.
struct SystemError {
  int code = 0;      // errno value
  std::string path;  // what the call was about; empty when it concerned no path

  // Reads errno now; call it directly after the failing call.
  static SystemError FromErrno(std::string path = {}) noexcept {
    const int code = errno;
    return SystemError{code, std::move(path)};
  }
};

}  // namespace runtime
