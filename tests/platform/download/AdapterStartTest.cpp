#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "AdapterProgram.h"
#include "FileContents.h"
#include "JsonFrames.h"
#include "MessageKinds.h"
#include "TempFolder.h"

namespace {

std::string MemoryMap(pid_t pid) {
  return testsupport::ReadFile("/proc/" + std::to_string(pid) + "/maps");
}

// The adapter as the browser starts it, up and answering requests: libcurl, and the TLS, HTTP/2,
// SSH and Kerberos libraries it would bring along, are not in the process, since only an update
// run opens it. A system without them runs the adapter.
TEST(AdapterStart, LeavesLibcurlOutUntilADownloadNeedsIt) {
  testsupport::TempFolder folder("zk-adapter-start");
  testsupport::AdapterProgram adapter;
  testsupport::AdapterProgram::Options options;
  // Nothing answers there: neither the user's device simulator nor the machine's logind.
  options.environment = {{"ZELCOR_DEVICESIM_SOCKET", (folder / "no-simulator.sock").string()},
                         {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder / "no-system-bus").string()}};
  ASSERT_TRUE(adapter.Start(options));
  ASSERT_TRUE(adapter.Frames().Send(testsupport::Compact(testsupport::Request(kGetDeviceName, kNoSender))));
  const testsupport::ReceivedFrames received = testsupport::ReceiveUntil(
      adapter.Frames(), [](const Json::Value& frame) { return testsupport::IsOfType(frame, kGetDeviceName + 1); },
      std::chrono::seconds(20));
  ASSERT_TRUE(received.found) << received.problem;

  const std::string map = MemoryMap(adapter.Pid());
  // The map is the running adapter's, with its own libraries in it.
  ASSERT_NE(map.find("libzkruntime.so"), std::string::npos) << map;
  EXPECT_EQ(map.find("libcurl"), std::string::npos) << map;

  adapter.Frames().CloseInput();
  EXPECT_EQ(adapter.Process().Wait(std::chrono::seconds(20)), runtime::Process::WaitResult::Ended);
}

}  // namespace
