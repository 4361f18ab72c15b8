// The release package on minimal Debian systems (debootstrap's minbase, nothing added), as on a
// user's fresh machine: the setup must start and install with what such a system has, the adapter
// it installs must answer the browser and tell its version, and an install for all users must
// register the adapter with every browser. The systems are the folders that ZK_PORTABILITY_SYSTEMS
// names, separated by colons (`./run portability` makes them and names them); every test works on
// a scratch copy of one. chroot needs root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <json/value.h>

#include "FileContents.h"
#include "FrameChannel.h"
#include "JsonFrames.h"
#include "MessageKinds.h"
#include "ScratchSystem.h"
#include "runtime/AnonymousPipe.h"
#include "runtime/Process.h"

namespace portability {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr const char* kAdapter = "ZelcorTalkWandWebAdapter";
constexpr const char* kVersion = ZK_PROJECT_VERSION;
constexpr const char* kPackageFolder = "Programs/Zelcor/ZelcorTalkWandWebAdapter";

std::string MachineAdapter() {
  return std::string("/opt/Zelcor/ZelcorTalkWandWebAdapter/") + kVersion + "/" + kAdapter;
}

// Where the browsers look for host manifests: below the user's ~/.config, and for every user.
const char* const kUserManifestFolders[] = {
    "google-chrome/NativeMessagingHosts", "chromium/NativeMessagingHosts", "microsoft-edge/NativeMessagingHosts",
    "BraveSoftware/Brave-Browser/NativeMessagingHosts", "vivaldi/NativeMessagingHosts"};
const char* const kMachineManifestFolders[] = {
    "/etc/opt/chrome/native-messaging-hosts", "/etc/chromium/native-messaging-hosts",
    "/etc/opt/edge/native-messaging-hosts", "/etc/opt/vivaldi/native-messaging-hosts"};

using testsupport::ReadFile;

// The suite's name, as gtest takes a name.
std::string SystemName(const ::testing::TestParamInfo<CachedSystem>& system) {
  return TestName(system.param.name, "system" + std::to_string(system.index));
}

class PortabilityTest : public ::testing::TestWithParam<CachedSystem> {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0U) << "chroot needs root";
    ASSERT_TRUE(fs::is_regular_file(ZK_SETUP_DIST_PACKAGE)) << "no package was built: " << ZK_SETUP_DIST_PACKAGE;
    system_.emplace(GetParam().folder);
    ASSERT_TRUE(system_->Valid()) << system_->Problem();
    std::string problem;
    user_ = system_->AddUser("talkwand", problem);
    ASSERT_TRUE(user_) << problem;
    const std::optional<std::string> package = system_->CopyIn(ZK_SETUP_DIST_PACKAGE, "/tmp");
    ASSERT_TRUE(package) << "the package could not be copied into " << system_->Root();
    package_ = *package;
  }

  std::string UserAdapter() const {
    return user_->home + "/.local/share/" + kPackageFolder + "/" + kVersion + "/" + kAdapter;
  }

  SystemRun InstallForTheUser() const { return system_->Run({package_, "/Silent"}, &*user_); }

  // What the adapter's own steps start from; fails the test with the setup's words when it fails.
  void InstalledForTheUser() const {
    const SystemRun install = InstallForTheUser();
    ASSERT_TRUE(install.Succeeded()) << "the per-user install failed\n" << install.Describe();
  }

  // The adapter of the user's install, started as the browser starts it: pipes on its standard
  // input and output; its standard error goes to a file of the scratch folder.
  bool StartUserAdapter(runtime::Process& adapter, testsupport::FrameChannel& frames, const fs::path& errors) const {
    runtime::AnonymousPipe input;
    runtime::AnonymousPipe output;
    if (!input.Create() || !output.Create()) {
      return false;
    }
    runtime::Process::Options options;
    options.input = runtime::Redirect::Descriptor(input.ReadEnd());
    options.output = runtime::Redirect::Descriptor(output.WriteEnd());
    options.error = runtime::Redirect::File(errors);
    if (!system_->Start(adapter, {UserAdapter()}, &*user_, options)) {
      return false;
    }
    // The adapter's ends close with the pipes here, so that it is alone on them.
    frames = testsupport::FrameChannel(input.TakeWriteEnd(), output.TakeReadEnd());
    return true;
  }

  // Each folder holds our host manifest, naming the host and the installed adapter by its path in
  // the system.
  void ExpectManifestsNaming(const std::vector<std::string>& folders, const std::string& adapter) const {
    for (const std::string& folder : folders) {
      const std::string manifest = folder + "/" + ZK_NATIVE_HOST_NAME + ".json";
      const std::optional<Json::Value> parsed = testsupport::ParseFrame(ReadFile(system_->Outside(manifest)));
      if (!parsed) {
        ADD_FAILURE() << manifest << " is missing or no JSON";
        continue;
      }
      EXPECT_EQ((*parsed)["name"].asString(), ZK_NATIVE_HOST_NAME) << manifest;
      EXPECT_EQ((*parsed)["path"].asString(), adapter) << manifest;
      EXPECT_EQ((*parsed)["type"].asString(), "stdio") << manifest;
    }
  }

  std::optional<ScratchSystem> system_;
  std::optional<SystemUser> user_;
  std::string package_;
};

