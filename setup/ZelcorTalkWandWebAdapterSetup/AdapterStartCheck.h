#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace setup {

// Starts an installed adapter once with --version, before the browsers are told about it: a
// program the system cannot load (a shared library missing or of the wrong kind) or that is not
// the version installed must fail the install instead of being registered.
class AdapterStartCheck {
 public:
  static constexpr std::chrono::seconds kTimeout{10};
  // What is kept of each of its streams; the rest is read and dropped, so it never blocks.
  static constexpr std::size_t kOutputLimit = 4096;

  struct Result {
    bool passed = false;
    // Why not, in English: the adapter's (or the loader's) own words where it said any.
    std::string reason;
  };

  // Runs program --version in its own folder with nothing on standard input; passes when it ends
  // with status 0 having printed exactly the version, as four numbers with dots, and a line end.
  static Result Run(const std::filesystem::path& program, const std::array<int, 4>& version);
};

}  // namespace setup
