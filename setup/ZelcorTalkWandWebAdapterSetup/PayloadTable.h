#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "package/InstallLayout.h"
#include "shared/AccessRule.h"

namespace setup {

// One file the setup carries: its resource id, the name it is installed under (the name string is
// resource id + the group's offset) and the mode it gets on disk.
struct PayloadFile {
  std::uint16_t resourceId;
  std::string_view name;
  std::uint32_t mode;
};

// The files of one group, extracted into the version folder or one of its sub-folders.
struct PayloadGroup {
  char letter;
  std::uint16_t stringOffset;
  std::string_view subFolder;  // empty: the version folder itself
  std::span<const PayloadFile> files;
};

// The setup's payload: the resource ids and name strings, group by group. Groups B-D (the vendor
// driver assemblies of another platform) and E/F (policy templates) carry no files here; their
// folders and ids stay so that a package keeps one numbering.
class PayloadTable {
 public:
  static constexpr std::uint32_t kProgramMode = 0755;
  // The loader maps a shared library; nobody executes it, so it needs no execute bit.
  static constexpr std::uint32_t kLibraryMode = 0644;
  static constexpr std::uint32_t kDataMode = 0644;

  static constexpr std::uint16_t kManifestId = 241;
  static constexpr std::uint16_t kAdapterId = 249;
  static constexpr std::uint16_t kDeviceRuleId = 255;

  static constexpr std::string_view kAdapterFileName = package::layout::kProgramName;
  static constexpr std::string_view kManifestFileName = "manifest.json";
  // The udev rule that lets the desktop's user open the dictation devices (DeviceAccessRule).
  static constexpr std::string_view kDeviceRuleFileName = vexa::kAccessRuleFileName;

  // Groups A, B, C, D (installed by the extraction loop, in this order), then E and F.
  static std::span<const PayloadGroup> Groups() noexcept;
  // The groups the extraction loop installs: A-D.
  static std::span<const PayloadGroup> InstallGroups() noexcept;
  // The number of files in groups A-D, the denominator of the progress bar.
  static int InstallFileCount() noexcept;
  // The driver sub-folders of the version folder, created even though they stay empty.
  static std::span<const std::string_view> DriverSubFolders() noexcept;
  // The entry of a resource id, or nullptr.
  static const PayloadFile* Find(std::uint16_t resourceId) noexcept;
  // The group a resource id belongs to, or nullptr.
  static const PayloadGroup* GroupOf(std::uint16_t resourceId) noexcept;
};

}  // namespace setup
