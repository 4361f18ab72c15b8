#include "RecordingSetupContext.h"

#include "runtime/LastError.h"

namespace setuptest {

std::uint32_t RecordingSetupContext::ShowStatus(const std::string& text, const std::string& detail) {
  statuses.emplace_back(text, detail);
  return runtime::GetLastError();
}

}  // namespace setuptest
