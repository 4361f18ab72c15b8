/*
 * Plays the driver side of the control interface: setters store answers, and Open, Close and
 * SendCommand log the call and then reply from those answers. One mutex guards script and records,
 * so the test and the library may use them from different threads. A driver call is recorded
 * before its reply is worked out, so failed and throwing calls show up in the log too. An answer
 * has to be set before the command that should see it; until then the defaults apply.
 */
#include "ScriptedControlDevice.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "runtime/MessageQueue.h"

namespace zeko_test {

// Reaches only the commands that SendCommand answers through its result lambda. MCI_INFO,
// MCI_STATUS and MCI_PLXCTRL_ISCONNECTED reply from their own tables, Open and Close from their
// own fields.
void DriverScript::SetResult(std::uint32_t command, std::uint32_t result) {
  std::lock_guard lock(mutex_);
  results_[command] = result;
}

void DriverScript::SetOpen(std::uint32_t result, bool throws) {
  std::lock_guard lock(mutex_);
  openResult_ = result;
  openThrows_ = throws;
}

void DriverScript::SetClose(std::uint32_t result) {
  std::lock_guard lock(mutex_);
  closeResult_ = result;
}

// Replaces the whole entry, so a pending SetInfoUnterminated for the same flags is dropped.
void DriverScript::SetInfo(std::uint32_t flags, std::string text, std::uint32_t result) {
  std::lock_guard lock(mutex_);
  infos_[flags] = InfoAnswer{std::move(text), result, false};
}

// Changes only the flag and keeps text and result, so the scripted text comes back after the one
// unterminated reply.
void DriverScript::SetInfoUnterminated(std::uint32_t flags) {
  std::lock_guard lock(mutex_);
  infos_[flags].unterminated = true;
}

void DriverScript::SetStatus(std::uint32_t item, std::uintptr_t value, std::uint32_t result) {
  std::lock_guard lock(mutex_);
  statuses_[item] = StatusAnswer{value, result};
}

void DriverScript::SetGroup(std::uint32_t group, std::uint32_t result, std::uint32_t connected) {
  std::lock_guard lock(mutex_);
  groups_[group] = GroupAnswer{result, connected};
}

// The length is stored as given, without comparing it to text, so a script can report a length
// that does not match.
void DriverScript::SetBarcode(std::optional<std::string> text, std::uint32_t reportedLength, std::uint32_t result) {
  std::lock_guard lock(mutex_);
  barcode_ = std::move(text);
  barcodeLength_ = reportedLength;
  barcodeResult_ = result;
}

void DriverScript::SetPreferredAnswer(std::uint32_t word) {
  std::lock_guard lock(mutex_);
  preferredAnswer_ = word;
}

// The setters each lock mutex_, which is not recursive, so it must not be held here. The device
// therefore appears in steps, connection first. Product id 3100 (0x0C1C) is stored as status value
// 0x0C1C5A5A.
void DriverScript::Plug(const std::string& name, const std::string& firmware, std::uint32_t productId,
                        std::uint32_t vendorId, const std::string& serial) {
  SetGroup(0, MCI_SUCCESS, 1);
  SetInfo(MCI_INFO_NAME, name);
  SetInfo(MCI_INFO_FIRMWARE, firmware);
  SetInfo(MCI_INFO_SERIAL, serial);
  // Noise in the low word: only the high word is the product id.
  SetStatus(MCI_PLXCTRL_STATUS_PRODUCTID, (static_cast<std::uintptr_t>(productId) << 16) | 0x5A5A);
  SetStatus(MCI_PLXCTRL_STATUS_VENDORID, vendorId);
}

std::vector<SentCommand> DriverScript::Sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<SentCommand> DriverScript::Sent(std::uint32_t command) const {
  std::lock_guard lock(mutex_);
  std::vector<SentCommand> matching;
  std::copy_if(sent_.begin(), sent_.end(), std::back_inserter(matching),
               [command](const SentCommand& sent) { return sent.command == command; });
  return matching;
}

std::vector<std::uint32_t> DriverScript::CommandNumbers() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint32_t> numbers;
  for (const SentCommand& sent : sent_) {
    numbers.push_back(sent.command);
  }
  return numbers;
}

