#pragma once

// The control driver: one VexaControlDevice per open control device, driven with MCI command
// numbers and parameter blocks. Every operation returns a 32-bit MCI result whose low 16 bits are 0
// on success. The driver reports buttons, barcodes and device changes by posting window messages
// to the callback window given at open (runtime::PostMessage): wParam 0, lParam with the event
// code in the low word and the source in the high word.
//
// The hardware is chosen at every Open by $ZELCOR_CONTROL_BACKEND: "simulator" or "hidraw" (real
// devices of the catalogue through Linux hidraw). Unset (or any other value), the simulator when
// $ZELCOR_DEVICESIM_SOCKET is set, else hidraw. What follows describes the simulator backend,
// unless it says otherwise; both share the commands, results and notifications.
//
// The device simulator (tools/devicesim) is reached over a Unix stream socket at
// $ZELCOR_DEVICESIM_SOCKET, else $XDG_RUNTIME_DIR/zelcor-devicesim.sock, else
// /tmp/zelcor-devicesim-<uid>.sock (the path is read at every Open).
//
// Open: a null block fails with MCIERR_NULL_PARAMETER_BLOCK, a device type other than "DictCtrl"
// (exact spelling) with MCIERR_INVALID_DEVICE_NAME, a second Open of an open object with
// MCIERR_DEVICE_OPEN. Otherwise it succeeds whether or not a simulator runs. One thread per open
// object waits for the simulator's events; when the simulator is not there or goes away it waits
// (without polling) for the socket to appear again and reconnects. Losing the simulator while a
// device is plugged posts a device removal (0x703, code 2); a device found plugged when the
// connection is made again posts an arrival (code 1). A device already plugged at Open is no
// arrival. A simulator that leaves one command unanswered for 1.5 s counts as gone in the same
// way: the command and every later one get MCIERR_DEVICE_NOT_CONNECTED at once, and the session
// connects again only when a simulator appears anew at the socket. Close ends the session
// (MCIERR_INVALID_DEVICE_ID when not open); the destructor does the same without sending anything.
//
// SendCommand answers
//   - MCIERR_UNSUPPORTED_FUNCTION for unknown commands, info flags, status items, a status
//     command without MCI_STATUS_ITEM and 0xC05 flags that name nothing (or direct record both
//     on and off); the simulator also refuses remap codes it does not know and direct record on
//     devices outside the direct-record groups with it;
//   - MCIERR_NULL_PARAMETER_BLOCK for a missing block where one is read or written;
//   - MCIERR_PARAM_OVERFLOW for an info text buffer that cannot take even the terminator; a text
//     longer than the buffer is cut (at a character boundary) and terminated, result 0;
//   - with no simulator, or no device plugged: 0xC04 gives MCIERR_NO_DEVICE_OF_GROUP, every
//     other command MCIERR_DEVICE_NOT_CONNECTED.
// Connection query groups (0xC04 flags): 0 = any device; otherwise a device counts when one of
// its groups is in the mask: 0x1 hand microphone (source 1), 0x2 foot control (source 2), 0x4
// mobile (source 3), 0x400000 TalkWand II and III ("TalkWandII-NS", "TalkWandII-SC",
// "TalkWandIII-NS", product 4097 or 8214), 0x8000000 TalkWand 4 ("TW4_0100", product 100); the
// last two are the groups whose devices support direct record. So 3 asks for a hand microphone
// or a foot control.
// Every command that changes the device (display state, active and preferred flags,
// configuration word, remap, direct record) is carried out by the simulator, which shows it.
// Barcode events (0x701) come only while bit 0x20 of the configuration word is set.
//
// Device information is read once per plug-in: the simulator describes the device when the
// session connects and when a device is plugged in, and until its removal the driver answers
// info name, firmware and serial, status product, vendor and configuration, and 0xC04 from that
// description, without asking the simulator. The configuration word kept is the one the device
// last took (a successful 0xC05 configuration of any session). Only the barcode text (info 17)
// is asked for each time, since it changes with every scan. Info and status therefore describe
// the device of the last arrival message; an older simulator that describes nothing is asked for
// each of them as before.
//
// Fault injection: the simulator can arm a result for the next driver command; the next command
// that reaches it returns that result instead of doing its work. Info (but the barcode), status
// and 0xC04 do not reach it, nor do the commands the driver refuses itself (the errors above that
// do not depend on the device).

