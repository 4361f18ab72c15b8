// The package the build makes, as it reaches a person: installed by its own setup program, the
// adapter must run from its version folder alone; and the verifier must refuse the package once a
// byte of it changed, once it was cut short, or once another key signed it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "SetupTestEnvironment.h"
#include "package/PackageSignature.h"
#include "package/Payload.h"
#include "package/TrustedKey.h"
#include "runtime/Process.h"

extern char** environ;

namespace setuptest {
namespace {

struct ProgramRun {
  int exitCode = -1;  // -1: did not start or did not end in time
  std::string output;
};

// Runs a program with its output and errors caught in one file of folder.
ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                      std::optional<std::vector<std::string>> environment = std::nullopt) {
  const std::filesystem::path caught = folder / "caught-output";
  runtime::Process::Options options;
  options.input = runtime::Redirect::Null();
  options.output = runtime::Redirect::File(caught);
  options.error = runtime::Redirect::File(caught, true);
  options.environment = std::move(environment);
  options.searchPath = true;
  runtime::Process process;
  ProgramRun run;
  if (process.Start(arguments, options) &&
      process.Wait(std::chrono::seconds(60)) == runtime::Process::WaitResult::Ended && process.Status().Exited()) {
    run.exitCode = process.Status().Code();
  }
  run.output = ReadFile(caught);
  return run;
}

bool IsElf(const std::filesystem::path& file) {
  return ReadFile(file).starts_with(
      "\x7f"
      "ELF");
}

// The environment of this process without a library search path of its own.
std::vector<std::string> EnvironmentWithoutLibraryPath() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with("LD_LIBRARY_PATH=")) continue;
    environment.emplace_back(*entry);
  }
  return environment;
}

class InstalledPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_regular_file(ZK_SETUP_DIST_PACKAGE)) GTEST_SKIP() << "no package was built";
  }

  std::filesystem::path VersionFolder() const {
    return environment_.Home() / ".local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter" / ZK_PROJECT_VERSION;
  }

  SetupTestEnvironment environment_;
};

TEST_F(InstalledPackageTest, EveryInstalledProgramAndLibraryResolvesInItsVersionFolderOrTheSystem) {
  const ProgramRun setup = RunProgram({ZK_SETUP_DIST_PACKAGE, "/Silent"}, environment_.Path());
  ASSERT_EQ(setup.exitCode, 0) << setup.output;

  std::vector<std::filesystem::path> elfFiles;
  for (const auto& entry : std::filesystem::directory_iterator(VersionFolder())) {
    if (entry.is_regular_file() && IsElf(entry.path())) elfFiles.push_back(entry.path());
  }
  ASSERT_GE(elfFiles.size(), 8U) << "the adapter, five libraries of ours, jsoncpp and libsodium";

  const std::string versionFolder = VersionFolder().string() + "/";
  const std::string buildTree = std::filesystem::path(ZK_BUILD_TREE).lexically_normal().string();
  const std::string sourceTree = std::filesystem::path(ZK_SOURCE_TREE).lexically_normal().string();
  for (const std::filesystem::path& file : elfFiles) {
    const ProgramRun ldd = RunProgram({"ldd", file.string()}, environment_.Path(), EnvironmentWithoutLibraryPath());
    ASSERT_EQ(ldd.exitCode, 0) << file << "\n" << ldd.output;
    std::map<std::string, std::string> resolved;
    std::istringstream lines(ldd.output);
    std::string line;
    while (std::getline(lines, line)) {
      EXPECT_EQ(line.find("not found"), std::string::npos) << file.filename() << ": " << line;
      EXPECT_EQ(line.find(buildTree), std::string::npos) << file.filename() << ": " << line;
      EXPECT_EQ(line.find(sourceTree), std::string::npos) << file.filename() << ": " << line;
      const std::size_t arrow = line.find(" => ");
      if (arrow == std::string::npos) continue;
      const std::string name = line.substr(line.find_first_not_of(" \t"), arrow - line.find_first_not_of(" \t"));
      const std::size_t end = line.find(" (", arrow);
      resolved[name] = line.substr(arrow + 4, end - arrow - 4);
    }
    for (const auto& [name, path] : resolved) {
      // A library the version folder carries is taken from there, never from the system; anything
      // else is the system's own.
      if (std::filesystem::exists(VersionFolder() / name)) {
        EXPECT_EQ(path, versionFolder + name) << file.filename() << " takes " << name << " from elsewhere";
      } else {
        EXPECT_TRUE(path.starts_with("/lib/") || path.starts_with("/lib64/") || path.starts_with("/usr/lib"))
            << file.filename() << ": " << name << " => " << path;
      }
    }
    if (file.filename() == "ZelcorTalkWandWebAdapter") {
      for (const char* ours : {"libzkruntime.so", "libplxlog.so", "libZeKoButtonController.so", "libVexaControlDrv.so",
                               "libZkaAudioDev.so"}) {
        EXPECT_EQ(resolved[ours], versionFolder + ours) << ldd.output;
      }
    }
  }
}

