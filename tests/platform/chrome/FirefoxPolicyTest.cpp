#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ShellScratch.h"
#include "chrome/FirefoxPolicy.h"
#include "chrome/ManagedPolicy.h"

namespace {

namespace fs = std::filesystem;
using shell_test::ReadFile;
using shell_test::ScratchMachine;
using shell_test::WriteFile;

constexpr const char* kAddon = "talkwand@zelcor.example";
constexpr const char* kUrl = "https://addons.zelcor.example/talkwand/latest.xpi";

const char* const kOurFile = R"({
  "policies": {
    "ExtensionSettings": {
      "talkwand@zelcor.example": {
        "installation_mode": "force_installed",
        "install_url": "https://addons.zelcor.example/talkwand/latest.xpi"
      }
    }
  }
}
)";

const char* const kSiteFile = R"({
  "policies": {
    "ExtensionSettings": {
      "*": { "installation_mode": "blocked" }
    },
    "DisableTelemetry": true
  }
}
)";

const char* const kSiteFileWithOurs = R"({
  "policies": {
    "ExtensionSettings": {
      "*": { "installation_mode": "blocked" },
      "talkwand@zelcor.example": {
        "installation_mode": "force_installed",
        "install_url": "https://addons.zelcor.example/talkwand/latest.xpi"
      }
    },
    "DisableTelemetry": true
  }
}
)";

