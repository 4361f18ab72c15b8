#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ZelcorTalkWandWebAdapterSetup/SetupContext.h"
#include "runtime/SystemError.h"

namespace setup {

// Removes the running user's own installation, for an uninstall without root: the browsers' host
// manifests of the adapter in the user's home, the version folders of the per-user package folder
// and that folder once it is empty. Nothing of the machine's installation or of another user's.
// Folders of other names and anything not the user's own stay; links are never followed.
class UserUninstaller {
 public:
  explicit UserUninstaller(SetupContext& context) noexcept : context_(context) {}

  // 0 on success (also when nothing was installed), otherwise the system error code of the
  // failure it has shown. While the adapter of one of the version folders runs, nothing is removed.
  // With nothing of the user's own but an installation for all users, it asks for an administrator.
  int UninstallUserAdapter();

 private:
  // The version folders of the open package folder: real folders named as a version.
  static std::optional<runtime::SystemError> ListVersionFolders(int packageFolder, const std::filesystem::path& path,
                                                                std::vector<std::string>& versions);
  // 0, or the errno of the first manifest that could not be removed; found tells whether there
  // was one of the user's own.
  static int RemoveHostManifests(bool& found);
  int Failed(std::uint32_t text, int error);

  SetupContext& context_;
};

}  // namespace setup
