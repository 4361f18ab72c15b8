// The package the build makes, run as a person runs it: silently, per user, in a machine of its
// own below a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Eventually.h"
#include "HostManifests.h"
#include "ImmutableFile.h"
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

  int RunSilently() const { return Run({"/Silent"}); }
  // Without a terminal: the texts go out as lines into the output file.
  int Run(const std::vector<std::string>& switches) const {
    runtime::Process::Options options;
    options.environment =
        runtime::Process::EnvironmentWith({{"LANG", "en_US.UTF-8"}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}});
    options.input = runtime::Redirect::Null();
    options.output = runtime::Redirect::File(environment_.Root() / "output", true);
    options.error = runtime::Redirect::File(environment_.Root() / "output", true);
    runtime::Process setup;
    std::vector<std::string> arguments{ZK_SETUP_DIST_PACKAGE};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    if (!setup.Start(arguments, options) ||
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

  // Once it has ended, the same version is installed over it. The kernel may hold the program's
  // image a moment after the reap (a sanitized adapter's large mappings take time to tear down),
  // so the install waits for the file to be free as the setup itself would find it.
  port.TakeWriteEnd().Close();
  adapter.KillAndWait();
  const std::filesystem::path program = VersionFolder() / "ZelcorTalkWandWebAdapter";
  ASSERT_TRUE(Eventually([&] {
    const int fd = ::open(program.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno != ETXTBSY;
    ::close(fd);
    return true;
  })) << "the ended adapter's image stays busy";
  ASSERT_EQ(RunSilently(), 0) << ReadText(environment_.Root() / "output");
  EXPECT_NE(Identities(), before);
}

TEST_F(RealPackageTest, RootInstallsForAllUsersAndUninstallsOnlyWhatIsOursOnceNothingBlocksIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "a per-machine install needs root";
  const std::filesystem::path policy = environment_.System("/etc/opt/chrome/policies/managed/corporate.json");
  const std::string corporate =
      "{\"ExtensionInstallForcelist\": [\"abcdefghijklmnopabcdefghijklmnop;https://example.org/u\"]}";
  WriteText(policy, corporate);
  ASSERT_EQ(Run({"/CentralDeployment", "/Silent"}), 0) << ReadText(environment_.Root() / "output");

  const std::filesystem::path versionFolder =
      environment_.System("/opt/Zelcor/ZelcorTalkWandWebAdapter") / ZK_PROJECT_VERSION;
  for (const setup::PayloadFile& entry : PayloadTable::Groups()[0].files) {
    struct stat info {};
    ASSERT_EQ(::stat((versionFolder / std::string(entry.name)).c_str(), &info), 0) << entry.name;
    EXPECT_EQ(info.st_uid, 0U);
    EXPECT_EQ(info.st_mode & 07777, entry.mode) << entry.name;
  }
  EXPECT_EQ(ReadText(versionFolder / "AdapterAutoUpdate.cfg"), "AdminSetup = 1");
  for (const std::filesystem::path& manifest : MachineManifests(environment_)) {
    EXPECT_EQ(ManifestPath(manifest), (versionFolder / "ZelcorTalkWandWebAdapter").string()) << manifest;
  }
  const std::string forced = ReadText(policy);
  EXPECT_NE(forced.find(ZK_EXTENSION_ID_PRODUCTION), std::string::npos) << forced;

  {
    // A file the removal cannot take: the uninstall fails with the system's text and leaves
    // registration and policy.
    ImmutableFile locked(versionFolder / "ZelcorTalkWandWebAdapter.ini");
    if (!locked.Valid()) GTEST_SKIP() << "this file system keeps no immutable flag";
    std::filesystem::remove(environment_.Root() / "output");
    EXPECT_NE(Run({"/Uninstall"}), 0);
    const std::string output = ReadText(environment_.Root() / "output");
    EXPECT_NE(output.find(std::string("Uninstalling the Zelcor TalkWand Web Adapter failed. ") + std::strerror(EPERM)),
              std::string::npos)
        << output;
    for (const std::filesystem::path& manifest : MachineManifests(environment_)) {
      EXPECT_TRUE(std::filesystem::exists(manifest)) << manifest;
    }
    EXPECT_EQ(ReadText(policy), forced);
  }

  ASSERT_EQ(Run({"/Uninstall", "/Silent"}), 0) << ReadText(environment_.Root() / "output");
  EXPECT_TRUE(Listing(environment_.System("/opt/Zelcor")).empty());
  for (const std::filesystem::path& manifest : MachineManifests(environment_)) {
    EXPECT_FALSE(std::filesystem::exists(manifest)) << manifest;
  }
  EXPECT_EQ(ReadText(policy).find(ZK_EXTENSION_ID_PRODUCTION), std::string::npos);
  EXPECT_NE(ReadText(policy).find("abcdefghijklmnopabcdefghijklmnop;https://example.org/u"), std::string::npos);
}

}  // namespace
}  // namespace setuptest
