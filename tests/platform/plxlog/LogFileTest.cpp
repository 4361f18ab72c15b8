/*
 * Checks how the trace log treats its file when entries pile up, when many threads and processes
 * write at once, and when somebody else holds the lock. Each case starts from a fresh folder,
 * initialises the log there with its own ini, writes comment entries through the exported
 * functions and reads the file back. The expected contents follow from the order and number of the
 * writes, so an entry that is lost, torn or doubled changes the result. The concurrent test can
 * foresee only the number of lines, because the order of the writers is left to the scheduler.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TraceLogTestSupport.h"
#include "plxlog/plxlog.h"

namespace plxlog_test {
namespace {

std::vector<std::string> Numbered(const char* prefix, int from, int to) {
  std::vector<std::string> texts;
  for (int i = from; i <= to; ++i) texts.push_back(prefix + std::to_string(i));
  return texts;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(LogFileTest, MaxLinesWrapsToTheTopOrDropsFurtherEntries) {
  struct Case {
    const char* maxLines;
    const char* wrapAtMax;
    int linesAlreadyThere;  // written by someone before this run
    int entries;
    std::vector<std::string> kept;
  };
  // With MaxLines 3 and wrapping, e1 to e3 fill the file, e4 empties it and becomes its first
  // line, and e5 follows, so e4 and e5 are kept; of seven entries only e7 is left. Without
  // wrapping e4 and e5 are dropped. Lines found in the file count too: two old ones leave room for
  // e1 only, and three make the first entry wrap. A value that is no number sets no limit.
  const Case cases[] = {
      {"nolimit", "yes", 0, 5, Numbered("COMMENT e", 1, 5)},
      {"3", "yes", 0, 3, Numbered("COMMENT e", 1, 3)},
      {"3", "yes", 0, 5, Numbered("COMMENT e", 4, 5)},
      {"3", "yes", 0, 7, Numbered("COMMENT e", 7, 7)},
      {"3", "no", 0, 5, Numbered("COMMENT e", 1, 3)},
      {"3", "no", 2, 3, Concat(Numbered("old ", 1, 2), Numbered("COMMENT e", 1, 1))},
      {"3", "yes", 3, 2, Numbered("COMMENT e", 1, 2)},
      {"1", "yes", 0, 3, Numbered("COMMENT e", 3, 3)},
      {"not a number", "no", 0, 4, Numbered("COMMENT e", 1, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("MaxLines=") + c.maxLines + " WrapAtMax=" + c.wrapAtMax + " old lines " +
                 std::to_string(c.linesAlreadyThere) + " entries " + std::to_string(c.entries));
    TempFolder dir;
    std::string old;
    for (const auto& line : Numbered("old ", 1, c.linesAlreadyThere)) old += line + "\n";
    // With no old lines the file is not created at all, so those cases also cover a log that has
    // to make its own file.
    if (c.linesAlreadyThere > 0) WriteFile(dir.Path() / kLogName, old);
    InitWith(dir,
             InstalledIni(
                 {{"Enable", "yes"}, {"LogComments", "yes"}, {"MaxLines", c.maxLines}, {"WrapAtMax", c.wrapAtMax}}));
    for (const auto& text : Numbered("e", 1, c.entries)) fnLOGComment(kModule, kSource, 1, text.c_str());
    EXPECT_EQ(KindsAndTexts(ReadLines(dir.Path() / kLogName)), c.kept);
  }
}

// Each writer process runs `threads` threads of `entries` comments "w<process>.<thread> n<entry>".
void RunWriterProcess(int process, int threads, int entries) {
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([=] {
      for (int n = 0; n < entries; ++n) {
        const std::string text = "w" + std::to_string(process) + "." + std::to_string(t) + " n" + std::to_string(n);
        fnLOGComment(kModule, kSource, n, text.c_str());
      }
    });
  }
  // A child process leaves with _exit as soon as this function returns, which would cut off any
  // writer still running.
  for (auto& writer : writers) writer.join();
}

TEST(LogFileTest, ConcurrentWritersLeaveWholeLinesAndCountThemTogether) {
  struct Case {
    int processes;  // 0: the threads run in this process
    int threads;
    int entries;
    // Without a value the ini gets "nolimit" and each entry must survive.
    std::optional<int> maxLines;
    bool wrap;
  };
  const Case cases[] = {
      {0, 8, 150, std::nullopt, false},
      {8, 1, 150, std::nullopt, false},
      {6, 2, 100, 500, false},
      {6, 2, 100, 170, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.processes) + " processes, " + std::to_string(c.threads) + " threads, MaxLines " +
                 (c.maxLines ? std::to_string(*c.maxLines) : "nolimit") + (c.wrap ? " wrapping" : ""));
    TempFolder dir;
    // The long Timeout matters here: a writer that gives up waiting for the lock writes without
    // it, and then the line count below would no longer be exact.
    InitWith(dir, InstalledIni({{"Enable", "yes"},
                                {"LogComments", "yes"},
                                {"Timeout", "20000"},
                                {"MaxLines", c.maxLines ? std::to_string(*c.maxLines) : "nolimit"},
                                {"WrapAtMax", c.wrap ? "yes" : "no"}}));
    // The children inherit a log file this process already has open.
    fnLOGComment(kModule, kSource, 0, "parent");

    if (c.processes == 0) {
      RunWriterProcess(0, c.threads, c.entries);
    } else {
      std::vector<pid_t> children;
      for (int p = 0; p < c.processes; ++p) {
        // Writer threads of an earlier case have been joined by now, so a child cannot inherit a
        // lock that one of them was holding.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must not run on into the parent's loop and checks. _exit also skips
        // destructors and stdio flushing, so the child neither cleans up objects that belong to
        // the parent nor repeats its buffered output.
        if (child == 0) {
          RunWriterProcess(p, c.threads, c.entries);
          ::_exit(0);
        }
        children.push_back(child);
      }
      for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      }
    }

    // The leading 1 is the "parent" entry, and max covers the case where 0 processes still means
    // one set of threads. Six processes with two threads of 100 entries give 1201.
    const int total = 1 + std::max(c.processes, 1) * c.threads * c.entries;
    const std::regex text(R"(parent|w\d+\.\d+ n\d+)");
    std::set<std::string> seen;
    const auto lines = ReadLines(dir.Path() / kLogName);
    for (const auto& line : lines) {
      const auto entry = ParseEntry(line);
      ASSERT_TRUE(entry.has_value() && entry->kind == "COMMENT" && std::regex_match(entry->text, text)) << line;
      // Process, thread and entry number make each text unique, so a failed insert means that one
      // entry reached the file twice.
      EXPECT_TRUE(seen.insert(entry->text).second) << "twice: " << line;
    }
    // Of 1201 entries, a limit of 500 without wrapping keeps 500. With wrapping at 170, 1200 % 170
    // is 10, so 11 lines remain; taking 1 off before the remainder and adding it afterwards gives
    // a full file, not an empty one, when the total is a multiple of the limit.
    if (!c.maxLines) {
      EXPECT_EQ(lines.size(), static_cast<std::size_t>(total));
    } else if (!c.wrap) {
      EXPECT_EQ(lines.size(), static_cast<std::size_t>(*c.maxLines));
    } else {
      // Wrapping empties the file at every MaxLines-th entry, whoever writes it.
      EXPECT_EQ(lines.size(), static_cast<std::size_t>((total - 1) % *c.maxLines + 1));
    }
  }
}

TEST(LogFileTest, EntryIsWrittenWhenTheLockCannotBeHadInTime) {
  for (const char* timeout : {"0", "50"}) {
    SCOPED_TRACE(std::string("Timeout=") + timeout);
    TempFolder dir;
    InitWith(dir, InstalledIni({{"Enable", "yes"}, {"LogComments", "yes"}, {"Timeout", timeout}}));
    // This first entry creates the log file, which the open below relies on because it does not
    // pass O_CREAT.
    fnLOGComment(kModule, kSource, 1, "unlocked");
    const auto path = dir.Path() / kLogName;
    // An flock lock belongs to the open file description, so a second open conflicts with the
    // log's own descriptor even inside one process.
    const int holder = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // The lock is held for the whole call, so the call can return only by giving up the wait, and
    // its entry must still be in the file. Closing the holder then releases the lock for the third
    // entry.
    fnLOGComment(kModule, kSource, 2, "while locked");
    ::close(holder);
    fnLOGComment(kModule, kSource, 3, "after");
    EXPECT_EQ(KindsAndTexts(ReadLines(path)),
              (std::vector<std::string>{"COMMENT unlocked", "COMMENT while locked", "COMMENT after"}));
  }
}

}  // namespace
}  // namespace plxlog_test
