#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "package/PackageSignature.h"
#include "package/PayloadReader.h"

namespace setup {

// The setup's own package file, opened once and verified whole against the trusted key before
// anything of it is used; its version and payload are then read through that same descriptor, so
// what is installed is what was verified, whatever the file's name leads to meanwhile.
class SetupPackage {
 public:
  enum class State {
    Unopened,  // never opened, or the file cannot be opened
    Damaged,   // cut short, changed, signed by another key, or unreadable to its end
    Verified,
  };

  SetupPackage() = default;

  static SetupPackage Open(const std::filesystem::path& file, const package::PublicKey& trustedKey);

  State GetState() const noexcept { return state_; }
  // The signed package version, once verified; nothing when a part does not fit a version record.
  const std::optional<std::array<int, 4>>& Version() const noexcept { return version_; }
  // The payload, once verified and read; nullptr otherwise (a signed file without one too).
  const package::PayloadReader* Payload() const noexcept { return payload_ ? &*payload_ : nullptr; }
  // Why the package is not usable, in English, for the trace; empty once verified.
  const std::string& Problem() const noexcept { return problem_; }

 private:
  State state_ = State::Unopened;
  std::optional<std::array<int, 4>> version_;
  std::optional<package::PayloadReader> payload_;
  std::string problem_ = "the setup file was not opened";
};

}  // namespace setup
