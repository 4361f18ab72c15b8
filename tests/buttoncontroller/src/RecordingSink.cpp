/*
 * Formats sink callbacks as text and passes them to Add, which logs the text and the delivering
 * thread under one mutex and then wakes waiters. Readers take the same mutex and return copies or
 * counts, so a test can query while callbacks still arrive on another thread. A test that waits
 * reads Count first, triggers the action, then hands that count to WaitForMore.
 */
#include "RecordingSink.h"

#include <algorithm>
#include <utility>

#include "TestText.h"

namespace zeko_test {

using testsupport::Utf8;

using Zelcor::Capture::Internal::AudioDeviceKind;
using Zelcor::Capture::Internal::ButtonCode;
using Zelcor::Capture::Internal::ButtonSource;

std::string RecordingSink::Pressed(int button, int source) {
  return "pressed " + std::to_string(button) + " from " + std::to_string(source);
}

std::string RecordingSink::Released(int button, int source) {
  return "released " + std::to_string(button) + " from " + std::to_string(source);
}

void RecordingSink::OnButtonPressed(ButtonCode button, ButtonSource source) {
  Add(Pressed(static_cast<int>(button), static_cast<int>(source)));
}

void RecordingSink::OnButtonReleased(ButtonCode button, ButtonSource source) {
  Add(Released(static_cast<int>(button), static_cast<int>(source)));
}

void RecordingSink::OnBarCodeScanned(const char16_t* barcode) {
  // Null is logged without quotes, which keeps it apart from a scanned text null, logged as
  // barcode 'null'.
  Add(barcode == nullptr ? std::string("barcode null") : "barcode '" + Utf8(barcode) + "'");
}

void RecordingSink::OnError(std::int32_t code) {
  Add("error " + std::to_string(code));
}

void RecordingSink::OnDeviceAdded(ButtonSource source) {
  Add("added " + std::to_string(static_cast<int>(source)));
}

void RecordingSink::OnDeviceRemoved(ButtonSource source) {
  Add("removed " + std::to_string(static_cast<int>(source)));
}

void RecordingSink::OnDefaultAudioDeviceChanged(AudioDeviceKind kind) {
  Add("audio " + std::to_string(static_cast<int>(kind)));
}

// Both vectors grow under one lock, so index i in events_ and threads_ belongs to the same
// callback.
void RecordingSink::Add(std::string event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    threads_.push_back(std::this_thread::get_id());
  }
  added_.notify_all();
}

std::vector<std::string> RecordingSink::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::thread::id> RecordingSink::Threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

std::size_t RecordingSink::Size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::size_t RecordingSink::Count(const std::string& event) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event));
}

// The predicate recounts under the lock at each wakeup, so unrelated events do not end the wait.
// With already = 2 it returns true at the third match, at once if that is logged before the call,
// and false if the timeout passes first.
bool RecordingSink::WaitForMore(const std::string& event, std::size_t already,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return added_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event)) > already;
  });
}

}  // namespace zeko_test
