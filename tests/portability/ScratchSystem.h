#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "runtime/Process.h"

namespace portability {

// A cached minimal Debian system to test on: its folder, and the folder's name (the suite).
struct CachedSystem {
  std::string name;
  std::filesystem::path folder;
};

// The systems that ZK_PORTABILITY_SYSTEMS names, folders separated by colons; none without it.
std::vector<CachedSystem> SystemsToTest();
// How a test names its system when it fails.
void PrintTo(const CachedSystem& system, std::ostream* out);
// The name as a test's name takes it: letters, digits and underscores; fallback when empty.
std::string TestName(const std::string& name, const std::string& fallback);

// An ordinary user of a scratch system, as its own password database names them.
struct SystemUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;  // inside the system
};

// How a program run inside a scratch system ended, with what it wrote to its standard output and
// standard error.
struct SystemRun {
  bool ended = false;  // false: it could not be started or did not end in time
  int exitCode = -1;   // the shell's number: the exit code, or 128 + the signal
  std::string output;
  std::string errors;

  bool Succeeded() const { return ended && exitCode == 0; }
  bool Silent() const { return output.empty() && errors.empty(); }
  // The outcome and both streams, for a failure message.
  std::string Describe() const;
};

// Starts a program through start, its standard input empty and its streams caught in the files
// <caught>.out and <caught>.err, and waits for its end within timeout. what names the program when
// it cannot be started.
SystemRun RunCaught(const std::function<bool(runtime::Process&, const runtime::Process::Options&)>& start,
                    const std::filesystem::path& caught, const std::string& what, std::chrono::seconds timeout);

// A scratch copy of a cached minimal Debian system for one test, removed with it; the cached system
// is only read. Programs run in it under chroot, with /proc mounted for that run alone in a mount
// namespace of its own (unshare), so that the mount ends with the run however the run ends, and
// with an environment of their own, nothing of this process's.
class ScratchSystem {
 public:
  explicit ScratchSystem(const std::filesystem::path& cached);

  // False when the copy could not be made; Problem() says why.
  bool Valid() const { return !problem_.has_value(); }
  const std::string& Problem() const { return *problem_; }
  // The system's root as this process sees it, and a path inside the system as this process sees it.
  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path Outside(const std::string& inside) const;
  // A file of the scratch folder beside the system, for what a test keeps outside it.
  std::filesystem::path ScratchFile(const std::string& name) const { return folder_ / name; }

  // A new user with a home folder, made by the system's own useradd; nullopt with the reason in
  // problem.
  std::optional<SystemUser> AddUser(const std::string& name, std::string& problem) const;
  // Copies a file of this machine into a folder of the system, executable by everyone; the path
  // inside, or nullopt.
  std::optional<std::string> CopyIn(const std::filesystem::path& file, const std::string& folder) const;

  // Starts a program of the system (its path inside) as the user, or as root without one, with an
  // environment of that user's alone; the options' streams apply.
  bool Start(runtime::Process& process, const std::vector<std::string>& arguments, const SystemUser* user,
             runtime::Process::Options options) const;
  // Runs it to its end with its standard input empty, its streams caught.
  SystemRun Run(const std::vector<std::string>& arguments, const SystemUser* user,
                std::chrono::seconds timeout = std::chrono::seconds(120)) const;

 private:
  testsupport::TempFolder folder_;
  std::filesystem::path root_;
  std::optional<std::string> problem_;
  mutable int runs_ = 0;  // names the files a run's streams are caught in
};

}  // namespace portability
