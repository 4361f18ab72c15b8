#include "ScratchMachine.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "FileContents.h"
#include "runtime/FileDescriptor.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Clears the immutable attribute anywhere below folder, so that the scratch folder can go.
void ClearImmutable(const fs::path& folder) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_symlink(error)) SetImmutable(it->path(), false);
  }
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

ScratchMachine::ScratchMachine(const std::string& prefix) : folder_(prefix) {
  if (!folder_.Valid()) throw std::runtime_error("no scratch folder");
  ::chmod(Path().c_str(), 0755);
  // Nothing of the real machine unless a test asks for it.
  SetVariable("ZK_SYSTEM_ROOT", System().string());
  SetVariable("HOME", (Path() / "home").string());
  SetVariable("XDG_DATA_HOME", std::nullopt);
  SetVariable("XDG_CONFIG_HOME", std::nullopt);
}

ScratchMachine::~ScratchMachine() {
  while (!variables_.empty()) variables_.pop_back();
  // Before the folder removes itself.
  ClearImmutable(Path());
}

fs::path ScratchMachine::System(std::string_view absolute) const {
  return System() / fs::path(absolute).relative_path();
}

void ScratchMachine::SetVariable(const std::string& name, const std::optional<std::string>& value) {
  variables_.emplace_back(name.c_str(), value ? value->c_str() : nullptr);
}

fs::path ScratchMachine::UseSystemRoot(const std::vector<std::string>& passwdLines,
                                       const std::vector<std::string>& groupLines) {
  const fs::path root = System();
  fs::create_directories(root / "etc");
  if (!WriteFile(root / "etc" / "passwd", Lines(passwdLines)) ||
      !WriteFile(root / "etc" / "group", Lines(groupLines))) {
    throw std::runtime_error("cannot write the user databases below " + root.string());
  }
  SetVariable("ZK_SYSTEM_ROOT", root.string());
  return root;
}

fs::path ScratchMachine::AddUser(const std::string& name, uid_t uid) {
  const fs::path home = System("/home/" + name);
  fs::create_directories(home);
  ChangeOwner(home, uid, uid);
  std::ofstream passwd(System("/etc/passwd"), std::ios::app);
  passwd << name << ":x:" << uid << ":" << uid << "::/home/" << name << ":/bin/sh\n";
  return home;
}

bool SetImmutable(const fs::path& file, bool immutable) {
  runtime::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return false;
  int flags = 0;
  if (::ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  return ::ioctl(fd.Get(), FS_IOC_SETFLAGS, &flags) == 0;
}

void ChangeOwner(const fs::path& path, uid_t uid, gid_t gid) {
  // A test that needs the owner checks it; one that cannot be changed shows there.
  [[maybe_unused]] int changed = ::lchown(path.c_str(), uid, gid);
  if (!fs::is_directory(fs::symlink_status(path))) return;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    changed = ::lchown(entry.path().c_str(), uid, gid);
  }
}

}  // namespace testsupport
