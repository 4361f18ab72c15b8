#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/SystemError.h"

namespace shell {

// Appends the entry names of the open folder to names in listing order, "." and ".." left out,
// from the listing's start whatever was read through folder before. folder stays open and the
// caller's. The failure to list or to read on (its errno, with path as the failure's path); names
// then holds what was read before it.
std::optional<runtime::SystemError> ListFolder(int folder, std::vector<std::string>& names,
                                               const std::filesystem::path& path = {});

}  // namespace shell
