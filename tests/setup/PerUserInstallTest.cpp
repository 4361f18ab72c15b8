#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "HostManifests.h"
#include "RecordingSetupContext.h"
#include "SetupTestEnvironment.h"
#include "TestPackage.h"
#include "ZelcorTalkWandWebAdapterSetup/InstallLayout.h"
#include "ZelcorTalkWandWebAdapterSetup/PayloadExtractor.h"
#include "ZelcorTalkWandWebAdapterSetup/PayloadTable.h"
#include "ZelcorTalkWandWebAdapterSetup/ProductIdentity.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTextIds.h"
#include "runtime/Process.h"

namespace setuptest {
namespace {

using setup::PayloadTable;

class PerUserInstallTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(package_.Valid()); }

  std::filesystem::path PackageFolder() const {
    return environment_.Home() / ".local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter";
  }
  // Every group A file is the package's own, with the table's mode.
  void ExpectInstalled(const std::filesystem::path& versionFolder, const TestPackage& package) const {
    for (const setup::PayloadFile& entry : PayloadTable::Groups()[0].files) {
      const std::filesystem::path file = versionFolder / std::string(entry.name);
      EXPECT_EQ(ReadFile(file), ReadFile(package.Source(entry.resourceId))) << file;
      EXPECT_EQ(ModeOf(file), entry.mode) << file;
    }
  }

  SetupTestEnvironment environment_;
  TestPackage package_{environment_.Path(), "first"};
  RecordingSetupContext context_;
};

TEST_F(PerUserInstallTest, FreshAccountGetsLayoutFilesModesConfigAndAManifestPerBrowser) {
  // A restrictive umask must not change the modes the files get.
  ::umask(077);
  ASSERT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), 0);

  const std::filesystem::path versionFolder = PackageFolder() / "1.2.3.4";
  EXPECT_EQ(context_.installFolder.string(), versionFolder.string() + "/");
  for (const char* sub : {"Zelcor.TalkWand", "Philips.SpeechMike", "Grundig.HIDMicCtrl"}) {
    EXPECT_TRUE(std::filesystem::is_directory(versionFolder / sub)) << sub;
    EXPECT_TRUE(Listing(versionFolder / sub).empty()) << sub;
  }
  ExpectInstalled(versionFolder, package_);
  // Nothing but the payload, the configuration and the driver folders: no temporary file left.
  std::vector<std::string> expected = {"AdapterAutoUpdate.cfg", "Grundig.HIDMicCtrl", "Philips.SpeechMike",
                                       "Zelcor.TalkWand"};
  for (const setup::PayloadFile& entry : PayloadTable::Groups()[0].files) expected.emplace_back(entry.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Listing(versionFolder), expected);
  EXPECT_EQ(ReadFile(versionFolder / "AdapterAutoUpdate.cfg"), "AdminSetup = 0");

  // The shipped manifest stays as built (its path relative); each browser gets the absolute one.
  EXPECT_EQ(ReadFile(versionFolder / "manifest.json"), ReadFile(package_.Source(PayloadTable::kManifestId)));
  for (const std::filesystem::path& manifest : UserManifests(environment_.Home())) {
    EXPECT_EQ(ManifestPath(manifest), (versionFolder / "ZelcorTalkWandWebAdapter").string()) << manifest;
    EXPECT_EQ(ModeOf(manifest), 0644U) << manifest;
  }
  // Firefox's names the add-on rather than extension origins.
  EXPECT_EQ(ReadFile(FirefoxUserManifest(environment_.Home())),
            FirefoxManifestText(versionFolder / "ZelcorTalkWandWebAdapter"));
  // A per-user install touches nothing of the machine.
  EXPECT_FALSE(std::filesystem::exists(environment_.System("/etc/opt")));
  EXPECT_FALSE(std::filesystem::exists(environment_.System("/etc/chromium")));
  EXPECT_FALSE(std::filesystem::exists(environment_.System("/etc/udev")));
  EXPECT_FALSE(std::filesystem::exists(environment_.System("/opt")));

  // Progress climbs to 100 over the payload's files, never backwards.
  ASSERT_EQ(context_.progress.size(), static_cast<std::size_t>(PayloadTable::InstallFileCount()));
  EXPECT_TRUE(std::is_sorted(context_.progress.begin(), context_.progress.end()));
  EXPECT_EQ(context_.progress.back(), 100);
  EXPECT_TRUE(context_.statuses.empty());
}

