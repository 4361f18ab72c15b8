// zk-package run as a program, the way people and the build use it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "FileContents.h"
#include "TempFolder.h"
#include "ToolRun.h"
#include "package/PackageSignature.h"
#include "package/Payload.h"
#include "runtime/FileDescriptor.h"
#include "runtime/VersionInfo.h"

namespace {

namespace fs = std::filesystem;
using packagertest::ReadFile;
using packagertest::RunTool;
using packagertest::ToolRun;

using packagertest::Version;

// The ASSERT ends this helper, not the test that called it; the failure is still recorded against
// that test.
void WriteText(const fs::path& file, const std::string& text) {
  ASSERT_TRUE(testsupport::WriteFile(file, text)) << file;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. When stat fails,
// the zeroed struct makes the result 0, which matches none of the modes expected here.
mode_t ModeOf(const fs::path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
  return status.st_mode & 07777;
}

// gtest makes a new fixture object for each test, so each one starts with its own folder, key pair
// and payload list and may damage them freely.
class PackagerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Valid());
    // The pair comes first because Build signs with key.key unless told otherwise, and the verify
    // calls check against key.pub.
    const ToolRun keygen = Run({"keygen", "--public", Path("key.pub"), "--secret", Path("key.key")});
    ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
    // A payload with a stamped library of ours, a text file and an ELF file without a record.
    fs::copy_file("/proc/self/exe", folder_ / "foreign.elf");
    WriteText(folder_ / "settings.ini", "[LOGInitSettings]\nEnable=no");
    // A file line holds id, octal mode and source; a string line holds id and text. The text of
    // string 750 has a comma of its own, so the list also shows that a string is not cut at a
    // later comma.
    WriteText(folder_ / "files.txt",
              "# the test payload\n"
              "file,251,0755," ZK_VERSION_PROBE_LIBRARY
              "\n"
              "file,250,0644,settings.ini\n"
              "file,260,0644,foreign.elf\n"
              "string,751,libZeKoButtonController.so\n"
              "string,750,Zelcor, TalkWand.ini\n");
  }

  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  ToolRun Run(const std::vector<std::string>& arguments) const { return RunTool(arguments, folder_.Path()); }

  // The exit code is left to the caller, since some tests need the result of a refused build as
  // well. The defaults make a package that verifies with key.pub, so a test names just the
  // argument it wants to vary.
  ToolRun Build(const std::string& out, const std::string& version = "2.3.4.5", const std::string& secret = "key.key",
                const std::string& files = "files.txt") const {
    return Run({"build", "--setup", ZK_VERSION_PROBE_PROGRAM, "--files", Path(files), "--version", version, "--secret",
                Path(secret), "--out", Path(out)});
  }

  // The files in the test folder besides those the fixture made: a failed build leaves none.
  std::vector<std::string> Leftovers() const {
    // This looks at the top level of the folder alone and does not go down into subfolders. Names
    // that begin with "tool." are passed over too. A test that writes further inputs has to take
    // them out of the result itself.
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_.Path())) {
      const std::string name = entry.path().filename().string();
      if (name != "key.pub" && name != "key.key" && name != "foreign.elf" && name != "settings.ini" &&
          name != "files.txt" && name.rfind("tool.", 0) != 0) {
        names.push_back(name);
      }
    }
    return names;
  }

  testsupport::TempFolder folder_{"zk-packager-test"};
};

TEST_F(PackagerProgramTest, KeygenWritesBothFilesOnceAndNeverPrintsTheSecret) {
  EXPECT_EQ(ModeOf(folder_ / "key.key"), 0600U);
  EXPECT_EQ(ModeOf(folder_ / "key.pub"), 0644U);
  // 64 hex digits are the 32 bytes of the public key, and 128 are the 64 bytes of the secret one.
  // Cutting at that length leaves out whatever follows the digits in the file.
  const std::string publicHex = ReadFile(folder_ / "key.pub").substr(0, 64);
  const std::string secretHex = ReadFile(folder_ / "key.key").substr(0, 128);

  // The same two names again: the tool must refuse, name the file in the way and leave the old
  // secret as it was. An overwritten secret could not be recovered.
  const ToolRun again = Run({"keygen", "--public", Path("key.pub"), "--secret", Path("key.key")});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("key.key"), std::string::npos) << again.err;
  EXPECT_EQ(ReadFile(folder_ / "key.key").substr(0, 128), secretHex);

  const ToolRun fresh = Run({"keygen", "--public", Path("second.pub"), "--secret", Path("second.key")});
  ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
  const std::string secondSecret = ReadFile(folder_ / "second.key").substr(0, 128);
  EXPECT_NE(fresh.out.find(ReadFile(folder_ / "second.pub").substr(0, 64)), std::string::npos) << fresh.out;
  // Neither half of the secret (the seed, the copy of the public key aside) is ever shown.
  EXPECT_EQ(fresh.out.find(secondSecret.substr(0, 64)), std::string::npos);
  // Searching for the first 64 digits alone also catches a print of the seed by itself, which a
  // search for the whole 128 would miss.
  EXPECT_EQ(fresh.err.find(secondSecret.substr(0, 64)), std::string::npos);
  // Two runs must give two different keys.
  EXPECT_NE(publicHex, ReadFile(folder_ / "second.pub").substr(0, 64));
}

