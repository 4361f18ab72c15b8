// The adapter program asked for its version, as the setup asks a freshly installed one: the
// version record alone on standard output, before anything else starts; and only when --version
// comes first, since browsers pass arguments of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AdapterProgram.h"
#include "FileContents.h"
#include "JsonFrames.h"
#include "MessageKinds.h"
#include "TempFolder.h"
#include "package/VersionStamp.h"
#include "runtime/AnonymousPipe.h"
#include "runtime/Process.h"

namespace {

namespace fs = std::filesystem;

using testsupport::ReadFile;

std::vector<fs::path> Listing(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path());
  std::sort(names.begin(), names.end());
  return names;
}

class AdapterVersionProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Valid());
    program_ = testsupport::AdapterProgram::CopyProgramTo(folder_ / "adapter");
    // A version of its own, so that what is printed can only come from the record.
    ASSERT_TRUE(package::StampVersion(program_, {7, 8, 9, 10}));
  }

  testsupport::TempFolder folder_{"zk-adapter-version"};
  fs::path program_;
};

TEST_F(AdapterVersionProgramTest, FirstArgumentVersionPrintsTheStampedRecordAndEndsAtOnce) {
  const fs::path output = folder_ / "output";
  const fs::path errors = folder_ / "errors";
  const std::vector<fs::path> before = Listing(folder_ / "adapter");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"--version", "chrome-extension://abc/"}}) {
    // Its input stays open: an adapter that served as a host instead would never end.
    runtime::AnonymousPipe input;
    ASSERT_TRUE(input.Create());
    runtime::Process::Options options;
    options.input = runtime::Redirect::Descriptor(input.ReadEnd());
    options.output = runtime::Redirect::File(output);
    options.error = runtime::Redirect::File(errors);
    options.workingDirectory = program_.parent_path();
    std::vector<std::string> command{program_.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    runtime::Process adapter;
    ASSERT_TRUE(adapter.Start(command, options));
    ASSERT_EQ(adapter.Wait(std::chrono::seconds(10)), runtime::Process::WaitResult::Ended) << arguments.size();
    EXPECT_TRUE(adapter.Status().Exited());
    EXPECT_EQ(adapter.Status().Code(), 0);
    EXPECT_EQ(ReadFile(output), "7.8.9.10\n");
    EXPECT_EQ(ReadFile(errors), "");
  }
  // No log or anything else beside it.
  EXPECT_EQ(Listing(folder_ / "adapter"), before);
}

TEST_F(AdapterVersionProgramTest, VersionAfterTheBrowsersArgumentIsNoRequestAndTheHostServes) {
  // Chrome passes the extension's origin first, Firefox the host manifest's path and the add-on id.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "--version"},
        std::vector<std::string>{(folder_ / "host.json").string(), "zelcor@example.org", "--version"}}) {
    runtime::AnonymousPipe input;
    runtime::AnonymousPipe output;
    ASSERT_TRUE(input.Create() && output.Create());
    runtime::Process::Options options;
    options.input = runtime::Redirect::Descriptor(input.ReadEnd());
    options.output = runtime::Redirect::Descriptor(output.WriteEnd());
    options.error = runtime::Redirect::Null();
    options.workingDirectory = program_.parent_path();
    // Neither the user's device simulator nor the machine's logind.
    options.environment = runtime::Process::EnvironmentWith(
        {{"ZELCOR_DEVICESIM_SOCKET", (folder_ / "no-simulator.sock").string()},
         {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder_ / "no-system-bus").string()}});
    std::vector<std::string> command{program_.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    runtime::Process adapter;
    ASSERT_TRUE(adapter.Start(command, options));
    testsupport::FrameChannel port(input.TakeWriteEnd(), output.TakeReadEnd());
    input = {};
    output = {};

    ASSERT_TRUE(port.Send(testsupport::Compact(testsupport::Request(kActivate, 1))));
    const testsupport::ReceivedFrames replies = testsupport::ReceiveUntil(
        port, [](const Json::Value& frame) { return testsupport::IsOfType(frame, kActivate + 1); },
        std::chrono::seconds(20));
    EXPECT_TRUE(replies.found) << arguments.front() << ": " << replies.problem;
    port.CloseInput();
    EXPECT_EQ(adapter.Wait(std::chrono::seconds(30)), runtime::Process::WaitResult::Ended);
  }
}

}  // namespace