TEST_P(PortabilityTest, SetupStartsAndInstallsSilentlyForAnOrdinaryUser) {
  const SystemRun install = InstallForTheUser();
  ASSERT_TRUE(install.Succeeded()) << install.Describe();
  EXPECT_TRUE(install.Silent()) << install.Describe();

  struct stat adapter {};
  ASSERT_EQ(::stat(system_->Outside(UserAdapter()).c_str(), &adapter), 0) << UserAdapter() << " is missing";
  EXPECT_TRUE(S_ISREG(adapter.st_mode)) << UserAdapter();
  EXPECT_EQ(adapter.st_uid, user_->uid) << UserAdapter() << " is not the user's own";
  EXPECT_NE(adapter.st_mode & S_IXUSR, 0U) << UserAdapter() << " is not executable";
  std::vector<std::string> folders;
  for (const char* folder : kUserManifestFolders) {
    folders.push_back(user_->home + "/.config/" + folder);
  }
  ExpectManifestsNaming(folders, UserAdapter());
}

TEST_P(PortabilityTest, InstalledAdapterAnswersTheRegistrationWithItsVersion) {
  ASSERT_NO_FATAL_FAILURE(InstalledForTheUser());
  const fs::path errors = system_->ScratchFile("adapter-errors");
  runtime::Process adapter;
  testsupport::FrameChannel frames;
  ASSERT_TRUE(StartUserAdapter(adapter, frames, errors));

  ASSERT_TRUE(frames.Send(testsupport::Compact(testsupport::Request(kGetControlDevice, 7))))
      << "the adapter does not read its input\n"
      << ReadFile(errors);
  const testsupport::ReceivedFrames received = testsupport::ReceiveUntil(
      frames, [](const Json::Value& frame) { return testsupport::IsOfType(frame, kGetControlDevice + 1); },
      seconds(20));
  ASSERT_TRUE(received.found) << received.problem << "\nstandard error: " << ReadFile(errors);
  const Json::Value& reply = received.frames.back();
  EXPECT_EQ(reply["senderId"].asUInt(), 7U) << testsupport::Compact(reply);
  EXPECT_EQ(reply["errorCode"].asInt(), 0) << testsupport::Compact(reply);
  EXPECT_EQ(reply["adapterVersion"], testsupport::AdapterVersionOf(kVersion)) << testsupport::Compact(reply);

  // The port closes: the adapter ends by itself, and well.
  frames.CloseInput();
  ASSERT_EQ(adapter.Wait(seconds(20)), runtime::Process::WaitResult::Ended);
  EXPECT_EQ(adapter.Status().ShellCode(), 0) << ReadFile(errors);
}