#include <cstdint>
#include <memory>

#define VEXA_API __attribute__((visibility("default")))

// Commands.
inline constexpr std::uint32_t MCI_OPEN = 0x803;
inline constexpr std::uint32_t MCI_CLOSE = 0x804;
inline constexpr std::uint32_t MCI_INFO = 0x80A;
inline constexpr std::uint32_t MCI_STATUS = 0x814;
inline constexpr std::uint32_t MCI_PLXCTRL_ACTIVATE = 0xC00;
inline constexpr std::uint32_t MCI_PLXCTRL_DEACTIVATE = 0xC01;
inline constexpr std::uint32_t MCI_PLXCTRL_SETDISPLAY = 0xC03;
inline constexpr std::uint32_t MCI_PLXCTRL_ISCONNECTED = 0xC04;
inline constexpr std::uint32_t MCI_PLXCTRL_SETEX_CMD = 0xC05;
inline constexpr std::uint32_t MCI_PLXCTRL_ACTIVATEPREVIOUS = 0xC06;
inline constexpr std::uint32_t MCI_PLXCTRL_ACTIVATEPREFERRED = 0xC0F;
inline constexpr std::uint32_t MCI_PLXCTRL_SETPREFERRED = 0xC10;

// Flags.
inline constexpr std::uint32_t MCI_WAIT = 0x00000002;
inline constexpr std::uint32_t MCI_STATUS_ITEM = 0x00000100;
inline constexpr std::uint32_t MCI_INFO_BARCODE = 17;  // the driver fills in text pointer and length
inline constexpr std::uint32_t MCI_INFO_NAME = 18;
inline constexpr std::uint32_t MCI_INFO_FIRMWARE = 19;  // decimal text of the firmware value, e.g. "323"
inline constexpr std::uint32_t MCI_INFO_SERIAL = 21;
inline constexpr std::uint32_t MCI_PLXCTRL_DISPLAY_FLAGS = 0x10002;
inline constexpr std::uint32_t MCI_PLXCTRL_SETEX_CONFIGURATION = 0x40000;
inline constexpr std::uint32_t MCI_PLXCTRL_SETEX_REMAP = 0x80000;
inline constexpr std::uint32_t MCI_PLXCTRL_SETEX_DIRECTRECORD_ON = 0x2000;
inline constexpr std::uint32_t MCI_PLXCTRL_SETEX_DIRECTRECORD_OFF = 0x4000;
inline constexpr std::uint32_t MCI_PLXCTRL_SETEX_DIRECTRECORD = 0x20000;  // combined with ON or OFF

// Status items.
inline constexpr std::uint32_t MCI_PLXCTRL_STATUS_CONFIGURATION = 0x10003;
inline constexpr std::uint32_t MCI_PLXCTRL_STATUS_PRODUCTID = 0x10004;  // product id in the high word
inline constexpr std::uint32_t MCI_PLXCTRL_STATUS_VENDORID = 0x10005;

