#pragma once

#include <chrono>
#include <cstdint>

#include "download/UrlDownload.h"

namespace download {

// Hands a download's progress to its status callback: while data arrives at most once per
// interval, and once at the end. Counts above 32 bits are reported as the 32-bit maximum.
class ProgressReporter {
 public:
  // Status codes of the URL moniker's status callback.
  static constexpr std::uint32_t kDownloadingData = 5;
  static constexpr std::uint32_t kEndDownloadData = 6;

  // callback may be null: then nothing is reported.
  ProgressReporter(IBindStatusCallback* callback, std::chrono::milliseconds interval);

  // False when the callback asked to abort (or threw). expected is 0 while the size is unknown.
  bool OnData(std::uint64_t received, std::uint64_t expected) noexcept;
  bool OnEnd(std::uint64_t received) noexcept;

 private:
  bool Report(std::uint64_t progress, std::uint64_t maximum, std::uint32_t status) noexcept;

  IBindStatusCallback* callback_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point lastReport_;
};

}  // namespace download
