#pragma once

#include <sodium.h>

namespace package {

// libsodium must be started once before use; sodium_init is safe to call again and from any thread.
inline bool SodiumReady() noexcept {
  return sodium_init() >= 0;
}

}  // namespace package
