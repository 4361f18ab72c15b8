#include "ZekoTalkWandWebAdapter/ZekoTalkWandWebAdapterApp.h"
#include "runtime/StdHandles.h"

int main() {
  // Writing to a port the browser has closed must fail, not end the process.
  runtime::IgnoreBrokenPipeSignal();
  adapter::ZekoTalkWandWebAdapterApp app;
  return appframework::AfxWinMain(app);
}
