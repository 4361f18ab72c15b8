#pragma once

// The fixture every controller test starts from: a recording host logger and sink, a controller
// made through the library's factory, and a scripted control driver for it.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RecordingLogger.h"
#include "RecordingSink.h"
#include "ScriptedControlDevice.h"
#include "TestText.h"
#include "buttoncontroller/ButtonControllerFactory.h"
#include "buttoncontroller/IButtonController.h"

namespace zeko_test {

using testsupport::IsLibraryClass;
using testsupport::LogRecord;
using testsupport::RecordingLogger;
using testsupport::Utf8;
using testsupport::Utf8OrNull;

using Zelcor::Capture::Internal::ButtonControllerFactory;
using Zelcor::Capture::Internal::ButtonControllerResult;
using Zelcor::Capture::Internal::IButtonController;

struct ControllerDeleter {
  void operator()(IButtonController* controller) const { ButtonControllerFactory::DeleteButtonController(controller); }
};
using ControllerPtr = std::unique_ptr<IButtonController, ControllerDeleter>;

inline constexpr std::uint32_t kRefused = 263;  // any driver error without a meaning of its own

// Notification messages of the driver and the text the sink makes of a marker event.
inline constexpr std::uint32_t kButtonMessage = WM_VEXA_BUTTON_EVENT;
inline constexpr std::uint32_t kBarcodeMessage = WM_VEXA_BARCODE_READY;
inline constexpr std::uint32_t kReactivateMessage = WM_VEXA_REACTIVATE;
inline constexpr std::uint32_t kControlMessage = WM_VEXA_DEVICE_EVENT;

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest();

  // Hands a fresh scripted driver to the controller; the old script (if any) stays with the test.
  std::shared_ptr<DriverScript> NewDriver();
  // SetControlDevice with the current script, then Open(&sink); expects success.
  void OpenScripted();

  // Posts a driver notification to the controller's notification window.
  void Post(std::uint32_t message, std::uint32_t sourceWord, std::uint32_t command);
  // Posts a marker button event after everything posted so far and waits until the sink has it, so
  // that every earlier notification has been handled; returns the sink's events before the marker.
  // When the marker never arrives, the test fails and markerLost is set.
  std::vector<std::string> Drain();

  // Commands sent from index on (CommandCount() before an operation gives that operation's).
  std::size_t CommandCount() const { return driver->Sent().size(); }
  std::vector<SentCommand> SentSince(std::size_t index) const;

  RecordingLogger logger{3};
  RecordingSink sink;
  std::shared_ptr<DriverScript> driver = std::make_shared<DriverScript>();
  ControllerPtr controller;
  bool markerLost = false;
};

std::string Describe(const SentCommand& sent);
std::vector<std::string> Describe(const std::vector<SentCommand>& sent);

}  // namespace zeko_test
