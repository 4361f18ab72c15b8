#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "PrivateLogin.h"
#include "runtime/MessageQueue.h"
#include "runtime/Thread.h"
#include "session/SessionNotifications.h"

using namespace std::chrono_literals;
using namespace session;
using sessiontest::Control;
using sessiontest::kWaitMs;
using sessiontest::PrivateBus;

namespace {

// The two message parameters as received. The defaulted comparison lets whole event lists be
// compared in order.
struct Event {
  runtime::WPARAM code;
  runtime::LPARAM id;
  bool operator==(const Event&) const = default;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print events when
// a comparison fails.
void PrintTo(const Event& event, std::ostream* out) {
  *out << "{code " << event.code << ", id " << event.id << "}";
}

// A message window on a thread of the test that records every WM_WTSSESSION_CHANGE.
class RecordingWindow {
 public:
  RecordingWindow() {
    const runtime::WNDCLASS windowClass{Proc, kClass};
    runtime::RegisterClass(windowClass);  // already registered by an earlier window: fine
    runtime::Semaphore created;
    // The window is created on the thread that runs its message loop. window_ is written before
    // the semaphore is released, so the constructor's thread reads the finished value after its
    // wait. Tests check Handle() for null before they go on.
    owner_.Start([this, &created]() -> std::uint32_t {
      window_ = runtime::CreateWindow(kClass, u"session", this);
      created.Release();
      runtime::MSG message;
      // GetMessage returns 0 for WM_QUIT, which ends the loop and with it the thread.
      while (runtime::GetMessage(&message) > 0) {
        runtime::DispatchMessage(&message);
      }
      return 0;
    });
    created.Wait(std::chrono::milliseconds(kWaitMs));
  }
  // owner_ is declared before the mutex and the event list and so would be destroyed after them.
  // The thread is therefore ended and awaited here, while everything Proc uses still exists.
  ~RecordingWindow() {
    runtime::PostThreadMessage(owner_.Id(), runtime::WM_QUIT, 0, 0);
    owner_.WaitFor(std::chrono::milliseconds(kWaitMs));
  }

  runtime::HWND Handle() const { return window_; }

  // All events so far once there are at least count of them (or the wait gave up).
  std::vector<Event> WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  static runtime::LRESULT Proc(runtime::HWND window, runtime::UINT message, runtime::WPARAM wParam,
                               runtime::LPARAM lParam) {
    // The last argument of CreateWindow arrives here and is kept with the window, so that the
    // static Proc can find its object. Until then the stored pointer is null, which the check
    // below allows for.
    if (message == runtime::WM_CREATE) {
      auto* create = reinterpret_cast<runtime::CREATESTRUCT*>(lParam);
      runtime::SetWindowLongPtr(window, runtime::GWLP_USERDATA,
                                reinterpret_cast<std::intptr_t>(create->lpCreateParams));
      return 0;
    }
    auto* self = reinterpret_cast<RecordingWindow*>(runtime::GetWindowLongPtr(window, runtime::GWLP_USERDATA));
    if (message == runtime::WM_WTSSESSION_CHANGE && self != nullptr) {
      // Proc runs on the owner thread while the test thread reads the list in WaitFor.
      std::lock_guard lock(self->mutex_);
      self->events_.push_back({wParam, lParam});
      self->arrived_.notify_all();
      return 0;
    }
    return runtime::DefWindowProc(window, message, wParam, lParam);
  }

