/*
 * Translates the result code of a failed download into the number and texts that the two logs
 * show. A constant table holds one row per known code, and the lookup walks it from the top until
 * a code matches. Codes that match no row share one general answer, so a caller gets usable texts
 * for whatever number it passes.
 */
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/DownloadResultTable.h"

#include <array>

#include "download/ResultCodes.h"

namespace adapter {

namespace {

// The code serves both as the search key and as the trace number handed back. A literal such as
// 0x800C0002 exceeds the signed 32-bit range and brace initialisation refuses to narrow it, which
// is why each row wraps its literal in Code.
struct Row {
  std::int32_t code;
  const char* traceText;
  const char* browserText;
};

using download::Code;

// The browser texts are the product's as they stand, "dird" included.
constexpr std::array kRows = {
    Row{Code(0x800C0002), "Invalid URL.", "Download failed. Invalid AdapterPackageInstallationURL."},
    Row{Code(0x800C0003), "No session.", "Download failed. No session."},
    Row{Code(0x800C0004), "Could not connect.", "Download failed. Could not connect."},
    Row{Code(0x800C0005), "Resource not found.", "Download failed. Resource not found."},
    Row{Code(0x800C0006), "Object not found.", "Download failed. File not found."},
    Row{Code(0x800C0007), "Data not available.", "Download failed. Data not available."},
    Row{Code(0x800C0008), "Download failure.", "Download failed. Download failure."},
    Row{Code(0x800C0009), "Authentication required.", "Download failed. Authentication required."},
    Row{Code(0x800C000A), "No Valid Media.", "Download failed. No Valid Media."},
    Row{Code(0x800C000B), "Connection timeout.", "Download failed. Connection timeout."},
    Row{Code(0x800C000C), "Invalid request.", "Download failed. Invalid request."},
    Row{Code(0x800C000D), "Unknown protocol.", "Download failed. Unknown protocol."},
    Row{Code(0x800C000E), "Security problem.", "Download failed. Security problem."},
    Row{Code(0x800C000F), "Cannot load data.", "Download failed. Cannot load data."},
    Row{Code(0x800C0010), "Cannot instantiate object.", "Download failed. Cannot instantiate object."},
    Row{Code(0x800C0014), "Redirect failed.", "Download failed. Redirect failed."},
    Row{Code(0x800C0015), "Redirect to dir.", "Download failed. Redirect to dird."},
    Row{Code(0x800C0016), "Cannot lock request.", "Download failed. Cannot lock request."},
    Row{Code(0x800C0017), "Use extend binding.", "Download failed. Use extend binding."},
    Row{Code(0x800C0018), "Terminated bind.", "Download failed. Terminated bind."},
    Row{Code(0x800C0019), "Invalid certificate.", "Download failed. Invalid certificate."},
    Row{Code(0x800C0100), "Code download declined.", "Download failed. Code download declined."},
    Row{Code(0x800C0200), "Result dispatched.", "Download failed. Result dispatched."},
    Row{Code(0x800C0300), "Cannot replace SFP file.", "Download failed. Cannot replace SFP file."},
    Row{Code(0x800C0400), "Install suppressed.", "Download failed. Install suppressed."},
    Row{Code(0x800C0500), "Install blocked by hash policy.", "Download failed. Install blocked by hash policy."},
};

}  // namespace

// For Code(0x800C0008) the first six rows do not match and the seventh supplies "Download
// failure." and its browser text. The texts are string literals, so the returned pointers stay
// valid and must not be freed. Each code occurs once in the table, so the order of the rows does
// not affect the result.
DownloadFailureText DescribeDownloadFailure(std::int32_t result) noexcept {
  for (const Row& row : kRows) {
    if (row.code == result) {
      return {row.code, row.traceText, row.browserText};
    }
  }
  return {0, "Unknown error occured.", "Unknown error occured."};
}

}  // namespace adapter
