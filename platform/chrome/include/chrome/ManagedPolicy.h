#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/SystemError.h"

namespace chrome {

// The managed policy folders of Google Chrome, Chromium, Microsoft Edge and Brave (below
// ZK_SYSTEM_ROOT); Brave reads /etc/brave/policies (brave-core, app/brave_main_delegate.cc). The
// browsers read every file there in the byte order of the file names, and for one policy the file
// read last wins: the force-install list "ExtensionInstallForcelist" is one policy, so there must
// be one list, shared with whoever else manages extensions.
std::vector<std::filesystem::path> ManagedPolicyFolders();

// The file this product writes when no file of a folder holds the list yet. "0-" sorts before the
// digits and letters sites start their names with, so our file is read first and any list a site
// writes later wins over ours (a site adds our entry to its own list, or the next install does).
inline constexpr const char* kOwnPolicyFileName = "0-zelcor_talkwand_web_adapter.json";
// Our file's name in earlier versions, read after most sites' files: its list moves to the place
// an entry goes today, and the file goes when nothing else is left in it.
inline constexpr const char* kRetiredPolicyFileName = "zelcor_talkwand_web_adapter.json";

// Makes entry ("<extension id>;<update URL>") part of the force-install list the browsers use in
// every folder. Where a site's file holds the list (the one read last, when several do), entry is
// appended to it, every other entry, their order and everything else in that file kept byte for
// byte, and taken out of our own file; else it goes into our own file. The list of our retired
// file moves along the same way. A file that is no strict JSON object is left alone. Files are
// replaced atomically with mode 0644. Nothing is written when a folder is refused by
// shell::CheckMachineFolder, and its refusal is returned. Success when the entry is listed
// everywhere afterwards; else the first failure, the other folders done all the same.
runtime::SystemResult AddForceInstallEntry(const std::string& entry);

// Takes these entries out of every list, leaving everything else; our own files (both names) go
// when they then hold no policy, any other file stays. Nothing is changed when a folder is refused
// by shell::CheckMachineFolder, and its refusal is returned. Success when no file lists one of them
// afterwards; else the first failure, every other file done all the same.
runtime::SystemResult RemoveForceInstallEntries(const std::vector<std::string>& entries);

// A force-install entry found in a browser's policy files.
struct PolicyEntry {
  std::string browser;  // "Google Chrome", "Chromium", "Microsoft Edge", "Brave" or "Firefox"
  std::filesystem::path file;
  // Chromium family: the list's entry as it stands ("<id>;<update URL>", or the id alone);
  // Firefox: the add-on id of an "ExtensionSettings" member whose installation_mode is
  // "force_installed".
  std::string entry;

  bool operator==(const PolicyEntry&) const = default;
};

// Every force-install entry naming one of ids (extension ids or add-on ids) in the managed policy
// folders and in FirefoxPolicyFile(), by browser in the order of ManagedPolicyFolders and then
// Firefox, files in the order the browsers read them. Reads only; files that are links or no
// strict JSON are not read, as the editors leave them alone.
std::vector<PolicyEntry> ListPolicyEntries(const std::vector<std::string>& ids);

}  // namespace chrome
