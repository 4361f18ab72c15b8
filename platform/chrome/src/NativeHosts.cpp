#include "chrome/NativeHosts.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <system_error>

#include "JsonText.h"
#include "shell/AtomicFile.h"
#include "shell/MachineFolder.h"
#include "shell/SafeRemoval.h"
#include "shell/ShellFolders.h"

namespace chrome {

namespace fs = std::filesystem;

namespace {

// The browser of each Chromium-family folder, in the order of the folders.
constexpr std::array<const char*, 4> kMachineBrowsers = {"Google Chrome", "Chromium", "Microsoft Edge", "Vivaldi"};
constexpr std::array<const char*, 5> kUserBrowsers = {"Google Chrome", "Chromium", "Microsoft Edge", "Brave",
                                                      "Vivaldi"};
constexpr const char* kFirefox = "Firefox";

std::string ManifestJson(const std::string& hostName, const std::string& description, const fs::path& adapterPath,
                         const char* listName, const std::vector<std::string>& list) {
  std::string json = "{\n";
  json += "  \"name\": " + JsonQuoted(hostName) + ",\n";
  json += "  \"description\": " + JsonQuoted(description) + ",\n";
  json += "  \"path\": " + JsonQuoted(adapterPath.string()) + ",\n";
  json += "  \"type\": \"stdio\",\n";
  json += "  \"" + std::string(listName) + "\": [";
  for (std::size_t index = 0; index < list.size(); ++index) {
    json += (index == 0 ? "\n    " : ",\n    ") + JsonQuoted(list[index]);
  }
  json += list.empty() ? "]\n" : "\n  ]\n";
  json += "}";
  return json;
}

}  // namespace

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

std::vector<HostManifestLocation> HostManifestLocations(Scope scope, const fs::path& home) {
  std::vector<HostManifestLocation> locations;
  const std::vector<fs::path> folders = HostManifestFolders(scope, home);
  if (folders.empty()) return locations;
  for (std::size_t index = 0; index < folders.size(); ++index) {
    const char* browser = scope == Scope::Machine ? kMachineBrowsers.at(index) : kUserBrowsers.at(index);
    locations.push_back({browser, scope, folders[index], ManifestKind::Chromium});
  }
  if (scope == Scope::Machine) {
    locations.push_back(
        {kFirefox, scope, shell::SystemPath("/usr/lib/mozilla/native-messaging-hosts"), ManifestKind::Firefox});
    // Distributions that keep 64-bit libraries apart build Firefox to look there.
    std::error_code error;
    if (fs::is_directory(shell::SystemPath("/usr/lib64"), error)) {
      locations.push_back(
          {kFirefox, scope, shell::SystemPath("/usr/lib64/mozilla/native-messaging-hosts"), ManifestKind::Firefox});
    }
    return locations;
  }
  // Firefox keeps its folder in the home itself, not below the configuration folder.
  std::optional<fs::path> userHome = home.empty() ? shell::RunningUserHome() : std::optional<fs::path>(home);
  if (userHome) {
    locations.push_back({kFirefox, scope, *userHome / ".mozilla" / "native-messaging-hosts", ManifestKind::Firefox});
  }
  return locations;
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
  return ManifestJson(hostName, description, absoluteAdapterPath, "allowed_origins", allowedOrigins);
}

std::string FirefoxHostManifestJson(const std::string& hostName, const std::string& description,
                                    const fs::path& absoluteAdapterPath,
                                    const std::vector<std::string>& allowedExtensions) {
  return ManifestJson(hostName, description, absoluteAdapterPath, "allowed_extensions", allowedExtensions);
}

}  // namespace chrome
