#include "chrome/NativeHosts.h"

#include <json/json.h>

#include <cstdlib>
#include <optional>

#include "shell/AtomicFile.h"
#include "shell/SafeRemoval.h"
#include "shell/ShellFolders.h"

namespace chrome {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> AbsoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || !fs::path(value).is_absolute()) return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> RunningUsersConfigFolder() {
  if (auto config = AbsoluteFromEnvironment("XDG_CONFIG_HOME")) return config;
  if (auto home = AbsoluteFromEnvironment("HOME")) return *home / ".config";
  if (auto user = shell::RunningUser(); user && !user->home.empty()) return user->home / ".config";
  return std::nullopt;
}

std::string Quoted(const std::string& text) {
  return Json::valueToQuotedString(text.c_str());
}

}  // namespace

std::vector<fs::path> HostManifestFolders(Scope scope, const fs::path& home) {
  if (scope == Scope::Machine) {
    return {shell::SystemPath("/etc/opt/chrome/native-messaging-hosts"),
            shell::SystemPath("/etc/chromium/native-messaging-hosts"),
            shell::SystemPath("/etc/opt/edge/native-messaging-hosts"),
            shell::SystemPath("/etc/opt/brave/native-messaging-hosts"),
            shell::SystemPath("/etc/opt/vivaldi/native-messaging-hosts")};
  }
  std::optional<fs::path> config =
      home.empty() ? RunningUsersConfigFolder() : std::optional<fs::path>(home / ".config");
  if (!config) return {};
  return {*config / "google-chrome" / "NativeMessagingHosts", *config / "chromium" / "NativeMessagingHosts",
          *config / "microsoft-edge" / "NativeMessagingHosts",
          *config / "BraveSoftware" / "Brave-Browser" / "NativeMessagingHosts",
          *config / "vivaldi" / "NativeMessagingHosts"};
}

bool WriteHostManifest(const fs::path& folder, const std::string& hostName, const std::string& json) {
  return shell::WriteFileAtomically(folder / (hostName + ".json"), json, 0644);
}

bool RemoveHostManifest(const fs::path& folder, const std::string& hostName) {
  return shell::RemoveFileNoFollow(folder / (hostName + ".json"));
}

std::string HostManifestJson(const std::string& hostName, const std::string& description,
                             const fs::path& absoluteAdapterPath, const std::vector<std::string>& allowedOrigins) {
  std::string json = "{\n";
  json += "  \"name\": " + Quoted(hostName) + ",\n";
  json += "  \"description\": " + Quoted(description) + ",\n";
  json += "  \"path\": " + Quoted(absoluteAdapterPath.string()) + ",\n";
  json += "  \"type\": \"stdio\",\n";
  json += "  \"allowed_origins\": [";
  for (std::size_t index = 0; index < allowedOrigins.size(); ++index) {
    json += (index == 0 ? "\n    " : ",\n    ") + Quoted(allowedOrigins[index]);
  }
  json += allowedOrigins.empty() ? "]\n" : "\n  ]\n";
  json += "}";
  return json;
}

}  // namespace chrome
