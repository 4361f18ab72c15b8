// Stands in for the setup program in the package that zk_add_setup_package builds for the tests:
// it checks its own file the way the setup does (signature with the built-in key, then the
// payload), and prints what it found.
#include <unistd.h>
#include <cstdio>
#include <optional>
#include <string>

#include "package/PackageSignature.h"
#include "package/Payload.h"
#include "package/TrustedKey.h"

int main() {
  const char* self = "/proc/self/exe";
  package::Trailer trailer{};
  const package::VerifyResult result = package::VerifyFile(self, package::kTrustedPublicKey, &trailer);
  if (result != package::VerifyResult::Valid) {
    std::printf("refused: %s\n", package::VerifyResultText(result));
    return 3;
  }
  const std::optional<package::PayloadReader> payload = package::PayloadReader::Open(self);
  if (!payload) {
    std::printf("no payload\n");
    return 4;
  }
  std::printf("version %u.%u.%u.%u\n", trailer.version[0], trailer.version[1], trailer.version[2], trailer.version[3]);
  for (const std::uint16_t id : payload->FileIds()) {
    std::printf("file %u size %llu name %s\n", id, static_cast<unsigned long long>(payload->Size(id)),
                payload->String(static_cast<std::uint16_t>(id + 500)).value_or("?").c_str());
  }
  std::fflush(stdout);
  // The text file's bytes, to show they come out exactly.
  return payload->CopyTo(241, STDOUT_FILENO) ? 0 : 5;
}
