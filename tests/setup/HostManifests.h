#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "SetupTestEnvironment.h"

namespace setuptest {

// Where each browser looks for the adapter's host manifest, written out here independently of
// the code under test.
std::vector<std::filesystem::path> UserManifests(const std::filesystem::path& home);
std::vector<std::filesystem::path> MachineManifests(const SetupTestEnvironment& environment);
// The "path" of a host manifest, empty when it does not parse.
std::string ManifestPath(const std::filesystem::path& manifest);

}  // namespace setuptest
