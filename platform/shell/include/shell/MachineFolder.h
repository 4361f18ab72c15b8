#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "runtime/SystemError.h"

namespace shell {

// Whether root may write into (or remove from) a machine-wide folder that every user's browser
// reads, such as /etc/opt/chrome/native-messaging-hosts or /etc/chromium/policies/managed below
// the ZK_SYSTEM_ROOT prefix. The folder is walked from the prefix down as the kernel would resolve
// it: every folder on the way, and every folder a symbolic link leads to, must be owned by root
// and writable by nobody else (group write only for root's group), and every link on the way must
// be root's. Such a link is the administrator's arrangement and is followed; anything else could
// be changed by another user between the check and the write, so the folder is refused as a whole.
// The folders above the prefix (a test's temporary folder) are not judged: the prefix is where
// the machine begins. A missing part is fine: it is made below a folder only root can change.
//
// nullopt when the folder may be used; else EPERM with the first component that another user
// owns or others may write, ENOTDIR for a file on the way, ELOOP for too many links, or the error
// of a component that could not be examined.
std::optional<runtime::SystemError> CheckMachineFolder(const std::filesystem::path& folder);
// The first refusal among folders, checked in order; nullopt when every one may be used.
std::optional<runtime::SystemError> CheckMachineFolders(const std::vector<std::filesystem::path>& folders);

}  // namespace shell
