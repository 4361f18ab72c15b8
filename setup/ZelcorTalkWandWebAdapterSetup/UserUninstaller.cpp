#include "ZelcorTalkWandWebAdapterSetup/UserUninstaller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "ZelcorTalkWandWebAdapterSetup/DisplayPath.h"
#include "ZelcorTalkWandWebAdapterSetup/InstallLayout.h"
#include "ZelcorTalkWandWebAdapterSetup/ProductIdentity.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTextIds.h"
#include "chrome/NativeHosts.h"
#include "package/InstallLayout.h"
#include "runtime/FileDescriptor.h"
#include "shell/FolderListing.h"
#include "shell/SafeRemoval.h"
#include "shell/ShellFolders.h"

namespace setup {

namespace {

// Four numbers with dots between them, as the install names a version folder.
bool IsVersionName(std::string_view name) {
  int parts = 0;
  std::size_t at = 0;
  while (at <= name.size()) {
    const std::size_t end = std::min(name.find('.', at), name.size());
    const std::string_view part = name.substr(at, end - at);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    ++parts;
    at = end + 1;
  }
  return parts == 4;
}

bool OwnedByUs(const struct stat& info) {
  return info.st_uid == ::geteuid();
}

int CodeOf(const runtime::SystemError& failure) {
  return failure.code != 0 ? failure.code : EIO;
}

}  // namespace

std::optional<runtime::SystemError> UserUninstaller::ListVersionFolders(int packageFolder,
                                                                        const std::filesystem::path& path,
                                                                        std::vector<std::string>& versions) {
  std::vector<std::string> entries;
  if (std::optional<runtime::SystemError> failure = shell::ListFolder(packageFolder, entries, path)) return failure;
  for (std::string& name : entries) {
    struct stat info {};
    if (!IsVersionName(name) || ::fstatat(packageFolder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode)) {
      continue;
    }
    // Someone else's folder in our package folder is not ours to remove, and not our installation.
    if (!OwnedByUs(info)) return runtime::SystemError{EPERM, (path / name).string()};
    versions.push_back(std::move(name));
  }
  return std::nullopt;
}

int UserUninstaller::RemoveHostManifests(bool& found) {
  const std::string hostName(ProductIdentity::NativeHostName());
  int result = 0;
  for (const chrome::HostManifestLocation& location : chrome::HostManifestLocations(chrome::Scope::User)) {
    struct stat info {};
    const std::filesystem::path manifest = location.folder / (hostName + ".json");
    // A manifest that is not the user's own was not written by the user's install.
    if (::lstat(manifest.c_str(), &info) != 0 || !OwnedByUs(info)) continue;
    found = true;
    if (runtime::SystemResult removal = chrome::RemoveHostManifest(location.folder, hostName); !removal) {
      if (result == 0) result = CodeOf(removal.Error());
    }
  }
  return result;
}

int UserUninstaller::Failed(std::uint32_t text, int error) {
  context_.ShowStatus(context_.LoadSetupText(text) + " " + runtime::SystemErrorText(error), "");
  return error;
}

int UserUninstaller::UninstallUserAdapter() {
  std::optional<std::filesystem::path> packageFolder;
  std::optional<runtime::FileDescriptor> package;
  std::vector<std::string> versions;
  if (std::optional<std::filesystem::path> data = shell::LocalAppDataFolder()) {
    packageFolder = package::layout::PerUserPackageFolder(*data);
    runtime::SystemError openFailure;
    package = shell::OpenFolderNoFollow(*packageFolder, openFailure);
    if (!package && openFailure.code != ENOENT) {
      context_.Trace("the package folder " + packageFolder->string() + " cannot be opened without following a link");
      return Failed(kTextUninstallAdapterFailed, CodeOf(openFailure));
    }
  }
  if (package) {
    struct stat info {};
    if (::fstat(package->Get(), &info) != 0) return Failed(kTextUninstallAdapterFailed, errno);
    if (!OwnedByUs(info)) return Failed(kTextUninstallAdapterFailed, EPERM);
    if (std::optional<runtime::SystemError> failure = ListVersionFolders(package->Get(), *packageFolder, versions)) {
      return Failed(kTextUninstallAdapterFailed, CodeOf(*failure));
    }
    // Checked for all before anything goes: a browser talking to one of them keeps everything.
    for (const std::string& version : versions) {
      const std::filesystem::path folder = package::layout::VersionFolder(*packageFolder, version);
      if (InstallLayout::IsProgramRunning(package::layout::ProgramPath(folder))) {
        context_.Trace("the adapter in " + folder.string() + " is running");
        context_.ShowStatus(context_.LoadSetupText(kTextUninstallAdapterFailed), DisplayPath(folder.string() + "/"));
        return EBUSY;
      }
    }
  }

  // The registrations first: should a folder then refuse to go, no browser names what is left.
  bool found = package.has_value();
  if (const int failed = RemoveHostManifests(found); failed != 0) return Failed(kTextRegistryCleanupFailed, failed);
  if (!found) {
    // Nothing of the user's own, but the installation for all users is there: that one is what
    // they meant, and only root can remove it.
    std::optional<std::filesystem::path> common = shell::CommonProgramFilesFolder();
    struct stat info {};
    if (common && ::lstat(package::layout::PackageFolder(*common).c_str(), &info) == 0) {
      context_.ShowStatus(std::string(kTextAdminAccount), runtime::SystemErrorText(EACCES));
      return EACCES;
    }
  }
  if (!package) return 0;

  bool removedVersion = false;
  for (const std::string& version : versions) {
    if (std::optional<runtime::SystemError> failure = shell::RemoveTreeNoFollowAt(package->Get(), version)) {
      return Failed(kTextUninstallAdapterFailed, CodeOf(*failure));
    }
    removedVersion = true;
  }
  if (removedVersion && context_.Interactive()) context_.SetProgress(100);
  package->Close();

  // Only an empty package folder goes; what else someone put there stays with it.
  runtime::SystemError openFailure;
  std::optional<runtime::FileDescriptor> vendor = shell::OpenFolderNoFollow(packageFolder->parent_path(), openFailure);
  if (!vendor) return Failed(kTextUninstallAdapterFailed, CodeOf(openFailure));
  const std::string packageName(package::layout::kPackageFolderName);
  if (::unlinkat(vendor->Get(), packageName.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY && errno != EEXIST &&
      errno != ENOENT) {
    return Failed(kTextUninstallAdapterFailed, errno);
  }
  return 0;
}

}  // namespace setup