TEST_F(PerUserInstallTest, DataAndConfigurationHomesFromTheEnvironmentHoldInstallationAndRegistration) {
  const std::filesystem::path dataHome = environment_.Path() / "data";
  const std::filesystem::path configHome = environment_.Path() / "config";
  environment_.SetDataHome(dataHome);
  environment_.SetConfigHome(configHome);
  ASSERT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), 0);
  const std::filesystem::path versionFolder = dataHome / "Programs/Zelcor/ZelcorTalkWandWebAdapter/1.2.3.4";
  ExpectInstalled(versionFolder, package_);
  EXPECT_FALSE(std::filesystem::exists(PackageFolder()));
  // The browsers read $XDG_CONFIG_HOME in place of ~/.config.
  EXPECT_EQ(ManifestPath(configHome / "chromium/NativeMessagingHosts" /
                         (std::string(setup::ProductIdentity::NativeHostName()) + ".json")),
            (versionFolder / "ZelcorTalkWandWebAdapter").string());
  EXPECT_FALSE(std::filesystem::exists(environment_.Home() / ".config"));
  // Firefox reads its folder in the home whatever the configuration folder is.
  EXPECT_EQ(ReadFile(FirefoxUserManifest(environment_.Home())),
            FirefoxManifestText(versionFolder / "ZelcorTalkWandWebAdapter"));
  EXPECT_FALSE(std::filesystem::exists(configHome / ".mozilla"));
}

TEST_F(PerUserInstallTest, SameVersionIsRefusedWhileItsAdapterRunsAndOverwrittenOnceItEnded) {
  ASSERT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), 0);
  const std::filesystem::path versionFolder = PackageFolder() / "1.2.3.4";
  TestPackage second(environment_.Path(), "second");
  ASSERT_TRUE(second.Valid());

  {
    runtime::Process adapter;
    ASSERT_TRUE(adapter.Start({(versionFolder / "ZelcorTalkWandWebAdapter").string(), "30"}));
    EXPECT_EQ(setup::InstallLayout(context_).PrepareInstallFolder(1, 2, 3, 4), -1);
    ExpectInstalled(versionFolder, package_);
    // The folder to show with the failure is known all the same.
    EXPECT_EQ(context_.installFolder.string(), versionFolder.string() + "/");
    adapter.KillAndWait();
  }

  ASSERT_EQ(InstallWith(context_, second, 1, 2, 3, 4), 0);
  ExpectInstalled(versionFolder, second);
}

TEST_F(PerUserInstallTest, AnotherVersionLeavesTheOlderFolderUntouched) {
  ASSERT_EQ(InstallWith(context_, package_, 1, 2, 3, 3), 0);
  const std::filesystem::path older = PackageFolder() / "1.2.3.3";
  WriteFile(older / "AdapterAutoUpdate.cfg.keep", "mine");
  const std::vector<std::string> before = Listing(older);

  TestPackage second(environment_.Path(), "second");
  ASSERT_TRUE(second.Valid());
  ASSERT_EQ(InstallWith(context_, second, 1, 2, 3, 4), 0);
  EXPECT_EQ(Listing(older), before);
  ExpectInstalled(older, package_);
  ExpectInstalled(PackageFolder() / "1.2.3.4", second);
  // The browsers now start the new version.
  EXPECT_EQ(ManifestPath(UserManifests(environment_.Home())[0]),
            (PackageFolder() / "1.2.3.4/ZelcorTalkWandWebAdapter").string());
}

TEST_F(PerUserInstallTest, ReinstallKeepsAnExistingConfiguration) {
  ASSERT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), 0);
  const std::filesystem::path config = PackageFolder() / "1.2.3.4/AdapterAutoUpdate.cfg";
  WriteFile(config, "AdminSetup = 1");
  ASSERT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), 0);
  EXPECT_EQ(ReadFile(config), "AdminSetup = 1");
}

// Make a folder chain of the given total length out of components the system accepts.
std::filesystem::path DeepFolder(const std::filesystem::path& base, std::size_t length) {
  std::filesystem::path folder = base;
  while (folder.string().size() < length) {
    const std::size_t left = length - folder.string().size() - 1;
    folder /= std::string(std::min<std::size_t>(left == 0 ? 1 : left, 200), 'd');
  }
  std::filesystem::create_directories(folder);
  return folder;
}

TEST_F(PerUserInstallTest, LongPathsInstallUntilTheSystemCannotNameTheFiles) {
  // Far beyond what a 130-character buffer could hold, well within what the system names.
  const std::filesystem::path longHome = DeepFolder(environment_.Path() / "long", 600);
  environment_.SetDataHome(longHome);
  ASSERT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), 0);
  ExpectInstalled(longHome / "Programs/Zelcor/ZelcorTalkWandWebAdapter/1.2.3.4", package_);

  // The package folder can still be made, but not every file name below its version folder.
  const std::filesystem::path tooLong = DeepFolder(environment_.Path() / "too", PATH_MAX - 60);
  environment_.SetDataHome(tooLong);
  context_.statuses.clear();
  EXPECT_EQ(setup::InstallLayout(context_).PrepareInstallFolder(1, 2, 3, 4), -1);
  ASSERT_EQ(context_.statuses.size(), 1U);
  EXPECT_EQ(context_.statuses[0].first, setup::kTextInstallPathFailed);
  EXPECT_TRUE(std::filesystem::exists(tooLong / "Programs/Zelcor"));
  EXPECT_FALSE(std::filesystem::exists(tooLong / "Programs/Zelcor/ZelcorTalkWandWebAdapter/1.2.3.4"));
}

