// The temporary files our writers leave when they are killed: told apart by name and by their
// writer's process, removed by the next writer in that folder, and nothing else with them.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ShellScratch.h"
#include "runtime/Process.h"
#include "shell/AtomicFile.h"
#include "shell/TemporarySiblings.h"

namespace {

namespace fs = std::filesystem;
using shell::TemporarySiblings;
using shell_test::ReadFile;
using shell_test::ScratchMachine;
using shell_test::TreeListing;
using shell_test::WriteFile;

TEST(TemporarySiblingsNames, OnlyExactlyOurTwoFormsOfTheTargetNameAWriter) {
  struct Case {
    const char* name;
    const char* target;
    std::optional<pid_t> writer;
  };
  const Case cases[] = {
      {".ZelcorTalkWandWebAdapter.4711.0", "ZelcorTalkWandWebAdapter", 4711},
      {".libjsoncpp.so.25.4711.12", "libjsoncpp.so.25", 4711},
      {".host.json.tmp-4711-aB3dE9", "host.json", 4711},
      {".AdapterAutoUpdate.cfg.tmp-4711-000000", "AdapterAutoUpdate.cfg", 4711},
      {"ZelcorTalkWandWebAdapter.4711.0", "ZelcorTalkWandWebAdapter", std::nullopt},  // no leading dot
      {".libjsoncpp.so.25.4711.12", "libjsoncpp.so", std::nullopt},  // "25.4711.12" is no pid and attempt
      {".a.4711.", "a", std::nullopt},                               // no attempt
      {".a.4711", "a", std::nullopt},                                // no attempt at all
      {".a.47x1.0", "a", std::nullopt},
      {".a.-4711.0", "a", std::nullopt},
      {".a.0.0", "a", std::nullopt},                             // no process has id 0
      {".a.99999999999999999999.0", "a", std::nullopt},          // no process id that large
      {".host.json.tmp-aB3dE9", "host.json", std::nullopt},      // an older writer's name, without its process
      {".host.json.tmp-4711-aB3dE", "host.json", std::nullopt},  // five letters: not mkostemp's
      {".host.json.tmp-4711-aB3dE9x", "host.json", std::nullopt},
      {".host.json.tmp-4711-aB3d.9", "host.json", std::nullopt},
      {".host.json.tmp-4711-aB3dE9", "", std::nullopt},  // no target
      {"host.json", "host.json", std::nullopt},
      // Another file's look-alike in a shared folder: a site's hidden backup is none of ours.
      {".corporate.json.20240101.1", "0-zelcor_talkwand_web_adapter.json", std::nullopt},
      {".corporate.json.tmp-4711-aB3dE9", "host.json", std::nullopt},
      {".bashrc", "bashrc", std::nullopt},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(TemporarySiblings::WriterOf(test.name, test.target), test.writer) << test.name << " of " << test.target;
  }

  EXPECT_EQ(TemporarySiblings::WriterOf(TemporarySiblings::CopyName("libplxlog.so", 321, 7), "libplxlog.so"), 321);
  std::string replacement = TemporarySiblings::ReplacementTemplate("host.json", 321);
  ASSERT_TRUE(replacement.ends_with("XXXXXX"));
  EXPECT_EQ(TemporarySiblings::WriterOf(replacement, "host.json"), 321) << replacement;
}

// A process id no process has any more: one of a program that ran and was reaped.
pid_t EndedProcessId() {
  runtime::Process ended;
  if (!ended.Start({"/bin/true"})) return -1;
  ended.Wait();
  return ended.Pid();
}

class TemporarySiblingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(dead_, 0);
    ASSERT_TRUE(live_.Start({"/bin/sleep", "60"}));
    fs::create_directories(folder_);
    WriteFile(victim_, "victim");
  }
  void TearDown() override { live_.KillAndWait(); }

  std::string Dead(const std::string& target, int attempt = 0) const {
    return TemporarySiblings::CopyName(target, dead_, attempt);
  }
  std::string Live(const std::string& target) const { return TemporarySiblings::CopyName(target, live_.Pid(), 0); }

  ScratchMachine scratch_;
  fs::path folder_ = scratch_ / "folder";
  fs::path victim_ = scratch_ / "victim.txt";
  pid_t dead_ = EndedProcessId();
  runtime::Process live_;
};

