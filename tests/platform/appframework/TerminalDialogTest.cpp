#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "PseudoTerminalProcess.h"

namespace {

constexpr const char* kDriver = ZK_TERMINAL_DIALOG_DRIVER;

// The driver without a terminal: standard output a pipe, standard input /dev/null.
std::pair<int, std::string> RunWithoutTerminal(const std::string& failures) {
  int fds[2];
  if (pipe(fds) != 0) {
    return {-1, {}};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string program = kDriver;
  std::string argument = failures;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string output;
  char buffer[1024];
  ssize_t got = 0;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) {
    output.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return {-1, output};
  }
  return {WEXITSTATUS(status), output};
}

TEST(TerminalDialog, DrawsProgressToHundredAndEnterClosesAfterSuccess) {
  test_support::PseudoTerminalProcess driver(kDriver, {"0"});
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
  test_support::PseudoTerminalProcess driver(kDriver, {"5"});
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
  test_support::PseudoTerminalProcess driver(kDriver, {"1"});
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
