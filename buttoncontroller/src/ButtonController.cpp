/*
 * Carries the host's calls to a ButtonDevice and turns exceptions into result codes, logging
 * progress and failures on the way. A typical operation enters Guarded, takes operationLock_,
 * starts a function trace, checks its arguments and the open state, and hands the work to device_.
 * Open creates device_ when there is none and a successful Close removes it, so device operations
 * in between depend on that order. Operations call each other with operationLock_ held (Close
 * calls SetLEDState and Deactivate), so it has to be a lock that its own thread can take again.
 */
#include "ButtonController.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "ButtonDevice.h"
#include "ZeKoFunctionTrace.h"
#include "ZeKoLogger.h"
#include "runtime/ErrorBoundary.h"

namespace Zelcor::Capture::Internal {

namespace {

// Log records carry the interface's name as their class name, not the name of the implementing
// class.
constexpr const char16_t* kClass = u"IButtonController";
constexpr const char16_t* kModule = u"ZeKoButton";

// The session kind that needs a VMware session reference while a controller lives.
constexpr std::int32_t kVMwareSessionKind = 3;

// Device groups that count as "a device is connected".
constexpr std::uint32_t kAnyDeviceGroup = 0;
constexpr std::uint32_t kOtherDeviceGroup = 3;

// Remap compares the whole model name with this text, so a name that differs in a suffix or in
// letter case does not match.
constexpr const char16_t* kRemappableModel = u"TalkWandIII-NS";

// Set once the session information has been logged; while set, new controllers skip collecting
// it (and so take no VMware reference).
std::atomic<bool> systemInformationLogged{false};

// The driver's number goes into the log text alone; the operations that use this answer the host
// with Failed.
std::u16string DriverError(std::uint32_t result) {
  return ZeKoLogger::DecimalUnsigned(result);
}

}  // namespace

// logger_ is created even when hostLogger is null, which is why the other methods use it without a
// null check.
ButtonController::ButtonController(ILogger* hostLogger) : logger_(std::make_unique<ZeKoLogger>(kModule, hostLogger)) {
  ZeKoFunctionTrace trace(logger_.get(), kClass, u"ButtonController", __LINE__);
  // Starts the session data from zero. A controller that returns early below then does not hold a
  // leftover session kind of 3, which would make the destructor release a VMware reference that
  // was never taken.
  std::memset(&sysInfo_, 0, sizeof sysInfo_);
  // The flag is shared by the whole process. If controller A has collected the information, a
  // controller B made while A lives returns here and takes no session reference.
  if (hostLogger == nullptr || systemInformationLogged.load()) {
    return;
  }
  // The audio library logs through the controller's logger, under its lock and level.
  if (!ZkaSessionMixer::UpdateClients(&sysInfo_, logger_.get())) {
    // A failure here or in the next step is logged and construction goes on, so the controller is
    // still usable for device work.
    Error(u"ZkaSessionMixer::UpdateClients failed", u"ButtonController", __LINE__);
  }
  if (!ZkaSessionMixer::LogSysInfo(&sysInfo_, logger_.get())) {
    Error(u"ZkaSessionMixer::LogSysInfo failed", u"ButtonController", __LINE__);
  }
  systemInformationLogged.store(true);
  // The reference taken here is paired with the release in the destructor, which tests the same
  // field. A change to this condition has to be made in both places.
  if (sysInfo_.sessionKind == kVMwareSessionKind) {
    logger_->Trace(u"Calling ZkaSessionMixer::AddRefSessionVMware()", kClass, u"ButtonController", __LINE__);
    const unsigned count = ZkaSessionMixer::AddRefSessionVMware(&sysInfo_, logger_.get(), 1);
    Info(u"Session ref count after AddRefSessionVMware() = " + ZeKoLogger::DecimalUnsigned(count), u"ButtonController",
         __LINE__);
  }
}

// The order matters: the device goes first because its notification thread can still call back
// into this controller, then the untaken driver object, then the session reference. logger_ is a
// member and so outlives this body, which keeps logging possible throughout.
ButtonController::~ButtonController() {
  // A destructor is noexcept by default, so an exception that left it would end the process. One
  // thrown part way is stopped here, and the steps after it are skipped.
  runtime::ContainExceptions("the host deletes the controller across the library boundary", [this] {
    // Lets the next controller collect the session information again. Destroying any controller
    // clears the flag for the whole process, even while others still live.
    systemInformationLogged.store(false);
    std::unique_ptr<ButtonDevice> device;
    {
      std::lock_guard lock(operationLock_);
      // Emptying device_ under the lock means that a re-activation waiting for the lock finds no
      // device when it gets it and answers DeviceNotOpen, rather than using one that is being
      // destroyed.
      device = std::move(device_);
    }
    // Destroyed without the lock: destroying the device waits for the notification thread,
    // which may itself be waiting for the lock to run a re-activation.
    device.reset();
    // Deletes a driver object from SetControlDevice that no ButtonDevice took. One that was taken
    // has already left this pointer.
    pendingControlDevice_.reset();
    if (sysInfo_.sessionKind == kVMwareSessionKind) {
      logger_->Trace(u"Calling ZkaSessionMixer::ReleaseSessionVMware()", kClass, u"~ButtonController", __LINE__);
      const unsigned count = ZkaSessionMixer::ReleaseSessionVMware(&sysInfo_, logger_.get(), 1);
      Info(u"Session ref count after ReleaseSessionVMware() = " + ZeKoLogger::DecimalUnsigned(count),
           u"~ButtonController", __LINE__);
    }
  });
}

// Runs the body of an operation and passes its result through unchanged. The lambda takes
// operationLock_ itself, so when it throws, unwinding has released that lock before the handler
// runs and logs.
template <typename Operation>
ButtonControllerResult ButtonController::Guarded(const char16_t* functionName, Operation&& operation) noexcept {
  // Nothing may cross the library boundary as an exception; the host gets Failed instead.
  try {
    return operation();
  } catch (...) {
    // Building the text or calling the logger can throw too, for instance when memory is short.
    // Without this inner guard such an exception would leave a noexcept function and end the
    // process.
    runtime::ContainExceptions("a failure that cannot be logged is still answered with Failed",
                               [this, functionName] { Error(u"Unspecified error", functionName, __LINE__); });
    return ButtonControllerResult::Failed;
  }
}

// The logger receives a pointer into text, which is often a temporary built by the caller. It
// lives until this call returns, so the pointer is good for the length of the call and no longer.
void ButtonController::Info(const std::u16string& text, const char16_t* functionName, std::int32_t line) {
  logger_->Info(text.c_str(), kClass, functionName, line);
}

void ButtonController::Error(const std::u16string& text, const char16_t* functionName, std::int32_t line) {
  logger_->Error(text.c_str(), kClass, functionName, line);
}

// Any answer of IsClosed other than 1 counts as open. Callers hold operationLock_, so device_
// cannot be taken away between this test and its use.
bool ButtonController::IsOpen() const {
  return device_ && device_->IsClosed() != 1;
}

// Requires a non-null device_; ReadyForGetter checks that first. Both groups are queried every
// time and a connection in either one is enough. The two answered flags are not consulted: the
// connected flags start as false and decide alone.
bool ButtonController::IsDeviceConnected() {
  bool anyConnected = false;
  bool anyAnswered = false;
  device_->IsDeviceGroupConnected(kAnyDeviceGroup, anyConnected, anyAnswered);
  bool otherConnected = false;
  bool otherAnswered = false;
  device_->IsDeviceGroupConnected(kOtherDeviceGroup, otherConnected, otherAnswered);
  if (anyConnected || otherConnected) {
    return true;
  }
  // Logged as information, not as an error, because the getters report this case to the host as
  // Success.
  Info(u"No device connected", u"IsDeviceConnected", __LINE__);
  return false;
}

// Returns true when the getter may read from the device. On false, result holds what the getter
// must return: DeviceNotOpen when nothing is open, Success when it is open but no hardware is
// connected. The sink test makes this stricter than IsOpen, so after Open with a null sink
// SetLEDState can still reach the device while GetVendorID answers DeviceNotOpen.
bool ButtonController::ReadyForGetter(const char16_t* functionName, ButtonControllerResult& result) {
  // Without a sink, Open was given nothing to report to, so the device does not count as open.
  if (!device_ || device_->IsClosed() == 1 || sink_ == nullptr) {
    Error(u"Device not open", functionName, __LINE__);
    result = ButtonControllerResult::DeviceNotOpen;
    return false;
  }
  if (!IsDeviceConnected()) {
    Info(u"ButtonDevice not connected", functionName, __LINE__);
    result = ButtonControllerResult::Success;
    return false;
  }
  return true;
}

// Activate, ActivatePrevious and Deactivate share one shape: announce, check the device, send one
// command with the notification window as its block, report the outcome.
ButtonControllerResult ButtonController::SwitchDevice(const DeviceSwitch& step) {
  return Guarded(step.functionName, [this, &step] {
    // ActivatePrevious comes through here twice on one thread, once for itself and once for the
    // nested Activate, so this lock is taken a second time while it is held.
    std::lock_guard lock(operationLock_);
    ZeKoFunctionTrace trace(logger_.get(), kClass, step.functionName, __LINE__);
    Info(step.startText, step.functionName, __LINE__);
    if (!IsOpen()) {
      Error(u"Device not open", step.functionName, __LINE__);
      return ButtonControllerResult::DeviceNotOpen;
    }
    if (step.activateFirst) {
      // A failed Activate ends the operation with its own result, and step.command is not sent.
      if (const ButtonControllerResult activated = Activate(); activated != ButtonControllerResult::Success) {
        return activated;
      }
    }
    MCI_GENERIC_PARMS block;
    block.dwCallback = device_->Callback();
    // MCI_WAIT asks the driver to finish the command before returning, so the block can live on
    // the stack and the result is the final one.
    const std::uint32_t result = device_->SendControlCommand(step.command, MCI_WAIT, &block);
    if (result != MCI_SUCCESS) {
      Error(std::u16string(step.failureText) + DriverError(result), step.functionName, __LINE__);
      return ButtonControllerResult::Failed;
    }
    if (step.stopLedAfterwards) {
      // The LED result is dropped: once the driver has accepted the deactivation, the operation
      // reports Success even if the LED could not be changed.
      SetLEDState(VexaXAudioLEDState::Stop);
    }
    Info(step.successText, step.functionName, __LINE__);
    return ButtonControllerResult::Success;
  });
}

ButtonControllerResult ButtonController::Activate() {
  // Both flags are false. Activate is itself the step that activateFirst runs, so setting that
  // flag here would make it call itself without end.
  static const DeviceSwitch step{u"Activate",
                                 u"[Activate] Activating device ...",
                                 MCI_PLXCTRL_ACTIVATE,
                                 u"Device not activated. MCI error is: ",
                                 u"[Activate] Device successfully activated.",
                                 false,
                                 false};
  return SwitchDevice(step);
}

ButtonControllerResult ButtonController::ActivatePrevious() {
  // The first flag is activateFirst: the control device is activated before the driver is asked
  // for the previous one.
  static const DeviceSwitch step{u"ActivatePrevious",
                                 u"[ActivatePrevious] Activating previous device ...",
                                 MCI_PLXCTRL_ACTIVATEPREVIOUS,
                                 u"Previous device not activated. MCI error is: ",
                                 u"[ActivatePrevious] Previous device successfully activated.",
                                 true,
                                 false};
  return SwitchDevice(step);
}

ButtonControllerResult ButtonController::Deactivate() {
  // The second flag is stopLedAfterwards. The LED is set once the driver has accepted the
  // deactivation; after a refusal SwitchDevice returns earlier and leaves the LED as it was.
  static const DeviceSwitch step{u"Deactivate",
                                 u"[Deactivate] Deactivating device ...",
                                 MCI_PLXCTRL_DEACTIVATE,
                                 u"Device not deactivated. MCI error is: ",
                                 u"[Deactivate] Device successfully deactivated.",
                                 false,
                                 true};
  return SwitchDevice(step);
}

// Reuses an existing ButtonDevice that is closed and creates one if there is none. After a failed
// open the device object stays in device_, so the next call tries again with the same object.
ButtonControllerResult ButtonController::Open(IControlNotifySink* sink) {
  return Guarded(u"Open", [this, sink] {
    std::lock_guard lock(operationLock_);
    ZeKoFunctionTrace trace(logger_.get(), kClass, u"Open", __LINE__);
    Info(u"[Open started] Opening device ...", u"Open", __LINE__);
    // Runs on every Open, unlike the collection in the constructor. A failure is logged and does
    // not stop the device from being opened.
    if (ZkaSessionMixer::LogSysInfo(&sysInfo_, logger_.get())) {
      systemInformationLogged.store(true);
    } else {
      Error(u"ZkaSessionMixer::LogSysInfo failed", u"Open", __LINE__);
    }
    // ReadyForGetter reads this copy of the sink; events do not pass through it here, as the
    // device gets the sink through its own Open.
    sink_ = sink;
    if (!device_) {
      // The device takes over a control-driver object handed in by SetControlDevice. The
      // allocation comes before the hand-over, so a failed one leaves the object pending.
      try {
        device_ = std::make_unique<ButtonDevice>(this, logger_.get(), std::move(pendingControlDevice_));
      } catch (...) {
        Error(u"Exception occurred while creating new ButtonDevice instance", kModule, __LINE__);
        return ButtonControllerResult::Failed;
      }
    }
    if (device_->IsClosed() == 1) {
      return ToResult(device_->Open(sink));
    }
    Error(u"Device not closed", u"Open", __LINE__);
    return ButtonControllerResult::DeviceNotClosed;
  });
}

ButtonControllerResult ButtonController::Close() {
  return Guarded(u"Close", [this] {
    // A unique_lock rather than a lock_guard, because the lock has to be released before the
    // device is destroyed further down.
    std::unique_lock lock(operationLock_);
    ZeKoFunctionTrace trace(logger_.get(), kClass, u"Close", __LINE__);
    Info(u"[Close started] Closing device ...", u"Close", __LINE__);
    if (!IsOpen()) {
      Error(u"Device not open", u"Close", __LINE__);
      return ButtonControllerResult::DeviceNotOpen;
    }
    // The LED change and the deactivation come before the driver is closed because both need an
    // open device. Their results are ignored, so a driver that refuses either of them does not
    // keep the host from closing.
    SetLEDState(VexaXAudioLEDState::Stop);
    Deactivate();
    const std::int32_t result = device_->Close();
    if (result != 0) {
      Error(u"Close device failed", u"Close", __LINE__);
      // The device stays in device_, so the host can call Close again.
      return ToResult(result);
    }
    // From here on IsOpen is false for anyone who takes the lock, so a waiting re-activation ends
    // with DeviceNotOpen and the notification thread can finish.
    std::unique_ptr<ButtonDevice> closedDevice = std::move(device_);
    // Destroyed without the lock, as in the destructor: the notification thread may be waiting
    // for it.
    lock.unlock();
    closedDevice.reset();
    Info(u"[Close finished] Device is closed", u"Close", __LINE__);
    return ButtonControllerResult::Success;
  });
}

ButtonControllerResult ButtonController::SetDeviceParam(DeviceParam param, bool value) {
  return Guarded(u"SetDeviceParam", [this, param, value] {
    std::lock_guard lock(operationLock_);
    ZeKoFunctionTrace trace(logger_.get(), kClass, u"SetDeviceParam", __LINE__);
    Info(u"[SetDeviceParam] Setting device param ...", u"SetDeviceParam", __LINE__);
    // The parameter is checked before the open state, so an unknown value gives InvalidArgument
    // even on a closed controller. SetLEDState checks in the opposite order.
    if (param != DeviceParam::FootControlHandsFreeMode && param != DeviceParam::BarcodeString) {
      Error(u"Invalid argument for device parameter", u"SetDeviceParam", __LINE__);
      return ButtonControllerResult::InvalidArgument;
    }
    if (!IsOpen()) {
      Error(u"Device not open", u"SetDeviceParam", __LINE__);
      return ButtonControllerResult::DeviceNotOpen;
    }
    return ToResult(device_->SetDeviceParam(param, value));
  });
}

ButtonControllerResult ButtonController::GetDeviceParam(DeviceParam param, bool* value) {
  return Guarded(u"GetDeviceParam", [this, param, value] {
    std::lock_guard lock(operationLock_);
    ZeKoFunctionTrace trace(logger_.get(), kClass, u"GetDeviceParam", __LINE__);
    Info(u"[GetDeviceParam] Getting device param ...", u"GetDeviceParam", __LINE__);
    if (param != DeviceParam::FootControlHandsFreeMode && param != DeviceParam::BarcodeString) {
      Error(u"Invalid argument for device parameter", u"GetDeviceParam", __LINE__);
      return ButtonControllerResult::InvalidArgument;
    }
    if (value == nullptr) {
      Error(u"Invalid argument for value", u"GetDeviceParam", __LINE__);
      return ButtonControllerResult::InvalidArgument;
    }
    if (!IsOpen()) {
      Error(u"Device not open", u"GetDeviceParam", __LINE__);
      return ButtonControllerResult::DeviceNotOpen;
    }
    // The device writes through the caller's pointer directly; the refusals above leave *value as
    // it was.
    return ToResult(device_->GetDeviceParam(param, value));
  });
}

SessionEnvironment ButtonController::GetEnvironment() {
  // Not a result code, so an unexpected failure answers Invalid.
  constexpr const char* kBoundary = "exceptions must not cross the library boundary";
  return runtime::ContainExceptionsOr(kBoundary, SessionEnvironment::Invalid, [this] {
    std::lock_guard lock(operationLock_);
    ZeKoFunctionTrace trace(logger_.get(), kClass, u"GetEnvironment", __LINE__);
    SessionEnvironment environment = SessionEnvironment::Invalid;
    // Each word brings its own closing quote, since the log text below supplies just the opening
    // one: with Local the record reads [Environment] = 'Local'.
    const char16_t* word = u"Invalid'";
    // The number is mapped case by case instead of cast, so an unexpected one such as 7 is
    // answered as Invalid (-1) and does not reach the host as a value without a name.
    switch (sysInfo_.environment) {
      case 0:
        environment = SessionEnvironment::Local;
        word = u"Local'";
        break;
      case 1:
        environment = SessionEnvironment::Citrix;
        word = u"Citrix'";
        break;
      case 2:
        environment = SessionEnvironment::RDS;
        word = u"RDS'";
        break;
      case 3:
        environment = SessionEnvironment::VMware;
        word = u"VMware'";
        break;
      default:
        break;
    }
    Info(u"[Environment] = '" + std::u16string(word), u"GetEnvironment", __LINE__);
    return environment;
  });
}

ButtonControllerResult ButtonController::GetClientName(const char16_t** clientName) {
  return Guarded(u"GetClientName", [this, clientName] {
    std::lock_guard lock(operationLock_);
    ZeKoFunctionTrace trace(logger_.get(), kClass, u"GetClientName", __LINE__);
    if (clientName == nullptr) {
      Error(u"Invalid argument for clientName", u"GetClientName", __LINE__);
      return ButtonControllerResult::InvalidArgument;
    }
    // This refusal comes before the output is cleared, so *clientName is untouched here, whereas
    // the two failures further down leave it null.
    if (sysInfo_.environment == -1) {
      Error(u"SysInfo returned invalid client session", u"GetClientName", __LINE__);
      return ButtonControllerResult::Failed;
    }
    *clientName = nullptr;
    const char* clientId = nullptr;
    if (CAudioDevice::GetClientID(&clientId) != 0) {
      Error(u"Internal mixer error occurred while trying to get client name", u"GetClientName", __LINE__);
      return ButtonControllerResult::MixerError;
    }
    // The length includes the terminating zero, so an identity of "PC1" gives 4. A null identity
    // gives 0, as strlen must not be called on null.
    const std::size_t maxLength = clientId != nullptr ? std::strlen(clientId) + 1 : 0;
    // The text is converted into the member clientName_, not a local, because the host keeps the
    // pointer after this call has returned.
    if (!ButtonDevice::ConvertText(clientId, maxLength, clientName_)) {
      Error(u"String conversion error", u"GetClientName", __LINE__);
      return ButtonControllerResult::StringConversionError;
    }
    *clientName = clientName_.c_str();
    Info(u"[Client name] = '" + clientName_ + u"'", u"GetClientName", __LINE__);
    return ButtonControllerResult::Success;
  });
}

ButtonControllerResult ButtonController::GetVendorID(std::int32_t* vendorId) {
  return Guarded(u"GetVendorID", [this, vendorId] {
    std::lock_guard lock(operationLock_);
    ZeKoFunctionTrace trace(logger_.get(), kClass, u"GetVendorID", __LINE__);
    if (vendorId == nullptr) {
      Error(u"Invalid argument for vendorID", u"GetVendorID", __LINE__);
      return ButtonControllerResult::InvalidArgument;
    }
    ButtonControllerResult result = ButtonControllerResult::Success;
    if (!ReadyForGetter(u"GetVendorID", result)) {
      // Returns DeviceNotOpen or, with no device connected, Success. In both cases *vendorId keeps
      // the value the caller put there.
      return result;
    }
    return ToResult(device_->GetVendorID(*vendorId));
  });
}

ButtonControllerResult ButtonController::GetProductID(std::int32_t* productId) {
  return Guarded(u"GetProductID", [this, productId] {
    std::lock_guard lock(operationLock_);
    ZeKoFunctionTrace trace(logger_.get(), kClass, u"GetProductID", __LINE__);
    if (productId == nullptr) {
      Error(u"Invalid argument for productID", u"GetProductID", __LINE__);
      return ButtonControllerResult::InvalidArgument;
    }
    ButtonControllerResult result = ButtonControllerResult::Success;
    if (!ReadyForGetter(u"GetProductID", result)) {
      return result;
    }
    return ToResult(device_->GetProductID(*productId));
  });
}

// The text getters differ only in their names, their buffer and the device operation.
ButtonControllerResult ButtonController::ReadDeviceText(const char16_t* functionName,
                                                        const char16_t* invalidArgumentText, const char16_t** output,
                                                        std::u16string& buffer, DeviceTextReader read) {
  return Guarded(functionName, [this, functionName, invalidArgumentText, output, &buffer, read] {
    std::lock_guard lock(operationLock_);
    ZeKoFunctionTrace trace(logger_.get(), kClass, functionName, __LINE__);
    if (output == nullptr) {
      Error(invalidArgumentText, functionName, __LINE__);
      return ButtonControllerResult::InvalidArgument;
    }
    ButtonControllerResult result = ButtonControllerResult::Success;
    if (!ReadyForGetter(functionName, result)) {
      return result;
    }
    // The output is set even when the reader reports an error, and then points to whatever the
    // reader left in buffer. The host therefore has to look at the result before using the text.
    const std::int32_t deviceResult = ((*device_).*read)(buffer);
    *output = buffer.c_str();
    return ToResult(deviceResult);
  });
}

ButtonControllerResult ButtonController::GetDeviceName(const char16_t** deviceName) {
  return ReadDeviceText(u"GetDeviceName", u"Invalid argument for deviceName", deviceName, deviceName_,
                        &ButtonDevice::GetDeviceName);
}

ButtonControllerResult ButtonController::GetFirmwareVersion(const char16_t** firmwareVersion) {
  return ReadDeviceText(u"GetFirmwareVersion", u"Invalid argument for firmwareVersion", firmwareVersion,
                        firmwareVersion_, &ButtonDevice::GetFirmwareVersion);
}

ButtonControllerResult ButtonController::GetSerialNumber(const char16_t** serialNumber) {
  return ReadDeviceText(u"GetSerialNumber", u"Invalid argument for serialNumber", serialNumber, serialNumber_,
                        &ButtonDevice::GetSerialNumber);
}

// The checks run from the general to the particular: open device, readable name, supported model,
// supported button. An unsupported button on an unsupported model is thus refused because of the
// model.
ButtonControllerResult ButtonController::Remap(ButtonCode button, bool value) {
  return Guarded(u"Remap", [this, button, value] {
    std::lock_guard lock(operationLock_);
    ZeKoFunctionTrace trace(logger_.get(), kClass, u"Remap", __LINE__);
    Info(u"[Remap] Remapping button ...", u"Remap", __LINE__);
    if (!IsOpen()) {
      Error(u"Device not open", u"Remap", __LINE__);
      return ButtonControllerResult::DeviceNotOpen;
    }
    // Reads the name into a local string. Using deviceName_ would refill the buffer that a pointer
    // from an earlier GetDeviceName call may still refer to.
    std::u16string name;
    if (device_->GetDeviceName(name) != 0) {
      Error(u"GetDeviceName returned an error", u"Remap", __LINE__);
      return ButtonControllerResult::Failed;
    }
    // Only the third-generation TalkWand can remap its buttons.
    if (name != kRemappableModel) {
      Error(u"Not supported", u"Remap", __LINE__);
      return ButtonControllerResult::NotSupported;
    }
    switch (button) {
      case ButtonCode::Trigger:
      case ButtonCode::Smart1:
      case ButtonCode::Smart2:
        // The button goes to the device as its enumeration number, for example 5 for Trigger and
        // 16 for Smart1.
        return ToResult(device_->Remap(static_cast<std::int32_t>(button), value));
      default:
        Error(u"Not supported", u"Remap", __LINE__);
        return ButtonControllerResult::NotSupported;
    }
  });
}

ButtonControllerResult ButtonController::SetLEDState(VexaXAudioLEDState state) {
  return Guarded(u"SetLEDState", [this, state] {
    std::lock_guard lock(operationLock_);
    ZeKoFunctionTrace trace(logger_.get(), kClass, u"SetLEDState", __LINE__);
    Info(u"[SetLEDState] Setting LED state ...", u"SetLEDState", __LINE__);
    if (!IsOpen()) {
      Error(u"Device not open", u"SetLEDState", __LINE__);
      return ButtonControllerResult::DeviceNotOpen;
    }
    // Checked after the open state, so 0 on a closed controller gives DeviceNotOpen. Other values
    // without a name are passed on to the device.
    if (static_cast<std::int32_t>(state) == 0) {
      Error(u"Invalid argument for ledState param", u"SetLEDState", __LINE__);
      return ButtonControllerResult::InvalidArgument;
    }
    return ToResult(device_->SetLEDState(static_cast<std::int32_t>(state)));
  });
}

ButtonControllerResult ButtonController::ActivatePreferred(std::int32_t* activated) {
  return Guarded(u"ActivatePreferred", [this, activated] {
    std::lock_guard lock(operationLock_);
    ZeKoFunctionTrace trace(logger_.get(), kClass, u"ActivatePreferred", __LINE__);
    Info(u"[ActivatePreferred] Activating preferred device ...", u"ActivatePreferred", __LINE__);
    if (activated == nullptr) {
      Error(u"Invalid argument", u"ActivatePreferred", __LINE__);
      return ButtonControllerResult::InvalidArgument;
    }
    // *activated is set to 0 after this test, so a closed controller leaves the caller's value
    // alone.
    if (!IsOpen()) {
      Error(u"Device not open", u"ActivatePreferred", __LINE__);
      return ButtonControllerResult::DeviceNotOpen;
    }
    // The caller's word is the whole block: 0 in, nonzero out when a preferred device was activated.
    *activated = 0;
    const std::uint32_t result = device_->SendControlCommand(MCI_PLXCTRL_ACTIVATEPREFERRED, MCI_WAIT, activated);
    if (result != MCI_SUCCESS) {
      Error(u"Preferred device not activated. MCI error is: " + DriverError(result), u"ActivatePreferred", __LINE__);
      return ButtonControllerResult::Failed;
    }
    // Any nonzero answer is logged as true, while the host receives the number itself in
    // *activated.
    Info(std::u16string(u"[ActivatePreferred] ActivatePreferred returned '") + (*activated != 0 ? u"true'" : u"false'"),
         u"ActivatePreferred", __LINE__);
    return ButtonControllerResult::Success;
  });
}

ButtonControllerResult ButtonController::SetPreferred(Bool32 preferred) {
  return Guarded(u"SetPreferred", [this, preferred] {
    std::lock_guard lock(operationLock_);
    ZeKoFunctionTrace trace(logger_.get(), kClass, u"SetPreferred", __LINE__);
    Info(u"[SetPreferred] Setting preferred device ...", u"SetPreferred", __LINE__);
    if (!IsOpen()) {
      Error(u"Device not open", u"SetPreferred", __LINE__);
      return ButtonControllerResult::DeviceNotOpen;
    }
    MCI_PLXCTRL_PREFERRED_PARMS block;
    block.dwCallback = device_->Callback();
    // The value is converted, not reduced to 0 or 1: a preferred of 5 reaches the driver as 5, and
    // -1 as 4294967295.
    block.dwPreferred = static_cast<std::uint32_t>(preferred);
    const std::uint32_t result = device_->SendControlCommand(MCI_PLXCTRL_SETPREFERRED, MCI_WAIT, &block);
    if (result != MCI_SUCCESS) {
      Error(u"Preferred device not set. MCI error is: " + DriverError(result), u"SetPreferred", __LINE__);
      return ButtonControllerResult::Failed;
    }
    Info(std::u16string(u"[SetPreferred] SetPreferred has been set to '") + (preferred != 0 ? u"true'" : u"false'"),
         u"SetPreferred", __LINE__);
    return ButtonControllerResult::Success;
  });
}

ButtonControllerResult ButtonController::GetExtendedDeviceInfo(const char16_t** deviceName,
                                                               const char16_t** deviceIdentifier,
                                                               const char16_t** firmwareVersion) {
  return Guarded(u"GetExtendedDeviceInfo", [this, deviceName, deviceIdentifier, firmwareVersion] {
    std::lock_guard lock(operationLock_);
    ZeKoFunctionTrace trace(logger_.get(), kClass, u"GetExtendedDeviceInfo", __LINE__);
    // All three pointers are tested before anything is read, so a single null output means that
    // none of the three is written.
    if (deviceName == nullptr || deviceIdentifier == nullptr || firmwareVersion == nullptr) {
      Error(u"Invalid argument", u"GetExtendedDeviceInfo", __LINE__);
      return ButtonControllerResult::InvalidArgument;
    }
    ButtonControllerResult result = ButtonControllerResult::Success;
    if (!ReadyForGetter(u"GetExtendedDeviceInfo", result)) {
      return result;
    }
    // Fills three buffers in one device call. Two of them also serve GetDeviceName and
    // GetFirmwareVersion, so texts fetched through those getters have to be fetched again
    // afterwards.
    const std::int32_t deviceResult = device_->GetExtendedDeviceInfo(deviceName_, deviceIdentifier_, firmwareVersion_);
    *deviceName = deviceName_.c_str();
    *deviceIdentifier = deviceIdentifier_.c_str();
    *firmwareVersion = firmwareVersion_.c_str();
    return ToResult(deviceResult);
  });
}

// A device that already exists keeps its own driver object; this one waits until Open has to
// create a new ButtonDevice, which happens after a successful Close. Passing null deletes a
// waiting object and leaves none.
void ButtonController::SetControlDevice(VexaControlDevice* device) {
  runtime::ContainExceptions("exceptions must not cross the library boundary", [this, device] {
    std::lock_guard lock(operationLock_);
    // A second object replaces (and deletes) one that no device has taken yet.
    if (pendingControlDevice_.get() != device) {
      pendingControlDevice_.reset(device);
    }
  });
}

}  // namespace Zelcor::Capture::Internal
