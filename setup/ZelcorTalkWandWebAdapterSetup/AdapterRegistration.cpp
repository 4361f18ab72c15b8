#include "ZelcorTalkWandWebAdapterSetup/AdapterRegistration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "ZelcorTalkWandWebAdapterSetup/DeviceAccessRule.h"
#include "ZelcorTalkWandWebAdapterSetup/ProductIdentity.h"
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
  const std::string json =
      chrome::HostManifestJson(hostName, std::string(ProductIdentity::HostDescription()),
                               adapter.lexically_normal().string(), ProductIdentity::AllowedOrigins());
  std::vector<std::filesystem::path> folders;
  if (perMachine) {
    folders = chrome::HostManifestFolders(chrome::Scope::Machine);
    // A link or folder of the chain that someone other than root could change is refused before
    // anything is written anywhere, and the uninstall refuses it the same way.
    if (shell::CheckMachineFolders(folders)) return kHostKeyFailed;
    if (shell::CheckMachineFolder(DeviceAccessRule::MachineRulesFolder())) return kDeviceRuleFailed;
    if (flags.administrator != 0 && shell::CheckMachineFolders(chrome::ManagedPolicyFolders())) return kPolicyFailed;
  } else {
    // The running user's browser folders: below $XDG_CONFIG_HOME when set, else ~/.config.
    folders = chrome::HostManifestFolders(chrome::Scope::User);
    if (folders.empty()) return kHostKeyFailed;
  }
  for (const std::filesystem::path& folder : folders) {
    if (!chrome::WriteHostManifest(perMachine ? chrome::Scope::Machine : chrome::Scope::User, folder, hostName, json)) {
      return kHostKeyFailed;
    }
  }

  // For every user of the machine, as the manifests are; udev is told of it once the run is done.
  if (perMachine && !DeviceAccessRule::Install(versionFolder)) return kDeviceRuleFailed;

  if (!perMachine || flags.administrator == 0) return 0;
  if (!CopyPolicyTemplates() || !AddForceInstallEntry()) return kPolicyFailed;
  return 0;
}

}  // namespace setup
