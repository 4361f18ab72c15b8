#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "Eventually.h"
#include "RecordingUpdateHost.h"
#include "TempFolder.h"
#include "UpdateTestSupport.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/SetupLauncher.h"
#include "runtime/FileDescriptor.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stand-in setup copied to a path with spaces, with what it recorded.
class SetupLaunch : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Valid());
    fs::create_directories(setup_.parent_path());
    fs::copy_file(updatetest::SetupStandIn(), setup_);
  }
  std::vector<std::string> Record() const { return updatetest::ReadLines(setup_.string() + ".record"); }

  testsupport::TempFolder folder_{"zk-update-setup"};
  const fs::path setup_ = folder_ / "Temp folder" / "Zelcor Setup_1.3.0.0.run";
  updatetest::RecordingUpdateHost host_;
};

TEST_F(SetupLaunch, RunsWithTheUpdateSwitchInItsOwnSessionAndWritesNothingToOurOutput) {
  // The adapter's standard output is the browser's channel: catch whatever reaches ours.
  testsupport::TempFolder capture("zk-update-stdout");
  const fs::path captured = capture / "stdout";
  runtime::FileDescriptor file(::open(captured.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.Valid());
  std::fflush(stdout);
  runtime::FileDescriptor saved(::dup(STDOUT_FILENO));
  ASSERT_EQ(::dup2(file.Get(), STDOUT_FILENO), STDOUT_FILENO);
  const bool started = adapter::SetupLauncher(host_, 20s, {}).Execute(setup_.string());
  ::dup2(saved.Get(), STDOUT_FILENO);

  EXPECT_TRUE(started);
  EXPECT_EQ(updatetest::ReadFile(captured), "");
  const std::vector<std::string> record = Record();
  ASSERT_EQ(record.size(), 4u);
  EXPECT_EQ(record[0], "2");
  EXPECT_EQ(record[1], setup_.string());
  EXPECT_EQ(record[2], "/Update");
  EXPECT_NE(record[3], std::to_string(::getsid(0)));
  EXPECT_EQ(host_.Messages(), (std::vector<std::pair<int, std::string>>{{2, "Installing a new Adapter package."}}));
  EXPECT_EQ(host_.Lines()[0].function, "ExecuteSetupFile");
}

TEST_F(SetupLaunch, TheExitStatusDecidesWhetherTheInstallationFailed) {
  struct Case {
    const char* exitCode;
    bool result;
  };
  for (const Case& c : {Case{"0", true}, Case{"3", false}, Case{"1", false}}) {
    updatetest::WriteFile(setup_.string() + ".exit", c.exitCode);
    EXPECT_EQ(adapter::SetupLauncher(host_, 20s, {}).Execute(setup_.string()), c.result) << c.exitCode;
  }
}

TEST_F(SetupLaunch, AProgramThatCannotBeStartedIsNoInstallation) {
  EXPECT_FALSE(adapter::SetupLauncher(host_, 20s, {}).Execute((folder_ / "missing.run").string()));
  const fs::path notExecutable = folder_ / "plain.run";
  updatetest::WriteFile(notExecutable, "#!/bin/sh\nexit 0\n");
  EXPECT_FALSE(adapter::SetupLauncher(host_, 20s, {}).Execute(notExecutable.string()));
}

// The stand-in waits on its gate until the test closes the writing end.
class GatedSetupLaunch : public SetupLaunch {
 protected:
  void SetUp() override {
    SetupLaunch::SetUp();
    ASSERT_EQ(::mkfifo(gate_.c_str(), 0600), 0);
  }
  void TearDown() override {
    // Opening the writing end succeeds once the stand-in waits on its gate (a stand-in that is
    // gone never gets there); closing it lets the stand-in end.
    Eventually([&] {
      runtime::FileDescriptor writer(::open(gate_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      return writer.Valid();
    });
  }

  const fs::path gate_ = setup_.string() + ".gate";
};

TEST_F(GatedSetupLaunch, ASetupStillRunningWhenTheWaitEndsCountsAsStarted) {
  updatetest::TraceCapture trace;
  EXPECT_TRUE(adapter::SetupLauncher(host_, 200ms, {}).Execute(setup_.string()));
  EXPECT_EQ(host_.Messages(),
            (std::vector<std::pair<int, std::string>>{{2, "Installing a new Adapter package."}, {0, "WAIT_TIMEOUT"}}));
  EXPECT_TRUE(trace.Has("ERR 258 WAIT_TIMEOUT"));
}

TEST_F(GatedSetupLaunch, AStopEndsTheWaitAndLeavesTheSetupRunning) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_TRUE(adapter::SetupLauncher(host_, 600s, stop.get_token()).Execute(setup_.string()));
  EXPECT_EQ(host_.Messages(), (std::vector<std::pair<int, std::string>>{{2, "Installing a new Adapter package."}}));
  // It was started all the same, and goes on until the test opens its gate.
  EXPECT_TRUE(Eventually([&] { return Record().size() == 4; }));
}

}  // namespace
