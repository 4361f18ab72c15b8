#pragma once

// The wire between the control driver and the device simulator: a Unix stream socket carrying
// JSON objects, one per line (UTF-8, newline-terminated). Either side ignores a line it cannot
// use (not JSON, not an object, members of the wrong type, longer than kMaxLineBytes), so garbage
// from a peer costs nothing but the line.
//
// Every peer starts with a hello naming its role:
//   {"hello":"driver"|"control","protocol":1,"pid":N}
// and the simulator welcomes it; a driver learns whether a device is plugged, its source and,
// with a device plugged, the device's description:
//   {"welcome":1,"plugged":B,"source":S,"device":D}  (control clients: {"welcome":1})
// D = {"model":TEXT,"vendor":N,"product":N,"firmware":N,"serial":TEXT,"source":S,"groups":MASK,
//      "configuration":WORD}
// The driver keeps D for as long as the device stays plugged and answers info (all but the
// barcode), status and the connection query from it without asking; a welcome or "added" event
// without a usable D (an older simulator) leaves it asking the simulator for each of them.
//
// Driver requests, one at a time, each answered by {"seq":N,"result":R,...} with R the driver
// result (0, 274, 621, 622, or an armed failure):
//   {"seq":N,"op":"info","item":"name"|"firmware"|"serial"|"barcode"}  -> "text" (firmware decimal)
//   {"seq":N,"op":"status","item":"configuration"|"product"|"vendor"}  -> "value"
//   {"seq":N,"op":"activate"|"deactivate"|"activatePrevious"}
//   {"seq":N,"op":"activatePreferred"}                                  -> "value": 1 when activated
//   {"seq":N,"op":"setPreferred","value":B}
//   {"seq":N,"op":"display","value":N}
//   {"seq":N,"op":"connected","groups":MASK}                            -> result 0 or 622
//   {"seq":N,"op":"configuration"|"remap","value":N}
//   {"seq":N,"op":"directRecord","on":B}
// Events to every driver, at any time:
//   {"event":"button","code":C,"source":S}   {"event":"barcode"}   {"event":"reactivate"}
//   {"event":"added","source":S,"device":D}   {"event":"removed","source":S}
//   {"event":"audio","kind":0|1}   {"event":"configuration","value":WORD} (a driver set a new word)
//
// Control requests, answered by {"seq":N,"ok":true,...} or {"seq":N,"ok":false,"error":TEXT}:
//   plug {"device":{"model","vendor","product","firmware","serial","source"}, any of them}, unplug,
//   button {"code","source"?}, barcode {"text"}, audio {"kind"}, fail {"result"}, reactivate,
//   status (-> "state"), quit.

#include <cstddef>
#include <cstdint>
#include <string>

#include "shared/DeviceGroups.h"

namespace devicesim {

inline constexpr std::uint32_t kProtocolVersion = 1;

// Longest line either side accepts; a longer one is dropped whole.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Overrides the socket path for every driver, simulator and client of the process.
inline constexpr const char* kSocketEnvironmentVariable = "ZELCOR_DEVICESIM_SOCKET";

// $ZELCOR_DEVICESIM_SOCKET, else $XDG_RUNTIME_DIR/zelcor-devicesim.sock, else
// /tmp/zelcor-devicesim-<uid>.sock. Read anew on every call.
std::string DefaultSocketPath();

// Roles named by the hello line {"hello":role,"protocol":1,"pid":N}.
inline constexpr const char* kRoleDriver = "driver";
inline constexpr const char* kRoleControl = "control";

// The source words and device groups live with the driver's device rules; the simulator and its
// clients name them from here as well.
using vexa::kDirectRecordGroups;
using vexa::kGroupFootControl;
using vexa::kGroupHandMicrophone;
using vexa::kGroupMobile;
using vexa::kGroupTalkWand4;
using vexa::kGroupTalkWandClassic;
using vexa::kSourceAudioKindBase;
using vexa::kSourceFootControl;
using vexa::kSourceMicrophone;
using vexa::kSourceMobile;

// Bit of the configuration word that turns barcode events on.
inline constexpr std::uint32_t kConfigurationBarcodeEvents = 0x20;

}  // namespace devicesim
