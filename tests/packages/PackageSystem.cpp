/*
 * Builds signed apt repositories, serves them over loopback HTTP to a scratch Debian system, runs
 * apt there and compares the system's files. A repository goes from MakeAptRepository to Serve,
 * which hands its files to the server, while TrustOnly writes the source and keyring by which apt
 * finds and accepts it. Both come before UpdateOurSource, and that before an install of our
 * packages. Files and DescribeDifferences then show what a step changed. Paths are either inside
 * ones, as the system sees them, or what system_.Outside makes of them for this process.
 */
#include "PackageSystem.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "FileContents.h"
#include "runtime/Process.h"

namespace packages {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSourceFile = "/etc/apt/sources.list.d/zelcor.sources";
constexpr const char* kKeyringFile = "/etc/apt/keyrings/zelcor-talkwand.gpg";

// What changes on every system whatever is installed, and below it all: the kernel's and the
// run time's file systems, temporary files, apt's downloads, lists and record of what it
// installed for what, logs, and debconf's database (its tmp.ci folder stays after a package with
// maintainer scripts was configured).
constexpr std::array<std::string_view, 9> kSkippedTrees = {"/proc",
                                                           "/dev",
                                                           "/run",
                                                           "/tmp",
                                                           "/var/cache/apt",
                                                           "/var/lib/apt/lists",
                                                           "/var/lib/apt/extended_states",
                                                           "/var/log",
                                                           "/var/cache/debconf"};
// dpkg's own database: its files in its folder, its journal and its trigger state. The package
// scripts of /var/lib/dpkg/info are compared: a purge must take them too.
constexpr std::string_view kDpkgDatabase = "/var/lib/dpkg";
constexpr std::array<std::string_view, 2> kDpkgStateTrees = {"/var/lib/dpkg/updates", "/var/lib/dpkg/triggers"};

// A tree matches itself and what lies below it, but not a mere common prefix: "/run" covers
// "/run/lock" and not "/runner".
bool Skipped(const std::string& inside, bool directory) {
  const auto below = [&inside](std::string_view tree) {
    return inside == tree || (inside.starts_with(tree) && inside.size() > tree.size() && inside[tree.size()] == '/');
  };
  if (std::any_of(kSkippedTrees.begin(), kSkippedTrees.end(), below) ||
      std::any_of(kDpkgStateTrees.begin(), kDpkgStateTrees.end(), below)) {
    return true;
  }
  // Only files directly in the folder are dpkg's own: "/var/lib/dpkg/status" is skipped, while a
  // file in "/var/lib/dpkg/info" has another parent and is compared.
  return !directory && fs::path(inside).parent_path() == kDpkgDatabase;
}

char TypeLetter(mode_t mode) {
  if (S_ISDIR(mode)) return 'd';
  if (S_ISREG(mode)) return 'f';
  if (S_ISLNK(mode)) return 'l';
  if (S_ISCHR(mode)) return 'c';
  if (S_ISBLK(mode)) return 'b';
  if (S_ISFIFO(mode)) return 'p';
  if (S_ISSOCK(mode)) return 's';
  return '?';
}

// The mode is in octal and the owners in decimal, hence the switch back: a root-owned file of mode
// 0644 reads "f 644 0:0".
std::string Describe(const PathState& state) {
  std::ostringstream text;
  text << state.type << ' ' << std::oct << state.mode << std::dec << ' ' << state.uid << ':' << state.gid;
  if (!state.target.empty()) {
    text << " -> " << state.target;
  }
  return text.str();
}

}  // namespace

// The arguments must not be empty, as the first one also names the run. The search path lets
// callers give bare names such as "bash".
SystemRun RunHere(const std::vector<std::string>& arguments, const fs::path& scratch, std::chrono::seconds timeout) {
  return portability::RunCaught(
      [&](runtime::Process& process, runtime::Process::Options options) {
        options.searchPath = true;
        return process.Start(arguments, options);
      },
      scratch, arguments.front(), timeout);
}

