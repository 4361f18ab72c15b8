#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "ScratchSystem.h"
#include "TempFolder.h"

namespace packages {

using portability::ScratchSystem;
using portability::SystemRun;
using portability::SystemUser;

// Runs a program of this machine to its end (not in a system), its streams caught.
SystemRun RunHere(const std::vector<std::string>& arguments, const std::filesystem::path& scratch,
                  std::chrono::seconds timeout = std::chrono::seconds(120));

// A GnuPG home for one signing key, made for a test; its agent is stopped when it goes.
class SigningKey {
 public:
  SigningKey(std::filesystem::path home, std::string userId);
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  const std::filesystem::path& Home() const { return home_; }
  const std::string& UserId() const { return userId_; }

 private:
  std::filesystem::path home_;
  std::string userId_;
};

// A signed apt repository made by the project's own script from some packages, in a folder of the
// test, with the public keyring of its key beside it (never in the served folder, as a site gets
// it by another way).
struct AptRepository {
  std::filesystem::path folder;
  std::filesystem::path keyring;
};

// Makes the repository; nullopt with the script's words in problem.
std::optional<AptRepository> MakeAptRepository(const std::filesystem::path& folder, const SigningKey& key,
                                               const std::vector<std::filesystem::path>& packages,
                                               std::string& problem);

// One path of a system as `ls -l` would tell it: type, mode, owners and a link's target, no
// contents and no times.
struct PathState {
  char type = '?';  // d, f, l, or another letter for the rest
  mode_t mode = 0;  // permission bits
  uid_t uid = 0;
  gid_t gid = 0;
  std::string target;  // a link's

  bool operator==(const PathState&) const = default;
};

// Every path of a system (inside paths) with its state, but for what changes on any system
// whatever is installed: kernel and run-time file systems, temporary files, apt's downloads and
// lists, logs, and the database files of dpkg and debconf themselves.
using FileList = std::map<std::string, PathState>;
// The differences, one line each ("+ path" only in after, "- path" only in before, "~ path"
// changed); empty when equal.
std::string DescribeDifferences(const FileList& before, const FileList& after);

// A scratch system with an apt source of ours, served on loopback by this process: an HTTP server
// holds the files of one repository at a time, and the system's
// /etc/apt/sources.list.d/zelcor.sources names it with Signed-By a keyring in /etc/apt/keyrings.
// The system's own Debian sources stay as they are; updates read our source alone, so that no
// test needs the Debian mirror (the minimal system has everything the packages depend on).
class PackageSystem {
 public:
  explicit PackageSystem(const std::filesystem::path& cached);

  bool Valid() const { return !problem_.has_value(); }
  const std::string& Problem() const { return *problem_; }
  const ScratchSystem& System() const { return system_; }

  // Serves this repository's files from now on, in place of any before; false when one cannot be
  // read.
  bool Serve(const std::filesystem::path& repository);
  // The source of ours in the system, trusting only this keyring's keys; false when it cannot be
  // written.
  bool TrustOnly(const std::filesystem::path& keyring) const;

  // apt-get with the arguments, as root, never asking.
  SystemRun AptGet(const std::vector<std::string>& arguments) const;
  // apt-get update of our source alone, with --error-on=any when errorOnAny.
  SystemRun UpdateOurSource(bool errorOnAny = true) const;
  // Any program of the system as root.
  SystemRun Run(const std::vector<std::string>& arguments) const { return system_.Run(arguments, nullptr); }
  // The installed version of a package, or empty when it is not installed (fully).
  std::string InstalledVersion(const std::string& package) const;

  FileList Files() const;
  // The inside paths below the folder (inside) that exist, sorted.
  std::vector<std::string> Entries(const std::string& folder) const;
  bool Exists(const std::string& inside) const;

 private:
  ScratchSystem system_;
  testsupport::LoopbackServer server_;
  std::set<std::string> served_;
  std::optional<std::string> problem_;
};

}  // namespace packages
