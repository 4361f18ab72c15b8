#pragma once

#include <filesystem>

namespace adapter {

class IUpdateHost;

// Removes the version folders older than the one executable runs from, beside it in the package
// folder. Only when executable's folder is named as a version and sits directly in a folder named
// as the package folder (package/InstallLayout.h); elsewhere nothing is removed. Newer versions, the own folder,
// files, links and folders of other names are kept; links are never followed. True when at least
// one folder was removed.
bool RemoveOldAdapterPackagesOf(IUpdateHost& app, const std::filesystem::path& executable);

}  // namespace adapter
