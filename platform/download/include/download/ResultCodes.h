#pragma once

#include <cstdint>

// The URL-moniker result codes a download ends with, read as signed 32-bit values.
namespace download {

constexpr std::int32_t Code(std::uint32_t value) {
  return static_cast<std::int32_t>(value);
}

inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kAbort = Code(0x80004004);  // E_ABORT: the callback or the stop token ended it
inline constexpr std::int32_t kInvalidUrl = Code(0x800C0002);
inline constexpr std::int32_t kNoSession = Code(0x800C0003);
inline constexpr std::int32_t kCannotConnect = Code(0x800C0004);
inline constexpr std::int32_t kResourceNotFound = Code(0x800C0005);
inline constexpr std::int32_t kObjectNotFound = Code(0x800C0006);
inline constexpr std::int32_t kDataNotAvailable = Code(0x800C0007);
inline constexpr std::int32_t kDownloadFailure = Code(0x800C0008);
inline constexpr std::int32_t kAuthenticationRequired = Code(0x800C0009);
inline constexpr std::int32_t kNoValidMedia = Code(0x800C000A);
inline constexpr std::int32_t kConnectionTimeout = Code(0x800C000B);
inline constexpr std::int32_t kInvalidRequest = Code(0x800C000C);
inline constexpr std::int32_t kUnknownProtocol = Code(0x800C000D);
inline constexpr std::int32_t kSecurityProblem = Code(0x800C000E);
inline constexpr std::int32_t kCannotLoadData = Code(0x800C000F);
inline constexpr std::int32_t kCannotInstantiateObject = Code(0x800C0010);
inline constexpr std::int32_t kRedirectFailed = Code(0x800C0014);
inline constexpr std::int32_t kRedirectToDir = Code(0x800C0015);
inline constexpr std::int32_t kCannotLockRequest = Code(0x800C0016);
inline constexpr std::int32_t kUseExtendBinding = Code(0x800C0017);
inline constexpr std::int32_t kTerminatedBind = Code(0x800C0018);
inline constexpr std::int32_t kInvalidCertificate = Code(0x800C0019);

}  // namespace download