// A minimal system has no libcurl: the adapter, which opens it only for a download, starts and
// serves as ever, and its update ends as "No session" with the reason in the trace log.
TEST_P(PortabilityTest, WithoutLibcurlTheUpdateEndsAsNoSessionAndTheTraceLogSaysWhy) {
  for (const char* folder : {"/usr/lib", "/lib"}) {
    std::error_code error;
    for (fs::recursive_directory_iterator entry(system_->Outside(folder), error), end; !error && entry != end;
         entry.increment(error)) {
      ASSERT_NE(entry->path().filename(), "libcurl.so.4") << "this system has libcurl: " << entry->path();
    }
  }
  ASSERT_NO_FATAL_FAILURE(InstalledForTheUser());
  // Tracing on in the installed settings; the log goes beside them.
  const fs::path versionFolder = system_->Outside(fs::path(UserAdapter()).parent_path().string());
  std::string settings = ReadFile(versionFolder / "ZelcorTalkWandWebAdapter.ini");
  const std::size_t enable = settings.find("Enable=no");
  ASSERT_NE(enable, std::string::npos) << settings;
  settings.replace(enable, std::string("Enable=no").size(), "Enable=yes");
  ASSERT_TRUE(testsupport::WriteFile(versionFolder / "ZelcorTalkWandWebAdapter.ini", settings));

  const fs::path errors = system_->ScratchFile("adapter-errors");
  runtime::Process adapter;
  testsupport::FrameChannel frames;
  ASSERT_TRUE(StartUserAdapter(adapter, frames, errors));
  // A newer package than the installed one, so that the update downloads it.
  Json::Value request = testsupport::Request(kGetControlDevice, 7);
  request["adapterURL"] = "http://127.0.0.1:9/ZelcorTalkWandWebAdapterSetup_99.0.0.0.run";
  ASSERT_TRUE(frames.Send(testsupport::Compact(request))) << ReadFile(errors);
  const testsupport::ReceivedFrames received = testsupport::ReceiveUntil(
      frames, [](const Json::Value& frame) { return testsupport::IsOfType(frame, kNotification); }, seconds(30));
  ASSERT_TRUE(received.found) << received.problem << "\nstandard error: " << ReadFile(errors);
  bool registered = false;
  bool noSession = false;
  for (const Json::Value& frame : received.frames) {
    registered = registered || testsupport::IsOfType(frame, kGetControlDevice + 1);
    noSession = noSession || (testsupport::IsOfType(frame, kLogMessage) &&
                              frame["logMessage"].asString().starts_with("Download failed. No session. ["));
  }
  EXPECT_TRUE(registered) << "no registration reply";
  EXPECT_TRUE(noSession) << "no \"Download failed. No session.\" line";
  frames.CloseInput();
  ASSERT_EQ(adapter.Wait(seconds(20)), runtime::Process::WaitResult::Ended);
  EXPECT_EQ(adapter.Status().ShellCode(), 0) << ReadFile(errors);

  const std::string log = ReadFile(versionFolder / "ZelcorTalkWandWebAdapter.log");
  EXPECT_NE(log.find("The download library libcurl.so.4 is missing: "), std::string::npos) << log;
}

TEST_P(PortabilityTest, InstalledAdapterPrintsItsVersion) {
  ASSERT_NO_FATAL_FAILURE(InstalledForTheUser());
  const SystemRun version = system_->Run({UserAdapter(), "--version"}, &*user_, seconds(30));
  ASSERT_TRUE(version.Succeeded()) << version.Describe();
  EXPECT_EQ(version.output, std::string(kVersion) + "\n") << version.Describe();
}

TEST_P(PortabilityTest, InstallForAllUsersRegistersTheInstalledAdapterWithEveryBrowser) {
  const SystemRun install = system_->Run({package_, "/Silent", "/CentralDeployment"}, nullptr);
  ASSERT_TRUE(install.Succeeded()) << install.Describe();
  EXPECT_TRUE(install.Silent()) << install.Describe();

  const std::string machineAdapter = MachineAdapter();
  ExpectManifestsNaming({std::begin(kMachineManifestFolders), std::end(kMachineManifestFolders)}, machineAdapter);
  struct stat adapter {};
  ASSERT_EQ(::stat(system_->Outside(machineAdapter).c_str(), &adapter), 0) << machineAdapter << " is missing";
  EXPECT_TRUE(S_ISREG(adapter.st_mode)) << machineAdapter;
  EXPECT_EQ(adapter.st_uid, 0U) << machineAdapter << " is not root's";
  EXPECT_EQ(adapter.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH), S_IXUSR | S_IXGRP | S_IXOTH)
      << machineAdapter << " is not executable by every user";
  EXPECT_EQ(adapter.st_mode & (S_IWGRP | S_IWOTH), 0U) << machineAdapter << " is writable by others than root";
}

INSTANTIATE_TEST_SUITE_P(Debian, PortabilityTest, ::testing::ValuesIn(SystemsToTest()), SystemName);
// Without systems named there is nothing to run; the ordinary test run names none.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PortabilityTest);

}  // namespace
}  // namespace portability
