#include "chrome/ManagedPolicy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "PolicyFileText.h"
#include "runtime/FileDescriptor.h"
#include "shell/AtomicFile.h"
#include "shell/MachineFolder.h"
#include "shell/ShellFolders.h"

namespace chrome {

namespace fs = std::filesystem;

namespace {

// Larger files are nobody's policy; they are left alone rather than read.
constexpr std::uintmax_t kLargestPolicyFile = 1024 * 1024;

enum class Owner { Site, Own, Retired };

struct PolicyFile {
  fs::path path;
  std::optional<PolicyFileText> text;  // nullopt: not a strict JSON object, left alone
  Owner owner = Owner::Site;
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

Owner OwnerOf(const fs::path& name) {
  if (name == kOwnPolicyFileName) return Owner::Own;
  if (name == kRetiredPolicyFileName) return Owner::Retired;
  return Owner::Site;
}

// The regular *.json files of folder (links are someone's arrangement and not edited), in the
// order the browsers read them: by the bytes of their paths.
std::vector<PolicyFile> ReadPolicyFiles(const fs::path& folder) {
  std::vector<PolicyFile> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    if (path.extension() != ".json" || !it->is_regular_file(error) || it->is_symlink(error)) continue;
    PolicyFile file{path, std::nullopt, OwnerOf(path.filename())};
    if (auto text = ReadSmallFile(path)) file.text = PolicyFileText::Parse(std::move(*text));
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path.native() < b.path.native(); });
  return files;
}

bool Replace(const fs::path& path, const std::string& text) {
  return shell::WriteFileAtomically(path, text, 0644);
}

bool ReplaceIfChanged(const PolicyFile& file, const std::string& text) {
  return text == file.text->Text() || Replace(file.path, text);
}

// The folder was accepted by CheckMachineFolder, so the links on its way are followed; unlink
// itself never follows one in the file's place.
bool Remove(const fs::path& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// file's text with every one of entries in its list, the missing ones appended in order.
std::optional<std::string> WithEntries(PolicyFileText file, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    if (file.Lists(entry)) continue;
    std::optional<PolicyFileText> next = PolicyFileText::Parse(file.WithEntry(entry));
    if (!next) return std::nullopt;
    file = std::move(*next);
  }
  return file.Text();
}

bool Write(const PolicyFile& file, const std::vector<std::string>& entries) {
  std::optional<std::string> text = WithEntries(*file.text, entries);
  return text && ReplaceIfChanged(file, *text);
}

bool WriteOwnFile(const fs::path& folder, const std::vector<std::string>& entries) {
  std::optional<PolicyFileText> fresh = PolicyFileText::Parse(PolicyFileText::NewFile(entries.front()));
  std::optional<std::string> text = fresh ? WithEntries(*fresh, entries) : std::nullopt;
  return text && Replace(folder / kOwnPolicyFileName, *text);
}

// Our file with entries taken out; it goes when nothing is left in it. A retired file loses its
// list as a whole, since an empty list read after a site's would switch that site's off.
bool TakeOutOfOurFile(const PolicyFile& file, const std::vector<std::string>& entries) {
  std::optional<PolicyFileText> after = PolicyFileText::Parse(file.text->WithoutEntries(entries));
  if (!after) return false;
  if (after->Entries().empty() && !after->HasOtherPolicies()) return Remove(file.path);
  if (file.owner == Owner::Retired && after->HasList() && after->Entries().empty()) {
    return Replace(file.path, after->WithoutList());
  }
  return ReplaceIfChanged(file, after->Text());
}

bool AddToFolder(const fs::path& folder, const std::string& entry) {
  const std::vector<PolicyFile> files = ReadPolicyFiles(folder);
  const PolicyFile* own = nullptr;
  const PolicyFile* retired = nullptr;
  const PolicyFile* siteList = nullptr;  // the one read last wins
  for (const PolicyFile& file : files) {
    if (!file.text) continue;
    if (file.owner == Owner::Own) own = &file;
    if (file.owner == Owner::Retired) retired = &file;
    if (file.owner == Owner::Site && file.text->HasList()) siteList = &file;
  }
  // What the retired file forced was in force; it stays so, with entry, wherever the list is now.
  std::vector<std::string> entries;
  if (retired != nullptr) {
    for (const std::string& listed : retired->text->Entries()) {
      if (!listed.empty()) entries.push_back(listed);
    }
  }
  if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);

  bool added = true;
  if (siteList != nullptr) {
    added = Write(*siteList, entries);
    // Read before the site's list, ours would only be a copy that outlives the site's choice.
    if (added && own != nullptr && own->text->Lists(entry)) added = TakeOutOfOurFile(*own, {entry});
  } else if (own != nullptr) {
    // Our own file without a list keeps whatever else someone put into it.
    added = Write(*own, entries);
  } else {
    added = WriteOwnFile(folder, entries);
  }
  if (added && retired != nullptr) added = TakeOutOfOurFile(*retired, retired->text->Entries());
  return added;
}

bool RemoveFromFolder(const fs::path& folder, const std::vector<std::string>& entries) {
  bool removed = true;
  for (const PolicyFile& file : ReadPolicyFiles(folder)) {
    if (!file.text) continue;
    if (file.owner != Owner::Site) {
      removed = TakeOutOfOurFile(file, entries) && removed;
      continue;
    }
    const bool listsOne = std::any_of(entries.begin(), entries.end(),
                                      [&file](const std::string& entry) { return file.text->Lists(entry); });
    if (listsOne) removed = Replace(file.path, file.text->WithoutEntries(entries)) && removed;
  }
  return removed;
}

}  // namespace

std::vector<fs::path> ManagedPolicyFolders() {
  return {shell::SystemPath("/etc/opt/chrome/policies/managed"), shell::SystemPath("/etc/chromium/policies/managed"),
          shell::SystemPath("/etc/opt/edge/policies/managed"), shell::SystemPath("/etc/brave/policies/managed")};
}

bool AddForceInstallEntry(const std::string& entry) {
  const std::vector<fs::path> folders = ManagedPolicyFolders();
  // One refused folder stops all of them, before anything is written.
  if (shell::CheckMachineFolders(folders)) return false;
  bool added = true;
  for (const fs::path& folder : folders) added = AddToFolder(folder, entry) && added;
  return added;
}

bool RemoveForceInstallEntries(const std::vector<std::string>& entries) {
  const std::vector<fs::path> folders = ManagedPolicyFolders();
  if (shell::CheckMachineFolders(folders)) return false;
  bool removed = true;
  for (const fs::path& folder : folders) removed = RemoveFromFolder(folder, entries) && removed;
  return removed;
}

}  // namespace chrome
