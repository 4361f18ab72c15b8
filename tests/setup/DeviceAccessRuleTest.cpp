// The device rule on the machine: copied in and taken out without following links, udev told of it
// only on the real system, and the command a per-user install shows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "RecordingSetupContext.h"
#include "SetupTestEnvironment.h"
#include "ZelcorTalkWandWebAdapterSetup/DeviceAccessRule.h"
#include "ZelcorTalkWandWebAdapterSetup/PayloadTable.h"
#include "runtime/Process.h"
#include "shell/ShellFolders.h"

namespace setuptest {
namespace {

namespace fs = std::filesystem;
using setup::DeviceAccessRule;

constexpr char kRule[] = "KERNEL==\"hidraw*\", TAG+=\"uaccess\"\n";

class DeviceAccessRuleTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(VersionRule(), kRule); }

  fs::path VersionFolder() const { return environment_.Path() / "version"; }
  fs::path VersionRule() const { return VersionFolder() / std::string(setup::PayloadTable::kDeviceRuleFileName); }
  fs::path Rules() const { return environment_.System("/etc/udev/rules.d"); }
  fs::path MachineRule() const { return Rules() / std::string(setup::PayloadTable::kDeviceRuleFileName); }

  SetupTestEnvironment environment_;
  RecordingSetupContext context_;
};

// The machine's folders must be root's for the setup to write into them.
class MachineRuleTest : public DeviceAccessRuleTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the machine's rules folder is root's";
    DeviceAccessRuleTest::SetUp();
  }
};

TEST_F(MachineRuleTest, InstallsACopyForEveryoneAndRemovesOnlyItsOwn) {
  WriteFile(Rules() / "50-scanner.rules", "scanner");
  // A restrictive umask must not keep udev from reading it.
  ::umask(077);
  ASSERT_TRUE(DeviceAccessRule::Install(VersionFolder()));
  EXPECT_EQ(ReadFile(MachineRule()), kRule);
  EXPECT_EQ(ModeOf(MachineRule()), 0644U);
  EXPECT_EQ(Listing(Rules()), (std::vector<std::string>{"50-scanner.rules", "70-zelcor-dictation.rules"}));

  ASSERT_TRUE(DeviceAccessRule::Remove());
  EXPECT_EQ(Listing(Rules()), std::vector<std::string>{"50-scanner.rules"});
  EXPECT_TRUE(DeviceAccessRule::Remove()) << "nothing left to remove";
}

TEST_F(MachineRuleTest, ALinkInTheRulesPlaceGoesItselfAndItsTargetStays) {
  const fs::path target = environment_.Path() / "elsewhere.rules";
  WriteFile(target, "someone's");
  fs::create_directories(Rules());
  fs::create_symlink(target, MachineRule());
  ASSERT_TRUE(DeviceAccessRule::Remove());
  EXPECT_FALSE(fs::is_symlink(MachineRule()));
  EXPECT_EQ(ReadFile(target), "someone's");
}

// Whatever the version folder's rule leads to is not copied into the machine's udev rules.
TEST_F(MachineRuleTest, AVersionFolderRuleThatIsALinkIsNotCopied) {
  const fs::path target = environment_.Path() / "secret";
  WriteFile(target, "not a rule");
  fs::remove(VersionRule());
  fs::create_symlink(target, VersionRule());
  EXPECT_FALSE(DeviceAccessRule::Install(VersionFolder()));
  EXPECT_FALSE(fs::exists(MachineRule()));
}

TEST_F(MachineRuleTest, ARulesFolderOthersMayWriteIsRefusedForInstallAndRemoval) {
  fs::create_directories(Rules());
  ::chmod(Rules().c_str(), 0777);
  const runtime::SystemResult installed = DeviceAccessRule::Install(VersionFolder());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.Error().code, EPERM);
  EXPECT_FALSE(fs::exists(MachineRule()));

  ::chmod(Rules().c_str(), 0755);
  ASSERT_TRUE(DeviceAccessRule::Install(VersionFolder()));
  ::chmod(Rules().c_str(), 0777);
  EXPECT_FALSE(DeviceAccessRule::Remove());
  EXPECT_TRUE(fs::exists(MachineRule()));
}

// What the machine's rules folder holds decides whether a per-user install needs to say more.
struct MachineState {
  const char* name;
  std::optional<std::string> machineRule;  // nullopt: none
  bool linked;                             // the machine's rule a link to the version folder's
  bool expected;
  std::optional<std::string> packageRule = std::nullopt;  // a system package's, in /usr/lib
};

void PrintTo(const MachineState& state, std::ostream* out) {
  *out << state.name;
}

class MachineHasRuleTest : public DeviceAccessRuleTest, public ::testing::WithParamInterface<MachineState> {};

