#pragma once

#include <memory>
#include <string>

#include <json/value.h>

#include "ControlBackend.h"
#include "runtime/MessageQueue.h"

namespace vexa {

class SimulatorLink;

// The device simulator as the driver's hardware: every operation is one request over the link,
// answered with the driver result the simulator gives, except info (but the barcode), status and
// the connection query, which come from the description of the plugged device the link keeps.
class SimulatorBackend final : public ControlBackend {
 public:
  SimulatorBackend(std::string socketPath, runtime::HWND callback);
  ~SimulatorBackend() override;
  SimulatorBackend(const SimulatorBackend&) = delete;
  SimulatorBackend& operator=(const SimulatorBackend&) = delete;

  bool Start() override;
  void Stop() override;
  std::uint32_t Info(InfoItem item, std::string& text) override;
  std::uint32_t Status(StatusItem item, std::uint32_t& value) override;
  std::uint32_t Activate() override;
  std::uint32_t Deactivate() override;
  std::uint32_t ActivatePrevious() override;
  std::uint32_t ActivatePreferred(bool& activated) override;
  std::uint32_t SetPreferred(bool preferred) override;
  std::uint32_t SetDisplay(std::uint32_t state) override;
  std::uint32_t IsConnected(std::uint32_t groups) override;
  std::uint32_t SetConfiguration(std::uint32_t word) override;
  std::uint32_t Remap(std::uint32_t code) override;
  std::uint32_t SetDirectRecord(bool on) override;

 private:
  // The simulator's answer to one request: its result and, on success, the reply's members.
  struct Answer;
  Answer Ask(Json::Value request, std::uint32_t notConnected);

  std::shared_ptr<SimulatorLink> link_;
  bool running_ = false;
};

}  // namespace vexa
