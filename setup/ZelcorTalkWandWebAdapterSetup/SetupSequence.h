#pragma once

#include <string>
#include <string_view>

#include "ZelcorTalkWandWebAdapterSetup/SetupContext.h"

namespace setup {

// One run of the setup, from the check of its own package to the completion text: an install or
// uninstall for all users is refused, changing nothing, where a system package owns the machine's
// installation; an uninstall without root removes the running user's own installation; otherwise
// the folder is prepared, then either the installation is removed (an administrator's uninstall) or
// the payload is extracted, its adapter started once to see that it can start, and registered.
// Failures are shown through the context's ShowStatus; a refusal, a damaged package and an adapter
// that cannot start are traced with their reason as well.
class SetupSequence {
 public:
  explicit SetupSequence(SetupContext& context) noexcept : context_(context) {}

  // True when the run succeeded.
  bool RunSetup(bool interactive);

 private:
  bool Install(const std::string& displayPath);

  SetupContext& context_;
};

}  // namespace setup
