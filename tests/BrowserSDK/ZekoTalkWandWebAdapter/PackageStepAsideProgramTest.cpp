// The real adapter program on a scratch machine whose package folder may hold the marker of a
// system package: a per-user adapter takes its own host manifests back and updates itself no
// more, and the package's own adapter, started through the "current" link, never updates either.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AdapterProcess.h"
#include "FileContents.h"
#include "LoopbackServer.h"
#include "ScratchMachine.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kHost = ZK_NATIVE_HOST_NAME;
constexpr const char* kSetupName = "/ZelcorTalkWandWebAdapterSetup_99.0.0.0.run";
constexpr const char* kPackageWarning =
    "Adapter auto-update is not possible due to a package installation of the Adapter on this computer.";
constexpr const char* kCentralWarning =
    "Adapter auto-update is not possible due to 'Central Deployment' installation of the Adapter.";
// Ends with a blank, so what follows it on a trace line is exactly the manifest's path.
constexpr const char* kRemovedLine =
    "A package installation manages the adapter on this computer; removed the user's host manifest ";

std::string ChromiumManifest(const fs::path& program) {
  return "{\n  \"name\": \"" + std::string(kHost) + "\",\n  \"description\": \"d\",\n  \"path\": \"" +
         program.string() + "\",\n  \"type\": \"stdio\",\n  \"allowed_origins\": [\"chrome-extension://x/\"]\n}";
}

// Firefox lists the extensions it allows under "allowed_extensions", where Chromium browsers have
// "allowed_origins". The "path" that decides about removal is in the same place in both.
std::string FirefoxManifest(const fs::path& program) {
  return "{\n  \"name\": \"" + std::string(kHost) + "\",\n  \"description\": \"d\",\n  \"path\": \"" +
         program.string() + "\",\n  \"type\": \"stdio\",\n  \"allowed_extensions\": [\"a@example.org\"]\n}";
}

// rfind with position 0 tests the beginning of the message. The " [" belongs to the match, as the
// source line follows the text there, so a longer message that merely starts alike does not count.
bool IsLogLine(const Json::Value& frame, const std::string& text) {
  return frame["type"].asInt() == kLogMessage && frame["logMessage"].asString().rfind(text + " [", 0) == 0;
}

