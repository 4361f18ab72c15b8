#include "SetupProgramPackage.h"

#include <optional>
#include <string>

#include "PayloadList.h"
#include "ZelcorTalkWandWebAdapterSetup/PayloadTable.h"
#include "package/PackageSignature.h"
#include "package/PayloadWriter.h"
#include "package/VersionStamp.h"

namespace setuptest {

bool SetupProgramPackage::CanSign() {
  return !std::string_view(ZK_PACKAGE_SIGNING_KEY).empty();
}

SetupProgramPackage::SetupProgramPackage(const std::filesystem::path& folder,
                                         const std::array<std::uint16_t, 4>& version,
                                         const std::map<std::uint16_t, Alteration>& alterations) {
  const std::string name = "ZelcorTalkWandWebAdapterSetup_" + std::to_string(version[0]) + "." +
                           std::to_string(version[1]) + "." + std::to_string(version[2]) + "." +
                           std::to_string(version[3]);
  file_ = folder / (name + ".run");
  if (!CanSign()) return;
  const std::optional<package::KeyPair> keys = package::ReadSecretKeyFile(ZK_PACKAGE_SIGNING_KEY);
  const std::filesystem::path staged = folder / (name + "-files");
  std::error_code error;
  std::filesystem::create_directories(staged, error);
  if (!keys || error || !std::filesystem::copy_file(ZK_SETUP_PROGRAM, file_, error) ||
      !package::StampVersion(file_, version)) {
    return;
  }
  package::PayloadWriter writer;
  for (const ListedFile& listed : ReadPayloadList(ZK_SETUP_PAYLOAD_FILES)) {
    const std::filesystem::path copy = staged / listed.name;
    if (!std::filesystem::copy_file(listed.source, copy, error)) return;
    // Ours carry a version record, the system's libraries and the data files none.
    const bool stamped = package::StampVersion(copy, version);
    if (listed.resourceId == setup::PayloadTable::kAdapterId && !stamped) return;
    const auto alteration = alterations.find(listed.resourceId);
    if (alteration != alterations.end()) alteration->second(copy);
    writer.AddFile(listed.resourceId, copy, listed.mode);
    writer.AddString(listed.stringId, listed.name);
  }
  valid_ = writer.AppendTo(file_) &&
           package::AppendSignature(file_, {version[0], version[1], version[2], version[3]}, *keys);
  std::filesystem::permissions(file_, std::filesystem::perms(0755), error);
  valid_ = valid_ && !error;
}

}  // namespace setuptest
