/*
 * Runs readelf as a child process and picks section names, section types and build ids out of the
 * text it prints. SectionsOf turns the listing into a vector that HasDebugSections and HasSection
 * search without running anything again; DebugFileOf just joins path parts.
 */
#include "ElfInspect.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "ToolRun.h"

namespace packagertest {

std::vector<ElfSection> SectionsOf(const std::filesystem::path& file, const std::filesystem::path& folder) {
  const ToolRun run = RunProgram(ZK_READELF, {"--section-headers", "--wide", file.string()}, folder);
  EXPECT_EQ(run.exitCode, 0) << file << ": " << run.err;
  std::vector<ElfSection> sections;
  // The digits in brackets keep the "[Nr] Name Type" heading out; "[ 1] .interp PROGBITS" gives
  // .interp and PROGBITS.
  static const std::regex kLine(R"(^\s*\[\s*[0-9]+\]\s+(\S+)\s+(\S+))");
  std::istringstream lines(run.out);
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, match, kLine)) {
      sections.push_back({match[1], match[2]});
    }
  }
  return sections;
}

std::string BuildIdOf(const std::filesystem::path& file, const std::filesystem::path& folder) {
  const ToolRun run = RunProgram(ZK_READELF, {"--notes", "--wide", file.string()}, folder);
  static const std::regex kBuildId(R"(Build ID:\s*([0-9a-f]+))");
  std::smatch match;
  return std::regex_search(run.out, match, kBuildId) ? match[1].str() : std::string();
}

bool HasDebugSections(const std::vector<ElfSection>& sections) {
  for (const ElfSection& section : sections) {
    // rfind with position 0 is a prefix test. A NOBITS section has a header but no bytes in the
    // file, so it does not count.
    if (section.name.rfind(".debug_", 0) == 0 && section.type != "NOBITS") {
      return true;
    }
  }
  return false;
}

bool HasSection(const std::vector<ElfSection>& sections, const std::string& name, const std::string& type) {
  for (const ElfSection& section : sections) {
    if (section.name == name && section.type == type) {
      return true;
    }
  }
  return false;
}

std::filesystem::path DebugFileOf(const std::filesystem::path& folder, const std::string& buildId) {
  // "abcdef" becomes .build-id/ab/cdef.debug. An id shorter than two characters makes substr(2)
  // throw, so callers check the id first.
  return folder / ".build-id" / buildId.substr(0, 2) / (buildId.substr(2) + ".debug");
}

}  // namespace packagertest
