#pragma once

#include <cstdint>

namespace adapter {

// How a failed download is reported: the number and short text of the trace-log line and the
// text of the browser's error line.
struct DownloadFailureText {
  std::int32_t traceNumber;
  const char* traceText;
  const char* browserText;
};

// The texts of a download result other than 0 (S_OK); a code outside the table, success codes
// other than 0 among them, is an unknown error with trace number 0.
DownloadFailureText DescribeDownloadFailure(std::int32_t result) noexcept;

}  // namespace adapter