// Follows one package from build through verify, the payload reader and show, and compares what
// comes out at each stage with what SetUp put in.
TEST_F(PackagerProgramTest, BuiltPackageVerifiesAndCarriesOneStampedVersion) {
  // Read before the build, so that the comparison further down can show that the version was
  // stamped into a copy and not into the library in the build tree.
  const std::string probeBefore = ReadFile(ZK_VERSION_PROBE_LIBRARY);
  // Nothing has made the dist folder yet, so the build has to create it.
  const ToolRun build = Build("dist/Setup_2.3.4.5.run");
  ASSERT_EQ(build.exitCode, 0) << build.err;
  const fs::path package = folder_ / "dist/Setup_2.3.4.5.run";
  EXPECT_EQ(ModeOf(package), 0755U);

  const ToolRun verify = Run({"verify", "--public", Path("key.pub"), package.string()});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_NE(verify.out.find("valid signature, version 2.3.4.5"), std::string::npos) << verify.out;
  const std::string hex = ReadFile(folder_ / "key.pub").substr(0, 64);
  // The same key given as hex digits instead of as a file must lead to the same answer.
  EXPECT_EQ(Run({"verify", "--public-key", hex, package.string()}).exitCode, 0);

  // The setup program at the front and our library in the payload carry the package's version.
  EXPECT_EQ(runtime::FileVersionOf(package), (Version{2, 3, 4, 5}));
  const std::optional<package::PayloadReader> payload = package::PayloadReader::Open(package);
  ASSERT_TRUE(payload);
  // Takes one payload file out into the test folder and returns its path. The path comes back even
  // when the copy fails, because EXPECT records the failure and goes on; the caller's comparison
  // then reads whatever was written.
  const auto extract = [&](std::uint16_t id, const std::string& name) {
    const fs::path out = folder_ / name;
    runtime::FileDescriptor fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd.Valid() && payload->CopyTo(id, fd.Get())) << id;
    return out;
  };
  EXPECT_EQ(runtime::FileVersionOf(extract(251, "extracted.so")), (Version{2, 3, 4, 5}));
  EXPECT_EQ(payload->Mode(251), 0755U);
  EXPECT_EQ(ReadFile(extract(250, "extracted.ini")), "[LOGInitSettings]\nEnable=no");
  EXPECT_EQ(payload->Mode(250), 0644U);
  // foreign.elf has no version record, so unlike library 251 it must come out byte for byte as it
  // went in.
  EXPECT_EQ(ReadFile(extract(260, "extracted.elf")), ReadFile(folder_ / "foreign.elf"));
  EXPECT_EQ(payload->String(751), "libZeKoButtonController.so");
  EXPECT_EQ(payload->String(750), "Zelcor, TalkWand.ini");
  // The built files themselves are left alone.
  EXPECT_EQ(ReadFile(ZK_VERSION_PROBE_LIBRARY), probeBefore);

  const ToolRun show = Run({"show", package.string()});
  EXPECT_EQ(show.exitCode, 0) << show.err;
  // The size 27 is 17 characters for [LOGInitSettings], one newline and 9 for Enable=no. The line
  // for file 251 is checked without a size, since that depends on how the library was built.
  for (const char* line :
       {"version 2.3.4.5", "file 251 mode 0755", "file 250 mode 0644 size 27", "string 750 Zelcor, TalkWand.ini"}) {
    EXPECT_NE(show.out.find(line), std::string::npos) << line << " in\n" << show.out;
  }
}

