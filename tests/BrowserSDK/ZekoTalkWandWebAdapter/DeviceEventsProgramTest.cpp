// The adapter program with the real device simulator behind its control driver: what the browser
// gets when buttons are pressed and the device comes and goes, and how the registration reply
// waits for the controller to open (or never comes when it cannot open).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "AdapterProcess.h"
#include "FileContents.h"
#include "SilentSimulator.h"
#include "SimulatorProcess.h"
#include "devicesim_protocol/Protocol.h"

namespace {

using testsupport::ReadFile;

namespace fs = std::filesystem;

constexpr std::uint32_t kSender = 61;
// The simulator's default device as the adapter names it: the maker's prefix, then the model.
constexpr const char* kDefaultDeviceName = "Zelcor TalkWand III";
constexpr const char* kPhilipsDeviceName = "Philips SpeechMike";

bool IsLog(const Json::Value& frame) {
  return frame["type"].asInt() == kLogMessage;
}

// The next frame that is not a log line: nothing else may come before an expected event or reply.
Json::Value NextNonLog(AdapterProcess& adapter) {
  return adapter.ReceiveUntil([](const Json::Value& frame) { return !IsLog(frame); }).back();
}

bool LogStartsWith(const Json::Value& frame, const std::string& text) {
  return IsLog(frame) && frame["logMessage"].asString().rfind(text, 0) == 0;
}

// "ZeKoButton" of the header "2024-03-05 09:07:02.045 ZeKoButton.IButtonController.SetLEDState".
std::string ModuleOf(const Json::Value& log) {
  const std::string header = log["logMethod"].asString();
  const std::size_t start = header.find(' ', header.find(' ') + 1) + 1;
  return header.substr(start, header.find('.', start) - start);
}

// Reads the registration reply for senderId and the info line after it, with nothing but log
// lines before either; returns the reply.
Json::Value ReadRegistrationReply(AdapterProcess& adapter, std::uint32_t senderId) {
  const Json::Value reply = NextNonLog(adapter);
  EXPECT_EQ(reply["type"].asInt(), kGetControlDevice + 1) << Compact(reply);
  EXPECT_EQ(reply["senderId"].asUInt(), senderId) << Compact(reply);
  const std::vector<Json::Value> after = adapter.ReceiveUntil(
      [](const Json::Value& frame) { return LogStartsWith(frame, "New control device registered"); });
  for (const Json::Value& frame : after) {
    EXPECT_TRUE(IsLog(frame)) << Compact(frame);
  }
  return reply;
}

Json::Value Register(AdapterProcess& adapter, std::uint32_t senderId) {
  adapter.Send(Request(kGetControlDevice, senderId));
  return ReadRegistrationReply(adapter, senderId);
}

// The level request has no reply; the reply to a request sent after it shows that it is in force,
// also for the lines of events that the device sends from then on.
void SetLogLevel(AdapterProcess& adapter, std::int32_t level) {
  Json::Value request = Request(kLogLevel, kSender);
  request["logLevel"] = level;
  adapter.Send(request);
  adapter.Send(Request(kGetDeviceName, kSender));
  adapter.ReceiveUntilType(kGetDeviceName + 1);
}

// The simulator, one adapter registered with it, and the checks on what reaches that adapter's
// browser side.
class DeviceEventsProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(simulator.Start());
    adapter = std::make_unique<AdapterProcess>(Traced());
    Register(*adapter, kSender);
  }
  void TearDown() override {
    // Closing the port closes the controller too; a clean exit also means no sanitizer report.
    if (adapter) {
      adapter->CloseInputAndDrain();
      EXPECT_EQ(adapter->WaitForExit(), 0);
    }
  }

  void ExpectButton(std::int32_t code, std::int32_t source) {
    const Json::Value event = NextNonLog(*adapter);
    EXPECT_EQ(event["type"].asInt(), kButtonEvent) << Compact(event);
    EXPECT_EQ(event["deviceEventCode"].asInt(), code) << Compact(event);
    EXPECT_EQ(event["deviceEventSourceCode"].asInt(), source) << Compact(event);
    EXPECT_EQ(event["senderId"].asUInt(), kSender);
    EXPECT_FALSE(event.isMember("errorCode"));
  }

  void ExpectDeviceChanged(std::int32_t code, const std::string& name) {
    const Json::Value event = NextNonLog(*adapter);
    EXPECT_EQ(event["type"].asInt(), kDeviceChanged) << Compact(event);
    EXPECT_EQ(event["deviceChangedEventCode"].asInt(), code) << Compact(event);
    EXPECT_EQ(event["deviceName"].asString(), name) << Compact(event);
    EXPECT_EQ(event["senderId"].asUInt(), kSender);
  }

  static devicesim::DeviceDescription PhilipsMicrophone() {
    devicesim::DeviceDescription device;
    device.model = "SMP3700";
    device.vendor = devicesim::kVendorPhilips;
    device.product = 3700;
    return device;
  }

  SimulatorProcess simulator;
  std::unique_ptr<AdapterProcess> adapter;
};

