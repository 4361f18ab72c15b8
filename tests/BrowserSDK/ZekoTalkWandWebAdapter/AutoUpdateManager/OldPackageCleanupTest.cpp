#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ImmutableFile.h"
#include "RecordingUpdateHost.h"
#include "TempFolder.h"
#include "UpdateTestSupport.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/OldPackageCleanup.h"

namespace {

namespace fs = std::filesystem;

// A package folder "ZelcorTalkWandWebAdapter" (or another name) in a temporary folder, with the
// running adapter's version folder 1.2.30.4 and its program in it.
class OldPackageCleanup : public testing::Test {
 protected:
  fs::path PackageFolder(const std::string& name = "ZelcorTalkWandWebAdapter") const { return root_ / "Zelcor" / name; }
  // Returns the path of the copied program. copy_file throws when the target exists already, so a
  // test that calls this again for the same folder and version has to remove the folder first.
  fs::path Program(const fs::path& packageFolder, const std::string& own = "1.2.30.4") {
    const fs::path folder = packageFolder / own;
    fs::create_directories(folder);
    fs::copy_file(updatetest::SetupStandIn(), folder / "ZelcorTalkWandWebAdapter");
    return folder / "ZelcorTalkWandWebAdapter";
  }
  // A version folder with a tree in it.
  void Folder(const fs::path& folder) {
    // The nested file makes the folder non-empty, so only a recursive removal can get rid of it.
    fs::create_directories(folder / "sub");
    updatetest::WriteFile(folder / "sub" / "libfile.so", "x");
  }
  // The set makes comparisons independent of the order in which directory_iterator yields entries.
  // A link is listed under its own name and not followed.
  std::set<std::string> Entries(const fs::path& folder) const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // Collects the removal messages in the order they were logged, and on the way checks that each
  // came with level 3 and the class name used for removals, which differs from that of the
  // installation path line.
  std::vector<std::string> Removed() const {
    std::vector<std::string> messages;
    for (const auto& line : host_.Lines()) {
      if (line.function == "RemoveOldAdapterPackages") {
        EXPECT_EQ(line.level, 3);
        EXPECT_EQ(line.className, "ZekoTalkWandWebAdapterApp");
        messages.push_back(line.message);
      }
    }
    return messages;
  }

  testsupport::TempFolder root_{"zk-update-cleanup"};
  updatetest::RecordingUpdateHost host_;
};

TEST_F(OldPackageCleanup, RemovesOnlyOlderVersionFoldersAndNeverFollowsALink) {
  const fs::path packages = PackageFolder();
  const fs::path program = Program(packages);
  for (const char* name : {"1.0.0.1", "1.2.29.99", "1.3.0.0", "1.10.0.0", "1.2.30.5", "backup", "1.0.0", "0.9.0.0.1"}) {
    Folder(packages / name);
  }
  updatetest::WriteFile(packages / "0.9.0.0", "a file named as a version");
  Folder(root_ / "elsewhere");
  // The link has the name of an older version but leads out of the package folder. Both the link
  // and the tree behind it have to survive.
  fs::create_directory_symlink(root_ / "elsewhere", packages / "1.1.0.0");

  updatetest::TraceCapture trace;
  EXPECT_TRUE(adapter::RemoveOldAdapterPackagesOf(host_, program));
  EXPECT_EQ(Entries(packages), (std::set<std::string>{"1.2.30.4", "1.3.0.0", "1.10.0.0", "1.2.30.5", "backup", "1.0.0",
                                                      "0.9.0.0.1", "0.9.0.0", "1.1.0.0"}));
  EXPECT_TRUE(fs::exists(root_ / "elsewhere" / "sub" / "libfile.so"));
  EXPECT_TRUE(fs::exists(program));
  std::vector<std::string> removed = Removed();
  // The folders may be visited in any order, so the messages are sorted before they are compared.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"Folder " + (packages / "1.0.0.1").string() + " has been removed",
                                               "Folder " + (packages / "1.2.29.99").string() + " has been removed"}));
  EXPECT_TRUE(trace.Has("COMMENT Folder " + (packages / "1.0.0.1").string() + " has been removed"));
  const auto lines = host_.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].message, "Adapter's installation path: " + (packages / "1.2.30.4").string());
  EXPECT_EQ(lines[0].className, "ZeKoTalkWandWebAdapter");
  EXPECT_EQ(lines[0].function, "InstallationFolder");
}

