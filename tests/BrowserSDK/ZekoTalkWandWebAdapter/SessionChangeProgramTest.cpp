// Session changes reaching the real adapter program: the stand-in logind on a private bus tells
// the adapter's notify window, and the device simulator holds the device whose name goes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AdapterProcess.h"
#include "PrivateLogin.h"
#include "SimulatorProcess.h"

namespace {

constexpr std::int32_t kTraceLevel = 3;
constexpr std::uint32_t kSender = 41;
constexpr const char* kOwnSession = "3";

// The device the simulator holds, and the name the adapter gives it (vendor prefix and the
// controller's name of the model).
std::vector<std::string> DeviceArguments() {
  return {"--model", "TalkWandIII-NS", "--vendor", "0x5A4B0", "--product", "8214"};
}
constexpr const char* kDeviceName = "Zelcor TalkWand III";

enum class Login {
  NoBus,         // nothing listens where the system bus should be
  BusOnly,       // a bus without logind
  LocalSession,  // logind, the adapter's session is local
  RemoteSession  // logind, the adapter's session is remote
};

// A log message whose text is text (the adapter appends " [line]") from the given function.
bool IsLog(const Json::Value& frame, std::string_view text, std::string_view function) {
  if (frame["type"].asInt() != kLogMessage) {
    return false;
  }
  const std::string message = frame["logMessage"].asString();
  const std::string method = frame["logMethod"].asString();
  return message.rfind(std::string(text) + " [", 0) == 0 && method.size() > function.size() &&
         method.compare(method.size() - function.size() - 1, std::string::npos, "." + std::string(function)) == 0;
}

std::vector<Json::Value> DeviceChanges(const std::vector<Json::Value>& frames) {
  std::vector<Json::Value> changes;
  for (const Json::Value& frame : frames) {
    if (frame["type"].asInt() == kDeviceChanged) {
      changes.push_back(frame);
    }
  }
  return changes;
}

bool AnyLog(const std::vector<Json::Value>& frames, std::string_view text, std::string_view function) {
  for (const Json::Value& frame : frames) {
    if (IsLog(frame, text, function)) {
      return true;
    }
  }
  return false;
}

// The private bus and logind, the simulator with its device, and the adapter with its trace log,
// for one test.
class Setting {
 public:
  ::testing::AssertionResult Start(Login login) {
    AdapterProcess::Options options = Traced();
    if (login != Login::NoBus) {
      if (!bus_.StartDaemon()) {
        return ::testing::AssertionFailure() << "no private bus";
      }
      options.environment["DBUS_SYSTEM_BUS_ADDRESS"] = bus_.Address();
    }
    if (login == Login::LocalSession || login == Login::RemoteSession) {
      if (!bus_.StartLogind(kOwnSession, login == Login::RemoteSession)) {
        return ::testing::AssertionFailure() << "no stand-in logind";
      }
      control_ = std::make_unique<sessiontest::Control>();
    }
    if (!simulator_.Start(DeviceArguments())) {
      return ::testing::AssertionFailure() << "no simulator";
    }
    adapter_ = std::make_unique<AdapterProcess>(options);
    return ::testing::AssertionSuccess();
  }

  AdapterProcess& Adapter() { return *adapter_; }
  sessiontest::Control& Control() { return *control_; }

  // The device name once the controller is open: until then the adapter answers "not open".
  std::string NameOnceOpen() {
    std::string name;
    const bool open = Eventually([&] {
      adapter_->Send(Request(kGetDeviceName, kSender));
      const Json::Value reply = adapter_->Receive();
      name = reply["deviceName"].asString();
      return reply["errorCode"].asInt() == 0 || reply.isNull();
    });
    EXPECT_TRUE(open) << "the controller did not open";
    return name;
  }

