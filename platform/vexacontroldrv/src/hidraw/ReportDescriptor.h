#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hidraw/Catalogue.h"

namespace vexa::hidraw {

// Bounds of what the reader accepts; a descriptor beyond them is refused whole.
inline constexpr std::size_t kMaxReportDescriptorBytes = 4096;  // the kernel's own limit
inline constexpr std::size_t kMaxCollectionDepth = 32;
inline constexpr std::size_t kMaxGlobalStackDepth = 8;
inline constexpr std::uint32_t kMaxReportSize = 256;     // bits of one field
inline constexpr std::uint32_t kMaxReportCount = 12288;  // fields of one main item
inline constexpr std::uint32_t kMaxReportBits = 16384 * 8;

// The fields of one report, in bits, added up over its Input, Output and Feature items.
struct ReportInfo {
  std::uint8_t id;  // 0 = the descriptor uses no report ids
  std::uint32_t inputBits, outputBits, featureBits;
};

struct ReportDescriptorSummary {
  std::vector<Collection> collections;  // top-level application collections, in order
  bool usesReportIds = false;           // then every report starts with its id byte
  std::vector<ReportInfo> reports;      // in order of first mention
};

// What a node's report descriptor says about its collections and reports. nullopt for a malformed
// or oversized descriptor: truncated items, unbalanced collections, report id 0, nesting or sizes
// beyond the bounds above, or no bytes at all.
std::optional<ReportDescriptorSummary> ReadReportDescriptor(std::span<const std::uint8_t> bytes);

}  // namespace vexa::hidraw
