#include <atomic>
#include <bit>
#include <climits>
#include <string>

#include "LibraryLog.h"
#include "SessionEnvironment.h"
#include "SysInfoRecord.h"
#include "runtime/ErrorBoundary.h"
#include "zkaaudiodev/ZkaAudioDev.h"

using Zelcor::Capture::Internal::ILogger;

namespace {

// One count per process: every controller of the process shares the VMware session.
std::atomic<unsigned> g_vmwareSessionReferences{0};

constexpr const char* kBoundary = "exceptions must not cross the library boundary";

std::string EnvironmentText(std::int32_t environment) {
  return std::to_string(environment) + " (" + zka::EnvironmentWord(environment) + ")";
}

void LogReferenceCount(ILogger* logger, const char16_t* functionName, unsigned count, std::int32_t line) noexcept {
  runtime::ContainExceptions("the reference count stands even when it cannot be logged", [=] {
    zka::LibraryLog(logger, functionName)
        .Write(zka::kLevelTrace, "VMware session reference count = " + std::to_string(count), line);
  });
}

}  // namespace

bool ZkaSessionMixer::UpdateClients(_SSysInfo* sysInfo, ILogger* logger) {
  if (sysInfo == nullptr) {
    return false;
  }
  return runtime::ContainExceptionsOr(kBoundary, false, [sysInfo, logger] {
    const zka::LibraryLog log(logger, u"UpdateClients");
    const zka::SessionInfo session = zka::ReadSessionEnvironment();
    const std::string identity = zka::ClientIdentity(session);
    zka::FillRecord(*sysInfo, session, identity);
    if (session.environment == zka::kEnvironmentInvalid) {
      const std::string markers = zka::MarkerList(session.markers);
      log.Write(zka::kLevelWarning,
                std::popcount(session.markers) > 1 ? "Invalid client session: markers of " + markers + " at once"
                                                   : "Invalid client session: " + markers + " session names no client",
                __LINE__);
    }
    log.Write(zka::kLevelTrace,
              "Session environment = " + EnvironmentText(session.environment) +
                  ", session kind = " + std::to_string(session.sessionKind) + ", client = '" + identity + "'",
              __LINE__);
    return true;
  });
}

bool ZkaSessionMixer::LogSysInfo(_SSysInfo* sysInfo, ILogger* logger) {
  if (sysInfo == nullptr || logger == nullptr) {
    return false;
  }
  return runtime::ContainExceptionsOr(kBoundary, false, [sysInfo, logger] {
    const zka::LibraryLog log(logger, u"LogSysInfo");
    const zka::RecordDetails details = zka::ReadRecord(*sysInfo);
    log.Write(zka::kLevelInfo, "[SysInfo] Environment = " + EnvironmentText(sysInfo->environment), __LINE__);
    log.Write(zka::kLevelInfo,
              "[SysInfo] Session kind = " + std::to_string(sysInfo->sessionKind) +
                  (sysInfo->sessionKind == zka::kSessionKindVMware ? " (VMware session)" : ""),
              __LINE__);
    if (details.filled) {
      log.Write(zka::kLevelInfo, "[SysInfo] Client name = '" + details.clientIdentity + "'", __LINE__);
      log.Write(zka::kLevelInfo, "[SysInfo] Session markers = " + zka::MarkerList(details.markers), __LINE__);
    } else {
      log.Write(zka::kLevelInfo, "[SysInfo] Client name = '' (session information not collected)", __LINE__);
    }
    return true;
  });
}

unsigned ZkaSessionMixer::AddRefSessionVMware(_SSysInfo* /*sysInfo*/, ILogger* logger, unsigned count) {
  unsigned current = g_vmwareSessionReferences.load();
  unsigned next = 0;
  do {
    // Saturate rather than wrap: a wrapped count would look like no references at all.
    next = count > UINT_MAX - current ? UINT_MAX : current + count;
  } while (!g_vmwareSessionReferences.compare_exchange_weak(current, next));
  LogReferenceCount(logger, u"AddRefSessionVMware", next, __LINE__);
  return next;
}

unsigned ZkaSessionMixer::ReleaseSessionVMware(_SSysInfo* /*sysInfo*/, ILogger* logger, unsigned count) {
  unsigned current = g_vmwareSessionReferences.load();
  unsigned next = 0;
  do {
    // An extra release must not leave the count wrapped around to a huge number.
    next = count > current ? 0U : current - count;
  } while (!g_vmwareSessionReferences.compare_exchange_weak(current, next));
  LogReferenceCount(logger, u"ReleaseSessionVMware", next, __LINE__);
  return next;
}
