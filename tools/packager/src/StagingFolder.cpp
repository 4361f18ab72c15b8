/*
 * Makes a hidden, uniquely named folder with mkdtemp and removes it in the destructor.
 */
#include "StagingFolder.h"

#include <stdlib.h>
#include <string>
#include <system_error>

namespace packager {

StagingFolder::StagingFolder(const std::filesystem::path& besideOutput) {
  std::string pattern = (besideOutput.parent_path() / ("." + besideOutput.filename().string() + ".XXXXXX")).string();
  if (::mkdtemp(pattern.data()) != nullptr) {
    path_ = pattern;
  }
}

StagingFolder::~StagingFolder() {
  // Empty when mkdtemp failed: there is nothing to remove then.
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

}  // namespace packager
