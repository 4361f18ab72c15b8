#include "ShellScratch.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "runtime/FileDescriptor.h"

namespace shell_test {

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

}  // namespace

ShellScratch::ShellScratch() {
  if (!folder_.Valid()) throw std::runtime_error("no scratch folder");
  ::chmod(Path().c_str(), 0755);
  for (const char* name : {"ZK_SYSTEM_ROOT", "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "PATH"}) {
    const char* value = std::getenv(name);
    saved_.emplace_back(name, value == nullptr ? std::nullopt : std::optional<std::string>(value));
  }
  // Nothing of the real machine unless a test asks for it.
  SetVariable("ZK_SYSTEM_ROOT", (Path() / "root").string());
  SetVariable("HOME", (Path() / "home").string());
  SetVariable("XDG_DATA_HOME", std::nullopt);
  SetVariable("XDG_CONFIG_HOME", std::nullopt);
}

ShellScratch::~ShellScratch() {
  for (const auto& [name, value] : saved_) SetVariable(name, value);
  // Before the folder removes itself.
  ClearImmutable(Path());
}

void ShellScratch::SetVariable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

fs::path ShellScratch::UseSystemRoot(const std::vector<std::string>& passwdLines,
                                     const std::vector<std::string>& groupLines) {
  const fs::path root = Path() / "root";
  fs::create_directories(root / "etc");
  auto join = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  };
  WriteFile(root / "etc" / "passwd", join(passwdLines));
  WriteFile(root / "etc" / "group", join(groupLines));
  SetVariable("ZK_SYSTEM_ROOT", root.string());
  return root;
}

void WriteFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> TreeListing(const fs::path& folder) {
  std::vector<std::string> paths;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // lexically: fs::relative resolves links, and a link must be listed by its own name.
    paths.push_back(it->path().lexically_relative(folder).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool IsRoot() {
  return ::geteuid() == 0;
}

bool SetImmutable(const fs::path& file, bool immutable) {
  runtime::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return false;
  int flags = 0;
  if (::ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  return ::ioctl(fd.Get(), FS_IOC_SETFLAGS, &flags) == 0;
}

}  // namespace shell_test
