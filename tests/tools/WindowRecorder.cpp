/*
 * Owns a window on a thread of its own and queues the messages it receives in a fixed range, so a
 * test can take them one by one. RecorderProc finds the recorder through the window's user data
 * and calls Record on the window thread; Next waits on the test's thread. The mutex guards the
 * queue between the two.
 */
#include "WindowRecorder.h"

#include <gtest/gtest.h>

namespace {

constexpr const char16_t* kClass = u"DriverTestWindow";

runtime::LRESULT RecorderProc(runtime::HWND window, runtime::UINT message, runtime::WPARAM wParam,
                              runtime::LPARAM lParam) {
  // The this pointer given to CreateWindow arrives here and is stored for later messages; until
  // then the lookup below yields null.
  if (message == runtime::WM_CREATE) {
    auto* create = reinterpret_cast<runtime::CREATESTRUCT*>(lParam);
    runtime::SetWindowLongPtr(window, runtime::GWLP_USERDATA, reinterpret_cast<std::intptr_t>(create->lpCreateParams));
    return 0;
  }
  if (message >= 0x700 && message <= 0x703) {
    auto* recorder = reinterpret_cast<WindowRecorder*>(runtime::GetWindowLongPtr(window, runtime::GWLP_USERDATA));
    if (recorder != nullptr) {
      recorder->Record({message, wParam, lParam, runtime::GetCurrentThreadId()});
    }
    return 0;
  }
  if (message == runtime::WM_DESTROY) {
    runtime::PostQuitMessage(0);
  }
  return runtime::DefWindowProc(window, message, wParam, lParam);
}

}  // namespace

// Puts code in the low 16 bits and source in the high 16: code 2 and source 1 give 0x00010002.
runtime::LPARAM MakeLong(std::uint16_t code, std::uint16_t source) {
  return static_cast<runtime::LPARAM>(
      static_cast<std::int32_t>(static_cast<std::uint32_t>(code) | (static_cast<std::uint32_t>(source) << 16)));
}

WindowRecorder::WindowRecorder() {
  // Another recorder of the process may have registered the class already.
  runtime::RegisterClass({RecorderProc, kClass});
  // The window is created on the thread that runs its message loop. window_ is set before created_
  // is released, so the constructor can read it after the wait.
  const bool started = thread_.Start([this]() -> std::uint32_t {
    window_ = runtime::CreateWindow(kClass, u"recorder", this);
    created_.Release();
    runtime::MSG message;
    while (runtime::GetMessage(&message) > 0) {
      runtime::DispatchMessage(&message);
    }
    return 0;
  });
  EXPECT_TRUE(started);
  EXPECT_TRUE(started && created_.Wait(kGuard));
  EXPECT_NE(window_, nullptr);
}

// WM_CLOSE has no case in RecorderProc and goes to DefWindowProc; the WM_DESTROY that follows
// posts the quit message, which ends the loop and lets the thread finish.
WindowRecorder::~WindowRecorder() {
  if (window_ != nullptr) {
    runtime::PostMessage(window_, runtime::WM_CLOSE, 0, 0);
  }
  EXPECT_TRUE(thread_.WaitFor(kGuard));
}

void WindowRecorder::Record(const Received& received) {
  {
    std::lock_guard lock(mutex_);
    received_.push_back(received);
  }
  arrived_.notify_all();
}

// Hands out messages in order of arrival, including those queued before the call. Waiting releases
// the mutex so Record can add one; nullopt means none came within kGuard.
std::optional<WindowRecorder::Received> WindowRecorder::Next() {
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, kGuard, [this] { return !received_.empty(); })) {
    return std::nullopt;
  }
  Received next = received_.front();
  received_.pop_front();
  return next;
}
