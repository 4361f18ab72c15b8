// The package that the build makes with zk_add_setup_package, from a stand-in setup program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <optional>
#include <string>

#include "ElfInspect.h"
#include "TempFolder.h"
#include "ToolRun.h"
#include "package/PackageSignature.h"
#include "package/Payload.h"
#include "package/TrustedKey.h"
#include "runtime/FileDescriptor.h"

namespace {

namespace fs = std::filesystem;
using packagertest::ReadFile;
using packagertest::RunProgram;
using packagertest::RunTool;

// The project version as four numbers, as the package names and carries it.
std::string FourPartVersion() {
  std::string version = ZK_PROJECT_VERSION;
  for (auto dots = std::count(version.begin(), version.end(), '.'); dots < 3; ++dots) {
    version += ".0";
  }
  return version;
}

class StandInPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef ZK_STANDIN_PACKAGE_NOT_BUILT
    // A skip in SetUp also keeps gtest from running the test body, so no test touches a package
    // that was not built.
    GTEST_SKIP() << "this build has no signing key, so it makes no package";
#endif
    ASSERT_TRUE(folder_.Valid());
    ASSERT_TRUE(fs::exists(package_)) << package_;
  }

  testsupport::TempFolder folder_{"zk-standin-test"};
  // The build made this package and all the tests share it, so they read it or work on a copy.
  fs::path package_ = ZK_STANDIN_PACKAGE;
};

TEST_F(StandInPackageTest, BuildMakesAPackageSignedWithTheTrustedKey) {
  package::Trailer trailer{};
  // ASSERT, because the version numbers in the trailer are worth comparing only once the signature
  // has held.
  ASSERT_EQ(package::VerifyFile(package_, package::kTrustedPublicKey, &trailer), package::VerifyResult::Valid);
  EXPECT_EQ(std::to_string(trailer.version[0]) + "." + std::to_string(trailer.version[1]) + "." +
                std::to_string(trailer.version[2]) + "." + std::to_string(trailer.version[3]),
            FourPartVersion());
  // The same check once more through the program, with the key in its hex form; the two forms of
  // the built-in key must agree.
  const packagertest::ToolRun verify =
      RunTool({"verify", "--public-key", package::kTrustedPublicKeyHex, package_}, folder_.Path());
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
}

TEST_F(StandInPackageTest, PackageRunsAloneAndReadsItsOwnPayload) {
  // Away from the build tree, as after a download: nothing of ours is found beside it.
  const fs::path downloaded = folder_ / "Downloads" / package_.filename();
  // copy_file does not create missing folders. It does carry the permission bits over, so the copy
  // can be run.
  fs::create_directories(downloaded.parent_path());
  fs::copy_file(package_, downloaded);
  const packagertest::ToolRun run = RunProgram(downloaded.string(), {}, folder_.Path());
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("version " + FourPartVersion() + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("name StandInPayload.txt"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("name libplxlog.so"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(std::string("name ") + ZK_STANDIN_SODIUM_NAME), std::string::npos) << run.out;
  // The text file's bytes come last, exactly.
  const std::string text = ReadFile(ZK_STANDIN_PAYLOAD_TEXT);
  // If the output were shorter than the text, the subtraction below would wrap around and substr
  // would throw.
  ASSERT_GE(run.out.size(), text.size());
  EXPECT_EQ(run.out.substr(run.out.size() - text.size()), text);
}

TEST_F(StandInPackageTest, SystemLibraryTravelsUnderItsSonameExactly) {
  const std::optional<package::PayloadReader> payload = package::PayloadReader::Open(package_);
  ASSERT_TRUE(payload);
  // The name of a file is the string with its id plus 500: file 260, string 760.
  EXPECT_EQ(payload->String(760), ZK_STANDIN_SODIUM_NAME);
  EXPECT_EQ(std::string(ZK_STANDIN_SODIUM_NAME).rfind("libsodium.so.", 0), 0U);
  EXPECT_EQ(payload->Size(260), fs::file_size(ZK_STANDIN_SODIUM_FILE));
}

TEST_F(StandInPackageTest, ShipsStrippedWithTheDebugInformationBeside) {
#ifdef ZK_STANDIN_PACKAGE_NOT_STRIPPED
  GTEST_SKIP() << "this build ships its packages with debug information";
#endif
  const std::optional<package::PayloadReader> payload = package::PayloadReader::Open(package_);
  ASSERT_TRUE(payload);
  const fs::path library = folder_ / "libplxlog.so";
  {
    // The braces end the descriptor's life before readelf looks at the file.
    const runtime::FileDescriptor fd(::open(library.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.Valid() && payload->CopyTo(252, fd.Get()));
  }
  // The setup program at the front and our library; the system library had nothing to strip.
  for (const fs::path& shipped : {package_, library}) {
    // An empty section list would pass here too, but SectionsOf records a failure of its own when
    // readelf fails.
    EXPECT_FALSE(packagertest::HasDebugSections(packagertest::SectionsOf(shipped, folder_.Path()))) << shipped;
  }
  // The id is read from the library in the build tree. It must survive stripping, because it is
  // what leads from the shipped file to its debug file.
  const std::string buildId = packagertest::BuildIdOf(ZK_STANDIN_PLXLOG_FILE, folder_.Path());
  ASSERT_FALSE(buildId.empty());
  EXPECT_EQ(packagertest::BuildIdOf(library, folder_.Path()), buildId);
  const fs::path debugFile = packagertest::DebugFileOf(ZK_STANDIN_DEBUG_FOLDER, buildId);
  EXPECT_TRUE(packagertest::HasSection(packagertest::SectionsOf(debugFile, folder_.Path()), ".debug_info", "PROGBITS"))
      << debugFile;
  const fs::path sodium = folder_ / "sodium.so";
  {
    const runtime::FileDescriptor fd(::open(sodium.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.Valid() && payload->CopyTo(260, fd.Get()));
  }
  // Byte for byte, where the test above compares only the size.
  EXPECT_EQ(ReadFile(sodium), ReadFile(ZK_STANDIN_SODIUM_FILE));
}

TEST_F(StandInPackageTest, DevelopmentKeyPairStaysPrivateInTheBuildTree) {
  const fs::path keys = ZK_PACKAGE_KEY_FOLDER;
  if (!fs::exists(keys / "package.key")) {
    GTEST_SKIP() << "this build signs with a key given to it";
  }
  struct stat status {};
  ASSERT_EQ(::stat((keys / "package.key").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600U);
  ASSERT_EQ(::stat(keys.c_str(), &status), 0);
  // The key file must be exactly 0600, but the folder need only shut out group and others: 0700
  // passes, while 0750 leaves 050 under the mask and fails.
  EXPECT_EQ(status.st_mode & 077, 0U);
  // Ties the key file to the key compiled into the programs; after a new pair is made, both have
  // to change together.
  EXPECT_EQ(ReadFile(keys / "package.pub"), std::string(package::kTrustedPublicKeyHex) + "\n");
}

}  // namespace
