#include "HostManifests.h"

#include <json/json.h>

#include <sstream>

#ifndef ZK_FIREFOX_ADDON_ID
#error "the Firefox add-on id comes from the build"
#endif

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
  return {config / "google-chrome/NativeMessagingHosts" / name,
          config / "chromium/NativeMessagingHosts" / name,
          config / "microsoft-edge/NativeMessagingHosts" / name,
          config / "BraveSoftware/Brave-Browser/NativeMessagingHosts" / name,
          config / "vivaldi/NativeMessagingHosts" / name,
          FirefoxUserManifest(home)};
}

std::filesystem::path FirefoxUserManifest(const std::filesystem::path& home) {
  return home / ".mozilla/native-messaging-hosts" / ManifestName();
}

std::string FirefoxManifestText(const std::filesystem::path& adapter) {
  return "{\n"
         "  \"name\": \"" +
         std::string(setup::ProductIdentity::NativeHostName()) +
         "\",\n"
         "  \"description\": \"Zelcor TalkWand Web Adapter API\",\n"
         "  \"path\": \"" +
         adapter.string() +
         "\",\n"
         "  \"type\": \"stdio\",\n"
         "  \"allowed_extensions\": [\n"
         "    \"" ZK_FIREFOX_ADDON_ID
         "\"\n"
         "  ]\n"
         "}";
}

std::vector<std::filesystem::path> MachineManifests(const SetupTestEnvironment& environment) {
  const std::string name = ManifestName();
  std::vector<std::filesystem::path> manifests = {environment.System("/etc/opt/chrome/native-messaging-hosts") / name,
                                                  environment.System("/etc/chromium/native-messaging-hosts") / name,
                                                  environment.System("/etc/opt/edge/native-messaging-hosts") / name,
                                                  environment.System("/etc/opt/vivaldi/native-messaging-hosts") / name};
  manifests.push_back(environment.System("/usr/lib/mozilla/native-messaging-hosts") / name);
  if (std::filesystem::is_directory(environment.System("/usr/lib64"))) {
    manifests.push_back(environment.System("/usr/lib64/mozilla/native-messaging-hosts") / name);
  }
  return manifests;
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
