// The adapter program asked which control devices it would use: --list-devices, as the first
// argument only, prints the backend and every device found with whether it can be used, and ends
// with status 0 only when one can. Against the device simulator's byte-level device on a fake
// hidraw tree, and against the simulator itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "AdapterProgram.h"
#include "FileContents.h"
#include "SimulatorProcess.h"
#include "TempFolder.h"
#include "runtime/Process.h"

namespace {

namespace fs = std::filesystem;
using Environment = std::vector<std::pair<std::string, std::string>>;

constexpr uid_t kNobody = 65534;

struct Listing {
  int status = -1;
  std::string output;
  std::string errors;
};

void OpenToEveryone(const fs::path& folder) {
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

class AdapterListDevicesProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Valid());
    // An unprivileged run must reach the tree and the program.
    OpenToEveryone(folder_.Path());
    OpenToEveryone(simulator_.Folder());
  }

  std::string Tree() const { return (simulator_.Folder() / "tree").string(); }
  Environment HidrawEnvironment() const {
    return {{"ZELCOR_CONTROL_BACKEND", "hidraw"}, {"ZELCOR_HIDRAW_ROOT", Tree()}, {"LC_ALL", "C"}};
  }
  std::string HidrawHeader() const {
    return "backend: hidraw (ZELCOR_HIDRAW_ROOT=" + Tree() + ": sysfs and device nodes under it)\n";
  }
  bool StartDevice(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--hidraw-root", Tree()});
    return simulator_.Start(arguments);
  }

  // Runs the program with arguments and waits for it. Unprivileged: as nobody when this process is
  // root, since root opens any node whatever its mode.
  Listing Run(const fs::path& program, const std::vector<std::string>& arguments, const Environment& environment,
              bool unprivileged = false) {
    const fs::path output = folder_ / "output";
    const fs::path errors = folder_ / "errors";
    runtime::Process::Options options;
    options.input = runtime::Redirect::Null();
    options.output = runtime::Redirect::File(output);
    options.error = runtime::Redirect::File(errors);
    options.environment = runtime::Process::EnvironmentWith(environment);
    options.workingDirectory = "/";
    if (unprivileged && ::geteuid() == 0) {
      options.user = runtime::Process::Credentials{kNobody, kNobody, {}};
    }
    std::vector<std::string> command{program.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    Listing listing;
    runtime::Process adapter;
    if (!adapter.Start(command, options)) {
      ADD_FAILURE() << "cannot start " << program;
      return listing;
    }
    if (adapter.Wait(std::chrono::seconds(30)) != runtime::Process::WaitResult::Ended) {
      ADD_FAILURE() << "the adapter did not end";
      adapter.KillAndWait();
      return listing;
    }
    listing.status = adapter.Status().Exited() ? adapter.Status().Code() : -1;
    listing.output = testsupport::ReadFile(output);
    listing.errors = testsupport::ReadFile(errors);
    return listing;
  }
  Listing List(const Environment& environment, bool unprivileged = false) {
    return Run(testsupport::AdapterProgram::BuiltProgram(), {"--list-devices"}, environment, unprivileged);
  }

  testsupport::TempFolder folder_{"zk-list-devices"};
  SimulatorProcess simulator_{"zk-list-devices-sim"};
};

// A device the double plays, and the listing expected of it (after the backend line; <dev> stands
// for the tree's device folder).
struct UsableCase {
  const char* what;
  std::vector<std::string> device;
  std::string listing;
};

void PrintTo(const UsableCase& c, std::ostream* out) {
  *out << c.what;
}

std::string Replaced(std::string text, const std::string& placeholder, const std::string& value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

class UsableDeviceTest : public AdapterListDevicesProgramTest, public ::testing::WithParamInterface<UsableCase> {};

TEST_P(UsableDeviceTest, IsListedWithItsNodesAndIdentificationAndTheStatusIsZero) {
  ASSERT_TRUE(StartDevice(GetParam().device));
  const Listing listing = List(HidrawEnvironment());
  EXPECT_EQ(listing.output, HidrawHeader() + Replaced(GetParam().listing, "<dev>", Tree() + "/dev"));
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.errors, "");
}

INSTANTIATE_TEST_SUITE_P(
    Devices, UsableDeviceTest,
    ::testing::Values(UsableCase{"PremiumHandMicrophone",
                                 {"--model", "SMP3810"},
                                 "wired hand microphone 0911:0c1c, serial ZKHID-0001, firmware 1.43\n"
                                 "  <dev>/hidraw0: command interface, can be opened\n"
                                 "  identification: device code 3810, name SMP3810\n"
                                 "  can be used\n"
                                 "1 of 1 dictation device can be used\n"},
                      UsableCase{"OlderHandMicrophone",
                                 {"--model", "3200", "--serial", "HM-77", "--firmware", "0x0210"},
                                 "wired hand microphone 0911:0c1c, serial HM-77, firmware 2.10\n"
                                 "  <dev>/hidraw0: command interface, can be opened\n"
                                 "  identification: device code 3200, name 3200\n"
                                 "  can be used\n"
                                 "1 of 1 dictation device can be used\n"},
                      // Two nodes of one USB device: one device, identified on its command node.
                      UsableCase{"GamepadModeMicrophone",
                                 {"--model", "6001", "--product", "0x0FA0"},
                                 "hand microphone in gamepad mode 0911:0fa0, serial ZKHID-0001, firmware 1.43\n"
                                 "  <dev>/hidraw0: command interface, can be opened\n"
                                 "  <dev>/hidraw1: gamepad interface, can be opened\n"
                                 "  identification: device code 6001, name SMP6001\n"
                                 "  can be used\n"
                                 "1 of 1 dictation device can be used\n"},
                      // No command interface: nothing to identify.
                      UsableCase{"FootControl",
                                 {"--source", "foot"},
                                 "foot control, 3 pedals 0911:1844, serial ZKHID-0001, firmware 1.43\n"
                                 "  <dev>/hidraw0: gamepad interface, can be opened\n"
                                 "  can be used\n"
                                 "1 of 1 dictation device can be used\n"}),
    [](const auto& row) { return std::string(row.param.what); });

