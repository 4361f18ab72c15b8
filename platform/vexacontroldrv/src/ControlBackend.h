#pragma once

#include <cstdint>
#include <string>

namespace vexa {

enum class InfoItem { Barcode, Name, Firmware, Serial };
enum class StatusItem { Configuration, Product, Vendor };

// The device work behind the driver's MCI front: the front checks the blocks and decodes the
// commands, a backend carries them out on its hardware. Every operation returns an MCI result
// number (VexaControlDevice.h). The front calls one operation at a time, under its own lock.
// A backend whose Start() fails (or throws) leaves nothing running; after a successful Start()
// the front calls Stop() once, at Close or destruction.
class ControlBackend {
 public:
  virtual ~ControlBackend() = default;
  virtual bool Start() = 0;  // starts watching and the backend's thread; a device present now is no arrival
  virtual void Stop() = 0;   // ends the thread (bounded wait); lets the device go without sending anything
  virtual std::uint32_t Info(InfoItem item, std::string& text) = 0;
  virtual std::uint32_t Status(StatusItem item, std::uint32_t& value) = 0;  // Product: the bare 16-bit id
  virtual std::uint32_t Activate() = 0;
  virtual std::uint32_t Deactivate() = 0;
  virtual std::uint32_t ActivatePrevious() = 0;
  virtual std::uint32_t ActivatePreferred(bool& activated) = 0;
  virtual std::uint32_t SetPreferred(bool preferred) = 0;
  virtual std::uint32_t SetDisplay(std::uint32_t state) = 0;
  virtual std::uint32_t IsConnected(std::uint32_t groups) = 0;  // MCI_SUCCESS or MCIERR_NO_DEVICE_OF_GROUP
  virtual std::uint32_t SetConfiguration(std::uint32_t word) = 0;
  virtual std::uint32_t Remap(std::uint32_t code) = 0;
  virtual std::uint32_t SetDirectRecord(bool on) = 0;
};

}  // namespace vexa