TEST_P(MachineHasRuleTest, OnlyTheSameBytesCount) {
  if (GetParam().linked) {
    fs::create_directories(Rules());
    fs::create_symlink(VersionRule(), MachineRule());
  } else if (GetParam().machineRule) {
    WriteFile(MachineRule(), *GetParam().machineRule);
  }
  if (GetParam().packageRule) {
    const fs::path packaged = environment_.System("/usr/lib/udev/rules.d") / MachineRule().filename();
    fs::create_directories(packaged.parent_path());
    WriteFile(packaged, *GetParam().packageRule);
  }
  EXPECT_EQ(DeviceAccessRule::MachineHasRuleOf(VersionFolder()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    States, MachineHasRuleTest,
    ::testing::Values(MachineState{"None", std::nullopt, false, false}, MachineState{"Same", kRule, false, true},
                      MachineState{"Older", "KERNEL==\"hidraw*\"\n", false, false},
                      MachineState{"Empty", "", false, false},
                      MachineState{"LinkedToTheVersionFolders", std::nullopt, true, true},
                      MachineState{"FromAPackage", std::nullopt, false, true, kRule},
                      MachineState{"AnOlderOneInEtcHidesThePackages", "KERNEL==\"hidraw*\"\n", false, false, kRule}),
    [](const auto& row) { return std::string(row.param.name); });

// The command is pasted into a shell: whatever the home folder is called, the shell must see the
// rule's path as one word and nothing of it as syntax.
class InstallCommandTest : public DeviceAccessRuleTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(InstallCommandTest, NamesTheVersionFoldersRuleAsOneShellWord) {
  const fs::path versionFolder = environment_.Path() / GetParam() / "1.2.3.4";
  const std::string command = DeviceAccessRule::InstallCommand(versionFolder.string() + "/");
  const std::string head = "sudo install -m 0644 ";
  const std::string tail =
      " /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=hidraw";
  ASSERT_EQ(command.rfind(head, 0), 0U) << command;
  ASSERT_TRUE(command.ends_with(tail)) << command;
  const std::string word = command.substr(head.size(), command.size() - head.size() - tail.size());

  const fs::path said = environment_.Path() / "said";
  runtime::Process::Options options;
  options.output = runtime::Redirect::File(said);
  runtime::Process shell;
  ASSERT_TRUE(shell.Start({"/bin/sh", "-c", "printf '%s|' " + word}, options));
  ASSERT_EQ(shell.Wait(std::chrono::seconds(30)), runtime::Process::WaitResult::Ended);
  EXPECT_EQ(ReadFile(said), (versionFolder / "70-zelcor-dictation.rules").string() + "|") << word;
}

INSTANTIATE_TEST_SUITE_P(Homes, InstallCommandTest,
                         ::testing::Values("plain", "with blank", "it's", "$HOME", "`id`", "a;b&&c", "*", "new\nline",
                                           "-dash"),
                         // "it's" is it_s_2.
                         [](const auto& row) {
                           std::string name;
                           for (const char c : std::string(row.param)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name + "_" + std::to_string(row.index);
                         });

// A udevadm that writes down every command it is given, then does what the case asks.
struct Udevadm {
  const char* name;
  const char* then;  // shell text after the command was written down
  std::vector<std::string> traces;
  bool hangs = false;  // then it may be ended before it could write anything down
};

void PrintTo(const Udevadm& udevadm, std::ostream* out) {
  *out << udevadm.name;
}

class ReloadUdevTest : public DeviceAccessRuleTest, public ::testing::WithParamInterface<Udevadm> {
 protected:
  fs::path Calls() const { return environment_.Path() / "calls"; }
  fs::path Program() const { return environment_.Path() / "bin/udevadm"; }
  void WriteProgram(const std::string& then) const {
    WriteFile(Program(), "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + Calls().string() + "'\n" + then + "\n");
    ::chmod(Program().c_str(), 0755);
  }
  // A missing place and a file that cannot run come before the program: the first that runs is used.
  std::vector<fs::path> Locations() const {
    const fs::path unrunnable = environment_.Path() / "sbin/udevadm";
    WriteFile(unrunnable, "#!/bin/sh\n");
    ::chmod(unrunnable.c_str(), 0644);
    return {environment_.Path() / "missing/udevadm", unrunnable, Program()};
  }
};

TEST_P(ReloadUdevTest, OnTheRealSystemReloadsThenTriggersHidrawAndOnlyTracesFailures) {
  environment_.SetVariable("ZK_SYSTEM_ROOT", std::nullopt);
  WriteProgram(GetParam().then);
  DeviceAccessRule::ReloadUdev(context_, Locations(), std::chrono::milliseconds(1000));
  EXPECT_EQ(context_.traces, GetParam().traces);
  // Both commands ran: a reload that failed does not keep the trigger back.
  if (!GetParam().hangs) {
    EXPECT_EQ(ReadFile(Calls()), "control --reload\ntrigger --subsystem-match=hidraw --action=change\n");
  }
  EXPECT_TRUE(context_.statuses.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ReloadUdevTest,
    ::testing::Values(
        Udevadm{"Succeeds", "exit 0", {}},
        Udevadm{"Fails",
                "exit 3",
                {"udev was not told of the device rule: udevadm control --reload ended with exit status 3",
                 "udev was not told of the device rule: udevadm trigger --subsystem-match=hidraw --action=change "
                 "ended with exit status 3"}},
        Udevadm{"Hangs",
                "exec sleep 30",
                {"udev was not told of the device rule: udevadm control --reload did not end within 1000 ms",
                 "udev was not told of the device rule: udevadm trigger --subsystem-match=hidraw --action=change did "
                 "not end within 1000 ms"},
                true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ReloadUdevTest, BelowATestPrefixUdevIsLeftAlone) {
  WriteProgram("exit 0");
  ASSERT_FALSE(shell::SystemRoot() == "/") << "the test environment sets a prefix";
  DeviceAccessRule::ReloadUdev(context_, Locations(), std::chrono::milliseconds(1000));
  EXPECT_FALSE(fs::exists(Calls()));
  EXPECT_TRUE(context_.traces.empty());
}

}  // namespace
}  // namespace setuptest
