#pragma once

namespace download {

// libcurl's process-wide set-up, done once by whichever thread downloads first. It is never
// undone: a download thread may still run while the process ends.
class CurlGlobal {
 public:
  // True when libcurl is ready for use.
  static bool Ensure() noexcept;
};

}  // namespace download
