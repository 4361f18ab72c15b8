#include "hidraw/AccessHint.h"

#include <cstdio>
#include <filesystem>

#include "runtime/ModulePath.h"

namespace vexa::hidraw {

std::string AccessRuleInstallCommand(const std::string& folder) {
  return std::string("sudo install -m 0644 ") + folder + "/" + kAccessRuleFile +
         " /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=hidraw";
}

std::string AccessHint(const std::string& node, const CatalogueEntry& entry, const std::string& folder) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", kCatalogueVendor, entry.product);
  return "VexaControlDrv: " + node + " (" + std::string(entry.what) + ", " + ids +
         ") is connected but may not be opened: permission denied. Install the udev rule " + kAccessRuleFile + ": " +
         AccessRuleInstallCommand(folder);
}

std::string DriverFolder() {
  const std::string library = runtime::GetModuleFileNameOf(reinterpret_cast<const void*>(&DriverFolder));
  if (library.empty()) {
    return "<adapter folder>";
  }
  return std::filesystem::path(library).parent_path().string();
}

}  // namespace vexa::hidraw
