// "Running" as the setup means it: a live process executes that very file, found by device and
// inode among the machine's processes, not a file the kernel still holds busy.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "Eventually.h"
#include "ShellScratch.h"
#include "runtime/Process.h"
#include "shell/RunningPrograms.h"

namespace {

namespace fs = std::filesystem;
using shell::RunningPrograms;
using shell_test::ScratchMachine;

class RunningProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file("/bin/sleep", program_);
    fs::copy_file("/bin/sleep", copy_);
    fs::create_hard_link(program_, sameFile_);
  }

  ScratchMachine scratch_;
  fs::path program_ = scratch_ / "program";
  fs::path copy_ = scratch_ / "copy";
  fs::path sameFile_ = scratch_ / "same-file";
};

TEST_F(RunningProgramsTest, TheFileALiveProcessRunsUnderAnyNameButNoCopyOfIt) {
  EXPECT_EQ(RunningPrograms::Runs(program_), false);
  runtime::Process running;
  ASSERT_TRUE(running.Start({program_.string(), "60"}));
  ASSERT_TRUE(Eventually([&] { return RunningPrograms::Runs(program_) == true; }));
  EXPECT_EQ(RunningPrograms::Runs(sameFile_), true);
  EXPECT_EQ(RunningPrograms::Runs(copy_), false);
  EXPECT_EQ(RunningPrograms::Runs(scratch_ / "missing"), false);

  // Killed but not yet reaped, it runs nothing any more.
  ASSERT_TRUE(running.Kill(SIGKILL));
  EXPECT_TRUE(Eventually([&] { return RunningPrograms::Runs(program_) == false; }));
  running.Wait();
  EXPECT_EQ(RunningPrograms::Runs(program_), false);
}

TEST(RunningProgramsAlive, ProcessesThatExistAndOnesThatEnded) {
  EXPECT_TRUE(RunningPrograms::IsAlive(::getpid()));
  // Someone else's: not ours to signal, alive all the same.
  EXPECT_TRUE(RunningPrograms::IsAlive(1));
  runtime::Process ended;
  ASSERT_TRUE(ended.Start({"/bin/true"}));
  ended.Wait();
  EXPECT_FALSE(RunningPrograms::IsAlive(ended.Pid()));
  EXPECT_FALSE(RunningPrograms::IsAlive(0));
  EXPECT_FALSE(RunningPrograms::IsAlive(-1));
}

}  // namespace
