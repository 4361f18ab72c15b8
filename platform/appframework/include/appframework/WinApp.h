#pragma once

#include "appframework/FrameWnd.h"

namespace appframework {

// Application base: the framework calls InitInstance on the main thread, runs the main thread's
// message loop while it returned true, and calls ExitInstance when the loop ends or straight
// after a false InitInstance.
class CWinApp {
 public:
  CWinApp() = default;
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;
  virtual ~CWinApp() = default;

  virtual bool InitInstance() { return true; }
  // Returns the exit value of the process.
  virtual int ExitInstance() { return exitCode_; }
  // Dispatches messages until WM_QUIT; keeps its exit code.
  virtual int Run();

  CFrameWnd* m_pMainWnd = nullptr;

 protected:
  int exitCode_ = 0;
};

// The framework's entry: InitInstance, Run, ExitInstance.
int AfxWinMain(CWinApp& app);

}  // namespace appframework