class ExtractPayloadFileTest : public PerUserInstallTest {};

TEST_F(ExtractPayloadFileTest, ReplacesTheFileWholeAndLeavesItWhenTheResourceIsMissing) {
  const std::filesystem::path target = environment_.Path() / "out" / "file";
  WriteFile(target, "old");
  const setup::PayloadExtractor extractor(package_.Reader(), false);

  // A resource the package lacks: the old file stays, nothing else is left beside it.
  EXPECT_FALSE(extractor.ExtractPayloadFile(999, target, 0644));
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(Listing(target.parent_path()), std::vector<std::string>{"file"});

  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  ASSERT_TRUE(extractor.ExtractPayloadFile(PayloadTable::kAdapterId, target, 0755));
  EXPECT_EQ(ReadFile(target), ReadFile(package_.Source(PayloadTable::kAdapterId)));
  EXPECT_EQ(ModeOf(target), 0755U);
  // A new file renamed into place: whoever still has the old one open keeps reading the old one.
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(Listing(target.parent_path()), std::vector<std::string>{"file"});

  // A folder that does not exist cannot take the file.
  EXPECT_FALSE(extractor.ExtractPayloadFile(PayloadTable::kAdapterId, environment_.Path() / "none" / "file", 0755));
}

TEST_F(ExtractPayloadFileTest, AMissingNameStopsTheLoopWithTheInstallationFailure) {
  // A package built without the adapter's name string.
  package::PayloadWriter writer;
  writer.AddFile(200, package_.Source(200), PayloadTable::kLibraryMode);
  const std::filesystem::path file = environment_.Path() / "nameless.run";
  WriteFile(file, "stand-in\n");
  std::optional<package::KeyPair> keys = package::GenerateKeyPair();
  ASSERT_TRUE(keys && writer.AppendTo(file) && package::AppendSignature(file, {1, 2, 3, 4}, *keys));
  std::optional<package::PayloadReader> reader = package::PayloadReader::Open(file);
  ASSERT_TRUE(reader);

  ASSERT_EQ(setup::InstallLayout(context_).PrepareInstallFolder(1, 2, 3, 4), 0);
  EXPECT_FALSE(setup::PayloadExtractor(*reader, false).ExtractAll(context_, "display"));
  ASSERT_EQ(context_.statuses.size(), 1U);
  EXPECT_EQ(context_.statuses[0], (std::pair<std::string, std::string>{"T9007", ""}));
  EXPECT_TRUE(context_.progress.empty());
}

TEST_F(ExtractPayloadFileTest, APackageWithoutAReadablePayloadFailsTheInstallation) {
  ASSERT_EQ(setup::InstallLayout(context_).PrepareInstallFolder(1, 2, 3, 4), 0);
  // Signed by the key it is checked against, but with nothing after the program.
  const std::filesystem::path empty = environment_.Path() / "not-a-package";
  WriteFile(empty, "no payload here");
  const std::optional<package::KeyPair> keys = package::GenerateKeyPair();
  ASSERT_TRUE(keys && package::AppendSignature(empty, {1, 2, 3, 4}, *keys));
  for (const std::filesystem::path& unusable : {empty, environment_.Path() / "missing.run"}) {
    context_.package = setup::SetupPackage::Open(unusable, keys->publicKey);
    EXPECT_EQ(context_.package.Payload(), nullptr) << unusable;
    context_.statuses.clear();
    EXPECT_FALSE(setup::PayloadExtractor::ExtractPackage(context_, "shown"));
    EXPECT_EQ(context_.statuses, (std::vector<std::pair<std::string, std::string>>{{"T9007", "shown"}}));
  }

  context_.statuses.clear();
  context_.package = setup::SetupPackage::Open(package_.File(), package_.Key());
  ASSERT_EQ(context_.package.GetState(), setup::SetupPackage::State::Verified);
  EXPECT_TRUE(setup::PayloadExtractor::ExtractPackage(context_, "shown"));
  EXPECT_TRUE(context_.statuses.empty());
  ExpectInstalled(PackageFolder() / "1.2.3.4", package_);
}

}  // namespace
}  // namespace setuptest
