#include <sys/stat.h>

#include <json/json.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ShellScratch.h"
#include "chrome/ManagedPolicy.h"

namespace {

namespace fs = std::filesystem;
using shell_test::ReadFile;
using shell_test::ScratchMachine;
using shell_test::WriteFile;

using Files = std::map<std::string, std::string>;

std::string Ours() {
  return "nlblnoknbjdjccfkegdaimdmgcnnafdg;https://clients2.google.com/service/update2/crx";
}
std::string Alpha() {
  return "pppppppppppppppppppppppppppppppp;https://clients2.google.com/service/update2/crx";
}

std::string OwnFile(const std::vector<std::string>& entries) {
  std::string text = "{\n  \"ExtensionInstallForcelist\": [";
  for (std::size_t index = 0; index < entries.size(); ++index) {
    text += (index == 0 ? "\n    \"" : ",\n    \"") + entries[index] + "\"";
  }
  return text + "\n  ]\n}\n";
}

Files ReadFolder(const fs::path& folder) {
  Files files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    files[it->path().filename().string()] = ReadFile(it->path());
  }
  return files;
}

void WriteFolder(const fs::path& folder, const Files& files) {
  fs::create_directories(folder);
  for (const auto& [name, text] : files) WriteFile(folder / name, text);
}

const char* const kForeignList = R"({
  "HomepageLocation": "https://example.org/",
  "ExtensionInstallForcelist": [
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;https://example.org/update",
    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb;https://example.org/update"
  ],
  "BookmarkBarEnabled": true
}
)";

const char* const kForeignListWithOurs = R"({
  "HomepageLocation": "https://example.org/",
  "ExtensionInstallForcelist": [
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;https://example.org/update",
    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb;https://example.org/update",
    "nlblnoknbjdjccfkegdaimdmgcnnafdg;https://clients2.google.com/service/update2/crx"
  ],
  "BookmarkBarEnabled": true
}
)";

struct PolicyCase {
  const char* name;
  Files before;
  Files afterAdd;
  Files afterRemove;  // our entry taken out again
};
// ctest lists a case by its name rather than by its bytes.
void PrintTo(const PolicyCase& c, std::ostream* out) {
  *out << c.name;
}

class ForceInstallEntryTest : public ::testing::TestWithParam<PolicyCase> {};

