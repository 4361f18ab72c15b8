#pragma once

#include <cstdint>

#include "runtime/Thread.h"

// Per-thread message queues and message windows: a window belongs to the thread that created it,
// messages posted to it from any thread are queued for that thread and reach the window
// procedure when that thread dispatches them.
namespace runtime {

using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Opaque handle: never dereferenced, only looked up, so a stale handle is detected, not followed.
struct WindowHandle;
using HWND = WindowHandle*;

inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_WTSSESSION_CHANGE = 0x02B1;
inline constexpr UINT WM_USER = 0x0400;

inline constexpr int GWLP_USERDATA = -21;

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASS {
  WNDPROC lpfnWndProc = nullptr;
  const char16_t* lpszClassName = nullptr;
};

// Handed to the window procedure with WM_CREATE (as lParam); returning -1 refuses the window.
struct CREATESTRUCT {
  void* lpCreateParams = nullptr;
  const char16_t* lpszName = nullptr;
  const char16_t* lpszClass = nullptr;
};

// False with ERROR_CLASS_ALREADY_EXISTS (1410) when the name is taken.
bool RegisterClass(const WNDCLASS& windowClass);
bool UnregisterClass(const char16_t* className);

// Creates a window owned by the calling thread; null with the last error when the class is
// unknown or WM_CREATE refused.
HWND CreateWindow(const char16_t* className, const char16_t* windowName, void* createParam);
// Only the owning thread may destroy a window; its procedure gets WM_DESTROY first.
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);
// WM_CLOSE destroys the window; everything else is ignored.
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Only GWLP_USERDATA is kept. Returns the previous value.
std::intptr_t SetWindowLongPtr(HWND window, int index, std::intptr_t value);
std::intptr_t GetWindowLongPtr(HWND window, int index);

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Fails with ERROR_INVALID_THREAD_ID while the thread has no message queue yet.
bool PostThreadMessage(ThreadId thread, UINT message, WPARAM wParam, LPARAM lParam);
// WM_QUIT for the calling thread, delivered once its queue holds nothing else.
void PostQuitMessage(int exitCode);

// Creates the calling thread's queue if needed; takes the next message into *message if one is
// waiting. Never blocks.
bool PeekMessage(MSG* message, bool remove);
// Blocks until a message arrives; returns 0 for WM_QUIT (exit code in wParam), -1 for a null
// argument, else a positive value.
int GetMessage(MSG* message);
// Calls the window procedure of the message's window on the calling thread; thread messages
// and messages for destroyed windows do nothing.
LRESULT DispatchMessage(const MSG* message);

// Withdraws the calling thread's queue and windows; a Thread does it before it counts as ended.
void ReleaseCurrentThreadQueue();

}  // namespace runtime
