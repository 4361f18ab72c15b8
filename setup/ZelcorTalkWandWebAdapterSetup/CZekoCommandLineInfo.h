#pragma once

#include <string_view>

#include "ZelcorTalkWandWebAdapterSetup/SetupContext.h"
#include "appframework/CommandLineInfo.h"

namespace setup {

// The setup's switches: "/" or "-" followed by exactly "Update", "Uninstall", "CentralDeployment",
// "InstallAlphaExtension" or "Silent" (case-sensitive, nothing appended) sets that flag to 1.
// Everything else is ignored; switches combine and may repeat. Besides them "--help", "-h" and
// "/?" ask for the help and "--version" for the package's version, instead of a run.
class CZekoCommandLineInfo : public appframework::CCommandLineInfo {
 public:
  // What the command line asks of the program; help wins over the version.
  enum class Request { Run, Help, Version };

  explicit CZekoCommandLineInfo(SetupFlags& flags) noexcept : flags_(flags) {}

  void ParseParam(const char* param, bool isSwitch, bool isLast) override;

  Request GetRequest() const noexcept { return help_ ? Request::Help : version_ ? Request::Version : Request::Run; }

  // One line per switch, in English like any command's help: it is read at a terminal and in
  // scripts' documentation, where the switches themselves are never translated either.
  static std::string_view HelpText() noexcept;

 private:
  SetupFlags& flags_;
  bool help_ = false;
  bool version_ = false;
};

}  // namespace setup
