#include "ControllerTest.h"

#include <sstream>

namespace zeko_test {

namespace {
// Smart2 pressed on a mobile device: a marker that the tests never use for anything else.
constexpr std::uint32_t kMarkerSourceWord = 3;
constexpr std::uint32_t kMarkerCommand = 54;
std::string Marker() {
  return RecordingSink::Pressed(17, 2);
}
}  // namespace

ControllerTest::ControllerTest() : controller(ButtonControllerFactory::CreateButtonController(&logger)) {}

std::shared_ptr<DriverScript> ControllerTest::NewDriver() {
  driver = std::make_shared<DriverScript>();
  return driver;
}

void ControllerTest::OpenScripted() {
  ASSERT_NE(controller, nullptr);
  controller->SetControlDevice(new ScriptedControlDevice(driver));
  ASSERT_EQ(controller->Open(&sink), ButtonControllerResult::Success);
  ASSERT_NE(driver->CallbackWindow(), 0U) << "the driver was opened without a notification window";
}

void ControllerTest::Post(std::uint32_t message, std::uint32_t sourceWord, std::uint32_t command) {
  ASSERT_TRUE(driver->Post(message, sourceWord, command)) << "the notification window is gone";
}

std::vector<std::string> ControllerTest::Drain() {
  const std::string marker = Marker();
  const std::size_t markers = sink.Count(marker);
  Post(kButtonMessage, kMarkerSourceWord, kMarkerCommand);
  if (!sink.WaitForMore(marker, markers)) {
    markerLost = true;
    ADD_FAILURE() << "the notification thread did not deliver the marker";
  }
  std::vector<std::string> events = sink.Events();
  if (!events.empty() && events.back() == marker) {
    events.pop_back();
  }
  return events;
}

std::vector<SentCommand> ControllerTest::SentSince(std::size_t index) const {
  const std::vector<SentCommand> all = driver->Sent();
  if (index >= all.size()) {
    return {};
  }
  return {all.begin() + static_cast<std::ptrdiff_t>(index), all.end()};
}

std::string Describe(const SentCommand& sent) {
  std::ostringstream text;
  text << std::hex << "0x" << sent.command << " flags 0x" << sent.flags << std::dec << " value " << sent.value;
  return text.str();
}

std::vector<std::string> Describe(const std::vector<SentCommand>& sent) {
  std::vector<std::string> texts;
  for (const SentCommand& command : sent) {
    texts.push_back(Describe(command));
  }
  return texts;
}

}  // namespace zeko_test