// Looks at the entry itself, so a link counts as there even if its target is gone.
bool IsThere(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (line.find(part) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// The registration of a control device also carries the address of the setup on offer, which is
// what sets off the update check.
Json::Value Registration(const std::string& url) {
  Json::Value request = Request(kGetControlDevice, 7);
  request["adapterURL"] = url;
  return request;
}

class PackageStepAside : public testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running.
  void SetUp() override {
    // The marker counts only as a file of root's.
    if (::geteuid() != 0) GTEST_SKIP() << "the package's marker is a file of root's";
  }
  // A server that counts the requests for the newer package's setup, answering 404.
  static std::unique_ptr<testsupport::LoopbackServer> CountingServer() {
    // EXPECT and not ASSERT, because a fatal assertion cannot return from a function that gives
    // back a value.
    auto server = std::make_unique<testsupport::LoopbackServer>();
    EXPECT_TRUE(server->Valid());
    // The request is recorded but no setup is delivered, so an adapter that does try to update
    // cannot install anything.
    server->ServeStatus(kSetupName, 404);
    return server;
  }

  fs::path Home() const { return machine_ / "home"; }
  fs::path PerUserPackages() const { return Home() / ".local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter"; }
  fs::path MachinePackages() const { return machine_.System("/opt/Zelcor/ZelcorTalkWandWebAdapter"); }
  fs::path Marker() const { return MachinePackages() / "installed-by-package"; }
  fs::path ManifestIn(const std::string& folder) const { return Home() / folder / (std::string(kHost) + ".json"); }

  // The adapter program with its trace log on; the log is written beside the program.
  AdapterProcess::Options Options(const fs::path& program) const {
    AdapterProcess::Options options;
    options.program = program;
    options.traceLog = true;
    // A fixed locale keeps the program independent of the language settings of the machine running
    // the test.
    options.environment["LC_ALL"] = "C";
    options.workingDirectory = program.parent_path();
    return options;
  }

  // Every path of the fixture lies below this scratch machine, so the real home folder and the
  // real /opt stay out of it.
  testsupport::ScratchMachine machine_{"zk-package-step-aside"};
};

// A per-user install with manifests in every user folder, and a package folder with or without
// its marker: only a per-user adapter on a machine the package manages removes the manifests that
// name the per-user install (any version), and only those, and updates itself no more.
TEST_F(PackageStepAside, APerUserAdapterRemovesOnlyItsOwnManifestsWhileAPackageManagesTheMachine) {
  enum class MarkerKind { None, RootFile, Link };
  struct Case {
    const char* name;
    // Link stands for a marker that exists but is a symbolic link, which must count as no package
    // at all.
    MarkerKind marker;
    bool perUser;  // started from the per-user install, else from a copy elsewhere
    bool stepsAside;
  };
  // Stepping aside needs both a genuine marker and a start from the per-user folder. The three
  // other cases each lack one of the two.
  const std::vector<Case> cases = {
      {"per-user adapter, package installed", MarkerKind::RootFile, true, true},
      {"per-user adapter, no package", MarkerKind::None, true, false},
      {"per-user adapter, a link as marker", MarkerKind::Link, true, false},
      {"adapter from elsewhere, package installed", MarkerKind::RootFile, false, false},
  };
  const std::string version = "1.0.3.0";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one machine, so all three trees are emptied first. This also removes the
    // trace log beside the program, whose old removal lines would otherwise be counted again.
    fs::remove_all(Home());
    fs::remove_all(machine_.System());
    fs::remove_all(machine_ / "elsewhere");
    fs::create_directories(MachinePackages() / version);
    if (c.marker == MarkerKind::RootFile) {
      ASSERT_TRUE(testsupport::WriteFile(Marker(), ""));
    } else if (c.marker == MarkerKind::Link) {
      // The link leads to a regular file of root's, so the marker is refused for being a link and
      // not for what it points to.
      ASSERT_TRUE(testsupport::WriteFile(MachinePackages() / "marker-file", ""));
      fs::create_symlink("marker-file", Marker());
    }
    // Copied in even when the adapter is started from elsewhere, because the manifests name this
    // program and the test checks at the end that it is still there.
    const fs::path perUser = AdapterProcess::CopyProgramTo(PerUserPackages() / version);
    const fs::path program = c.perUser ? perUser : AdapterProcess::CopyProgramTo(machine_ / "elsewhere" / version);
    // Just a path for a manifest to name; no such program is created. A manifest left by an
    // earlier version has to go as well.
    const fs::path older = PerUserPackages() / "1.0.2.0" / "ZelcorTalkWandWebAdapter";
    const fs::path linkTarget = machine_ / "elsewhere" / "linked.json";
    ASSERT_TRUE(testsupport::WriteFile(linkTarget, ChromiumManifest(perUser)));

    struct Manifest {
      std::string folder;
      bool named;  // names the per-user install: goes when the adapter steps aside
    };
    // The order matters, as the entries are filled by index below: 0 names the current version, 1
    // the older one, 2 is the Firefox form, 3 names the machine's adapter, 4 is a link and 5 a
    // folder.
    const std::vector<Manifest> manifests = {
        {".config/chromium/NativeMessagingHosts", true},
        {".config/google-chrome/NativeMessagingHosts", true},
        {".mozilla/native-messaging-hosts", true},
        {".config/microsoft-edge/NativeMessagingHosts", false},
        {".config/BraveSoftware/Brave-Browser/NativeMessagingHosts", false},
        {".config/vivaldi/NativeMessagingHosts", false},
    };
    ASSERT_TRUE(testsupport::WriteFile(ManifestIn(manifests[0].folder), ChromiumManifest(perUser)));
    ASSERT_TRUE(testsupport::WriteFile(ManifestIn(manifests[1].folder), ChromiumManifest(older)));
    ASSERT_TRUE(testsupport::WriteFile(ManifestIn(manifests[2].folder), FirefoxManifest(perUser)));
    ASSERT_TRUE(testsupport::WriteFile(ManifestIn(manifests[3].folder),
                                       ChromiumManifest(MachinePackages() / "current/ZelcorTalkWandWebAdapter")));
    fs::create_directories(ManifestIn(manifests[4].folder).parent_path());
    // The target names the per-user program, so following the link would make this manifest look
    // like one to remove.
    fs::create_symlink(linkTarget, ManifestIn(manifests[4].folder));
    // Creates a folder under the manifest's own name, with no file in it.
    fs::create_directories(ManifestIn(manifests[5].folder));

    const std::unique_ptr<testsupport::LoopbackServer> server = CountingServer();
    {
      // The inner scope ends the adapter's life before the server's record and the trace log are
      // examined.
      AdapterProcess adapter(Options(program));
      adapter.Send(Registration(server->Url(kSetupName)));
      bool replied = false;
      bool updateEnded = false;
      // The reply and the end of the update check may come in either order, so each flag stays set
      // once its frame was seen. An adapter that steps aside ends the check with the package
      // warning, any other with a notification.
      adapter.ReceiveUntil([&](const Json::Value& frame) {
        replied = replied || frame["type"].asInt() == kGetControlDevice + 1;
        updateEnded =
            updateEnded || (c.stepsAside ? IsLogLine(frame, kPackageWarning) : frame["type"].asInt() == kNotification);
        return replied && updateEnded;
      });
      // The end of its input tells the adapter to finish, so this has to come before the wait for
      // its exit.
      adapter.CloseInputAndDrain();
      EXPECT_EQ(adapter.WaitForExit(), 0);
    }
    // Works in both directions: an adapter that steps aside must not have asked for the setup, and
    // one that does not must have.
    EXPECT_EQ(server->RequestedPaths().empty(), c.stepsAside)
        << "a per-user adapter that steps aside downloads nothing";

    const std::string trace = testsupport::ReadFile(program.parent_path() / "ZelcorTalkWandWebAdapter.log");
    std::set<std::string> removedLines;
    for (const std::string& line : LinesWith(trace, kRemovedLine)) {
      // LinesWith has already picked lines that contain the text, so find cannot fail here. What
      // is left after it is the path of the removed manifest.
      removedLines.insert(line.substr(line.find(kRemovedLine) + std::string(kRemovedLine).size()));
    }
    std::set<std::string> expectedLines;
    for (const Manifest& manifest : manifests) {
      // A manifest goes when the adapter steps aside and the manifest names the per-user install.
      // With a package but a program from elsewhere, for example, all six stay and no removal is
      // logged.
      const bool gone = c.stepsAside && manifest.named;
      EXPECT_EQ(IsThere(ManifestIn(manifest.folder)), !gone) << manifest.folder;
      if (gone) expectedLines.insert(ManifestIn(manifest.folder).string());
    }
    EXPECT_EQ(removedLines, expectedLines) << trace;
    EXPECT_TRUE(IsThere(linkTarget)) << "a link's target is never touched";
    EXPECT_TRUE(IsThere(perUser)) << "the per-user installation itself stays";
    EXPECT_EQ(IsThere(Marker()), c.marker != MarkerKind::None);
    // The warning must be in the trace log exactly once, as an error with code 0, and not at all
    // when the adapter does not step aside.
    EXPECT_EQ(LinesWith(trace, "ERR 0 Adapter auto-update is not possible due to a package installation").size(),
              c.stepsAside ? 1U : 0U)
        << trace;
  }
}

