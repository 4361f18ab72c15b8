#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "HostManifests.h"
#include "RecordingSetupContext.h"
#include "SetupTestEnvironment.h"
#include "ZelcorTalkWandWebAdapterSetup/AdapterRegistration.h"
#include "ZelcorTalkWandWebAdapterSetup/InstallLayout.h"

namespace setuptest {
namespace {

namespace fs = std::filesystem;

// Every folder below folder (links not followed) with its mode.
std::map<fs::path, std::uint32_t> FolderModes(const fs::path& folder) {
  std::map<fs::path, std::uint32_t> modes;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) modes[it->path()] = ModeOf(it->path());
  }
  return modes;
}

class UserFolderModesTest : public ::testing::TestWithParam<mode_t> {
 protected:
  void SetUp() override {
    // The version folder lies outside the home, so that only the registration's folders are there.
    fs::create_directories(VersionFolder());
    ::umask(GetParam());
  }

  fs::path VersionFolder() const { return environment_.Path() / "version"; }
  int Register() const { return setup::AdapterRegistration(context_).RegisterAdapter(VersionFolder().string() + "/"); }

  SetupTestEnvironment environment_;  // puts the umask back afterwards
  RecordingSetupContext context_;
};

TEST_P(UserFolderModesTest, EveryFolderMadeInAnEmptyHomeIsTheUsersAlone) {
  ASSERT_EQ(Register(), 0);

  const std::map<fs::path, std::uint32_t> modes = FolderModes(environment_.Home());
  // .config, five browser folders (Brave's two deep) and five host folders; .mozilla and its host folder.
  EXPECT_EQ(modes.size(), 14U);
  for (const auto& [folder, mode] : modes) EXPECT_EQ(mode, 0700U) << folder;
  for (const fs::path& manifest : UserManifests(environment_.Home())) {
    EXPECT_FALSE(ManifestPath(manifest).empty()) << manifest;
    EXPECT_EQ(ModeOf(manifest), 0644U) << manifest;
  }
}

TEST_P(UserFolderModesTest, FoldersThatExistKeepTheirMode) {
  const fs::path config = environment_.Home() / ".config";
  fs::create_directories(config / "chromium");
  fs::create_directories(config / "BraveSoftware");
  fs::permissions(config, fs::perms(0751));
  fs::permissions(config / "chromium", fs::perms(0755));
  fs::permissions(config / "BraveSoftware", fs::perms(0750));
  // Firefox's profiles folder, made by Firefox itself before anyone installed us.
  const fs::path mozilla = environment_.Home() / ".mozilla";
  fs::create_directories(mozilla / "firefox");
  fs::permissions(mozilla, fs::perms(0755));

  ASSERT_EQ(Register(), 0);

  EXPECT_EQ(ModeOf(config), 0751U);
  EXPECT_EQ(ModeOf(config / "chromium"), 0755U);
  EXPECT_EQ(ModeOf(config / "BraveSoftware"), 0750U);
  EXPECT_EQ(ModeOf(config / "chromium/NativeMessagingHosts"), 0700U);
  EXPECT_EQ(ModeOf(config / "BraveSoftware/Brave-Browser"), 0700U);
  EXPECT_EQ(ModeOf(config / "google-chrome"), 0700U);
  EXPECT_EQ(ModeOf(mozilla), 0755U);
  EXPECT_EQ(ModeOf(mozilla / "native-messaging-hosts"), 0700U);
}

// The per-user install's own folders, from the data folder down to the driver folders.
class InstallFolderModesTest : public ::testing::TestWithParam<mode_t> {
 protected:
  void SetUp() override { ::umask(GetParam()); }

  fs::path DataFolder() const { return environment_.Home() / ".local/share"; }
  int Prepare() { return setup::InstallLayout(context_).PrepareInstallFolder(1, 2, 3, 4); }

  SetupTestEnvironment environment_;  // puts the umask back afterwards
  RecordingSetupContext context_;
};

TEST_P(InstallFolderModesTest, EveryFolderMadeForAPerUserInstallIsTheUsersAlone) {
  ASSERT_EQ(Prepare(), 0);

  const std::map<fs::path, std::uint32_t> modes = FolderModes(environment_.Home());
  // .local, share, Programs, Zelcor, ZelcorTalkWandWebAdapter, the version and its three drivers.
  EXPECT_EQ(modes.size(), 9U);
  for (const auto& [folder, mode] : modes) EXPECT_EQ(mode, 0700U) << folder;
  EXPECT_TRUE(fs::is_directory(DataFolder() / "Programs/Zelcor/ZelcorTalkWandWebAdapter/1.2.3.4/Grundig.HIDMicCtrl"));
}

TEST_P(InstallFolderModesTest, FoldersThatExistKeepTheirMode) {
  fs::create_directories(DataFolder() / "Programs/Zelcor");
  fs::permissions(DataFolder(), fs::perms(0755));
  fs::permissions(DataFolder() / "Programs", fs::perms(0751));
  fs::permissions(DataFolder() / "Programs/Zelcor", fs::perms(0750));

  ASSERT_EQ(Prepare(), 0);

  EXPECT_EQ(ModeOf(DataFolder()), 0755U);
  EXPECT_EQ(ModeOf(DataFolder() / "Programs"), 0751U);
  EXPECT_EQ(ModeOf(DataFolder() / "Programs/Zelcor"), 0750U);
  EXPECT_EQ(ModeOf(DataFolder() / "Programs/Zelcor/ZelcorTalkWandWebAdapter"), 0700U);
  EXPECT_EQ(ModeOf(DataFolder() / "Programs/Zelcor/ZelcorTalkWandWebAdapter/1.2.3.4/Zelcor.TalkWand"), 0700U);
}

TEST_P(InstallFolderModesTest, ThePerMachineFoldersStayReadableByEveryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "a per-machine install needs root";
  context_.flags.centralDeployment = 1;
  context_.flags.administrator = 1;
  ASSERT_EQ(Prepare(), 0);

  const std::map<fs::path, std::uint32_t> modes = FolderModes(environment_.System("/opt"));
  // Zelcor, ZelcorTalkWandWebAdapter, the version and its three drivers.
  EXPECT_EQ(modes.size(), 6U);
  for (const auto& [folder, mode] : modes) EXPECT_EQ(mode, 0755U) << folder;
}

INSTANTIATE_TEST_SUITE_P(Umasks, InstallFolderModesTest, ::testing::Values(mode_t{022}, mode_t{0}),
                         [](const auto& testInfo) { return testInfo.param == 0 ? "Umask000" : "Umask022"; });

INSTANTIATE_TEST_SUITE_P(Umasks, UserFolderModesTest, ::testing::Values(mode_t{022}, mode_t{0}),
                         [](const auto& testInfo) { return testInfo.param == 0 ? "Umask000" : "Umask022"; });

}  // namespace
}  // namespace setuptest
