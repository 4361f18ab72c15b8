#pragma once

#include <string>
#include <string_view>

namespace adapter {

// The part of a package URL after its last "/"; empty for a URL that holds no "/" or ends in one.
std::string FileNameFromURL(std::string_view url);

// Whether a file name taken from a URL may name the downloaded file in the temporary folder: not
// empty, no "." or "..", nothing hidden (a leading "."), no "/", no control characters, at most
// 255 bytes. Everything else could land outside the folder or be mistaken for something else.
bool IsSafePackageFileName(std::string_view name);

}  // namespace adapter