TEST_F(DeviceEventsProgramTest, EveryButtonReachesTheBrowserWithItsPressedAndReleasedCode) {
  struct Button {
    const char* name;
    std::int32_t pressed;
    std::int32_t released;
  };
  const Button buttons[] = {
      {"Stop", 1, 2},         {"Record", 5, 6},        {"Play", 3, 4},        {"PSToggle", 17, 18},
      {"Trigger", 19, 20},    {"Instruction", 21, 22}, {"Insert", 7, 8},      {"EOL", 9, 10},
      {"FastRewind", 11, 12}, {"FastForward", 13, 14}, {"Cmd", 15, 16},       {"Function1", 23, 24},
      {"Function2", 25, 26},  {"Function3", 27, 28},   {"Function4", 29, 30}, {"Smart1", 31, 32},
      {"Smart2", 33, 34},
  };
  for (const Button& button : buttons) {
    SCOPED_TRACE(button.name);
    ASSERT_TRUE(simulator.Client().Press(button.name)) << simulator.Client().LastError();
    ASSERT_TRUE(simulator.Client().Release(button.name)) << simulator.Client().LastError();
    ExpectButton(button.pressed, 0);
    ExpectButton(button.released, 0);
  }
}

TEST_F(DeviceEventsProgramTest, TheSourceOfAButtonIsSentAsItsSourceCode) {
  struct Source {
    std::uint16_t word;  // as the driver reports it
    std::int32_t code;
  };
  const Source sources[] = {
      {devicesim::kSourceMicrophone, 0}, {devicesim::kSourceFootControl, 1}, {devicesim::kSourceMobile, 2}};
  for (const Source& source : sources) {
    SCOPED_TRACE(source.code);
    ASSERT_TRUE(simulator.Client().Press("Stop", source.word));
    ASSERT_TRUE(simulator.Client().Release("Stop", source.word));
    ExpectButton(1, source.code);
    ExpectButton(2, source.code);
  }
}

TEST_F(DeviceEventsProgramTest, DriverCodesOfNoButtonReachTheLibraryButSendNothing) {
  SetLogLevel(*adapter, 3);  // the library's trace shows each code it was given
  const std::uint16_t codes[] = {0, 1, 16, 17, 30, 56};
  for (const std::uint16_t code : codes) {
    ASSERT_TRUE(simulator.Client().SendButton(code)) << code;
  }
  ASSERT_TRUE(simulator.Client().Press("Stop"));
  const std::vector<Json::Value> frames = adapter->ReceiveUntil([](const Json::Value& frame) { return !IsLog(frame); });
  const Json::Value& event = frames.back();
  EXPECT_EQ(event["type"].asInt(), kButtonEvent);
  EXPECT_EQ(event["deviceEventCode"].asInt(), 1) << "the first event is the Stop press";
  for (const std::uint16_t code : codes) {
    const std::string decoded = ", command '" + std::to_string(code) + "'";
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [&](const Json::Value& log) {
      return ModuleOf(log) == "ZeKoButton" && log["logMessage"].asString().find(decoded) != std::string::npos;
    })) << code;
  }
  std::vector<std::string> buttonLines;
  for (const Json::Value& log : frames) {
    if (log["logMessage"].asString().find("  of ") != std::string::npos) {
      buttonLines.push_back(log["logMessage"].asString());
    }
  }
  ASSERT_EQ(buttonLines.size(), 1u) << "the adapter's event handling ran for the Stop press only";
  EXPECT_EQ(buttonLines[0].rfind("Stop  of Microphone1 [", 0), 0u) << buttonLines[0];
}

