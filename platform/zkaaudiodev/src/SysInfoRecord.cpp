#include "SysInfoRecord.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zka {
namespace {

constexpr std::array<std::uint8_t, 4> kFilledMark = {'Z', 'K', 'S', 'I'};
constexpr std::uint8_t kLayoutVersion = 1;
constexpr std::size_t kVersionByte = 4;
constexpr std::size_t kMarkersByte = 5;
constexpr std::size_t kClientCapacity = sizeof(_SSysInfo::reserved1) - 1;  // room for the NUL

// Never split a multi-byte UTF-8 sequence: the cut name must still convert cleanly.
std::size_t CutAtCharacterBoundary(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) {
    return text.size();
  }
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) {
    --cut;
  }
  return cut;
}

}  // namespace

void FillRecord(_SSysInfo& record, const SessionInfo& session, const std::string& clientIdentity) {
  std::memset(&record, 0, sizeof record);
  std::copy(kFilledMark.begin(), kFilledMark.end(), record.reserved0);
  record.reserved0[kVersionByte] = kLayoutVersion;
  record.reserved0[kMarkersByte] = session.markers;
  record.environment = session.environment;
  record.sessionKind = session.sessionKind;
  const std::size_t length = CutAtCharacterBoundary(clientIdentity, kClientCapacity);
  std::memcpy(record.reserved1, clientIdentity.data(), length);
}

RecordDetails ReadRecord(const _SSysInfo& record) {
  RecordDetails details;
  details.filled = std::equal(kFilledMark.begin(), kFilledMark.end(), record.reserved0) &&
                   record.reserved0[kVersionByte] == kLayoutVersion;
  if (!details.filled) {
    return details;
  }
  details.markers = record.reserved0[kMarkersByte];
  const auto* name = reinterpret_cast<const char*>(record.reserved1);
  details.clientIdentity.assign(name, strnlen(name, sizeof record.reserved1));
  return details;
}

}  // namespace zka
