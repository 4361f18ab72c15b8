// The setup's uninstall without root, run as a user meets it: it removes what that user's own
// install wrote and nothing of the machine's or another user's, and keeps everything while the
// adapter of one of its versions runs. With root the uninstall stays the one for all users.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Eventually.h"
#include "FileContents.h"
#include "PseudoTerminalProcess.h"
#include "SetupProgramPackage.h"
#include "SetupProgramRun.h"
#include "TempFolder.h"
#include "ZelcorTalkWandWebAdapterSetup/DisplayPath.h"
#include "runtime/FileDescriptor.h"
#include "runtime/Process.h"
#include "shell/RunningPrograms.h"

namespace {

namespace fs = std::filesystem;
// The conventional "nobody": a root test runs the setup as an ordinary user.
constexpr uid_t kOrdinaryUser = 65534;
using setuptest::Environment;
constexpr const char* kHostFile = ZK_NATIVE_HOST_NAME ".json";

// What a folder holds: every entry below it by its path relative to the test's folder, a file with
// its bytes, a link with its target, a folder as "folder".
using Tree = std::map<std::string, std::string>;

class UserUninstall : public setuptest::SetupProgramFixture {
 protected:
  UserUninstall() : SetupProgramFixture("zk-user-uninstall") {}
  void SetUp() override {
    SetupProgramFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(folder_ / "sys/etc");
    // Another user of the machine, with an installation and registrations of her own, and the
    // machine's installation with its registrations: none of it is the running user's.
    std::ofstream(folder_ / "sys/etc/passwd")
        << "alice:x:1234:1234::" << (folder_ / "sys/home/alice").string() << ":/bin/sh\n";
    for (const std::string& other : Others()) {
      fs::create_directories((folder_ / other).parent_path());
      std::ofstream(folder_ / other) << other << "\n";
    }
  }

  static std::vector<std::string> Others() {
    const std::string host = kHostFile;
    return {"sys/home/alice/.local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter/1.2.3.4/ZelcorTalkWandWebAdapter",
            "sys/home/alice/.config/google-chrome/NativeMessagingHosts/" + host,
            "sys/home/alice/.config/chromium/NativeMessagingHosts/" + host,
            "sys/home/alice/.mozilla/native-messaging-hosts/" + host,
            "sys/opt/Zelcor/ZelcorTalkWandWebAdapter/1.2.3.4/ZelcorTalkWandWebAdapter",
            "sys/etc/opt/chrome/native-messaging-hosts/" + host,
            "sys/etc/chromium/native-messaging-hosts/" + host,
            "sys/usr/lib/mozilla/native-messaging-hosts/" + host};
  }

