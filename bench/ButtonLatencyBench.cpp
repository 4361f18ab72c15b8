// Time from the device simulator sending a button event to the host's sink being called, through
// the real control driver, its socket and the library's notification thread.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "BenchReport.h"
#include "SimulatorProcess.h"
#include "buttoncontroller/ButtonControllerFactory.h"
#include "buttoncontroller/IButtonController.h"

namespace {

using bench::Clock;
using namespace Zelcor::Capture::Internal;

class TimingSink : public IControlNotifySink {
 public:
  void OnButtonPressed(ButtonCode, ButtonSource) override { Arrived(); }
  void OnButtonReleased(ButtonCode, ButtonSource) override { Arrived(); }
  void OnBarCodeScanned(const char16_t*) override {}
  void OnError(std::int32_t) override {}
  void OnDeviceAdded(ButtonSource) override {
    std::lock_guard lock(mutex_);
    added_ = true;
    changed_.notify_all();
  }

  // Waits for the next button event; its arrival time, or nothing after the guard time.
  bool WaitForButton(Clock::time_point& at) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [this] { return arrivals_ > taken_; })) {
      return false;
    }
    ++taken_;
    at = last_;
    return true;
  }
  bool WaitForDevice() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return added_; });
  }

 private:
  void Arrived() {
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mutex_);
    last_ = now;
    ++arrivals_;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  Clock::time_point last_;
  unsigned arrivals_ = 0;
  unsigned taken_ = 0;
  bool added_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 2000;
  SimulatorProcess simulator("button-bench");
  if (!simulator.Start({"--model", "TalkWandIII-NS", "--product", "8214", "--firmware", "323"})) {
    return 1;
  }
  devicesim::DeviceSimulatorClient& client = simulator.Client();

  TimingSink sink;
  // Declared after the simulator and the sink: on every return the controller goes first.
  const std::unique_ptr<IButtonController, decltype(&ButtonControllerFactory::DeleteButtonController)> controller(
      ButtonControllerFactory::CreateButtonController(nullptr), &ButtonControllerFactory::DeleteButtonController);
  if (controller == nullptr || controller->Open(&sink) != ButtonControllerResult::Success) {
    std::fprintf(stderr, "controller did not open\n");
    return 1;
  }
  client.Plug();  // announces the device to the now connected driver
  sink.WaitForDevice();

  std::vector<double> latencies;
  for (int i = 0; i < presses; ++i) {
    const bool press = i % 2 == 0;
    const Clock::time_point sent = Clock::now();
    if (!(press ? client.Press("Record") : client.Release("Record"))) {
      std::fprintf(stderr, "simulator refused: %s\n", client.LastError().c_str());
      return 1;
    }
    Clock::time_point arrived;
    if (!sink.WaitForButton(arrived)) {
      std::fprintf(stderr, "button event %d never arrived\n", i);
      return 1;
    }
    latencies.push_back(std::chrono::duration<double, std::micro>(arrived - sent).count());
  }
  bench::Report("simulator button event to sink call", latencies);

  controller->Close();
  return 0;
}
