/*
 * Runs real programs through Process and checks what reaches them (arguments, environment, folder,
 * streams, signals, user) and what comes back (exit status, or the error of a start that failed).
 * The usual order is Start, Wait, then Status; OutputOf wraps it for tests that only care about
 * what a program prints. Programs that must still be running when they are checked are long
 * sleeps, ended by a signal or by the destructor. Tests that need files work in a temporary folder
 * belonging to the fixture.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "ScopedEnvironment.h"
#include "TempFolder.h"
#include "runtime/AnonymousPipe.h"
#include "runtime/FileDescriptor.h"
#include "runtime/LastError.h"
#include "runtime/Process.h"

using namespace std::chrono_literals;
using runtime::ExitStatus;
using runtime::Process;
using runtime::Redirect;

namespace {

namespace fs = std::filesystem;

// Generous: it bounds a wait for another process, it is no statement about speed.
constexpr auto kGuard = 20s;

class ProcessTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test writes to a folder that was
  // not made.
  void SetUp() override { ASSERT_TRUE(temp_.Valid()); }

  static std::string Read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // Runs the program to its end with standard output in a file; what it printed.
  std::string OutputOf(const std::vector<std::string>& arguments, Process::Options options = {}) {
    // A second call in the same test replaces the file's text: the environment test expects its
    // second output to be "ONLY=this\n" alone.
    const fs::path output = folder_ / "output.txt";
    options.output = Redirect::File(output);
    Process process;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return a string.
    EXPECT_TRUE(process.Start(arguments, options)) << runtime::GetLastError();
    EXPECT_EQ(process.Wait(kGuard), Process::WaitResult::Ended);
    EXPECT_TRUE(process.Status().Exited());
    return Read(output);
  }

  testsupport::TempFolder temp_{"zk-process"};
  // Refers into temp_, so temp_ must stay declared before it. GoogleTest builds a new fixture for
  // each test, so tests don't share files.
  const fs::path& folder_ = temp_.Path();
};

TEST_F(ProcessTest, ExitStatusTellsExitCodesFromSignals) {
  struct Case {
    std::vector<std::string> arguments;
    ExitStatus::State state;
    int code;
    int signal;
    // The exit code for a normal end, 128 plus the signal number for a killed program: SIGTERM is
    // 15 on Linux, which gives 143. Code is 0 for a killed program and Signal is 0 for one that
    // exited, so neither tells the cases apart without the state.
    int shellCode;
  };
  const Case cases[] = {
      {{"/bin/true"}, ExitStatus::State::Exited, 0, 0, 0},
      {{"/bin/false"}, ExitStatus::State::Exited, 1, 0, 1},
      {{"/bin/sh", "-c", "exit 7"}, ExitStatus::State::Exited, 7, 0, 7},
      {{"/bin/sh", "-c", "kill -TERM $$"}, ExitStatus::State::Killed, 0, SIGTERM, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    Process process;
    ASSERT_TRUE(process.Start(c.arguments));
    ASSERT_EQ(process.Wait(kGuard), Process::WaitResult::Ended);
    const ExitStatus status = process.Status();
    EXPECT_EQ(status.GetState(), c.state);
    EXPECT_EQ(status.Code(), c.code);
    EXPECT_EQ(status.Signal(), c.signal);
    EXPECT_EQ(status.ShellCode(), c.shellCode);
    // Waiting again after the reap answers from what is known.
    EXPECT_EQ(process.Wait(0ms), Process::WaitResult::Ended);
    // Once a program is reaped the system may give its pid to another process, so Kill must fail
    // with ESRCH instead of sending anything.
    EXPECT_FALSE(process.Kill());
    EXPECT_EQ(runtime::GetLastError(), static_cast<std::uint32_t>(ESRCH));
  }
}

TEST_F(ProcessTest, ArgumentsArriveWordByWordWithSpacesAndQuotesUnchanged) {
  const std::vector<std::string> words{"two words", "\"double\"", "it's", "", "$HOME", "a;b|c", "*", "back\\slash"};
  // The word after the script becomes $0, so "$@" starts at the first test word. printf repeats
  // its format for each argument, and the brackets make the empty word visible as "[]".
  std::vector<std::string> arguments{"/bin/sh", "-c", "printf '[%s]' \"$@\"", "sh"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  std::string expected;
  for (const std::string& word : words) {
    expected += "[" + word + "]";
  }
  EXPECT_EQ(OutputOf(arguments), expected);
}

TEST_F(ProcessTest, AProgramThatCannotBeStartedFailsStartWithItsError) {
  fs::path notExecutable = folder_ / "plain.txt";
  // A file created this way has no execute permission, which is what gives EACCES below.
  std::ofstream(notExecutable) << "echo no\n";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    Process::Options options;
    std::uint32_t error;
  };
  Process::Options missingFolder;
  missingFolder.workingDirectory = folder_ / "missing";
  Process::Options searched;
  searched.searchPath = true;
  Process::Options missingInput;
  missingInput.input = Redirect::File(folder_ / "missing.txt");
  // The folder and input file cases name a program that exists, so their errors come from
  // preparing the child and must still be reported by Start, not as an exit code.
  const Case cases[] = {
      {"missing program", {(folder_ / "no-such-program").string()}, {}, ENOENT},
      {"not in PATH", {"zk-no-such-program"}, searched, ENOENT},
      {"not executable", {notExecutable.string()}, {}, EACCES},
      {"missing working directory", {"/bin/true"}, missingFolder, ENOENT},
      {"missing input file", {"/bin/true"}, missingInput, ENOENT},
      {"no arguments", {}, {}, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Process process;
    EXPECT_FALSE(process.Start(c.arguments, c.options));
    EXPECT_EQ(runtime::GetLastError(), c.error);
    EXPECT_FALSE(process.Started());
  }
  // The same search options do find an existing name, so the ENOENT above was about the program
  // and not about the search.
  EXPECT_EQ(OutputOf({"echo", "found"}, searched), "found\n");
}

TEST_F(ProcessTest, WaitTimesOutOnARunningProgramWhichKillEnds) {
  Process process;
  ASSERT_TRUE(process.Start({"/bin/sleep", "30"}));
  // A timeout must not disturb the program: it is still running afterwards and can be signalled
  // and waited for as usual.
  EXPECT_EQ(process.Wait(50ms), Process::WaitResult::TimedOut);
  EXPECT_TRUE(process.Status().Running());
  ASSERT_TRUE(process.Kill(SIGTERM));
  ASSERT_EQ(process.Wait(kGuard), Process::WaitResult::Ended);
  EXPECT_EQ(process.Status().Signal(), SIGTERM);
}

TEST_F(ProcessTest, DestructionKillsAndReapsAnOwnedProgramAndLeavesADetachedOneRunning) {
  pid_t owned = -1;
  {
    Process process;
    ASSERT_TRUE(process.Start({"/bin/sleep", "30"}));
    // Copied out because the Process is gone when the pid is checked.
    owned = process.Pid();
  }
  // Reaped: not even a zombie is left under that pid.
  EXPECT_EQ(::waitpid(owned, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  pid_t detached = -1;
  {
    Process process;
    Process::Options options;
    options.detached = true;
    ASSERT_TRUE(process.Start({"/bin/sleep", "30"}, options));
    detached = process.Pid();
  }
  EXPECT_EQ(::waitpid(detached, nullptr, WNOHANG), 0);  // still running, still this process's child
  ::kill(detached, SIGKILL);
  // The destructor left this child alone, so the test has to collect it itself, or it would remain
  // as a zombie until the test program ends.
  EXPECT_EQ(::waitpid(detached, nullptr, 0), detached);
}

TEST_F(ProcessTest, ADetachedProgramRunsInASessionOfItsOwn) {
  for (const bool detached : {false, true}) {
    SCOPED_TRACE(detached ? "detached" : "owned");
    Process::Options options;
    options.detached = detached;
    Process process;
    ASSERT_TRUE(process.Start({"/bin/sleep", "30"}, options));
    // The session changes in the child before exec, which Start has waited for.
    const pid_t session = ::getsid(process.Pid());
    if (detached) {
      // A process that starts a new session leads both the session and a new process group, and
      // the two carry its pid. The owned program stays in the session of the test.
      EXPECT_EQ(session, process.Pid());
      EXPECT_EQ(::getpgid(process.Pid()), process.Pid());
    } else {
      EXPECT_EQ(session, ::getsid(0));
    }
    // Ends the sleep in both rounds; the detached one would otherwise outlive its Process object.
    EXPECT_EQ(process.KillAndWait().Signal(), SIGKILL);
  }
}

TEST_F(ProcessTest, StreamsGoWhereTheyAreRedirected) {
  std::ofstream(folder_ / "input.txt") << "from the file\n";
  runtime::AnonymousPipe pipe;
  ASSERT_TRUE(pipe.Create());
  Process::Options options;
  options.input = Redirect::File(folder_ / "input.txt");
  options.output = Redirect::Descriptor(pipe.WriteEnd());
  // The second argument asks for appending: the line "kept" survives and "problem" follows it.
  options.error = Redirect::File(folder_ / "errors.txt", true);
  std::ofstream(folder_ / "errors.txt") << "kept\n";
  Process process;
  ASSERT_TRUE(process.Start({"/bin/sh", "-c", "cat; echo problem >&2"}, options));
  // Waiting before reading works because the output is one short line that fits in the pipe. A
  // program that filled the pipe would block until someone read from it, and this wait would time
  // out.
  ASSERT_EQ(process.Wait(kGuard), Process::WaitResult::Ended);
  char buffer[64] = {};
  // A single read, because reading on to the end of the stream would block for as long as a write
  // end is open.
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(::read(pipe.ReadEnd(), buffer, sizeof buffer))),
            "from the file\n");
  EXPECT_EQ(Read(folder_ / "errors.txt"), "kept\nproblem\n");

  // /dev/null gives an empty input. A source may be another stream's number: standard error goes
  // to this process's standard output, not to the file the child's standard output becomes.
  Process::Options nulls;
  nulls.input = Redirect::Null();
  nulls.error = Redirect::Descriptor(STDOUT_FILENO);
  // wc counts 0 bytes in the empty input. That "0\n" is the whole output also shows that the
  // echoed line did not land in the file.
  EXPECT_EQ(OutputOf({"/bin/sh", "-c", "wc -c; echo '(standard error of a redirect test)' >&2"}, nulls), "0\n");
}

TEST_F(ProcessTest, TheProgramSeesOnlyTheEnvironmentItIsGivenAndStartsInItsFolder) {
  const testsupport::ScopedEnvironment kept("ZK_PROCESS_TEST_KEPT", "parent");
  const testsupport::ScopedEnvironment replaced("ZK_PROCESS_TEST_REPLACED", "parent");
  Process::Options options;
  // Starts from this process's environment, so it must be called after the two variables above are
  // set. One is inherited, one is overridden and one is added, which gives "parent/child/a b".
  options.environment = Process::EnvironmentWith({{"ZK_PROCESS_TEST_REPLACED", "child"}, {"ZK_NEW", "a b"}});
  options.workingDirectory = folder_;
  // The path is made canonical because pwd -P prints the folder with symbolic links resolved.
  EXPECT_EQ(
      OutputOf({"/bin/sh", "-c", "echo \"$ZK_PROCESS_TEST_KEPT/$ZK_PROCESS_TEST_REPLACED/$ZK_NEW\"; pwd -P"}, options),
      "parent/child/a b\n" + fs::canonical(folder_).string() + "\n");
  // An explicit list replaces the whole environment instead of adding to it. PATH is gone too, and
  // env is named by its full path.
  options.environment = std::vector<std::string>{"ONLY=this"};
  options.workingDirectory.clear();
  EXPECT_EQ(OutputOf({"/usr/bin/env"}, options), "ONLY=this\n");
}

TEST_F(ProcessTest, IgnoredSignalsOfTheParentAreNotInherited) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &previous);
  Process process;
  // An ignored signal stays ignored across exec, so unless the child resets it the shell would
  // survive its own kill and exit with 3. The result is kept in a variable because an ASSERT here
  // could return before the old handler is back, leaving SIGTERM ignored for the tests that
  // follow.
  const bool started = process.Start({"/bin/sh", "-c", "kill -TERM $$; exit 3"});
  ::sigaction(SIGTERM, &previous, nullptr);
  ASSERT_TRUE(started);
  ASSERT_EQ(process.Wait(kGuard), Process::WaitResult::Ended);
  EXPECT_EQ(process.Status().Signal(), SIGTERM);
}

TEST_F(ProcessTest, RunsAsAnotherUserOnlyWhereThisProcessMaySwitch) {
  Process::Options options;
  // The empty last member means no supplementary groups, so id -G prints 65534 alone.
  options.user = Process::Credentials{65534, 65534, {}};
  // Without root's user id the switch is not permitted and Start itself must fail, so the program
  // never runs as the wrong user. The output check below is reached only as root.
  if (::geteuid() != 0) {
    Process process;
    EXPECT_FALSE(process.Start({"/usr/bin/id", "-u"}, options));
    EXPECT_EQ(runtime::GetLastError(), static_cast<std::uint32_t>(EPERM));
    return;
  }
  EXPECT_EQ(OutputOf({"/bin/sh", "-c", "id -u; id -g; id -G"}, options), "65534\n65534\n65534\n");
}

// What runs is what the descriptor holds: the name it was opened by may lead elsewhere by now.
TEST_F(ProcessTest, AProgramStartedFromItsDescriptorIsTheFileThatWasOpenedAndDoesNotHoldIt) {
  const fs::path program = temp_ / "program";
  const auto writeScript = [](const fs::path& file, const std::string& body) {
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(file, fs::perms::owner_all);
  };
  // An ELF program: a script would need its interpreter to reopen it by the descriptor's name.
  fs::copy_file("/bin/sh", program);
  // Opened before the swap, so the descriptor keeps leading to the copied shell whatever the name
  // refers to later.
  const int opened = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(opened, 0);
  const runtime::FileDescriptor fd(opened);
  writeScript(temp_ / "swapped", "echo swapped");
  // The rename puts the script at the program's name and leaves the opened file without a name.
  // Linux then shows a descriptor on it as the old path with " (deleted)" added, which the check
  // below looks for.
  ASSERT_EQ(::rename((temp_ / "swapped").c_str(), program.c_str()), 0);

  const fs::path out = temp_ / "out";
  Process::Options options;
  options.output = Redirect::File(out);
  Process process;
  // Lists where the descriptors it holds itself lead: the program's file (unlinked by the swap)
  // must not be among them.
  ASSERT_TRUE(
      process.StartFromDescriptor(fd.Get(), {program.string(), "-c", "echo \"$0\"; ls -l /proc/$$/fd"}, options));
  ASSERT_EQ(process.Wait(kGuard), Process::WaitResult::Ended);
  EXPECT_EQ(process.Status().Code(), 0);
  const std::string output = Read(out);
  // $0 is the first word of the argument list, so the first line of output is the name passed in,
  // though the file now at that name is another one.
  EXPECT_EQ(output.substr(0, output.find('\n')), program.string()) << "the name it was told";
  EXPECT_EQ(output.find(program.string() + " (deleted)"), std::string::npos) << output;
  EXPECT_EQ(Read(out).find("swapped"), std::string::npos) << "the file now at the name ran";
}

TEST_F(ProcessTest, StartFromDescriptorRefusesWhatCannotRunAsAProgram) {
  const fs::path plain = temp_ / "plain";
  std::ofstream(plain) << "not a program\n";
  // Readable but not executable: opening it works, and only the attempt to run it fails.
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  const runtime::FileDescriptor readable(::open(plain.c_str(), O_RDONLY | O_CLOEXEC));
  fs::copy_file("/bin/true", temp_ / "true");
  // Linux refuses to execute a file while it is open for writing. The file is a working program,
  // so the write access alone causes ETXTBSY.
  const runtime::FileDescriptor writable(::open((temp_ / "true").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(readable.Valid());
  ASSERT_TRUE(writable.Valid());
  struct Case {
    const char* what;
    int fd;
    std::uint32_t error;
  };
  for (const Case& c : {Case{"no descriptor", -1, EBADF}, Case{"not executable", readable.Get(), EACCES},
                        Case{"open for writing", writable.Get(), ETXTBSY}}) {
    SCOPED_TRACE(c.what);
    Process process;
    EXPECT_FALSE(process.StartFromDescriptor(c.fd, {"program"}, {}));
    EXPECT_EQ(runtime::GetLastError(), c.error);
    EXPECT_FALSE(process.Started());
  }
}

TEST_F(ProcessTest, AStopRequestEndsAWaitAtOnceAndLeavesTheProgramRunning) {
  Process process;
  // Sleeps as long as the longest wait below, so a prompt return can only come from the stop
  // request.
  ASSERT_TRUE(process.Start({"/bin/sleep", "600"}));
  std::stop_source requested;
  // Requested before the wait begins: Wait has to notice a stop that has already happened, not
  // just one that arrives later.
  requested.request_stop();
  EXPECT_EQ(process.Wait(600s, requested.get_token()), Process::WaitResult::Stopped);

  std::stop_source later;
  // This request comes from another thread while Wait is blocked. The thread uses later by
  // reference; later is declared first, so it is destroyed only after the jthread has joined.
  std::jthread stopper([&later] {
    std::this_thread::sleep_for(100ms);
    later.request_stop();
  });
  EXPECT_EQ(process.Wait(600s, later.get_token()), Process::WaitResult::Stopped);
  EXPECT_TRUE(process.Status().Running());

  std::stop_source unused;
  // A token that is never triggered changes nothing: the timeout and the normal end are reported
  // as without one.
  EXPECT_EQ(process.Wait(50ms, unused.get_token()), Process::WaitResult::TimedOut);
  ASSERT_TRUE(process.Kill(SIGTERM));
  EXPECT_EQ(process.Wait(kGuard, unused.get_token()), Process::WaitResult::Ended);
  EXPECT_EQ(process.Status().Signal(), SIGTERM);
  EXPECT_EQ(process.Wait(0ms, unused.get_token()), Process::WaitResult::Ended) << "once reaped, it stays ended";
}

}  // namespace
