#include "ScopedSessionEnvironment.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace session_test {
namespace {

bool AffectsSession(std::string_view name) {
  for (std::string_view exact : {"SESSIONNAME", "CLIENTNAME", "CITRIX_SESSION_ID", "XRDP_SESSION"}) {
    if (name == exact) {
      return true;
    }
  }
  for (std::string_view prefix : {"CTX_", "ViewClient_", "VMWARE_VIEW_"}) {
    if (name.starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

// Name and value of each variable that affects the session, copied before anything is changed.
std::vector<std::pair<std::string, std::string>> SessionVariables() {
  std::vector<std::pair<std::string, std::string>> found;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string_view::npos && AffectsSession(text.substr(0, equals))) {
      found.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
  }
  return found;
}

}  // namespace

ScopedSessionEnvironment::ScopedSessionEnvironment() {
  Clear();
}

ScopedSessionEnvironment::~ScopedSessionEnvironment() {
  while (!changes_.empty()) {
    changes_.pop_back();
  }
}

void ScopedSessionEnvironment::Set(const std::string& name, const std::string& value) {
  changes_.emplace_back(name.c_str(), value.c_str());
}

void ScopedSessionEnvironment::Clear() {
  for (const auto& [name, value] : SessionVariables()) {
    changes_.emplace_back(name.c_str(), nullptr);
  }
}

std::string HostName() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (gethostname(name.data(), name.size()) != 0) {
    return {};
  }
  name.back() = '\0';
  return name.data();
}

}  // namespace session_test
