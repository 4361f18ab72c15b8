#include "shell/UserSwitch.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/FileDescriptor.h"

namespace shell {

namespace {

// Gives up root for good: no supplementary groups (the clean-up needs only what the user owns, and
// the system's group list for a name may not match a prefixed database), the user's group, then
// the user itself for the real, effective and saved ids. Checks that none of it can be undone.
bool DropTo(const UserAccount& user) {
  if (::geteuid() == 0) {
    const gid_t group = user.gid;
    if (::setgroups(1, &group) != 0) return false;
  }
  if (::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) return false;
  if (::getuid() != user.uid || ::geteuid() != user.uid || ::getgid() != user.gid || ::getegid() != user.gid) {
    return false;
  }
  if (user.uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0)) return false;
  if (user.gid != 0 && (::setgid(0) == 0 || ::setegid(0) == 0)) return false;
  return true;
}

}  // namespace

std::optional<int> RunAsUser(const UserAccount& user, const std::function<int()>& work) {
  // The child reports a failed drop by writing to this pipe; its closing end (at exit or exec)
  // with nothing written means work ran.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  runtime::FileDescriptor reader(ends[0]);
  runtime::FileDescriptor writer(ends[1]);

  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    reader.Close();
    if (!DropTo(user)) {
      const char failed = 1;
      // The parent reads end of file as a failure too, so a write that fails changes nothing.
      [[maybe_unused]] const ssize_t told = ::write(writer.Get(), &failed, 1);
      ::_exit(127);
    }
    writer.Close();
    int result = 255;
    try {
      result = work();
    } catch (...) {
      result = 255;
    }
    ::_exit(result & 0xff);
  }

  writer.Close();
  char report = 0;
  ssize_t got = 0;
  do {
    got = ::read(reader.Get(), &report, 1);
  } while (got < 0 && errno == EINTR);

  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != child || got != 0 || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace shell
