#pragma once

#include "ZelcorTalkWandWebAdapterSetup/SetupContext.h"
#include "appframework/CommandLineInfo.h"

namespace setup {

// The setup's switches: "/" or "-" followed by exactly "Update", "Uninstall", "CentralDeployment",
// "InstallAlphaExtension" or "Silent" (case-sensitive, nothing appended) sets that flag to 1.
// Everything else is ignored; switches combine and may repeat.
class CZekoCommandLineInfo : public appframework::CCommandLineInfo {
 public:
  explicit CZekoCommandLineInfo(SetupFlags& flags) noexcept : flags_(flags) {}

  void ParseParam(const char* param, bool isSwitch, bool isLast) override;

 private:
  SetupFlags& flags_;
};

}  // namespace setup
