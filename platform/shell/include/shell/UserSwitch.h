#pragma once

#include <functional>
#include <optional>

#include "shell/ShellFolders.h"

namespace shell {

// Runs work in a child process that has given up root for good and holds only user's rights
// (its uid and primary group, no supplementary groups), so that whatever work touches, a link
// that user planted can only lead it where the user may go anyway. Returns work's result as the
// child's exit status (0-255), or nullopt when the child could not be made, could not drop to the
// user (or could still regain root afterwards), or did not exit normally.
//
// Forks without exec: the caller must be single-threaded (the setup is), since only the calling
// thread exists in the child and a lock another thread held would never be released there. work
// must not throw (an exception ends the child with 255) and should not write to shared stdio
// buffers; the child leaves with _exit, running no exit handlers.
std::optional<int> RunAsUser(const UserAccount& user, const std::function<int()>& work);

}  // namespace shell
