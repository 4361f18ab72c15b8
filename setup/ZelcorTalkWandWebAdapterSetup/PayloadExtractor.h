#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "ZelcorTalkWandWebAdapterSetup/SetupContext.h"

namespace package {
class PayloadReader;
}

namespace setup {

// Writes the payload's files into the version folder.
class PayloadExtractor {
 public:
  // perMachine: the files are root's and writable by nobody else.
  PayloadExtractor(const package::PayloadReader& payload, bool perMachine) noexcept
      : payload_(payload), perMachine_(perMachine) {}

  // Writes one resource to the target with the given mode: into a temporary file in the same
  // folder, flushed to disk, then renamed over the target, so that an interrupted setup leaves
  // either the old file or the new one. False when any step failed (nothing is left behind).
  bool ExtractPayloadFile(std::uint16_t resourceId, const std::filesystem::path& target, std::uint32_t mode) const;

  // Groups A-D into the context's installation folder, reporting progress and failures through
  // the context (a failure in the version folder itself shows displayPath); true when every file
  // was written.
  bool ExtractAll(SetupContext& context, const std::string& displayPath) const;

  // The same from the context's package (the running setup's own file, verified); a package
  // without a payload that could be read fails as a failed extraction does.
  static bool ExtractPackage(SetupContext& context, const std::string& displayPath);

 private:
  const package::PayloadReader& payload_;
  bool perMachine_;
};

}  // namespace setup
