#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace chrome {

// The managed policy folders of Google Chrome, Chromium and Microsoft Edge (below ZK_SYSTEM_ROOT).
// The browsers read every *.json file there; the force-install list "ExtensionInstallForcelist" is
// one policy, so there must be one list, shared with whoever else manages extensions.
std::vector<std::filesystem::path> ManagedPolicyFolders();

// The file this product writes when no file of a folder holds the list yet.
inline constexpr const char* kOwnPolicyFileName = "zelcor_talkwand_web_adapter.json";

// Makes entry ("<extension id>;<update URL>") part of the force-install list in every folder: left
// as it is where a file lists it already; else appended to the list of a file that has one (our own
// file first), every other entry, their order and everything else in that file kept byte for byte;
// else written into our own file. A file that is no strict JSON object is left alone. Files are
// replaced atomically with mode 0644. True when the entry is listed everywhere afterwards.
bool AddForceInstallEntry(const std::string& entry);

// Takes these entries out of every list, leaving everything else; our own file goes when it then
// holds no policy, any other file stays. True when no file lists one of them afterwards.
bool RemoveForceInstallEntries(const std::vector<std::string>& entries);

}  // namespace chrome
