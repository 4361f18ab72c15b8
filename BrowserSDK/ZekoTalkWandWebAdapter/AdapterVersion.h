#pragma once

#include <cstdint>

namespace adapter {

// The four numbers of a version record: major, minor, build, patch.
struct AdapterVersion {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t build = 0;
  std::int32_t patch = 0;

  bool IsZero() const noexcept { return major == 0 && minor == 0 && build == 0 && patch == 0; }
};

}  // namespace adapter
