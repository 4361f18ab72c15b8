#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "FileContents.h"
#include "ScratchMachine.h"

namespace setuptest {

// The scratch system as the setup's tests want it: the prefixed user databases know root (and
// the sudo group), HOME is root's home there (made), and the umask is 022 until the end.
class SetupTestEnvironment : public testsupport::ScratchMachine {
 public:
  SetupTestEnvironment();
  ~SetupTestEnvironment();

  // The running user's home (root's in the prefixed password database).
  std::filesystem::path Home() const { return System("/root"); }

 private:
  mode_t umask_;
};

using testsupport::ChangeOwner;
using testsupport::ReadFile;
using testsupport::WriteFile;
std::uint32_t ModeOf(const std::filesystem::path& file);
// Names in a folder, sorted; "." and ".." left out.
std::vector<std::string> Listing(const std::filesystem::path& folder);

}  // namespace setuptest
