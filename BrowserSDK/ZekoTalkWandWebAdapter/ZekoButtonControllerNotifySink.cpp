#include "ZekoTalkWandWebAdapter/ZekoButtonControllerNotifySink.h"

#include "ZekoTalkWandWebAdapter/ZekoTalkWandWebAdapterApp.h"

namespace adapter {

// Each call comes from the library's notification thread; nothing may escape back into it.

void ZekoButtonControllerNotifySink::OnButtonPressed(ButtonCode button, ButtonSource source) {
  try {
    app_.Events().ButtonEvent(button, source, 0);
  } catch (...) {
  }
}

void ZekoButtonControllerNotifySink::OnButtonReleased(ButtonCode button, ButtonSource source) {
  try {
    app_.Events().ButtonEvent(button, source, 1);
  } catch (...) {
  }
}

void ZekoButtonControllerNotifySink::OnBarCodeScanned(const char16_t* /*barcode*/) {}

void ZekoButtonControllerNotifySink::OnError(std::int32_t code) {
  try {
    app_.Events().OnError(code);
  } catch (...) {
  }
}

void ZekoButtonControllerNotifySink::OnDeviceAdded(ButtonSource /*source*/) {
  try {
    app_.Events().OnDeviceAdded();
  } catch (...) {
  }
}

void ZekoButtonControllerNotifySink::OnDeviceRemoved(ButtonSource /*source*/) {
  try {
    app_.Events().OnDeviceRemoved();
  } catch (...) {
  }
}

void ZekoButtonControllerNotifySink::OnDefaultAudioDeviceChanged(AudioDeviceKind kind) {
  try {
    app_.Events().OnDefaultAudioDeviceChanged(kind);
  } catch (...) {
  }
}

}  // namespace adapter
