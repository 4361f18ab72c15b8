#include <csignal>

#include "ZelcorTalkWandWebAdapterSetup/CZekoTalkWandWebAdapterInstallerApp.h"

int main(int argc, char** argv) {
  // Output to a reader that went away fails the write instead of ending the setup half-way.
  std::signal(SIGPIPE, SIG_IGN);
  setup::CZekoTalkWandWebAdapterInstallerApp app;
  return appframework::AfxWinMain(app, argc, argv);
}
