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

void CWinApp::ParseCommandLine(CCommandLineInfo& info) const {
  for (std::size_t index = 0; index < arguments_.size(); ++index) {
    const std::string& argument = arguments_[index];
    const bool isSwitch = !argument.empty() && (argument.front() == '/' || argument.front() == '-');
    info.ParseParam(argument.c_str() + (isSwitch ? 1 : 0), isSwitch, index + 1 == arguments_.size());
  }
}

int AfxWinMain(CWinApp& app, int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int index = 1; index < argc; ++index) {
    arguments.emplace_back(argv[index]);
  }
  app.SetCommandLine(std::move(arguments));
  return AfxWinMain(app);
}

int AfxWinMain(CWinApp& app) {
  if (!app.InitInstance()) {
    return app.ExitInstance();
  }
  return app.Run();
}

}  // namespace appframework
