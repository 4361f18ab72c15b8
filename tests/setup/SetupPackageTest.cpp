// The setup's own package: used only once the whole file verified against the key the setup
// trusts, and then read through the descriptor that was verified.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "SetupTestEnvironment.h"
#include "TestPackage.h"
#include "ZelcorTalkWandWebAdapterSetup/PayloadTable.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupPackage.h"
#include "package/PackageSignature.h"
#include "package/Payload.h"

namespace setuptest {
namespace {

using setup::SetupPackage;

class SetupPackageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(package_.Valid()); }

  // A copy of the test package changed by change.
  std::filesystem::path Changed(const std::string& name,
                                const std::function<void(const std::filesystem::path&)>& change) const {
    const std::filesystem::path copy = environment_.Path() / name;
    std::filesystem::copy_file(package_.File(), copy);
    change(copy);
    return copy;
  }

  SetupTestEnvironment environment_;
  TestPackage package_{environment_.Path(), "one"};
};

TEST_F(SetupPackageTest, TheGenuinePackageGivesItsSignedVersionAndItsPayload) {
  const SetupPackage opened = SetupPackage::Open(package_.File(), package_.Key());
  ASSERT_EQ(opened.GetState(), SetupPackage::State::Verified) << opened.Problem();
  EXPECT_EQ(opened.Version(), (std::array<int, 4>{1, 2, 3, 4}));
  ASSERT_NE(opened.Payload(), nullptr);
  EXPECT_EQ(opened.Payload()->String(749), std::string(setup::PayloadTable::kAdapterFileName));
  EXPECT_EQ(opened.Problem(), "");
}

TEST_F(SetupPackageTest, ADamagedOrForeignPackageGivesNeitherVersionNorPayload) {
  const auto size = [](const std::filesystem::path& file) { return std::filesystem::file_size(file); };
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> change;
    const char* reason;
  };
  const Case cases[] = {
      {"a payload byte changed",
       [&](const std::filesystem::path& file) {
         std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
         const auto at =
             static_cast<std::streamoff>(size(file) - package::kTrailerSize - package::kPayloadFooterSize - 1);
         bytes.seekg(at);
         const char was = static_cast<char>(bytes.get());
         bytes.seekp(at);
         bytes.put(static_cast<char>(was ^ 0x01));
       },
       "bad signature"},
      {"cut by one byte",
       [&](const std::filesystem::path& file) { std::filesystem::resize_file(file, size(file) - 1); }, "not signed"},
      {"cut in half", [&](const std::filesystem::path& file) { std::filesystem::resize_file(file, size(file) / 2); },
       "not signed"},
  };
  for (const Case& c : cases) {
    const SetupPackage opened = SetupPackage::Open(Changed(c.what, c.change), package_.Key());
    EXPECT_EQ(opened.GetState(), SetupPackage::State::Damaged) << c.what;
    EXPECT_FALSE(opened.Version()) << c.what;
    EXPECT_EQ(opened.Payload(), nullptr) << c.what;
    EXPECT_NE(opened.Problem().find(c.reason), std::string::npos) << c.what << ": " << opened.Problem();
  }

  // Signed, but not by the key the setup trusts.
  const TestPackage foreign(environment_.Path(), "foreign");
  const SetupPackage other = SetupPackage::Open(foreign.File(), package_.Key());
  EXPECT_EQ(other.GetState(), SetupPackage::State::Damaged);
  EXPECT_EQ(other.Payload(), nullptr);
  EXPECT_NE(other.Problem().find("another key"), std::string::npos) << other.Problem();

  const SetupPackage missing = SetupPackage::Open(environment_.Path() / "missing.run", package_.Key());
  EXPECT_EQ(missing.GetState(), SetupPackage::State::Unopened);
  EXPECT_NE(missing.Problem().find("missing.run"), std::string::npos) << missing.Problem();
}

}  // namespace
}  // namespace setuptest
