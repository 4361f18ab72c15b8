#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace adapter {

class IUpdateHost;

// The name of the file in which the setup records whether it was a central deployment.
inline constexpr const char* kAutoUpdateConfigName = "AdapterAutoUpdate.cfg";

// The deployment check at start-up, on "AdapterAutoUpdate.cfg" beside the running program (in the
// current folder when the program's path is unknown): 0 when it cannot be opened or its first line
// is empty, 1 (central deployment: no auto-update) when that line holds a "1", else 2.
int checkEnvironment(IUpdateHost& app);
// The same for the file at configFile.
int checkEnvironmentFile(IUpdateHost& app, const std::filesystem::path& configFile);

// The first line of a regular file (without its line feed), read from at most the first 4 KiB;
// nullopt when it is no regular file or cannot be opened or read. Opened without blocking, so that
// a FIFO in its place cannot hold the start-up.
std::optional<std::string> ReadFirstLine(const std::filesystem::path& file);

}  // namespace adapter
