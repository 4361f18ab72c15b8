#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ShellScratch.h"
#include "chrome/NativeHosts.h"

namespace {

namespace fs = std::filesystem;
using shell_test::ReadFile;
using shell_test::ScratchMachine;
using shell_test::TreeListing;
using shell_test::WriteFile;
using ::testing::ElementsAre;

constexpr const char* kHost = "com.zelcor.talkwand.webadapter";

std::vector<fs::path> UserFolders(const fs::path& config) {
  return {config / "google-chrome/NativeMessagingHosts", config / "chromium/NativeMessagingHosts",
          config / "microsoft-edge/NativeMessagingHosts", config / "BraveSoftware/Brave-Browser/NativeMessagingHosts",
          config / "vivaldi/NativeMessagingHosts"};
}

std::vector<fs::path> Folders(const std::vector<chrome::HostManifestLocation>& locations) {
  std::vector<fs::path> folders;
  for (const chrome::HostManifestLocation& location : locations) folders.push_back(location.folder);
  return folders;
}

TEST(HostManifestFoldersTest, EveryBrowserPerUserAndPerMachine) {
  ScratchMachine scratch;
  EXPECT_EQ(chrome::HostManifestFolders(chrome::Scope::User, scratch / "alice"),
            UserFolders(scratch / "alice/.config"));
  EXPECT_EQ(chrome::HostManifestFolders(chrome::Scope::User), UserFolders(scratch / "home/.config"));
  scratch.SetVariable("XDG_CONFIG_HOME", (scratch / "config").string());
  EXPECT_EQ(chrome::HostManifestFolders(chrome::Scope::User), UserFolders(scratch / "config"));
  EXPECT_EQ(chrome::HostManifestFolders(chrome::Scope::User, scratch / "bob"), UserFolders(scratch / "bob/.config"))
      << "another user's home is not the running user's configuration";

  const fs::path root = scratch / "root";
  EXPECT_EQ(chrome::HostManifestFolders(chrome::Scope::Machine),
            (std::vector<fs::path>{
                root / "etc/opt/chrome/native-messaging-hosts", root / "etc/chromium/native-messaging-hosts",
                root / "etc/opt/edge/native-messaging-hosts", root / "etc/opt/vivaldi/native-messaging-hosts"}));
  // Brave reads Chrome's machine folder; the one earlier versions wrote for it is only cleaned up.
  EXPECT_EQ(chrome::RetiredHostManifestFolders(),
            (std::vector<fs::path>{root / "etc/opt/brave/native-messaging-hosts"}));
}

struct LocationsCase {
  const char* name;
  chrome::Scope scope;
  const char* home;        // below the scratch folder; empty: the running user's
  const char* configHome;  // $XDG_CONFIG_HOME below the scratch folder, or empty
  const char* lib64;       // what <prefix>/usr/lib64 is: "", "folder", "file" or "link"
  std::vector<std::pair<std::string, std::string>> folders;  // browser, folder below the scratch folder
};
// ctest lists a case by its name.
void PrintTo(const LocationsCase& c, std::ostream* out) {
  *out << c.name;
}

class HostManifestLocationsTest : public ::testing::TestWithParam<LocationsCase> {};

TEST_P(HostManifestLocationsTest, EveryBrowsersFolderWithItsKind) {
  ScratchMachine scratch;
  const LocationsCase& c = GetParam();
  if (*c.configHome != '\0') scratch.SetVariable("XDG_CONFIG_HOME", (scratch / c.configHome).string());
  const std::string lib64 = c.lib64;
  if (lib64 == "folder") fs::create_directories(scratch / "root/usr/lib64");
  if (lib64 == "file") WriteFile(scratch / "root/usr/lib64");
  if (lib64 == "link") {
    fs::create_directories(scratch / "root/usr/lib");
    fs::create_directory_symlink("lib", scratch / "root/usr/lib64");
  }
  std::vector<chrome::HostManifestLocation> expected;
  for (const auto& [browser, folder] : c.folders) {
    expected.push_back({browser, c.scope, scratch / folder,
                        browser == "Firefox" ? chrome::ManifestKind::Firefox : chrome::ManifestKind::Chromium});
  }
  const fs::path home = *c.home == '\0' ? fs::path() : scratch / c.home;
  EXPECT_EQ(chrome::HostManifestLocations(c.scope, home), expected);

  // The Chromium family's folders are the ones HostManifestFolders has always named.
  std::vector<fs::path> chromium;
  for (const chrome::HostManifestLocation& location : expected) {
    if (location.kind == chrome::ManifestKind::Chromium) chromium.push_back(location.folder);
  }
  EXPECT_EQ(chrome::HostManifestFolders(c.scope, home), chromium);
}

std::vector<std::pair<std::string, std::string>> MachineLocations(bool lib64) {
  std::vector<std::pair<std::string, std::string>> folders = {
      {"Google Chrome", "root/etc/opt/chrome/native-messaging-hosts"},
      {"Chromium", "root/etc/chromium/native-messaging-hosts"},
      {"Microsoft Edge", "root/etc/opt/edge/native-messaging-hosts"},
      {"Vivaldi", "root/etc/opt/vivaldi/native-messaging-hosts"}};
  folders.emplace_back("Firefox", "root/usr/lib/mozilla/native-messaging-hosts");
  if (lib64) folders.emplace_back("Firefox", "root/usr/lib64/mozilla/native-messaging-hosts");
  return folders;
}

std::vector<std::pair<std::string, std::string>> UserLocations(const std::string& config, const std::string& home) {
  return {{"Google Chrome", config + "/google-chrome/NativeMessagingHosts"},
          {"Chromium", config + "/chromium/NativeMessagingHosts"},
          {"Microsoft Edge", config + "/microsoft-edge/NativeMessagingHosts"},
          {"Brave", config + "/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
          {"Vivaldi", config + "/vivaldi/NativeMessagingHosts"},
          {"Firefox", home + "/.mozilla/native-messaging-hosts"}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostManifestLocationsTest,
    ::testing::Values(
        LocationsCase{"RunningUser", chrome::Scope::User, "", "", "", UserLocations("home/.config", "home")},
        // Firefox keeps its folder in the home whatever the configuration folder is.
        LocationsCase{"RunningUserWithConfigHome", chrome::Scope::User, "", "config", "",
                      UserLocations("config", "home")},
        LocationsCase{"AnotherUser", chrome::Scope::User, "alice", "config", "",
                      UserLocations("alice/.config", "alice")},
        LocationsCase{"MachineWithoutLib64", chrome::Scope::Machine, "", "", "", MachineLocations(false)},
        LocationsCase{"MachineWithLib64", chrome::Scope::Machine, "", "", "folder", MachineLocations(true)},
        LocationsCase{"MachineWithLib64LinkedToLib", chrome::Scope::Machine, "", "", "link", MachineLocations(true)},
        LocationsCase{"MachineWithAFileNamedLib64", chrome::Scope::Machine, "", "", "file", MachineLocations(false)}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(HostManifestLocationsTest, NoHomeNoUserLocations) {
  ScratchMachine scratch;
  scratch.SetVariable("HOME", std::nullopt);
  scratch.UseSystemRoot();  // a password database that names no one
  EXPECT_TRUE(chrome::HostManifestLocations(chrome::Scope::User).empty());
}

TEST(FirefoxHostManifestJsonTest, AllowedExtensionsInPlaceOfOriginsOtherwiseTheSame) {
  const std::string json = chrome::FirefoxHostManifestJson(
      kHost, "Zelcor TalkWand Web Adapter API", "/opt/Zelcor/ZelcorTalkWandWebAdapter/1.2.3.4/ZelcorTalkWandWebAdapter",
      {"talkwand@zelcor.example", "{12345678-1234-1234-1234-123456789abc}"});
  EXPECT_EQ(json,
            "{\n"
            "  \"name\": \"com.zelcor.talkwand.webadapter\",\n"
            "  \"description\": \"Zelcor TalkWand Web Adapter API\",\n"
            "  \"path\": \"/opt/Zelcor/ZelcorTalkWandWebAdapter/1.2.3.4/ZelcorTalkWandWebAdapter\",\n"
            "  \"type\": \"stdio\",\n"
            "  \"allowed_extensions\": [\n"
            "    \"talkwand@zelcor.example\",\n"
            "    \"{12345678-1234-1234-1234-123456789abc}\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(chrome::FirefoxHostManifestJson(kHost, "d", "/a", {}),
            "{\n  \"name\": \"com.zelcor.talkwand.webadapter\",\n  \"description\": \"d\",\n  \"path\": \"/a\",\n"
            "  \"type\": \"stdio\",\n  \"allowed_extensions\": []\n}");
}

// ~/.mozilla holds the user's Firefox profiles: it keeps the mode it has, and only what is made goes 0700.
TEST(WriteHostManifestTest, AnExistingMozillaFolderKeepsItsMode) {
  ScratchMachine scratch;
  const fs::path mozilla = scratch / "home/.mozilla";
  fs::create_directories(mozilla / "firefox");
  ASSERT_EQ(::chmod(mozilla.c_str(), 0755), 0);
  const fs::path folder = chrome::HostManifestLocations(chrome::Scope::User).back().folder;
  ASSERT_EQ(folder, mozilla / "native-messaging-hosts");
  ASSERT_TRUE(chrome::WriteHostManifest(chrome::Scope::User, folder, kHost, "{}"));
  struct stat status {};
  ASSERT_EQ(::stat(mozilla.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
}

TEST(HostManifestJsonTest, KeysInTheBrowsersOrderWithTheAbsolutePath) {
  const std::string json = chrome::HostManifestJson(
      kHost, "Zelcor TalkWand Web Adapter API", "/opt/Zelcor/ZelcorTalkWandWebAdapter/1.2.3.4/ZelcorTalkWandWebAdapter",
      {"chrome-extension://nlblnoknbjdjccfkegdaimdmgcnnafdg/", "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"});
  EXPECT_EQ(json,
            "{\n"
            "  \"name\": \"com.zelcor.talkwand.webadapter\",\n"
            "  \"description\": \"Zelcor TalkWand Web Adapter API\",\n"
            "  \"path\": \"/opt/Zelcor/ZelcorTalkWandWebAdapter/1.2.3.4/ZelcorTalkWandWebAdapter\",\n"
            "  \"type\": \"stdio\",\n"
            "  \"allowed_origins\": [\n"
            "    \"chrome-extension://nlblnoknbjdjccfkegdaimdmgcnnafdg/\",\n"
            "    \"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/\"\n"
            "  ]\n"
            "}");
}

TEST(HostManifestJsonTest, TextsThatNeedEscapingStayValidJson) {
  const std::string path = "/home/o'neil/\"quoted\" \\ folder/ZelcorTalkWandWebAdapter";
  const std::string json = chrome::HostManifestJson(kHost, "tab\there", path, {});
  Json::Value parsed;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(json);
  ASSERT_TRUE(Json::parseFromStream(builder, in, &parsed, &errors)) << errors;
  EXPECT_EQ(parsed["path"].asString(), path);
  EXPECT_EQ(parsed["description"].asString(), "tab\there");
  EXPECT_TRUE(parsed["allowed_origins"].isArray());
  EXPECT_EQ(parsed["allowed_origins"].size(), 0u);
}

// The folders made in a home are its user's alone; the machine's every user's browser reads.
TEST(WriteHostManifestTest, EveryFolderGetsOneWholeFileReadableByAllInFoldersOfItsScope) {
  for (const mode_t mask : {mode_t{077}, mode_t{0}}) {
    ScratchMachine scratch;
    const mode_t savedMask = ::umask(mask);
    for (const chrome::Scope scope : {chrome::Scope::User, chrome::Scope::Machine}) {
      for (const fs::path& folder : Folders(chrome::HostManifestLocations(scope))) {
        ASSERT_TRUE(chrome::WriteHostManifest(scope, folder, kHost, "{\"old\": 1}")) << folder;
        ASSERT_TRUE(chrome::WriteHostManifest(scope, folder, kHost, "{\"new\": 2}")) << folder;
      }
    }
    ::umask(savedMask);
    for (const chrome::Scope scope : {chrome::Scope::User, chrome::Scope::Machine}) {
      const fs::path top = scope == chrome::Scope::User ? scratch / "home" : scratch / "root";
      for (const fs::path& folder : Folders(chrome::HostManifestLocations(scope))) {
        EXPECT_THAT(TreeListing(folder), ElementsAre(std::string(kHost) + ".json")) << "no temporary file stays";
        EXPECT_EQ(ReadFile(folder / (std::string(kHost) + ".json")), "{\"new\": 2}");
        struct stat status {};
        ASSERT_EQ(::stat((folder / (std::string(kHost) + ".json")).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0644u);
        // Every folder made on the way, up to the home or the prefix.
        for (fs::path made = folder; made != top; made = made.parent_path()) {
          ASSERT_EQ(::stat(made.c_str(), &status), 0);
          EXPECT_EQ(status.st_mode & 07777, scope == chrome::Scope::User ? 0700u : 0755u) << made << " umask " << mask;
        }
      }
    }
  }
}

TEST(WriteHostManifestTest, FailsCleanlyWhereNoFolderCanBe) {
  ScratchMachine scratch;
  WriteFile(scratch / "config", "a file where a folder should be");
  const runtime::SystemResult noFolder =
      chrome::WriteHostManifest(chrome::Scope::User, scratch / "config" / "NativeMessagingHosts", kHost, "{}");
  ASSERT_FALSE(noFolder);
  EXPECT_EQ(noFolder.Error().code, EEXIST);
  EXPECT_EQ(noFolder.Error().path, (scratch / "config").string());

  // A folder that takes no new file: no temporary file may stay behind in it either.
  const fs::path hosts = scratch / "hosts";
  WriteFile(hosts / "other.json", "{}");
  if (shell_test::IsRoot()) {
    if (!shell_test::SetImmutable(hosts, true)) GTEST_SKIP() << "no immutable attribute here";
  } else {
    ASSERT_EQ(::chmod(hosts.c_str(), 0555), 0);
  }
  const runtime::SystemResult noFile = chrome::WriteHostManifest(chrome::Scope::Machine, hosts, kHost, "{}");
  shell_test::SetImmutable(hosts, false);
  ASSERT_FALSE(noFile);
  EXPECT_EQ(noFile.Error().code, shell_test::IsRoot() ? EPERM : EACCES);
  EXPECT_EQ(noFile.Error().path, hosts.string());
  ::chmod(hosts.c_str(), 0755);
  EXPECT_THAT(TreeListing(hosts), ElementsAre("other.json"));
}

TEST(RemoveHostManifestTest, TheManifestGoesAndALinkInItsPlaceGoesAsALink) {
  ScratchMachine scratch;
  const fs::path folder = scratch / "hosts";
  ASSERT_TRUE(chrome::WriteHostManifest(chrome::Scope::User, folder, kHost, "{}"));
  WriteFile(folder / "other.host.json", "{}");
  EXPECT_TRUE(chrome::RemoveHostManifest(folder, kHost));
  EXPECT_TRUE(chrome::RemoveHostManifest(folder, kHost)) << "already gone is fine";
  EXPECT_THAT(TreeListing(folder), ElementsAre("other.host.json"));

  WriteFile(scratch / "victim.json", "keep");
  fs::create_symlink(scratch / "victim.json", folder / (std::string(kHost) + ".json"));
  EXPECT_TRUE(chrome::RemoveHostManifest(folder, kHost));
  EXPECT_THAT(TreeListing(folder), ElementsAre("other.host.json"));
  EXPECT_EQ(ReadFile(scratch / "victim.json"), "keep");
}

// What stops a removal is told: the system's code and the path it was about.
TEST(RemoveHostManifestTest, AManifestThatCannotGoTellsWhyAndWhere) {
  if (!shell_test::IsRoot()) GTEST_SKIP() << "an immutable file needs root";
  ScratchMachine scratch;
  const fs::path folder = scratch / "hosts";
  const fs::path manifest = folder / (std::string(kHost) + ".json");
  WriteFile(manifest, "{}");
  if (!shell_test::SetImmutable(manifest, true)) GTEST_SKIP() << "no immutable attribute here";
  const runtime::SystemResult kept = chrome::RemoveHostManifest(folder, kHost);
  shell_test::SetImmutable(manifest, false);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.Error().code, EPERM);
  EXPECT_EQ(kept.Error().path, manifest.string());

  // A folder on the way that is a link is refused rather than followed.
  fs::create_directory_symlink(folder, scratch / "linked");
  const runtime::SystemResult refused = chrome::RemoveHostManifest(scratch / "linked", kHost);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.Error().code, ENOTDIR);  // what O_NOFOLLOW with O_DIRECTORY says of a link
  EXPECT_EQ(refused.Error().path, (scratch / "linked").string());
  EXPECT_TRUE(fs::exists(manifest));
}

// A machine folder reached through a link: root's is followed, another user's refused untouched.
TEST(RemoveMachineHostManifestTest, FollowsRootsLinkAndRefusesAnotherUsersLink) {
  if (!shell_test::IsRoot()) GTEST_SKIP() << "owners other than oneself need root";
  ScratchMachine scratch;
  const fs::path root = scratch / "root";
  const fs::path target = root / "srv/hosts";
  const fs::path link = root / "etc/opt/chrome/native-messaging-hosts";
  const std::string name = std::string(kHost) + ".json";
  WriteFile(target / name, "{}");
  WriteFile(target / "other.host.json", "{}");
  fs::create_directories(link.parent_path());
  fs::create_directory_symlink(target, link);

  EXPECT_TRUE(chrome::RemoveMachineHostManifest(link, kHost));
  EXPECT_THAT(TreeListing(target), ElementsAre("other.host.json"));
  EXPECT_TRUE(chrome::RemoveMachineHostManifest(link, kHost)) << "already gone is fine";

  WriteFile(target / name, "{}");
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
  const runtime::SystemResult refusal = chrome::RemoveMachineHostManifest(link, kHost);
  ASSERT_FALSE(refusal);
  EXPECT_EQ(refusal.Error().code, EPERM);
  EXPECT_EQ(refusal.Error().path, link.string());
  EXPECT_THAT(TreeListing(target), ElementsAre(name, "other.host.json"));
}

}  // namespace
