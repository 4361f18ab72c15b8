#include "BackendFactory.h"

#include <cstdlib>
#include <string_view>

#include "devicesim_protocol/Protocol.h"
#include "hidraw/HidrawBackend.h"
#include "hidraw/HidrawRoot.h"
#include "simulator/SimulatorBackend.h"

namespace vexa {

BackendChoice ChosenBackend() {
  const char* named = std::getenv(kBackendEnvironmentVariable);
  const std::string_view choice = named != nullptr ? named : "";
  if (choice == "simulator") {
    return BackendChoice::Simulator;
  }
  if (choice == "hidraw") {
    return BackendChoice::Hidraw;
  }
  // Tests, the demo and the end-to-end runs point the socket at their simulator.
  return std::getenv(devicesim::kSocketEnvironmentVariable) != nullptr ? BackendChoice::Simulator
                                                                       : BackendChoice::Hidraw;
}

std::unique_ptr<ControlBackend> MakeControlBackend(runtime::HWND callback) {
  switch (ChosenBackend()) {
    case BackendChoice::Hidraw:
      return std::make_unique<HidrawBackend>(hidraw::HidrawRoot(), callback);
    case BackendChoice::Simulator:
      break;
  }
  return std::make_unique<SimulatorBackend>(devicesim::DefaultSocketPath(), callback);
}

}  // namespace vexa
