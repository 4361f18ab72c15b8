#include "TestPackage.h"

#include <fstream>

#include "SetupTestEnvironment.h"
#include "ZelcorTalkWandWebAdapterSetup/PayloadTable.h"
#include "package/PackageSignature.h"

namespace setuptest {

namespace {

constexpr const char* kRealProgram = "/bin/sleep";

}  // namespace

TestPackage::TestPackage(const std::filesystem::path& folder, const std::string& variant)
    : file_(folder / ("package-" + variant + ".run")) {
  const std::filesystem::path sources = folder / ("sources-" + variant);
  std::filesystem::create_directories(sources);
  package::PayloadWriter writer;
  for (const setup::PayloadGroup& group : setup::PayloadTable::Groups()) {
    for (const setup::PayloadFile& entry : group.files) {
      const std::filesystem::path source = sources / std::string(entry.name);
      if (entry.resourceId == setup::PayloadTable::kAdapterId) {
        // A program that runs, different in each variant (bytes after an ELF do not matter).
        std::filesystem::copy_file(kRealProgram, source);
        std::ofstream(source, std::ios::binary | std::ios::app) << variant;
      } else {
        WriteFile(source, std::string(entry.name) + " " + variant + "\n");
      }
      sources_[entry.resourceId] = source;
      writer.AddFile(entry.resourceId, source, entry.mode);
      writer.AddString(static_cast<std::uint16_t>(entry.resourceId + group.stringOffset), std::string(entry.name));
    }
  }
  WriteFile(file_, "setup program stand-in\n");
  std::optional<package::KeyPair> keys = package::GenerateKeyPair();
  if (!keys || !writer.AppendTo(file_) || !package::AppendSignature(file_, {1, 2, 3, 4}, *keys)) return;
  key_ = keys->publicKey;
  reader_ = package::PayloadReader::Open(file_);
}

}  // namespace setuptest

#include "ZelcorTalkWandWebAdapterSetup/AdapterRegistration.h"
#include "ZelcorTalkWandWebAdapterSetup/InstallLayout.h"
#include "ZelcorTalkWandWebAdapterSetup/PayloadExtractor.h"

namespace setuptest {

int InstallWith(setup::SetupContext& context, const TestPackage& package, int major, int minor, int build,
                int revision) {
  context.SetInstallFolder({});
  if (setup::InstallLayout(context).PrepareInstallFolder(major, minor, build, revision) != 0) return -1;
  const bool perMachine = context.Flags().centralDeployment != 0 || context.Flags().uninstall != 0;
  if (!setup::PayloadExtractor(package.Reader(), perMachine).ExtractAll(context, "display")) return 1;
  return setup::AdapterRegistration(context).RegisterAdapter(context.InstallFolder());
}

}  // namespace setuptest
