#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "SetupTestEnvironment.h"

namespace setuptest {

// Where each browser looks for the adapter's host manifest, written out here independently of
// the code under test: the Chromium family's first, Firefox's last (per machine its lib64 folder
// where the prefix has usr/lib64).
std::vector<std::filesystem::path> UserManifests(const std::filesystem::path& home);
std::vector<std::filesystem::path> MachineManifests(const SetupTestEnvironment& environment);
std::filesystem::path FirefoxUserManifest(const std::filesystem::path& home);
// Firefox's manifest as the browser must read it, byte for byte, for the adapter at that path.
std::string FirefoxManifestText(const std::filesystem::path& adapter);
// The "path" of a host manifest, empty when it does not parse.
std::string ManifestPath(const std::filesystem::path& manifest);

}  // namespace setuptest
