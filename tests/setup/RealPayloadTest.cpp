/*
 * Checks the list of files the build packs against the table the setup installs from, then the
 * libraries an installed adapter loads. The first two tests read the list alone and compare ids,
 * names and modes. The last one packs the listed files into a small signed package, installs it
 * through the setup's own classes in a test environment and has ldd resolve the adapter's
 * libraries.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PayloadList.h"
#include "RecordingSetupContext.h"
#include "SetupTestEnvironment.h"
#include "ZelcorTalkWandWebAdapterSetup/AdapterRegistration.h"
#include "ZelcorTalkWandWebAdapterSetup/InstallLayout.h"
#include "ZelcorTalkWandWebAdapterSetup/PayloadExtractor.h"
#include "ZelcorTalkWandWebAdapterSetup/PayloadTable.h"
#include "package/PackageSignature.h"
#include "package/Payload.h"
#include "runtime/Process.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace setuptest {
namespace {

using setup::PayloadTable;

TEST(PayloadListTest, TheBuildPacksExactlyTheTablesFilesUnderTheirNamesAndModes) {
  const std::vector<ListedFile> listed = ReadPayloadList(ZK_SETUP_PAYLOAD_FILES);
  std::size_t tableFiles = 0;
  for (const setup::PayloadGroup& group : PayloadTable::Groups()) tableFiles += group.files.size();
  // With equal counts, looking up each listed file in the table below also shows a table entry
  // that the build left out, as long as no id is listed twice.
  ASSERT_EQ(listed.size(), tableFiles);
  EXPECT_EQ(PayloadTable::InstallFileCount(), static_cast<int>(tableFiles));
  for (const ListedFile& file : listed) {
    const setup::PayloadFile* entry = PayloadTable::Find(file.resourceId);
    ASSERT_NE(entry, nullptr) << file.resourceId;
    // A file's name is stored under an id of its own, shifted by its group's offset: resource 10
    // in a group with offset 100 has string 110.
    EXPECT_EQ(file.stringId, file.resourceId + PayloadTable::GroupOf(file.resourceId)->stringOffset) << file.name;
    EXPECT_EQ(file.name, entry->name);
    EXPECT_EQ(file.mode, entry->mode) << file.name;
    EXPECT_TRUE(std::filesystem::is_regular_file(file.source)) << file.source;
  }
}

// The loader maps a library without executing it: only the adapter program gets execute bits, on
// every install, per user and per machine alike, since both take the modes from the same table.
TEST(PayloadListTest, OnlyTheAdapterProgramIsExecutable) {
  const std::vector<ListedFile> listed = ReadPayloadList(ZK_SETUP_PAYLOAD_FILES);
  // The loop below would pass on an empty list without checking a file.
  ASSERT_FALSE(listed.empty());
  for (const ListedFile& file : listed) {
    EXPECT_EQ(file.mode, file.name == PayloadTable::kAdapterFileName ? 0755U : 0644U) << file.name;
  }
}

// The environment of this process without a library search path of its own.
std::vector<std::string> EnvironmentWithoutLibraryPath() {
  // The dynamic linker would search the folders of LD_LIBRARY_PATH before the system's, so a
  // library found there could hide that the installed adapter does not find it by itself.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with("LD_LIBRARY_PATH=")) continue;
    environment.emplace_back(*entry);
  }
  return environment;
}

TEST(RealPayloadTest, TheInstalledAdapterFindsItsLibrariesInItsVersionFolderOrTheSystemAlone) {
  SetupTestEnvironment environment;
  package::PayloadWriter writer;
  for (const ListedFile& file : ReadPayloadList(ZK_SETUP_PAYLOAD_FILES)) {
    writer.AddFile(file.resourceId, file.source, file.mode);
    writer.AddString(file.stringId, file.name);
  }
  const std::filesystem::path packageFile = environment.Path() / "package.run";
  WriteFile(packageFile, "stand-in\n");
  std::optional<package::KeyPair> keys = package::GenerateKeyPair();
  // The order counts: the payload is appended first and the signature after it. The version 1, 2,
  // 3, 4 is the one the install folder is prepared for below.
  ASSERT_TRUE(keys && writer.AppendTo(packageFile) && package::AppendSignature(packageFile, {1, 2, 3, 4}, *keys));
  std::optional<package::PayloadReader> reader = package::PayloadReader::Open(packageFile);
  ASSERT_TRUE(reader);

  RecordingSetupContext context;
  ASSERT_EQ(setup::InstallLayout(context).PrepareInstallFolder(1, 2, 3, 4), 0);
  ASSERT_TRUE(setup::PayloadExtractor(*reader, false).ExtractAll(context, "display"));
  ASSERT_EQ(setup::AdapterRegistration(context).RegisterAdapter(context.InstallFolder()), 0);
  const std::filesystem::path versionFolder = std::filesystem::path(context.InstallFolder()).parent_path();

  const std::filesystem::path listing = environment.Path() / "ldd.txt";
  runtime::Process::Options options;
  options.output = runtime::Redirect::File(listing);
  options.environment = EnvironmentWithoutLibraryPath();
  options.searchPath = true;
  runtime::Process ldd;
  ASSERT_TRUE(ldd.Start({"ldd", (versionFolder / "ZelcorTalkWandWebAdapter").string()}, options));
  ASSERT_EQ(ldd.Wait(std::chrono::seconds(30)), runtime::Process::WaitResult::Ended);

  const std::string buildTree = std::filesystem::path(ZK_BUILD_TREE).lexically_normal().string();
  std::istringstream lines(ReadFile(listing));
  std::string line;
  std::vector<std::string> local;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.find("not found"), std::string::npos) << line;
    EXPECT_EQ(line.find(buildTree), std::string::npos) << line;
    // In "liba.so => /v/liba.so (0x1)" the path starts three characters after the arrow's start
    // and ends before " (". With /v as version folder, liba.so goes into local. Lines without an
    // arrow, such as the loader's, name no search result.
    const std::size_t arrow = line.find("=> ");
    if (arrow == std::string::npos) continue;
    const std::string resolved = line.substr(arrow + 3, line.find(" (") - arrow - 3);
    if (resolved.starts_with(versionFolder.string() + "/"))
      local.push_back(resolved.substr(versionFolder.string().size() + 1));
  }
  // Ours and the two that a desktop may lack come from beside the adapter.
  for (const char* name :
       {"libzkruntime.so", "libplxlog.so", "libZeKoButtonController.so", "libVexaControlDrv.so", "libZkaAudioDev.so"}) {
    EXPECT_NE(std::find(local.begin(), local.end(), name), local.end()) << name << "\n" << ReadFile(listing);
  }
  EXPECT_NE(
      std::find_if(local.begin(), local.end(), [](const std::string& n) { return n.starts_with("libjsoncpp.so."); }),
      local.end())
      << ReadFile(listing);
}

}  // namespace
}  // namespace setuptest
