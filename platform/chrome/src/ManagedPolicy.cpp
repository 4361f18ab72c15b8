#include "chrome/ManagedPolicy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "PolicyFileText.h"
#include "runtime/FileDescriptor.h"
#include "shell/AtomicFile.h"
#include "shell/SafeRemoval.h"
#include "shell/ShellFolders.h"

namespace chrome {

namespace fs = std::filesystem;

namespace {

// Larger files are nobody's policy; they are left alone rather than read.
constexpr std::uintmax_t kLargestPolicyFile = 1024 * 1024;

struct PolicyFile {
  fs::path path;
  std::optional<PolicyFileText> text;  // nullopt: not a strict JSON object, left alone
  bool ours = false;
};

std::optional<std::string> ReadSmallFile(const fs::path& path) {
  runtime::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!fd.Valid() || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uintmax_t>(status.st_size) > kLargestPolicyFile) {
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  const ssize_t got = runtime::ReadFully(fd.Get(), text.data(), text.size());
  if (got < 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(got));
  return text;
}

// The regular *.json files of folder (links are someone's arrangement and not edited), by name.
std::vector<PolicyFile> ReadPolicyFiles(const fs::path& folder) {
  std::vector<PolicyFile> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    if (path.extension() != ".json" || !it->is_regular_file(error) || it->is_symlink(error)) continue;
    PolicyFile file{path, std::nullopt, path.filename() == kOwnPolicyFileName};
    if (auto text = ReadSmallFile(path)) file.text = PolicyFileText::Parse(std::move(*text));
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return files;
}

bool Replace(const fs::path& path, const std::string& text) {
  return shell::WriteFileAtomically(path, text, 0644);
}

bool AddToFolder(const fs::path& folder, const std::string& entry) {
  const std::vector<PolicyFile> files = ReadPolicyFiles(folder);
  const PolicyFile* own = nullptr;
  const PolicyFile* withList = nullptr;
  for (const PolicyFile& file : files) {
    if (!file.text) continue;
    if (file.text->Lists(entry)) return true;
    if (file.ours) own = &file;
    if (file.text->HasList() && (withList == nullptr || file.ours)) withList = &file;
  }
  if (withList != nullptr) return Replace(withList->path, withList->text->WithEntry(entry));
  // Our own file without a list keeps whatever else someone put into it.
  if (own != nullptr) return Replace(own->path, own->text->WithEntry(entry));
  return Replace(folder / kOwnPolicyFileName, PolicyFileText::NewFile(entry));
}

bool RemoveFromFolder(const fs::path& folder, const std::vector<std::string>& entries) {
  bool removed = true;
  for (const PolicyFile& file : ReadPolicyFiles(folder)) {
    if (!file.text) continue;
    const bool listsOne = std::any_of(entries.begin(), entries.end(),
                                      [&file](const std::string& entry) { return file.text->Lists(entry); });
    const std::string remaining = listsOne ? file.text->WithoutEntries(entries) : file.text->Text();
    if (file.ours) {
      auto after = PolicyFileText::Parse(remaining);
      if (after && after->Entries().empty() && !after->HasOtherPolicies()) {
        removed = shell::RemoveFileNoFollow(file.path) && removed;
        continue;
      }
    }
    if (listsOne) removed = Replace(file.path, remaining) && removed;
  }
  return removed;
}

}  // namespace

std::vector<fs::path> ManagedPolicyFolders() {
  return {shell::SystemPath("/etc/opt/chrome/policies/managed"), shell::SystemPath("/etc/chromium/policies/managed"),
          shell::SystemPath("/etc/opt/edge/policies/managed")};
}

bool AddForceInstallEntry(const std::string& entry) {
  bool added = true;
  for (const fs::path& folder : ManagedPolicyFolders()) added = AddToFolder(folder, entry) && added;
  return added;
}

bool RemoveForceInstallEntries(const std::vector<std::string>& entries) {
  bool removed = true;
  for (const fs::path& folder : ManagedPolicyFolders()) removed = RemoveFromFolder(folder, entries) && removed;
  return removed;
}

}  // namespace chrome