// Results.
inline constexpr std::uint32_t MCI_SUCCESS = 0;
inline constexpr std::uint32_t MCIERR_INVALID_DEVICE_ID = 257;    // Close of an object that is not open
inline constexpr std::uint32_t MCIERR_INVALID_DEVICE_NAME = 263;  // Open with another device type
inline constexpr std::uint32_t MCIERR_DEVICE_OPEN = 265;          // Open of an object already open
inline constexpr std::uint32_t MCIERR_PARAM_OVERFLOW = 268;       // text buffer without room
inline constexpr std::uint32_t MCIERR_UNSUPPORTED_FUNCTION = 274;
inline constexpr std::uint32_t MCIERR_INTERNAL = 277;  // the driver failed in itself
inline constexpr std::uint32_t MCIERR_NULL_PARAMETER_BLOCK = 297;
inline constexpr std::uint32_t MCIERR_OPEN_FAILED = 615;  // the open command threw
inline constexpr std::uint32_t MCIERR_DEVICE_NOT_CONNECTED = 621;
inline constexpr std::uint32_t MCIERR_NO_DEVICE_OF_GROUP = 622;

// Notifications posted to the callback window.
inline constexpr std::uint32_t WM_VEXA_BUTTON_EVENT = 0x700;
inline constexpr std::uint32_t WM_VEXA_BARCODE_READY = 0x701;
inline constexpr std::uint32_t WM_VEXA_REACTIVATE = 0x702;
inline constexpr std::uint32_t WM_VEXA_DEVICE_EVENT = 0x703;

// Parameter blocks. "callback" is the notification window handle (runtime::HWND as an integer).
struct MCI_GENERIC_PARMS {
  std::uintptr_t dwCallback = 0;
};

struct MCI_OPEN_PARMS {
  std::uintptr_t dwCallback = 0;
  std::uint32_t wDeviceID = 0;  // out
  const char* lpstrDeviceType = nullptr;
  const char* lpstrElementName = nullptr;
  const char* lpstrAlias = nullptr;
};

// Text read into lpstrReturn (dwRetSize bytes, terminator included). For MCI_INFO_BARCODE the
// caller passes null and 0, and the driver sets lpstrReturn to its own text (valid until the next
// command on this object) and dwRetSize to the text's length.
struct MCI_INFO_PARMS {
  std::uintptr_t dwCallback = 0;
  char* lpstrReturn = nullptr;
  std::uint32_t dwRetSize = 0;
};

struct MCI_STATUS_PARMS {
  std::uintptr_t dwCallback = 0;
  std::uintptr_t dwReturn = 0;  // out
  std::uint32_t dwItem = 0;
  std::uint32_t dwTrack = 0;
};

// 0xC03: the first word has no meaning; the second is the display state.
struct MCI_PLXCTRL_DISPLAY_PARMS {
  std::uintptr_t dwCallback = 0;
  std::uint32_t dwDisplayState = 0;
};

// 0xC04, flags = device group mask: dwReturn is set nonzero when a device of the group is
// connected. Result 622 when no device of that group is present.
struct MCI_PLXCTRL_CONNECTED_PARMS {
  std::uintptr_t dwCallback = 0;
  std::uint32_t dwReturn = 0;  // out
};

// 0xC05 (configuration word, remap code, or a word without meaning for direct record).
struct MCI_PLXCTRL_SETEX_PARMS {
  std::uintptr_t dwCallback = 0;
  std::uint32_t dwValue = 0;
};

// 0xC10.
struct MCI_PLXCTRL_PREFERRED_PARMS {
  std::uintptr_t dwCallback = 0;
  std::uint32_t dwPreferred = 0;
};

// 0xC0F takes one std::uint32_t as its whole block: 0 in, nonzero out when a preferred device was
// activated.

class VEXA_API VexaControlDevice {
 public:
  VexaControlDevice();
  VexaControlDevice(const VexaControlDevice&) = delete;
  VexaControlDevice& operator=(const VexaControlDevice&) = delete;
  virtual ~VexaControlDevice();

  virtual std::uint32_t Open(MCI_OPEN_PARMS* parameters);
  virtual std::uint32_t Close(std::uint32_t command, std::uint32_t flags, MCI_GENERIC_PARMS* parameters);
  virtual std::uint32_t SendCommand(std::uint32_t command, std::uint32_t flags, void* parameters);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