TEST_F(TemporarySiblingsTest, ADeadWritersFilesGoAndEverythingElseStays) {
  WriteFile(folder_ / Dead("adapter"), "half");
  WriteFile(folder_ / ("." + std::string("host.json.tmp-") + std::to_string(dead_) + "-Qw12Er"), "half");
  WriteFile(folder_ / Live("adapter"), "being written");
  WriteFile(folder_ / "adapter", "installed");
  WriteFile(folder_ / ".bashrc", "someone's");
  // A dead writer's name, but of a file this writer does not write there.
  WriteFile(folder_ / Dead("someone-elses"), "not ours to judge");
  // Named as a leftover, but not a file of ours: a link to something outside, a folder, a FIFO
  // (which must not even be opened: that would block).
  fs::create_symlink(victim_, folder_ / Dead("link"));
  fs::create_directories(folder_ / Dead("folder") / "inside");
  ASSERT_EQ(::mkfifo((folder_ / Dead("fifo")).c_str(), 0600), 0);

  ASSERT_TRUE(TemporarySiblings::RemoveLeftovers(folder_, {"adapter", "host.json", "link", "folder", "fifo"}));
  const std::vector<std::string> expected = {
      ".bashrc",    Dead("fifo"),    Dead("folder"), Dead("folder") + "/inside", Dead("someone-elses"),
      Dead("link"), Live("adapter"), "adapter"};
  std::vector<std::string> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(TreeListing(folder_), sorted);
  EXPECT_EQ(ReadFile(victim_), "victim");
  EXPECT_TRUE(fs::is_symlink(folder_ / Dead("link")));
}

TEST_F(TemporarySiblingsTest, AnotherUsersFileAndAFolderThatIsALinkAreLeftAlone) {
  if (!shell_test::IsRoot()) GTEST_SKIP() << "handing a file to another user needs root";
  const fs::path foreign = folder_ / Dead("foreign");
  WriteFile(foreign, "another user's");
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  // The folder swapped for a link to where the victim's files are.
  const fs::path elsewhere = scratch_ / "elsewhere";
  WriteFile(elsewhere / Dead("victim"), "the victim's own");
  const fs::path linked = scratch_ / "linked";
  fs::create_symlink(elsewhere, linked);

  EXPECT_TRUE(TemporarySiblings::RemoveLeftovers(folder_, {"foreign"}));
  EXPECT_TRUE(TemporarySiblings::RemoveLeftovers(linked, {"victim"}));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_EQ(ReadFile(elsewhere / Dead("victim")), "the victim's own");
  EXPECT_TRUE(TemporarySiblings::RemoveLeftovers(scratch_ / "missing", {"victim"}));
}

TEST_F(TemporarySiblingsTest, AnAtomicWriteRemovesTheLeftoversOfItsFolderAndLeavesNoneOfItsOwn) {
  const std::string deadReplacement = ".host.json.tmp-" + std::to_string(dead_) + "-Zx98Cv";
  const std::string liveReplacement = ".host.json.tmp-" + std::to_string(live_.Pid()) + "-Zx98Cv";
  WriteFile(folder_ / deadReplacement, "{\"half\":");
  WriteFile(folder_ / liveReplacement, "{\"being\":");
  // Another file's writer in the same folder, dead too: its leftover is for its own next run.
  const std::string othersReplacement = ".other.json.tmp-" + std::to_string(dead_) + "-Zx98Cv";
  WriteFile(folder_ / othersReplacement, "{\"other\":");
  ASSERT_TRUE(shell::WriteFileAtomically(folder_ / "host.json", "{}", 0644));
  EXPECT_EQ(TreeListing(folder_), (std::vector<std::string>{liveReplacement, othersReplacement, "host.json"}));
  EXPECT_EQ(ReadFile(folder_ / "host.json"), "{}");
}

TEST_F(TemporarySiblingsTest, AFailedAtomicWriteTellsWhyAndWhere) {
  // A file where the folder should be: the folder chain cannot be made.
  WriteFile(scratch_ / "plain", "not a folder");
  const runtime::SystemResult result = shell::WriteFileAtomically(scratch_ / "plain" / "host.json", "{}", 0644);
  ASSERT_FALSE(result);
  EXPECT_NE(result.Error().code, 0);
  EXPECT_EQ(result.Error().path, (scratch_ / "plain").string());
}

}  // namespace
