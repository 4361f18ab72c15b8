/*
 * Drives the trace log through its exported functions and compares what lands in the log file and
 * on the two standard streams with what the ini asks for. A typical test builds an ini text,
 * initialises the log in a fresh folder, writes a few entries and reads them back as kind and
 * text. The log's settings are state of the whole process and last until the next fnLOGInit, so
 * each case has to initialise again before it writes. The one test about calls made before any
 * initialisation therefore runs in a process of its own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iomanip>
#include <iterator>
#include <sstream>

#include "TraceLogTestSupport.h"
#include "plxlog/plxlog.h"

namespace plxlog_test {
namespace {

namespace fs = std::filesystem;

// One entry of every kind, each from its own line number.
void WriteOneOfEachKind() {
  fnLOGFunction(kModule, kSource, 1, "OpenPort");
  fnLOGComment(kModule, kSource, 2, "Port opened.");
  fnLOGVariable(kModule, kSource, 3, "File path", "%s", "/opt/zelcor/adapter.ini");
  fnLOGNumErr(kModule, kSource, 4, 5, "Access denied.");
}

// Descends into subfolders and lists folders as well as files, so a log written to an unexpected
// place below the folder shows up too.
std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(dir)) names.push_back(item.path().filename().string());
  return names;
}

// Gives the whole seconds of an entry's date, read as local time. Parsing stops after the seconds,
// so the milliseconds are left unread.
std::time_t LocalTimeOf(const std::string& stamp) {
  std::tm fields{};
  std::istringstream(stamp) >> std::get_time(&fields, "%Y-%m-%d %H:%M:%S");
  // A negative value lets mktime work out whether daylight saving time applies; the zero from the
  // initialiser would claim that it does not and shift summer stamps by an hour.
  fields.tm_isdst = -1;
  return std::mktime(&fields);
}

TEST(TraceLogTest, InstalledIniWithTracingOnWritesEveryKindInTheLineFormat) {
  TempFolder dir;
  // As installed (File ".\ZelcorTalkWandWebAdapter.log", FilterFunctions of the byte 0xA7 in
  // quotes), with tracing and the optional kinds switched on.
  InitWith(dir, InstalledIni({{"Enable", "yes"}, {"LogComments", "yes"}, {"LogVariables", "yes"}}));

  // The log reads the precise clock; time() reads the coarse one, which may still show the last
  // second a few milliseconds into the next.
  const auto now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
  // The bounds and the parsed stamps are all in whole seconds, so the comparisons below include
  // equality: everything may happen within one second.
  const std::time_t before = now();
  fnLOGFunction(kModule, kSource, 10, "OpenPort");
  fnLOGComment(kModule, kSource, 11, "Initialized logging.");
  fnLOGVariable(kModule, kSource, 12, "File path", "%s", "/opt/zelcor/adapter.ini");
  fnLOGVariable(kModule, kSource, 13, "Count", "%d", -3);
  fnLOGVariable(kModule, kSource, 14, "Mask", "0x%04X", 0xBEEFu);
  fnLOGNumErr(kModule, kSource, 15, -5, "Write failed.");
  fnLOGFunction(kModule, kSource, 16, "Exit OpenPort.");
  const std::time_t after = now();

  struct Expected {
    int line;
    std::string kindAndText;
  };
  // In the order of the calls above, with the line number that each call passed. The loop below
  // pairs entries by index.
  const std::vector<Expected> expected = {
      {10, "FUNC OpenPort"},
      {11, "COMMENT Initialized logging."},
      {12, "VAR File path = /opt/zelcor/adapter.ini"},
      {13, "VAR Count = -3"},
      {14, "VAR Mask = 0xBEEF"},
      {15, "ERR -5 Write failed."},
      {16, "FUNC Exit OpenPort."},
  };
  const auto lines = ReadLines(dir.Path() / kLogName);
  // Must stop the test on a mismatch, since the loop indexes expected by the position of the line
  // in the log.
  ASSERT_EQ(lines.size(), expected.size()) << ReadFile(dir.Path() / kLogName);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const auto entry = ParseEntry(lines[i]);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->KindAndText(), expected[i].kindAndText);
    EXPECT_EQ(entry->module, kModule);
    EXPECT_EQ(entry->file, kSource);
    EXPECT_EQ(entry->line, expected[i].line);
    EXPECT_EQ(entry->pid, ::getpid());
    EXPECT_EQ(entry->tid, ::gettid());
    const std::time_t stamp = LocalTimeOf(entry->date);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
  }
}

TEST(TraceLogTest, NothingIsWrittenAnywhereWhileTracingIsOff) {
  struct Case {
    const char* name;
    std::optional<std::string> ini;  // empty: no ini file
    bool nullPath;
  };
  // Only the value yes under the log's own section turns tracing on: "on" does not count, nor do
  // keys that stand before any section or under another one. The cases that also set
  // UseOutputDebug show that this switch alone produces no output.
  const Case cases[] = {
      {"no ini file", std::nullopt, false},
      {"null ini path", std::nullopt, true},
      {"installed ini", InstalledIni(), false},
      {"Enable=no with every output on",
       InstalledIni({{"UseOutputDebug", "yes"}, {"LogComments", "yes"}, {"LogVariables", "yes"}}), false},
      {"Enable neither yes nor no", InstalledIni({{"Enable", "on"}, {"UseOutputDebug", "yes"}}), false},
      {"keys outside the section", "Enable=yes\nUseOutputDebug=yes\n[Other]\nEnable=yes\nUseOutputDebug=yes", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const fs::path ini = dir.Path() / kIniName;
    if (c.ini) WriteFile(ini, *c.ini);
    fnLOGInit(kModule, kSource, 1, c.nullPath ? nullptr : ini.c_str());

    // Capturing starts after fnLOGInit, so the two streams are checked for the entry calls alone.
    FdCapture out(STDOUT_FILENO);
    FdCapture err(STDERR_FILENO);
    WriteOneOfEachKind();
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(err.Text(), "");
    // The ini must be the only file, so even an empty log file would fail. The captures keep their
    // files in folders of their own and do not show up here.
    EXPECT_EQ(FilesIn(dir.Path()), c.ini ? std::vector<std::string>{kIniName} : std::vector<std::string>{});
  }
}

// Needs a process in which fnLOGInit has never run: the death test runs it in a fresh one.
[[noreturn]] void WriteBeforeAndAfterInit() {
  // Failure is the default, and only the exact log content turns it into 0. The inner block is
  // needed because std::exit does not destroy local objects: the folder has to go out of scope
  // before it is called.
  int exitCode = 1;
  {
    TempFolder dir;
    fnLOGFunction(kModule, kSource, 1, "before");
    fnLOGComment(kModule, kSource, 2, "before");
    fnLOGVariable(kModule, kSource, 3, "before", "%d", 1);
    fnLOGNumErr(kModule, kSource, 4, 1, "before");
    // UseOutputDebug is on so that the entry also reaches standard error, the only output the
    // death test can match.
    InitWith(dir, InstalledIni(
                      {{"Enable", "yes"}, {"LogComments", "yes"}, {"LogVariables", "yes"}, {"UseOutputDebug", "yes"}}));
    fnLOGComment(kModule, kSource, 5, "after");
    if (KindsAndTexts(ReadLines(dir.Path() / kLogName)) == std::vector<std::string>{"COMMENT after"}) exitCode = 0;
  }
  std::exit(exitCode);
}

TEST(TraceLogDeathTest, CallsBeforeInitAreDroppedNotKept) {
  // In this style the child starts the test program anew and does not just fork, so it does not
  // inherit a log that earlier tests have initialised. The pattern below allows a single line feed
  // at the very end, so a second entry on standard error would not match.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 0: the log file holds the one entry after fnLOGInit; standard error likewise.
  EXPECT_EXIT(WriteBeforeAndAfterInit(), testing::ExitedWithCode(0), testing::MatchesRegex("[^\n]* COMMENT after\n"));
}

TEST(TraceLogTest, LogCommentsAndLogVariablesSelectThoseKinds) {
  struct Case {
    const char* logComments;
    const char* logVariables;
    std::vector<std::string> kinds;
  };
  // FUNC and ERR appear in each row because neither switch governs them.
  const Case cases[] = {
      {"yes", "yes", {"FUNC", "COMMENT", "VAR", "ERR"}},
      {"no", "yes", {"FUNC", "VAR", "ERR"}},
      {"yes", "no", {"FUNC", "COMMENT", "ERR"}},
      {"no", "no", {"FUNC", "ERR"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("LogComments=") + c.logComments + " LogVariables=" + c.logVariables);
    TempFolder dir;
    InitWith(dir, InstalledIni({{"Enable", "yes"}, {"LogComments", c.logComments}, {"LogVariables", c.logVariables}}));
    WriteOneOfEachKind();
    std::vector<std::string> kinds;
    for (const auto& line : ReadLines(dir.Path() / kLogName)) {
      const auto entry = ParseEntry(line);
      // A line that does not parse is put in whole, which makes the comparison fail and shows the
      // line in the message.
      kinds.push_back(entry ? entry->kind : line);
    }
    EXPECT_EQ(kinds, c.kinds);
  }
}

TEST(TraceLogTest, FiltersWriteOnlyEntriesWhoseNameStartsWithAListedPrefix) {
  // What the eight calls at the end of the test write with no filter in force, in call order; a
  // call added there needs its entry here and in the cases that let it through.
  const std::vector<std::string> everything = {"FUNC OpenPort",        "FUNC Exit OpenPort.",   "FUNC ReadPort",
                                               "COMMENT Port closed.", "COMMENT Update found.", "VAR File path = x",
                                               "VAR Count = 1",        "ERR 2 Failed."};
  struct Case {
    const char* name;
    // Applied on top of the installed ini with all kinds switched on.
    IniSettings filters;
    std::vector<std::string> written;
  };
  // Prefixes are separated by the section sign, as the single byte 0xA7 or in UTF-8, and the
  // quotes may be missing. An empty list, or "no" in any case, filters nothing. An exit entry is
  // matched by the name after "Exit ", so the prefix Open keeps both "OpenPort" and "Exit
  // OpenPort." but drops "ReadPort". Error entries pass whatever the filters say. One literal is
  // split after \xA7 because the C of Close is a hex digit and would be taken into the escape.
  const Case cases[] = {
      {"installed filters", {}, everything},
      {"empty values",
       {{"FilterFunctions", ""}, {"FilterVariables", "\"\""}, {"FilterComments", "\"\xA7\xA7\""}},
       everything},
      {"function prefixes, exit entries by their name",
       {{"FilterFunctions",
         "\"Open\xA7"
         "Close\""}},
       {"FUNC OpenPort", "FUNC Exit OpenPort.", "COMMENT Port closed.", "COMMENT Update found.", "VAR File path = x",
        "VAR Count = 1", "ERR 2 Failed."}},
      {"variable and comment prefixes",
       {{"FilterVariables", "\"File\""}, {"FilterComments", "\"Upd\xA7Zzz\""}},
       {"FUNC OpenPort", "FUNC Exit OpenPort.", "FUNC ReadPort", "COMMENT Update found.", "VAR File path = x",
        "ERR 2 Failed."}},
      {"UTF-8 section sign and no quotes",
       {{"FilterFunctions", "Read\xC2\xA7Nothing"}, {"FilterComments", "Port"}, {"FilterVariables", "NO"}},
       {"FUNC ReadPort", "COMMENT Port closed.", "VAR File path = x", "VAR Count = 1", "ERR 2 Failed."}},
      {"prefixes are case sensitive",
       {{"FilterFunctions", "\"open\""}, {"FilterComments", "\"port\""}, {"FilterVariables", "\"count\""}},
       {"ERR 2 Failed."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    IniSettings settings = {{"Enable", "yes"}, {"LogComments", "yes"}, {"LogVariables", "yes"}};
    // The filters of a case come last, so they would win over an earlier setting with the same
    // key.
    settings.insert(settings.end(), c.filters.begin(), c.filters.end());
    InitWith(dir, InstalledIni(settings));
    fnLOGFunction(kModule, kSource, 1, "OpenPort");
    fnLOGFunction(kModule, kSource, 2, "Exit OpenPort.");
    fnLOGFunction(kModule, kSource, 3, "ReadPort");
    fnLOGComment(kModule, kSource, 4, "Port closed.");
    fnLOGComment(kModule, kSource, 5, "Update found.");
    fnLOGVariable(kModule, kSource, 6, "File path", "%s", "x");
    fnLOGVariable(kModule, kSource, 7, "Count", "%u", 1u);
    fnLOGNumErr(kModule, kSource, 8, 2, "Failed.");
    EXPECT_EQ(KindsAndTexts(ReadLines(dir.Path() / kLogName)), c.written);
  }
}

TEST(TraceLogTest, EveryEntryStaysOnOneLine) {
  struct Case {
    std::function<void()> write;
    std::string afterIds;  // the line after "[pid:tid] "
  };
  // Line feeds, carriage returns and tabs become two-character escapes and other control
  // characters \x with two lower-case digits. A backslash is doubled, so a path such as C:\dir
  // cannot be mistaken for an escape. Bytes of UTF-8 letters stay as they are. Null strings are
  // written as empty ones, which leaves the separating blanks and the numbers in place.
  const Case cases[] = {
      {[] { fnLOGComment(kModule, kSource, 1, "two\nlines"); },
       "ZELCORTALKWANDWEBADAPTER.EXE Caller.cpp:1 COMMENT two\\nlines"},
      {[] { fnLOGFunction(kModule, kSource, 2, "a\r\n\tb"); },
       "ZELCORTALKWANDWEBADAPTER.EXE Caller.cpp:2 FUNC a\\r\\n\\tb"},
      {[] { fnLOGNumErr(kModule, kSource, 3, 7, "bell\x07 del\x7F esc\x1B"); },
       "ZELCORTALKWANDWEBADAPTER.EXE Caller.cpp:3 ERR 7 bell\\x07 del\\x7f esc\\x1b"},
      {[] { fnLOGVariable(kModule, kSource, 4, "na\nme", "%s", "C:\\dir\nx"); },
       "ZELCORTALKWANDWEBADAPTER.EXE Caller.cpp:4 VAR na\\nme = C:\\\\dir\\nx"},
      {[] {
         // Module and file name are escaped like the text, and a negative line number is written
         // with its sign. The last literal is split because the e after \x9F would otherwise be
         // read as a further hex digit.
         fnLOGComment("MO\nD", "file\r.cpp", -1,
                      "Gr\xC3\xBC\xC3\x9F"
                      "e");
       },
       "MO\\nD file\\r.cpp:-1 COMMENT Gr\xC3\xBC\xC3\x9F"
       "e"},
      {[] { fnLOGComment(kModule, kSource, 6, nullptr); }, "ZELCORTALKWANDWEBADAPTER.EXE Caller.cpp:6 COMMENT "},
      {[] { fnLOGFunction(nullptr, nullptr, 0, nullptr); }, " :0 FUNC "},
      {[] { fnLOGNumErr(nullptr, nullptr, 0, 0, nullptr); }, " :0 ERR 0 "},
      {[] { fnLOGVariable(nullptr, nullptr, 0, nullptr, nullptr, static_cast<const char*>(nullptr)); }, " :0 VAR  = "},
  };
  TempFolder dir;
  InitWith(dir, InstalledIni({{"Enable", "yes"}, {"LogComments", "yes"}, {"LogVariables", "yes"}}));
  // All cases share one log, so the count checked below also fails when any entry spills onto a
  // second line.
  for (const auto& c : cases) c.write();

  const auto lines = ReadLines(dir.Path() / kLogName);
  ASSERT_EQ(lines.size(), std::size(cases)) << ReadFile(dir.Path() / kLogName);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Date, process id and thread id differ from run to run. The first "] " ends them, and the two
    // characters are skipped before comparing.
    const auto ids = lines[i].find("] ");
    ASSERT_NE(ids, std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].substr(ids + 2), cases[i].afterIds);
  }
}

TEST(TraceLogTest, UseOutputDebugCopiesEntriesToStandardErrorNeverStandardOutput) {
  for (const bool useOutputDebug : {true, false}) {
    SCOPED_TRACE(useOutputDebug ? "UseOutputDebug=yes" : "UseOutputDebug=no");
    TempFolder dir;
    InitWith(dir, InstalledIni({{"Enable", "yes"},
                                {"LogComments", "yes"},
                                {"LogVariables", "yes"},
                                {"UseOutputDebug", useOutputDebug ? "yes" : "no"}}));
    // The captures go up after InitWith, so the copy must follow the descriptor at the time of the
    // write for its text to be found here.
    FdCapture out(STDOUT_FILENO);
    FdCapture err(STDERR_FILENO);
    WriteOneOfEachKind();
    // Reading the captures gives both descriptors back before the first check, so that a failure
    // message reaches the real output.
    const std::string stdoutText = out.Text();
    const std::string stderrText = err.Text();
    const std::string logText = ReadFile(dir.Path() / kLogName);
    EXPECT_EQ(ReadLines(dir.Path() / kLogName).size(), 4u);
    // The copy must equal the file byte for byte, dates included, so each entry is formatted once
    // for both places or at least from the same time.
    EXPECT_EQ(stderrText, useOutputDebug ? logText : "");
    EXPECT_EQ(stdoutText, "");
  }
}

TEST(TraceLogTest, IniIsReadAsWrittenByHandOrByTheSetup) {
  struct Case {
    const char* name;
    // Called with the case's folder before the ini is written, which lets a case create the
    // subfolders that its File value names.
    std::function<std::string(const fs::path& dir)> ini;
    fs::path log;  // relative to the ini's folder
  };
  // Relative File values count from the ini's folder and may use backslashes. The second case
  // stacks a byte order mark, a comment line, a lower-case section name, upper-case keys and
  // blanks around the equals sign. The last one has no File key in the log's section, so the entry
  // must land under the installed name, while the Enable and File of the other section must have
  // no effect.
  const Case cases[] = {
      {"CR LF line ends and a last line feed",
       [](const fs::path&) {
         // Turns each line feed into CR LF. The generated text has none after its last line, so
         // one is added at the end.
         std::string text;
         for (const char c : InstalledIni({{"Enable", "yes"}}))
           text += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return text + "\r\n";
       },
       kLogName},
      {"any case, spaces, comments, unknown keys",
       [](const fs::path&) {
         return std::string(
             "\xEF\xBB\xBF; trace settings\n[loginitsettings]\n  ENABLE = YES \nNewKey=1\nfile = trace.log\n");
       },
       "trace.log"},
      {"backslashes into a subfolder",
       [](const fs::path& dir) {
         fs::create_directories(dir / "logs" / "adapter");
         return InstalledIni({{"Enable", "yes"}, {"File", ".\\logs\\adapter\\trace.log"}});
       },
       fs::path("logs") / "adapter" / "trace.log"},
      {"absolute path",
       [](const fs::path& dir) {
         fs::create_directories(dir / "elsewhere");
         return InstalledIni({{"Enable", "yes"}, {"File", (dir / "elsewhere" / "abs.log").string()}});
       },
       fs::path("elsewhere") / "abs.log"},
      {"another section does not override",
       [](const fs::path&) { return std::string("[LOGInitSettings]\nEnable=yes\n[Other]\nEnable=no\nFile=other.log"); },
       kLogName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    InitWith(dir, c.ini(dir.Path()));
    fnLOGFunction(kModule, kSource, 1, "Probe");
    EXPECT_EQ(KindsAndTexts(ReadLines(dir.Path() / c.log)), std::vector<std::string>{"FUNC Probe"});
  }
}

TEST(TraceLogTest, AnIniThatIsNoRegularFileOfASaneSizeLeavesTracingOff) {
  // Each would turn tracing on if it were read; none may block start-up or grow without end.
  struct Case {
    const char* name;
    std::function<void(const fs::path& ini)> make;
  };
  // Opening a FIFO for reading normally blocks until a writer comes, and reading /dev/zero never
  // reaches an end, so a reader that fails to refuse them shows up as a hang or as growing memory
  // and not as a failed check.
  const Case cases[] = {
      {"a FIFO nobody writes to", [](const fs::path& ini) { ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0); }},
      {"a link to an endless device", [](const fs::path& ini) { fs::create_symlink("/dev/zero", ini); }},
      {"a folder", [](const fs::path& ini) { fs::create_directory(ini); }},
      {"a file larger than any ini",
       [](const fs::path& ini) {
         // The settings come first, so a reader that merely cut the file at some limit would still
         // find Enable=yes and fail the test. The padding continues the last settings line,
         // FilterComments, because the generated text ends without a line feed; the probe is a
         // function entry, which that key does not touch.
         WriteFile(ini, InstalledIni({{"Enable", "yes"}}) + std::string(70 * 1024, ';') + "\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const fs::path ini = dir.Path() / kIniName;
    c.make(ini);
    fnLOGInit(kModule, kSource, __LINE__, ini.c_str());
    fnLOGFunction(kModule, kSource, 1, "Probe");
    EXPECT_FALSE(fs::exists(dir.Path() / kLogName));
  }
  // The same text in a plain file of ordinary size is read.
  TempFolder dir;
  // Without this counterpart the checks above would also pass if no ini were ever read.
  InitWith(dir, InstalledIni({{"Enable", "yes"}}) + std::string(1024, ';') + "\n");
  fnLOGFunction(kModule, kSource, 1, "Probe");
  EXPECT_EQ(KindsAndTexts(ReadLines(dir.Path() / kLogName)), std::vector<std::string>{"FUNC Probe"});
}

TEST(TraceLogTest, NoFileNameMakesTheLogWriteToStandardOutput) {
  for (const bool throughLink : {false, true}) {
    SCOPED_TRACE(throughLink ? "a link to /dev/stdout" : "/dev/stdout");
    TempFolder dir;
    // Capturing has to begin before InitWith here: if the log opened /dev/stdout during
    // initialisation, it would get the captured file and the text would be noticed.
    FdCapture out(STDOUT_FILENO);
    std::string file = "/dev/stdout";
    if (throughLink) {
      // The link has a harmless relative name, so looking at the configured name alone is not
      // enough; what it leads to has to be examined.
      fs::create_symlink("/dev/stdout", dir.Path() / "trace.log");
      file = "trace.log";
    }
    InitWith(dir, InstalledIni({{"Enable", "yes"}, {"LogComments", "yes"}, {"File", file}}));
    WriteOneOfEachKind();
    EXPECT_EQ(out.Text(), "");
  }
}

// Each fnLOGInit replaces all settings. "two" is dropped because tracing is off again, "three"
// goes to the newly named file, and "four" is dropped because LogComments is back at its installed
// "no". Since "three" is still there at the end, initialising again with the same file does not
// empty it.
TEST(TraceLogTest, InitAgainRereadsTheIni) {
  TempFolder dir;
  InitWith(dir, InstalledIni({{"Enable", "yes"}, {"LogComments", "yes"}}));
  fnLOGComment(kModule, kSource, 1, "one");
  InitWith(dir, InstalledIni());
  fnLOGComment(kModule, kSource, 2, "two");
  InitWith(dir, InstalledIni({{"Enable", "yes"}, {"LogComments", "yes"}, {"File", "second.log"}}));
  fnLOGComment(kModule, kSource, 3, "three");
  InitWith(dir, InstalledIni({{"Enable", "yes"}, {"File", "second.log"}}));
  fnLOGComment(kModule, kSource, 4, "four");

  EXPECT_EQ(KindsAndTexts(ReadLines(dir.Path() / kLogName)), std::vector<std::string>{"COMMENT one"});
  EXPECT_EQ(KindsAndTexts(ReadLines(dir.Path() / "second.log")), std::vector<std::string>{"COMMENT three"});
}

}  // namespace
}  // namespace plxlog_test
