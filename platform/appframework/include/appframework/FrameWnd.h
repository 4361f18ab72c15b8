#pragma once

#include <string>

#include "runtime/MessageQueue.h"

namespace appframework {

inline constexpr std::uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr int SW_HIDE = 0;

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};
// The framework's "let the system choose" rectangle.
inline constexpr Rect rectDefault{};

// Frame window on the thread that creates it. Closing the application's main frame ends that
// thread's message loop.
class CFrameWnd {
 public:
  CFrameWnd() = default;
  CFrameWnd(const CFrameWnd&) = delete;
  CFrameWnd& operator=(const CFrameWnd&) = delete;
  virtual ~CFrameWnd();

  bool Create(const char16_t* className, const char16_t* windowName, std::uint32_t style = WS_OVERLAPPEDWINDOW,
              const Rect& rect = rectDefault);
  // There is no screen; a frame is never shown, so both only check that the window exists.
  bool ShowWindow(int command);
  bool UpdateWindow();

  runtime::HWND GetSafeHwnd() const noexcept { return window_; }

 protected:
  virtual runtime::LRESULT WindowProc(runtime::UINT message, runtime::WPARAM wParam, runtime::LPARAM lParam);

 private:
  static runtime::LRESULT FrameProc(runtime::HWND window, runtime::UINT message, runtime::WPARAM wParam,
                                    runtime::LPARAM lParam);
  runtime::HWND window_ = nullptr;
};

}  // namespace appframework
