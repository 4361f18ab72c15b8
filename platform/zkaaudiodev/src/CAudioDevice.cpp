#include <string>
#include <utility>

#include "SessionEnvironment.h"
#include "runtime/ErrorBoundary.h"
#include "zkaaudiodev/ZkaAudioDev.h"

namespace {

constexpr std::int32_t kClientIdOk = 0;
constexpr std::int32_t kClientIdInvalidArgument = 1;
constexpr std::int32_t kClientIdUnavailable = 2;
constexpr std::int32_t kClientIdInternalError = 3;

constexpr const char* kBoundary = "exceptions must not cross the library boundary";

}  // namespace

std::int32_t CAudioDevice::GetClientID(const char** clientId) {
  if (clientId == nullptr) {
    return kClientIdInvalidArgument;
  }
  return runtime::ContainExceptionsOr(kBoundary, kClientIdInternalError, [clientId] {
    // Per thread, so that a caller on another thread cannot pull the text from under this one.
    thread_local std::string identity;
    std::string next = zka::ClientIdentity(zka::ReadSessionEnvironment());
    if (next.empty()) {
      return kClientIdUnavailable;
    }
    identity = std::move(next);
    *clientId = identity.c_str();
    return kClientIdOk;
  });
}
