#include "chrome/ManagedPolicy.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <system_error>

#include "PolicyFileRead.h"
#include "PolicyFileText.h"
#include "chrome/FirefoxPolicy.h"
#include "shell/AtomicFile.h"
#include "shell/MachineFolder.h"
#include "shell/ShellFolders.h"

namespace chrome {

namespace fs = std::filesystem;

namespace {

enum class Owner { Site, Own, Retired };

struct PolicyFile {
  fs::path path;
  std::optional<PolicyFileText> text;  // nullopt: not a strict JSON object, left alone
  Owner owner = Owner::Site;
};

std::optional<std::string> ReadSmallFile(const fs::path& path) {
  std::string text;
  if (!ReadPolicyFile(path, text)) return std::nullopt;
  return text;
}

Owner OwnerOf(const fs::path& name) {
  if (name == kOwnPolicyFileName) return Owner::Own;
  if (name == kRetiredPolicyFileName) return Owner::Retired;
  return Owner::Site;
}

// Keeps the first failure of steps that go on after one of them failed.
void KeepFirstFailure(runtime::SystemResult& first, runtime::SystemResult next) {
  if (first && !next) first = std::move(next);
}

// The regular *.json files of folder (links are someone's arrangement and not edited), in the
// order the browsers read them: by the bytes of their paths. A missing folder holds none; one
// that cannot be listed fails, since what it lists is unknown.
runtime::SystemResult ReadPolicyFiles(const fs::path& folder, std::vector<PolicyFile>& files) {
  files.clear();
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    std::error_code kind;
    if (path.extension() != ".json" || !it->is_regular_file(kind) || it->is_symlink(kind)) continue;
    PolicyFile file{path, std::nullopt, OwnerOf(path.filename())};
    if (auto text = ReadSmallFile(path)) file.text = PolicyFileText::Parse(std::move(*text));
    files.push_back(std::move(file));
  }
  if (error && error != std::errc::no_such_file_or_directory)
    return runtime::SystemError{error.value(), folder.string()};
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path.native() < b.path.native(); });
  return {};
}

runtime::SystemResult Replace(const fs::path& path, const std::string& text) {
  return shell::WriteFileAtomically(path, text, 0644);
}

runtime::SystemResult ReplaceIfChanged(const PolicyFile& file, const std::string& text) {
  if (text == file.text->Text()) return {};
  return Replace(file.path, text);
}

// The folder was accepted by CheckMachineFolder, so the links on its way are followed; unlink
// itself never follows one in the file's place.
runtime::SystemResult Remove(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return runtime::SystemError::FromErrno(path.string());
}