std::vector<OpenRequest> DriverScript::Opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

std::uintptr_t DriverScript::CallbackWindow() const {
  std::lock_guard lock(mutex_);
  return callback_;
}

bool DriverScript::Destroyed() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

// CallbackWindow() locks and unlocks before the post, so mutex_ is not held while PostMessage
// runs. Source 1 with command 4 gives lParam 0x00010004; the mask keeps high bits of command out
// of the source half.
bool DriverScript::Post(std::uint32_t message, std::uint32_t sourceWord, std::uint32_t command) const {
  const auto lParam = static_cast<runtime::LPARAM>((sourceWord << 16) | (command & 0xFFFF));
  return runtime::PostMessage(reinterpret_cast<runtime::HWND>(CallbackWindow()), message, 0, lParam);
}

// Appends without locking, so the caller must hold mutex_. The thread id is that of the thread
// calling into the driver.
void DriverScript::Record(std::uint32_t command, std::uint32_t flags, std::uintptr_t callback, std::uint64_t value) {
  sent_.push_back(SentCommand{command, flags, callback, value, std::this_thread::get_id()});
}

std::uint32_t DriverScript::Open(MCI_OPEN_PARMS* parameters) {
  std::lock_guard lock(mutex_);
  // A null block leaves opens_ and callback_ as they were, but the attempt still counts as sent.
  if (parameters == nullptr) {
    Record(MCI_OPEN, 0, 0, 0);
    return 263;
  }
  Record(MCI_OPEN, 0, parameters->dwCallback, 0);
  opens_.push_back(OpenRequest{
      parameters->dwCallback, parameters->lpstrDeviceType != nullptr ? parameters->lpstrDeviceType : "<null>",
      parameters->lpstrElementName == nullptr, parameters->lpstrAlias != nullptr ? parameters->lpstrAlias : "<null>"});
  // Stored before the throw and the result check, so Post targets the window of the latest open
  // even when that open failed.
  callback_ = parameters->dwCallback;
  if (openThrows_) {
    throw std::runtime_error("driver failure during open");
  }
  // The device id is written only on success; after a failed open the caller still sees its own
  // value.
  if (openResult_ == MCI_SUCCESS) {
    parameters->wDeviceID = 7;
  }
  return openResult_;
}

std::uint32_t DriverScript::Close(std::uint32_t command, std::uint32_t flags, MCI_GENERIC_PARMS* parameters) {
  std::lock_guard lock(mutex_);
  Record(command, flags, parameters != nullptr ? parameters->dwCallback : 0, 0);
  return closeResult_;
}

std::uint32_t DriverScript::AnswerInfo(std::uint32_t flags, MCI_INFO_PARMS* parameters) {
  // Flags without a script get a default entry here: empty text with a success result.
  InfoAnswer& answer = infos_[flags];
  if (flags == MCI_INFO_BARCODE) {
    if (barcodeResult_ == MCI_SUCCESS) {
      // The caller's buffer is not filled; its pointer is replaced by one into barcode_ itself,
      // which lasts only until the next SetBarcode. On an error result both fields stay as the
      // caller set them.
      parameters->lpstrReturn = barcode_ ? barcode_->data() : nullptr;
      parameters->dwRetSize = barcodeLength_;
    }
    return barcodeResult_;
  }
  if (answer.result != MCI_SUCCESS || parameters->lpstrReturn == nullptr || parameters->dwRetSize == 0) {
    return answer.result;
  }
  // Reached only with a success result and a usable buffer, so a failing or zero-size query leaves
  // the flag pending.
  if (answer.unterminated) {
    answer.unterminated = false;
    std::memset(parameters->lpstrReturn, 'X', parameters->dwRetSize);
    return MCI_SUCCESS;
  }
  // One byte is kept for the terminator: "SN-0001" in a 4-byte buffer becomes "SN-". The zero-size
  // check above keeps this subtraction from wrapping.
  const std::size_t length = std::min<std::size_t>(answer.text.size(), parameters->dwRetSize - 1);
  std::memcpy(parameters->lpstrReturn, answer.text.data(), length);
  parameters->lpstrReturn[length] = '\0';
  return MCI_SUCCESS;
}