TEST_F(DeviceEventsProgramTest, EventsBeforeAnyRegistrationSendNothing) {
  AdapterProcess late(Traced());
  // A registration without a sender id registers no one; its refusal comes once the controller is open.
  Json::Value anonymous(Json::objectValue);
  anonymous["type"] = kGetControlDevice;
  late.Send(anonymous);
  ASSERT_EQ(late.ReceiveUntilType(kGetControlDevice + 1).back()["errorCode"].asInt(), -987);

  ASSERT_TRUE(simulator.Client().Press("Stop"));
  ASSERT_TRUE(simulator.Client().Release("Stop"));
  ASSERT_TRUE(simulator.Client().ChangeDefaultAudioDevice(0));
  ASSERT_TRUE(simulator.Client().Unplug());
  ASSERT_TRUE(simulator.Client().Plug());
  // All of them handled, before anyone registers.
  ASSERT_TRUE(Eventually([&] {
    return late.TraceLines("Exit ButtonEvent.").size() == 2 && late.TraceLines("Device source:").size() == 1 &&
           late.TraceLines("Disconnected device :").size() == 1 && late.TraceLines("Connected device :").size() == 1;
  })) << late.TraceLog();

  Register(late, 9);
  ASSERT_TRUE(simulator.Client().Press("Record"));
  const Json::Value first = NextNonLog(late);
  EXPECT_EQ(first["type"].asInt(), kButtonEvent) << Compact(first);
  EXPECT_EQ(first["deviceEventCode"].asInt(), 5) << "nothing from before the registration was kept";
  EXPECT_EQ(first["senderId"].asUInt(), 9u);
}

TEST_F(DeviceEventsProgramTest, OnlyAChangeOfTheDefaultRecordingDeviceIsReported) {
  ASSERT_TRUE(simulator.Client().ChangeDefaultAudioDevice(1));
  ASSERT_TRUE(simulator.Client().ChangeDefaultAudioDevice(0));
  ASSERT_TRUE(simulator.Client().ChangeDefaultAudioDevice(1));
  ASSERT_TRUE(simulator.Client().Press("Stop"));  // comes the same way, after them
  ExpectDeviceChanged(0, "DefaultDevice");
  ExpectButton(1, 0);
}

TEST_F(DeviceEventsProgramTest, UnplugAndReplugAreDeviceChangesWithTheNameLastSeenAndButtonsKeepComing) {
  ASSERT_TRUE(simulator.Client().Unplug());
  ExpectDeviceChanged(1, kDefaultDeviceName);  // the name read when the controller opened
  ASSERT_TRUE(simulator.Client().Plug(PhilipsMicrophone()));
  ExpectDeviceChanged(0, kPhilipsDeviceName);
  ASSERT_TRUE(simulator.Client().Press("Play"));
  ExpectButton(3, 0);
  ASSERT_TRUE(simulator.Client().Unplug());
  ExpectDeviceChanged(1, kPhilipsDeviceName);  // the name read on arrival
}

