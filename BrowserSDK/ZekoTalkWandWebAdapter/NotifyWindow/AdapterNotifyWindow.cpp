/*
 * Runs a hidden window on a thread of its own and passes the session changes it receives to the
 * application. The starter waits on a semaphore until the thread has made the window or failed to;
 * the thread then pumps messages, and the window procedure finds its object through a pointer
 * stored in the window at creation. Shutdown clears the active flag, posts WM_QUIT and waits for
 * the thread, which closes the window itself as its loop ends. The application is held by a plain
 * pointer and has to outlive this object.
 */
#include "ZekoTalkWandWebAdapter/NotifyWindow/AdapterNotifyWindow.h"

#include <string>

#include "ZekoTalkWandWebAdapter/AdapterLog.h"
#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "ZekoTalkWandWebAdapter/ZekoTalkWandWebAdapterApp.h"
#include "runtime/ErrorBoundary.h"
#include "runtime/LastError.h"
#include "runtime/UtfConversion.h"

namespace adapter {

AdapterNotifyWindow::AdapterNotifyWindow(ZekoTalkWandWebAdapterApp* application) : app(application) {
  TRACE_FUNCTION("AdapterNotifyWindow::AdapterNotifyWindow()");
}

AdapterNotifyWindow::~AdapterNotifyWindow() {
  TRACE_FUNCTION("AdapterNotifyWindow::~AdapterNotifyWindow()");
  // The order matters: the thread has to end before its window and semaphore go, and the class
  // goes after the window made from it. If the thread closed the window on its way out,
  // CloseNotifyWindow finds null and does nothing.
  runtime::ContainExceptions("closing the notify window must not throw out of its destructor", [this] {
    ShutDownThread();
    CloseNotifyWindow();
    if (classRegistered) {
      runtime::UnregisterClass(kClassName);
      classRegistered = false;
    }
    startupSemaphore.reset();
  });
}

runtime::HWND AdapterNotifyWindow::StartUpThread() {
  TRACE_FUNCTION("AdapterNotifyWindow::StartUpThread()");
  // A repeated call gives the present window and starts no second thread.
  if (thread.Started()) {
    return window.load();
  }
  if (!startupSemaphore) {
    try {
      startupSemaphore = std::make_shared<runtime::Semaphore>(0);
    } catch (...) {
      return nullptr;
    }
  }
  std::shared_ptr<runtime::Semaphore> startup = startupSemaphore;
  if (!thread.Start([this, startup] { return ThreadProc(this, startup); })) {
    return nullptr;
  }
  threadId = thread.Id();
  // The signal says only that the thread is past creation, not that it succeeded: after a failure
  // window is still null, and that is what the caller gets.
  const bool signalled = startupSemaphore->Wait(kThreadTimeout);
  startupSemaphore.reset();
  if (!signalled) {
    return nullptr;
  }
  return window.load();
}

void AdapterNotifyWindow::ShutDownThread() {
  TRACE_FUNCTION("AdapterNotifyWindow::ShutDownThread()");
  active.store(false);
  // If WM_QUIT could not be posted, nothing tells the loop to end, so waiting would be pointless.
  if (!thread.Started() || !runtime::PostThreadMessage(threadId, runtime::WM_QUIT, 0, 0)) {
    return;
  }
  if (!thread.WaitFor(kThreadTimeout)) {
    TRACE_ERROR(258, "Timeout occurred waiting for a thread.");
    return;
  }
  // Replaced only once the thread has ended; with a fresh object StartUpThread can start another
  // thread.
  thread = runtime::Thread();
}

bool AdapterNotifyWindow::CreateNotifyWindow() {
  TRACE_FUNCTION("AdapterNotifyWindow::CreateNotifyWindow()");
  // The registration outlasts the thread and is undone in the destructor, so a later start skips
  // this step and only makes a new window.
  if (!classRegistered) {
    runtime::WNDCLASS windowClass;
    windowClass.lpfnWndProc = &AdapterNotifyWindow::WindowProc;
    windowClass.lpszClassName = kClassName;
    if (!runtime::RegisterClass(windowClass)) {
      return false;
    }
    classRegistered = true;
  }
  if (window.load() == nullptr) {
    // this travels as the creation parameter and reaches WindowProc with WM_CREATE, before the
    // call returns.
    runtime::HWND created = runtime::CreateWindow(kClassName, kWindowName, this);
    if (created == nullptr) {
      return false;
    }
    window.store(created);
    // Without a system bus or logind no session change can arrive, but the adapter works without
    // them: it says so once and goes on.
    const session::StartOutcome outcome = sessionNotifications.Start(created, session::NotificationScope::ThisSession);
    if (!outcome.available) {
      const std::string text = "Session notifications unavailable: " + outcome.reason;
      TRACE_COMMENT(text.c_str());
      if (app != nullptr) {
        ADAPTER_LOG_INFO(app->Logger(), u"CreateNotifyWindow", runtime::Utf8ToUtf16Replacing(text));
      }
    }
  }
  return true;
}

void AdapterNotifyWindow::CloseNotifyWindow() {
  TRACE_FUNCTION("AdapterNotifyWindow::CloseNotifyWindow()");
  if (runtime::HWND current = window.load(); current != nullptr) {
    // Only the window's own thread may stop the notifications and destroy it; after a thread
    // that did not end in time, both stay as they are.
    if (runtime::IsWindow(current) && runtime::DestroyWindow(current)) {
      sessionNotifications.Stop();
      window.store(nullptr);
    }
  }
}

std::uint32_t AdapterNotifyWindow::ThreadProc(AdapterNotifyWindow* self,
                                              const std::shared_ptr<runtime::Semaphore>& startup) noexcept {
  constexpr auto kFailed = static_cast<std::uint32_t>(-1);
  try {
    TRACE_FUNCTION("AdapterNotifyWindow::ThreadProc()");
    if (self == nullptr) {
      return kFailed;
    }
    if (!self->CreateNotifyWindow()) {
      // Released on failure too, so that the starter returns at once and does not sit out its six
      // seconds.
      startup->Release();
      return kFailed;
    }
    self->active.store(true);
    // Session changes are rare but should reach the browser before button traffic piles up.
    runtime::RaiseCurrentThreadPriority();
    // Comes after the window is stored and active is set, so the starter gets a window that
    // already forwards changes.
    startup->Release();
    runtime::MSG message;
    // WM_QUIT makes GetMessage return 0 and an error gives a negative value; both end the loop.
    while (runtime::GetMessage(&message) > 0) {
      runtime::DispatchMessage(&message);
    }
    self->CloseNotifyWindow();
    return 0;
  } catch (...) {
    startup->Release();
    return kFailed;
  }
}

runtime::LRESULT AdapterNotifyWindow::WindowProc(runtime::HWND window, runtime::UINT message, runtime::WPARAM wParam,
                                                 runtime::LPARAM lParam) {
  switch (message) {
    case runtime::WM_CREATE: {
      const auto* create = reinterpret_cast<const runtime::CREATESTRUCT*>(lParam);
      if (create == nullptr || create->lpCreateParams == nullptr) {
        // Answering WM_CREATE with -1 makes the creation fail, so no window exists without an
        // object behind it.
        return -1;
      }
      // Later messages bring only the window handle, so the object's address is kept with the
      // window.
      runtime::SetWindowLongPtr(window, runtime::GWLP_USERDATA,
                                reinterpret_cast<std::intptr_t>(create->lpCreateParams));
      return 0;
    }
    case runtime::WM_WTSSESSION_CHANGE: {
      auto* self = reinterpret_cast<AdapterNotifyWindow*>(runtime::GetWindowLongPtr(window, runtime::GWLP_USERDATA));
      // Runs on the window's thread, so OnSessionChange is called there and has to cope with the
      // application's other threads.
      if (self != nullptr && self->active.load() && self->app != nullptr) {
        self->app->OnSessionChange(static_cast<std::uint32_t>(wParam));
      }
      return 0;
    }
    default:
      return runtime::DefWindowProc(window, message, wParam, lParam);
  }
}

}  // namespace adapter