std::optional<AptRepository> MakeAptRepository(const fs::path& folder, const SigningKey& key,
                                               const std::vector<fs::path>& packages, std::string& problem) {
  // The keyring is a sibling of the folder, "/x/repo" giving "/x/repo-keyring.gpg", so that Serve,
  // which walks the folder, does not publish it.
  AptRepository repository{folder, folder.string() + "-keyring.gpg"};
  std::vector<std::string> command{"bash",        std::string(ZK_DEBIAN_TOOLS) + "/build-apt-repo",
                                   "--out",       folder.string(),
                                   "--gnupghome", key.Home().string(),
                                   "--keyring",   repository.keyring.string(),
                                   "--new-key",   key.UserId()};
  for (const fs::path& package : packages) {
    command.push_back(package.string());
  }
  const SystemRun made = RunHere(command, folder.string() + "-build");
  // Success of the script is not enough: the signed index and the keyring must be there too, since
  // later steps read both.
  if (!made.Succeeded() || !fs::is_regular_file(folder / "dists/stable/InRelease") ||
      !fs::is_regular_file(repository.keyring)) {
    problem = "build-apt-repo made no repository in " + folder.string() + "\n" + made.Describe();
    return std::nullopt;
  }
  return repository;
}

SigningKey::SigningKey(fs::path home, std::string userId) : home_(std::move(home)), userId_(std::move(userId)) {}

// The result is dropped, as a destructor has nobody to report to. The homedir option limits the
// stop to this key's agent.
SigningKey::~SigningKey() {
  // build-apt-repo stops the agent it started; this catches one a failed run left behind.
  RunHere({"gpgconf", "--homedir", home_.string(), "--kill", "gpg-agent"}, home_.string() + "-stop",
          std::chrono::seconds(20));
}

// Two passes: the first finds what went or changed, the second what is new, so the "+" lines come
// after all others. Within each pass the map keeps the paths sorted.
std::string DescribeDifferences(const FileList& before, const FileList& after) {
  std::ostringstream text;
  for (const auto& [path, state] : before) {
    const auto found = after.find(path);
    if (found == after.end()) {
      text << "- " << path << " (" << Describe(state) << ")\n";
    } else if (found->second != state) {
      text << "~ " << path << " (" << Describe(state) << " now " << Describe(found->second) << ")\n";
    }
  }
  for (const auto& [path, state] : after) {
    if (!before.contains(path)) {
      text << "+ " << path << " (" << Describe(state) << ")\n";
    }
  }
  return text.str();
}

// The system's problem comes first, and the server is asked only when the system is good.
// Problem() dereferences problem_, so it may be called only when Valid() is false.
PackageSystem::PackageSystem(const fs::path& cached) : system_(cached) {
  if (!system_.Valid()) {
    problem_ = system_.Problem();
  } else if (!server_.Valid()) {
    problem_ = "the repository's server does not listen";
  }
}

bool PackageSystem::Serve(const fs::path& repository) {
  std::set<std::string> serving;
  std::error_code error;
  for (fs::recursive_directory_iterator entry(repository, error), end; !error && entry != end; entry.increment(error)) {
    if (!entry->is_regular_file()) {
      continue;
    }
    const std::optional<std::string> content = testsupport::ReadFileIfPresent(entry->path());
    if (!content) {
      return false;
    }
    // The URL path is relative to the repository: its file dists/stable/InRelease is served as
    // "/dists/stable/InRelease".
    const std::string path = "/" + entry->path().lexically_relative(repository).generic_string();
    server_.ServeFile(path, *content);
    serving.insert(path);
  }
  // A missing folder sets the error and an empty one leaves the set empty; both count as failure.
  if (error || serving.empty()) {
    return false;
  }
  // What the repository before had and this one has not is gone, as from a mirror that changed.
  for (const std::string& path : served_) {
    // A path in both repositories got its new content above, so only those left over turn into
    // 404.
    if (!serving.contains(path)) {
      server_.ServeStatus(path, 404);
    }
  }
  served_ = std::move(serving);
  return true;
}

bool PackageSystem::TrustOnly(const fs::path& keyring) const {
  std::error_code error;
  fs::create_directories(system_.Outside(kKeyringFile).parent_path(), error);
  // This call sets the error anew, so a folder that could not be made shows up here as a failed
  // copy.
  fs::copy_file(keyring, system_.Outside(kKeyringFile), fs::copy_options::overwrite_existing, error);
  if (error) {
    return false;
  }
  // The copy takes over the source's mode; apt checks signatures as its unprivileged user, who
  // must be able to read the keyring.
  fs::permissions(system_.Outside(kKeyringFile), fs::perms(0644), error);
  // The port is known only at run time. Signed-By takes the inside path, because apt opens it from
  // within the system.
  const std::string source = "Types: deb\nURIs: http://127.0.0.1:" + std::to_string(server_.Port()) +
                             "/\nSuites: stable\nComponents: main\nSigned-By: " + kKeyringFile + "\n";
  return !error && testsupport::WriteFile(system_.Outside(kSourceFile), source);
}

