#include "hidraw/HidrawRoot.h"

#include <cstdlib>

namespace vexa::hidraw {

std::string HidrawRoot() {
  const char* value = std::getenv(kHidrawRootEnvironmentVariable);
  std::string root = value != nullptr ? value : "";
  while (root.size() > 1 && root.back() == '/') {
    root.pop_back();
  }
  // "/" names the real root: the same as no setting.
  return root == "/" ? std::string() : root;
}

}  // namespace vexa::hidraw
