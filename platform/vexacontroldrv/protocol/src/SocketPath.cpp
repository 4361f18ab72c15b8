#include <unistd.h>
#include <cstdlib>
#include <string>

#include "devicesim_protocol/Protocol.h"

namespace devicesim {

std::string DefaultSocketPath() {
  if (const char* overridden = std::getenv(kSocketEnvironmentVariable); overridden != nullptr && *overridden != '\0') {
    return overridden;
  }
  if (const char* runtimeFolder = std::getenv("XDG_RUNTIME_DIR"); runtimeFolder != nullptr && *runtimeFolder != '\0') {
    return std::string(runtimeFolder) + "/zelcor-devicesim.sock";
  }
  // Without a per-user runtime folder the uid keeps users of one machine apart.
  return "/tmp/zelcor-devicesim-" + std::to_string(::getuid()) + ".sock";
}

}  // namespace devicesim
