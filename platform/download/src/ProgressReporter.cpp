#include "ProgressReporter.h"

#include <algorithm>
#include <limits>

#include "download/ResultCodes.h"

namespace download {

namespace {

std::uint32_t Capped(std::uint64_t value) noexcept {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// The interval counts from the start, so a download shorter than one interval reports only its end.
ProgressReporter::ProgressReporter(IBindStatusCallback* callback, std::chrono::milliseconds interval)
    : callback_(callback), interval_(interval), lastReport_(std::chrono::steady_clock::now()) {}

bool ProgressReporter::OnData(std::uint64_t received, std::uint64_t expected) noexcept {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastReport_ < interval_) return true;
  lastReport_ = now;
  return Report(received, expected, kDownloadingData);
}

bool ProgressReporter::OnEnd(std::uint64_t received) noexcept {
  return Report(received, received, kEndDownloadData);
}

bool ProgressReporter::Report(std::uint64_t progress, std::uint64_t maximum, std::uint32_t status) noexcept {
  if (callback_ == nullptr) return true;
  // The callback runs inside libcurl's callbacks, which an exception must not cross: one ends the
  // download as an abort would.
  try {
    return callback_->OnProgress(Capped(progress), Capped(maximum), status, nullptr) == kOk;
  } catch (...) {
    return false;
  }
}

}  // namespace download
