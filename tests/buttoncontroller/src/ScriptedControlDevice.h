#pragma once

// A control driver that answers from a script and records what the library sends. The library
// takes ownership of the ScriptedControlDevice and deletes it; the script and the records live in
// a DriverScript shared with the test, so they can be read after the library let go of the device.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vexacontroldrv/VexaControlDevice.h"

namespace zeko_test {

// One command as the driver received it. `callback` is the first word of the block (the
// notification window for the commands that carry one); `value` is what the block carries besides:
// the display state (0xC03), the SETEX word (0xC05), the preferred flag (0xC10), the word passed in
// (0xC0F), the status item (MCI_STATUS), the buffer size (MCI_INFO).
struct SentCommand {
  std::uint32_t command = 0;
  std::uint32_t flags = 0;
  std::uintptr_t callback = 0;
  std::uint64_t value = 0;
  std::thread::id thread;
};

struct OpenRequest {
  std::uintptr_t callback = 0;
  std::string deviceType;
  bool elementIsNull = false;
  std::string alias;
};

class DriverScript {
 public:
  // ---- Script (all answers default to success; connection queries default to "none of that
  // group", 622) ----
  void SetResult(std::uint32_t command, std::uint32_t result);
  void SetOpen(std::uint32_t result, bool throws = false);
  void SetClose(std::uint32_t result);
  void SetInfo(std::uint32_t flags, std::string text, std::uint32_t result = MCI_SUCCESS);
  // The next MCI_INFO with these flags fills the whole buffer without a terminator.
  void SetInfoUnterminated(std::uint32_t flags);
  void SetStatus(std::uint32_t item, std::uintptr_t value, std::uint32_t result = MCI_SUCCESS);
  void SetGroup(std::uint32_t group, std::uint32_t result, std::uint32_t connected);
  // Barcode as the driver hands it out for MCI_INFO 17: text pointer (null when text is empty
  // optional), reported length and result.
  void SetBarcode(std::optional<std::string> text, std::uint32_t reportedLength, std::uint32_t result = MCI_SUCCESS);
  void SetPreferredAnswer(std::uint32_t word);
  // A connected device of group 0 with these texts and numbers.
  void Plug(const std::string& name, const std::string& firmware = "323", std::uint32_t productId = 3100,
            std::uint32_t vendorId = 0x0471, const std::string& serial = "SN-0001");

  // ---- Records ----
  std::vector<SentCommand> Sent() const;
  std::vector<SentCommand> Sent(std::uint32_t command) const;
  std::vector<std::uint32_t> CommandNumbers() const;
  std::vector<OpenRequest> Opens() const;
  std::uintptr_t CallbackWindow() const;
  bool Destroyed() const;
  // Posts a driver notification to the window given at open: lParam = (sourceWord << 16) | command.
  bool Post(std::uint32_t message, std::uint32_t sourceWord, std::uint32_t command) const;

  // ---- Driver side, called by ScriptedControlDevice ----
  std::uint32_t Open(MCI_OPEN_PARMS* parameters);
  std::uint32_t Close(std::uint32_t command, std::uint32_t flags, MCI_GENERIC_PARMS* parameters);
  std::uint32_t SendCommand(std::uint32_t command, std::uint32_t flags, void* parameters);
  void MarkDestroyed();

 private:
  struct InfoAnswer {
    std::string text;
    std::uint32_t result = MCI_SUCCESS;
    bool unterminated = false;
  };
  struct StatusAnswer {
    std::uintptr_t value = 0;
    std::uint32_t result = MCI_SUCCESS;
  };
  struct GroupAnswer {
    std::uint32_t result = MCIERR_NO_DEVICE_OF_GROUP;
    std::uint32_t connected = 0;
  };

  std::uint32_t AnswerInfo(std::uint32_t flags, MCI_INFO_PARMS* parameters);
  void Record(std::uint32_t command, std::uint32_t flags, std::uintptr_t callback, std::uint64_t value);

  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::uint32_t> results_;
  std::uint32_t openResult_ = MCI_SUCCESS;
  bool openThrows_ = false;
  std::uint32_t closeResult_ = MCI_SUCCESS;
  std::map<std::uint32_t, InfoAnswer> infos_;
  std::map<std::uint32_t, StatusAnswer> statuses_;
  std::map<std::uint32_t, GroupAnswer> groups_;
  std::optional<std::string> barcode_;
  std::uint32_t barcodeLength_ = 0;
  std::uint32_t barcodeResult_ = MCI_SUCCESS;
  std::uint32_t preferredAnswer_ = 0;

  std::vector<SentCommand> sent_;
  std::vector<OpenRequest> opens_;
  std::uintptr_t callback_ = 0;
  bool destroyed_ = false;
};

class ScriptedControlDevice final : public VexaControlDevice {
 public:
  explicit ScriptedControlDevice(std::shared_ptr<DriverScript> script) : script_(std::move(script)) {}
  ~ScriptedControlDevice() override { script_->MarkDestroyed(); }

  std::uint32_t Open(MCI_OPEN_PARMS* parameters) override { return script_->Open(parameters); }
  std::uint32_t Close(std::uint32_t command, std::uint32_t flags, MCI_GENERIC_PARMS* parameters) override {
    return script_->Close(command, flags, parameters);
  }
  std::uint32_t SendCommand(std::uint32_t command, std::uint32_t flags, void* parameters) override {
    return script_->SendCommand(command, flags, parameters);
  }

 private:
  std::shared_ptr<DriverScript> script_;
};

}  // namespace zeko_test