  // Registers the sender and turns the browser log up to trace, so that the end of each session
  // event ("EXIT" of OnSessionChange) is seen.
  std::vector<Json::Value> RegisterAtTraceLevel() {
    adapter_->Send(Request(kGetControlDevice, kSender));
    std::vector<Json::Value> frames = adapter_->ReceiveUntilType(kGetControlDevice + 1);
    EXPECT_EQ(frames.back()["errorCode"].asInt(), 0) << Compact(frames.back());
    Json::Value level = Request(kLogLevel, kSender);
    level["logLevel"] = kTraceLevel;
    adapter_->Send(level);
    // The level request has no reply; the reply to the request after it shows it was applied.
    adapter_->Send(Request(kGetDeviceName, kSender));
    const std::vector<Json::Value> rest = adapter_->ReceiveUntilType(kGetDeviceName + 1);
    frames.insert(frames.end(), rest.begin(), rest.end());
    return frames;
  }

  // Everything the adapter sent for one session event, from its "Received ..." line to the end
  // of OnSessionChange, then up to the reply to a request sent after that end: whatever the
  // event queued for the browser has been written by then.
  std::vector<Json::Value> FramesOfSessionEvent(const std::string& event) {
    bool received = false;
    std::vector<Json::Value> frames = adapter_->ReceiveUntil([&](const Json::Value& frame) {
      received = received || IsLog(frame, "Received " + event, "OnSessionChange");
      return received &&
             (IsLog(frame, "EXIT", "OnSessionChange") || IsLog(frame, "Device not open.", "OnSessionChange"));
    });
    adapter_->Send(Request(kGetDeviceName, kSender));
    const std::vector<Json::Value> rest = adapter_->ReceiveUntilType(kGetDeviceName + 1);
    frames.insert(frames.end(), rest.begin(), rest.end());
    return frames;
  }

  // Closes standard input and checks that the adapter ended by itself, without waiting out a
  // thread; returns what it wrote on the way.
  std::vector<Json::Value> ExpectCleanExit() {
    std::vector<Json::Value> frames = adapter_->CloseInputAndDrain();
    EXPECT_EQ(adapter_->WaitForExit(), 0);
    EXPECT_TRUE(adapter_->TraceLines("Timeout occurred waiting for a thread.").empty()) << adapter_->TraceLog();
    EXPECT_TRUE(adapter_->TraceLines("Failed to start notify handler.").empty());
    return frames;
  }

  // The session events OnSessionChange took, in order, from the trace log.
  std::vector<std::string> TracedSessionEvents() const {
    std::vector<std::string> events;
    for (const std::string& line : adapter_->TraceLines("VAR WTSSessionEvent = Received ")) {
      events.push_back(line.substr(line.find("Received ") + 9));
    }
    return events;
  }

 private:
  // Declared in start order, so that the adapter ends first and the bus last.
  sessiontest::PrivateBus bus_;
  SimulatorProcess simulator_;
  std::unique_ptr<sessiontest::Control> control_;
  std::unique_ptr<AdapterProcess> adapter_;
};

struct Step {
  const char* member;  // of the stand-in's control object
  const char* signature;
  bool flag;
  const char* event;  // as OnSessionChange logs it after "Received "
  std::optional<std::int32_t> deviceChangedEventCode;
};

struct Scenario {
  const char* name;
  Login login;
  std::vector<Step> steps;
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

class SessionChanges : public ::testing::TestWithParam<Scenario> {};

TEST_P(SessionChanges, ReachTheBrowserAsDeviceChangesOnlyWhereTheyTakeTheDeviceAwayOrGiveItBack) {
  const Scenario& scenario = GetParam();
  Setting setting;
  ASSERT_TRUE(setting.Start(scenario.login));
  ASSERT_EQ(setting.NameOnceOpen(), kDeviceName);
  setting.RegisterAtTraceLevel();

  std::vector<std::string> events;
  for (const Step& step : scenario.steps) {
    SCOPED_TRACE(step.event);
    ASSERT_TRUE(setting.Control().Call(step.member, step.signature, "", step.flag)) << step.member;
    events.emplace_back(step.event);
    const std::vector<Json::Value> frames = setting.FramesOfSessionEvent(step.event);
    const std::vector<Json::Value> changes = DeviceChanges(frames);
    const bool removed = step.deviceChangedEventCode == 1;
    const bool added = step.deviceChangedEventCode == 0;
    EXPECT_EQ(AnyLog(frames, "Sending OnDeviceRemoved", "OnSessionChange"), removed);
    EXPECT_EQ(AnyLog(frames, "Sending OnDeviceAdded", "OnSessionChange"), added);
    if (!step.deviceChangedEventCode) {
      EXPECT_TRUE(changes.empty()) << Compact(changes.front());
      continue;
    }
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]["deviceChangedEventCode"].asInt(), *step.deviceChangedEventCode) << Compact(changes[0]);
    EXPECT_EQ(changes[0]["deviceName"].asString(), kDeviceName);
    EXPECT_EQ(changes[0]["senderId"].asUInt(), kSender);
    EXPECT_FALSE(changes[0].isMember("errorCode")) << "events carry no error code";
  }

