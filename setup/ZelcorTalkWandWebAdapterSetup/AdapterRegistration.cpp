#include "ZelcorTalkWandWebAdapterSetup/AdapterRegistration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "ZelcorTalkWandWebAdapterSetup/DeviceAccessRule.h"
#include "ZelcorTalkWandWebAdapterSetup/ProductIdentity.h"
#include "chrome/FirefoxPolicy.h"
#include "chrome/ManagedPolicy.h"
#include "chrome/NativeHosts.h"
#include "package/InstallLayout.h"
#include "runtime/FileDescriptor.h"
#include "shell/AtomicFile.h"
#include "shell/MachineFolder.h"
#include "shell/TemporarySiblings.h"

namespace setup {

namespace {

constexpr std::string_view kPerMachineConfig = "AdminSetup = 1";
constexpr std::string_view kPerUserConfig = "AdminSetup = 0";

// Whether the file holds exactly one of the two texts; a link, a folder or a larger file does not.
bool HoldsConfig(const std::filesystem::path& file) {
  runtime::FileDescriptor handle(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!handle.Valid() || ::fstat(handle.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size != static_cast<off_t>(kPerUserConfig.size())) {
    return false;
  }
  std::string text(kPerUserConfig.size() + 1, '\0');
  const ssize_t got = runtime::ReadFully(handle.Get(), text.data(), text.size());
  if (got < 0) return false;
  text.resize(static_cast<std::size_t>(got));
  return text == kPerMachineConfig || text == kPerUserConfig;
}

}  // namespace

runtime::SystemResult AdapterRegistration::WriteAutoUpdateConfig(const std::filesystem::path& versionFolder,
                                                                 std::string_view text) {
  const std::filesystem::path file = versionFolder / "AdapterAutoUpdate.cfg";
  // A run killed while writing it left a temporary copy, even when the file itself came through.
  (void)shell::TemporarySiblings::RemoveLeftovers(versionFolder, {file.filename().string()});
  if (HoldsConfig(file)) return {};
  // Mode explicit, whatever the umask: the adapter of every user reads it.
  return shell::WriteFileAtomically(file, text, 0644);
}

runtime::SystemResult AdapterRegistration::AddForceInstallEntry() const {
  return chrome::AddForceInstallEntry(ProductIdentity::ForceInstallEntry(context_.Flags().installAlphaExtension != 0));
}

runtime::SystemResult AdapterRegistration::AddFirefoxForcedAddon() {
  return chrome::AddFirefoxForcedAddon(std::string(ProductIdentity::FirefoxAddonId()),
                                       std::string(ProductIdentity::FirefoxAddonInstallUrl()));
}

int AdapterRegistration::RegisterAdapter(const std::filesystem::path& versionFolder) const {
  const SetupFlags& flags = context_.Flags();
  const bool perMachine = flags.centralDeployment != 0;
  if (!WriteAutoUpdateConfig(versionFolder, perMachine ? kPerMachineConfig : kPerUserConfig)) {
    return kAutoUpdateConfigFailed;
  }

  // The manifest in the version folder names the adapter relatively; the browsers on Linux need
  // its absolute path, so each browser gets a manifest of its own.
  const std::filesystem::path adapter = package::layout::ProgramPath(versionFolder);
  if (versionFolder.empty() || !adapter.is_absolute()) return kManifestPathInvalid;
  const std::string hostName(ProductIdentity::NativeHostName());
  const std::string description(ProductIdentity::HostDescription());
  const std::string adapterPath = adapter.lexically_normal().string();
  const std::string chromiumJson =
      chrome::HostManifestJson(hostName, description, adapterPath, ProductIdentity::AllowedOrigins());
  const std::string firefoxJson =
      chrome::FirefoxHostManifestJson(hostName, description, adapterPath, ProductIdentity::AllowedAddons());
  const chrome::Scope scope = perMachine ? chrome::Scope::Machine : chrome::Scope::User;
  // The running user's browser folders: below $XDG_CONFIG_HOME when set, else ~/.config, and
  // Firefox's in the home; the machine's below the prefix.
  const std::vector<chrome::HostManifestLocation> locations = chrome::HostManifestLocations(scope);
  if (locations.empty()) return kHostKeyFailed;
  if (perMachine) {
    std::vector<std::filesystem::path> folders;
    for (const chrome::HostManifestLocation& location : locations) folders.push_back(location.folder);
    // A link or folder of the chain that someone other than root could change is refused before
    // anything is written anywhere, and the uninstall refuses it the same way.
    if (shell::CheckMachineFolders(folders)) return kHostKeyFailed;
    if (shell::CheckMachineFolder(DeviceAccessRule::MachineRulesFolder())) return kDeviceRuleFailed;
    if (flags.administrator != 0 && (shell::CheckMachineFolders(chrome::ManagedPolicyFolders()) ||
                                     shell::CheckMachineFolder(chrome::FirefoxPolicyFile().parent_path()))) {
      return kPolicyFailed;
    }
  }
  for (const chrome::HostManifestLocation& location : locations) {
    const std::string& json = location.kind == chrome::ManifestKind::Firefox ? firefoxJson : chromiumJson;
    if (!chrome::WriteHostManifest(scope, location.folder, hostName, json)) return kHostKeyFailed;
  }

  // For every user of the machine, as the manifests are; udev is told of it once the run is done.
  if (perMachine && !DeviceAccessRule::Install(versionFolder)) return kDeviceRuleFailed;

  if (!perMachine || flags.administrator == 0) return 0;
  // A policies.json that is no strict JSON object, or a link, is left alone, and the install fails.
  if (!CopyPolicyTemplates() || !AddForceInstallEntry() || !AddFirefoxForcedAddon()) return kPolicyFailed;
  return 0;
}

}  // namespace setup
