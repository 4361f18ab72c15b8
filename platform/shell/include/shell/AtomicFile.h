#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "runtime/SystemError.h"

namespace shell {

// Makes folder and the missing folders above it; each one made here gets exactly mode, whatever
// the umask, so that a folder others must read (a browser's policy folder) is readable. Folders
// that exist are left as they are. The failure names the folder it happened at.
runtime::SystemResult MakeFolderChain(const std::filesystem::path& folder, mode_t mode);

// Replaces file with content so that readers see either the old file or the whole new one: a
// temporary file in the same folder (TemporarySiblings' replacement name: it starts with "." and
// does not end in ".json", so a browser reading the folder never takes it), written, given mode,
// flushed, renamed into place, and the folder flushed. Missing folders are made with mode 0755.
// The temporary file never stays behind, and the leftovers of writers that were killed before
// they could remove theirs go from the folder first.
runtime::SystemResult WriteFileAtomically(const std::filesystem::path& file, std::string_view content, mode_t mode);

}  // namespace shell
