#pragma once

#include "ZelcorTalkWandWebAdapterSetup/SetupContext.h"
#include "appframework/WinApp.h"

namespace setup {

// The setup program: reads the switches, checks for an administrator and runs the setup, in its
// dialog or, for the switches Update and Silent, without one. The exit value is 0 when the run
// succeeded and 1 when it failed, so that whoever started the setup can tell. Asked for its help or
// its version it prints that instead and runs nothing.
class CZekoTalkWandWebAdapterInstallerApp : public appframework::CWinApp {
 public:
  static constexpr int kExitFailed = 1;

  bool InitInstance() override;

  const SetupFlags& Flags() const noexcept { return flags_; }

 private:
  // The signed package version as four numbers with dots on standard output; false (and the
  // reason on standard error) for a package that is not the signed one.
  static bool PrintVersion();

  SetupFlags flags_;
};

}  // namespace setup
