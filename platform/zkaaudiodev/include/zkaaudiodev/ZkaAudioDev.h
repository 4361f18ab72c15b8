#pragma once

// Session information and client identity of the machine the library runs on: local, Citrix,
// RDS or VMware session, and the name of the remote client where there is one.
//
// On Linux the session is told by its environment variables, read afresh on every call. A variable
// counts only when it is set to a non-empty value; names are case-sensitive, SESSIONNAME's value
// is compared without regard to case.
//
//   Citrix (1)  markers: CITRIX_SESSION_ID, any CTX_* variable, SESSIONNAME starting "ICA"
//               client:  CTX_CLIENTNAME, else CLIENTNAME
//   RDS (2)     markers: XRDP_SESSION (xrdp), SESSIONNAME starting "RDP-"
//               client:  CLIENTNAME (xrdp sets none of its own; export it from the session's
//                        start script)
//   VMware (3)  markers: any ViewClient_* or VMWARE_VIEW_* variable
//               client:  ViewClient_Machine_Name
//   Local (0)   no marker at all. CLIENTNAME alone, or SESSIONNAME "Console", is not a marker.
//   Invalid (-1) markers of more than one remote kind at once, or markers of one remote kind
//               whose client variable is missing: the attached hardware cannot be assigned to
//               a client.
//
// The session kind is 3 exactly when the environment is VMware (3), else 0.

#include <cstdint>

#include "buttoncontroller/ILogger.h"

#define ZKA_API __attribute__((visibility("default")))

// 128 bytes owned by the caller and filled by UpdateClients. Callers read only environment and
// sessionKind; the rest belongs to this library.
// The name is fixed by the binary interface, reserved identifier or not.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
struct _SSysInfo {
  std::uint8_t reserved0[16];
  std::int32_t environment;  // byte 16: 0 local, 1 Citrix, 2 RDS, 3 VMware, -1 invalid client session
  std::int32_t sessionKind;  // byte 20: 3 = VMware session (needs a session reference)
  std::uint8_t reserved1[104];
};
static_assert(sizeof(_SSysInfo) == 128);

class ZKA_API ZkaSessionMixer {
 public:
  // True when the record was filled from the session the process runs in (also for an invalid
  // client session, which fills environment -1). False for a null record. logger may be null;
  // with one, a trace record (level 3) sums up the session and a warning (level 1) gives the
  // reason for an invalid one.
  static bool UpdateClients(_SSysInfo* sysInfo, Zelcor::Capture::Internal::ILogger* logger);
  // True when the information was written to the logger: environment, session kind, client name
  // and the markers found, as info records (level 2) of module "ZkaAudioDev", class
  // "ZkaSessionMixer", function "LogSysInfo". A logger whose level is below info gets no records,
  // yet the call still counts as written. False for a null record or a null logger.
  static bool LogSysInfo(_SSysInfo* sysInfo, Zelcor::Capture::Internal::ILogger* logger);
  // The process-wide VMware session reference count after the change. sysInfo is not needed (the
  // count belongs to the process, not the record) and may be null; adding saturates at the
  // largest unsigned, releasing stops at 0. Each change writes a trace record (level 3) with the
  // new count to logger, which may be null.
  static unsigned AddRefSessionVMware(_SSysInfo* sysInfo, Zelcor::Capture::Internal::ILogger* logger, unsigned count);
  static unsigned ReleaseSessionVMware(_SSysInfo* sysInfo, Zelcor::Capture::Internal::ILogger* logger, unsigned count);
};

class ZKA_API CAudioDevice {
 public:
  // 0 when *clientId was set to the client's name (storage owned by this library, valid until the
  // next call on the same thread); nonzero when the identity cannot be had: 1 null clientId,
  // 2 no host name, 3 internal failure; *clientId is left alone then. The name is the remote
  // client's in a valid Citrix, RDS or VMware session (see the table above), the host name
  // (gethostname) in a local or invalid one.
  static std::int32_t GetClientID(const char** clientId);
};
