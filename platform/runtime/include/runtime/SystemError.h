#pragma once

#include <cerrno>
#include <optional>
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

// The outcome of an operation that either works or fails with one SystemError. It tests true when
// it worked, so that a caller that only asks whether it did reads as with a plain bool.
class SystemResult {
 public:
  SystemResult() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a failure is returned as its error.
  SystemResult(SystemError error) : error_(std::move(error)) {}
  SystemResult(std::optional<SystemError> error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  // NOLINTNEXTLINE(google-explicit-constructor): read where a bool was returned before.
  operator bool() const noexcept { return !error_.has_value(); }
  // The failure; only meaningful when the result tests false.
  const SystemError& Error() const { return *error_; }
  const std::optional<SystemError>& Failure() const noexcept { return error_; }

 private:
  std::optional<SystemError> error_;
};

// The system's description of an errno value in the user's language (LC_ALL, LC_MESSAGES, LANG,
// as the setup's own texts choose theirs) where the system has that language's locale and its
// translations, else in English; UTF-8 either way.
std::string SystemErrorText(int code);

}  // namespace runtime
