#include "SetupProgramPackage.h"

#include <fstream>
#include <string>

#include "ZelcorTalkWandWebAdapterSetup/PayloadTable.h"
#include "package/PackageSignature.h"
#include "package/PayloadWriter.h"
#include "package/VersionStamp.h"

namespace setuptest {

SetupProgramPackage::SetupProgramPackage(const std::filesystem::path& folder,
                                         const std::array<std::uint16_t, 4>& version) {
  const std::string name = "ZelcorTalkWandWebAdapterSetup_" + std::to_string(version[0]) + "." +
                           std::to_string(version[1]) + "." + std::to_string(version[2]) + "." +
                           std::to_string(version[3]);
  file_ = folder / (name + ".run");
  const std::filesystem::path sources = folder / (name + "-files");
  std::error_code error;
  std::filesystem::create_directories(sources, error);
  if (error || !std::filesystem::copy_file(ZK_SETUP_PROGRAM, file_, error) || !package::StampVersion(file_, version)) {
    return;
  }
  package::PayloadWriter writer;
  for (const setup::PayloadGroup& group : setup::PayloadTable::Groups()) {
    for (const setup::PayloadFile& entry : group.files) {
      const std::filesystem::path source = sources / std::to_string(entry.resourceId);
      if (entry.resourceId == setup::PayloadTable::kAdapterId) {
        std::filesystem::copy_file("/bin/sleep", source, error);
      } else {
        std::ofstream(source, std::ios::binary) << entry.name << "\n";
      }
      writer.AddFile(entry.resourceId, source, entry.mode);
      writer.AddString(static_cast<std::uint16_t>(entry.resourceId + group.stringOffset), std::string(entry.name));
    }
  }
  const std::optional<package::KeyPair> keys = package::GenerateKeyPair();
  valid_ = !error && keys && writer.AppendTo(file_) &&
           package::AppendSignature(file_, {version[0], version[1], version[2], version[3]}, *keys);
  std::filesystem::permissions(file_, std::filesystem::perms(0755), error);
  valid_ = valid_ && !error;
}

}  // namespace setuptest
