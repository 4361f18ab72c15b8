#include "ZelcorTalkWandWebAdapterSetup/AdapterRegistration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

#include "ZelcorTalkWandWebAdapterSetup/PayloadTable.h"
#include "ZelcorTalkWandWebAdapterSetup/ProductIdentity.h"
#include "chrome/ManagedPolicy.h"
#include "chrome/NativeHosts.h"
#include "runtime/FileDescriptor.h"

namespace setup {

void AdapterRegistration::WriteAutoUpdateConfig(const std::filesystem::path& versionFolder, std::string_view text) {
  const std::filesystem::path file = versionFolder / "AdapterAutoUpdate.cfg";
  runtime::FileDescriptor handle(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!handle.Valid()) return;
  // Explicit, whatever the umask: the adapter of every user reads it.
  ::fchmod(handle.Get(), 0644);
  if (runtime::WriteFully(handle.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
    ::fsync(handle.Get());
  }
}

bool AdapterRegistration::AddForceInstallEntry() const {
  return chrome::AddForceInstallEntry(ProductIdentity::ForceInstallEntry(context_.Flags().installAlphaExtension != 0));
}

int AdapterRegistration::RegisterAdapter(const std::filesystem::path& versionFolder) const {
  const SetupFlags& flags = context_.Flags();
  const bool perMachine = flags.centralDeployment != 0;
  WriteAutoUpdateConfig(versionFolder, perMachine ? "AdminSetup = 1" : "AdminSetup = 0");

  // The manifest in the version folder names the adapter relatively; the browsers on Linux need
  // its absolute path, so each browser gets a manifest of its own.
  const std::filesystem::path adapter = versionFolder / PayloadTable::kAdapterFileName;
  if (versionFolder.empty() || !adapter.is_absolute()) return kManifestPathInvalid;
  const std::string hostName(ProductIdentity::NativeHostName());
  const std::string json =
      chrome::HostManifestJson(hostName, std::string(ProductIdentity::HostDescription()),
                               adapter.lexically_normal().string(), ProductIdentity::AllowedOrigins());
  std::vector<std::filesystem::path> folders;
  if (perMachine) {
    folders = chrome::HostManifestFolders(chrome::Scope::Machine);
  } else {
    // The running user's browser folders: below $XDG_CONFIG_HOME when set, else ~/.config.
    folders = chrome::HostManifestFolders(chrome::Scope::User);
    if (folders.empty()) return kHostKeyFailed;
  }
  for (const std::filesystem::path& folder : folders) {
    if (!chrome::WriteHostManifest(folder, hostName, json)) return kHostKeyFailed;
  }

  if (!perMachine || flags.administrator == 0) return 0;
  if (!CopyPolicyTemplates() || !AddForceInstallEntry()) return kPolicyFailed;
  return 0;
}

}  // namespace setup