// The Chrome folder starts as the case says; Chromium's, Edge's and Brave's are empty and get our own file.
TEST_P(ForceInstallEntryTest, OursAddedOnceOthersKeptByteForByteAndRemovedAgain) {
  ScratchMachine scratch;
  const std::vector<fs::path> folders = chrome::ManagedPolicyFolders();
  ASSERT_EQ(folders.size(), 4u);
  EXPECT_EQ(folders[0], scratch / "root/etc/opt/chrome/policies/managed");
  EXPECT_EQ(folders[1], scratch / "root/etc/chromium/policies/managed");
  EXPECT_EQ(folders[2], scratch / "root/etc/opt/edge/policies/managed");
  EXPECT_EQ(folders[3], scratch / "root/etc/brave/policies/managed");
  const std::vector<fs::path> others(folders.begin() + 1, folders.end());
  WriteFolder(folders[0], GetParam().before);

  ASSERT_TRUE(chrome::AddForceInstallEntry(Ours()));
  EXPECT_EQ(ReadFolder(folders[0]), GetParam().afterAdd);
  for (const fs::path& folder : others) {
    EXPECT_EQ(ReadFolder(folder), (Files{{chrome::kOwnPolicyFileName, OwnFile({Ours()})}}));
  }
  for (const auto& [name, text] : GetParam().afterAdd) {
    struct stat status {};
    ASSERT_EQ(::stat((folders[0] / name).c_str(), &status), 0);
    if (GetParam().before.count(name) == 0 || GetParam().before.at(name) != text) {
      EXPECT_EQ(status.st_mode & 07777, 0644u) << name;
    }
  }

  // A second run writes nothing at all.
  std::map<std::string, ino_t> inodes;
  for (const auto& [name, text] : GetParam().afterAdd) {
    struct stat status {};
    ASSERT_EQ(::stat((folders[0] / name).c_str(), &status), 0);
    inodes[name] = status.st_ino;
  }
  ASSERT_TRUE(chrome::AddForceInstallEntry(Ours()));
  EXPECT_EQ(ReadFolder(folders[0]), GetParam().afterAdd);
  for (const auto& [name, inode] : inodes) {
    struct stat status {};
    ASSERT_EQ(::stat((folders[0] / name).c_str(), &status), 0);
    EXPECT_EQ(status.st_ino, inode) << name << " was written again";
  }

  ASSERT_TRUE(chrome::RemoveForceInstallEntries({Ours(), Alpha()}));
  EXPECT_EQ(ReadFolder(folders[0]), GetParam().afterRemove);
  for (const fs::path& folder : others) EXPECT_TRUE(ReadFolder(folder).empty()) << folder;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForceInstallEntryTest,
    ::testing::Values(
        PolicyCase{"EmptyFolder", {}, {{chrome::kOwnPolicyFileName, OwnFile({Ours()})}}, {}},
        PolicyCase{"AnotherExtensionsList",
                   {{"corporate.json", kForeignList}},
                   {{"corporate.json", kForeignListWithOurs}},
                   {{"corporate.json", kForeignList}}},
        PolicyCase{"AlreadyListedElsewhere",
                   {{"corporate.json", kForeignListWithOurs}},
                   {{"corporate.json", kForeignListWithOurs}},
                   {{"corporate.json", kForeignList}}},
        PolicyCase{
            "TwoFilesTheListInTheSecond",
            {{"10-home.json", "{ \"HomepageLocation\": \"https://example.org/\" }"},
             {"20-extensions.json", "{\"ExtensionInstallForcelist\":[\"a;u\"],\"Other\":1}"}},
            {{"10-home.json", "{ \"HomepageLocation\": \"https://example.org/\" }"},
             {"20-extensions.json", "{\"ExtensionInstallForcelist\":[\"a;u\", \"" + Ours() + "\"],\"Other\":1}"}},
            {{"10-home.json", "{ \"HomepageLocation\": \"https://example.org/\" }"},
             {"20-extensions.json", "{\"ExtensionInstallForcelist\":[\"a;u\"],\"Other\":1}"}}},
        PolicyCase{"EmptyListOfOthersKeptAfterwards",
                   {{"corporate.json", "{\n  \"ExtensionInstallForcelist\": [ ]\n}\n"}},
                   {{"corporate.json", "{\n  \"ExtensionInstallForcelist\": [\"" + Ours() + "\"]\n}\n"}},
                   {{"corporate.json", "{\n  \"ExtensionInstallForcelist\": []\n}\n"}}},
        PolicyCase{"UnparsableFilesLeftAlone",
                   {{"broken.json", "{ \"ExtensionInstallForcelist\": [ \"a;u\", "},
                    {"commented.json", "// ours\n{ \"ExtensionInstallForcelist\": [ \"a;u\" ] }"},
                    {"notes.txt", "{ \"ExtensionInstallForcelist\": [ \"a;u\" ] }"}},
                   {{"broken.json", "{ \"ExtensionInstallForcelist\": [ \"a;u\", "},
                    {"commented.json", "// ours\n{ \"ExtensionInstallForcelist\": [ \"a;u\" ] }"},
                    {"notes.txt", "{ \"ExtensionInstallForcelist\": [ \"a;u\" ] }"},
                    {chrome::kOwnPolicyFileName, OwnFile({Ours()})}},
                   {{"broken.json", "{ \"ExtensionInstallForcelist\": [ \"a;u\", "},
                    {"commented.json", "// ours\n{ \"ExtensionInstallForcelist\": [ \"a;u\" ] }"},
                    {"notes.txt", "{ \"ExtensionInstallForcelist\": [ \"a;u\" ] }"}}},
        PolicyCase{"OwnFileWithTheAlphaEntryAndAPolicySomeoneAdded",
                   {{chrome::kOwnPolicyFileName,
                     "{\n  \"ExtensionInstallForcelist\": [\n    \"" + Alpha() + "\"\n  ],\n  \"Added\": 1\n}\n"}},
                   {{chrome::kOwnPolicyFileName, "{\n  \"ExtensionInstallForcelist\": [\n    \"" + Alpha() +
                                                     "\",\n    \"" + Ours() + "\"\n  ],\n  \"Added\": 1\n}\n"}},
                   {{chrome::kOwnPolicyFileName, "{\n  \"ExtensionInstallForcelist\": [],\n  \"Added\": 1\n}\n"}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(ForceInstallEntryListTest, OtherPoliciesOfOurOwnFileKeepItAndASymlinkIsNotEdited) {
  ScratchMachine scratch;
  const fs::path chromeFolder = chrome::ManagedPolicyFolders()[0];
  WriteFolder(chromeFolder, {{chrome::kOwnPolicyFileName, "{ \"Added\": 1 }"}});
  WriteFile(scratch / "elsewhere.json", kForeignList);
  fs::create_symlink(scratch / "elsewhere.json", chromeFolder / "linked.json");

  ASSERT_TRUE(chrome::AddForceInstallEntry(Ours()));
  EXPECT_EQ(ReadFile(chromeFolder / chrome::kOwnPolicyFileName),
            "{\n  \"ExtensionInstallForcelist\": [\n    \"" + Ours() + "\"\n  ], \"Added\": 1 }");
  EXPECT_EQ(ReadFile(scratch / "elsewhere.json"), kForeignList);
  EXPECT_TRUE(fs::is_symlink(chromeFolder / "linked.json"));

  ASSERT_TRUE(chrome::RemoveForceInstallEntries({Ours()}));
  EXPECT_EQ(ReadFile(chromeFolder / chrome::kOwnPolicyFileName),
            "{\n  \"ExtensionInstallForcelist\": [], \"Added\": 1 }");
}

// A site's file that cannot be replaced: the failure names it, and every other folder is done.
TEST(ForceInstallEntryFailureTest, TheFirstFailureIsToldAndTheOtherFoldersAreDoneAllTheSame) {
  if (!shell_test::IsRoot()) GTEST_SKIP() << "an immutable file needs root";
  ScratchMachine scratch;
  const std::vector<fs::path> folders = chrome::ManagedPolicyFolders();
  const fs::path site = folders[0] / "corporate.json";
  WriteFolder(folders[0], {{"corporate.json", kForeignList}});
  if (!shell_test::SetImmutable(site, true)) GTEST_SKIP() << "no immutable attribute here";
  const runtime::SystemResult added = chrome::AddForceInstallEntry(Ours());
  shell_test::SetImmutable(site, false);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.Error().code, EPERM);
  EXPECT_EQ(added.Error().path, site.string());
  EXPECT_EQ(ReadFile(site), kForeignList);
  for (std::size_t index = 1; index < folders.size(); ++index) {
    EXPECT_EQ(ReadFolder(folders[index]), (Files{{chrome::kOwnPolicyFileName, OwnFile({Ours()})}})) << folders[index];
  }

  ASSERT_TRUE(chrome::AddForceInstallEntry(Ours()));
  ASSERT_TRUE(shell_test::SetImmutable(site, true));
  const runtime::SystemResult removed = chrome::RemoveForceInstallEntries({Ours(), Alpha()});
  shell_test::SetImmutable(site, false);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.Error().code, EPERM);
  EXPECT_EQ(removed.Error().path, site.string());
  EXPECT_EQ(ReadFile(site), kForeignListWithOurs);
  for (std::size_t index = 1; index < folders.size(); ++index) {
    EXPECT_TRUE(ReadFolder(folders[index]).empty()) << folders[index];
  }
}

// The force-install list a browser takes from folder: it reads every file in the byte order of
// the paths, and for one policy the last file read that sets it wins.
std::vector<std::string> ListInForce(const fs::path& folder) {
  std::set<std::string> paths;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) paths.insert(entry.path().string());
  }
  std::vector<std::string> list;
  for (const std::string& path : paths) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(ReadFile(path));
    if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) continue;
    const Json::Value& forced = root["ExtensionInstallForcelist"];
    if (!forced.isArray()) continue;
    list.clear();
    for (const Json::Value& item : forced) list.push_back(item.asString());
  }
  return list;
}

