#pragma once

// The library's own use of the reserved bytes of _SSysInfo, so that LogSysInfo can report what
// UpdateClients saw without reading the environment a second time:
//   bytes 0-3    "ZKSI": filled by UpdateClients (a zeroed record is not)
//   byte  4      layout version, 1
//   byte  5      session marker bits (SessionInfo::markers)
//   bytes 24-127 client identity at fill time, UTF-8, NUL-terminated, cut to 103 bytes at a
//                character boundary

#include <cstdint>
#include <string>

#include "SessionEnvironment.h"
#include "zkaaudiodev/ZkaAudioDev.h"

namespace zka {

void FillRecord(_SSysInfo& record, const SessionInfo& session, const std::string& clientIdentity);

struct RecordDetails {
  bool filled = false;
  std::uint8_t markers = 0;
  std::string clientIdentity;
};

RecordDetails ReadRecord(const _SSysInfo& record);

}  // namespace zka
