#include "UpdateTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "plxlog/plxlog.h"

namespace updatetest {

namespace {

constexpr const char* kModule = "ZELCORTALKWANDWEBADAPTER.EXE";

}  // namespace

TraceCapture::TraceCapture() {
  const std::filesystem::path ini = folder_ / "trace.ini";
  WriteFile(ini, "[LOGInitSettings]\nEnable=yes\nFile=trace.log\nLogComments=yes\nLogVariables=yes\n");
  fnLOGInit(kModule, "UpdateTestSupport.cpp", __LINE__, ini.c_str());
}

TraceCapture::~TraceCapture() {
  // An ini that does not exist leaves the trace log at its defaults: off.
  fnLOGInit(kModule, "UpdateTestSupport.cpp", __LINE__, (folder_ / "none.ini").c_str());
}

std::vector<std::string> TraceCapture::Entries() const {
  std::vector<std::string> entries;
  std::istringstream lines(ReadFile(folder_ / "trace.log"));
  for (std::string line; std::getline(lines, line);) {
    // YYYY-MM-DD HH:MM:SS.mmm [pid:tid] MODULE file:line KIND text
    std::size_t at = 0;
    // Skips five fields, each ended by one space. A shorter line must stop the loop at npos,
    // because npos + 1 wraps to 0 and the search would start over.
    for (int field = 0; field < 5 && at != std::string::npos; ++field) {
      at = line.find(' ', at + 1);
    }
    if (at != std::string::npos) {
      entries.push_back(line.substr(at + 1));
    }
  }
  return entries;
}

std::string TraceCapture::PlaceOf(const std::string& kindAndText) const {
  std::istringstream lines(ReadFile(folder_ / "trace.log"));
  for (std::string line; std::getline(lines, line);) {
    // The place is the fifth field, the entry what follows it.
    std::size_t begin = 0;
    for (int field = 0; field < 4 && begin != std::string::npos; ++field) {
      begin = line.find(' ', begin + 1);
    }
    // With "MODULE a.cpp:12 FUNC Run", begin is the space before a.cpp:12 and end the one after
    // it, so the place is cut out between them.
    const std::size_t end = begin == std::string::npos ? begin : line.find(' ', begin + 1);
    if (end != std::string::npos && line.substr(end + 1) == kindAndText) {
      return line.substr(begin + 1, end - begin - 1);
    }
  }
  return {};
}

bool TraceCapture::Has(const std::string& kindAndText) const {
  for (const std::string& entry : Entries()) {
    if (entry == kindAndText) {
      return true;
    }
  }
  return false;
}

std::filesystem::path SetupStandIn() {
  return ZK_SETUP_STAND_IN;
}

std::vector<std::string> ReadLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::istringstream text(ReadFile(file));
  for (std::string line; std::getline(text, line);) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace updatetest