std::vector<std::string> ForeignEntries() {
  return {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;https://example.org/update",
          "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb;https://example.org/update"};
}

// Names sites give their policy files: with digits first, with letters of either case.
class SiteListAfterOurInstallTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SiteListAfterOurInstallTest, TheSitesListWinsAndTheNextInstallJoinsIt) {
  ScratchMachine scratch;
  const fs::path folder = chrome::ManagedPolicyFolders()[0];
  ASSERT_TRUE(chrome::AddForceInstallEntry(Ours()));
  EXPECT_EQ(ListInForce(folder), std::vector<std::string>{Ours()});

  // The site's administrator writes a list of their own later, not knowing ours.
  WriteFile(folder / GetParam(), kForeignList);
  EXPECT_EQ(ListInForce(folder), ForeignEntries()) << "our own file is read first, so the site's list counts";

  // The next install adds ours to the list in force and leaves no copy of its own.
  ASSERT_TRUE(chrome::AddForceInstallEntry(Ours()));
  EXPECT_EQ(ListInForce(folder), (std::vector<std::string>{ForeignEntries()[0], ForeignEntries()[1], Ours()}));
  EXPECT_EQ(ReadFolder(folder), (Files{{GetParam(), kForeignListWithOurs}}));

  ASSERT_TRUE(chrome::RemoveForceInstallEntries({Ours(), Alpha()}));
  EXPECT_EQ(ReadFolder(folder), (Files{{GetParam(), kForeignList}}));
}