  static constexpr const char16_t* kClass = u"SessionNotificationsTestWindow";
  runtime::Thread owner_;
  runtime::HWND window_ = nullptr;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Event> events_;
};

// One control call and its effect. The signature decides whether text and flag are sent; a value
// it does not cover is only a filler.
struct Step {
  const char* member;
  const char* signature;
  std::string text;
  bool flag;
  // What this step adds to the window's events, in order.
  std::vector<Event> adds;
};

// The own session is created from ownId and ownRemote before the steps run, and it starts out
// active and unlocked.
struct Scenario {
  const char* name;
  std::string ownId;
  bool ownRemote;
  std::vector<Step> steps;
  NotificationScope scope = NotificationScope::AllSessions;
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

class SessionEvents : public ::testing::TestWithParam<Scenario> {};

TEST_P(SessionEvents, ArriveOnTheWindowWithTheirCodeAndSessionId) {
  const Scenario& scenario = GetParam();
  // The order of these locals matters: they are destroyed in reverse, so the notifications go
  // before the window they post to, and the bus goes last.
  PrivateBus bus;
  ASSERT_TRUE(bus.StartDaemon());
  ASSERT_TRUE(bus.StartLogind(scenario.ownId, scenario.ownRemote, false));
  RecordingWindow window;
  ASSERT_NE(window.Handle(), nullptr);
  SessionNotifications notifications;
  const StartOutcome outcome = notifications.Start(window.Handle(), scenario.scope);
  ASSERT_TRUE(outcome.available) << outcome.reason;
  EXPECT_EQ(outcome.sessionId, scenario.ownId);

  Control control;
  // Grows over all steps, since the window's list is never cleared. Comparing the whole list means
  // that an unwanted event from an earlier step also fails a later comparison.
  std::vector<Event> expected;
  for (const Step& step : scenario.steps) {
    ASSERT_TRUE(control.Call(step.member, step.signature, step.text, step.flag)) << step.member;
    expected.insert(expected.end(), step.adds.begin(), step.adds.end());
    // Each step's events are awaited before the next, so that a step never overtakes the
    // library's own follow-up query of the step before.
    EXPECT_EQ(window.WaitFor(expected.size()), expected) << "after " << step.member << " " << step.text;
  }
  notifications.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    SessionNotifications, SessionEvents,
    ::testing::Values(Scenario{"LockAndUnlockSignals",
                               "3",
                               false,
                               {{"Lock", "", "", false, {{WTS_SESSION_LOCK, 3}}},
                                {"Unlock", "", "", false, {{WTS_SESSION_UNLOCK, 3}}}}},
                      // A lock seen as signal and as LockedHint is one lock.
                      Scenario{"LockedHintAndSignalsShareOneLockedState",
                               "3",
                               false,
                               {{"SetLockedHint", "b", "", true, {{WTS_SESSION_LOCK, 3}}},
                                {"Lock", "", "", false, {}},
                                {"SetLockedHint", "b", "", false, {{WTS_SESSION_UNLOCK, 3}}},
                                {"Lock", "", "", false, {{WTS_SESSION_LOCK, 3}}}}},
                      Scenario{"ActiveChangesOfALocalSessionAreConsoleEvents",
                               "3",
                               false,
                               {{"SetActive", "b", "", false, {{WTS_CONSOLE_DISCONNECT, 3}}},
                                {"SetActive", "b", "", false, {}},
                                {"SetActive", "b", "", true, {{WTS_CONSOLE_CONNECT, 3}}}}},
                      Scenario{"ActiveChangesOfARemoteSessionAreRemoteEvents",
                               "5",
                               true,
                               {{"SetActive", "b", "", false, {{WTS_REMOTE_DISCONNECT, 5}}},
                                {"SetActive", "b", "", true, {{WTS_REMOTE_CONNECT, 5}}},
                                {"RemoveSession", "s", "5", false, {{WTS_REMOTE_DISCONNECT, 5}}}}},
                      Scenario{"OtherSessionsCountOnlyWhenRemote",
                               "3",
                               false,
                               {{"AddSession", "sb", "8", false, {}},
                                {"AddSession", "sb", "7", true, {{WTS_REMOTE_CONNECT, 7}}},
                                {"RemoveSession", "s", "8", false, {}},
                                {"RemoveSession", "s", "3", false, {}},
                                {"RemoveSession", "s", "7", false, {{WTS_REMOTE_DISCONNECT, 7}}}}},
                      // Other sessions stay out; each own lock shows the step before it was taken.
                      Scenario{"ThisSessionScopeLeavesOtherSessionsOut",
                               "3",
                               false,
                               {{"AddSession", "sb", "7", true, {}},
                                {"Lock", "", "", false, {{WTS_SESSION_LOCK, 3}}},
                                {"RemoveSession", "s", "7", false, {}},
                                {"Unlock", "", "", false, {{WTS_SESSION_UNLOCK, 3}}}},
                               NotificationScope::ThisSession},
                      Scenario{"ANonNumericSessionIdIsReportedAsNoId",
                               "c2",
                               false,
                               {{"Lock", "", "", false, {{WTS_SESSION_LOCK, kNoSessionId}}},
                                {"AddSession", "sb", "c9", true, {{WTS_REMOTE_CONNECT, kNoSessionId}}}}}),
    [](const ::testing::TestParamInfo<Scenario>& row) { return std::string(row.param.name); });

// The first fields set up the surroundings and the rest state the result. A null xdgSessionId
// means that the variable is unset, not empty.
struct Outcome {
  const char* name;
  bool daemon;
  bool logind;
  bool refusePid;
  const char* xdgSessionId;
  bool available;
  // Text the reason contains when unavailable; the session id when available.
  const char* says;
  // A logind that owns its name and never answers (logind is then ignored).
  bool silentLogind = false;
};

void PrintTo(const Outcome& row, std::ostream* out) {
  *out << row.name;
}

class StartOutcomes : public ::testing::TestWithParam<Outcome> {};

TEST_P(StartOutcomes, NameTheSessionOrTheReasonAndStopIsAlwaysSafe) {
  const Outcome& row = GetParam();
  PrivateBus bus;
  if (row.daemon) {
    ASSERT_TRUE(bus.StartDaemon());
  } else {
    // Pointing at a path without a listener keeps the test off the machine's own system bus.
    ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.MissingSocketAddress().c_str(), 1), 0);
  }
  if (row.logind) {
    ASSERT_TRUE(bus.StartLogind("4", false, row.refusePid));
  } else if (row.silentLogind) {
    ASSERT_TRUE(bus.StartSilentLogind());
  }
  // Both branches write the variable, so neither the caller's login session nor an earlier row can
  // influence the result.
  if (row.xdgSessionId != nullptr) {
    ASSERT_EQ(setenv("XDG_SESSION_ID", row.xdgSessionId, 1), 0);
  } else {
    ASSERT_EQ(unsetenv("XDG_SESSION_ID"), 0);
  }
  RecordingWindow window;
  ASSERT_NE(window.Handle(), nullptr);
  SessionNotifications notifications;
  // No scope is passed, so this also exercises the default argument of Start.
  const StartOutcome outcome = notifications.Start(window.Handle());
  EXPECT_EQ(outcome.available, row.available) << outcome.reason;
  if (row.available) {
    EXPECT_EQ(outcome.sessionId, row.says);
    EXPECT_TRUE(outcome.reason.empty()) << outcome.reason;
    // Running: a second Start changes nothing.
    EXPECT_TRUE(notifications.Start(window.Handle()).available);
  } else {
    EXPECT_NE(outcome.reason.find(row.says), std::string::npos) << outcome.reason;
  }
  // The second call finds nothing running and must be harmless, also in the rows where Start
  // failed.
  notifications.Stop();
  notifications.Stop();
  // After Stop, the object starts afresh.
  EXPECT_EQ(notifications.Start(window.Handle()).available, row.available);
}

INSTANTIATE_TEST_SUITE_P(
    SessionNotifications, StartOutcomes,
    ::testing::Values(Outcome{"NoSystemBus", false, false, false, nullptr, false, "system bus unavailable"},
                      Outcome{"NoLogindOnTheBus", true, false, false, "4", false, "ServiceUnknown"},
                      Outcome{"ProcessInNoSession", true, true, true, nullptr, false, "NoSessionForPID"},
                      Outcome{"UnknownXdgSessionId", true, true, true, "9", false, "NoSuchSession"},
                      Outcome{"XdgSessionIdWhenThePidHasNone", true, true, true, "4", true, "4"},
                      Outcome{"SessionOfThePid", true, true, false, nullptr, true, "4"},
                      // One unanswered call is enough: the XDG session is not asked for as well,
                      // so that a hung logind costs one call time-out, not one per question.
                      Outcome{"ALogindThatDoesNotAnswer", true, false, false, "4", false,
                              "logind does not answer: GetSessionByPID", true}),
    [](const ::testing::TestParamInfo<Outcome>& row) { return std::string(row.param.name); });

// No bus is set up here; the exact reason shows that the missing window is what gets reported.
TEST(SessionNotificationsWithoutWindow, AreUnavailable) {
  SessionNotifications notifications;
  const StartOutcome outcome = notifications.Start(nullptr);
  EXPECT_FALSE(outcome.available);
  EXPECT_EQ(outcome.reason, "no window to notify");
}

// A library name that must be refused, with the part of the loader's message that tells the cases
// apart.
struct Unusable {
  const char* name;
  const char* soname;
  // What the loader's text must name, after the layer's own words.
  const char* says;
};

void PrintTo(const Unusable& row, std::ostream* out) {
  *out << row.name;
}

class WithoutUsableSystemd : public ::testing::TestWithParam<Unusable> {};

// Everything a working libsystemd would report is there: a bus, logind and an own session. A
// notifier on the real library, on a window of its own, shows when a change has been delivered.
TEST_P(WithoutUsableSystemd, NothingIsPostedAndTheReasonNamesTheLibrary) {
  const Unusable& row = GetParam();
  PrivateBus bus;
  ASSERT_TRUE(bus.StartDaemon());
  ASSERT_TRUE(bus.StartLogind("3", false, false));
  RecordingWindow window;
  // The witness gets its own window so that its events cannot be mistaken for events of the
  // notifier under test.
  RecordingWindow witnessWindow;
  ASSERT_NE(window.Handle(), nullptr);
  ASSERT_NE(witnessWindow.Handle(), nullptr);

  // Declared outside the inner block because the notifier is built on it and has to be destroyed
  // first.
  SystemdLibrary library(row.soname);
  {
    SessionNotifications notifications(library);
    const StartOutcome outcome = notifications.Start(window.Handle());
    EXPECT_FALSE(outcome.available);
    EXPECT_TRUE(outcome.sessionId.empty());
    // A result of 0 from rfind with start position 0 means that the reason begins with this text.
    EXPECT_EQ(outcome.reason.rfind("the bus library " + std::string(row.soname) + " is missing: ", 0), 0u)
        << outcome.reason;
    EXPECT_NE(outcome.reason.find(row.says), std::string::npos) << outcome.reason;
    EXPECT_EQ(library.Functions(), nullptr);

    // Built without a library argument, so it runs on the default one against the same bus.
    SessionNotifications witness;
    ASSERT_TRUE(witness.Start(witnessWindow.Handle()).available);
    Control control;
    ASSERT_TRUE(control.Lock());
    // Waiting for the witness first gives the empty check below its meaning: by then the lock has
    // gone through the bus and been delivered to a listener.
    EXPECT_EQ(witnessWindow.WaitFor(1), (std::vector<Event>{{WTS_SESSION_LOCK, 3}}));
    EXPECT_TRUE(window.WaitFor(0).empty());

    // Refused again without another try at the library, and stopping is as safe as ever.
    EXPECT_EQ(notifications.Start(window.Handle()).reason, outcome.reason);
    notifications.Stop();
    notifications.Stop();
  }
  // Checked again after the block, so that stopping and destroying the notifier are covered too.
  EXPECT_TRUE(window.WaitFor(0).empty());
}

// The first row fails when the file is opened, the second only when a symbol is looked up, so both
// ways of refusing a library are covered.
INSTANTIATE_TEST_SUITE_P(SystemdLibrary, WithoutUsableSystemd,
                         ::testing::Values(Unusable{"Missing", "libzk-no-such-systemd.so.0",
                                                    "cannot open shared object file"},
                                           // Present, but one function short: refused as a whole, not used in part.
                                           Unusable{"OneFunctionShort", ZK_SYSTEMD_WITHOUT_ASYNC_CALL,
                                                    "undefined symbol: sd_bus_call_method_async"}),
                         [](const ::testing::TestParamInfo<Unusable>& row) { return std::string(row.param.name); });

}  // namespace