  EXPECT_TRUE(DeviceChanges(setting.ExpectCleanExit()).empty());
  EXPECT_EQ(setting.TracedSessionEvents(), events) << "each change is taken once";
}

INSTANTIATE_TEST_SUITE_P(
    AdapterProgram, SessionChanges,
    ::testing::Values(Scenario{"LockAndUnlock",
                               Login::LocalSession,
                               {{"Lock", "", false, "WTS_SESSION_LOCK", 1},
                                {"Unlock", "", false, "WTS_SESSION_UNLOCK", 0}}},
                      Scenario{"LockedHint",
                               Login::LocalSession,
                               {{"SetLockedHint", "b", true, "WTS_SESSION_LOCK", 1},
                                {"SetLockedHint", "b", false, "WTS_SESSION_UNLOCK", 0}}},
                      // The local screen switching to another session and back leaves the device here.
                      Scenario{"ConsoleDisconnectAndConnectOnlyLog",
                               Login::LocalSession,
                               {{"SetActive", "b", false, "WTS_CONSOLE_DISCONNECT", std::nullopt},
                                {"SetActive", "b", true, "WTS_CONSOLE_CONNECT", std::nullopt},
                                {"Lock", "", false, "WTS_SESSION_LOCK", 1}}},
                      Scenario{"RemoteDisconnectAndConnectOfTheOwnSession",
                               Login::RemoteSession,
                               {{"SetActive", "b", false, "WTS_REMOTE_DISCONNECT", 1},
                                {"SetActive", "b", true, "WTS_REMOTE_CONNECT", 0}}}),
    [](const ::testing::TestParamInfo<Scenario>& row) { return std::string(row.param.name); });

TEST(AdapterProgramSessionChanges, BeforeRegistrationAreLoggedAndNothingIsSentForThemLater) {
  Setting setting;
  ASSERT_TRUE(setting.Start(Login::LocalSession));
  ASSERT_EQ(setting.NameOnceOpen(), kDeviceName);

  ASSERT_TRUE(setting.Control().Lock());
  // Events are taken one after the other: once the second is in the trace log, the lock has been
  // handled completely, with no sender to send to.
  ASSERT_TRUE(setting.Control().SetActive(false));
  ASSERT_TRUE(Eventually([&] { return setting.TracedSessionEvents().size() >= 2; }));
  EXPECT_EQ(setting.TracedSessionEvents(), (std::vector<std::string>{"WTS_SESSION_LOCK", "WTS_CONSOLE_DISCONNECT"}));
  EXPECT_EQ(setting.Adapter().TraceLines("VAR Disconnected device : = " + std::string(kDeviceName)).size(), 1u)
      << "the lock took the device away, in the trace log only";

  std::vector<Json::Value> frames = setting.RegisterAtTraceLevel();
  ASSERT_TRUE(setting.Control().SetActive(true));
  const std::vector<Json::Value> quiet = setting.FramesOfSessionEvent("WTS_CONSOLE_CONNECT");
  frames.insert(frames.end(), quiet.begin(), quiet.end());
  EXPECT_TRUE(DeviceChanges(frames).empty())
      << "nothing held back from before registration: " << Compact(DeviceChanges(frames).front());

  ASSERT_TRUE(setting.Control().Unlock());
  const std::vector<Json::Value> changes = DeviceChanges(setting.FramesOfSessionEvent("WTS_SESSION_UNLOCK"));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["deviceChangedEventCode"].asInt(), 0);
  EXPECT_EQ(changes[0]["deviceName"].asString(), kDeviceName);
  EXPECT_TRUE(DeviceChanges(setting.ExpectCleanExit()).empty());
}

