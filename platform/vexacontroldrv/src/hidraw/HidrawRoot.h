#pragma once

#include <string>

namespace vexa::hidraw {

// Tests re-root /sys and /dev with this variable; on a real system it is unset.
inline constexpr const char* kHidrawRootEnvironmentVariable = "ZELCOR_HIDRAW_ROOT";

// The folder that holds sys/ and dev/: $ZELCOR_HIDRAW_ROOT without trailing slashes, else empty
// (the real /sys and /dev). Read anew on every call.
std::string HidrawRoot();

}  // namespace vexa::hidraw
