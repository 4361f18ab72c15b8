/*
 * Checks that one error report reaches both the trace log of the process and the browser's logger,
 * with the right text, code and source line, and the trace line first. The fixture points the
 * trace log at a scratch folder and reads the entries back from the file. Its logger keeps a
 * reference to that folder, so each browser line can be matched against the trace entries on disk
 * at that moment. The second test sends exceptions through the process-wide exception reporter,
 * which has to be put back afterwards.
 */
#include "ZekoTalkWandWebAdapter/ErrorReport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "ZekoTalkWandWebAdapter/ILogger.h"
#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "runtime/ErrorBoundary.h"
#include "runtime/UtfConversion.h"

namespace {

// The trace log of this test process, switched on and written into a folder of its own.
class TraceLogFolder {
 public:
  TraceLogFolder() {
    const std::filesystem::path ini = folder_ / "ZelcorTalkWandWebAdapter.ini";
    // The stream is a temporary, closed at the end of this statement, so the settings are on disk
    // before fnLOGInit is given the path.
    std::ofstream(ini) << "[LOGInitSettings]\nEnable=yes\nFile=trace.log";
    fnLOGInit(adapter::tracelog::kModule, "ErrorReportTest.cpp", __LINE__, ini.c_str());
  }
  // The body runs before folder_ is destroyed, so the log is turned away from the folder while the
  // folder still exists.
  ~TraceLogFolder() {
    // Entries after this go nowhere: that ini does not exist.
    fnLOGInit(adapter::tracelog::kModule, "ErrorReportTest.cpp", __LINE__, (folder_ / "none.ini").c_str());
  }
  // The log belongs to the whole process: the destructor of a copy would switch it off under the
  // object still in use.
  TraceLogFolder(const TraceLogFolder&) = delete;
  TraceLogFolder& operator=(const TraceLogFolder&) = delete;

  // "file:line ERR number text" of every error entry.
  std::vector<std::string> ErrorEntries() const {
    std::vector<std::string> entries;
    // Opened afresh on each call, so entries written since the last call are seen. A log that does
    // not exist yet gives an empty list.
    std::ifstream in(folder_ / "trace.log");
    const std::string tag = std::string(" ") + adapter::tracelog::kModule + " ";
    for (std::string line; std::getline(in, line);) {
      const std::size_t at = line.find(tag);
      // The search for the level starts at the module tag, so nothing in front of the tag can make
      // a line count as an error. The substr then drops everything up to and including the tag.
      if (at != std::string::npos && line.find(" ERR ", at) != std::string::npos) {
        entries.push_back(line.substr(at + tag.size()));
      }
    }
    return entries;
  }

 private:
  testsupport::TempFolder folder_{"zk-error-report"};
};

struct BrowserLine {
  std::string header;
  std::string message;
  std::int32_t code;
  // One more than the count before the report if the trace line was written first, the same as
  // that count if the browser line was.
  std::size_t traceEntriesBefore;
};

// Notes, with each browser line, how many trace entries were written by then: that shows the order.
class RecordingLogger final : public adapter::ILogger {
 public:
  explicit RecordingLogger(const TraceLogFolder& trace) : trace_(trace) {}
  void WriteErrorLogLine(const char16_t* header, const char16_t* message, std::uint32_t, std::int32_t code) override {
    // Text that is not valid UTF-16 is recorded as an empty string, so a broken conversion shows
    // up as a failed comparison.
    lines.push_back({runtime::Utf16ToUtf8Strict(header).value_or(""), runtime::Utf16ToUtf8Strict(message).value_or(""),
                     code, trace_.ErrorEntries().size()});
  }
  void WriteWarningLogLine(const char16_t*, const char16_t*, std::uint32_t) override {}
  void WriteInfoLogLine(const char16_t*, const char16_t*, std::uint32_t) override {}
  void WriteTraceLogLine(const char16_t*, const char16_t*, std::uint32_t) override {}

  std::vector<BrowserLine> lines;