TEST_F(DeviceEventsProgramTest, ASimulatorThatDiesAndComesBackIsARemovalThenAnArrival) {
  simulator.Kill();
  ExpectDeviceChanged(1, kDefaultDeviceName);
  ASSERT_TRUE(simulator.Start({"--model", "SMP3700", "--vendor", "2321", "--product", "3700"}));
  ExpectDeviceChanged(0, kPhilipsDeviceName);
  ASSERT_TRUE(simulator.Client().Press("Record"));
  ExpectButton(5, 0);
  adapter->Send(Request(kGetDeviceName, kSender));
  const Json::Value reply = NextNonLog(*adapter);
  EXPECT_EQ(reply["type"].asInt(), kGetDeviceName + 1);
  EXPECT_EQ(reply["errorCode"].asInt(), 0);
  EXPECT_EQ(reply["deviceName"].asString(), kPhilipsDeviceName);
}

TEST_F(DeviceEventsProgramTest, LibraryLinesReachTheBrowserUnderTheLibrarysModuleLabel) {
  Json::Value request = Request(kSetLedState, kSender);
  request["newValue"] = 4;
  adapter->Send(request);
  const std::vector<Json::Value> frames = adapter->ReceiveUntilType(kSetLedState + 1);
  EXPECT_EQ(frames.back()["errorCode"].asInt(), 0);
  const auto state = simulator.Client().Status();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->displayState, 7u) << "the LED state Record reached the device";

  bool sawSetLedState = false;
  for (const Json::Value& log : frames) {
    if (!IsLog(log) || ModuleOf(log) == "ZeKoTalkWandWebAdapter") {
      continue;
    }
    EXPECT_TRUE(std::regex_match(log["logMethod"].asString(),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ZeKoButton\.\w+\.\w+)")))
        << Compact(log);
    sawSetLedState |= log["logLevel"].asInt() == 2 &&
                      log["logMethod"].asString().ends_with(" ZeKoButton.IButtonController.SetLEDState") &&
                      LogStartsWith(log, "[SetLEDState] ");
  }
  EXPECT_TRUE(sawSetLedState);
}

TEST_F(DeviceEventsProgramTest, TheLogLevelDecidesWhetherTheLibrarysInfoLinesReachTheBrowser) {
  struct Step {
    std::int32_t level;
    bool libraryInfo;
  };
  const Step steps[] = {{2, true}, {0, false}, {1, false}, {2, true}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.level);
    SetLogLevel(*adapter, step.level);
    // An LED change and a button press, both of which the library reports at info level.
    Json::Value request = Request(kSetLedState, kSender);
    request["newValue"] = 2;
    adapter->Send(request);
    std::vector<Json::Value> frames = adapter->ReceiveUntilType(kSetLedState + 1);
    ASSERT_TRUE(simulator.Client().Press("Record"));
    const std::vector<Json::Value> pressFrames = adapter->ReceiveUntilType(kButtonEvent);
    frames.insert(frames.end(), pressFrames.begin(), pressFrames.end());
    ASSERT_TRUE(simulator.Client().Release("Record"));
    const std::vector<Json::Value> releaseFrames = adapter->ReceiveUntilType(kButtonEvent);
    frames.insert(frames.end(), releaseFrames.begin(), releaseFrames.end());

    const auto libraryInfo = std::count_if(frames.begin(), frames.end(), [](const Json::Value& log) {
      return IsLog(log) && ModuleOf(log) == "ZeKoButton" && log["logLevel"].asInt() == 2;
    });
    EXPECT_EQ(libraryInfo > 0, step.libraryInfo) << libraryInfo << " library info lines";
  }
}

// Reads the one registration reply for senderId with the info line that follows it and, through
// a probe answered at once, shows that no second reply or line comes after them.
void ExpectOneRegistrationReply(AdapterProcess& adapter, std::uint32_t senderId) {
  const Json::Value reply = ReadRegistrationReply(adapter, senderId);
  EXPECT_EQ(reply["errorCode"].asInt(), 0);
  for (const char* member : {"major", "minor", "build", "patch"}) {
    EXPECT_TRUE(reply["adapterVersion"][member].isInt()) << Compact(reply);
  }
  Json::Value probe = Request(kActivate, senderId);
  probe["probe"] = senderId;
  adapter.Send(probe);
  const std::vector<Json::Value> frames = adapter.ReceiveUntilType(kActivate + 1);
  EXPECT_EQ(frames.back()["probe"].asUInt(), senderId);
  for (const Json::Value& frame : frames) {
    EXPECT_NE(frame["type"].asInt(), kGetControlDevice + 1) << Compact(frame);
    EXPECT_FALSE(LogStartsWith(frame, "New control device registered")) << Compact(frame);
  }
}

