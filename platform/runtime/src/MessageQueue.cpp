#include "runtime/MessageQueue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "runtime/LastError.h"

namespace runtime {

namespace {

inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;

struct ThreadQueue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<MSG> messages;
  bool quitPosted = false;
  int quitCode = 0;

  void Push(const MSG& message) {
    {
      std::lock_guard lock(mutex);
      messages.push_back(message);
    }
    arrived.notify_one();
  }
};

struct Window {
  WNDPROC procedure = nullptr;
  ThreadId owner = 0;
  std::intptr_t userData = 0;
};

// Everything that crosses threads lives here under one lock; window procedures are always
// called with the lock released.
class Registry {
 public:
  static Registry& Instance() {
    static Registry registry;
    return registry;
  }

  std::mutex mutex;
  std::map<std::u16string, WNDPROC> classes;
  std::map<std::uintptr_t, Window> windows;
  std::map<ThreadId, std::shared_ptr<ThreadQueue>> queues;
  std::uintptr_t nextWindow = 0x1000;
};

std::uintptr_t Key(HWND window) {
  return reinterpret_cast<std::uintptr_t>(window);
}

// The calling thread's queue, made on first use and withdrawn (with the thread's windows) when
// the thread ends.
class QueueOwner {
 public:
  std::shared_ptr<ThreadQueue> Get() {
    if (!queue_) {
      queue_ = std::make_shared<ThreadQueue>();
      id_ = GetCurrentThreadId();
      Registry& registry = Registry::Instance();
      std::lock_guard lock(registry.mutex);
      registry.queues[id_] = queue_;
    }
    return queue_;
  }
  ~QueueOwner() { Release(); }
  void Release() {
    if (!queue_) {
      return;
    }
    Registry& registry = Registry::Instance();
    std::lock_guard lock(registry.mutex);
    registry.queues.erase(id_);
    std::erase_if(registry.windows, [this](const auto& entry) { return entry.second.owner == id_; });
    queue_.reset();
  }

 private:
  std::shared_ptr<ThreadQueue> queue_;
  ThreadId id_ = 0;
};

thread_local QueueOwner currentQueueOwner;

std::shared_ptr<ThreadQueue> CurrentQueue() {
  return currentQueueOwner.Get();
}

bool Post(const std::shared_ptr<ThreadQueue>& queue, const MSG& message) {
  if (!queue) {
    return false;
  }
  queue->Push(message);
  return true;
}

}  // namespace

void ReleaseCurrentThreadQueue() {
  currentQueueOwner.Release();
}

bool RegisterClass(const WNDCLASS& windowClass) {
  if (windowClass.lpszClassName == nullptr || windowClass.lpfnWndProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Registry& registry = Registry::Instance();
  std::lock_guard lock(registry.mutex);
  if (!registry.classes.emplace(windowClass.lpszClassName, windowClass.lpfnWndProc).second) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return false;
  }
  return true;
}

bool UnregisterClass(const char16_t* className) {
  if (className == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Registry& registry = Registry::Instance();
  std::lock_guard lock(registry.mutex);
  if (registry.classes.erase(className) == 0) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return false;
  }
  return true;
}