TEST_F(OldPackageCleanup, NothingIsRemovedOutsideAVersionFolderOfThePackageFolder) {
  struct Case {
    const char* name;
    fs::path packageFolder;
    std::string own;
  };
  const std::vector<Case> cases = {
      {"package folder of another name", PackageFolder("OtherAdapter"), "1.2.30.4"},
      {"own folder not a version", PackageFolder(), "current"},
      {"own folder with three numbers", PackageFolder(), "1.2.30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path program = Program(c.packageFolder, c.own);
    Folder(c.packageFolder / "1.0.0.1");
    updatetest::RecordingUpdateHost host;
    EXPECT_FALSE(adapter::RemoveOldAdapterPackagesOf(host, program));
    EXPECT_TRUE(fs::exists(c.packageFolder / "1.0.0.1" / "sub" / "libfile.so"));
    // The last two cases share one package folder, so each case clears away what it made.
    fs::remove_all(c.packageFolder);
  }
  updatetest::TraceCapture trace;
  // An empty path is what a caller has when the program's own location could not be found: the
  // call returns false and traces the error.
  EXPECT_FALSE(adapter::RemoveOldAdapterPackagesOf(host_, fs::path()));
  EXPECT_TRUE(trace.Has("ERR 0 Failed to Get module file name."));
}

// A package folder as a system package lays it out: the "current" link to the version in use and
// the marker file beside the version folders. Neither is ever taken for a version folder: from the
// version folder itself only the older version goes, and through the link nothing at all.
TEST_F(OldPackageCleanup, ThePackagesCurrentLinkAndMarkerStayWhicheverWayTheProgramWasReached) {
  struct Case {
    const char* name;
    bool throughLink;
    std::set<std::string> left;
  };
  const std::vector<Case> cases = {
      {"from the version folder", false, {"1.2.30.4", "current", "installed-by-package"}},
      {"through the current link", true, {"1.0.0.1", "1.2.30.4", "current", "installed-by-package"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path packages = PackageFolder();
    // Both cases build the same package folder, and Program's copy would throw on the second round
    // if the first one's file were still there.
    fs::remove_all(packages);
    const fs::path program = Program(packages);
    Folder(packages / "1.0.0.1");
    // The target is relative, so it resolves against the folder that holds the link.
    fs::create_directory_symlink("1.2.30.4", packages / "current");
    updatetest::WriteFile(packages / "installed-by-package", "");
    updatetest::RecordingUpdateHost host;
    EXPECT_EQ(
        adapter::RemoveOldAdapterPackagesOf(host, c.throughLink ? packages / "current" / program.filename() : program),
        !c.throughLink);
    EXPECT_EQ(Entries(packages), c.left);
    EXPECT_TRUE(fs::is_symlink(packages / "current"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(packages / "installed-by-package")));
    EXPECT_TRUE(fs::exists(program));
  }
}

TEST_F(OldPackageCleanup, AFolderThatCannotBeRemovedIsReportedAndTheOthersAreStillRemoved) {
  const fs::path packages = PackageFolder();
  const fs::path program = Program(packages);
  Folder(packages / "1.0.0.1");
  Folder(packages / "1.0.0.2");
  // An immutable file cannot be unlinked even by root, whom plain permission bits would not stop.
  const setuptest::ImmutableFile locked(packages / "1.0.0.1" / "sub" / "libfile.so");
  if (!locked.Valid()) {
    GTEST_SKIP() << "needs root and a file system with immutable files";
  }
  // The result is true even though one of the two folders stays.
  EXPECT_TRUE(adapter::RemoveOldAdapterPackagesOf(host_, program));
  EXPECT_FALSE(fs::exists(packages / "1.0.0.2"));
  EXPECT_TRUE(fs::exists(packages / "1.0.0.1" / "sub" / "libfile.so"));
  std::vector<std::pair<int, std::string>> reports;
  for (const auto& line : host_.Lines()) {
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (line.message.rfind("Exception:", 0) == 0) {
      reports.emplace_back(line.level, line.message);
    }
  }
  EXPECT_EQ(reports, (std::vector<std::pair<int, std::string>>{
                         {2, "Exception:Operation not permitted when trying to remove folder 1.0.0.1"}}));
}

}  // namespace
