#include "ZelcorTalkWandWebAdapterSetup/PerUserCleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "ZelcorTalkWandWebAdapterSetup/AdapterUninstaller.h"
#include "ZelcorTalkWandWebAdapterSetup/ProductIdentity.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTextIds.h"
#include "chrome/NativeHosts.h"
#include "package/InstallLayout.h"
#include "runtime/SystemError.h"
#include "shell/ShellFolders.h"
#include "shell/UserSwitch.h"

namespace setup {

namespace {

// A child that could not start or drop its rights.
constexpr int kNoChild = ECHILD;

int RemoveInstallation(const std::filesystem::path& localAppData) {
  bool removedVersion = false;
  std::optional<runtime::SystemError> failure =
      AdapterUninstaller::RemovePackageTree(package::layout::PerUserPackageFolder(localAppData), removedVersion);
  return failure ? (failure->code != 0 ? failure->code : EIO) : 0;
}

// Every browser's folder of a home (the running user's when home is empty), Firefox's included.
std::vector<std::filesystem::path> UserHostFolders(const std::filesystem::path& home = {}) {
  std::vector<std::filesystem::path> folders;
  for (const chrome::HostManifestLocation& location : chrome::HostManifestLocations(chrome::Scope::User, home)) {
    folders.push_back(location.folder);
  }
  return folders;
}

}  // namespace

int PerUserCleanup::AsUser(const shell::UserAccount& user, const std::function<int()>& work) {
  if (user.uid == ::geteuid()) return work();
  std::optional<int> status = shell::RunAsUser(user, work);
  return status ? *status : kNoChild;
}

int PerUserCleanup::AsOwnerOf(const std::filesystem::path& folder, const std::function<int()>& work) {
  // $HOME and $XDG_DATA_HOME of a root started through sudo may still be the caller's: work there
  // is done with the rights of whoever owns the folder.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return 0;
  if (info.st_uid == ::geteuid()) return work();
  std::optional<shell::UserAccount> owner = shell::FindUser(info.st_uid);
  return owner ? AsUser(*owner, work) : kNoChild;
}

void PerUserCleanup::RemovePerUserInstallations() {
  auto report = [this](int error) {
    if (error == kNoChild) {
      context_.ShowStatus(context_.LoadSetupText(kTextUninstallAdapterFailed), "");
    } else if (error != 0) {
      context_.ShowStatus(context_.LoadSetupText(kTextUninstallAdapterFailed) + " " + runtime::SystemErrorText(error),
                          "");
    }
  };
  for (const shell::UserAccount& user : shell::AllUsers()) {
    const std::filesystem::path localAppData = shell::DataFolderOf(user.home);
    report(AsUser(user, [&localAppData] { return RemoveInstallation(localAppData); }));
  }
  // The running user's data folder may lie elsewhere ($XDG_DATA_HOME).
  if (std::optional<std::filesystem::path> own = shell::LocalAppDataFolder()) {
    report(AsOwnerOf(*own, [&own] { return RemoveInstallation(*own); }));
  }
}

runtime::FileDescriptor PerUserCleanup::OpenLog() const {
  std::optional<std::filesystem::path> temp = shell::PrivateTempFolder();
  if (!temp) return {};
  const std::filesystem::path file = *temp / "regKey.log";
  return runtime::FileDescriptor(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
}

void PerUserCleanup::Log(int log, const std::string& line) {
  if (log < 0) return;
  const std::string text = line + "\n";
  runtime::WriteFully(log, text.data(), text.size());
}

int PerUserCleanup::RemoveHostManifests(const std::vector<std::filesystem::path>& folders, int log) {
  const std::string hostName(ProductIdentity::NativeHostName());
  int result = 0;
  for (const std::filesystem::path& folder : folders) {
    const std::filesystem::path manifest = folder / (hostName + ".json");
    struct stat info {};
    if (::lstat(manifest.c_str(), &info) != 0) continue;
    if (runtime::SystemResult removal = chrome::RemoveHostManifest(folder, hostName)) {
      Log(log, "Removed " + manifest.string());
    } else {
      const int code = removal.Error().code != 0 ? removal.Error().code : EIO;
      if (result == 0) result = code;
      Log(log, "Could not remove " + manifest.string() + ": " + runtime::SystemErrorText(code));
    }
  }
  return result;
}

void PerUserCleanup::RemovePerUserRegistrations() {
  runtime::FileDescriptor log = OpenLog();
  Log(log.Get(), "Delete adapter from registry");
  for (const shell::UserAccount& user : shell::AllUsers()) {
    Log(log.Get(), "Update registry of user " + user.name);
    // The child inherits the open log, which it could not open itself.
    const int fd = log.Get();
    const std::filesystem::path home = user.home;
    const int result = AsUser(user, [&home, fd] { return RemoveHostManifests(UserHostFolders(home), fd); });
    if (result == kNoChild) Log(log.Get(), "Could not switch to user " + user.name);
    if (result != 0) context_.ShowStatus(context_.LoadSetupText(kTextRegistryCleanupFailed), "");
  }
}

void PerUserCleanup::RunRegistryCleanupScript() {
  std::optional<std::filesystem::path> home = shell::RunningUserHome();
  if (!home) return;
  runtime::FileDescriptor log = OpenLog();
  Log(log.Get(), "Update current user registry");
  const int fd = log.Get();
  // The running user's own browser folders ($XDG_CONFIG_HOME when set, Firefox's in the home), as
  // the registration wrote them.
  const std::vector<std::filesystem::path> folders = UserHostFolders();
  if (AsOwnerOf(*home, [&folders, fd] { return RemoveHostManifests(folders, fd); }) != 0) {
    context_.ShowStatus(context_.LoadSetupText(kTextRegistryCleanupFailed), "");
  }
}

}  // namespace setup
