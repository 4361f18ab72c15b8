#include "HostManifests.h"

#include <json/json.h>

#include <sstream>

#include "ZelcorTalkWandWebAdapterSetup/ProductIdentity.h"

namespace setuptest {

namespace {

std::string ManifestName() {
  return std::string(setup::ProductIdentity::NativeHostName()) + ".json";
}

}  // namespace

std::vector<std::filesystem::path> UserManifests(const std::filesystem::path& home) {
  const std::filesystem::path config = home / ".config";
  const std::string name = ManifestName();
  return {config / "google-chrome/NativeMessagingHosts" / name, config / "chromium/NativeMessagingHosts" / name,
          config / "microsoft-edge/NativeMessagingHosts" / name,
          config / "BraveSoftware/Brave-Browser/NativeMessagingHosts" / name,
          config / "vivaldi/NativeMessagingHosts" / name};
}

std::vector<std::filesystem::path> MachineManifests(const SetupTestEnvironment& environment) {
  const std::string name = ManifestName();
  return {environment.System("/etc/opt/chrome/native-messaging-hosts") / name,
          environment.System("/etc/chromium/native-messaging-hosts") / name,
          environment.System("/etc/opt/edge/native-messaging-hosts") / name,
          environment.System("/etc/opt/vivaldi/native-messaging-hosts") / name};
}

std::string ManifestPath(const std::filesystem::path& manifest) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(ReadFile(manifest));
  if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) return {};
  if (root["name"].asString() != setup::ProductIdentity::NativeHostName() || root["type"].asString() != "stdio") {
    return {};
  }
  return root["path"].asString();
}

}  // namespace setuptest
