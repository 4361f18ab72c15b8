// Time from the device simulator sending a button event to the host's sink being called, through
// the real control driver, its socket and the library's notification thread.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ButtonControllerFactory.h"
#include "IButtonController.h"
#include "devicesim/DeviceSimulatorClient.h"

namespace {

using Clock = std::chrono::steady_clock;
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

void Report(const char* what, std::vector<double>& microseconds) {
  std::sort(microseconds.begin(), microseconds.end());
  const auto at = [&](double fraction) {
    return microseconds[std::min(microseconds.size() - 1,
                                 static_cast<std::size_t>(fraction * static_cast<double>(microseconds.size())))];
  };
  std::printf("%-44s n=%zu median=%.1f us p99=%.1f us max=%.1f us\n", what, microseconds.size(), at(0.5), at(0.99),
              microseconds.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 2000;
  char folder[] = "/tmp/button-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string socket = std::string(folder) + "/sim.sock";
  setenv("ZELCOR_DEVICESIM_SOCKET", socket.c_str(), 1);

  const pid_t simulator = fork();
  if (simulator == 0) {
    freopen("/dev/null", "w", stdout);  // the simulator prints every event it sends
    const std::string program = std::string(ZK_BUILD_BIN_DIR) + "/zelcor-devicesim";
    execl(program.c_str(), program.c_str(), "--socket", socket.c_str(), "--model", "TalkWandIII-NS", "--product",
          "8214", "--firmware", "323", "--no-stdin", static_cast<char*>(nullptr));
    _exit(127);
  }
  devicesim::DeviceSimulatorClient client(socket);
  if (!client.WaitForSimulator(std::chrono::seconds(10))) {
    std::fprintf(stderr, "no simulator: %s\n", client.LastError().c_str());
    return 1;
  }

  TimingSink sink;
  IButtonController* controller = ButtonControllerFactory::CreateButtonController(nullptr);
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
  Report("simulator button event to sink call", latencies);

  controller->Close();
  ButtonControllerFactory::DeleteButtonController(controller);
  client.Quit();
  waitpid(simulator, nullptr, 0);
  rmdir(folder);
  return 0;
}
