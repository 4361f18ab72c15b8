#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "runtime/SystemError.h"

namespace chrome {

// Larger files are nobody's policy; they are left alone rather than read.
inline constexpr std::uintmax_t kLargestPolicyFile = 1024 * 1024;

// The whole text of a policy file, opened without following a link (a link is someone's
// arrangement, not ours to edit). ENOENT when it is missing, ELOOP when it is a link, EINVAL when
// it is no regular file or larger than kLargestPolicyFile, else the error of the read.
runtime::SystemResult ReadPolicyFile(const std::filesystem::path& path, std::string& text);

}  // namespace chrome
