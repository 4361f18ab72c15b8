// zk-package build --strip-debug: what goes into the package without its debug information, and
// where that information is kept.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ElfInspect.h"
#include "TempFolder.h"
#include "ToolRun.h"
#include "package/Payload.h"
#include "runtime/FileDescriptor.h"
#include "runtime/VersionInfo.h"

namespace {

namespace fs = std::filesystem;
using packagertest::BuildIdOf;
using packagertest::DebugFileOf;
using packagertest::HasDebugSections;
using packagertest::HasSection;
using packagertest::ReadFile;
using packagertest::RunProgram;
using packagertest::RunTool;
using packagertest::SectionsOf;
using packagertest::ToolRun;

// Sets up a payload with one file for each case that stripping has to tell apart: a library with a
// version record, plain text, an ELF file with debug information and one without.
class StripDebugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Valid());
    ASSERT_EQ(Run({"keygen", "--public", Path("key.pub"), "--secret", Path("key.key")}).exitCode, 0);
    // This test program: an ELF file of someone else's with debug information and a build id; the
    // same without debug information; and without a build id.
    fs::copy_file("/proc/self/exe", folder_ / "foreign.elf");
    // If this program had been built without debug information, the checks for its removal would
    // pass without proving anything, so SetUp stops here.
    ASSERT_TRUE(HasDebugSections(SectionsOf(folder_ / "foreign.elf", folder_.Path())));
    // Both variants are made from foreign.elf, so it has to be copied first. A failed ASSERT
    // inside Objcopy ends only that call, but gtest does not run the test body after a fatal
    // failure in SetUp.
    Objcopy({"--strip-debug", Path("foreign.elf"), Path("bare.elf")});
    Objcopy({"--remove-section=.note.gnu.build-id", Path("foreign.elf"), Path("anonymous.elf")});
    // The stream is a temporary that closes at the end of the statement, so the contents are on
    // disk before any program reads them.
    std::ofstream(folder_ / "settings.ini", std::ios::binary) << "[LOGInitSettings]\nEnable=no";
    std::ofstream(folder_ / "files.txt") << "file,251,0755," ZK_VERSION_PROBE_LIBRARY
                                            "\n"
                                            "file,250,0644,settings.ini\n"
                                            "file,260,0755,foreign.elf\n"
                                            "file,261,0755,bare.elf\n";
    // In a list of its own, because a stripping build that meets this file is refused, and that
    // would spoil the other tests.
    std::ofstream(folder_ / "anonymous.txt") << "file,260,0755,anonymous.elf\n";
  }

  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  ToolRun Run(const std::vector<std::string>& arguments) const { return RunTool(arguments, folder_.Path()); }

  void Objcopy(const std::vector<std::string>& arguments) const {
    const ToolRun run = RunProgram(ZK_OBJCOPY, arguments, folder_.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }

  // The extra words go after the common ones, so a test adds just the options it is about.
  ToolRun Build(const std::string& out, const std::vector<std::string>& extra,
                const std::string& files = "files.txt") const {
    std::vector<std::string> words{"build",   "--setup",  ZK_VERSION_PROBE_PROGRAM, "--files", Path(files), "--version",
                                   "2.3.4.5", "--secret", Path("key.key"),          "--out",   Path(out)};
    words.insert(words.end(), extra.begin(), extra.end());
    return Run(words);
  }

  // Mode 0700 and not 0600, because one of the extracted files is run as a program later.
  fs::path Extract(const package::PayloadReader& payload, std::uint16_t id, const std::string& name) const {
    const fs::path out = folder_ / name;
    runtime::FileDescriptor fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700));
    EXPECT_TRUE(fd.Valid() && payload.CopyTo(id, fd.Get())) << id;
    return out;
  }

  testsupport::TempFolder folder_{"zk-strip-test"};
};

