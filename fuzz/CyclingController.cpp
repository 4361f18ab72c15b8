/*
 * Plays scripted answers in place of a real device. Operations with a varying outcome go through
 * Next, which advances the shared counter calls_ and returns or throws by its value; the getters
 * with fixed answers leave the counter alone. Some outputs are picked from the same counter with
 * other periods, so outcomes and values meet in changing combinations.
 */
#include "CyclingController.h"

#include <stdexcept>

namespace {

constexpr std::size_t kCycle = 5;
// Covers a plain name, an empty one, and one with non-ASCII letters and a character that takes two
// char16_t units.
constexpr const char16_t* kNames[] = {u"TalkWand III", u"", u"\u00c9l\u00e8ve \U0001F3A4"};

// Vendors that get a prefix, and one that gets none.
constexpr std::int32_t kVendors[] = {ZELCOR_VENDOR_ID, 1972, 2321, 5592, 4660};

}  // namespace

// The counter moves on before the outcome is chosen, so throwing calls count too and the cycle
// cannot stick. Step 7 gives 7 % 5 = 2, DeviceNotOpen.
CyclingController::ButtonControllerResult CyclingController::Next() {
  switch (Step() % kCycle) {
    case 0:
    case 1:
      return ButtonControllerResult::Success;
    case 2:
      return ButtonControllerResult::DeviceNotOpen;
    case 3:
      throw std::runtime_error("simulated driver failure");
    default:
      // An int is not a std::exception, so only a handler such as catch (...) stops it.
      throw 17;
  }
}

// The output is written after Next: a throw leaves it untouched, while DeviceNotOpen still sets
// it.
CyclingController::ButtonControllerResult CyclingController::GetDeviceParam(DeviceParam, bool* value) {
  const ButtonControllerResult result = Next();
  *value = true;
  return result;
}

CyclingController::ButtonControllerResult CyclingController::GetClientName(const char16_t** clientName) {
  *clientName = u"fuzz-client";
  return ButtonControllerResult::Success;
}

CyclingController::ButtonControllerResult CyclingController::GetVendorID(std::int32_t* vendorId) {
  const std::size_t step = calls_;
  const ButtonControllerResult result = Next();
  *vendorId = kVendors[step % std::size(kVendors)];
  return result;
}

CyclingController::ButtonControllerResult CyclingController::GetProductID(std::int32_t* productId) {
  *productId = 0x1234;
  return ButtonControllerResult::Success;
}

// The name is chosen before Next advances the counter and is set even when Next throws: step 3
// stores "TalkWand III" and then throws.
CyclingController::ButtonControllerResult CyclingController::GetDeviceName(const char16_t** deviceName) {
  *deviceName = kNames[calls_ % std::size(kNames)];
  return Next();
}

CyclingController::ButtonControllerResult CyclingController::GetFirmwareVersion(const char16_t** firmwareVersion) {
  *firmwareVersion = u"1.2";
  return ButtonControllerResult::Success;
}

CyclingController::ButtonControllerResult CyclingController::GetSerialNumber(const char16_t** serialNumber) {
  *serialNumber = u"TW3-FUZZ";
  return ButtonControllerResult::Success;
}

CyclingController::ButtonControllerResult CyclingController::SetLEDState(VexaXAudioLEDState state) {
  const ButtonControllerResult result = Next();
  // A failed or throwing call keeps the earlier state, so LedState() shows only accepted changes.
  if (result == ButtonControllerResult::Success) {
    ledState_ = static_cast<std::int32_t>(state);
  }
  return result;
}

CyclingController::ButtonControllerResult CyclingController::ActivatePreferred(std::int32_t* activated) {
  const std::size_t step = calls_;
  const ButtonControllerResult result = Next();
  *activated = step % 2 == 0 ? 1 : 0;
  return result;
}

CyclingController::ButtonControllerResult CyclingController::GetExtendedDeviceInfo(const char16_t** deviceName,
                                                                                   const char16_t** deviceIdentifier,
                                                                                   const char16_t** firmwareVersion) {
  // Saved first because Next changes calls_. Success does not imply filled outputs: step 11
  // succeeds (11 % 5 = 1) but leaves them untouched (11 % 4 = 3).
  const std::size_t step = calls_;
  const ButtonControllerResult result = Next();
  // Every fourth call reports no device connected: the outputs stay untouched.
  if (step % 4 != 3) {
    *deviceName = kNames[step % std::size(kNames)];
    *deviceIdentifier = u"TW3-FUZZ";
    *firmwareVersion = u"1.2";
  }
  return result;
}
