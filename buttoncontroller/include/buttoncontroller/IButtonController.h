#pragma once

#include <cstdint>

#include "buttoncontroller/ButtonControllerTypes.h"
#include "buttoncontroller/IControlNotifySink.h"

// The control-driver object; only pointers to it pass through this interface.
class VexaControlDevice;

namespace Zelcor::Capture::Internal {

class ButtonControllerFactory;

// The host's handle on the dictation control hardware, implemented by the button controller library
// and obtained from ButtonControllerFactory::CreateButtonController.
//
// The order of the virtual operations is part of the binary contract with the separately built
// library: add nothing in between and do not reorder.
//
// Usage: Open(sink); then any operation while open; Close(); after a successful Close the controller
// may be opened again. GetEnvironment and GetClientName need no open device. Finally
// ButtonControllerFactory::DeleteButtonController, which releases an open device without the Close
// sequence (no LED change, no deactivation, no driver close command).
//
// Threads: the library does not serialise these operations; the host calls them from one thread at a
// time. The library itself calls Activate on its notification thread when the driver asks for
// re-activation, and that call can overlap a host call.
//
// Strings returned through const char16_t** outputs point into buffers owned by the controller. They
// stay valid until the next call that fills the same buffer, until Close (device strings) or until
// deletion. GetDeviceName and the first output of GetExtendedDeviceInfo share one buffer;
// GetFirmwareVersion and the third output of GetExtendedDeviceInfo share another.
//
// Device getters (GetVendorID to GetSerialNumber, GetExtendedDeviceInfo) return Success and leave
// their outputs untouched when the controller is open but no device is connected, so initialise the
// outputs before the call.
//
// Operations that send a driver command may return the driver's own nonzero error value where noted.
class IButtonController {
 protected:
  // Declared first: it is the first virtual entry. Protected: only DeleteButtonController
  // destroys a controller.
  virtual ~IButtonController() = default;
  friend class ButtonControllerFactory;

 public:
  // Asks the driver to make the control device the active one.
  // Success, DeviceNotOpen, or Failed when the driver refuses.
  virtual ButtonControllerResult Activate() = 0;

  // Runs Activate, then asks the driver to activate the previously active device.
  // Success, DeviceNotOpen, Failed, or the failure of Activate.
  virtual ButtonControllerResult ActivatePrevious() = 0;

  // Asks the driver to deactivate the control device, then sets the LED to Stop.
  // Success, DeviceNotOpen, Failed.
  virtual ButtonControllerResult Deactivate() = 0;

  // Opens the control driver and starts delivering events to sink, which must stay valid until
  // DeleteButtonController has returned. Success, DeviceNotClosed, Failed, DeviceNotOpen.
  virtual ButtonControllerResult Open(IControlNotifySink* sink) = 0;

  // Sets the LED to Stop, deactivates, closes the driver and drops the device; device strings
  // returned earlier become invalid. Success, DeviceNotOpen, or Failed when the driver refuses to
  // close.
  virtual ButtonControllerResult Close() = 0;

  // Sets a device parameter. Success, InvalidArgument (unknown param), DeviceNotOpen,
  // NotImplemented, or the driver's error value (BarcodeString).
  virtual ButtonControllerResult SetDeviceParam(DeviceParam param, bool value) = 0;

  // Reads a device parameter into *value. Success, InvalidArgument (unknown param or null value),
  // DeviceNotOpen, NotImplemented.
  virtual ButtonControllerResult GetDeviceParam(DeviceParam param, bool* value) = 0;

  // The session the controller runs in (a value, not a result code). Needs no open device.
  virtual SessionEnvironment GetEnvironment() = 0;

  // Name of the client machine of the session; *clientName points into a controller buffer.
  // Needs no open device. Success, Failed, InvalidArgument (null output), MixerError,
  // StringConversionError.
  virtual ButtonControllerResult GetClientName(const char16_t** clientName) = 0;

  // The driver's full 32-bit vendor value. Success, InvalidArgument (null output), DeviceNotOpen,
  // NotSupported, DeviceNotConnected, Failed.
  virtual ButtonControllerResult GetVendorID(std::int32_t* vendorId) = 0;

  // The product number (0 to 65535). Results as GetVendorID.
  virtual ButtonControllerResult GetProductID(std::int32_t* productId) = 0;

  // The device's model name; *deviceName points into a controller buffer. Results as GetVendorID.
  virtual ButtonControllerResult GetDeviceName(const char16_t** deviceName) = 0;

  // The firmware version text; *firmwareVersion points into a controller buffer. Results as
  // GetVendorID.
  virtual ButtonControllerResult GetFirmwareVersion(const char16_t** firmwareVersion) = 0;

  // The serial number text; *serialNumber points into a controller buffer. Results as GetVendorID.
  virtual ButtonControllerResult GetSerialNumber(const char16_t** serialNumber) = 0;

  // Remaps a button of a device model that supports it. Success, Failed, DeviceNotOpen,
  // NotSupported (model or button).
  virtual ButtonControllerResult Remap(ButtonCode button, bool value) = 0;

  // Sets the device LED. Success, InvalidArgument (state 0, device untouched), DeviceNotOpen (for
  // any state), or the driver's error value.
  virtual ButtonControllerResult SetLEDState(VexaXAudioLEDState state) = 0;

  // Asks the driver to activate the preferred device; *activated becomes nonzero when one was
  // activated, else 0. Success, Failed, InvalidArgument (null output), DeviceNotOpen.
  virtual ButtonControllerResult ActivatePreferred(std::int32_t* activated) = 0;

  // Tells the driver whether the control device is the preferred one. Success, Failed,
  // DeviceNotOpen.
  virtual ButtonControllerResult SetPreferred(Bool32 preferred) = 0;

  // Name, identifier and firmware version in one call; each output points into a controller buffer
  // (name and firmware share the buffers of GetDeviceName and GetFirmwareVersion). Results as
  // GetVendorID.
  virtual ButtonControllerResult GetExtendedDeviceInfo(const char16_t** deviceName, const char16_t** deviceIdentifier,
                                                       const char16_t** firmwareVersion) = 0;

  // The next device the controller creates uses this control-driver object instead of making its
  // own. Ownership passes to the controller, which deletes the object with that device, or on
  // deletion if no device took it.
  virtual void SetControlDevice(VexaControlDevice* device) = 0;
};

}  // namespace Zelcor::Capture::Internal
