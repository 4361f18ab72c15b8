#pragma once

// Host sink for the library tests: keeps every event as a short readable text ("pressed 4 from 1",
// "barcode 'ABC'", "barcode null", "added 2", ...) together with the thread that delivered it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "buttoncontroller/IControlNotifySink.h"

namespace zeko_test {

class RecordingSink : public Zelcor::Capture::Internal::IControlNotifySink {
 public:
  void OnButtonPressed(Zelcor::Capture::Internal::ButtonCode button,
                       Zelcor::Capture::Internal::ButtonSource source) override;
  void OnButtonReleased(Zelcor::Capture::Internal::ButtonCode button,
                        Zelcor::Capture::Internal::ButtonSource source) override;
  void OnBarCodeScanned(const char16_t* barcode) override;
  void OnError(std::int32_t code) override;
  void OnDeviceAdded(Zelcor::Capture::Internal::ButtonSource source) override;
  void OnDeviceRemoved(Zelcor::Capture::Internal::ButtonSource source) override;
  void OnDefaultAudioDeviceChanged(Zelcor::Capture::Internal::AudioDeviceKind kind) override;

  std::vector<std::string> Events() const;
  std::vector<std::thread::id> Threads() const;
  std::size_t Size() const;
  std::size_t Count(const std::string& event) const;
  // Waits (as a guard against a hang, not as a measure) until event has arrived more than
  // `already` times.
  bool WaitForMore(const std::string& event, std::size_t already,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  static std::string Pressed(int button, int source);
  static std::string Released(int button, int source);

 private:
  void Add(std::string event);

  mutable std::mutex mutex_;
  mutable std::condition_variable added_;
  std::vector<std::string> events_;
  std::vector<std::thread::id> threads_;
};

// A host sink that leaves the optional operations (device arrival, removal, audio change) out.
class MinimalSink : public Zelcor::Capture::Internal::IControlNotifySink {
 public:
  void OnButtonPressed(Zelcor::Capture::Internal::ButtonCode button,
                       Zelcor::Capture::Internal::ButtonSource source) override {
    inner.OnButtonPressed(button, source);
  }
  void OnButtonReleased(Zelcor::Capture::Internal::ButtonCode button,
                        Zelcor::Capture::Internal::ButtonSource source) override {
    inner.OnButtonReleased(button, source);
  }
  void OnBarCodeScanned(const char16_t* barcode) override { inner.OnBarCodeScanned(barcode); }
  void OnError(std::int32_t code) override { inner.OnError(code); }

  RecordingSink inner;
};

}  // namespace zeko_test
