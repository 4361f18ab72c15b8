#include "ZelcorTalkWandWebAdapterSetup/PayloadTable.h"

#include <array>

// The two system libraries are installed beside the adapter under their sonames, which the build
// resolves on the build machine.
#ifndef ZK_PAYLOAD_JSONCPP_NAME
#error "ZK_PAYLOAD_JSONCPP_NAME must name the soname of the jsoncpp library"
#endif
#ifndef ZK_PAYLOAD_SODIUM_NAME
#error "ZK_PAYLOAD_SODIUM_NAME must name the soname of the libsodium library"
#endif

namespace setup {

namespace {

constexpr std::uint32_t kProgram = PayloadTable::kProgramMode;
constexpr std::uint32_t kLibrary = PayloadTable::kLibraryMode;
constexpr std::uint32_t kData = PayloadTable::kDataMode;

// Group A, the version folder, by ascending resource id. 200-239 hold the shared libraries the
// adapter loads from beside itself; 240-257 the adapter, its own libraries, their settings and the
// device rule.
constexpr std::array<PayloadFile, 13> kGroupA = {{
    {200, "libzkruntime.so", kLibrary},
    {201, ZK_PAYLOAD_JSONCPP_NAME, kLibrary},
    {202, ZK_PAYLOAD_SODIUM_NAME, kLibrary},
    {241, PayloadTable::kManifestFileName, kData},
    {247, "libZkaAudioDev.so", kLibrary},
    {248, "ZkaAudioDev.ini", kData},
    {249, PayloadTable::kAdapterFileName, kProgram},
    {250, "ZelcorTalkWandWebAdapter.ini", kData},
    {251, "libZeKoButtonController.so", kLibrary},
    {252, "libplxlog.so", kLibrary},
    {253, "libVexaControlDrv.so", kLibrary},
    {254, "VexaControlDrv.ini", kData},
    {PayloadTable::kDeviceRuleId, PayloadTable::kDeviceRuleFileName, kData},
}};

constexpr std::array<std::string_view, 3> kDriverSubFolders = {"Zelcor.TalkWand", "Philips.SpeechMike",
                                                               "Grundig.HIDMicCtrl"};

constexpr std::array<PayloadGroup, 6> kGroups = {{
    {'A', 500, {}, kGroupA},
    {'B', 500, kDriverSubFolders[0], {}},
    {'C', 450, kDriverSubFolders[1], {}},
    {'D', 100, kDriverSubFolders[2], {}},
    {'E', 108, {}, {}},
    {'F', 108, {}, {}},
}};

constexpr std::size_t kInstallGroupCount = 4;

}  // namespace

std::span<const PayloadGroup> PayloadTable::Groups() noexcept {
  return kGroups;
}

std::span<const PayloadGroup> PayloadTable::InstallGroups() noexcept {
  return std::span<const PayloadGroup>(kGroups).first(kInstallGroupCount);
}

int PayloadTable::InstallFileCount() noexcept {
  int count = 0;
  for (const PayloadGroup& group : InstallGroups()) count += static_cast<int>(group.files.size());
  return count;
}

std::span<const std::string_view> PayloadTable::DriverSubFolders() noexcept {
  return kDriverSubFolders;
}

const PayloadFile* PayloadTable::Find(std::uint16_t resourceId) noexcept {
  for (const PayloadGroup& group : kGroups) {
    for (const PayloadFile& file : group.files) {
      if (file.resourceId == resourceId) return &file;
    }
  }
  return nullptr;
}

const PayloadGroup* PayloadTable::GroupOf(std::uint16_t resourceId) noexcept {
  for (const PayloadGroup& group : kGroups) {
    for (const PayloadFile& file : group.files) {
      if (file.resourceId == resourceId) return &group;
    }
  }
  return nullptr;
}

}  // namespace setup