  // Root hands the test's machine to the ordinary user the setup runs as.
  std::optional<runtime::Process::Credentials> User() {
    if (::geteuid() != 0) return std::nullopt;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_.Path())) {
      EXPECT_EQ(::lchown(entry.path().c_str(), kOrdinaryUser, kOrdinaryUser), 0) << entry.path();
    }
    EXPECT_EQ(::chown(folder_.Path().c_str(), kOrdinaryUser, kOrdinaryUser), 0);
    return runtime::Process::Credentials{kOrdinaryUser, kOrdinaryUser, {}};
  }

  Environment Machine() const {
    Environment machine = setuptest::ScratchMachineEnvironment(folder_.Path(), "en_US.UTF-8");
    // The adapter started in a test meets no simulator and no logind of the machine.
    machine.insert(machine.end(), {{"ZELCOR_DEVICESIM_SOCKET", (folder_ / "no-simulator.sock").string()},
                                   {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder_ / "no-system-bus").string()}});
    return machine;
  }

  fs::path PackageFolder() const { return folder_ / "data/Programs/Zelcor/ZelcorTalkWandWebAdapter"; }
  fs::path VersionFolder() const { return PackageFolder() / "1.2.3.4"; }

  using Result = setuptest::SetupRun;
  Result Run(const std::vector<std::string>& switches, const std::optional<runtime::Process::Credentials>& user,
             const fs::path& package = {}) const {
    return setuptest::RunSetup(package.empty() ? package_.File() : package, switches, Machine(), folder_.Path(),
                               std::chrono::seconds(60), user);
  }

  Tree Below(const std::vector<std::string>& roots) const {
    Tree tree;
    for (const std::string& root : roots) {
      if (!fs::exists(folder_ / root)) continue;
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_ / root)) {
        const std::string name = fs::relative(entry.path(), folder_.Path()).string();
        if (entry.is_symlink()) {
          tree[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
          tree[name] = "folder";
        } else {
          tree[name] = testsupport::ReadFile(entry.path());
        }
      }
    }
    return tree;
  }
  // What the running user has and what the machine and the other user have.
  Tree Users() const { return Below({"home", "data", "config"}); }
  Tree Everything() const { return Below({"home", "data", "config", "sys", "bin"}); }
  static Tree WithoutFolders(const Tree& tree) {
    Tree files;
    for (const auto& [name, contents] : tree) {
      if (contents != "folder") files.emplace(name, contents);
    }
    return files;
  }

  void ExpectOthersUntouched() const {
    for (const std::string& other : Others()) {
      EXPECT_EQ(testsupport::ReadFile(folder_ / other), other + "\n") << other;
    }
  }

  // The installed adapter as a browser starts it: the program the user's Chrome manifest names,
  // with the extension's origin, its standard input a pipe that stays open until Stop.
  class RunningAdapter {
   public:
    RunningAdapter(const fs::path& program, const std::string& origin, const Environment& environment,
                   const std::optional<runtime::Process::Credentials>& user) {
      int ends[2] = {-1, -1};
      if (::pipe2(ends, O_CLOEXEC) != 0) return;
      runtime::FileDescriptor reading(ends[0]);
      input_ = runtime::FileDescriptor(ends[1]);
      runtime::Process::Options options;
      options.user = user;
      options.input = runtime::Redirect::Descriptor(reading.Get());
      options.output = runtime::Redirect::Null();
      options.error = runtime::Redirect::Null();
      options.environment = runtime::Process::EnvironmentWith(environment);
      process_.Start({program.string(), origin}, options);
    }
    bool Started() const { return process_.Started(); }
    // The browser closes the port: the adapter ends.
    bool Stop() {
      input_.Close();
      return process_.Wait(std::chrono::seconds(20)) == runtime::Process::WaitResult::Ended;
    }

   private:
    runtime::FileDescriptor input_;
    runtime::Process process_;
  };

  struct Registration {
    fs::path program;
    std::string origin;
  };
  Registration ChromeRegistration() const {
    Json::Value manifest;
    std::istringstream text(testsupport::ReadFile(folder_ / "config/google-chrome/NativeMessagingHosts" / kHostFile));
    Json::CharReaderBuilder reader;
    std::string errors;
    if (!Json::parseFromStream(reader, text, &manifest, &errors)) return {};
    return {manifest["path"].asString(), manifest["allowed_origins"][0].asString()};
  }
};

