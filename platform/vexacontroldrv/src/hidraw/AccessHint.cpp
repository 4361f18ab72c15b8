#include "hidraw/AccessHint.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "runtime/ModulePath.h"

namespace vexa::hidraw {

namespace {

// A word as the shell takes it literally: as it is when it holds nothing the shell reads, else in
// single quotes.
std::string ShellWord(const std::string& word) {
  constexpr std::string_view kPlain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./,+:=@%";
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) {
    return word;
  }
  std::string quoted = "'";
  for (const char c : word) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

}  // namespace

std::string AccessRuleInstallCommand() {
  namespace fs = std::filesystem;
  const std::string library = runtime::GetModuleFileNameOf(reinterpret_cast<const void*>(&AccessRuleInstallCommand));
  std::error_code error;
  const fs::path rule = fs::path(library).parent_path() / kAccessRuleFile;
  const std::string source = !library.empty() && fs::is_regular_file(rule, error)
                                 ? ShellWord(rule.string())
                                 : std::string("<adapter folder>/") + kAccessRuleFile;
  return "sudo install -m 0644 " + source +
         " /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=hidraw";
}

std::string AccessHint(const std::string& node, const CatalogueEntry& entry) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", static_cast<unsigned>(kCatalogueVendor),
                static_cast<unsigned>(entry.product));
  return "VexaControlDrv: " + node + " (" + std::string(entry.what) + ", " + ids +
         ") is connected but may not be opened: permission denied. Install the udev rule " + kAccessRuleFile + ": " +
         AccessRuleInstallCommand();
}

}  // namespace vexa::hidraw