std::uint32_t DriverScript::SendCommand(std::uint32_t command, std::uint32_t flags, void* parameters) {
  std::lock_guard lock(mutex_);
  if (parameters == nullptr) {
    Record(command, flags, 0, 0);
    return 263;
  }
  const auto result = [&](std::uint32_t fallback) {
    const auto found = results_.find(command);
    return found != results_.end() ? found->second : fallback;
  };
  switch (command) {
    case MCI_INFO: {
      auto* block = static_cast<MCI_INFO_PARMS*>(parameters);
      Record(command, flags, block->dwCallback, block->dwRetSize);
      return AnswerInfo(flags, block);
    }
    case MCI_STATUS: {
      auto* block = static_cast<MCI_STATUS_PARMS*>(parameters);
      Record(command, flags, block->dwCallback, block->dwItem);
      // An item without a script gets a default entry, which answers success with value 0.
      const StatusAnswer& answer = statuses_[block->dwItem];
      if (answer.result == MCI_SUCCESS) {
        block->dwReturn = answer.value;
      }
      return answer.result;
    }
    case MCI_PLXCTRL_SETDISPLAY: {
      auto* block = static_cast<MCI_PLXCTRL_DISPLAY_PARMS*>(parameters);
      Record(command, flags, block->dwCallback, block->dwDisplayState);
      return result(MCI_SUCCESS);
    }
    case MCI_PLXCTRL_ISCONNECTED: {
      auto* block = static_cast<MCI_PLXCTRL_CONNECTED_PARMS*>(parameters);
      // The group number travels in flags, so it is logged as the value and used as the key into
      // groups_.
      Record(command, flags, block->dwCallback, flags);
      const auto found = groups_.find(flags);
      // A group without a script fails with MCIERR_NO_DEVICE_OF_GROUP and leaves dwReturn
      // untouched, unlike status items, which succeed by default.
      const GroupAnswer answer = found != groups_.end() ? found->second : GroupAnswer{};
      if (answer.result == MCI_SUCCESS) {
        block->dwReturn = answer.connected;
      }
      return answer.result;
    }
    case MCI_PLXCTRL_SETEX_CMD: {
      auto* block = static_cast<MCI_PLXCTRL_SETEX_PARMS*>(parameters);
      Record(command, flags, block->dwCallback, block->dwValue);
      return result(MCI_SUCCESS);
    }
    case MCI_PLXCTRL_ACTIVATEPREFERRED: {
      auto* word = static_cast<std::uint32_t*>(parameters);
      // The block is a single word used in both directions, so the incoming value has to be logged
      // before the answer overwrites it. It has no callback field, hence the 0.
      Record(command, flags, 0, *word);
      const std::uint32_t answer = result(MCI_SUCCESS);
      if (answer == MCI_SUCCESS) {
        *word = preferredAnswer_;
      }
      return answer;
    }
    case MCI_PLXCTRL_SETPREFERRED: {
      auto* block = static_cast<MCI_PLXCTRL_PREFERRED_PARMS*>(parameters);
      Record(command, flags, block->dwCallback, block->dwPreferred);
      return result(MCI_SUCCESS);
    }
    default: {
      // Commands without a case of their own are read as MCI_GENERIC_PARMS, so their block must
      // start with the callback field.
      auto* block = static_cast<MCI_GENERIC_PARMS*>(parameters);
      Record(command, flags, block->dwCallback, 0);
      return result(MCI_SUCCESS);
    }
  }
}

// Runs from the device's destructor, so Destroyed() turning true shows that the device was
// deleted.
void DriverScript::MarkDestroyed() {
  std::lock_guard lock(mutex_);
  destroyed_ = true;
}

}  // namespace zeko_test