INSTANTIATE_TEST_SUITE_P(SiteNames, SiteListAfterOurInstallTest,
                         ::testing::Values("00-site.json", "000.json", "0_site.json", "01-corporate.json",
                                           "10-extensions.json", "A.json", "Zelcor.json", "corporate.json",
                                           "policy.json", "zzz.json"),
                         [](const auto& testInfo) {
                           std::string name;
                           for (const char c : std::string(testInfo.param)) name += std::isalnum(c) ? c : '_';
                           return name;
                         });

TEST(SiteListBeforeOurInstallTest, OurEntryJoinsItAndNoFileOfOursIsWritten) {
  ScratchMachine scratch;
  const fs::path folder = chrome::ManagedPolicyFolders()[0];
  WriteFolder(folder, {{"corporate.json", kForeignList}});
  ASSERT_TRUE(chrome::AddForceInstallEntry(Ours()));
  EXPECT_EQ(ReadFolder(folder), (Files{{"corporate.json", kForeignListWithOurs}}));
  EXPECT_EQ(ListInForce(folder), (std::vector<std::string>{ForeignEntries()[0], ForeignEntries()[1], Ours()}));
}

// Lists that strict readers accept however they are written: joined like any other, the rest kept.
TEST(SiteListBeforeOurInstallTest, AListBehindAByteOrderMarkOrUnderAnEscapedNameIsJoined) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string escapedName = "{\"Extension\\u0049nstallForcelist\": [\"a;u\"]}";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {bom + kForeignList, bom + kForeignListWithOurs},
      {escapedName, "{\"Extension\\u0049nstallForcelist\": [\"a;u\", \"" + Ours() + "\"]}"}};
  for (const auto& [before, after] : cases) {
    ScratchMachine scratch;
    const fs::path folder = chrome::ManagedPolicyFolders()[0];
    WriteFolder(folder, {{"corporate.json", before}});
    ASSERT_TRUE(chrome::AddForceInstallEntry(Ours()));
    EXPECT_EQ(ReadFolder(folder), (Files{{"corporate.json", after}})) << before;
    ASSERT_TRUE(chrome::RemoveForceInstallEntries({Ours()}));
    EXPECT_EQ(ReadFolder(folder), (Files{{"corporate.json", before}})) << before;
  }
}