// Builds one stripped package, then takes each shipped file through the same checks: no debug
// sections left, a link to the debug file, the build id unchanged, and a debug file under that id
// which holds what was removed.
TEST_F(StripDebugTest, ShippedElfFilesLoseTheirDebugSectionsToFilesNamedByBuildId) {
  const ToolRun build = Build("dist/Setup.run", {"--strip-debug", Path("dist/debug"), "--objcopy", ZK_OBJCOPY});
  ASSERT_EQ(build.exitCode, 0) << build.err;
  // The setup program, our library and the foreign program; the bare one has nothing to strip.
  EXPECT_NE(build.out.find("3 files stripped"), std::string::npos) << build.out;
  const fs::path package = folder_ / "dist/Setup.run";
  const ToolRun verify = Run({"verify", "--public", Path("key.pub"), package.string()});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;

  const std::optional<package::PayloadReader> payload = package::PayloadReader::Open(package);
  ASSERT_TRUE(payload);
  struct Shipped {
    fs::path file;
    fs::path builtFrom;
  };
  // The order counts: the checks after the loop use entry 1 for the library and entry 2 for the
  // foreign program.
  const Shipped shipped[] = {
      {package, ZK_VERSION_PROBE_PROGRAM},
      {Extract(*payload, 251, "library.so"), ZK_VERSION_PROBE_LIBRARY},
      {Extract(*payload, 260, "foreign.elf.out"), folder_ / "foreign.elf"},
  };
  for (const Shipped& file : shipped) {
    // The loop makes the same checks for three files, so each failure message has to say which one
    // it was.
    SCOPED_TRACE(file.builtFrom.string());
    const std::vector<packagertest::ElfSection> sections = SectionsOf(file.file, folder_.Path());
    // HasDebugSections also returns false for an empty list, so a file that readelf could not read
    // must not get as far as the next line.
    ASSERT_FALSE(sections.empty());
    EXPECT_FALSE(HasDebugSections(sections));
    // objcopy puts the debug file's name and checksum into this section for debuggers to follow.
    EXPECT_TRUE(HasSection(sections, ".gnu_debuglink", "PROGBITS"));
    // The package is the setup program with the payload behind it, so its size says nothing about
    // the stripping.
    if (file.file != package) {
      EXPECT_LT(fs::file_size(file.file), fs::file_size(file.builtFrom));
    }
    const std::string buildId = BuildIdOf(file.builtFrom, folder_.Path());
    // 40 hex digits are the 20 bytes of a SHA-1 build id. The check also makes sure that
    // DebugFileOf gets an id it can split.
    ASSERT_GE(buildId.size(), 40U);
    EXPECT_EQ(BuildIdOf(file.file, folder_.Path()), buildId);
    const fs::path debugFile = DebugFileOf(folder_ / "dist/debug", buildId);
    ASSERT_TRUE(fs::is_regular_file(debugFile)) << debugFile;
    const std::vector<packagertest::ElfSection> debug = SectionsOf(debugFile, folder_.Path());
    // PROGBITS means that the contents are really there; a section emptied to NOBITS would have
    // the right name and be of no use to a debugger.
    EXPECT_TRUE(HasSection(debug, ".debug_info", "PROGBITS"));
    EXPECT_TRUE(HasSection(debug, ".debug_line", "PROGBITS"));
    EXPECT_EQ(BuildIdOf(debugFile, folder_.Path()), buildId);
  }
  // Nothing but the debug files in the debug folder: no half-made leftovers.
  std::size_t debugFiles = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_ / "dist/debug")) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(entry.path().extension(), ".debug") << entry.path();
      ++debugFiles;
    }
  }
  // One for each entry of shipped, in step with the "3 files stripped" that the build printed.
  EXPECT_EQ(debugFiles, 3U);

  // The version record is stamped into what is shipped, stripped or not.
  EXPECT_EQ(runtime::FileVersionOf(package), (std::array<std::uint32_t, 4>{2, 3, 4, 5}));
  EXPECT_EQ(runtime::FileVersionOf(shipped[1].file), (std::array<std::uint32_t, 4>{2, 3, 4, 5}));
  // Files without debug information go in exactly as they are.
  EXPECT_EQ(ReadFile(Extract(*payload, 250, "settings.out")), "[LOGInitSettings]\nEnable=no");
  // Equal bytes show that a file with nothing to strip is not passed through objcopy and
  // rewritten.
  EXPECT_EQ(ReadFile(Extract(*payload, 261, "bare.out")), ReadFile(folder_ / "bare.elf"));

  // The stripped program still runs: this very test program, asked for its tests, with our runtime
  // library beside it where it looks first.
  const fs::path runtimeLibrary = ZK_RUNTIME_LIBRARY;
  fs::create_symlink(runtimeLibrary, folder_ / runtimeLibrary.filename());
  // This option prints the test names without running them. Without it the child would run this
  // test again, which would start another child.
  const ToolRun listed = RunProgram(shipped[2].file.string(), {"--gtest_list_tests"}, folder_.Path());
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("StripDebugTest."), std::string::npos) << listed.out;
}