// Each way a package can be wrong has a message of its own, and the test holds the tool to the
// right one, not just to a refusal.
TEST_F(PackagerProgramTest, VerifyRefusesDamagedCutAndForeignPackages) {
  ASSERT_EQ(Build("good.run").exitCode, 0);
  const std::string good = ReadFile(folder_ / "good.run");
  ASSERT_EQ(Run({"keygen", "--public", Path("other.pub"), "--secret", Path("other.key")}).exitCode, 0);
  // This package is sound in itself but signed with other.key, which separates "signed with
  // another key" from "bad signature".
  ASSERT_EQ(Build("foreign.run", "2.3.4.5", "other.key").exitCode, 0);

  std::string changed = good;
  // XOR with 0x20 flips one bit, so the byte is sure to differ whatever it was. The length stays
  // the same and the trailer at the end is untouched, which leaves the signature check as the one
  // that must notice.
  changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x20);
  WriteText(folder_ / "changed.run", changed);
  // With one byte gone, the trailer no longer lies where it is expected, counted from the end of
  // the file. The answer is therefore "not signed", the same as for unsigned.run, where the whole
  // trailer is cut off.
  WriteText(folder_ / "cut.run", good.substr(0, good.size() - 1));
  WriteText(folder_ / "unsigned.run", good.substr(0, good.size() - package::kTrailerSize));

  struct Case {
    const char* file;
    const char* reason;
  };
  // missing.run is deliberately not written above.
  const Case cases[] = {
      {"changed.run", "bad signature"},           {"cut.run", "not signed"},      {"unsigned.run", "not signed"},
      {"foreign.run", "signed with another key"}, {"missing.run", "cannot read"},
  };
  for (const Case& c : cases) {
    const ToolRun verify = Run({"verify", "--public", Path("key.pub"), Path(c.file)});
    EXPECT_EQ(verify.exitCode, 1) << c.file;
    EXPECT_NE(verify.err.find("REFUSED"), std::string::npos) << c.file << ": " << verify.err;
    EXPECT_NE(verify.err.find(c.reason), std::string::npos) << c.file << ": " << verify.err;
    EXPECT_TRUE(verify.out.empty()) << verify.out;
  }
}

