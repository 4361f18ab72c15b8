#include "ZelcorTalkWandWebAdapterSetup/SetupTrace.h"

#include <unistd.h>
#include <string>

#include "runtime/FileDescriptor.h"

namespace setup {

void SetupTrace::Write(std::string_view text) noexcept {
  try {
    // One write for the whole line, so that lines of other writers to the same stream stay whole.
    std::string line;
    line.reserve(kPrefix.size() + text.size() + 1);
    line.append(kPrefix).append(text).push_back('\n');
    (void)runtime::WriteFully(STDERR_FILENO, line.data(), line.size());
  } catch (...) {
    // A trace that cannot be written must not end the setup.
  }
}

}  // namespace setup
