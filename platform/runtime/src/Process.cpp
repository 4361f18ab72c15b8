#include "runtime/Process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "runtime/LastError.h"
#include "runtime/StopEvent.h"

extern char** environ;

namespace runtime {

namespace {

using Clock = std::chrono::steady_clock;

// The kernel's process descriptor (Linux 5.3 and later): waitable with poll, and signals sent
// through it cannot reach a process that took over a reused pid. -1 where the kernel has none.
int OpenProcessDescriptor(pid_t pid) noexcept {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

bool SendSignal(int pidfd, pid_t pid, int sig) noexcept {
#ifdef SYS_pidfd_send_signal
  if (pidfd >= 0) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
  }
#else
  (void)pidfd;
#endif
  return ::kill(pid, sig) == 0;
}

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program to execute, resolved before the fork so that the child needs no allocation.
bool ResolveProgram(const std::string& name, bool searchPath, std::string& program) {
  if (!searchPath || name.find('/') != std::string::npos) {
    program = name;
    return true;
  }
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t begin = 0; begin <= folders.size();) {
    std::size_t end = folders.find(':', begin);
    if (end == std::string::npos) {
      end = folders.size();
    }
    const std::string folder = end > begin ? folders.substr(begin, end - begin) : ".";
    const std::string candidate = folder + "/" + name;
    if (IsExecutableFile(candidate)) {
      program = candidate;
      return true;
    }
    begin = end + 1;
  }
  errno = ENOENT;
  return false;
}

// The descriptor the child's stream is copied from; -1 for an inherited stream. Files are opened
// here, close-on-exec, so that a failure is the parent's to report and no other child inherits them.
bool OpenSource(const Redirect& redirect, bool forReading, FileDescriptor& opened, int& source) {
  switch (redirect.GetKind()) {
    case Redirect::Kind::Inherit:
      source = -1;
      return true;
    case Redirect::Kind::Descriptor:
      if (redirect.Fd() < 0) {
        errno = EBADF;
        return false;
      }
      source = redirect.Fd();
      return true;
    case Redirect::Kind::Null:
      opened = FileDescriptor(::open("/dev/null", O_RDWR | O_CLOEXEC));
      break;
    case Redirect::Kind::File:
      opened = FileDescriptor(
          forReading ? ::open(redirect.Path().c_str(), O_RDONLY | O_CLOEXEC)
                     : ::open(redirect.Path().c_str(),
                              O_WRONLY | O_CREAT | O_CLOEXEC | (redirect.Append() ? O_APPEND : O_TRUNC), 0600));
      break;
  }
  source = opened.Get();
  return opened.Valid();
}

// Everything the child needs, prepared by the parent: between fork and exec only
// async-signal-safe calls run, since another thread of the parent may hold any lock.
struct ChildPlan {
  const char* program = nullptr;
  int programFd = -1;  // executed in place of program when set
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  std::array<int, 3> sources{-1, -1, -1};
  const char* workingDirectory = nullptr;
  const Process::Credentials* user = nullptr;
  bool newSession = false;
  int reportFd = -1;
};

[[noreturn]] void FailInChild(int reportFd) noexcept {
  const int error = errno;
  // Nothing more can be done in the child when the parent stopped listening.
  [[maybe_unused]] const ssize_t written = ::write(reportFd, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void RunChild(const ChildPlan& plan) noexcept {
  // Handlers of the parent mean nothing in the program; ignored signals (a test ignores SIGPIPE)
  // would be inherited through exec and change how the program behaves.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    ::sigaction(sig, &standard, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (plan.newSession && ::setsid() < 0) {
    FailInChild(plan.reportFd);
  }
  // Each source moves above the standard descriptors first, so that one stream's source being
  // another stream's number (standard input fed from descriptor 1) cannot be overwritten.
  // The program's descriptor too, should it be one of the standard ones.
  int programFd = -1;
  if (plan.programFd >= 0) {
    programFd = ::fcntl(plan.programFd, F_DUPFD_CLOEXEC, 3);
    if (programFd < 0) {
      FailInChild(plan.reportFd);
    }
  }
  std::array<int, 3> moved{-1, -1, -1};
  for (int stream = 0; stream < 3; ++stream) {
    if (plan.sources[stream] >= 0) {
      moved[stream] = ::fcntl(plan.sources[stream], F_DUPFD_CLOEXEC, 3);
      if (moved[stream] < 0) {
        FailInChild(plan.reportFd);
      }
    }
  }
  for (int stream = 0; stream < 3; ++stream) {
    if (moved[stream] >= 0 && ::dup2(moved[stream], stream) < 0) {
      FailInChild(plan.reportFd);
    }
  }
  if (plan.workingDirectory != nullptr && ::chdir(plan.workingDirectory) != 0) {
    FailInChild(plan.reportFd);
  }
  if (plan.user != nullptr) {
    // Groups first: after setuid the right to change them is gone.
    if (::setgroups(plan.user->groups.size(), plan.user->groups.data()) != 0 || ::setgid(plan.user->gid) != 0 ||
        ::setuid(plan.user->uid) != 0) {
      FailInChild(plan.reportFd);
    }
  }
  if (programFd >= 0) {
    // Close-on-exec: the kernel has read the program before it closes the descriptor, so the
    // program never holds it.
    ::syscall(SYS_execveat, programFd, "", plan.argv, plan.envp, AT_EMPTY_PATH);
  } else {
    ::execve(plan.program, plan.argv, plan.envp);
  }
  FailInChild(plan.reportFd);
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (std::string& word : words) {
    pointers.push_back(word.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Process::Process(Process&& other) noexcept
    : pid_(other.pid_),
      pidfd_(std::move(other.pidfd_)),
      detached_(other.detached_),
      reaped_(other.reaped_),
      status_(other.status_) {
  other.pid_ = -1;
  other.reaped_ = false;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Reset();
    pid_ = other.pid_;
    pidfd_ = std::move(other.pidfd_);
    detached_ = other.detached_;
    reaped_ = other.reaped_;
    status_ = other.status_;
    other.pid_ = -1;
    other.reaped_ = false;
  }
  return *this;
}

Process::~Process() {
  Reset();
}

void Process::Reset() noexcept {
  if (pid_ > 0 && !reaped_ && !detached_) {
    SendSignal(pidfd_.Get(), pid_, SIGKILL);
    Reap(true);
  }
  pidfd_.Close();
  pid_ = -1;
  reaped_ = false;
  detached_ = false;
  status_ = ExitStatus();
}

std::vector<std::string> Process::EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    const std::string name = entry.substr(0, entry.find('='));
    if (std::none_of(changes.begin(), changes.end(), [&](const auto& change) { return change.first == name; })) {
      environment.push_back(entry);
    }
  }
  for (const auto& [name, value] : changes) {
    environment.push_back(name + "=" + value);
  }
  return environment;
}

bool Process::Start(const std::vector<std::string>& arguments, const Options& options) {
  return Launch(-1, arguments, options);
}

bool Process::StartFromDescriptor(int programFd, const std::vector<std::string>& arguments, const Options& options) {
  if (programFd < 0) {
    SetLastError(EBADF);
    return false;
  }
  return Launch(programFd, arguments, options);
}

bool Process::Launch(int programFd, const std::vector<std::string>& arguments, const Options& options) {
  if (pid_ > 0 && !reaped_ && !detached_) {
    SetLastError(EBUSY);  // still owns a running program
    return false;
  }
  Reset();
  if (arguments.empty() || arguments.front().empty()) {
    SetLastError(EINVAL);
    return false;
  }
  std::string program;
  if (programFd < 0 && !ResolveProgram(arguments.front(), options.searchPath, program)) {
    SetLastErrorFromErrno();
    return false;
  }
  std::vector<std::string> words = arguments;
  std::vector<char*> argv = Pointers(words);
  std::vector<std::string> variables;
  std::vector<char*> envp;
  if (options.environment) {
    variables = *options.environment;
    envp = Pointers(variables);
  }
  std::array<FileDescriptor, 3> opened;
  ChildPlan plan;
  const Redirect* redirects[3] = {&options.input, &options.output, &options.error};
  for (int stream = 0; stream < 3; ++stream) {
    if (!OpenSource(*redirects[stream], stream == 0, opened[stream], plan.sources[stream])) {
      SetLastErrorFromErrno();
      return false;
    }
  }
  // Close-on-exec: the report pipe reads end-of-file once the exec succeeded.
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  FileDescriptor reportRead(report[0]);
  FileDescriptor reportWrite(report[1]);
  const std::string directory = options.workingDirectory.string();
  plan.program = program.c_str();
  plan.programFd = programFd;
  plan.argv = argv.data();
  plan.envp = options.environment ? envp.data() : environ;
  plan.workingDirectory = directory.empty() ? nullptr : directory.c_str();
  plan.user = options.user ? &*options.user : nullptr;
  plan.newSession = options.detached;
  plan.reportFd = reportWrite.Get();

  // No handler of this process may run in the child before it has reset them.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) {
    RunChild(plan);
  }
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) {
    SetLastError(static_cast<std::uint32_t>(forkError));
    return false;
  }
  reportWrite.Close();
  int childError = 0;
  const ssize_t got = ReadFully(reportRead.Get(), &childError, sizeof childError);
  pid_ = pid;
  detached_ = options.detached;
  if (got == static_cast<ssize_t>(sizeof childError)) {
    Reap(true);
    pid_ = -1;
    reaped_ = false;
    status_ = ExitStatus();
    SetLastError(static_cast<std::uint32_t>(childError));
    return false;
  }
  pidfd_ = FileDescriptor(OpenProcessDescriptor(pid));
  return true;
}

