#include "ZelcorTalkWandWebAdapterSetup/CZekoCommandLineInfo.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace setup {

void CZekoCommandLineInfo::ParseParam(const char* param, bool isSwitch, bool /*isLast*/) {
  if (!isSwitch || param == nullptr) {
    return;
  }
  const std::array<std::pair<std::string_view, std::int32_t SetupFlags::*>, 5> switches = {{
      {"Update", &SetupFlags::update},
      {"Uninstall", &SetupFlags::uninstall},
      {"CentralDeployment", &SetupFlags::centralDeployment},
      {"InstallAlphaExtension", &SetupFlags::installAlphaExtension},
      {"Silent", &SetupFlags::silent},
  }};
  const std::string_view name(param);
  for (const auto& [switchName, flag] : switches) {
    if (name == switchName) {
      flags_.*flag = 1;
    }
  }
  // The prefix is gone: "--help" arrives as "-help", "-h" as "h", "/?" as "?".
  if (name == "-help" || name == "h" || name == "?") help_ = true;
  if (name == "-version") version_ = true;
}

std::string_view CZekoCommandLineInfo::HelpText() noexcept {
  return "Usage: ZelcorTalkWandWebAdapterSetup_<version>.run [switch...]\n"
         "Without switches it installs Zelcor TalkWand Web Adapter for you and registers it with your browsers.\n"
         "  /CentralDeployment      install for all users of this computer instead (run as root)\n"
         "  /Uninstall              remove your own installation; as root, the installation for all users\n"
         "  /Silent                 no window, nothing printed but why it failed; exit status 0 on success, else 1\n"
         "  /Update                 the silent upgrade that the installed adapter starts itself\n"
         "  /InstallAlphaExtension  with /CentralDeployment: force-install the alpha browser extension\n"
         "  --help, -h, /?          print this help and exit\n"
         "  --version               print the version of this package and exit\n"
         "Switches begin with / or - and are case-sensitive.\n";
}

}  // namespace setup