TEST_F(AdapterListDevicesProgramTest, ANodeOnlyRootMayOpenIsExplainedWithTheRuleCommandAndTheStatusIsOne) {
  // The rule ships beside the driver library; a folder name the shell would split is quoted.
  const fs::path installed = folder_ / "adapter folder";
  const fs::path program = testsupport::AdapterProgram::CopyProgramTo(installed);
  ASSERT_TRUE(testsupport::WriteFile(installed / "70-zelcor-dictation.rules", "# rule\n"));
  OpenToEveryone(installed);
  ASSERT_TRUE(StartDevice({"--model", "SMP3810", "--inaccessible"}));

  const Listing denied = Run(program, {"--list-devices"}, HidrawEnvironment(), true);
  EXPECT_EQ(denied.output, HidrawHeader() +
                               "wired hand microphone 0911:0c1c, serial ZKHID-0001, firmware 1.43\n"
                               "  " +
                               Tree() +
                               "/dev/hidraw0: command interface, cannot be opened: "
                               "Permission denied\n"
                               "  To use dictation devices, install their access rule once with this "
                               "command: sudo install -m 0644 '" +
                               (installed / "70-zelcor-dictation.rules").string() +
                               "' /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger "
                               "--subsystem-match=hidraw\n"
                               "  cannot be used\n"
                               "0 of 1 dictation device can be used\n");
  EXPECT_EQ(denied.status, 1);

  // Access given, as udev's ACL gives it: the same user may use it now.
  EXPECT_EQ(simulator_.Run({"grant"}).status, 0);
  const Listing granted = Run(program, {"--list-devices"}, HidrawEnvironment(), true);
  EXPECT_NE(granted.output.find("/dev/hidraw0: command interface, can be opened\n"), std::string::npos)
      << granted.output;
  EXPECT_EQ(granted.status, 0);
}

struct UnusableCase {
  const char* what;
  std::vector<std::string> device;
  std::string listing;
};

void PrintTo(const UnusableCase& c, std::ostream* out) {
  *out << c.what;
}

class NoUsableDeviceTest : public AdapterListDevicesProgramTest, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(NoUsableDeviceTest, SaysSoAndTheStatusIsOne) {
  ASSERT_TRUE(StartDevice(GetParam().device));
  const Listing listing = List(HidrawEnvironment());
  EXPECT_EQ(listing.output, HidrawHeader() + GetParam().listing);
  EXPECT_EQ(listing.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, NoUsableDeviceTest,
    ::testing::Values(UnusableCase{"NothingPlugged", {"--unplugged"}, "no dictation device found\n"},
                      // Another maker's device is counted, never opened.
                      UnusableCase{"AnotherMakersDevice",
                                   {"--vendor", "0x046d"},
                                   "1 other hidraw node is no dictation device and not opened\n"
                                   "no dictation device found\n"}),
    [](const auto& row) { return std::string(row.param.what); });

TEST_F(AdapterListDevicesProgramTest, TheSimulatorBackendNamesItsSocketAndDevice) {
  // The simulator is chosen when its socket is set and no backend is named.
  const Environment environment{{"ZELCOR_DEVICESIM_SOCKET", simulator_.SocketPath()}, {"LC_ALL", "C"}};
  const std::string header = "backend: simulator at " + simulator_.SocketPath() + "\n";

  const Listing absent = List(environment);
  EXPECT_EQ(absent.output, header + "no simulator answers there: No such file or directory\n");
  EXPECT_EQ(absent.status, 1);

  ASSERT_TRUE(simulator_.Start({"--unplugged"}));
  const Listing unplugged = List(environment);
  EXPECT_EQ(unplugged.output, header + "the simulator has no device plugged in\n");
  EXPECT_EQ(unplugged.status, 1);

  EXPECT_EQ(simulator_
                .Run({"plug", "--model", "SMP3700", "--vendor", "2321", "--product", "3200", "--firmware", "323",
                      "--serial", "S-1", "--source", "microphone"})
                .status,
            0);
  const Listing plugged = List(environment);
  EXPECT_EQ(plugged.output, header +
                                "simulated device SMP3700, vendor 0x911, product 3200, firmware 323, serial S-1, "
                                "source 1\n  can be used\n");
  EXPECT_EQ(plugged.status, 0);
}

TEST_F(AdapterListDevicesProgramTest, ListDevicesAfterTheBrowsersArgumentIsNoRequest) {
  ASSERT_TRUE(StartDevice({"--model", "SMP3810"}));
  // A copy, since the host keeps its log beside itself; and not the machine's logind.
  const fs::path program = testsupport::AdapterProgram::CopyProgramTo(folder_ / "adapter");
  Environment environment = HidrawEnvironment();
  environment.emplace_back("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder_ / "no-system-bus").string());
  // With its input at its end at once, the host ends without a word on its port.
  const Listing served =
      Run(program, {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "--list-devices"}, environment);
  EXPECT_EQ(served.output.find("backend:"), std::string::npos) << served.output;
  EXPECT_EQ(served.status, 0);
}

}  // namespace
