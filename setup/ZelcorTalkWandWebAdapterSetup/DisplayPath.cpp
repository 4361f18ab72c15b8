#include "ZelcorTalkWandWebAdapterSetup/DisplayPath.h"

#include <algorithm>

namespace setup {

std::string DisplayPath(std::string_view folder) {
  if (folder.empty()) {
    return {};
  }
  std::string path(folder);
  if (path.back() == '/') {
    path.pop_back();
  }
  const auto separators = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
  const std::size_t k = separators / 2;
  std::size_t at = 0;
  for (std::size_t seen = 0; seen < k; ++seen) {
    at = path.find('/', seen == 0 ? 0 : at + 1);
  }
  path.insert(at, 1, ' ');
  return path;
}

}  // namespace setup
