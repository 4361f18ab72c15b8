#pragma once

#include <string>
#include <utility>
#include <vector>

#include "appframework/CommandLineInfo.h"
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

  // The parameters after the program name, as AfxWinMain received them.
  void SetCommandLine(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
  // Hands every parameter to info.ParseParam, in order.
  void ParseCommandLine(CCommandLineInfo& info) const;

  CFrameWnd* m_pMainWnd = nullptr;

 protected:
  int exitCode_ = 0;

 private:
  std::vector<std::string> arguments_;
};

// The framework's entry: InitInstance, Run, ExitInstance.
int AfxWinMain(CWinApp& app);
// The same, with the program's command line for ParseCommandLine.
int AfxWinMain(CWinApp& app, int argc, char** argv);

}  // namespace appframework
