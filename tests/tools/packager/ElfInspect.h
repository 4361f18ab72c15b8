#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace packagertest {

// What binutils' readelf says of an ELF file, so that the tests look at the files with a tool of
// their own rather than with the packager's reader.
struct ElfSection {
  std::string name;
  std::string type;  // PROGBITS, NOBITS, NOTE, ...
};

// The sections of file; empty when readelf fails. folder receives readelf's output.
std::vector<ElfSection> SectionsOf(const std::filesystem::path& file, const std::filesystem::path& folder);
// The GNU build id in hex, empty when there is none.
std::string BuildIdOf(const std::filesystem::path& file, const std::filesystem::path& folder);

// A ".debug_*" section with contents.
bool HasDebugSections(const std::vector<ElfSection>& sections);
bool HasSection(const std::vector<ElfSection>& sections, const std::string& name, const std::string& type);

// Where the packager files the debug information of buildId below folder.
std::filesystem::path DebugFileOf(const std::filesystem::path& folder, const std::string& buildId);

}  // namespace packagertest
