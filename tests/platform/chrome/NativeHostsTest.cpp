#include <sys/stat.h>

#include <json/json.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ShellScratch.h"
#include "chrome/NativeHosts.h"

namespace {

namespace fs = std::filesystem;
using shell_test::ReadFile;
using shell_test::ShellScratch;
using shell_test::TreeListing;
using shell_test::WriteFile;
using ::testing::ElementsAre;

constexpr const char* kHost = "com.zelcor.talkwand.webadapter";

std::vector<fs::path> UserFolders(const fs::path& config) {
  return {config / "google-chrome/NativeMessagingHosts", config / "chromium/NativeMessagingHosts",
          config / "microsoft-edge/NativeMessagingHosts", config / "BraveSoftware/Brave-Browser/NativeMessagingHosts",
          config / "vivaldi/NativeMessagingHosts"};
}

TEST(HostManifestFoldersTest, EveryBrowserPerUserAndPerMachine) {
  ShellScratch scratch;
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
                root / "etc/opt/edge/native-messaging-hosts", root / "etc/opt/brave/native-messaging-hosts",
                root / "etc/opt/vivaldi/native-messaging-hosts"}));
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

TEST(WriteHostManifestTest, EveryFolderGetsOneWholeFileReadableByAll) {
  ShellScratch scratch;
  const mode_t savedMask = ::umask(077);  // a setup started with a strict umask still registers for all
  std::vector<fs::path> folders = chrome::HostManifestFolders(chrome::Scope::User);
  for (const fs::path& folder : chrome::HostManifestFolders(chrome::Scope::Machine)) folders.push_back(folder);
  for (const fs::path& folder : folders) {
    ASSERT_TRUE(chrome::WriteHostManifest(folder, kHost, "{\"old\": 1}")) << folder;
    ASSERT_TRUE(chrome::WriteHostManifest(folder, kHost, "{\"new\": 2}")) << folder;
  }
  ::umask(savedMask);
  for (const fs::path& folder : folders) {
    EXPECT_THAT(TreeListing(folder), ElementsAre(std::string(kHost) + ".json")) << "no temporary file stays";
    EXPECT_EQ(ReadFile(folder / (std::string(kHost) + ".json")), "{\"new\": 2}");
    struct stat status {};
    ASSERT_EQ(::stat((folder / (std::string(kHost) + ".json")).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u) << folder;
  }
}

TEST(WriteHostManifestTest, FailsCleanlyWhereNoFolderCanBe) {
  ShellScratch scratch;
  WriteFile(scratch / "config", "a file where a folder should be");
  EXPECT_FALSE(chrome::WriteHostManifest(scratch / "config" / "NativeMessagingHosts", kHost, "{}"));

  // A folder that takes no new file: no temporary file may stay behind in it either.
  const fs::path hosts = scratch / "hosts";
  WriteFile(hosts / "other.json", "{}");
  if (shell_test::IsRoot()) {
    if (!shell_test::SetImmutable(hosts, true)) GTEST_SKIP() << "no immutable attribute here";
  } else {
    ASSERT_EQ(::chmod(hosts.c_str(), 0555), 0);
  }
  EXPECT_FALSE(chrome::WriteHostManifest(hosts, kHost, "{}"));
  shell_test::SetImmutable(hosts, false);
  ::chmod(hosts.c_str(), 0755);
  EXPECT_THAT(TreeListing(hosts), ElementsAre("other.json"));
}

TEST(RemoveHostManifestTest, TheManifestGoesAndALinkInItsPlaceGoesAsALink) {
  ShellScratch scratch;
  const fs::path folder = scratch / "hosts";
  ASSERT_TRUE(chrome::WriteHostManifest(folder, kHost, "{}"));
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

}  // namespace
