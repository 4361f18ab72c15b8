#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "PseudoTerminalProcess.h"
#include "TempFolder.h"
#include "runtime/Process.h"

namespace {

constexpr const char* kDriver = ZK_TERMINAL_DIALOG_DRIVER;

// The driver without a terminal: standard output a file, standard input /dev/null.
std::pair<int, std::string> RunWithoutTerminal(const std::string& failures) {
  const testsupport::TempFolder folder("zk-dialog");
  runtime::Process::Options options;
  options.input = runtime::Redirect::Null();
  options.output = runtime::Redirect::File(folder / "output");
  runtime::Process driver;
  if (!driver.Start({kDriver, failures}, options) ||
      driver.Wait(std::chrono::seconds(20)) != runtime::Process::WaitResult::Ended || !driver.Status().Exited()) {
    return {-1, {}};
  }
  std::ifstream file(folder / "output");
  std::ostringstream output;
  output << file.rdbuf();
  return {driver.Status().Code(), output.str()};
}

TEST(TerminalDialog, DrawsProgressToHundredAndEnterClosesAfterSuccess) {
  testsupport::PseudoTerminalProcess driver(kDriver, {"0"});
  ASSERT_TRUE(driver.Started());
  ASSERT_TRUE(driver.WaitFor("Driver Dialog"));
  ASSERT_TRUE(driver.WaitFor("Run 1 succeeded."));
  EXPECT_NE(driver.Output().find("100%"), std::string::npos);
  EXPECT_NE(driver.Output().find("50%"), std::string::npos);
  EXPECT_NE(driver.Output().find("[ OK ]"), std::string::npos);
  // Redrawn in place: the cursor goes back up over the dialog instead of printing a new one.
  EXPECT_NE(driver.Output().find("\x1b[4A"), std::string::npos);
  driver.Type("\r");
  EXPECT_EQ(driver.WaitExit(), 10 + 1);
}

TEST(TerminalDialog, EnterAfterAFailureRunsAgainAndEscapeCloses) {
  testsupport::PseudoTerminalProcess driver(kDriver, {"5"});
  ASSERT_TRUE(driver.WaitFor("Run 1 failed."));
  std::size_t mark = driver.Output().size();
  driver.Type("\r");
  ASSERT_TRUE(driver.WaitFor("Run 2 failed.", mark));
  // An arrow key is no Escape.
  mark = driver.Output().size();
  driver.Type("\x1b[A");
  driver.Type("\r");
  ASSERT_TRUE(driver.WaitFor("Run 3 failed.", mark));
  driver.Type("\x1b");
  EXPECT_EQ(driver.WaitExit(), 30 + 2);
}

TEST(TerminalDialog, EscapeClosesAfterSuccess) {
  testsupport::PseudoTerminalProcess driver(kDriver, {"1"});
  ASSERT_TRUE(driver.WaitFor("Run 1 failed."));
  driver.Type("\n");
  ASSERT_TRUE(driver.WaitFor("Run 2 succeeded."));
  driver.Type("\x1b");
  EXPECT_EQ(driver.WaitExit(), 20 + 2);
}

TEST(TerminalDialog, WithoutTerminalPrintsTheTextsAsLinesAndWaitsForNothing) {
  const auto [succeeded, successOutput] = RunWithoutTerminal("0");
  EXPECT_EQ(succeeded, 10 + 2);
  EXPECT_EQ(successOutput, "Driver Dialog\nWorking...\nRun 1 succeeded.\n");

  const auto [failed, failureOutput] = RunWithoutTerminal("3");
  EXPECT_EQ(failed, 10 + 2);
  EXPECT_EQ(failureOutput, "Driver Dialog\nWorking...\nRun 1 failed.\n");
}

}  // namespace
