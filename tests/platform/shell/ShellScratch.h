#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TempFolder.h"

namespace shell_test {

// A scratch folder (mode 0755, so that a child dropped to another user can walk into it) that is
// removed afterwards, and the environment variables the shell layer reads (ZK_SYSTEM_ROOT, HOME,
// XDG_DATA_HOME, XDG_CONFIG_HOME, PATH) put back as they were. Everything a test writes goes below
// Path().
class ShellScratch {
 public:
  ShellScratch();
  ~ShellScratch();
  ShellScratch(const ShellScratch&) = delete;
  ShellScratch& operator=(const ShellScratch&) = delete;

  const std::filesystem::path& Path() const noexcept { return folder_.Path(); }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return folder_ / name; }

  // nullopt unsets the variable.
  void SetVariable(const std::string& name, const std::optional<std::string>& value);
  // ZK_SYSTEM_ROOT at Path()/root, with etc/passwd and etc/group holding the given lines.
  std::filesystem::path UseSystemRoot(const std::vector<std::string>& passwdLines = {},
                                      const std::vector<std::string>& groupLines = {});

 private:
  testsupport::TempFolder folder_{"zk-shell"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void WriteFile(const std::filesystem::path& file, const std::string& content = "x");
std::string ReadFile(const std::filesystem::path& file);
// Every path below folder, relative to it, sorted; links are listed, never followed.
std::vector<std::string> TreeListing(const std::filesystem::path& folder);
bool IsRoot();
// Sets or clears the immutable attribute; false when the file system does not offer it.
bool SetImmutable(const std::filesystem::path& file, bool immutable);

}  // namespace shell_test