// A copy of the built package changed in one way, and the verifier's verdict on it.
class PackageTampering : public InstalledPackageTest {
 protected:
  std::filesystem::path Variant(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path file = environment_.Path() / name;
    WriteFile(file, bytes);
    return file;
  }
  ProgramRun Verify(const std::filesystem::path& file) const {
    return RunProgram({ZK_PACKAGER_PROGRAM, "verify", "--public-key", package::kTrustedPublicKeyHex, file.string()},
                      environment_.Path());
  }
};

TEST_F(PackageTampering, TheVerifierRefusesAChangedByteACutAndAnotherKeysSignature) {
  const std::string original = ReadFile(ZK_SETUP_DIST_PACKAGE);
  ASSERT_GT(original.size(), package::kTrailerSize);
  const ProgramRun good = Verify(ZK_SETUP_DIST_PACKAGE);
  ASSERT_EQ(good.exitCode, 0) << "the built package is signed with the trusted key\n" << good.output;

  const std::size_t trailer = original.size() - package::kTrailerSize;
  // The payload follows the setup program's own bytes (stripped in the package, so shorter than
  // the built program); its footer, just before the trailer, says where it starts.
  const std::size_t footer = trailer - package::kPayloadFooterSize;
  ASSERT_EQ(original.compare(footer, sizeof package::kPayloadMagic,
                             std::string(package::kPayloadMagic, sizeof package::kPayloadMagic)),
            0);
  std::size_t payload = 0;
  for (std::size_t byte = 0; byte < 8; ++byte) {
    payload |= static_cast<std::size_t>(static_cast<unsigned char>(original[footer + 8 + byte])) << (8 * byte);
  }
  ASSERT_GT(payload, 0U);
  ASSERT_LT(payload, footer);
  struct Changed {
    const char* where;
    std::size_t offset;
  };
  const Changed changes[] = {
      {"in the setup program's ELF header", 4},
      {"in the payload's first byte", payload},
      {"amid the payload", payload + (trailer - payload) / 2},
      {"in the payload footer, just before the trailer", trailer - 1},
      {"in the trailer's version", trailer + 12},
      {"in the signature", original.size() - 1},
  };
  for (const Changed& change : changes) {
    std::string bytes = original;
    bytes[change.offset] = static_cast<char>(bytes[change.offset] ^ 0x01);
    const ProgramRun verify = Verify(Variant("changed.run", bytes));
    EXPECT_EQ(verify.exitCode, 1) << change.where << "\n" << verify.output;
    EXPECT_NE(verify.output.find("REFUSED"), std::string::npos) << change.where << "\n" << verify.output;
  }

  for (const std::size_t cut : {std::size_t{1}, package::kTrailerSize, original.size() / 2}) {
    const ProgramRun verify = Verify(Variant("cut.run", original.substr(0, original.size() - cut)));
    EXPECT_EQ(verify.exitCode, 1) << "cut by " << cut << "\n" << verify.output;
    EXPECT_NE(verify.output.find("REFUSED"), std::string::npos) << verify.output;
  }

  // The same bytes, signed anew by a key the build does not trust.
  const std::filesystem::path foreign = Variant("foreign.run", original.substr(0, trailer));
  std::optional<package::KeyPair> other = package::GenerateKeyPair();
  ASSERT_TRUE(other && package::AppendSignature(foreign, {1, 0, 3, 0}, *other));
  ASSERT_EQ(package::VerifyFile(foreign, other->publicKey), package::VerifyResult::Valid);
  const ProgramRun verify = Verify(foreign);
  EXPECT_EQ(verify.exitCode, 1) << verify.output;
  EXPECT_NE(verify.output.find("signed with another key"), std::string::npos) << verify.output;
}

}  // namespace
}  // namespace setuptest
