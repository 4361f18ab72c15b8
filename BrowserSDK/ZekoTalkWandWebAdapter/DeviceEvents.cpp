/*
 * Translates controller notifications into JSON messages and hands them to the app's pipe writer.
 * Button events go through the kButtons table to a browser event code; device changes carry a name
 * read through DeviceCommands. Both kinds are dropped while no sender is registered. The last name
 * read on arrival is kept under nameMutex_, so that a removal can still report it.
 */
#include "ZekoTalkWandWebAdapter/DeviceEvents.h"

#include <memory>

#include <json/value.h>

#include "ZekoTalkWandWebAdapter/AdapterLog.h"
#include "ZekoTalkWandWebAdapter/Protocol.h"
#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "ZekoTalkWandWebAdapter/ZekoTalkWandWebAdapterApp.h"
#include "runtime/UtfConversion.h"

namespace adapter {

namespace member = protocol::member;

namespace {

// One button's log name and browser code; the position in kButtons is the controller's button
// code, so entries must keep their order.
struct ButtonEntry {
  const char16_t* name;
  std::int32_t pressedCode;  // the released code is one more
};

// Indexed by button code; code 0 is no button.
constexpr ButtonEntry kButtons[] = {
    {u"", -1},
    {u"Stop", 1},
    {u"Record", 5},
    {u"Play", 3},
    {u"PlayStopToggle", 17},
    {u"Trigger", 19},
    {u"Instruction", 21},
    {u"Insert", 7},
    {u"EOL", 9},
    {u"FastRewind", 11},
    {u"FastForward", 13},
    {u"Command", 15},
    {u"Function1", 23},
    {u"Function2", 25},
    {u"Function3", 27},
    {u"Function4", 29},
    {u"Smart1", 31},
    {u"Smart2", 33},
};

// Gives null for code 0, negative codes and codes past the table, so callers need only one check.
// With 18 entries, 1 to 17 are found.
const ButtonEntry* FindButton(DeviceEvents::ButtonCode button) {
  const auto index = static_cast<std::int32_t>(button);
  if (index <= 0 || index >= static_cast<std::int32_t>(std::size(kButtons))) {
    return nullptr;
  }
  return &kButtons[index];
}

}  // namespace

const char16_t* DeviceEvents::ButtonName(ButtonCode button) {
  const ButtonEntry* entry = FindButton(button);
  return entry != nullptr ? entry->name : u"";
}

const char16_t* DeviceEvents::SourceName(ButtonSource source) {
  switch (source) {
    case ButtonSource::Microphone:
      return u"Microphone";
    case ButtonSource::FootControl:
      return u"FootControl";
    case ButtonSource::Mobile:
      return u"TalkWandMobile";
    default:
      return u"";
  }
}

std::int32_t DeviceEvents::mapButtonControllerEvent(ButtonCode button, ButtonSource /*source*/, std::int32_t released) {
  TRACE_SCOPE_EXIT("mapButtonControllerEvent", "Exit mapButtonControllerEvent");
  ADAPTER_LOG_TRACE(app_.Logger(), u"mapButtonControllerEvent", u"Enter mapButtonControllerEvent");
  const ButtonEntry* entry = FindButton(button);
  if (entry == nullptr) {
    return -1;
  }
  // Pressed codes are all odd and distinct, so adding one for a release never meets another
  // button's code. Record is 5 when pressed and 6 when released.
  return entry->pressedCode + (released != 0 ? 1 : 0);
}

std::int32_t DeviceEvents::ButtonEvent(ButtonCode button, ButtonSource source, std::int32_t released) {
  TRACE_SCOPE("ButtonEvent");
  constexpr const char16_t* kFunction = u"ButtonEvent";
  ILogger& logger = app_.Logger();
  ADAPTER_LOG_TRACE(logger, kFunction, u"ENTER");
  // Logged before the sender check, so presses show in the trace even with no browser registered.
  // The last digit is 1 for a press and 0 for a release, the reverse of released.
  ADAPTER_LOG_TRACE(logger, kFunction,
                    std::u16string(ButtonName(button)) + u"  of " + SourceName(source) + (released != 0 ? u"0" : u"1"));

  const std::uint32_t senderId = app_.RegisteredSenderId();
  if (senderId == protocol::kNoRegisteredSender) {
    return 0;
  }
  const std::int32_t eventCode = mapButtonControllerEvent(button, source, released);
  // A button outside the table is ignored, and the notification still returns 0.
  if (eventCode == -1) {
    return 0;
  }
  auto message = std::make_unique<Json::Value>(Json::objectValue);
  (*message)[member::kType] = protocol::ButtonEvent;
  (*message)[member::kSenderId] = senderId;
  (*message)[member::kDeviceEventCode] = eventCode;
  (*message)[member::kDeviceEventSourceCode] = static_cast<std::int32_t>(source);
  // Ownership of the message moves to the app here; message is null afterwards and must not be
  // used.
  app_.WriteResponseToPipe(std::move(message));
  ADAPTER_LOG_TRACE(logger, u"ControlDevice", u"EXIT");
  return 0;
}

void DeviceEvents::OnError(std::int32_t code) {
  ADAPTER_LOG_TRACE(app_.Logger(), u"ButtonEvent",
                    u"Error from ButtonController: " + runtime::Utf8ToUtf16Replacing(std::to_string(code)));
}

// Shared by arrival, removal and default-device changes; function only labels the trace line. A
// name that cannot be converted strictly goes out as an empty string.
void DeviceEvents::SendDeviceChanged(std::int32_t code, const std::u16string& name, const char16_t* function) {
  const std::uint32_t senderId = app_.RegisteredSenderId();
  if (senderId == protocol::kNoRegisteredSender) {
    return;
  }
  auto message = std::make_unique<Json::Value>(Json::objectValue);
  (*message)[member::kType] = protocol::DeviceChangedEvent;
  (*message)[member::kSenderId] = senderId;
  (*message)[member::kDeviceChangedEventCode] = code;
  (*message)[member::kDeviceName] = runtime::Utf16ToUtf8Strict(name).value_or(std::string());
  app_.WriteResponseToPipe(std::move(message));
  ADAPTER_LOG_TRACE(app_.Logger(), function, u"EXIT");
}

bool DeviceEvents::RememberDeviceName() {
  std::u16string name;
  return ReadAndRememberDeviceName(name);
}

bool DeviceEvents::ReadAndRememberDeviceName(std::u16string& name) {
  // The name is read before nameMutex_ is taken, so that mutex is not held while waiting for the
  // controller.
  if (!app_.Commands().GetNameOfDevice(name)) {
    return false;
  }
  std::lock_guard lock(nameMutex_);
  // An empty name that was read successfully is stored too and replaces the earlier one.
  lastKnownDeviceName_ = name;
  return true;
}

// Returns a copy made under the lock, so the caller can use it while another thread stores a new
// name.
std::u16string DeviceEvents::LastKnownDeviceName() {
  std::lock_guard lock(nameMutex_);
  return lastKnownDeviceName_;
}

void DeviceEvents::OnDeviceAdded() {
  constexpr const char16_t* kFunction = u"OnDeviceAdded";
  std::u16string name;
  // Without a readable name neither a log line nor a message is produced, and the remembered name
  // stays.
  if (!ReadAndRememberDeviceName(name)) {
    return;
  }
  TRACE_VARIABLE("Connected device :", "%s", runtime::Utf16ToUtf8Strict(name).value_or(std::string()).c_str());
  ADAPTER_LOG_INFO(app_.Logger(), kFunction, u"Connected " + name);
  SendDeviceChanged(kDeviceConnected, name, kFunction);
}

void DeviceEvents::OnDeviceRemoved() {
  constexpr const char16_t* kFunction = u"OnDeviceRemoved";
  std::u16string name;
  // Reads without remembering: ReadAndRememberDeviceName would overwrite the stored name with an
  // empty one just before it is needed below.
  if (!app_.Commands().GetNameOfDevice(name)) {
    return;
  }
  // An unplugged device usually has no name any more: report the one it had.
  if (name.empty()) {
    name = LastKnownDeviceName();
  }
  TRACE_VARIABLE("Disconnected device :", "%s", runtime::Utf16ToUtf8Strict(name).value_or(std::string()).c_str());
  ADAPTER_LOG_INFO(app_.Logger(), kFunction, u"Disonnected " + name);
  SendDeviceChanged(kDeviceDisconnected, name, kFunction);
}

void DeviceEvents::OnDefaultAudioDeviceChanged(AudioDeviceKind kind) {
  constexpr const char16_t* kFunction = u"OnDefaultAudioDeviceChanged";
  // Changes of other kinds of audio device are not passed on.
  if (kind != AudioDeviceKind::Recording) {
    return;
  }
  TRACE_VARIABLE("Device source:", "%s", "Recording");
  ADAPTER_LOG_INFO(app_.Logger(), kFunction, std::u16string(u"Default ") + u"Recording" + u" device changed");
  // Reported as a connection under a fixed name; the controller is not asked and the remembered
  // name is not touched.
  SendDeviceChanged(kDeviceConnected, u"DefaultDevice", kFunction);
}

}  // namespace adapter