// Our own edit of a file that did not read back as a strict JSON object: nothing is written.
runtime::SystemError UnreadableEdit(const fs::path& path) {
  return runtime::SystemError{EINVAL, path.string()};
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

runtime::SystemResult Write(const PolicyFile& file, const std::vector<std::string>& entries) {
  std::optional<std::string> text = WithEntries(*file.text, entries);
  if (!text) return UnreadableEdit(file.path);
  return ReplaceIfChanged(file, *text);
}

runtime::SystemResult WriteOwnFile(const fs::path& folder, const std::vector<std::string>& entries) {
  const fs::path path = folder / kOwnPolicyFileName;
  std::optional<PolicyFileText> fresh = PolicyFileText::Parse(PolicyFileText::NewFile(entries.front()));
  std::optional<std::string> text = fresh ? WithEntries(*fresh, entries) : std::nullopt;
  if (!text) return UnreadableEdit(path);
  return Replace(path, *text);
}

// Our file with entries taken out; it goes when nothing is left in it. A retired file loses its
// list as a whole, since an empty list read after a site's would switch that site's off.
runtime::SystemResult TakeOutOfOurFile(const PolicyFile& file, const std::vector<std::string>& entries) {
  std::optional<PolicyFileText> after = PolicyFileText::Parse(file.text->WithoutEntries(entries));
  if (!after) return UnreadableEdit(file.path);
  if (after->Entries().empty() && !after->HasOtherPolicies()) return Remove(file.path);
  if (file.owner == Owner::Retired && after->HasList() && after->Entries().empty()) {
    return Replace(file.path, after->WithoutList());
  }
  return ReplaceIfChanged(file, after->Text());
}

runtime::SystemResult AddToFolder(const fs::path& folder, const std::string& entry) {
  std::vector<PolicyFile> files;
  if (runtime::SystemResult read = ReadPolicyFiles(folder, files); !read) return read;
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

  runtime::SystemResult added;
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

runtime::SystemResult RemoveFromFolder(const fs::path& folder, const std::vector<std::string>& entries) {
  std::vector<PolicyFile> files;
  runtime::SystemResult removed = ReadPolicyFiles(folder, files);
  for (const PolicyFile& file : files) {
    if (!file.text) continue;
    if (file.owner != Owner::Site) {
      KeepFirstFailure(removed, TakeOutOfOurFile(file, entries));
      continue;
    }
    const bool listsOne = std::any_of(entries.begin(), entries.end(),
                                      [&file](const std::string& entry) { return file.text->Lists(entry); });
    if (listsOne) KeepFirstFailure(removed, Replace(file.path, file.text->WithoutEntries(entries)));
  }
  return removed;
}

// Whether a list entry ("<id>;<update URL>", or the id alone) names one of ids.
bool NamesOneOf(const std::string& entry, const std::vector<std::string>& ids) {
  return std::any_of(ids.begin(), ids.end(), [&entry](const std::string& id) {
    return !id.empty() && entry.compare(0, id.size(), id) == 0 &&
           (entry.size() == id.size() || entry[id.size()] == ';');
  });
}

}  // namespace

std::vector<fs::path> ManagedPolicyFolders() {
  return {shell::SystemPath("/etc/opt/chrome/policies/managed"), shell::SystemPath("/etc/chromium/policies/managed"),
          shell::SystemPath("/etc/opt/edge/policies/managed"), shell::SystemPath("/etc/brave/policies/managed")};
}

runtime::SystemResult AddForceInstallEntry(const std::string& entry) {
  const std::vector<fs::path> folders = ManagedPolicyFolders();
  // One refused folder stops all of them, before anything is written.
  if (std::optional<runtime::SystemError> refusal = shell::CheckMachineFolders(folders)) return refusal;
  runtime::SystemResult added;
  for (const fs::path& folder : folders) KeepFirstFailure(added, AddToFolder(folder, entry));
  return added;
}

runtime::SystemResult RemoveForceInstallEntries(const std::vector<std::string>& entries) {
  const std::vector<fs::path> folders = ManagedPolicyFolders();
  if (std::optional<runtime::SystemError> refusal = shell::CheckMachineFolders(folders)) return refusal;
  runtime::SystemResult removed;
  for (const fs::path& folder : folders) KeepFirstFailure(removed, RemoveFromFolder(folder, entries));
  return removed;
}

std::vector<PolicyEntry> ListPolicyEntries(const std::vector<std::string>& ids) {
  // The browsers of ManagedPolicyFolders, in its order.
  static constexpr std::array<const char*, 4> kBrowsers = {"Google Chrome", "Chromium", "Microsoft Edge", "Brave"};
  std::vector<PolicyEntry> found;
  const std::vector<fs::path> folders = ManagedPolicyFolders();
  for (std::size_t index = 0; index < folders.size() && index < kBrowsers.size(); ++index) {
    std::vector<PolicyFile> files;
    if (!ReadPolicyFiles(folders[index], files)) continue;
    for (const PolicyFile& file : files) {
      if (!file.text) continue;
      for (const std::string& entry : file.text->Entries()) {
        if (NamesOneOf(entry, ids)) found.push_back({kBrowsers.at(index), file.path, entry});
      }
    }
  }
  const fs::path firefox = FirefoxPolicyFile();
  std::string text;
  if (!ReadPolicyFile(firefox, text)) return found;
  if (std::optional<FirefoxPolicyText> file = FirefoxPolicyText::Parse(std::move(text))) {
    for (const std::string& addon : file->ForcedAddons()) {
      if (std::find(ids.begin(), ids.end(), addon) != ids.end()) found.push_back({"Firefox", firefox, addon});
    }
  }
  return found;
}

}  // namespace chrome
