// Driver notifications (button, barcode, re-activation, device and audio changes) as the host's
// sink receives them, on the library's notification thread.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTest.h"
#include "runtime/LastError.h"
#include "runtime/MessageQueue.h"

namespace zeko_test {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Field;
using ::testing::IsEmpty;
using Zelcor::Capture::Internal::VexaXAudioLEDState;

// Posts messages to the notification window the way the driver would, and checks what the library
// makes of them in the sink, the log and the commands sent back. Each message carries a source
// word and a command, which the library decodes on its own thread. A test must therefore wait
// before it reads results, with Drain in the fixture or by waiting for a certain event or log
// record. Drain leaves its own marker out of the list it returns. Tests that need a different
// sink, no sink or a special window class build their own controller.
struct ButtonRow {
  std::uint32_t command;
  std::uint32_t sourceWord;
  std::string expected;
};

// The expected text of a press, written with the numbers the sink receives and not the driver's:
// command 24 with source word 2 is P(1, 1).
std::string P(int button, int source) {
  return RecordingSink::Pressed(button, source);
}
std::string R(int button, int source) {
  return RecordingSink::Released(button, source);
}

// Opens a controller with a device plugged in before each test, so the test bodies can start by
// posting messages.
class NotificationTest : public ControllerTest {
 protected:
  void SetUp() override {
    // Has to come before OpenScripted, because Open already asks the driver for the connected
    // device.
    driver->Plug("SMP3810");
    OpenScripted();
  }
};

// Posts the whole table first and compares all events at once. Some buttons are reached by two
// commands, such as 2 and 24 for a press of button 1, and both must give the same event. The
// source is the source word minus one, so words 1, 2 and 3 arrive as 0, 1 and 2.
TEST_F(NotificationTest, EveryButtonCommandReachesTheSinkAsItsButtonAndSourceOnTheNotificationThread) {
  // Every command of the driver's button table, with the source words 1, 2 and 3 spread over them.
  const std::vector<ButtonRow> rows = {
      {2, 1, P(1, 0)},
      {24, 2, P(1, 1)},
      {3, 3, R(1, 2)},
      {25, 1, R(1, 0)},
      {4, 2, P(3, 1)},
      {26, 3, P(3, 2)},
      {5, 1, R(3, 0)},
      {27, 2, R(3, 1)},
      {6, 3, P(2, 2)},
      {28, 1, P(2, 0)},
      {7, 2, R(2, 1)},
      {29, 3, R(2, 2)},
      {8, 1, P(7, 0)},
      {9, 2, R(7, 1)},
      {10, 3, P(8, 2)},
      {11, 1, R(8, 0)},
      {12, 2, P(9, 1)},
      {13, 3, R(9, 2)},
      {14, 1, P(10, 0)},
      {15, 2, R(10, 1)},
      {18, 3, P(11, 2)},
      {19, 1, R(11, 0)},
      {20, 2, P(4, 1)},
      {21, 3, R(4, 2)},
      {22, 1, P(5, 0)},
      {23, 2, R(5, 1)},
      {42, 3, P(6, 2)},
      {43, 1, R(6, 0)},
      {44, 2, P(12, 1)},
      {45, 3, R(12, 2)},
      {46, 1, P(13, 0)},
      {47, 2, R(13, 1)},
      {48, 3, P(14, 2)},
      {49, 1, R(14, 0)},
      {50, 2, P(15, 1)},
      {51, 3, R(15, 2)},
      {52, 1, P(16, 0)},
      {53, 2, R(16, 1)},
      {54, 1, P(17, 0)},
      {55, 3, R(17, 2)},
      // Source words outside 1 to 3 count as the hand microphone.
      {2, 0, P(1, 0)},
      {27, 7, R(3, 0)},
  };
  std::vector<std::string> expected;
  for (const ButtonRow& row : rows) {
    Post(kButtonMessage, row.sourceWord, row.command);
    expected.push_back(row.expected);
  }

  // Comparing complete lists also proves that the events keep the order of posting and that none
  // is lost or delivered twice.
  EXPECT_THAT(Drain(), ElementsAreArray(expected));

  const std::vector<std::thread::id> threads = sink.Threads();
  ASSERT_FALSE(threads.empty());
  EXPECT_NE(threads.front(), std::this_thread::get_id()) << "events must not arrive on the caller's thread";
  for (const std::thread::id& thread : threads) {
    EXPECT_EQ(thread, threads.front()) << "all events come from the one notification thread";
  }
}

// The values sit at the edges and in the gaps of the table above: 0 and 1 before its start, 16 and
// 17 after 15, 30 to 41 between 29 and 42, 56 and 57 past its end, and the largest value that fits
// the command's 16 bits.
TEST_F(NotificationTest, UnlistedButtonCommandsDoNothing) {
  for (std::uint32_t command : {0U, 1U, 16U, 17U, 30U, 35U, 41U, 56U, 57U, 0xFFFFU}) {
    Post(kButtonMessage, 1, command);
  }
  EXPECT_THAT(Drain(), IsEmpty());
}

TEST_F(NotificationTest, ButtonMessagesAreTracedAtLevel3AndNamedAtLevel2) {
  // Removes the records of Open, so that the level-2 lines collected below come from these
  // messages alone.
  logger.Clear();
  // The source word is the upper half of lParam and the command the lower: 2 * 65536 + 20 =
  // 131092. In the same way 1 * 65536 + 16 = 65552.
  Post(kButtonMessage, 2, 20);  // lParam 131092
  Post(kButtonMessage, 1, 16);  // lParam 65552, not a button
  // Called only to wait. The log is complete for both messages once it returns.
  Drain();

  const auto handlerRecord = [](int level, const char* message, const char* function) {
    return AllOf(Field(&LogRecord::level, level), Field(&LogRecord::message, message),
                 Field(&LogRecord::className, "ButtonDeviceNotifyHandler"), Field(&LogRecord::functionName, function),
                 Field(&LogRecord::module, "ZeKoButton"));
  };
  const std::vector<LogRecord> records = logger.Records();
  EXPECT_THAT(records,
              Contains(handlerRecord(3, "Message '1792', wParam '0', lParam '131092'; ", "NotifyHandlerWndProc")));
  EXPECT_THAT(records, Contains(handlerRecord(3, "lParam '131092', source '2, command '20'", "OnDeviceEvent")));
  EXPECT_THAT(records, Contains(handlerRecord(2, "OnPSTogglePressed", "OnDeviceEvent")));
  EXPECT_THAT(records,
              Contains(handlerRecord(3, "Message '1792', wParam '0', lParam '65552'; ", "NotifyHandlerWndProc")));
  EXPECT_THAT(records, Contains(handlerRecord(3, "lParam '65552', source '1, command '16'", "OnDeviceEvent")));

  // Command 16 names no operation: besides the marker's, the one level-2 line is the PSToggle's.
  std::vector<std::string> named;
  for (const LogRecord& record : records) {
    if (record.level == 2 && record.className == "ButtonDeviceNotifyHandler") {
      named.push_back(record.message);
    }
  }
  EXPECT_THAT(named, ElementsAreArray({"OnPSTogglePressed", "OnSmart2Pressed"}));
}

TEST_F(NotificationTest, BelowInfoLevelTheHandlerWritesNoLines) {
  // The level drops while the device is already open, so the new value has to take effect for the
  // messages that follow. Delivery must not depend on it: both events still have to reach the
  // sink.
  logger.SetLevel(1);
  logger.Clear();
  Post(kButtonMessage, 2, 20);
  Post(kControlMessage, 1, 1);
  EXPECT_THAT(Drain(), ElementsAre(P(4, 1), "added 0"));
  for (const LogRecord& record : logger.Records()) {
    EXPECT_LE(record.level, 1) << record.message;
  }
}

// One device or audio message, with no expected text if the sink must stay silent. The command
// decides how the source word is read. For 1 and 2 the words 1 to 3 become sources 0 to 2, for 3
// the words 4 and 5 become kinds 0 and 1. Other words fall back to 0, so command 2 with word 7
// gives "removed 0".
struct ControlRow {
  std::uint32_t command;
  std::uint32_t sourceWord;
  std::optional<std::string> expected;
};

TEST_F(NotificationTest, DeviceAndAudioChangesReachTheSinkWithSourceOrKind) {
  const std::vector<ControlRow> rows = {
      {1, 1, "added 0"},   {1, 2, "added 1"},    {1, 3, "added 2"},    {2, 1, "removed 0"},       {2, 2, "removed 1"},
      {2, 3, "removed 2"}, {3, 4, "audio 0"},    {3, 5, "audio 1"},    {3, 1, "audio 0"},         {1, 0, "added 0"},
      {2, 7, "removed 0"}, {0, 1, std::nullopt}, {4, 2, std::nullopt}, {0xFFFF, 5, std::nullopt},
  };
  std::vector<std::string> expected;
  for (const ControlRow& row : rows) {
    Post(kControlMessage, row.sourceWord, row.command);
    // A silent row adds nothing to the list, so an event that came from it by mistake would shift
    // the comparison and fail it.
    if (row.expected) {
      expected.push_back(*row.expected);
    }
  }
  EXPECT_THAT(Drain(), ElementsAreArray(expected));

  const std::vector<LogRecord> records = logger.Records();
  // Two classes log the same change. ButtonDevice writes the decoded source under the operation's
  // name, and the notify handler writes the operation's name under OnControlEvent.
  EXPECT_THAT(records, Contains(AllOf(Field(&LogRecord::level, 2), Field(&LogRecord::message, "Source: 1"),
                                      Field(&LogRecord::className, "ButtonDevice"),
                                      Field(&LogRecord::functionName, "OnDeviceAdded"))));
  EXPECT_THAT(records, Contains(AllOf(Field(&LogRecord::level, 2), Field(&LogRecord::message, "Source: 2"),
                                      Field(&LogRecord::functionName, "OnDeviceRemoved"))));
  EXPECT_THAT(records, Contains(AllOf(Field(&LogRecord::level, 2), Field(&LogRecord::message, "Source: 1"),
                                      Field(&LogRecord::functionName, "OnDefaultAudioDeviceChanged"))));
  EXPECT_THAT(records, Contains(AllOf(Field(&LogRecord::level, 2), Field(&LogRecord::message, "OnDeviceAdded"),
                                      Field(&LogRecord::className, "ButtonDeviceNotifyHandler"),
                                      Field(&LogRecord::functionName, "OnControlEvent"))));
  // 2 * 65536 + 1 = 131073, the message for an added device with source word 2. The trace shows
  // the raw source word 2, while the sink got 1.
  EXPECT_THAT(records, Contains(AllOf(Field(&LogRecord::level, 3),
                                      Field(&LogRecord::message, "lParam = 131073, Command = 1, Source = 2"))));
}

// The sink here lacks the operations for device and audio changes. Those messages must be skipped
// without stopping the notification thread.
TEST(NotificationWithoutOptionalSinkOperations, DeviceChangesAreDroppedAndButtonsStillArrive) {
  RecordingLogger logger(2);
  MinimalSink sink;
  auto driver = std::make_shared<DriverScript>();
  driver->Plug("SMP3810");
  ControllerPtr controller(ButtonControllerFactory::CreateButtonController(&logger));
  ASSERT_NE(controller, nullptr);
  controller->SetControlDevice(new ScriptedControlDevice(driver));
  ASSERT_EQ(controller->Open(&sink), ButtonControllerResult::Success);

  ASSERT_TRUE(driver->Post(kControlMessage, 1, 1));
  ASSERT_TRUE(driver->Post(kControlMessage, 2, 2));
  ASSERT_TRUE(driver->Post(kControlMessage, 5, 3));
  // Posted last, so that its arrival shows the three messages before it were worked through.
  ASSERT_TRUE(driver->Post(kButtonMessage, 1, 2));
  ASSERT_TRUE(sink.inner.WaitForMore(P(1, 0), 0));
  EXPECT_THAT(sink.inner.Events(), ElementsAreArray({P(1, 0)}));
}

// One answer of the driver to the barcode query. The reported length may disagree with the text on
// purpose, and it counts bytes: the UTF-8 row has four characters but length 5. An expected event
// of "barcode null" means the sink is called without a text, which is different from not being
// called.
struct BarcodeRow {
  const char* name;
  std::optional<std::string> text;
  std::uint32_t reportedLength;
  std::uint32_t result;
  std::optional<std::string> expectedEvent;  // none: the sink is not called
  const char* expectedError;                 // error record, or null
};

// The message itself carries no barcode, so the library has to fetch the text from the driver with
// MCI_INFO. If the driver refuses, the sink is still told, with null. If the driver answers with a
// text that cannot be used, the sink is not called and an error is logged. In the last row six
// characters come with a length of 3, so no terminator is found within that length.
TEST_F(NotificationTest, BarcodeIsReadFromTheDriverAndHandedToTheSink) {
  const std::vector<BarcodeRow> rows = {
      {"text", std::string("4711-ABC"), 8, 0, "barcode '4711-ABC'", nullptr},
      {"UTF-8 text", std::string("Gro\xC3\x9F"), 5, 0, "barcode 'Gro\xC3\x9F'", nullptr},
      // A barcode is taken whole or not at all.
      {"not UTF-8", std::string("47\xC0\x80"), 4, 0, std::nullopt, "Error: Unspecified error"},
      {"driver refuses", std::string("unused"), 6, kRefused, "barcode null", nullptr},
      {"not supported", std::string("unused"), 6, MCIERR_UNSUPPORTED_FUNCTION, "barcode null", nullptr},
      {"no text", std::nullopt, 0, 0, std::nullopt,
       "Error: SecureFunctions::String::Length failed: buffer cannot be NULL"},
      {"length without terminator", std::string("ABCDEF"), 3, 0, std::nullopt,
       "Error: SecureFunctions::String::Length failed: no terminating null character found"},
  };
  for (const BarcodeRow& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows share one controller. These three marks let each row look only at the events,
    // records and commands it caused.
    const std::size_t events = sink.Size();
    const std::size_t records = logger.Size();
    const std::size_t commands = CommandCount();
    driver->SetBarcode(row.text, row.reportedLength, row.result);

    Post(kBarcodeMessage, 1, 0);
    std::vector<std::string> received = Drain();
    ASSERT_FALSE(markerLost);
    // Drain returns the events of earlier rows as well, so those are cut off the front.
    received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(events));

    if (row.expectedEvent) {
      EXPECT_THAT(received, ElementsAreArray({*row.expectedEvent}));
    } else {
      EXPECT_THAT(received, IsEmpty());
    }
    const std::vector<std::string> errors = logger.Messages(0, records);
    if (row.expectedError != nullptr) {
      EXPECT_THAT(errors, Contains(std::string(row.expectedError)));
    }
    const std::vector<SentCommand> sent = SentSince(commands);
    // One query for each message, also in the rows where the driver refuses, so a failed read is
    // not tried again.
    ASSERT_EQ(sent.size(), 1U) << ::testing::PrintToString(Describe(sent));
    EXPECT_EQ(sent[0].command, MCI_INFO);
    EXPECT_EQ(sent[0].flags, MCI_INFO_BARCODE);
  }
}

