/*
 * Gives a test its own throw-away copy of a cached Debian tree and runs programs inside it. The
 * constructor makes the copy and notes a failure in problem_; the other methods don't look at
 * that, so a caller checks Valid() before using them. Run goes through RunCaught, which sets up
 * the streams and calls back into Start, where the command line of unshare, chroot and env is put
 * together. AddUser is itself a Run, followed by a look into the copy's password file. The runs_
 * counter keeps the stream files of successive runs apart.
 */
#include "ScratchSystem.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "FileContents.h"

namespace portability {

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;

// The fields of a password database line, or none when it is not the user's.
std::optional<SystemUser> ParsePasswdLine(const std::string& line, const std::string& name) {
  // Fields are taken by position, so an empty one in the middle still counts.
  // "zk:x:1000:1000::/home/zk:" splits into six, because getline yields nothing after the last
  // colon; that is enough, as the highest index read is 5, the home folder.
  std::vector<std::string> fields;
  std::istringstream stream(line);
  std::string field;
  while (std::getline(stream, field, ':')) {
    fields.push_back(field);
  }
  if (fields.size() < 6 || fields[0] != name) {
    return std::nullopt;
  }
  // std::stoul throws invalid_argument or out_of_range, both logic_errors, when an id is no number
  // or too large. Such a line then counts as no match and AddUser goes on to the next one.
  try {
    return SystemUser{name, static_cast<uid_t>(std::stoul(fields[2])), static_cast<gid_t>(std::stoul(fields[3])),
                      fields[5]};
  } catch (const std::logic_error&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<CachedSystem> SystemsToTest() {
  std::vector<CachedSystem> systems;
  const char* named = std::getenv("ZK_PORTABILITY_SYSTEMS");
  // A string stream cannot be built from a null pointer, so an unset variable becomes an empty
  // list.
  std::istringstream list(named != nullptr ? named : "");
  std::string folder;
  while (std::getline(list, folder, ':')) {
    // Doubled or leading colons give empty pieces: "/a::/b" yields two systems, not three.
    if (!folder.empty()) {
      // "/cache/suite" is named "suite", but "/cache/suite/" gets an empty name, since its last
      // path element is empty; TestName has its fallback for that.
      systems.push_back({fs::path(folder).filename().string(), folder});
    }
  }
  return systems;
}

void PrintTo(const CachedSystem& system, std::ostream* out) {
  *out << system.folder;
}

std::string TestName(const std::string& name, const std::string& fallback) {
  std::string result = name;
  for (char& c : result) {
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold for bytes above 127. "debian-12.5" becomes "debian_12_5".
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      c = '_';
    }
  }
  return result.empty() ? fallback : result;
}

std::string SystemRun::Describe() const {
  std::ostringstream text;
  // exitCode still holds its initial -1 when the program did not end, so it is left out then.
  if (ended) {
    text << "exit status " << exitCode;
  } else {
    text << "did not run to its end";
  }
  text << "\nstandard output: " << (output.empty() ? "(nothing)" : output)
       << "\nstandard error: " << (errors.empty() ? "(nothing)" : errors);
  return text.str();
}

ScratchSystem::ScratchSystem(const fs::path& cached) : folder_("zk-portability") {
  if (!folder_.Valid()) {
    problem_ = "no temporary folder for the scratch copy";
    return;
  }
  // Checked before the copy starts, so that a mistyped folder is reported as such and not as a
  // failure of cp.
  if (!fs::is_regular_file(cached / "etc/debian_version")) {
    problem_ = cached.string() + " holds no Debian system";
    return;
  }
  root_ = folder_ / "root";
  // cp keeps owners, modes, device nodes and links as they are; where the file system can share
  // blocks between files, the copy costs next to nothing.
  runtime::Process copy;
  runtime::Process::Options options;
  options.input = runtime::Redirect::Null();
  options.output = runtime::Redirect::File(folder_ / "copy.log");
  options.error = runtime::Redirect::File(folder_ / "copy.log", true);
  options.searchPath = true;
  // The root folder must not exist yet: cp then makes it the copy itself instead of putting the
  // copy inside it. "--" keeps a path that begins with a dash from being read as an option.
  // Status() is asked only once Wait has reported the end.
  if (!copy.Start({"cp", "-a", "--reflink=auto", "--", cached.string(), root_.string()}, options) ||
      copy.Wait(std::chrono::minutes(5)) != runtime::Process::WaitResult::Ended || !copy.Status().Exited() ||
      copy.Status().Code() != 0) {
    problem_ = "copying " + cached.string() + " failed: " + ReadFile(folder_ / "copy.log");
  }
}

fs::path ScratchSystem::Outside(const std::string& inside) const {
  // Without relative_path, joining an absolute path would drop root_ and name this machine's own
  // file: "/etc/passwd" has to become root_/etc/passwd.
  return root_ / fs::path(inside).relative_path();
}

std::optional<SystemUser> ScratchSystem::AddUser(const std::string& name, std::string& problem) const {
  const SystemRun added =
      Run({"/usr/sbin/useradd", "--create-home", "--user-group", "--shell", "/bin/sh", name}, nullptr);
  if (!added.Succeeded()) {
    problem = "useradd " + name + ": " + added.Describe();
    return std::nullopt;
  }
  // The system picks the ids itself, so they are read back from its password file after useradd
  // has succeeded.
  std::istringstream passwd(ReadFile(Outside("/etc/passwd")));
  std::string line;
  while (std::getline(passwd, line)) {
    if (std::optional<SystemUser> user = ParsePasswdLine(line, name)) {
      return user;
    }
  }
  problem = "useradd made no line for " + name + " in /etc/passwd";
  return std::nullopt;
}

std::optional<std::string> ScratchSystem::CopyIn(const fs::path& file, const std::string& folder) const {
  const std::string inside = (fs::path(folder) / file.filename()).string();
  std::error_code error;
  // copy_file creates no folders, so the target folder must already exist in the system. A file of
  // the same name there is replaced.
  fs::copy_file(file, Outside(inside), fs::copy_options::overwrite_existing, error);
  if (!error) {
    // Shares the error variable with the copy, so a failure of either step ends in nullopt.
    fs::permissions(Outside(inside), fs::perms(0755), error);
  }
  if (error) {
    return std::nullopt;
  }
  return inside;
}

bool ScratchSystem::Start(runtime::Process& process, const std::vector<std::string>& arguments, const SystemUser* user,
                          runtime::Process::Options options) const {
  // --kill-child: a program whose unshare is killed (a test's time-out) goes with it.
  std::vector<std::string> command{"unshare", "--mount-proc=" + Outside("/proc").string(), "--fork", "--kill-child",
                                   "chroot"};
  if (user != nullptr) {
    // Numeric ids, for instance --userspec=1000:1000.
    command.push_back("--userspec=" + std::to_string(user->uid) + ":" + std::to_string(user->gid));
  }
  command.push_back(root_.string());
  // The environment is set inside, by the system's own env, so that unshare and chroot are still
  // found through this process's PATH.
  const std::string name = user != nullptr ? user->name : "root";
  const std::string home = user != nullptr ? user->home : "/root";
  const std::string path =
      user != nullptr ? "/usr/local/bin:/usr/bin:/bin" : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  // env takes NAME=value words up to the first word without "=", which it runs. The arguments
  // therefore come last and must begin with the program; with none, env would print the
  // environment and succeed.
  command.insert(command.end(),
                 {"/usr/bin/env", "-i", "PATH=" + path, "HOME=" + home, "USER=" + name, "LOGNAME=" + name});
  command.insert(command.end(), arguments.begin(), arguments.end());
  options.environment.reset();
  options.searchPath = true;
  return process.Start(command, options);
}

SystemRun RunCaught(const std::function<bool(runtime::Process&, const runtime::Process::Options&)>& start,
                    const fs::path& caught, const std::string& what, std::chrono::seconds timeout) {
  runtime::Process::Options options;
  options.input = runtime::Redirect::Null();
  options.output = runtime::Redirect::File(caught.string() + ".out");
  options.error = runtime::Redirect::File(caught.string() + ".err");
  runtime::Process process;
  SystemRun run;
  if (!start(process, options)) {
    // start is expected to leave its reason in errno. The run goes back with ended still false, so
    // Succeeded() is false too.
    run.errors = what + " could not be started: " + std::error_code(errno, std::generic_category()).message();
    return run;
  }
  if (process.Wait(timeout) == runtime::Process::WaitResult::Ended) {
    run.ended = true;
    run.exitCode = process.Status().ShellCode();
  } else {
    // The program is gone before its files are read, so what it wrote up to the time-out is still
    // reported, with ended left false.
    process.KillAndWait();
  }
  run.output = ReadFile(caught.string() + ".out");
  run.errors += ReadFile(caught.string() + ".err");
  return run;
}

SystemRun ScratchSystem::Run(const std::vector<std::string>& arguments, const SystemUser* user,
                             std::chrono::seconds timeout) const {
  // The first run is caught in run-1.out and run-1.err. A program missing inside the system does
  // not count as a failed start: unshare does start, and env ends with 127.
  return RunCaught([&](runtime::Process& process,
                       const runtime::Process::Options& options) { return Start(process, arguments, user, options); },
                   folder_ / ("run-" + std::to_string(++runs_)), "unshare and chroot", timeout);
}

}  // namespace portability
