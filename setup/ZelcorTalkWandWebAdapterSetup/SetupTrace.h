#pragma once

#include <string_view>

namespace setup {

// The setup's trace: why a run failed, one line each on standard error, in English. The dialog
// (or its lines on standard output) tells the user; this tells whoever keeps the setup's errors,
// such as a script or a log, silent runs included.
class SetupTrace {
 public:
  static constexpr std::string_view kPrefix = "ZelcorTalkWandWebAdapterSetup: ";

  static void Write(std::string_view text) noexcept;
};

}  // namespace setup
