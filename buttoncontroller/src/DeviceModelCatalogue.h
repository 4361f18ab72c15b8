#pragma once

#include <cstdint>
#include <string_view>

namespace Zelcor::Capture::Internal {

// The device models that GetExtendedDeviceInfo names. Rows are tested in order; a row matches when
// the product id is one of its numbers or the identifier equals one of its texts exactly. The
// vendor plays no part: product ids and identifiers are distinct enough.
class DeviceModelCatalogue {
 public:
  static constexpr std::u16string_view kUnknown = u"Unknown";

  // Name of the first matching model; kUnknown when none matches.
  static std::u16string_view NameOf(std::int32_t productId, std::u16string_view identifier);
};

}  // namespace Zelcor::Capture::Internal
