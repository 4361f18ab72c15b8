/*
 * Cuts the file name off a package URL and checks it byte by byte, without decoding anything.
 */
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/PackageFileName.h"

namespace adapter {

namespace {

constexpr std::size_t kMaxFileNameBytes = 255;

}  // namespace

std::string FileNameFromURL(std::string_view url) {
  const std::size_t slash = url.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(url.substr(slash + 1));
}

bool IsSafePackageFileName(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileNameBytes || name.front() == '.') {
    return false;
  }
  for (const char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the test against
    // 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7F) {
      return false;
    }
  }
  return true;
}

}  // namespace adapter
