#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "FileContents.h"
#include "TempFolder.h"

namespace updatetest {

// Turns the trace log on into a file of its own for as long as it lives, and off again after.
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // "KIND text" of every entry so far ("ERR <number> <text>", "COMMENT <text>", "FUNC <text>").
  std::vector<std::string> Entries() const;
  bool Has(const std::string& kindAndText) const;
  // "file:line" of the first entry that is kindAndText; empty when there is none.
  std::string PlaceOf(const std::string& kindAndText) const;

 private:
  testsupport::TempFolder folder_{"zk-update-trace"};
};

// The program that stands in for a downloaded setup (SetupStandIn.cpp).
std::filesystem::path SetupStandIn();

using testsupport::ReadFile;
using testsupport::WriteFile;
std::vector<std::string> ReadLines(const std::filesystem::path& file);

}  // namespace updatetest
