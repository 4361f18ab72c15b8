// The library with the real control driver and the real device simulator: what a host sees when
// a microphone is used, unplugged, and when the simulator itself goes away and comes back.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimulatorProcess.h"
#include "buttoncontroller/ButtonControllerFactory.h"
#include "buttoncontroller/IButtonController.h"

namespace {

using namespace Zelcor::Capture::Internal;

struct Event {
  std::string kind;
  int value = -1;  // button code, or -1
  int source = -1;
  std::thread::id thread;
  bool operator==(const Event& other) const {
    return kind == other.kind && value == other.value && source == other.source;
  }
};

std::ostream& operator<<(std::ostream& out, const Event& event) {
  return out << event.kind << "(" << event.value << ", " << event.source << ")";
}

class RecordingSink : public IControlNotifySink {
 public:
  void OnButtonPressed(ButtonCode button, ButtonSource source) override {
    Add({"pressed", static_cast<int>(button), static_cast<int>(source), {}});
  }
  void OnButtonReleased(ButtonCode button, ButtonSource source) override {
    Add({"released", static_cast<int>(button), static_cast<int>(source), {}});
  }
  void OnBarCodeScanned(const char16_t*) override { Add({"barcode", -1, -1, {}}); }
  void OnError(std::int32_t code) override { Add({"error", code, -1, {}}); }
  void OnDeviceAdded(ButtonSource source) override { Add({"added", -1, static_cast<int>(source), {}}); }
  void OnDeviceRemoved(ButtonSource source) override { Add({"removed", -1, static_cast<int>(source), {}}); }

  // The next event, waiting at most the guard time.
  std::optional<Event> Next() {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, SimulatorProcess::kGuard, [this] { return taken_ < events_.size(); })) {
      return std::nullopt;
    }
    return events_[taken_++];
  }

 private:
  void Add(Event event) {
    event.thread = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    arrived_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Event> events_;
  std::size_t taken_ = 0;
};

class RealDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(simulator.Start({"--model", "TalkWandIII-NS", "--product", "8214", "--firmware", "323"}));
    controller = ButtonControllerFactory::CreateButtonController(nullptr);
    ASSERT_NE(controller, nullptr);
    ASSERT_EQ(controller->Open(&sink), ButtonControllerResult::Success);
  }
  void TearDown() override {
    if (controller != nullptr) {
      controller->Close();
      ButtonControllerFactory::DeleteButtonController(controller);
    }
  }
  void ExpectEvent(const Event& expected) {
    const std::optional<Event> event = sink.Next();
    ASSERT_TRUE(event.has_value()) << "no " << expected;
    EXPECT_EQ(*event, expected);
    EXPECT_NE(event->thread, std::this_thread::get_id()) << "events come on the library's notification thread";
  }
  std::uint32_t DisplayState() {
    const auto state = simulator.Client().Status();
    return state ? state->displayState : 0xFFFFFFFF;
  }

  SimulatorProcess simulator;
  RecordingSink sink;
  IButtonController* controller = nullptr;
};

TEST_F(RealDriverTest, ButtonsReachTheSinkDecodedAndTheSimulatorShowsTheLedAndActiveState) {
  const char16_t* name = nullptr;
  ASSERT_EQ(controller->GetDeviceName(&name), ButtonControllerResult::Success);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::u16string(name), u"TalkWandIII-NS");
  std::int32_t vendor = 0;
  EXPECT_EQ(controller->GetVendorID(&vendor), ButtonControllerResult::Success);
  EXPECT_EQ(vendor, ZELCOR_VENDOR_ID);

  ASSERT_TRUE(simulator.Client().Press("Record"));
  ExpectEvent({"pressed", 2, 0, {}});
  ASSERT_TRUE(simulator.Client().Release("Record"));
  ExpectEvent({"released", 2, 0, {}});
  ASSERT_TRUE(simulator.Client().SendButton(20, 2));  // PSToggle pressed on a foot control
  ExpectEvent({"pressed", 4, 1, {}});

  EXPECT_EQ(controller->SetLEDState(VexaXAudioLEDState::Record), ButtonControllerResult::Success);
  EXPECT_EQ(DisplayState(), 7u);
  EXPECT_EQ(controller->Activate(), ButtonControllerResult::Success);
  const auto state = simulator.Client().Status();
  ASSERT_TRUE(state.has_value());
  ASSERT_EQ(state->drivers.size(), 1u);
  EXPECT_TRUE(state->drivers[0].active);

  ASSERT_EQ(controller->Close(), ButtonControllerResult::Success);
  EXPECT_EQ(DisplayState(), 1u) << "closing sets the LED to Stop, display state 1";
  ButtonControllerFactory::DeleteButtonController(controller);
  controller = nullptr;
}

TEST_F(RealDriverTest, UnplugReplugAndALostSimulatorAreDeviceChangesNotFailures) {
  ASSERT_TRUE(simulator.Client().Unplug());
  ExpectEvent({"removed", -1, 0, {}});
  const char16_t* name = u"untouched";
  EXPECT_EQ(controller->GetDeviceName(&name), ButtonControllerResult::Success);
  EXPECT_EQ(std::u16string(name), u"untouched") << "nothing plugged: success, output left as it was";

  ASSERT_TRUE(simulator.Client().Plug());
  ExpectEvent({"added", -1, 0, {}});

  simulator.Kill();
  ExpectEvent({"removed", -1, 0, {}});
  ASSERT_TRUE(simulator.Start({"--model", "SMP3700", "--vendor", "2321", "--product", "3700", "--source", "foot"}));
  ExpectEvent({"added", -1, 1, {}});
  ASSERT_TRUE(simulator.Client().Press("Play"));
  ExpectEvent({"pressed", 3, 1, {}});
  name = nullptr;
  EXPECT_EQ(controller->GetDeviceName(&name), ButtonControllerResult::Success);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::u16string(name), u"SMP3700");
}

TEST_F(RealDriverTest, ADriverFailureArmedInTheSimulatorReachesTheHostAsItsResult) {
  ASSERT_TRUE(simulator.Client().FailNextDriverCommand(274));
  // The product id comes from what the driver learnt at the plug-in: the failure waits.
  std::int32_t product = 0;
  EXPECT_EQ(controller->GetProductID(&product), ButtonControllerResult::Success);
  EXPECT_EQ(product, 8214);
  EXPECT_EQ(controller->SetLEDState(VexaXAudioLEDState::Record), ToResult(274)) << "passed through as it came";
  EXPECT_EQ(DisplayState(), 0u) << "the failed command did not do its work";
  ASSERT_TRUE(simulator.Client().FailNextDriverCommand(5));
  EXPECT_EQ(controller->Activate(), ButtonControllerResult::Failed);
  EXPECT_EQ(controller->SetLEDState(VexaXAudioLEDState::Record), ButtonControllerResult::Success) << "one failure only";
  EXPECT_EQ(DisplayState(), 7u);
}

}  // namespace
