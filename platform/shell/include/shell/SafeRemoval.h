#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "runtime/FileDescriptor.h"
#include "runtime/SystemError.h"

namespace shell {

// Removal that never follows a symbolic link, for trees that someone other than the caller may
// control (users' homes, while the setup runs as root). Every folder is opened with O_NOFOLLOW
// from its open parent and its entries are removed relative to it, so a link (planted beforehand
// or swapped in while the removal runs) is removed as a link and its target is never touched.

// Removes folder with everything below it. A missing folder is success; a folder path with a
// symbolic link among its components is refused (ELOOP or ENOTDIR), and "/" is never removed.
// An entry that cannot be removed does not stop the rest: everything removable is removed and the
// first failure is returned.
std::optional<runtime::SystemError> RemoveTreeNoFollow(const std::filesystem::path& folder);
// The same for the entry name of the open folder parentFd (which stays open and the caller's).
// name is one path component. When name is a link or a file it alone is removed.
std::optional<runtime::SystemError> RemoveTreeNoFollowAt(int parentFd, const std::string& name);

// Removes one non-folder entry (file, link, FIFO, socket) without following links on its path;
// true when it is gone afterwards, including when it was missing.
runtime::SystemResult RemoveFileNoFollow(const std::filesystem::path& file);

// Opens folder for reading, walking from "/" one component at a time without following a
// symbolic link. nullopt when a step fails, with error set to that step's errno (ELOOP or ENOTDIR
// for a link on the way, ENOENT for a missing folder) and the path it walked up to.
std::optional<runtime::FileDescriptor> OpenFolderNoFollow(const std::filesystem::path& folder,
                                                          runtime::SystemError& error);

}  // namespace shell
