// "AdapterAutoUpdate.cfg" as an install leaves it: exactly one of its two texts, whatever a run
// that was killed or ran out of space left before, and no install reported done without it. The
// adapter reads an empty or cut file as "update allowed", which would turn a central deployment
// into per-user updates.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "RecordingSetupContext.h"
#include "SetupTestEnvironment.h"
#include "TestPackage.h"
#include "ZelcorTalkWandWebAdapterSetup/AdapterRegistration.h"
#include "ZelcorTalkWandWebAdapterSetup/InstallLayout.h"
#include "ZelcorTalkWandWebAdapterSetup/PayloadExtractor.h"

namespace setuptest {
namespace {

class AutoUpdateConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(package_.Valid()); }

  std::filesystem::path Config() const {
    // The folder carries the version, so the numbers given to InstallWith must stay 1, 2, 3, 4 for
    // this path to match.
    return environment_.Home() / ".local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter/1.2.3.4/AdapterAutoUpdate.cfg";
  }

  SetupTestEnvironment environment_;
  // Built from environment_.Path(), so it has to be declared after environment_: members are
  // initialised in the order of declaration.
  TestPackage package_{environment_.Path(), "first"};
  RecordingSetupContext context_;
};

TEST_F(AutoUpdateConfigTest, WhatAnEarlierRunLeftIsRewrittenUnlessItIsOneOfTheTwoTexts) {
  struct Case {
    const char* what;
    std::string left;
    std::string after;
  };
  // The 14 zero bytes are as long as "AdminSetup = 0", so a check of the file's size alone would
  // let them pass. They need the count constructor, as a literal would end at its first zero. The
  // row with the line end shows that the whole text must match, not just its beginning.
  const Case cases[] = {
      {"empty: killed between creating and writing it", "", "AdminSetup = 0"},
      {"cut short by a full disk", "AdminS", "AdminSetup = 0"},
      {"cut just before the digit", "AdminSetup = ", "AdminSetup = 0"},
      {"zero bytes where the text should be", std::string(14, '\0'), "AdminSetup = 0"},
      {"a value the setup never writes", "AdminSetup = 2", "AdminSetup = 0"},
      {"a text with a line end the setup never writes", "AdminSetup = 1\n", "AdminSetup = 0"},
      {"the per-machine text, kept as it is", "AdminSetup = 1", "AdminSetup = 1"},
      {"the per-user text, kept as it is", "AdminSetup = 0", "AdminSetup = 0"},
  };
  // Creates the version folder, so that each round of the loop installs over an existing one.
  ASSERT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), 0);
  for (const Case& test : cases) {
    // Each case starts from a new file, so neither the text nor the mode of the round before can
    // make it pass.
    std::filesystem::remove(Config());
    WriteFile(Config(), test.left);
    ASSERT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), 0) << test.what;
    EXPECT_EQ(ReadFile(Config()), test.after) << test.what;
    EXPECT_EQ(ModeOf(Config()), 0644U) << test.what;
  }
}

TEST_F(AutoUpdateConfigTest, ALinkInItsPlaceIsReplacedAndWhatItNamesStaysUntouched) {
  ASSERT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), 0);
  const std::filesystem::path elsewhere = environment_.Path() / "elsewhere.cfg";
  // The target holds the other valid text on purpose. Setup that read through the link would find
  // "AdminSetup = 1" and keep it; setup that wrote through the link would turn the target into
  // "AdminSetup = 0". The checks below tell both apart from a real replacement.
  WriteFile(elsewhere, "AdminSetup = 1");
  std::filesystem::remove(Config());
  std::filesystem::create_symlink(elsewhere, Config());
  ASSERT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(Config()));
  EXPECT_EQ(ReadFile(Config()), "AdminSetup = 0");
  EXPECT_EQ(ReadFile(elsewhere), "AdminSetup = 1");
}

// A small file system of its own for the data folder, unmounted when the test ends.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder);
    // Mounting needs privileges a test run may lack, so a failure is kept for the test to skip
    // with, rather than reported here. errno is saved at once, before another call can change it.
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4m,mode=0755") == 0;
    if (!mounted_) error_ = errno;
  }
  ~SmallFileSystem() {
    // MNT_DETACH takes the mount out of the folder tree even while something in it is still in
    // use.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same folder a second time.
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const noexcept { return mounted_; }
  int Error() const noexcept { return error_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  int error_ = 0;
};

// Writes into file until the file system has no room left.
void FillUp(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::vector<char> block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // A whole block can be refused while a few bytes would still fit, so single bytes use up the
  // rest.
  while (::write(fd, block.data(), 1) > 0) {
  }
  // close may overwrite errno, so the reason of the last failed write is saved first.
  const int error = errno;
  ::close(fd);
  // Any other error would mean that writing stopped for another reason than a full disk. A fatal
  // failure only leaves this function, which is why the caller wraps it in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(error, ENOSPC);
}

TEST_F(AutoUpdateConfigTest, AFullDiskFailsTheRegistrationAndTheNextRunWritesIt) {
  const std::filesystem::path data = environment_.Path() / "data";
  // Local to the test, so it is unmounted before the fixture's environment_ is destroyed.
  SmallFileSystem small(data);
  if (!small.Mounted()) GTEST_SKIP() << "no file system can be mounted here: " << std::strerror(small.Error());
  environment_.SetDataHome(data);

  // The steps are called one by one instead of through InstallWith, so that the disk can be filled
  // after the payload is extracted and it is the registration that runs out of room.
  ASSERT_EQ(setup::InstallLayout(context_).PrepareInstallFolder(1, 2, 3, 4), 0);
  ASSERT_TRUE(setup::PayloadExtractor(package_.Reader(), false).ExtractAll(context_, "shown"));
  ASSERT_NO_FATAL_FAILURE(FillUp(data / "filler"));
  const std::filesystem::path config = context_.installFolder / "AdapterAutoUpdate.cfg";

  EXPECT_NE(setup::AdapterRegistration(context_).RegisterAdapter(context_.installFolder), 0);
  // No file, rather than an empty one the adapter would read as "update allowed".
  EXPECT_FALSE(std::filesystem::exists(config)) << "holds \"" << ReadFile(config) << "\"";
  for (const std::string& name : Listing(context_.installFolder)) {
    EXPECT_FALSE(name.starts_with(".")) << name << " stayed behind";
  }

  // With room again, a whole install over the same folder must succeed: the failed run left
  // nothing that stands in its way.
  std::filesystem::remove(data / "filler");
  EXPECT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), 0);
  EXPECT_EQ(ReadFile(config), "AdminSetup = 0");
}

}  // namespace
}  // namespace setuptest