// Another user's remote session coming and going must not reach this browser as a device that
// was connected and disconnected: this session's device never moved.
TEST(AdapterProgramSessionChanges, RemoteSessionsOfOtherUsersSendNothing) {
  Setting setting;
  ASSERT_TRUE(setting.Start(Login::LocalSession));
  ASSERT_EQ(setting.NameOnceOpen(), kDeviceName);
  setting.RegisterAtTraceLevel();
  auto taken = [&](const char* event) {
    return Eventually([&] {
      const std::vector<std::string> events = setting.TracedSessionEvents();
      return std::find(events.begin(), events.end(), event) != events.end();
    });
  };
  ASSERT_TRUE(setting.Control().Call("AddSession", "sb", "7", true));
  // Own changes after each step: once one is taken, the step before it has reached the adapter
  // (the new session's Remote query included).
  ASSERT_TRUE(setting.Control().SetActive(false));
  ASSERT_TRUE(taken("WTS_CONSOLE_DISCONNECT"));
  ASSERT_TRUE(setting.Control().Call("RemoveSession", "s", "7", false));
  ASSERT_TRUE(setting.Control().SetActive(true));
  const std::vector<Json::Value> changes = DeviceChanges(setting.FramesOfSessionEvent("WTS_CONSOLE_CONNECT"));
  EXPECT_TRUE(changes.empty()) << changes.size() << " device changes, the first " << Compact(changes.front());
  setting.ExpectCleanExit();
}

struct Unavailable {
  const char* name;
  Login login;
  const char* reason;  // what the logged reason contains
};

void PrintTo(const Unavailable& row, std::ostream* out) {
  *out << row.name;
}

class WithoutSessionNotifications : public ::testing::TestWithParam<Unavailable> {};

TEST_P(WithoutSessionNotifications, TheAdapterWorksAndSaysWhyOnce) {
  const Unavailable& row = GetParam();
  Setting setting;
  ASSERT_TRUE(setting.Start(row.login));
  EXPECT_EQ(setting.NameOnceOpen(), kDeviceName);
  // Registered: the last reply carries the sender.
  const Json::Value reply = setting.RegisterAtTraceLevel().back();
  EXPECT_EQ(reply["senderId"].asUInt(), kSender) << Compact(reply);
  EXPECT_EQ(reply["deviceName"].asString(), kDeviceName);
  setting.ExpectCleanExit();

  const std::vector<std::string> lines = setting.Adapter().TraceLines(" COMMENT Session notifications unavailable: ");
  ASSERT_EQ(lines.size(), 1u) << setting.Adapter().TraceLog();
  EXPECT_NE(lines[0].find(row.reason), std::string::npos) << lines[0];
  EXPECT_TRUE(setting.TracedSessionEvents().empty());
}

INSTANTIATE_TEST_SUITE_P(AdapterProgram, WithoutSessionNotifications,
                         ::testing::Values(Unavailable{"NoSystemBus", Login::NoBus, "system bus unavailable"},
                                           Unavailable{"NoLogind", Login::BusOnly, "no logind session"}),
                         [](const ::testing::TestParamInfo<Unavailable>& row) { return std::string(row.param.name); });

}  // namespace