// The package's layout: the version folder with "AdminSetup = 1", reached through the relative
// "current" link as the browser starts it, an older version folder beside it and the marker. The
// registration with a newer package's URL only warns: nothing is downloaded, nothing of the
// package folder goes.
TEST_F(PackageStepAside, ThePackagesAdapterStartedThroughCurrentWarnsAndDownloadsNothing) {
  const fs::path versionFolder = MachinePackages() / "1.0.3.0";
  AdapterProcess::CopyProgramTo(versionFolder);
  // With this setting the adapter gives the central deployment warning, which is why the test
  // waits for that text and not for the package one.
  ASSERT_TRUE(testsupport::WriteFile(versionFolder / "AdapterAutoUpdate.cfg", "AdminSetup = 1"));
  // An older version beside the running one, there to show that the adapter does not tidy up in
  // the package's folder.
  fs::create_directories(MachinePackages() / "1.0.2.0");
  fs::create_symlink("1.0.3.0", MachinePackages() / "current");
  ASSERT_TRUE(testsupport::WriteFile(Marker(), ""));

  const std::unique_ptr<testsupport::LoopbackServer> server = CountingServer();
  AdapterProcess adapter(Options(MachinePackages() / "current/ZelcorTalkWandWebAdapter"));
  adapter.Send(Registration(server->Url(kSetupName)));
  bool replied = false;
  bool warned = false;
  // Waits for both frames in whichever order they come, since either alone would leave the other
  // half of the behaviour untested.
  adapter.ReceiveUntil([&](const Json::Value& frame) {
    replied = replied || frame["type"].asInt() == kGetControlDevice + 1;
    warned = warned || IsLogLine(frame, kCentralWarning);
    return replied && warned;
  });
  for (const Json::Value& frame : adapter.CloseInputAndDrain()) {
    // This message would mean that the adapter had gone on to look for old version folders, and a
    // notification that it had gone on with the update.
    EXPECT_FALSE(IsLogLine(frame, "Checking for outdated Adapter packages.")) << Compact(frame);
    EXPECT_NE(frame["type"].asInt(), kNotification) << Compact(frame);
  }
  EXPECT_EQ(adapter.WaitForExit(), 0);
  EXPECT_TRUE(server->RequestedPaths().empty());
  // A directory is listed in no fixed order, so the names are collected in a set. The trace log
  // lies inside the version folder and does not appear among them.
  std::set<std::string> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(MachinePackages())) {
    entries.insert(entry.path().filename().string());
  }
  EXPECT_EQ(entries, (std::set<std::string>{"1.0.2.0", "1.0.3.0", "current", "installed-by-package"}));
  // The names alone would not show it if "current" had been replaced by a real folder.
  EXPECT_TRUE(fs::is_symlink(MachinePackages() / "current"));
  // The program was started through "current", so a log written beside it ends up in the version
  // folder the link leads to.
  const std::string trace = testsupport::ReadFile(versionFolder / "ZelcorTalkWandWebAdapter.log");
  EXPECT_EQ(LinesWith(trace, kRemovedLine).size(), 0U) << "the package's adapter has nothing to step aside for";
}

}  // namespace