bool Process::Reap(bool block) {
  if (reaped_) {
    return true;
  }
  SetLastError(ERROR_SUCCESS);
  int status = 0;
  pid_t done = -1;
  do {
    done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == pid_) {
    reaped_ = true;
    status_ = ExitStatus::FromWaitStatus(status);
    pidfd_.Close();
    return true;
  }
  if (done < 0) {
    SetLastErrorFromErrno();
  }
  return false;
}

Process::WaitResult Process::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) {
    SetLastError(ECHILD);
    return WaitResult::Failed;
  }
  const Clock::time_point deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
  if (pidfd_.Valid()) {
    for (;;) {
      if (reaped_) {
        return WaitResult::Ended;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd ended{pidfd_.Get(), POLLIN, 0};
      const int ready = ::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (ready > 0) {
        return Reap(true) ? WaitResult::Ended : WaitResult::Failed;
      }
      if (ready < 0 && errno != EINTR) {
        SetLastErrorFromErrno();
        return WaitResult::Failed;
      }
      if (ready == 0 && Clock::now() >= deadline) {
        return WaitResult::TimedOut;
      }
    }
  }
  // Kernels without process descriptors: look again after growing pauses, short at first, since
  // most waits are for programs that are about to end.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (Reap(false)) {
      return WaitResult::Ended;
    }
    if (GetLastError() == ECHILD) {
      return WaitResult::Failed;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      return WaitResult::TimedOut;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

Process::WaitResult Process::Wait(std::chrono::milliseconds timeout, const std::stop_token& stop) {
  if (!stop.stop_possible()) {
    return Wait(timeout);
  }
  if (pid_ <= 0) {
    SetLastError(ECHILD);
    return WaitResult::Failed;
  }
  if (stop.stop_requested()) {
    return WaitResult::Stopped;
  }
  // The stop request writes to an eventfd that is polled with the process descriptor, so it ends
  // the wait at once.
  const Clock::time_point deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
  if (!pidfd_.Valid()) {
    // Kernels without process descriptors: short waits, looking at the stop request in between.
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      const WaitResult result = Wait(std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(50)));
      if (result != WaitResult::TimedOut || Clock::now() >= deadline) {
        return result;
      }
      if (stop.stop_requested()) {
        return WaitResult::Stopped;
      }
    }
  }
  const StopEvent stopped(stop);
  if (!stopped.Valid()) {
    SetLastErrorFromErrno();
    return WaitResult::Failed;
  }
  for (;;) {
    if (reaped_) {
      return WaitResult::Ended;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    std::array<pollfd, 2> watched{pollfd{pidfd_.Get(), POLLIN, 0}, pollfd{stopped.Fd(), POLLIN, 0}};
    const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0 && watched[0].revents != 0) {
      return Reap(true) ? WaitResult::Ended : WaitResult::Failed;
    }
    if (ready > 0) {
      return WaitResult::Stopped;
    }
    if (ready < 0 && errno != EINTR) {
      SetLastErrorFromErrno();
      return WaitResult::Failed;
    }
    if (ready == 0 && Clock::now() >= deadline) {
      return WaitResult::TimedOut;
    }
  }
}

Process::WaitResult Process::Wait() {
  if (pid_ <= 0) {
    SetLastError(ECHILD);
    return WaitResult::Failed;
  }
  return Reap(true) ? WaitResult::Ended : WaitResult::Failed;
}

ExitStatus Process::Status() {
  if (pid_ > 0) {
    Reap(false);
  }
  return status_;
}

bool Process::Kill(int sig) {
  if (pid_ <= 0 || reaped_) {
    SetLastError(ESRCH);
    return false;
  }
  if (!SendSignal(pidfd_.Get(), pid_, sig)) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

ExitStatus Process::KillAndWait() {
  if (pid_ > 0 && !reaped_) {
    Kill(SIGKILL);
    Reap(true);
  }
  return status_;
}

}  // namespace runtime
