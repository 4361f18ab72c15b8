#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "FileContents.h"
#include "ScratchMachine.h"

namespace shell_test {

using testsupport::ReadFile;
using testsupport::ScratchMachine;
using testsupport::SetImmutable;

// A file with content, made with the folders above it; throws when it cannot be written.
void WriteFile(const std::filesystem::path& file, const std::string& content = "x");
// Every path below folder, relative to it, sorted; links are listed, never followed.
std::vector<std::string> TreeListing(const std::filesystem::path& folder);
bool IsRoot();

}  // namespace shell_test