// The driver can ask for re-activation without the host being involved. The library must answer
// with a single activate command, sent from its own thread for the window it was opened with.
TEST_F(NotificationTest, ReactivationMessageActivatesTheDeviceOnTheNotificationThread) {
  const std::size_t commands = CommandCount();
  Post(kReactivateMessage, 0, 0);
  Drain();

  const std::vector<SentCommand> sent = SentSince(commands);
  ASSERT_EQ(sent.size(), 1U) << ::testing::PrintToString(Describe(sent));
  EXPECT_EQ(sent[0].command, MCI_PLXCTRL_ACTIVATE);
  EXPECT_EQ(sent[0].flags, MCI_WAIT);
  EXPECT_EQ(sent[0].callback, driver->CallbackWindow());
  EXPECT_NE(sent[0].thread, std::this_thread::get_id());
  EXPECT_TRUE(logger.Has(2, "[Activate] Device successfully activated."));
}

// Lets re-activations on the notification thread run against host calls on this one. Each side
// causes 200 activations, so exactly 400 must reach the driver. The LED calls add more overlap
// without changing that number.
TEST_F(NotificationTest, ReactivationOverlappingHostCallsLosesNothing) {
  constexpr int kRounds = 200;
  // Counted first, so that activations sent before this point do not enter the total.
  const std::size_t activationsBefore = driver->Sent(MCI_PLXCTRL_ACTIVATE).size();
  std::thread poster([this] {
    for (int i = 0; i < kRounds; ++i) {
      driver->Post(kReactivateMessage, 0, 0);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(controller->SetLEDState(VexaXAudioLEDState::Record), ButtonControllerResult::Success);
    EXPECT_EQ(controller->Activate(), ButtonControllerResult::Success);
  }
  // The order matters: after join all messages are posted, and only then can Drain wait for the
  // last of them to be handled.
  poster.join();
  Drain();

  EXPECT_EQ(driver->Sent(MCI_PLXCTRL_ACTIVATE).size() - activationsBefore, 2U * kRounds);
  EXPECT_FALSE(logger.SawOverlappingCalls()) << "records of one controller must reach the host one at a time";
}

// Without a sink there is no event to wait for, so the log shows how far the thread has come. The
// logger needs level 2 for this, since the lines looked for are infos.
TEST(NotificationWithoutSink, EventsOfADeviceOpenedWithoutSinkAreHandledAndDropped) {
  RecordingLogger logger(2);
  auto driver = std::make_shared<DriverScript>();
  driver->Plug("SMP3810");
  ControllerPtr controller(ButtonControllerFactory::CreateButtonController(&logger));
  ASSERT_NE(controller, nullptr);
  controller->SetControlDevice(new ScriptedControlDevice(driver));
  ASSERT_EQ(controller->Open(nullptr), ButtonControllerResult::Success);

  ASSERT_TRUE(driver->Post(kButtonMessage, 1, 2));
  ASSERT_TRUE(driver->Post(kControlMessage, 1, 1));
  ASSERT_TRUE(driver->Post(kBarcodeMessage, 1, 0));
  ASSERT_TRUE(driver->Post(kControlMessage, 2, 2));
  // This is the last message posted, a removal with source word 2, logged as source 1. Seeing it
  // means the button, device and barcode messages before it did not end the thread.
  EXPECT_TRUE(logger.WaitFor([](const LogRecord& record) {
    return record.functionName == "OnDeviceRemoved" && record.message == "Source: 1";
  })) << "the notification thread stopped before the last message";
  EXPECT_TRUE(logger.Has(2, "OnStopPressed"));
  EXPECT_TRUE(logger.Has(2, "Source: 0"));
}

// The notification window class may already be registered, by the library's earlier handler or
// by another party in the process; neither stops a new device from opening.
TEST(NotifyWindowClass, ForeignRegistrationDoesNotStopOpen) {
  // Uses the library's class name with a plain default procedure, so that the library finds the
  // name taken when it opens a device.
  const runtime::WNDCLASS foreign{&runtime::DefWindowProc, u"BCNotifyHandlerWindowClass"};
  const bool registeredHere = runtime::RegisterClass(foreign);
  if (!registeredHere) {
    // A failed registration is accepted only if the name is already in use, because that is the
    // very situation the test needs.
    ASSERT_EQ(runtime::GetLastError(), runtime::ERROR_CLASS_ALREADY_EXISTS);
  }
  {
    // The inner block ends the controller's life before the class is unregistered below.
    RecordingLogger logger(3);
    RecordingSink sink;
    auto driver = std::make_shared<DriverScript>();
    ControllerPtr controller(ButtonControllerFactory::CreateButtonController(&logger));
    ASSERT_NE(controller, nullptr);
    controller->SetControlDevice(new ScriptedControlDevice(driver));

    EXPECT_EQ(controller->Open(&sink), ButtonControllerResult::Success);
    EXPECT_NE(driver->CallbackWindow(), 0U);
    EXPECT_TRUE(runtime::IsWindow(reinterpret_cast<runtime::HWND>(driver->CallbackWindow())));
    // A class name that is already taken must not be reported as an error in the log.
    EXPECT_THAT(logger.Messages(0), IsEmpty());
    EXPECT_THAT(sink.Events(), IsEmpty()) << "no OnError";
  }
  // If the name was registered by someone else, the class has to stay for them.
  if (registeredHere) {
    runtime::UnregisterClass(u"BCNotifyHandlerWindowClass");  // as it was before the test
  }
}

// Close ends the first device, so the second Open has to set up notifications from the start.
// Command 4 with source word 2 must then arrive as a press of button 3 from source 1.
TEST_F(NotificationTest, ReopenedDeviceGetsAWorkingNotificationWindowAgain) {
  ASSERT_EQ(controller->Close(), ButtonControllerResult::Success);
  // Holds on to the old script, which the member no longer refers to after NewDriver, for the
  // check at the end.
  const auto first = driver;
  NewDriver()->Plug("SMP3810");
  OpenScripted();

  Post(kButtonMessage, 2, 4);
  EXPECT_THAT(Drain(), ElementsAreArray({P(3, 1)}));
  EXPECT_TRUE(first->Destroyed());
}

}  // namespace
}  // namespace zeko_test