TEST_F(PackagerProgramTest, BuildRefusesBadInputAndLeavesNothingBehind) {
  // The line stops after the mode, so it has no source.
  WriteText(folder_ / "bad-line.txt", "file,251,0755\n");
  // 9 is not an octal digit.
  WriteText(folder_ / "bad-mode.txt", "file,251,0955,settings.ini\n");
  // The unknown kind stands on the second line, after an empty one. The expected "bad-kind.txt:2:"
  // shows that empty lines are skipped but still counted.
  WriteText(folder_ / "bad-kind.txt", "\nfolder,1,x\n");
  WriteText(folder_ / "missing-source.txt", "file,251,0644,nowhere.bin\n");
  WriteText(folder_ / "twice.txt", "file,251,0644,settings.ini\nfile,251,0644,settings.ini\n");
  fs::copy_file(folder_ / "key.key", folder_ / "open.key");
  // This sets the mode to 0640. The one extra bit, read for the group, is enough for the key to be
  // refused.
  fs::permissions(folder_ / "open.key", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int exitCode;
    const char* message;
  };
  // All the cases write to the same out.run, so the check after each run catches the first case
  // that leaves a package behind.
  const std::string common[] = {"--setup", ZK_VERSION_PROBE_PROGRAM, "--out", Path("out.run")};
  const auto build = [&](std::vector<std::string> words) {
    std::vector<std::string> all{"build"};
    all.insert(all.end(), std::begin(common), std::end(common));
    all.insert(all.end(), words.begin(), words.end());
    return all;
  };
  const std::string files = Path("files.txt");
  const std::string key = Path("key.key");
  // Exit code 2 stands for a command line that is wrong in itself, 1 for a proper command line
  // whose key, list or source is refused. 65536 is one more than a 16-bit version part can hold,
  // and 64 times 'a' is a well-formed key that does not belong to key.key.
  const Case cases[] = {
      {"three-part version", build({"--files", files, "--version", "1.2.3", "--secret", key}), 2, "--version"},
      {"version part too big", build({"--files", files, "--version", "1.2.3.65536", "--secret", key}), 2, "--version"},
      {"no secret", build({"--files", files, "--version", "1.2.3.4"}), 2, "--secret is required"},
      {"secret others may read", build({"--files", files, "--version", "1.2.3.4", "--secret", Path("open.key")}), 1,
       "mode 0600"},
      {"public key of another pair",
       build({"--files", files, "--version", "1.2.3.4", "--secret", key, "--public-key", std::string(64, 'a')}), 1,
       "is not the secret key"},
      {"short line", build({"--files", Path("bad-line.txt"), "--version", "1.2.3.4", "--secret", key}), 1,
       "bad-line.txt:1:"},
      {"mode not octal", build({"--files", Path("bad-mode.txt"), "--version", "1.2.3.4", "--secret", key}), 1,
       "bad-mode.txt:1:"},
      {"unknown kind", build({"--files", Path("bad-kind.txt"), "--version", "1.2.3.4", "--secret", key}), 1,
       "bad-kind.txt:2:"},
      {"missing source", build({"--files", Path("missing-source.txt"), "--version", "1.2.3.4", "--secret", key}), 1,
       "nowhere.bin"},
      {"id twice", build({"--files", Path("twice.txt"), "--version", "1.2.3.4", "--secret", key}), 1, "twice"},
      {"unknown option", build({"--files", files, "--version", "1.2.3.4", "--secret", key, "--sign", "x"}), 2,
       "unknown option --sign"},
  };
  for (const Case& c : cases) {
    const ToolRun run = Run(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    EXPECT_FALSE(fs::exists(folder_ / "out.run")) << c.what;
  }
  // A setup program without a version record.
  const ToolRun unstamped = Run({"build", "--setup", Path("foreign.elf"), "--files", files, "--version", "1.2.3.4",
                                 "--secret", key, "--out", Path("out.run")});
  EXPECT_EQ(unstamped.exitCode, 1);
  EXPECT_NE(unstamped.err.find("no version record"), std::string::npos) << unstamped.err;
  EXPECT_FALSE(fs::exists(folder_ / "out.run"));
  // The lists and open.key written by this test are taken out first; whatever remains was left by
  // a build.
  std::vector<std::string> left = Leftovers();
  std::erase_if(left,
                [](const std::string& name) { return name.find(".txt") != std::string::npos || name == "open.key"; });
  // gtest evaluates the streamed part only when the check fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(PackagerProgramTest, StampRewritesTheVersionOfEachFileGiven) {
  // stamp changes the files it is given in place, so it works on copies; other tests use the
  // probes in the build tree.
  fs::copy_file(ZK_VERSION_PROBE_PROGRAM, folder_ / "program");
  fs::copy_file(ZK_VERSION_PROBE_LIBRARY, folder_ / "library.so");
  const ToolRun stamp = Run({"stamp", "--version", "7.0.0.9", Path("program"), Path("library.so")});
  EXPECT_EQ(stamp.exitCode, 0) << stamp.err;
  EXPECT_EQ(runtime::FileVersionOf(folder_ / "program"), (Version{7, 0, 0, 9}));
  EXPECT_EQ(runtime::FileVersionOf(folder_ / "library.so"), (Version{7, 0, 0, 9}));

  // A text file has no version record to rewrite. It must be refused and keep its contents.
  const ToolRun refused = Run({"stamp", "--version", "7.0.0.9", Path("settings.ini")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(ReadFile(folder_ / "settings.ini"), "[LOGInitSettings]\nEnable=no");
}

TEST_F(PackagerProgramTest, WrongUseExitsWithTwo) {
  // In order: no command, an unknown one, verify without a key, a key of 3 digits instead of 64,
  // both key options at once, keygen without --secret and stamp without --version. x.run does not
  // exist, and a missing package alone would give 1, so the 2 shows that wrong use is reported
  // ahead of it.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"sign"},
      {"verify", Path("x.run")},
      {"verify", "--public-key", "abc", Path("x.run")},
      {"verify", "--public", Path("key.pub"), "--public-key", std::string(64, 'a'), Path("x.run")},
      {"keygen", "--public", Path("p")},
      {"stamp", Path("x")},
  };
  for (const std::vector<std::string>& arguments : cases) {
    const ToolRun run = Run(arguments);
    EXPECT_EQ(run.exitCode, 2) << (arguments.empty() ? "(none)" : arguments.front());
    EXPECT_FALSE(run.err.empty());
  }
  // Asking for help is not wrong use, so it ends with 0.
  EXPECT_EQ(Run({"help"}).exitCode, 0);
}

}  // namespace
