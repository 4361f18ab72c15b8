#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "ZelcorTalkWandWebAdapterSetup/SetupContext.h"
#include "runtime/SystemError.h"
#include "shell/SafeRemoval.h"

namespace setup {

// Removes the per-machine installation: the package folder, the machine's host manifests (the
// Chromium family's and Firefox's), the adapter's force-install entries and its add-on's entry in
// Firefox's policy.
class AdapterUninstaller {
 public:
  explicit AdapterUninstaller(SetupContext& context) noexcept : context_(context) {}

  // 0 on success, otherwise the system error code of the failure it has shown.
  int UninstallAdapter();
  // 0 when the folder is gone (or never was), -1 on failure with the error text set when a file
  // system error was the cause. An empty folder means the context's installation folder.
  int RemovePackageFolder(const std::filesystem::path& folder, std::string& errorText);
  // The same, with the failure that made it fail (nullopt when no system call failed).
  int RemovePackageFolder(const std::filesystem::path& folder, std::string& errorText,
                          std::optional<runtime::SystemError>& failure);

  // Removes a package folder without following any link: the version folders holding an adapter
  // first, then the folder with everything else. removedVersion tells whether a version folder
  // with an adapter was removed.
  static std::optional<runtime::SystemError> RemovePackageTree(const std::filesystem::path& folder,
                                                               bool& removedVersion);

 private:
  SetupContext& context_;
};

}  // namespace setup
