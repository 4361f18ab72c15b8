#include "appframework/FrameWnd.h"

#include "runtime/LastError.h"

namespace appframework {

namespace {
constexpr const char16_t* kFrameClass = u"AfxFrameWindow";
}

CFrameWnd::~CFrameWnd() {
  if (window_ != nullptr && runtime::IsWindow(window_)) {
    runtime::SetWindowLongPtr(window_, runtime::GWLP_USERDATA, 0);
    runtime::DestroyWindow(window_);
  }
}

bool CFrameWnd::Create(const char16_t* className, const char16_t* windowName, std::uint32_t /*style*/,
                       const Rect& /*rect*/) {
  const char16_t* registered = className != nullptr ? className : kFrameClass;
  if (!runtime::RegisterClass(runtime::WNDCLASS{&CFrameWnd::FrameProc, registered}) &&
      runtime::GetLastError() != runtime::ERROR_CLASS_ALREADY_EXISTS) {
    return false;
  }
  window_ = runtime::CreateWindow(registered, windowName, this);
  return window_ != nullptr;
}

bool CFrameWnd::ShowWindow(int /*command*/) {
  return runtime::IsWindow(window_);
}

bool CFrameWnd::UpdateWindow() {
  return runtime::IsWindow(window_);
}

runtime::LRESULT CFrameWnd::WindowProc(runtime::UINT message, runtime::WPARAM wParam, runtime::LPARAM lParam) {
  if (message == runtime::WM_DESTROY) {
    // The frame is the main window of its thread: its end ends the message loop.
    runtime::PostQuitMessage(0);
    return 0;
  }
  return runtime::DefWindowProc(window_, message, wParam, lParam);
}

runtime::LRESULT CFrameWnd::FrameProc(runtime::HWND window, runtime::UINT message, runtime::WPARAM wParam,
                                      runtime::LPARAM lParam) {
  if (message == runtime::WM_CREATE) {
    auto* create = reinterpret_cast<runtime::CREATESTRUCT*>(lParam);
    auto* frame = static_cast<CFrameWnd*>(create->lpCreateParams);
    frame->window_ = window;
    runtime::SetWindowLongPtr(window, runtime::GWLP_USERDATA, reinterpret_cast<std::intptr_t>(frame));
  }
  auto* frame = reinterpret_cast<CFrameWnd*>(runtime::GetWindowLongPtr(window, runtime::GWLP_USERDATA));
  if (frame == nullptr) {
    return runtime::DefWindowProc(window, message, wParam, lParam);
  }
  const runtime::LRESULT result = frame->WindowProc(message, wParam, lParam);
  if (message == runtime::WM_DESTROY) {
    frame->window_ = nullptr;
  }
  return result;
}

}  // namespace appframework
