#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TempFolder.h"

namespace setuptest {

// A machine of its own for one test: ZK_SYSTEM_ROOT and HOME point into a new temporary folder,
// XDG_DATA_HOME and XDG_CONFIG_HOME are unset (readable by the test users) and are restored afterwards, with the umask.
class SetupTestEnvironment {
 public:
  SetupTestEnvironment();
  ~SetupTestEnvironment();
  SetupTestEnvironment(const SetupTestEnvironment&) = delete;
  SetupTestEnvironment& operator=(const SetupTestEnvironment&) = delete;

  const std::filesystem::path& Root() const noexcept { return folder_.Path(); }
  // The prefixed system root, and a path below it ("/opt" -> <root>/sys/opt).
  std::filesystem::path System() const { return Root() / "sys"; }
  std::filesystem::path System(const std::string& absolute) const { return System() / absolute.substr(1); }
  // The running user's home (root's in the prefixed password database).
  std::filesystem::path Home() const { return System("/root"); }
  void SetDataHome(const std::filesystem::path& folder);
  void SetConfigHome(const std::filesystem::path& folder);
  // Adds a user with a home folder of their own to the prefixed password database.
  std::filesystem::path AddUser(const std::string& name, uid_t uid);

 private:
  void Set(const char* name, const std::optional<std::string>& value);

  testsupport::TempFolder folder_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  mode_t umask_;
};

std::string ReadText(const std::filesystem::path& file);
void WriteText(const std::filesystem::path& file, const std::string& text);
std::uint32_t ModeOf(const std::filesystem::path& file);
// Names in a folder, sorted; "." and ".." left out.
std::vector<std::string> Listing(const std::filesystem::path& folder);
// Changes the owner of everything below (and including) the path, links themselves included.
void ChangeOwner(const std::filesystem::path& path, uid_t uid, gid_t gid);

}  // namespace setuptest