// An install over an earlier version, whose own file had a name read after most sites' files.
struct RetiredCase {
  const char* name;
  Files before;
  Files afterAdd;
  Files afterRemove;
};
// ctest lists a case by its name rather than by its bytes.
void PrintTo(const RetiredCase& c, std::ostream* out) {
  *out << c.name;
}

class RetiredPolicyFileTest : public ::testing::TestWithParam<RetiredCase> {};

TEST_P(RetiredPolicyFileTest, ItsListMovesWhereTheListIsReadAndBothNamesGoOnUninstall) {
  ScratchMachine scratch;
  const fs::path folder = chrome::ManagedPolicyFolders()[0];
  WriteFolder(folder, GetParam().before);
  ASSERT_TRUE(chrome::AddForceInstallEntry(Ours()));
  EXPECT_EQ(ReadFolder(folder), GetParam().afterAdd);
  ASSERT_TRUE(chrome::RemoveForceInstallEntries({Ours(), Alpha()}));
  EXPECT_EQ(ReadFolder(folder), GetParam().afterRemove);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RetiredPolicyFileTest,
    ::testing::Values(RetiredCase{"OursAlone",
                                  {{chrome::kRetiredPolicyFileName, OwnFile({Ours()})}},
                                  {{chrome::kOwnPolicyFileName, OwnFile({Ours()})}},
                                  {}},
                      RetiredCase{"WithTheAlphaEntry",
                                  {{chrome::kRetiredPolicyFileName, OwnFile({Alpha()})}},
                                  {{chrome::kOwnPolicyFileName, OwnFile({Alpha(), Ours()})}},
                                  {}},
                      RetiredCase{
                          "BesideASitesList",
                          {{chrome::kRetiredPolicyFileName, OwnFile({Ours()})}, {"corporate.json", kForeignList}},
                          {{"corporate.json", kForeignListWithOurs}},
                          {{"corporate.json", kForeignList}}},
                      RetiredCase{"WithAPolicySomeoneAdded",
                                  {{chrome::kRetiredPolicyFileName, "{\n  \"ExtensionInstallForcelist\": [\n    \"" +
                                                                        Ours() + "\"\n  ],\n  \"Added\": 1\n}\n"}},
                                  {{chrome::kOwnPolicyFileName, OwnFile({Ours()})},
                                   {chrome::kRetiredPolicyFileName, "{\n  \"Added\": 1\n}\n"}},
                                  {{chrome::kRetiredPolicyFileName, "{\n  \"Added\": 1\n}\n"}}},
                      RetiredCase{"BothNamesLeftByAnInterruptedRun",
                                  {{chrome::kRetiredPolicyFileName, OwnFile({Alpha()})},
                                   {chrome::kOwnPolicyFileName, OwnFile({Ours()})}},
                                  {{chrome::kOwnPolicyFileName, OwnFile({Ours(), Alpha()})}},
                                  {}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(RetiredPolicyFileTest, TheUninstallRemovesBothNames) {
  ScratchMachine scratch;
  const fs::path folder = chrome::ManagedPolicyFolders()[0];
  WriteFolder(folder, {{chrome::kRetiredPolicyFileName, OwnFile({Alpha()})},
                       {chrome::kOwnPolicyFileName, OwnFile({Ours()})},
                       {"corporate.json", kForeignList}});
  ASSERT_TRUE(chrome::RemoveForceInstallEntries({Ours(), Alpha()}));
  EXPECT_EQ(ReadFolder(folder), (Files{{"corporate.json", kForeignList}}));
}

}  // namespace
