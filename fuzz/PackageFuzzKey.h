#pragma once

#include <optional>

#include "package/PackageSignature.h"

namespace fuzzkey {

// The public half of a pair made once for fuzzing; its secret half was thrown away, so no input
// can carry a valid signature for it. Its key id is public, so the seeds and the dictionary can
// reach the signature check itself.
inline constexpr const char* kPublicKeyHex = "d54a0b175f86a44a2f0959c1ca2fcb49d37c41b75ef908aad52738e81dddb836";

inline package::PublicKey PublicKey() {
  const std::optional<package::PublicKey> key = package::ParsePublicKey(kPublicKeyHex);
  return key.value_or(package::PublicKey{});
}

}  // namespace fuzzkey
