#pragma once

#include <string>
#include <vector>

namespace packager {

// The tool's commands; each takes the words after its name and returns the exit status:
// 0 done (verify: the signature is valid), 1 failed or refused, 2 wrong use.
int Keygen(const std::vector<std::string>& words);
int Build(const std::vector<std::string>& words);
int Verify(const std::vector<std::string>& words);
int Show(const std::vector<std::string>& words);
int Stamp(const std::vector<std::string>& words);

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

}  // namespace packager
