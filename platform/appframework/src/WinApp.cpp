#include "appframework/WinApp.h"

namespace appframework {

int CWinApp::Run() {
  runtime::MSG message;
  int got = 0;
  while ((got = runtime::GetMessage(&message)) > 0) {
    runtime::DispatchMessage(&message);
  }
  if (got == 0) {
    exitCode_ = static_cast<int>(message.wParam);
  }
  return ExitInstance();
}

int AfxWinMain(CWinApp& app) {
  if (!app.InitInstance()) {
    return app.ExitInstance();
  }
  return app.Run();
}

}  // namespace appframework