 private:
  const TraceLogFolder& trace_;
};

class ErrorReportTest : public ::testing::Test {
 protected:
  // Declared before logger, which holds a reference to it: members are built in this order and
  // destroyed in the reverse one.
  TraceLogFolder trace;
  RecordingLogger logger{trace};
};

TEST_F(ErrorReportTest, BothLinesKeepTheirTextsAndCodesAndCarryTheLineOfTheStatement) {
  // The escapes are UTF-8 for two letters outside ASCII, which must survive the way to UTF-16 and
  // back. The literal is split because the "e" would otherwise be read as another hex digit of
  // \x9F.
  const std::string runtimeText =
      "Channel thread failed: Gr\xC3\xB6\xC3\x9F"
      "e. Closing application.";
  // Each call on one line: compilers differ in the line they give a macro call that spans several.
  constexpr const char16_t* kFunction = u"GetNameOfDevice";
  struct Case {
    const char* name;
    std::function<int()> report;  // reports and returns the line of its statement
    std::string traceEntry;       // after "file:line "
    std::string browserMessage;   // before " [line]"
    std::int32_t browserCode;
  };
  const Case cases[] = {
      {"one text",
       [&] {
         // The report must stay on the very next line, or the expected number no longer fits.
         const int line = __LINE__ + 1;
         ADAPTER_REPORT_ERROR(logger, kFunction, "Device not open.", 25);
         return line;
       },
       "ERR 25 Device not open.", "Device not open.", 25},
      {"one text made at run time",
       [&] {
         const int line = __LINE__ + 1;
         ADAPTER_REPORT_ERROR(logger, kFunction, runtimeText, 0);
         return line;
       },
       "ERR 0 " + runtimeText, runtimeText, 0},
      {"two texts",
       [&] {
         const int line = __LINE__ + 1;
         // The narrow text goes to the trace log and the UTF-16 one to the browser; both carry the
         // code -7.
         ADAPTER_REPORT_ERROR_TEXTS(logger, kFunction, "Failed to set the new state", u"Failed to set it.", -7);
         return line;
       },
       "ERR -7 Failed to set the new state", "Failed to set it.", -7},
      {"two texts and two codes",
       [&] {
         const int line = __LINE__ + 1;
         // Here the codes differ as well: 0 in the trace entry, 22 in the browser line.
         ADAPTER_REPORT_ERROR_CODES(logger, kFunction, "Failed to parse.", 0, u"Failed to parse!", 22);
         return line;
       },
       "ERR 0 Failed to parse.", "Failed to parse!", 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The browser lines start empty for each case, but the trace file keeps growing, hence the
    // count taken next.
    logger.lines.clear();
    const std::size_t entriesBefore = trace.ErrorEntries().size();
    const int line = c.report();

    const std::vector<std::string> entries = trace.ErrorEntries();
    ASSERT_EQ(entries.size(), entriesBefore + 1);
    EXPECT_EQ(entries.back(), "ErrorReportTest.cpp:" + std::to_string(line) + " " + c.traceEntry);
    ASSERT_EQ(logger.lines.size(), 1u);
    const BrowserLine& browser = logger.lines[0];
    EXPECT_EQ(browser.message, c.browserMessage + " [" + std::to_string(line) + "]");
    EXPECT_EQ(browser.code, c.browserCode);
    EXPECT_NE(browser.header.find(" ZeKoTalkWandWebAdapter.ZekoTalkWandWebAdapterApp.GetNameOfDevice"),
              std::string::npos)
        << browser.header;
    EXPECT_EQ(browser.traceEntriesBefore, entriesBefore + 1) << "the trace line comes first";
  }
}

TEST_F(ErrorReportTest, AnExceptionContainedAnywhereInTheProcessBecomesATraceErrorLineAtItsBoundary) {
  // Installing a reporter hands back the one before it. It is restored ahead of the assertions,
  // because a failing ASSERT leaves the test at once.
  const runtime::ExceptionReporter previous =
      runtime::SetExceptionReporter(&adapter::tracelog::TraceContainedException);
  const int line = __LINE__ + 1;
  runtime::ContainExceptions("a sink call must not throw", [] { throw std::runtime_error("queue full"); });
  // An int has no what(), so the entry can say no more than "unknown exception".
  runtime::ContainExceptions("a sink call must not throw", [] { throw 17; });
  runtime::SetExceptionReporter(previous);

  const std::vector<std::string> entries = trace.ErrorEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], "ErrorReportTest.cpp:" + std::to_string(line) +
                            " ERR 0 Exception contained: queue full (a sink call must not throw)");
  EXPECT_EQ(entries[1], "ErrorReportTest.cpp:" + std::to_string(line + 1) +
                            " ERR 0 Exception contained: unknown exception (a sink call must not throw)");
}

}  // namespace
