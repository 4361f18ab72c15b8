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
}

}  // namespace setup
