#include "hidraw/ReportDescriptor.h"

#include <algorithm>

namespace vexa::hidraw {

namespace {

enum ItemType : std::uint8_t { kMain = 0, kGlobal = 1, kLocal = 2, kReserved = 3 };

// Tags of the items the reader acts on; every other item is skipped.
constexpr std::uint8_t kMainInput = 0x8;
constexpr std::uint8_t kMainOutput = 0x9;
constexpr std::uint8_t kMainCollection = 0xA;
constexpr std::uint8_t kMainFeature = 0xB;
constexpr std::uint8_t kMainEndCollection = 0xC;
constexpr std::uint8_t kGlobalUsagePage = 0x0;
constexpr std::uint8_t kGlobalReportSize = 0x7;
constexpr std::uint8_t kGlobalReportId = 0x8;
constexpr std::uint8_t kGlobalReportCount = 0x9;
constexpr std::uint8_t kGlobalPush = 0xA;
constexpr std::uint8_t kGlobalPop = 0xB;
constexpr std::uint8_t kLocalUsage = 0x0;

constexpr std::uint8_t kLongItemPrefix = 0xFE;
constexpr std::uint32_t kApplicationCollection = 0x01;

struct Globals {
  std::uint16_t usagePage = 0;
  std::uint32_t reportSize = 0;
  std::uint32_t reportCount = 0;
  std::uint8_t reportId = 0;
};

// The first usage of the pending local items; a 4-byte usage carries its own page.
struct PendingUsage {
  bool present = false;
  bool extended = false;
  std::uint32_t value = 0;
};

class Reader {
 public:
  std::optional<ReportDescriptorSummary> Read(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > kMaxReportDescriptorBytes) {
      return std::nullopt;
    }
    std::size_t at = 0;
    while (at < bytes.size()) {
      const std::uint8_t prefix = bytes[at];
      if (prefix == kLongItemPrefix) {
        // Long items carry vendor data the reader has no use for: skip them whole.
        if (bytes.size() - at < 3) {
          return std::nullopt;
        }
        const std::size_t dataSize = bytes[at + 1];
        if (bytes.size() - at - 3 < dataSize) {
          return std::nullopt;
        }
        at += 3 + dataSize;
        continue;
      }
      const std::size_t sizeCode = prefix & 0x3U;
      const std::size_t dataSize = sizeCode == 3 ? 4 : sizeCode;
      if (bytes.size() - at - 1 < dataSize) {
        return std::nullopt;
      }
      std::uint32_t data = 0;
      for (std::size_t i = 0; i < dataSize; ++i) {
        data |= static_cast<std::uint32_t>(bytes[at + 1 + i]) << (8 * i);
      }
      const auto type = static_cast<ItemType>((prefix >> 2) & 0x3U);
      const auto tag = static_cast<std::uint8_t>(prefix >> 4);
      at += 1 + dataSize;
      if (!Item(type, tag, data, dataSize)) {
        return std::nullopt;
      }
    }
    if (depth_ != 0) {
      return std::nullopt;
    }
    return std::move(summary_);
  }

 private:
  bool Item(ItemType type, std::uint8_t tag, std::uint32_t data, std::size_t dataSize) {
    switch (type) {
      case kMain:
        return MainItem(tag, data);
      case kGlobal:
        return GlobalItem(tag, data);
      case kLocal:
        if (tag == kLocalUsage && !usage_.present) {
          usage_ = {true, dataSize == 4, data};
        }
        return true;
      case kReserved:
        return true;
    }
    return true;
  }

  bool MainItem(std::uint8_t tag, std::uint32_t data) {
    bool ok = true;
    switch (tag) {
      case kMainInput:
      case kMainOutput:
      case kMainFeature:
        ok = AddFields(tag);
        break;
      case kMainCollection:
        if (depth_ == kMaxCollectionDepth) {
          return false;
        }
        if (depth_ == 0 && data == kApplicationCollection) {
          summary_.collections.push_back(UsageOfCollection());
        }
        ++depth_;
        break;
      case kMainEndCollection:
        if (depth_ == 0) {
          return false;
        }
        --depth_;
        break;
      default:
        break;
    }
    // Local items hold for the next main item only.
    usage_ = {};
    return ok;
  }

  Collection UsageOfCollection() const {
    if (!usage_.present) {
      return {globals_.usagePage, 0};
    }
    if (usage_.extended) {
      return {static_cast<std::uint16_t>(usage_.value >> 16), static_cast<std::uint16_t>(usage_.value & 0xFFFFU)};
    }
    return {globals_.usagePage, static_cast<std::uint16_t>(usage_.value & 0xFFFFU)};
  }

  bool GlobalItem(std::uint8_t tag, std::uint32_t data) {
    switch (tag) {
      case kGlobalUsagePage:
        if (data > 0xFFFFU) {
          return false;
        }
        globals_.usagePage = static_cast<std::uint16_t>(data);
        return true;
      case kGlobalReportSize:
        if (data > kMaxReportSize) {
          return false;
        }
        globals_.reportSize = data;
        return true;
      case kGlobalReportCount:
        if (data > kMaxReportCount) {
          return false;
        }
        globals_.reportCount = data;
        return true;
      case kGlobalReportId:
        // Id 0 is reserved for "no ids" and ids are one byte on the wire.
        if (data == 0 || data > 0xFFU) {
          return false;
        }
        // Once ids are used every report carries one: fields declared before the first id are
        // a report nobody can tell apart.
        if (!summary_.usesReportIds && !summary_.reports.empty()) {
          return false;
        }
        globals_.reportId = static_cast<std::uint8_t>(data);
        summary_.usesReportIds = true;
        ReportFor(globals_.reportId);
        return true;
      case kGlobalPush:
        if (stack_.size() == kMaxGlobalStackDepth) {
          return false;
        }
        stack_.push_back(globals_);
        return true;
      case kGlobalPop:
        if (stack_.empty()) {
          return false;
        }
        globals_ = stack_.back();
        stack_.pop_back();
        return true;
      default:
        return true;
    }
  }

  bool AddFields(std::uint8_t tag) {
    if (summary_.usesReportIds && globals_.reportId == 0) {
      return false;  // a Pop back to before the first id
    }
    ReportInfo& report = ReportFor(globals_.reportId);
    std::uint32_t& bits =
        tag == kMainInput ? report.inputBits : (tag == kMainOutput ? report.outputBits : report.featureBits);
    // Both factors are bounded above, so the product cannot overflow 32 bits.
    const std::uint32_t added = globals_.reportSize * globals_.reportCount;
    if (added > kMaxReportBits - bits) {
      return false;
    }
    bits += added;
    return true;
  }

  ReportInfo& ReportFor(std::uint8_t id) {
    auto found = std::find_if(summary_.reports.begin(), summary_.reports.end(),
                              [id](const ReportInfo& report) { return report.id == id; });
    if (found != summary_.reports.end()) {
      return *found;
    }
    return summary_.reports.emplace_back(ReportInfo{id, 0, 0, 0});
  }

  ReportDescriptorSummary summary_;
  Globals globals_;
  std::vector<Globals> stack_;
  PendingUsage usage_;
  std::size_t depth_ = 0;
};

}  // namespace

std::optional<ReportDescriptorSummary> ReadReportDescriptor(std::span<const std::uint8_t> bytes) {
  return Reader().Read(bytes);
}

}  // namespace vexa::hidraw
