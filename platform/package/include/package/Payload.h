#pragma once

#include <cstddef>
#include <cstdint>

// The payload of a setup package, between the setup program and the signature trailer:
//
//   [setup program (ELF)][payload][footer][signature trailer]
//
// payload: file count (u32), string count (u32); per file: resource id (u16), 0 (u16),
// mode (u32), offset from the payload's start (u64), size (u64); per string: string id (u16),
// 0 (u16), length (u32), offset (u64); then the string bytes (UTF-8, no terminator) and the file
// bytes, exactly as they were. footer: "ZKPAYLD1", the payload's offset in the file (u64) and its
// size (u64). All numbers little-endian.
namespace package {

inline constexpr char kPayloadMagic[8] = {'Z', 'K', 'P', 'A', 'Y', 'L', 'D', '1'};
inline constexpr std::size_t kPayloadFooterSize = 8 + 8 + 8;
inline constexpr std::size_t kPayloadHeaderSize = 4 + 4;
inline constexpr std::size_t kPayloadFileEntrySize = 2 + 2 + 4 + 8 + 8;
inline constexpr std::size_t kPayloadStringEntrySize = 2 + 2 + 4 + 8;
// Ids are 16-bit, so no honest table is longer; a name or text is far shorter than the limit.
inline constexpr std::uint32_t kPayloadMaxEntries = 65536;
inline constexpr std::uint32_t kPayloadMaxStringLength = 64 * 1024;
inline constexpr std::uint64_t kPayloadMaxStringBytes = 16 * 1024 * 1024;

}  // namespace package

#include "package/PayloadReader.h"  // IWYU pragma: export
#include "package/PayloadWriter.h"  // IWYU pragma: export