TEST_F(UserUninstall, RemovesExactlyWhatTheUsersInstallWroteAndNothingOfTheMachineOrAnotherUser) {
  // What the user had before: a manifest of another host, and files of their own.
  fs::create_directories(folder_ / "config/google-chrome/NativeMessagingHosts");
  std::ofstream(folder_ / "config/google-chrome/NativeMessagingHosts/org.example.other.json") << "{}\n";
  std::ofstream(folder_ / "data/notes.txt") << "mine\n";
  std::ofstream(folder_ / "home/.profile") << "# mine\n";
  const std::optional<runtime::Process::Credentials> user = User();
  const Tree before = Users();
  const Tree machineBefore = Below({"sys"});

  const Result installed = Run({"/Silent"}, user);
  ASSERT_EQ(installed.exitCode, 0) << installed.errors;
  const Tree afterInstall = Users();
  ASSERT_TRUE(fs::is_regular_file(VersionFolder() / "ZelcorTalkWandWebAdapter"));
  ASSERT_EQ(ChromeRegistration().program, VersionFolder() / "ZelcorTalkWandWebAdapter");
  // Firefox's manifest is in the home itself, whatever the configuration folder.
  ASSERT_EQ(afterInstall.count(std::string("home/.mozilla/native-messaging-hosts/") + kHostFile), 1U);

  const Result uninstalled = Run({"/Uninstall", "/Silent"}, user);
  EXPECT_EQ(uninstalled.exitCode, 0) << uninstalled.errors;
  EXPECT_EQ(uninstalled.output, "");
  EXPECT_EQ(uninstalled.errors, "");

  // Every file is as before the install; what remains of it are empty folders above the package
  // folder and the browsers' manifest folders, which were the install's to make.
  const Tree after = Users();
  EXPECT_EQ(WithoutFolders(after), WithoutFolders(before));
  for (const auto& [name, contents] : after) {
    EXPECT_TRUE(before.count(name) != 0 || afterInstall.count(name) != 0) << name;
  }
  EXPECT_FALSE(fs::exists(PackageFolder()));
  EXPECT_TRUE(fs::is_directory(PackageFolder().parent_path())) << "the vendor folder stays";
  EXPECT_EQ(Below({"sys"}), machineBefore);
  ExpectOthersUntouched();
}

TEST_F(UserUninstall, WithNothingOfTheUsersOwnItSucceedsUnlessThereIsAnInstallationForAllUsers) {
  const std::optional<runtime::Process::Credentials> user = User();
  const Tree before = Everything();
  // The machine's installation is what someone without one of their own means: only root can.
  const Result refused = Run({"/Uninstall"}, user);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.output.find("Please run the setup using an admin account. " + std::string(std::strerror(EACCES))),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(Run({"/Uninstall", "/Silent"}, user).exitCode, 1);
  EXPECT_EQ(Everything(), before);

  // Without it there is nothing to remove, which is no failure and changes nothing.
  fs::remove_all(folder_ / "sys/opt");
  const Tree bare = Everything();
  const Result nothing = Run({"/Uninstall"}, user);
  EXPECT_EQ(nothing.exitCode, 0) << nothing.output;
  EXPECT_NE(nothing.output.find("has been uninstalled successfully."), std::string::npos) << nothing.output;
  EXPECT_EQ(Everything(), bare);

  // A user's own installation goes even beside the machine's, which stays.
  ASSERT_EQ(Run({"/Silent"}, user).exitCode, 0);
  fs::create_directories(folder_ / "sys/opt/Zelcor/ZelcorTalkWandWebAdapter/1.2.3.4");
  std::ofstream(folder_ / "sys/opt/Zelcor/ZelcorTalkWandWebAdapter/1.2.3.4/ZelcorTalkWandWebAdapter") << "machine\n";
  if (user) (void)User();
  EXPECT_EQ(Run({"/Uninstall", "/Silent"}, user).exitCode, 0);
  EXPECT_FALSE(fs::exists(PackageFolder()));
  EXPECT_EQ(testsupport::ReadFile(folder_ / "sys/opt/Zelcor/ZelcorTalkWandWebAdapter/1.2.3.4/ZelcorTalkWandWebAdapter"),
            "machine\n");
}

