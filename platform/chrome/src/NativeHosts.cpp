#include "chrome/NativeHosts.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "JsonText.h"
#include "shell/AtomicFile.h"
#include "shell/MachineFolder.h"
#include "shell/SafeRemoval.h"
#include "shell/ShellFolders.h"

namespace chrome {

namespace fs = std::filesystem;

std::vector<fs::path> HostManifestFolders(Scope scope, const fs::path& home) {
  if (scope == Scope::Machine) {
    // Brave sets its machine host folder to Chrome's (brave-core, app/brave_main_delegate.cc).
    return {shell::SystemPath("/etc/opt/chrome/native-messaging-hosts"),
            shell::SystemPath("/etc/chromium/native-messaging-hosts"),
            shell::SystemPath("/etc/opt/edge/native-messaging-hosts"),
            shell::SystemPath("/etc/opt/vivaldi/native-messaging-hosts")};
  }
  std::optional<fs::path> config = home.empty() ? shell::ConfigFolder() : shell::ConfigFolderOf(home);
  if (!config) return {};
  return {*config / "google-chrome" / "NativeMessagingHosts", *config / "chromium" / "NativeMessagingHosts",
          *config / "microsoft-edge" / "NativeMessagingHosts",
          *config / "BraveSoftware" / "Brave-Browser" / "NativeMessagingHosts",
          *config / "vivaldi" / "NativeMessagingHosts"};
}

std::vector<fs::path> RetiredHostManifestFolders() {
  return {shell::SystemPath("/etc/opt/brave/native-messaging-hosts")};
}

runtime::SystemResult WriteHostManifest(Scope scope, const fs::path& folder, const std::string& hostName,
                                        const std::string& json) {
  if (runtime::SystemResult made = shell::MakeFolderChain(folder, scope == Scope::User ? 0700 : 0755); !made) {
    return made;
  }
  return shell::WriteFileAtomically(folder / (hostName + ".json"), json, 0644);
}

runtime::SystemResult RemoveHostManifest(const fs::path& folder, const std::string& hostName) {
  return shell::RemoveFileNoFollow(folder / (hostName + ".json"));
}

runtime::SystemResult RemoveMachineHostManifest(const fs::path& folder, const std::string& hostName) {
  if (std::optional<runtime::SystemError> refusal = shell::CheckMachineFolder(folder)) return refusal;
  const fs::path manifest = folder / (hostName + ".json");
  // unlink never follows a link in the last component: a link in the manifest's place goes itself.
  if (::unlink(manifest.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
  return runtime::SystemError::FromErrno(manifest.string());
}

std::string HostManifestJson(const std::string& hostName, const std::string& description,
                             const fs::path& absoluteAdapterPath, const std::vector<std::string>& allowedOrigins) {
  std::string json = "{\n";
  json += "  \"name\": " + JsonQuoted(hostName) + ",\n";
  json += "  \"description\": " + JsonQuoted(description) + ",\n";
  json += "  \"path\": " + JsonQuoted(absoluteAdapterPath.string()) + ",\n";
  json += "  \"type\": \"stdio\",\n";
  json += "  \"allowed_origins\": [";
  for (std::size_t index = 0; index < allowedOrigins.size(); ++index) {
    json += (index == 0 ? "\n    " : ",\n    ") + JsonQuoted(allowedOrigins[index]);
  }
  json += allowedOrigins.empty() ? "]\n" : "\n  ]\n";
  json += "}";
  return json;
}

}  // namespace chrome
