#pragma once

#include "appframework/FrameWnd.h"

namespace adapter {

class ZekoTalkWandWebAdapterApp;

// The hidden main window: closing it ends the main thread's message loop.
class MainFrame : public appframework::CFrameWnd {
 public:
  explicit MainFrame(ZekoTalkWandWebAdapterApp& application) : app(application) {}
  ZekoTalkWandWebAdapterApp& App() const noexcept { return app; }

 private:
  ZekoTalkWandWebAdapterApp& app;
};

}  // namespace adapter
