#include "RecordingSetupContext.h"

namespace setuptest {

void RecordingSetupContext::ShowStatus(const std::string& text, const std::string& detail) {
  statuses.emplace_back(text, detail);
}

}  // namespace setuptest
