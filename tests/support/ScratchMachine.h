#pragma once

#include <sys/types.h>

#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ScopedEnvironment.h"
#include "TempFolder.h"

namespace testsupport {

// A machine of its own for one test: a scratch folder (mode 0755, so that a child dropped to
// another user can walk into it) that is removed afterwards, ZK_SYSTEM_ROOT pointed at System()
// below it, HOME at Path()/home (neither made), XDG_DATA_HOME and XDG_CONFIG_HOME unset. Every
// variable set through it is put back as it was afterwards. Everything a test writes goes below
// Path().
class ScratchMachine {
 public:
  explicit ScratchMachine(const std::string& prefix = "zk-scratch");
  ~ScratchMachine();
  ScratchMachine(const ScratchMachine&) = delete;
  ScratchMachine& operator=(const ScratchMachine&) = delete;

  const std::filesystem::path& Path() const noexcept { return folder_.Path(); }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return folder_ / name; }
  // The prefixed system root, and a path below it ("/opt" -> System()/opt).
  std::filesystem::path System() const { return Path() / "root"; }
  std::filesystem::path System(std::string_view absolute) const;

  // nullopt unsets the variable.
  void SetVariable(const std::string& name, const std::optional<std::string>& value);
  void SetDataHome(const std::filesystem::path& folder) { SetVariable("XDG_DATA_HOME", folder.string()); }
  void SetConfigHome(const std::filesystem::path& folder) { SetVariable("XDG_CONFIG_HOME", folder.string()); }
  // ZK_SYSTEM_ROOT at System(), with etc/passwd and etc/group holding the given lines.
  std::filesystem::path UseSystemRoot(const std::vector<std::string>& passwdLines = {},
                                      const std::vector<std::string>& groupLines = {});
  // Adds a user with a home folder of their own, below System()/home, to the prefixed password
  // database.
  std::filesystem::path AddUser(const std::string& name, uid_t uid);

 private:
  TempFolder folder_;
  // In the order they were set; put back from the last, so that the first value is what remains.
  std::list<ScopedEnvironment> variables_;
};

// Sets or clears the immutable attribute; false when the file system does not offer it.
bool SetImmutable(const std::filesystem::path& file, bool immutable);
// Changes the owner of everything below (and including) the path, links themselves included.
void ChangeOwner(const std::filesystem::path& path, uid_t uid, gid_t gid);

}  // namespace testsupport
