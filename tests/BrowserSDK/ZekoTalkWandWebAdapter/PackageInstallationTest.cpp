// A per-user adapter stepping aside for a package installation: which program counts as a per-user
// one, which manifest "path" names something inside the per-user package folder, which files are
// read as manifests at all, and that only the manifests naming that folder go.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FileContents.h"
#include "ScratchMachine.h"
#include "TempFolder.h"
#include "ZekoTalkWandWebAdapter/PackageInstallation.h"

namespace {

namespace fs = std::filesystem;
namespace packaged = adapter::packaged;

// Serves both as the "name" inside the manifest and, with ".json" added, as its file name.
constexpr const char* kHost = "org.example.test.host";

// The path goes in without JSON escaping, so callers must pass one without quotes or backslashes.
std::string Manifest(const std::string& path) {
  return "{\n  \"name\": \"" + std::string(kHost) + "\",\n  \"description\": \"d\",\n  \"path\": \"" + path +
         "\",\n  \"type\": \"stdio\",\n  \"allowed_origins\": []\n}";
}

TEST(NamesPathInside, OnlyAPathBelowTheFolderAsWrittenCounts) {
  struct Case {
    const char* path;
    bool inside;
  };
  // Nothing creates these folders, so the answers have to come from the path as written and not
  // from what is on disk.
  const fs::path folder = "/home/u/.local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter";
  const std::vector<Case> cases = {
      {"/home/u/.local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter/1.0.3.0/ZelcorTalkWandWebAdapter", true},
      {"/home/u/.local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter/0.9.0.0/ZelcorTalkWandWebAdapter", true},
      {"/home/u/.local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter/anything", true},
      {"/home/u/.local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter", false},
      {"/home/u/.local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter/", false},
      {"/home/u/.local/share/Programs/Zelcor/ZelcorTalkWandWebAdapterOld/1.0.3.0/ZelcorTalkWandWebAdapter", false},
      {"/home/u/.local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter/../../../../bin/sh", false},
      {"/home/u/.local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter/1.0.3.0/../ZelcorTalkWandWebAdapter", false},
      {"/home/u/.local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter/./1.0.3.0/ZelcorTalkWandWebAdapter", false},
      {"/home/u/.local/share/Programs/Zelcor/./ZelcorTalkWandWebAdapter/1.0.3.0/ZelcorTalkWandWebAdapter", false},
      {"/opt/Zelcor/ZelcorTalkWandWebAdapter/current/ZelcorTalkWandWebAdapter", false},
      {"home/u/.local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter/1.0.3.0/ZelcorTalkWandWebAdapter", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(packaged::NamesPathInside(c.path, folder), c.inside) << c.path;
  }
  // A trailing slash gives a filesystem path an empty last component, which must not be demanded
  // of the path being tested.
  EXPECT_TRUE(packaged::NamesPathInside("/a/b/c", "/a/b/")) << "a folder given with a trailing slash";
  EXPECT_FALSE(packaged::NamesPathInside("/a/b/c", "a/b")) << "a relative folder names nothing";
  // A data folder given with a "." step is matched as the setup wrote it from the same value.
  EXPECT_TRUE(packaged::NamesPathInside("/a/./b/1.0.3.0/Z", "/a/./b"));
  // Both spellings lead to the same place, but the comparison is of the text, so a "." on one side
  // alone is no match.
  EXPECT_FALSE(packaged::NamesPathInside("/a/b/1.0.3.0/Z", "/a/./b"));
}

// Whatever lies in a manifest's place, only a regular file of the user's that is a JSON object
// with a string "path" gives one; nothing else is opened in a way that could block or follow a link.
TEST(ReadManifestPath, OnlyARegularSmallJsonObjectWithAStringPathIsRead) {
  testsupport::TempFolder scratch("zk-manifest-read");
  // A fully valid manifest, so the link case below can fail for no other reason than being a link.
  const fs::path target = scratch / "elsewhere.json";
  ASSERT_TRUE(testsupport::WriteFile(target, Manifest("/x/y")));
  struct Case {
    const char* name;
    // Gets a path whose parent folder exists and where nothing lies yet; the "missing" case leaves
    // it that way.
    std::function<void(const fs::path& manifest)> make;
    std::optional<std::string> path;
  };
  // The FIFO has no writer, so an ordinary blocking open for reading would hang the test here. In
  // the "trailing bytes" case the object itself is complete, and one extra brace after it is
  // enough to refuse the file.
  const std::vector<Case> cases = {
      {"a manifest", [](const fs::path& m) { testsupport::WriteFile(m, Manifest("/a/b")); }, "/a/b"},
      {"missing", [](const fs::path&) {}, std::nullopt},
      {"a link to a manifest", [&](const fs::path& m) { fs::create_symlink(target, m); }, std::nullopt},
      {"a folder", [](const fs::path& m) { fs::create_directory(m); }, std::nullopt},
      {"a FIFO", [](const fs::path& m) { ::mkfifo(m.c_str(), 0600); }, std::nullopt},
      {"not JSON", [](const fs::path& m) { testsupport::WriteFile(m, "path = /a/b"); }, std::nullopt},
      {"a JSON array", [](const fs::path& m) { testsupport::WriteFile(m, "[\"/a/b\"]"); }, std::nullopt},
      {"a number as path", [](const fs::path& m) { testsupport::WriteFile(m, "{\"path\": 7}"); }, std::nullopt},
      {"no path", [](const fs::path& m) { testsupport::WriteFile(m, "{\"name\": \"x\"}"); }, std::nullopt},
      {"trailing bytes", [](const fs::path& m) { testsupport::WriteFile(m, Manifest("/a/b") + "}"); }, std::nullopt},
      {"nested deeper than the reader goes",
       [](const fs::path& m) {
         // The "path" is valid and comes first, so a reader that stopped as soon as it had found
         // it would wrongly give "/a/b". The 1000 nested arrays behind it must make the whole file
         // unreadable.
         testsupport::WriteFile(m,
                                "{\"path\": \"/a/b\", \"x\": " + std::string(1000, '[') + std::string(1000, ']') + "}");
       },
       std::nullopt},
      {"just under the bound",
       [](const fs::path& m) {
         // Filled up with spaces to exactly 64 * 1024 = 65536 bytes, the largest size still read.
         // White space after the object is valid JSON, so the size alone decides.
         const std::string json = Manifest("/a/b");
         testsupport::WriteFile(m, json + std::string(64 * 1024 - json.size(), ' '));
       },
       "/a/b"},
      {"over the bound",
       [](const fs::path& m) {
         // The same text with one space more, 65537 bytes, is refused.
         const std::string json = Manifest("/a/b");
         testsupport::WriteFile(m, json + std::string(64 * 1024 - json.size() + 1, ' '));
       },
       std::nullopt},
  };
  // Numbers the folders so that no case sees another's file. The plain manifest has to stay the
  // first case, because folder "0" is used again after the loop.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = scratch / std::to_string(index++);
    fs::create_directories(folder);
    c.make(folder / (std::string(kHost) + ".json"));
    EXPECT_EQ(packaged::ReadManifestPath(folder, kHost), c.path);
  }
  // A link on the way to the folder is not walked through either.
  fs::create_directory_symlink(scratch / "0", scratch / "linked");
  // Read directly, the manifest gives its path, which shows that the refusal on the next line
  // comes from the link.
  EXPECT_EQ(packaged::ReadManifestPath(scratch / "0", kHost), std::optional<std::string>("/a/b"));
  EXPECT_EQ(packaged::ReadManifestPath(scratch / "linked", kHost), std::nullopt);
}

// Six user folders, each holding something else in the manifest's place: only the manifests
// naming the package folder go, and each of them is reported.
TEST(RemoveManifestsNaming, OnlyManifestsNamingThePackageFolderGo) {
  testsupport::TempFolder scratch("zk-manifest-removal");
  // This folder is never created: a manifest is judged by the path it names, not by whether a
  // program is there.
  const fs::path packages = scratch / "share/Programs/Zelcor/ZelcorTalkWandWebAdapter";
  const fs::path linkedTarget = scratch / "target.json";
  // The target names the package folder, so code that followed the link would take it for a
  // manifest to remove.
  ASSERT_TRUE(testsupport::WriteFile(linkedTarget, Manifest((packages / "1.0.3.0/ZelcorTalkWandWebAdapter").string())));
  struct Case {
    const char* folder;
    std::function<void(const fs::path& manifest)> make;
    bool removed;
  };
  // The "escape" path begins with the package folder but climbs out of it through "..", so its
  // manifest must stay. The "folder" case puts a directory that is not empty where the manifest
  // would be.
  const std::vector<Case> cases = {
      {"current", [&](const fs::path& m) { testsupport::WriteFile(m, Manifest((packages / "1.0.3.0/Z").string())); },
       true},
      {"older", [&](const fs::path& m) { testsupport::WriteFile(m, Manifest((packages / "1.0.2.0/Z").string())); },
       true},
      {"machine",
       [](const fs::path& m) { testsupport::WriteFile(m, Manifest("/opt/Zelcor/ZelcorTalkWandWebAdapter/current/Z")); },
       false},
      {"escape",
       [&](const fs::path& m) { testsupport::WriteFile(m, Manifest((packages / "../../../../evil").string())); },
       false},
      {"link", [&](const fs::path& m) { fs::create_symlink(linkedTarget, m); }, false},
      {"folder", [](const fs::path& m) { fs::create_directories(m / "inside"); }, false},
  };
  std::vector<chrome::HostManifestLocation> locations;
  std::set<fs::path> expectedRemoved;
  for (const Case& c : cases) {
    const fs::path folder = scratch / "config" / c.folder;
    fs::create_directories(folder);
    c.make(folder / (std::string(kHost) + ".json"));
    locations.push_back({c.folder, chrome::Scope::User, folder, chrome::ManifestKind::Chromium});
    if (c.removed) expectedRemoved.insert(folder / (std::string(kHost) + ".json"));
  }
  // This folder does not exist on disk. A browser that was never set up must lead to neither a
  // removal nor a reported failure.
  locations.push_back({"absent", chrome::Scope::User, scratch / "config" / "absent", chrome::ManifestKind::Firefox});

  std::set<fs::path> reported;
  for (const packaged::ManifestRemoval& removal : packaged::RemoveManifestsNaming(locations, kHost, {packages})) {
    // A removal that is reported must also have succeeded; the result would tell of a manifest
    // that was found but could not be deleted.
    EXPECT_TRUE(removal.result) << removal.manifest;
    reported.insert(removal.manifest);
  }
  // Comparing whole sets catches a manifest that was left out as well as one reported without
  // reason.
  EXPECT_EQ(reported, expectedRemoved);
  for (const Case& c : cases) {
    const fs::path manifest = scratch / "config" / c.folder / (std::string(kHost) + ".json");
    std::error_code error;
    // symlink_status looks at the link itself and not at its target, so the "link" case shows
    // whether the link was deleted. With the error code given, a missing file does not throw.
    EXPECT_EQ(fs::exists(fs::symlink_status(manifest, error)), !c.removed) << c.folder;
  }
  EXPECT_TRUE(fs::exists(linkedTarget)) << "a link's target is never touched";
  // The content must survive too, which a recursive delete would not allow.
  EXPECT_TRUE(fs::exists(scratch / "config/folder" / (std::string(kHost) + ".json") / "inside"));
}

// Only a program in a version folder of the per-user package folder is a per-user adapter,
// however the path to it was reached.
TEST(IsPerUserProgram, AVersionFolderOfThePerUserPackageFolderAlone) {
  testsupport::TempFolder scratch("zk-per-user-program");
  const fs::path data = scratch / "share";
  const fs::path packages = data / "Programs/Zelcor/ZelcorTalkWandWebAdapter";
  fs::create_directories(packages / "1.0.3.0");
  // A real folder, not a link, so "current" is refused for not being a version name.
  fs::create_directories(packages / "current");
  // The same folder names below a different data folder; the program there must not count although
  // its path ends alike.
  fs::create_directories(scratch / "other/Programs/Zelcor/ZelcorTalkWandWebAdapter/1.0.3.0");
  // A second way to the same data folder. A program reached through it still counts, so a plain
  // comparison of the two texts would not be enough.
  fs::create_directory_symlink(data, scratch / "linked-share");
  struct Case {
    fs::path program;
    bool perUser;
  };
  const std::vector<Case> cases = {
      {packages / "1.0.3.0/ZelcorTalkWandWebAdapter", true},
      {scratch / "linked-share/Programs/Zelcor/ZelcorTalkWandWebAdapter/1.0.3.0/ZelcorTalkWandWebAdapter", true},
      {packages / "current/ZelcorTalkWandWebAdapter", false},
      {packages / "ZelcorTalkWandWebAdapter", false},
      {scratch / "other/Programs/Zelcor/ZelcorTalkWandWebAdapter/1.0.3.0/ZelcorTalkWandWebAdapter", false},
      {packages / "1.0.9.0/ZelcorTalkWandWebAdapter", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(packaged::IsPerUserProgram(c.program, data), c.perUser) << c.program;
  }
}

// The marker makes a package installation only as a regular file of root's; the per-user adapter
// is superseded only when both hold.
TEST(SupersededByPackage, APerUserProgramAndARootOwnedMarkerBoth) {
  // Files written by this test belong to the user who runs it, so without root the "marker" case
  // could not produce a valid marker.
  if (::geteuid() != 0) GTEST_SKIP() << "a marker of root's needs root";
  struct Case {
    const char* name;
    std::function<void(const fs::path& marker)> make;
    bool superseded;
  };
  const std::vector<Case> cases = {
      {"no marker", [](const fs::path&) {}, false},
      {"the marker", [](const fs::path& m) { testsupport::WriteFile(m, ""); }, true},
      {"a link as marker",
       [](const fs::path& m) {
         // The target is itself a regular file of root's, so what rules this case out is the link.
         // Its relative name is resolved in the marker's own folder.
         testsupport::WriteFile(m.parent_path() / "real", "");
         fs::create_symlink("real", m);
       },
       false},
      {"a folder as marker", [](const fs::path& m) { fs::create_directory(m); }, false},
      {"a marker of another user's",
       [](const fs::path& m) {
         testsupport::WriteFile(m, "");
         // Any owner other than 0 will do; the id needs no account. A failing ASSERT here leaves
         // just the lambda, and the test goes on.
         ASSERT_EQ(::chown(m.c_str(), 4242, 4242), 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each case, so no marker is left over from the one before.
    testsupport::ScratchMachine machine("zk-superseded");
    // SupersededByPackage is given just the program, so the per-user data folder has to be in
    // place before it is called.
    machine.SetDataHome(machine / "share");
    const fs::path packages = machine.System("/opt/Zelcor/ZelcorTalkWandWebAdapter");
    fs::create_directories(packages);
    c.make(packages / "installed-by-package");
    const fs::path perUser = machine / "share/Programs/Zelcor/ZelcorTalkWandWebAdapter/1.0.3.0";
    fs::create_directories(perUser);
    EXPECT_EQ(packaged::MachineHasPackageInstallation(), c.superseded);
    // The program lies in a per-user version folder in every case, so here the answer depends on
    // the marker alone. The next check turns this round and keeps the marker but takes a program
    // from the machine's folder.
    EXPECT_EQ(packaged::SupersededByPackage(perUser / "ZelcorTalkWandWebAdapter"), c.superseded);
    EXPECT_FALSE(packaged::SupersededByPackage(packages / "1.0.3.0/ZelcorTalkWandWebAdapter"))
        << "the machine's own adapter is no per-user one";
  }
}

}  // namespace