TEST(DeviceEventsProgramRegistrationTest, BeforeTheOpenOnlyTheLastRegistrationIsAnsweredWhenItOpensAfterItAtOnce) {
  // Welcomes the driver and leaves its first request unanswered, so the controller's open waits
  // until the simulator goes away; the driver then finds no device and the open succeeds.
  SilentSimulator held;
  AdapterProcess::Options options = Traced();
  options.environment = held.Environment();
  AdapterProcess adapter(options);
  ASSERT_TRUE(held.Hold());
  adapter.Send(Request(kGetControlDevice, 31));
  adapter.Send(Request(kGetControlDevice, 32));
  ASSERT_TRUE(Eventually([&] { return adapter.TraceLines("AdapterVersion:").size() == 2; })) << adapter.TraceLog();
  ASSERT_TRUE(held.StillHeld()) << "the driver stopped waiting before both registrations were handled";
  held.Release();
  ExpectOneRegistrationReply(adapter, 32);

  adapter.Send(Request(kGetControlDevice, 33));
  ExpectOneRegistrationReply(adapter, 33);
  adapter.CloseInputAndDrain();
  EXPECT_EQ(adapter.WaitForExit(), 0);
}

TEST(DeviceEventsProgramRegistrationTest, AControllerThatFailsToOpenAnswersAsUnopenedAndNeverTheRegistration) {
  // A copy whose library asks the driver for a device type it does not know, so the open fails.
  const testsupport::TempFolder folder("adapter-failed-open");
  const fs::path program = AdapterProcess::CopyProgramTo(folder.Path());
  {
    const fs::path library = folder / "libZeKoButtonController.so";
    std::string bytes = ReadFile(library);
    const std::string from("DictCtrl\0", 9);
    const std::size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, from.size(), std::string("DictCtrX\0", 9));
    std::ofstream(library, std::ios::binary | std::ios::trunc) << bytes;
  }
  AdapterProcess::Options options = Traced();
  options.program = program;
  {
    AdapterProcess adapter(options);
    const fs::path log = folder / "ZelcorTalkWandWebAdapter.log";
    ASSERT_TRUE(Eventually([&] {
      return ReadFile(log).find("Failed to initialize ButtonController.") != std::string::npos;
    })) << ReadFile(log);
    adapter.Send(Request(kGetControlDevice, 7));
    struct Case {
      std::int32_t request;
      std::int32_t errorCode;
    };
    const Case cases[] = {
        {kActivate, 5},                                                    // DeviceNotOpen, the controller's own result
        {kDeactivate, 5},     {kSetLedState, 5}, {kActivatePreferred, 5},  // the failed preferred call, not a done one
        {kGetDeviceName, 25},                                              // no name could be read
    };
    for (const Case& c : cases) {
      Json::Value request = Request(c.request, 7);
      request["newValue"] = 4;
      adapter.Send(request);
      const std::vector<Json::Value> frames = adapter.ReceiveUntilType(c.request + 1);
      EXPECT_EQ(frames.back()["errorCode"].asInt(), c.errorCode) << c.request;
      for (const Json::Value& frame : frames) {
        EXPECT_NE(frame["type"].asInt(), kGetControlDevice + 1) << Compact(frame);
      }
    }
    for (const Json::Value& frame : adapter.CloseInputAndDrain()) {
      EXPECT_NE(frame["type"].asInt(), kGetControlDevice + 1) << Compact(frame);
    }
    EXPECT_EQ(adapter.WaitForExit(), 0);
    const std::string trace = ReadFile(log);
    EXPECT_NE(trace.find("ERR 1 Failed to open ButtonController\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("FUNC Exit ExitInstance."), std::string::npos);
  }
}

}  // namespace