TEST_F(StripDebugTest, GdbFindsTheDebugInformationThroughTheDebugFolder) {
  if (std::string(ZK_GDB).empty()) {
    GTEST_SKIP() << "no gdb on this machine";
  }
  ASSERT_EQ(Build("Setup.run", {"--strip-debug", Path("debug"), "--objcopy", ZK_OBJCOPY}).exitCode, 0);
  // Returns what gdb prints about the line of main in the package. -batch makes it exit after its
  // commands, and -nx keeps a user's own gdb settings from changing the result.
  const auto lineOfMain = [&](const std::vector<std::string>& before) {
    std::vector<std::string> words{"-batch", "-nx"};
    words.insert(words.end(), before.begin(), before.end());
    words.insert(words.end(), {"-ex", "info line main", Path("Setup.run")});
    return RunProgram(ZK_GDB, words, folder_.Path()).out;
  };
  // -iex runs before gdb loads the program, -ex after it. The folder must be known at load time,
  // when gdb looks for separate debug information.
  const std::string found = lineOfMain({"-iex", "set debug-file-directory " + Path("debug")});
  // gdb can name the source file only if it found the line table, so this name stands for a
  // successful search.
  EXPECT_NE(found.find("VersionProbe.cpp"), std::string::npos) << found;
  // Without the folder it has no lines: the package itself carries none.
  const std::string missed = lineOfMain({});
  EXPECT_EQ(missed.find("VersionProbe.cpp"), std::string::npos) << missed;
}

// The counterpart to the stripping test: it shows that the probes do have debug sections and that
// the option alone is what removes them.
TEST_F(StripDebugTest, WithoutTheOptionEverythingKeepsItsDebugInformation) {
  ASSERT_EQ(Build("Setup.run", {}).exitCode, 0);
  const std::optional<package::PayloadReader> payload = package::PayloadReader::Open(folder_ / "Setup.run");
  ASSERT_TRUE(payload);
  EXPECT_TRUE(HasDebugSections(SectionsOf(folder_ / "Setup.run", folder_.Path())));
  EXPECT_TRUE(HasDebugSections(SectionsOf(Extract(*payload, 251, "library.so"), folder_.Path())));
  EXPECT_EQ(ReadFile(Extract(*payload, 260, "foreign.out")), ReadFile(folder_ / "foreign.elf"));
  EXPECT_FALSE(fs::exists(folder_ / "debug"));
}

TEST_F(StripDebugTest, RefusalsLeaveNoPackageAndNoHalfMadeDebugFile) {
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    std::string files;
    int exitCode;
    const char* message;
  };
  // The middle cases differ in how objcopy goes wrong: no-objcopy does not exist and cannot be
  // started, while false starts and then reports failure. Both end with 1 like other refused work;
  // the last two are wrong options and end with 2.
  const Case cases[] = {
      {"debug information without a build id",
       {"--strip-debug", Path("debug"), "--objcopy", ZK_OBJCOPY},
       "anonymous.txt",
       1,
       "no GNU build id"},
      {"no such objcopy",
       {"--strip-debug", Path("debug"), "--objcopy", Path("no-objcopy")},
       "files.txt",
       1,
       "cannot be started"},
      {"objcopy that fails", {"--strip-debug", Path("debug"), "--objcopy", "false"}, "files.txt", 1, "failed on"},
      {"objcopy without stripping", {"--objcopy", ZK_OBJCOPY}, "files.txt", 2, "--strip-debug"},
      {"empty debug folder", {"--strip-debug", ""}, "files.txt", 2, "--strip-debug needs a folder"},
  };
  // The debug folder is shared by the cases, so files from an earlier one may still be there. That
  // is why the check below goes by the name of each file and not by their number.
  for (const Case& c : cases) {
    const ToolRun run = Build("out.run", c.extra, c.files);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    EXPECT_FALSE(fs::exists(folder_ / "out.run")) << c.what;
    // The setup program may have been stripped before the refusal; its debug file is whole.
    if (fs::exists(folder_ / "debug")) {
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_ / "debug")) {
        // Folders pass, since .build-id and its subfolders may remain. A regular file without the
        // .debug ending would be a half-made one.
        EXPECT_TRUE(!entry.is_regular_file() || entry.path().extension() == ".debug") << c.what << ": " << entry.path();
      }
    }
  }
}

}  // namespace
