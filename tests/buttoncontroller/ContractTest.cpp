#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "buttoncontroller/ButtonControllerFactory.h"
#include "buttoncontroller/ButtonControllerTypes.h"
#include "buttoncontroller/IButtonController.h"
#include "buttoncontroller/IControlNotifySink.h"
#include "buttoncontroller/ILogger.h"

namespace Zelcor::Capture::Internal {
namespace {

// ---- Enumerations -------------------------------------------------------------------------------

struct EnumeratorValue {
  const char* name;
  std::int32_t actual;
  std::int32_t expected;
};

template <typename Enum>
EnumeratorValue MakeEnumeratorValue(const char* name, Enum enumerator, std::int32_t expected) {
  static_assert(std::is_enum_v<Enum> && std::is_same_v<std::underlying_type_t<Enum>, std::int32_t>,
                "every enumeration crosses the boundary as a signed 32-bit integer");
  return {name, static_cast<std::int32_t>(enumerator), expected};
}

#define ENUMERATOR(enumerator, expected) MakeEnumeratorValue(#enumerator, enumerator, expected)

TEST(ButtonControllerContract, EnumeratorsHaveTheirAgreedValues) {
  const EnumeratorValue values[] = {
      ENUMERATOR(ButtonControllerResult::Success, 0),
      ENUMERATOR(ButtonControllerResult::Failed, 1),
      ENUMERATOR(ButtonControllerResult::InvalidArgument, 2),
      ENUMERATOR(ButtonControllerResult::DeviceNotOpen, 5),
      ENUMERATOR(ButtonControllerResult::DeviceNotClosed, 6),
      ENUMERATOR(ButtonControllerResult::MixerError, 9),
      ENUMERATOR(ButtonControllerResult::StringConversionError, 11),
      ENUMERATOR(ButtonControllerResult::NotSupported, 12),
      ENUMERATOR(ButtonControllerResult::NotImplemented, 20),
      ENUMERATOR(ButtonControllerResult::DeviceNotConnected, 24),

      ENUMERATOR(ButtonCode::Stop, 1),
      ENUMERATOR(ButtonCode::Record, 2),
      ENUMERATOR(ButtonCode::Play, 3),
      ENUMERATOR(ButtonCode::PSToggle, 4),
      ENUMERATOR(ButtonCode::Trigger, 5),
      ENUMERATOR(ButtonCode::Instruction, 6),
      ENUMERATOR(ButtonCode::Insert, 7),
      ENUMERATOR(ButtonCode::EOL, 8),
      ENUMERATOR(ButtonCode::FastRewind, 9),
      ENUMERATOR(ButtonCode::FastForward, 10),
      ENUMERATOR(ButtonCode::Cmd, 11),
      ENUMERATOR(ButtonCode::Function1, 12),
      ENUMERATOR(ButtonCode::Function2, 13),
      ENUMERATOR(ButtonCode::Function3, 14),
      ENUMERATOR(ButtonCode::Function4, 15),
      ENUMERATOR(ButtonCode::Smart1, 16),
      ENUMERATOR(ButtonCode::Smart2, 17),

      ENUMERATOR(ButtonSource::Microphone, 0),
      ENUMERATOR(ButtonSource::FootControl, 1),
      ENUMERATOR(ButtonSource::Mobile, 2),

      ENUMERATOR(AudioDeviceKind::Recording, 0),
      ENUMERATOR(AudioDeviceKind::Other, 1),

      ENUMERATOR(VexaXAudioLEDState::Default, 1),
      ENUMERATOR(VexaXAudioLEDState::Stop, 2),
      ENUMERATOR(VexaXAudioLEDState::Play, 3),
      ENUMERATOR(VexaXAudioLEDState::RecordInsert, 6),
      ENUMERATOR(VexaXAudioLEDState::Record, 7),
      ENUMERATOR(VexaXAudioLEDState::RecordBlink, 9),
      ENUMERATOR(VexaXAudioLEDState::Cmd, 10),
      ENUMERATOR(VexaXAudioLEDState::CmdBlink, 11),

      ENUMERATOR(SessionEnvironment::Invalid, -1),
      ENUMERATOR(SessionEnvironment::Local, 0),
      ENUMERATOR(SessionEnvironment::Citrix, 1),
      ENUMERATOR(SessionEnvironment::RDS, 2),
      ENUMERATOR(SessionEnvironment::VMware, 3),

      ENUMERATOR(DeviceParam::FootControlHandsFreeMode, 0),
      ENUMERATOR(DeviceParam::BarcodeString, 1),

      ENUMERATOR(LogLevel::Error, 0),
      ENUMERATOR(LogLevel::Warning, 1),
      ENUMERATOR(LogLevel::Info, 2),
      ENUMERATOR(LogLevel::Trace, 3),
  };
  for (const EnumeratorValue& value : values) {
    EXPECT_EQ(value.actual, value.expected) << value.name;
  }
}

#undef ENUMERATOR

// ---- Order of the virtual operations ------------------------------------------------------------

#if !defined(__x86_64__) && !defined(__i386__)
#error "VtableEntry reads the x86 layout of the Itanium C++ ABI"
#endif

// Itanium C++ ABI (g++ and clang on Linux): a pointer to a virtual member function holds one plus the
// byte offset of its entry in the virtual table. Returns that entry's index, -1 for a non-virtual
// function. The explicitly given signature turns a changed parameter list into a compile error.
template <typename Signature, typename Class>
std::ptrdiff_t VtableEntry(Signature Class::*operation) {
  struct Representation {
    std::uintptr_t pointer;
    std::ptrdiff_t adjustment;
  };
  const auto representation = std::bit_cast<Representation>(operation);
  if ((representation.pointer & 1U) == 0) {
    return -1;
  }
  return static_cast<std::ptrdiff_t>((representation.pointer - 1) / sizeof(void*));
}

struct SlotOfOperation {
  int slot;
  const char* name;
  std::ptrdiff_t entry;
};

// A virtual destructor in slot 0 fills the first two Itanium entries (complete and deleting
// destructor), so slot s >= 1 is entry s + 1; without one, slot s is entry s.
template <std::size_t Count>
void ExpectSlots(const char* interfaceName, const SlotOfOperation (&operations)[Count], bool destructorInSlotZero) {
  for (const SlotOfOperation& operation : operations) {
    const std::ptrdiff_t expectedEntry = destructorInSlotZero ? operation.slot + 1 : operation.slot;
    EXPECT_EQ(operation.entry, expectedEntry) << interfaceName << "::" << operation.name;
  }
}

static_assert(std::has_virtual_destructor_v<IButtonController> && !std::is_destructible_v<IButtonController>,
              "a controller is destroyed through its virtual destructor, but only by the factory");
static_assert(std::has_virtual_destructor_v<IControlNotifySink>);
static_assert(!std::is_destructible_v<ILogger>, "the library must not be able to destroy the host's logger");
static_assert(
    std::is_same_v<decltype(&ButtonControllerFactory::CreateButtonController), IButtonController* (*)(ILogger*)>);
static_assert(std::is_same_v<decltype(&ButtonControllerFactory::DeleteButtonController), void (*)(IButtonController*)>);

TEST(ButtonControllerContract, EveryOperationSitsInItsSlotWithItsSignature) {
  using C = IButtonController;
  using R = ButtonControllerResult;
  using Text = const char16_t*;
  const SlotOfOperation controller[] = {
      {1, "Activate", VtableEntry<R()>(&C::Activate)},
      {2, "ActivatePrevious", VtableEntry<R()>(&C::ActivatePrevious)},
      {3, "Deactivate", VtableEntry<R()>(&C::Deactivate)},
      {4, "Open", VtableEntry<R(IControlNotifySink*)>(&C::Open)},
      {5, "Close", VtableEntry<R()>(&C::Close)},
      {6, "SetDeviceParam", VtableEntry<R(DeviceParam, bool)>(&C::SetDeviceParam)},
      {7, "GetDeviceParam", VtableEntry<R(DeviceParam, bool*)>(&C::GetDeviceParam)},
      {8, "GetEnvironment", VtableEntry<SessionEnvironment()>(&C::GetEnvironment)},
      {9, "GetClientName", VtableEntry<R(Text*)>(&C::GetClientName)},
      {10, "GetVendorID", VtableEntry<R(std::int32_t*)>(&C::GetVendorID)},
      {11, "GetProductID", VtableEntry<R(std::int32_t*)>(&C::GetProductID)},
      {12, "GetDeviceName", VtableEntry<R(Text*)>(&C::GetDeviceName)},
      {13, "GetFirmwareVersion", VtableEntry<R(Text*)>(&C::GetFirmwareVersion)},
      {14, "GetSerialNumber", VtableEntry<R(Text*)>(&C::GetSerialNumber)},
      {15, "Remap", VtableEntry<R(ButtonCode, bool)>(&C::Remap)},
      {16, "SetLEDState", VtableEntry<R(VexaXAudioLEDState)>(&C::SetLEDState)},
      {17, "ActivatePreferred", VtableEntry<R(std::int32_t*)>(&C::ActivatePreferred)},
      {18, "SetPreferred", VtableEntry<R(std::int32_t)>(&C::SetPreferred)},
      {19, "GetExtendedDeviceInfo", VtableEntry<R(Text*, Text*, Text*)>(&C::GetExtendedDeviceInfo)},
      {20, "SetControlDevice", VtableEntry<void(VexaControlDevice*)>(&C::SetControlDevice)},
  };
  ExpectSlots("IButtonController", controller, true);

  using S = IControlNotifySink;
  const SlotOfOperation sink[] = {
      {1, "OnButtonPressed", VtableEntry<void(ButtonCode, ButtonSource)>(&S::OnButtonPressed)},
      {2, "OnButtonReleased", VtableEntry<void(ButtonCode, ButtonSource)>(&S::OnButtonReleased)},
      {3, "OnBarCodeScanned", VtableEntry<void(Text)>(&S::OnBarCodeScanned)},
      {4, "OnError", VtableEntry<void(std::int32_t)>(&S::OnError)},
      {5, "OnDeviceAdded", VtableEntry<void(ButtonSource)>(&S::OnDeviceAdded)},
      {6, "OnDeviceRemoved", VtableEntry<void(ButtonSource)>(&S::OnDeviceRemoved)},
      {7, "OnDefaultAudioDeviceChanged", VtableEntry<void(AudioDeviceKind)>(&S::OnDefaultAudioDeviceChanged)},
  };
  ExpectSlots("IControlNotifySink", sink, true);

  using L = ILogger;
  const SlotOfOperation logger[] = {
      {0, "Log", VtableEntry<void(std::int32_t, Text, Text, Text, Text, std::int32_t)>(&L::Log)},
      {1, "GetLogLevel", VtableEntry<int()>(&L::GetLogLevel)},
  };
  ExpectSlots("ILogger", logger, false);
}

// ---- Optional sink operations -------------------------------------------------------------------

// Implements only what a sink must implement, and records every call it receives.
class RequiredOperationsSink final : public IControlNotifySink {
 public:
  std::vector<std::string> calls;

  void OnButtonPressed(ButtonCode, ButtonSource) override { calls.emplace_back("OnButtonPressed"); }
  void OnButtonReleased(ButtonCode, ButtonSource) override { calls.emplace_back("OnButtonReleased"); }
  void OnBarCodeScanned(const char16_t*) override { calls.emplace_back("OnBarCodeScanned"); }
  void OnError(std::int32_t) override { calls.emplace_back("OnError"); }
};

TEST(ButtonControllerContract, SinkWithoutTheOptionalOperationsIgnoresThem) {
  RequiredOperationsSink sink;
  IControlNotifySink& asSeenByTheLibrary = sink;

  asSeenByTheLibrary.OnDeviceAdded(ButtonSource::Microphone);
  asSeenByTheLibrary.OnDeviceRemoved(ButtonSource::FootControl);
  asSeenByTheLibrary.OnDefaultAudioDeviceChanged(AudioDeviceKind::Recording);

  EXPECT_EQ(sink.calls, std::vector<std::string>{});
}

}  // namespace
}  // namespace Zelcor::Capture::Internal
