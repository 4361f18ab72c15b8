#include "hidraw/AccessHint.h"

#include <cstdio>
#include <filesystem>

#include "runtime/ModulePath.h"

namespace vexa::hidraw {

std::string AccessRuleInstallCommand() {
  namespace fs = std::filesystem;
  const std::string library = runtime::GetModuleFileNameOf(reinterpret_cast<const void*>(&AccessRuleInstallCommand));
  std::error_code error;
  const fs::path rule = fs::path(library).parent_path() / kAccessRuleFileName;
  if (!library.empty() && fs::is_regular_file(rule, error)) {
    return vexa::AccessRuleInstallCommand(rule.string());
  }
  return vexa::AccessRuleInstallCommand("<adapter folder>/" + std::string(kAccessRuleFileName), false);
}

std::string AccessHint(const std::string& node, const CatalogueEntry& entry) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", static_cast<unsigned>(kCatalogueVendor),
                static_cast<unsigned>(entry.product));
  return "VexaControlDrv: " + node + " (" + std::string(entry.what) + ", " + ids +
         ") is connected but may not be opened: permission denied. Install the udev rule " +
         std::string(kAccessRuleFileName) + ": " + AccessRuleInstallCommand();
}

}  // namespace vexa::hidraw