mode_t ModeOf(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

ino_t InodeOf(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

struct FileCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: no file
  std::string afterAdd;
  std::optional<std::string> afterRemove;
};
// ctest lists a case by its name rather than by its bytes.
void PrintTo(const FileCase& c, std::ostream* out) {
  *out << c.name;
}

class FirefoxPolicyFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(FirefoxPolicyFileTest, AddedOnceReplacedWholeAndTakenOutOnUninstall) {
  ScratchMachine scratch;
  const fs::path file = chrome::FirefoxPolicyFile();
  EXPECT_EQ(file, scratch.System("/etc/firefox/policies/policies.json"));
  if (GetParam().before) WriteFile(file, *GetParam().before);
  const ino_t inodeBefore = InodeOf(file);

  ASSERT_TRUE(chrome::AddFirefoxForcedAddon(kAddon, kUrl));
  EXPECT_EQ(ReadFile(file), GetParam().afterAdd);
  if (GetParam().before != GetParam().afterAdd) {
    EXPECT_EQ(ModeOf(file), 0644u);
    EXPECT_NE(InodeOf(file), inodeBefore) << "edited in place rather than replaced";
  }
  // Nothing but the file: the temporary copy went.
  EXPECT_EQ(shell_test::TreeListing(file.parent_path()), std::vector<std::string>{"policies.json"});

  const ino_t inodeAdded = InodeOf(file);
  ASSERT_TRUE(chrome::AddFirefoxForcedAddon(kAddon, kUrl));
  EXPECT_EQ(InodeOf(file), inodeAdded) << "a second run wrote the file again";

  ASSERT_TRUE(chrome::RemoveFirefoxForcedAddon(kAddon));
  if (GetParam().afterRemove) {
    EXPECT_EQ(ReadFile(file), *GetParam().afterRemove);
  } else {
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    EXPECT_TRUE(fs::is_directory(file.parent_path())) << "the folder is the machine's, not ours";
  }
  EXPECT_TRUE(chrome::RemoveFirefoxForcedAddon(kAddon)) << "a second uninstall";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirefoxPolicyFileTest,
    ::testing::Values(FileCase{"Absent", std::nullopt, kOurFile, std::nullopt},
                      FileCase{"Ours", kOurFile, kOurFile, std::nullopt},
                      FileCase{"ASitesWithOtherPoliciesAndAddons", kSiteFile, kSiteFileWithOurs, kSiteFile},
                      FileCase{"ASitesWithOursAlready", kSiteFileWithOurs, kSiteFileWithOurs, kSiteFile}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(FirefoxPolicyFileTest, MissingFoldersAreMadeReadableForEveryone) {
  ScratchMachine scratch;
  const mode_t umask = ::umask(077);
  const runtime::SystemResult added = chrome::AddFirefoxForcedAddon(kAddon, kUrl);
  ::umask(umask);
  ASSERT_TRUE(added);
  for (const char* folder : {"/etc", "/etc/firefox", "/etc/firefox/policies"}) {
    EXPECT_EQ(ModeOf(scratch.System(folder)), 0755u) << folder;
  }
  EXPECT_EQ(ModeOf(chrome::FirefoxPolicyFile()), 0644u);
}

struct LeftAloneCase {
  const char* name;
  std::string text;
};
// ctest lists a case by its name rather than by its bytes.
void PrintTo(const LeftAloneCase& c, std::ostream* out) {
  *out << c.name;
}

class UnreadablePolicyFileTest : public ::testing::TestWithParam<LeftAloneCase> {};

// The install says so; the uninstall has nothing it could take out, as with a Chromium policy file.
TEST_P(UnreadablePolicyFileTest, IsLeftAloneByInstallAndUninstall) {
  ScratchMachine scratch;
  const fs::path file = chrome::FirefoxPolicyFile();
  WriteFile(file, GetParam().text);
  const runtime::SystemResult added = chrome::AddFirefoxForcedAddon(kAddon, kUrl);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.Error().code, EINVAL);
  EXPECT_EQ(added.Error().path, file.string());
  EXPECT_EQ(ReadFile(file), GetParam().text);
  EXPECT_TRUE(chrome::RemoveFirefoxForcedAddon(kAddon));
  EXPECT_EQ(ReadFile(file), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadablePolicyFileTest,
    ::testing::Values(LeftAloneCase{"Comment", std::string("// IT\n") + kOurFile},
                      LeftAloneCase{"CutShort", std::string(kSiteFile).substr(0, 40)},
                      LeftAloneCase{"TrailingComma", R"({"policies": {"DisableTelemetry": true,}})"},
                      LeftAloneCase{"ExtensionSettingsAsList", R"({"policies": {"ExtensionSettings": []}})"},
                      LeftAloneCase{"Empty", ""}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(FirefoxPolicyLinkTest, ALinkInTheFilesPlaceIsLeftAloneAndItsTargetUntouched) {
  ScratchMachine scratch;
  const fs::path file = chrome::FirefoxPolicyFile();
  const fs::path target = scratch / "elsewhere.json";
  WriteFile(target, kSiteFile);
  fs::create_directories(file.parent_path());
  fs::create_symlink(target, file);
  const runtime::SystemResult added = chrome::AddFirefoxForcedAddon(kAddon, kUrl);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.Error().code, ELOOP);
  EXPECT_EQ(added.Error().path, file.string());
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(fs::read_symlink(file), target);
  EXPECT_EQ(ReadFile(target), kSiteFile);

  // A link to a file with our entry: the uninstall leaves both as they are.
  WriteFile(target, kOurFile);
  EXPECT_TRUE(chrome::RemoveFirefoxForcedAddon(kAddon));
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(ReadFile(target), kOurFile);
}

TEST(FirefoxPolicyLinkTest, AFolderInTheFilesPlaceIsLeftAlone) {
  ScratchMachine scratch;
  const fs::path file = chrome::FirefoxPolicyFile();
  fs::create_directories(file);
  const runtime::SystemResult added = chrome::AddFirefoxForcedAddon(kAddon, kUrl);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.Error().path, file.string());
  EXPECT_TRUE(fs::is_directory(file));
}

// A folder on the way that someone other than root could change: nothing is written or removed.
TEST(FirefoxPolicyFolderTest, AFolderOthersMayChangeIsRefusedBeforeAnythingIsWritten) {
  if (!shell_test::IsRoot()) GTEST_SKIP() << "only root's folders are machine folders";
  ScratchMachine scratch;
  const fs::path file = chrome::FirefoxPolicyFile();
  WriteFile(file, kSiteFile);
  fs::permissions(scratch.System("/etc/firefox"), fs::perms::all);
  for (const runtime::SystemResult& result :
       {chrome::AddFirefoxForcedAddon(kAddon, kUrl), chrome::RemoveFirefoxForcedAddon(kAddon)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.Error().code, EPERM);
    EXPECT_EQ(result.Error().path, scratch.System("/etc/firefox").string());
  }
  EXPECT_EQ(ReadFile(file), kSiteFile);
}

TEST(ListPolicyEntriesTest, EveryForceInstallEntryOfTheIdsInEveryBrowsersFiles) {
  ScratchMachine scratch;
  const std::vector<fs::path> folders = chrome::ManagedPolicyFolders();
  const std::string ours = "nlblnoknbjdjccfkegdaimdmgcnnafdg;https://clients2.google.com/service/update2/crx";
  WriteFile(folders[0] / "corporate.json",
            R"({"ExtensionInstallForcelist": ["aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;u", ")" + ours + R"("]})");
  WriteFile(folders[0] / "other.json", R"({"ExtensionInstallForcelist": ["nlblnoknbjdjccfkegdaimdmgcnnafdgx;u"]})");
  WriteFile(folders[0] / "broken.json", R"({"ExtensionInstallForcelist": [")" + ours + R"(",]})");
  WriteFile(folders[3] / "0-zelcor_talkwand_web_adapter.json",
            R"({"ExtensionInstallForcelist": ["nlblnoknbjdjccfkegdaimdmgcnnafdg"]})");
  WriteFile(chrome::FirefoxPolicyFile(), R"({"policies": {"ExtensionSettings": {
    "talkwand@zelcor.example": {"installation_mode": "force_installed", "install_url": "https://x.example/a.xpi"},
    "other@zelcor.example": {"installation_mode": "force_installed", "install_url": "https://x.example/b.xpi"},
    "blocked@zelcor.example": {"installation_mode": "blocked"}}}})");

  EXPECT_EQ(chrome::ListPolicyEntries({"nlblnoknbjdjccfkegdaimdmgcnnafdg", kAddon, "blocked@zelcor.example"}),
            (std::vector<chrome::PolicyEntry>{
                {"Google Chrome", folders[0] / "corporate.json", ours},
                {"Brave", folders[3] / "0-zelcor_talkwand_web_adapter.json", "nlblnoknbjdjccfkegdaimdmgcnnafdg"},
                {"Firefox", chrome::FirefoxPolicyFile(), kAddon}}));
  EXPECT_TRUE(chrome::ListPolicyEntries({"pppppppppppppppppppppppppppppppp"}).empty());
}

TEST(ListPolicyEntriesTest, NoFilesNoEntries) {
  ScratchMachine scratch;
  EXPECT_TRUE(chrome::ListPolicyEntries({"nlblnoknbjdjccfkegdaimdmgcnnafdg", kAddon}).empty());
}

}  // namespace
