#include "SetupTestEnvironment.h"

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace setuptest {

namespace {

constexpr const char* kVariables[] = {"ZK_SYSTEM_ROOT", "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};

}  // namespace

SetupTestEnvironment::SetupTestEnvironment() : folder_("zk-setup-test"), umask_(::umask(022)) {
  for (const char* name : kVariables) {
    const char* value = std::getenv(name);
    saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  }
  // Users the tests switch to must reach their homes inside.
  std::filesystem::permissions(Root(), std::filesystem::perms(0755));
  std::filesystem::create_directories(System("/etc"));
  std::filesystem::create_directories(Home());
  WriteText(System("/etc/passwd"), "root:x:0:0:root:/root:/bin/sh\n");
  WriteText(System("/etc/group"), "root:x:0:\nsudo:x:27:\n");
  Set("ZK_SYSTEM_ROOT", System().string());
  Set("HOME", Home().string());
  Set("XDG_DATA_HOME", std::nullopt);
  Set("XDG_CONFIG_HOME", std::nullopt);
}

SetupTestEnvironment::~SetupTestEnvironment() {
  for (const auto& [name, value] : saved_) Set(name.c_str(), value);
  ::umask(umask_);
}

void SetupTestEnvironment::Set(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

void SetupTestEnvironment::SetDataHome(const std::filesystem::path& folder) {
  Set("XDG_DATA_HOME", folder.string());
}

void SetupTestEnvironment::SetConfigHome(const std::filesystem::path& folder) {
  Set("XDG_CONFIG_HOME", folder.string());
}

std::filesystem::path SetupTestEnvironment::AddUser(const std::string& name, uid_t uid) {
  const std::filesystem::path home = System("/home/" + name);
  std::filesystem::create_directories(home);
  ChangeOwner(home, uid, uid);
  std::ofstream passwd(System("/etc/passwd"), std::ios::app);
  passwd << name << ":x:" << uid << ":" << uid << "::/home/" << name << ":/bin/sh\n";
  return home;
}

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text;
  char block[4096];
  while (in.read(block, sizeof block) || in.gcount() > 0) text.append(block, static_cast<std::size_t>(in.gcount()));
  return text;
}

void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

std::uint32_t ModeOf(const std::filesystem::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

std::vector<std::string> Listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void ChangeOwner(const std::filesystem::path& path, uid_t uid, gid_t gid) {
  ::lchown(path.c_str(), uid, gid);
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    ::lchown(entry.path().c_str(), uid, gid);
  }
}

}  // namespace setuptest
