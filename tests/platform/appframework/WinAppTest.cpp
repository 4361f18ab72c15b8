#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appframework/WinApp.h"
#include "runtime/Thread.h"

namespace {

using namespace std::chrono_literals;

// Records the framework's calls; a helper thread closes the hidden frame as the channel does at
// end of input.
class RecordingApp : public appframework::CWinApp {
 public:
  explicit RecordingApp(bool initResult) : initResult_(initResult) {}

  bool InitInstance() override {
    calls.push_back("InitInstance");
    frame_.Create(nullptr, u"hidden");
    m_pMainWnd = &frame_;
    frame_.ShowWindow(appframework::SW_HIDE);
    if (initResult_) {
      const runtime::HWND window = frame_.GetSafeHwnd();
      closer_.Start(
          [window]() -> std::uint32_t { return runtime::PostMessage(window, runtime::WM_CLOSE, 0, 0) ? 0 : 1; });
    }
    return initResult_;
  }
  int ExitInstance() override {
    calls.push_back(std::string("ExitInstance, frame ") +
                    (runtime::IsWindow(frame_.GetSafeHwnd()) ? "open" : "closed"));
    return 3;
  }

  std::vector<std::string> calls;

 private:
  bool initResult_;
  appframework::CFrameWnd frame_;
  runtime::Thread closer_;
};

TEST(WinAppTest, TheMainLoopRunsUntilTheFrameIsClosedThenExitInstanceGivesTheExitValue) {
  RecordingApp app(true);
  EXPECT_EQ(appframework::AfxWinMain(app), 3);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"InitInstance", "ExitInstance, frame closed"}));
}

TEST(WinAppTest, AFalseInitInstanceGoesStraightToExitInstance) {
  RecordingApp app(false);
  EXPECT_EQ(appframework::AfxWinMain(app), 3);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"InitInstance", "ExitInstance, frame open"}));
}

}  // namespace
