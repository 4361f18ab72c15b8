#pragma once

#include <string>
#include <string_view>

namespace setup {

// The installation folder as status texts show it: without one trailing "/", and with one blank
// before the k-th "/" of the rest, k being half the number of "/" rounded down (before the whole
// path for k = 0), so that a long path can break there. Empty for an empty folder.
std::string DisplayPath(std::string_view folder);

}  // namespace setup
