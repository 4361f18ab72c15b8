#pragma once

// What the environment variables of the session say about where the process runs.

#include <cstdint>
#include <string>

namespace zka {

inline constexpr std::int32_t kEnvironmentInvalid = -1;
inline constexpr std::int32_t kEnvironmentLocal = 0;
inline constexpr std::int32_t kEnvironmentCitrix = 1;
inline constexpr std::int32_t kEnvironmentRds = 2;
inline constexpr std::int32_t kEnvironmentVMware = 3;

inline constexpr std::int32_t kSessionKindOther = 0;
inline constexpr std::int32_t kSessionKindVMware = 3;

// Bits of SessionInfo::markers: which remote kinds left their marks in the environment.
inline constexpr std::uint8_t kCitrixMarker = 0x01;
inline constexpr std::uint8_t kRdsMarker = 0x02;
inline constexpr std::uint8_t kVMwareMarker = 0x04;

struct SessionInfo {
  std::int32_t environment = kEnvironmentLocal;
  std::int32_t sessionKind = kSessionKindOther;
  std::uint8_t markers = 0;
  // The name the remote session gives for its client; empty unless environment is 1, 2 or 3.
  std::string remoteClientName;
};

// Reads the process environment now (it is not cached: the session may be reconnected from
// another client between calls).
SessionInfo ReadSessionEnvironment();

// The machine's host name; empty when it cannot be had.
std::string HostName();

// The client's identity: the remote client's name in a valid remote session, the host name
// otherwise (local and invalid sessions). Empty when neither exists.
std::string ClientIdentity(const SessionInfo& session);

// "Local", "Citrix", "RDS", "VMware", or "Invalid" for anything else.
const char* EnvironmentWord(std::int32_t environment);

// "Citrix, VMware" for the marker bits set, "none" without any.
std::string MarkerList(std::uint8_t markers);

}  // namespace zka
