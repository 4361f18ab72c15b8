// The package the build makes, run as a person runs it: silently, per user, in a machine of its
// own below a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "HostManifests.h"
#include "SetupTestEnvironment.h"
#include "ZelcorTalkWandWebAdapterSetup/PayloadTable.h"
#include "runtime/AnonymousPipe.h"
#include "runtime/Process.h"

namespace setuptest {
namespace {

using setup::PayloadTable;

class RealPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_regular_file(ZK_SETUP_DIST_PACKAGE)) GTEST_SKIP() << "no package was built";
  }

  int RunSilently() const {
    runtime::Process::Options options;
    options.input = runtime::Redirect::Null();
    options.output = runtime::Redirect::File(environment_.Root() / "output", true);
    options.error = runtime::Redirect::File(environment_.Root() / "output", true);
    runtime::Process setup;
    if (!setup.Start({ZK_SETUP_DIST_PACKAGE, "/Silent"}, options) ||
        setup.Wait(std::chrono::seconds(60)) != runtime::Process::WaitResult::Ended || !setup.Status().Exited()) {
      return -1;
    }
    return setup.Status().Code();
  }
  std::filesystem::path VersionFolder() const {
    return environment_.Home() / ".local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter" / ZK_PROJECT_VERSION;
  }
  // Inode and modification time of every installed payload file.
  std::vector<std::pair<ino_t, std::int64_t>> Identities() const {
    std::vector<std::pair<ino_t, std::int64_t>> identities;
    for (const setup::PayloadFile& entry : PayloadTable::Groups()[0].files) {
      struct stat info {};
      ::stat((VersionFolder() / std::string(entry.name)).c_str(), &info);
      identities.emplace_back(info.st_ino,
                              static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec);
    }
    return identities;
  }

  SetupTestEnvironment environment_;
};

TEST_F(RealPackageTest, InstallsPerUserAndRefusesToReplaceTheRunningAdapterOfItsVersion) {
  ASSERT_EQ(RunSilently(), 0) << ReadText(environment_.Root() / "output");
  EXPECT_EQ(ReadText(environment_.Root() / "output"), "");

  for (const setup::PayloadFile& entry : PayloadTable::Groups()[0].files) {
    EXPECT_EQ(ModeOf(VersionFolder() / std::string(entry.name)), entry.mode) << entry.name;
  }
  EXPECT_EQ(ReadText(VersionFolder() / "manifest.json"), ReadText(ZK_SETUP_MANIFEST));
  EXPECT_EQ(ReadText(VersionFolder() / "AdapterAutoUpdate.cfg"), "AdminSetup = 0");
  for (const std::filesystem::path& manifest : UserManifests(environment_.Home())) {
    EXPECT_EQ(ManifestPath(manifest), (VersionFolder() / "ZelcorTalkWandWebAdapter").string()) << manifest;
  }

  // The installed adapter runs, as a browser starts it, with its port held open.
  runtime::AnonymousPipe port;
  ASSERT_TRUE(port.Create());
  runtime::Process::Options options;
  options.input = runtime::Redirect::Descriptor(port.ReadEnd());
  options.output = runtime::Redirect::Null();
  options.workingDirectory = VersionFolder();
  runtime::Process adapter;
  ASSERT_TRUE(adapter.Start({(VersionFolder() / "ZelcorTalkWandWebAdapter").string()}, options));
  port.TakeReadEnd().Close();
  const std::vector<std::pair<ino_t, std::int64_t>> before = Identities();
  EXPECT_NE(RunSilently(), 0);
  EXPECT_EQ(Identities(), before);
  EXPECT_EQ(adapter.Wait(std::chrono::milliseconds(0)), runtime::Process::WaitResult::TimedOut);

  // Once it has ended, the same version is installed over it.
  port.TakeWriteEnd().Close();
  adapter.KillAndWait();
  ASSERT_EQ(RunSilently(), 0) << ReadText(environment_.Root() / "output");
  EXPECT_NE(Identities(), before);
}

}  // namespace
}  // namespace setuptest
