#pragma once

#include "ZelcorTalkWandWebAdapterSetup/SetupContext.h"
#include "appframework/WinApp.h"

namespace setup {

// The setup program: reads the switches, checks for an administrator and runs the setup, in its
// dialog or, for the switches Update and Silent, without one. The exit value is 0 when the run
// succeeded and 1 when it failed, so that whoever started the setup can tell.
class CZekoTalkWandWebAdapterInstallerApp : public appframework::CWinApp {
 public:
  static constexpr int kExitFailed = 1;

  bool InitInstance() override;

  const SetupFlags& Flags() const noexcept { return flags_; }

 private:
  SetupFlags flags_;
};

}  // namespace setup
