#include "ZelcorTalkWandWebAdapterSetup/AdapterUninstaller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "ZelcorTalkWandWebAdapterSetup/DeviceAccessRule.h"
#include "ZelcorTalkWandWebAdapterSetup/ProductIdentity.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTextIds.h"
#include "chrome/FirefoxPolicy.h"
#include "chrome/ManagedPolicy.h"
#include "chrome/NativeHosts.h"
#include "package/InstallLayout.h"
#include "runtime/FileDescriptor.h"
#include "shell/FolderListing.h"
#include "shell/MachineFolder.h"
#include "shell/ShellFolders.h"

namespace setup {

namespace {

// The entries of an open folder that are real folders holding an adapter program.
std::optional<std::vector<std::string>> VersionFoldersWithAdapter(int folder, const std::filesystem::path& path,
                                                                  std::optional<runtime::SystemError>& failure) {
  std::vector<std::string> entries;
  if ((failure = shell::ListFolder(folder, entries, path))) return std::nullopt;
  std::vector<std::string> names;
  for (std::string& name : entries) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) continue;
    runtime::FileDescriptor version(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (version.Valid() &&
        ::fstatat(version.Get(), std::string(package::layout::kProgramName).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

// A removal that failed without a failing system call (no folder to remove) has no code of its own.
constexpr int kUnknownFailure = EIO;

int ResultCode(const std::optional<runtime::SystemError>& failure) {
  return failure && failure->code != 0 ? failure->code : kUnknownFailure;
}

std::string ErrorText(const SetupContext& context, int error) {
  return context.LoadSetupText(kTextUninstallAdapterFailed) + " " + runtime::SystemErrorText(error);
}

}  // namespace

std::optional<runtime::SystemError> AdapterUninstaller::RemovePackageTree(const std::filesystem::path& folder,
                                                                          bool& removedVersion) {
  removedVersion = false;
  runtime::SystemError openFailure;
  std::optional<runtime::FileDescriptor> opened = shell::OpenFolderNoFollow(folder, openFailure);
  if (!opened) {
    if (openFailure.code == ENOENT) return std::nullopt;
    return openFailure;
  }
  runtime::FileDescriptor& handle = *opened;
  std::optional<runtime::SystemError> failure;
  std::optional<std::vector<std::string>> versions = VersionFoldersWithAdapter(handle.Get(), folder, failure);
  if (!versions) return failure;
  for (const std::string& version : *versions) {
    if (std::optional<runtime::SystemError> removal = shell::RemoveTreeNoFollowAt(handle.Get(), version)) {
      return removal;
    }
    removedVersion = true;
  }
  handle.Close();
  return shell::RemoveTreeNoFollow(folder);
}

int AdapterUninstaller::RemovePackageFolder(const std::filesystem::path& folder, std::string& errorText) {
  std::optional<runtime::SystemError> failure;
  return RemovePackageFolder(folder, errorText, failure);
}

int AdapterUninstaller::RemovePackageFolder(const std::filesystem::path& folder, std::string& errorText,
                                            std::optional<runtime::SystemError>& failure) {
  const std::filesystem::path target = folder.empty() ? context_.InstallFolder() : folder;
  if (target.empty()) return -1;
  bool removedVersion = false;
  failure = RemovePackageTree(target, removedVersion);
  if (removedVersion && context_.Interactive()) context_.SetProgress(100);
  if (!failure) return 0;
  errorText = ErrorText(context_, failure->code);
  return -1;
}

int AdapterUninstaller::UninstallAdapter() {
  std::optional<std::filesystem::path> common = shell::CommonProgramFilesFolder();
  if (!common) return 0;
  const std::filesystem::path packageFolder = package::layout::PackageFolder(*common);
  struct stat info {};
  if (::lstat(packageFolder.c_str(), &info) != 0) return 0;

  // The browsers' folders are judged as the install judged them, before anything goes: removing
  // the adapter and then refusing its manifests would leave them naming a deleted program.
  std::vector<std::filesystem::path> hostFolders;
  for (const chrome::HostManifestLocation& location : chrome::HostManifestLocations(chrome::Scope::Machine)) {
    hostFolders.push_back(location.folder);
  }
  for (const std::filesystem::path& retired : chrome::RetiredHostManifestFolders()) hostFolders.push_back(retired);
  if (std::optional<runtime::SystemError> refusal = shell::CheckMachineFolders(hostFolders)) {
    context_.ShowStatus(context_.LoadSetupText(kTextRegistryCleanupFailed), "");
    return refusal->code;
  }
  std::vector<std::filesystem::path> policyFolders = chrome::ManagedPolicyFolders();
  policyFolders.push_back(chrome::FirefoxPolicyFile().parent_path());
  if (std::optional<runtime::SystemError> refusal = shell::CheckMachineFolders(policyFolders)) {
    context_.ShowStatus(context_.LoadSetupText(kTextUninstallExtensionFailed), "");
    return refusal->code;
  }
  if (std::optional<runtime::SystemError> refusal = shell::CheckMachineFolder(DeviceAccessRule::MachineRulesFolder())) {
    context_.ShowStatus(context_.LoadSetupText(kTextUninstallAdapterFailed), "");
    return refusal->code;
  }

  std::string errorText;
  std::optional<runtime::SystemError> failure;
  if (RemovePackageFolder(packageFolder, errorText, failure) != 0) {
    context_.ShowStatus(errorText.empty() ? context_.LoadSetupText(kTextUninstallAdapterFailed) : errorText, "");
    return ResultCode(failure);
  }

  const std::string hostName(ProductIdentity::NativeHostName());
  for (const std::filesystem::path& hosts : hostFolders) {
    if (runtime::SystemResult removal = chrome::RemoveMachineHostManifest(hosts, hostName); !removal) {
      context_.ShowStatus(context_.LoadSetupText(kTextRegistryCleanupFailed), "");
      return ResultCode(removal.Failure());
    }
  }

  // Devices plugged in now lose the access the rule gave once udev has applied the rules again.
  if (runtime::SystemResult removal = DeviceAccessRule::Remove(); !removal) {
    context_.ShowStatus(context_.LoadSetupText(kTextUninstallAdapterFailed), "");
    return ResultCode(removal.Failure());
  }
  DeviceAccessRule::ReloadUdev(context_);

  // Only our own entries: what other administrators forced stays.
  if (runtime::SystemResult removal = chrome::RemoveForceInstallEntries(
          {ProductIdentity::ForceInstallEntry(false), ProductIdentity::ForceInstallEntry(true)});
      !removal) {
    context_.ShowStatus(context_.LoadSetupText(kTextUninstallExtensionFailed), "");
    return ResultCode(removal.Failure());
  }
  // Only our add-on's entry; a policies.json that is no strict JSON object, or a link, stays as it is.
  if (runtime::SystemResult removal = chrome::RemoveFirefoxForcedAddon(std::string(ProductIdentity::FirefoxAddonId()));
      !removal) {
    context_.ShowStatus(context_.LoadSetupText(kTextUninstallExtensionFailed), "");
    return ResultCode(removal.Failure());
  }
  return 0;
}

}  // namespace setup
