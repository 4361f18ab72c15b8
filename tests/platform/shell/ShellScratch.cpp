#include "ShellScratch.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace shell_test {

namespace fs = std::filesystem;

void WriteFile(const fs::path& file, const std::string& content) {
  if (!testsupport::WriteFile(file, content)) throw std::runtime_error("cannot write " + file.string());
}

std::vector<std::string> TreeListing(const fs::path& folder) {
  std::vector<std::string> paths;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // lexically: fs::relative resolves links, and a link must be listed by its own name.
    paths.push_back(it->path().lexically_relative(folder).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool IsRoot() {
  return ::geteuid() == 0;
}

}  // namespace shell_test