TEST_F(UserUninstall, EveryVersionFolderGoesButWhatElseIsInThePackageFolderStaysWithIt) {
  const std::optional<runtime::Process::Credentials> user = User();
  ASSERT_EQ(Run({"/Silent"}, user).exitCode, 0);
  // An older version beside it, a folder of another name, and a link named as a version whose
  // target lies outside the package folder.
  fs::copy(VersionFolder(), PackageFolder() / "1.2.3.3", fs::copy_options::recursive);
  fs::create_directories(PackageFolder() / "keep");
  std::ofstream(PackageFolder() / "keep/file") << "kept\n";
  fs::create_directories(folder_ / "data/target");
  std::ofstream(folder_ / "data/target/ZelcorTalkWandWebAdapter") << "not the adapter\n";
  fs::create_directory_symlink(folder_ / "data/target", PackageFolder() / "1.2.3.5");
  if (user) (void)User();

  const Result uninstalled = Run({"/Uninstall", "/Silent"}, user);
  EXPECT_EQ(uninstalled.exitCode, 0) << uninstalled.errors;
  EXPECT_FALSE(fs::exists(VersionFolder()));
  EXPECT_FALSE(fs::exists(PackageFolder() / "1.2.3.3"));
  EXPECT_EQ(testsupport::ReadFile(PackageFolder() / "keep/file"), "kept\n");
  EXPECT_TRUE(fs::is_symlink(PackageFolder() / "1.2.3.5"));
  EXPECT_EQ(testsupport::ReadFile(folder_ / "data/target/ZelcorTalkWandWebAdapter"), "not the adapter\n");
}

TEST_F(UserUninstall, OnATerminalItShowsTheUninstallAndItsCompletionAndWithoutOneItsLines) {
  const std::optional<runtime::Process::Credentials> user = User();
  ASSERT_EQ(Run({"/Silent"}, user).exitCode, 0);
  {
    testsupport::PseudoTerminalProcess setup(package_.File().string(), {"/Uninstall"}, Machine(), user);
    ASSERT_TRUE(setup.WaitFor("Zelcor TalkWand Web Adapter is being uninstalled..."));
    ASSERT_TRUE(setup.WaitFor("Zelcor TalkWand Web Adapter has been uninstalled successfully.")) << setup.Output();
    EXPECT_NE(setup.Output().find("] 100%"), std::string::npos) << setup.Output();
    setup.Type("\r");
    EXPECT_EQ(setup.WaitExit(), 0);
  }
  EXPECT_FALSE(fs::exists(PackageFolder()));

  ASSERT_EQ(Run({"/Silent"}, user).exitCode, 0);
  const Result shown = Run({"-Uninstall"}, user);
  EXPECT_EQ(shown.exitCode, 0) << shown.errors;
  EXPECT_EQ(shown.output,
            "Zelcor TalkWand Web Adapter Setup\n"
            "Zelcor TalkWand Web Adapter is being uninstalled...\n"
            "Zelcor TalkWand Web Adapter has been uninstalled successfully.\n");
  EXPECT_FALSE(fs::exists(PackageFolder()));
  ExpectOthersUntouched();
}

// Which version's adapter a browser has started while the uninstall runs.
class UserUninstallWhileAdapterRuns : public UserUninstall, public testing::WithParamInterface<const char*> {};