HWND CreateWindow(const char16_t* className, const char16_t* windowName, void* createParam) {
  if (className == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  CurrentQueue();
  Registry& registry = Registry::Instance();
  HWND window = nullptr;
  WNDPROC procedure = nullptr;
  {
    std::lock_guard lock(registry.mutex);
    const auto found = registry.classes.find(className);
    if (found == registry.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    procedure = found->second;
    const std::uintptr_t key = registry.nextWindow++;
    registry.windows[key] = Window{procedure, GetCurrentThreadId(), 0};
    window = reinterpret_cast<HWND>(key);
  }
  CREATESTRUCT create{createParam, windowName, className};
  if (procedure(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    std::lock_guard lock(registry.mutex);
    registry.windows.erase(Key(window));
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return window;
}

bool DestroyWindow(HWND window) {
  Registry& registry = Registry::Instance();
  WNDPROC procedure = nullptr;
  {
    std::lock_guard lock(registry.mutex);
    const auto found = registry.windows.find(Key(window));
    if (found == registry.windows.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    if (found->second.owner != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    procedure = found->second.procedure;
  }
  procedure(window, WM_DESTROY, 0, 0);
  std::lock_guard lock(registry.mutex);
  registry.windows.erase(Key(window));
  return true;
}

bool IsWindow(HWND window) {
  Registry& registry = Registry::Instance();
  std::lock_guard lock(registry.mutex);
  return registry.windows.count(Key(window)) != 0;
}

LRESULT DefWindowProc(HWND window, UINT message, WPARAM /*wParam*/, LPARAM /*lParam*/) {
  if (message == WM_CLOSE) {
    DestroyWindow(window);
  }
  return 0;
}

namespace {
// The user-data slot of a window, under the registry lock held by the caller; null (with the
// last error) for a stale handle or another index.
std::intptr_t* UserDataSlot(Registry& registry, HWND window, int index) {
  const auto found = registry.windows.find(Key(window));
  if (found == registry.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (index != GWLP_USERDATA) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &found->second.userData;
}
}  // namespace

std::intptr_t SetWindowLongPtr(HWND window, int index, std::intptr_t value) {
  Registry& registry = Registry::Instance();
  std::lock_guard lock(registry.mutex);
  std::intptr_t* slot = UserDataSlot(registry, window, index);
  if (slot == nullptr) {
    return 0;
  }
  return std::exchange(*slot, value);
}

std::intptr_t GetWindowLongPtr(HWND window, int index) {
  Registry& registry = Registry::Instance();
  std::lock_guard lock(registry.mutex);
  const std::intptr_t* slot = UserDataSlot(registry, window, index);
  return slot != nullptr ? *slot : 0;
}

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Registry& registry = Registry::Instance();
  std::shared_ptr<ThreadQueue> queue;
  {
    std::lock_guard lock(registry.mutex);
    const auto found = registry.windows.find(Key(window));
    if (found == registry.windows.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    const auto owner = registry.queues.find(found->second.owner);
    if (owner != registry.queues.end()) {
      queue = owner->second;
    }
  }
  if (!Post(queue, MSG{window, message, wParam, lParam})) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return true;
}

bool PostThreadMessage(ThreadId thread, UINT message, WPARAM wParam, LPARAM lParam) {
  Registry& registry = Registry::Instance();
  std::shared_ptr<ThreadQueue> queue;
  {
    std::lock_guard lock(registry.mutex);
    const auto found = registry.queues.find(thread);
    if (found != registry.queues.end()) {
      queue = found->second;
    }
  }
  if (!Post(queue, MSG{nullptr, message, wParam, lParam})) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return false;
  }
  return true;
}

void PostQuitMessage(int exitCode) {
  const auto queue = CurrentQueue();
  {
    std::lock_guard lock(queue->mutex);
    queue->quitPosted = true;
    queue->quitCode = exitCode;
  }
  queue->arrived.notify_one();
}

namespace {
// Takes the next message; the caller holds the queue's lock and knows one is there.
void TakeNext(ThreadQueue& queue, MSG* message) {
  if (!queue.messages.empty()) {
    *message = queue.messages.front();
    queue.messages.pop_front();
    return;
  }
  *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0};
  queue.quitPosted = false;
}
}  // namespace

bool PeekMessage(MSG* message, bool remove) {
  const auto queue = CurrentQueue();
  std::lock_guard lock(queue->mutex);
  if (queue->messages.empty() && !queue->quitPosted) {
    return false;
  }
  if (message != nullptr) {
    if (remove) {
      TakeNext(*queue, message);
    } else if (!queue->messages.empty()) {
      *message = queue->messages.front();
    } else {
      *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue->quitCode), 0};
    }
  }
  return true;
}

int GetMessage(MSG* message) {
  if (message == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const auto queue = CurrentQueue();
  std::unique_lock lock(queue->mutex);
  queue->arrived.wait(lock, [&] { return !queue->messages.empty() || queue->quitPosted; });
  TakeNext(*queue, message);
  return message->message == WM_QUIT ? 0 : 1;
}

LRESULT DispatchMessage(const MSG* message) {
  if (message == nullptr || message->hwnd == nullptr) {
    return 0;
  }
  Registry& registry = Registry::Instance();
  WNDPROC procedure = nullptr;
  {
    std::lock_guard lock(registry.mutex);
    const auto found = registry.windows.find(Key(message->hwnd));
    if (found == registry.windows.end() || found->second.owner != GetCurrentThreadId()) {
      return 0;
    }
    procedure = found->second.procedure;
  }
  return procedure(message->hwnd, message->message, message->wParam, message->lParam);
}

}  // namespace runtime