// The variable keeps debconf from asking; apt's own confirmation is left to the caller's "-y".
SystemRun PackageSystem::AptGet(const std::vector<std::string>& arguments) const {
  std::vector<std::string> command{"/usr/bin/env", "DEBIAN_FRONTEND=noninteractive", "/usr/bin/apt-get", "-q"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return system_.Run(command, nullptr, std::chrono::seconds(300));
}

SystemRun PackageSystem::UpdateOurSource(bool errorOnAny) const {
  // Our source as the only list, nothing from sources.list.d besides, and the Debian lists the
  // system has kept as they are.
  std::vector<std::string> arguments{"update"};
  if (errorOnAny) {
    arguments.emplace_back("--error-on=any");
  }
  // List cleanup would delete the lists of sources not named in this run, which are the Debian
  // ones.
  arguments.insert(arguments.end(), {"-o", std::string("Dir::Etc::SourceList=") + kSourceFile, "-o",
                                     "Dir::Etc::SourceParts=-", "-o", "APT::Get::List-Cleanup=0"});
  return AptGet(arguments);
}

// The abbreviation is three characters: wanted state, present state and error. "ii 1.2" gives
// "1.2", while "rc 1.2", removed with its configuration kept, gives an empty string.
std::string PackageSystem::InstalledVersion(const std::string& package) const {
  const SystemRun query = Run({"/usr/bin/dpkg-query", "-W", "-f=${db:Status-Abbrev}${Version}", package});
  constexpr std::string_view kInstalled = "ii ";
  if (!query.Succeeded() || !query.output.starts_with(kInstalled)) {
    return {};
  }
  return query.output.substr(kInstalled.size());
}

FileList PackageSystem::Files() const {
  FileList files;
  const fs::path root = system_.Root();
  std::error_code error;
  // Without the option to follow directory links, the walk cannot leave the root through one or
  // loop.
  for (fs::recursive_directory_iterator entry(root, fs::directory_options::none, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string inside = "/" + entry->path().lexically_relative(root).generic_string();
    struct stat status {};
    // lstat describes a link itself, so a dangling one is listed too; a path gone since the walk
    // saw it is passed over.
    if (::lstat(entry->path().c_str(), &status) != 0) {
      continue;
    }
    const bool directory = S_ISDIR(status.st_mode);
    if (Skipped(inside, directory)) {
      // Without this the walk would still go down into a skipped tree such as /proc.
      if (directory) {
        entry.disable_recursion_pending();
      }
      continue;
    }
    PathState state;
    state.type = TypeLetter(status.st_mode);
    // Keeps setuid, setgid and sticky with the permissions and drops the type bits: 0104755
    // becomes 04755.
    state.mode = status.st_mode & 07777;
    state.uid = status.st_uid;
    state.gid = status.st_gid;
    if (S_ISLNK(status.st_mode)) {
      state.target = fs::read_symlink(entry->path(), error).string();
      // The loop's condition tests the same variable, so an unreadable link would otherwise end
      // the walk.
      error.clear();
    }
    files.emplace(inside, state);
  }
  return files;
}

// Lists direct children only; a missing folder gives an empty list.
std::vector<std::string> PackageSystem::Entries(const std::string& folder) const {
  std::vector<std::string> entries;
  std::error_code error;
  for (fs::directory_iterator entry(system_.Outside(folder), error), end; !error && entry != end;
       entry.increment(error)) {
    // Joined to the inside folder, so that results can go straight back into Exists or Outside.
    entries.push_back((fs::path(folder) / entry->path().filename()).string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A link counts by itself: following an absolute target would look in this machine's root, not the
// system's.
bool PackageSystem::Exists(const std::string& inside) const {
  struct stat status {};
  return ::lstat(system_.Outside(inside).c_str(), &status) == 0;
}

}  // namespace packages