TEST_P(UserUninstallWhileAdapterRuns, RemovesNothingAndSaysWhichFolderIsInUseUntilTheBrowserLetsGo) {
  const std::optional<runtime::Process::Credentials> user = User();
  ASSERT_EQ(Run({"/Silent"}, user).exitCode, 0);
  fs::copy(VersionFolder(), PackageFolder() / "1.2.3.3", fs::copy_options::recursive);
  if (user) (void)User();
  const Tree installed = Users();

  const Registration registration = ChromeRegistration();
  ASSERT_EQ(registration.origin.rfind("chrome-extension://", 0), 0U) << registration.origin;
  const fs::path runningFolder = PackageFolder() / GetParam();
  RunningAdapter adapter(runningFolder / "ZelcorTalkWandWebAdapter", registration.origin, Machine(), user);
  ASSERT_TRUE(adapter.Started());
  ASSERT_TRUE(
      Eventually([&] { return shell::RunningPrograms::Runs(runningFolder / "ZelcorTalkWandWebAdapter") == true; }));

  const Result refused = Run({"/Uninstall"}, user);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.output.find("Uninstalling the Zelcor TalkWand Web Adapter failed. " +
                                setup::DisplayPath(runningFolder.string() + "/") + "\n"),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(refused.output.find("successfully"), std::string::npos) << refused.output;
  EXPECT_EQ(refused.errors,
            "ZelcorTalkWandWebAdapterSetup: the adapter in " + runningFolder.string() + " is running\n");
  const Result silent = Run({"/Uninstall", "/Silent"}, user);
  EXPECT_EQ(silent.exitCode, 1);
  EXPECT_EQ(silent.output, "");
  EXPECT_EQ(Users(), installed) << "neither a folder nor a manifest went";

  // On a terminal the dialog says so and stays; once the browser has let go, Enter uninstalls.
  testsupport::PseudoTerminalProcess setup(package_.File().string(), {"/Uninstall"}, Machine(), user);
  ASSERT_TRUE(setup.WaitFor("Uninstalling the Zelcor TalkWand Web Adapter failed. ")) << setup.Output();
  EXPECT_EQ(Users(), installed);
  ASSERT_TRUE(adapter.Stop());
  const std::size_t mark = setup.Output().size();
  setup.Type("\r");
  ASSERT_TRUE(setup.WaitFor("Zelcor TalkWand Web Adapter has been uninstalled successfully.", mark)) << setup.Output();
  setup.Type("\r");
  EXPECT_EQ(setup.WaitExit(), 0);
  EXPECT_FALSE(fs::exists(PackageFolder()));
}

INSTANTIATE_TEST_SUITE_P(Versions, UserUninstallWhileAdapterRuns, testing::Values("1.2.3.4", "1.2.3.3"),
                         [](const testing::TestParamInfo<const char*>& version) {
                           return version.param == std::string("1.2.3.4") ? "TheSetupsOwnVersion" : "AnOlderVersion";
                         });

TEST_F(UserUninstall, AsRootItStaysTheUninstallForAllUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "the uninstall for all users needs root";
  std::ofstream(folder_ / "sys/etc/passwd", std::ios::app)
      << "root:x:0:0:root:" << (folder_ / "home").string() << ":/bin/sh\n";
  std::ofstream(folder_ / "sys/etc/group") << "root:x:0:\n";
  const fs::path machineFolder = folder_ / "sys/opt/Zelcor/ZelcorTalkWandWebAdapter/1.2.3.4";
  ASSERT_EQ(Run({"/CentralDeployment", "/Silent"}, std::nullopt).exitCode, 0);
  ASSERT_TRUE(fs::is_regular_file(machineFolder / "ZelcorTalkWandWebAdapter"));
  // Root's own installation, made after the machine's (which would have removed it).
  ASSERT_EQ(Run({"/Silent"}, std::nullopt).exitCode, 0);
  ASSERT_TRUE(fs::is_regular_file(VersionFolder() / "ZelcorTalkWandWebAdapter"));

  const Result uninstalled = Run({"/Uninstall"}, std::nullopt);
  EXPECT_EQ(uninstalled.exitCode, 0) << uninstalled.output;
  EXPECT_NE(uninstalled.output.find("has been uninstalled successfully."), std::string::npos) << uninstalled.output;
  EXPECT_FALSE(fs::exists(machineFolder.parent_path()));
  EXPECT_FALSE(fs::exists(folder_ / "sys/etc/opt/chrome/native-messaging-hosts" / kHostFile));
  EXPECT_TRUE(fs::is_regular_file(VersionFolder() / "ZelcorTalkWandWebAdapter")) << "root's own stays";
  EXPECT_TRUE(fs::is_regular_file(folder_ / "config/google-chrome/NativeMessagingHosts" / kHostFile));
}

}  // namespace
