// The adapter program against a simulator that welcomes the driver and then never answers: the
// driver counts it as gone after one unanswered command, so registration, device commands and
// the end of the program are all bounded, and nothing is torn down under a thread still running.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "AdapterProcess.h"
#include "SilentSimulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint32_t kSender = 47;

// The driver waits 1.5 s for one answer. Before it gave up on a silent simulator, every command
// of the open and of the close waited 5 s on its own, and the end of input took the controller
// thread's full 10 s wait.
constexpr milliseconds kOneCommandBound{4000};

milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

class SilentSimulatorProgramTest : public ::testing::TestWithParam<bool> {};

TEST_P(SilentSimulatorProgramTest, TheOpenWaitsOneCommandTimeOutThenTheDeviceIsGoneAndTheProgramEndsCleanly) {
  SilentSimulator silent(GetParam());
  AdapterProcess::Options options = Traced();
  options.environment = silent.Environment();
  const Clock::time_point started = Clock::now();
  AdapterProcess adapter(options);
  adapter.Send(Request(kGetControlDevice, kSender));
  const Json::Value registration = adapter.ReceiveUntilType(kGetControlDevice + 1).back();
  const milliseconds registered = Since(started);
  EXPECT_EQ(registration["errorCode"].asInt(), 0) << Compact(registration);
  EXPECT_EQ(registration["senderId"].asUInt(), kSender);
  EXPECT_LT(registered, kOneCommandBound) << registered.count() << " ms to the registration reply";
  RecordProperty("registrationMs", static_cast<int>(registered.count()));

  // The simulator that did not answer is gone: there is no device, and asking costs nothing.
  const Clock::time_point asked = Clock::now();
  adapter.Send(Request(kGetDeviceName, kSender));
  const Json::Value name = adapter.ReceiveUntilType(kGetDeviceName + 1).back();
  const milliseconds answered = Since(asked);
  EXPECT_EQ(name["errorCode"].asInt(), 0) << Compact(name);
  EXPECT_EQ(name["deviceName"].asString(), "") << Compact(name);
  EXPECT_LT(answered, milliseconds(1000)) << answered.count() << " ms to the device name";
  RecordProperty("deviceNameMs", static_cast<int>(answered.count()));

  const Clock::time_point closed = Clock::now();
  adapter.CloseInputAndDrain();
  // A clean exit also means that no sanitizer found a thread using what shutdown freed.
  EXPECT_EQ(adapter.WaitForExit(), 0);
  const milliseconds ended = Since(closed);
  EXPECT_LT(ended, kOneCommandBound) << ended.count() << " ms from the end of input to the exit";
  RecordProperty("exitMs", static_cast<int>(ended.count()));
  EXPECT_EQ(adapter.TraceLines("WaitForSingleObject failed when closing ButtonController thread").size(), 0u)
      << adapter.TraceLog();
  EXPECT_EQ(silent.Welcomed(), 1) << "a simulator that did not answer is not connected to again";
}

INSTANTIATE_TEST_SUITE_P(DeviceInTheWelcome, SilentSimulatorProgramTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? std::string("Plugged") : std::string("Unplugged");
                         });

}  // namespace
