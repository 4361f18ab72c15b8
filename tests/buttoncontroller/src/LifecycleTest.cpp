// Making, opening, closing and deleting a controller, and what it logs on the way.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "ControllerTest.h"
#include "TestText.h"
#include "runtime/MessageQueue.h"

namespace zeko_test {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::Not;
using Zelcor::Capture::Internal::ButtonCode;
using Zelcor::Capture::Internal::DeviceParam;
using Zelcor::Capture::Internal::SessionEnvironment;
using Zelcor::Capture::Internal::VexaXAudioLEDState;

using LifecycleTest = ControllerTest;

// Drives controllers from ButtonControllerFactory through creation, Open, Close and deletion, with
// a DriverScript answering in place of the driver. The order is the same throughout: set up the
// script, wrap it in a ScriptedControlDevice, hand that to SetControlDevice, then call Open. The
// script is shared, so it can still be asked which commands were sent, and whether the device was
// destroyed, after the controller is gone. Results are read from the commands the script kept, the
// records in the logger and the events in the sink. Table tests build a new controller for each
// row, while the LifecycleTest cases use the fixture's own.
TEST(ControllerWithoutLogger, RunsAFullCycleAndAnswersLocal) {
  RecordingSink sink;
  auto driver = std::make_shared<DriverScript>();
  driver->Plug("SMP3810");
  ControllerPtr controller(ButtonControllerFactory::CreateButtonController(nullptr));
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->GetEnvironment(), SessionEnvironment::Local);

  controller->SetControlDevice(new ScriptedControlDevice(driver));
  ASSERT_EQ(controller->Open(&sink), ButtonControllerResult::Success);
  // Source word 2 with command 6 has to come out as button 2 from source 1: command 6 is a press
  // of button 2, and the source words 1 to 3 are reported as 0 to 2.
  ASSERT_TRUE(driver->Post(kButtonMessage, 2, 6));
  // The event arrives on the library's own thread, so the test has to wait for it before going on
  // to Close.
  ASSERT_TRUE(sink.WaitForMore(RecordingSink::Pressed(2, 1), 0));
  std::int32_t vendor = 0;
  EXPECT_EQ(controller->GetVendorID(&vendor), ButtonControllerResult::Success);
  EXPECT_EQ(vendor, 0x0471);
  EXPECT_EQ(controller->SetLEDState(VexaXAudioLEDState::Record), ButtonControllerResult::Success);
  EXPECT_EQ(controller->Close(), ButtonControllerResult::Success);
  EXPECT_TRUE(driver->Destroyed());

  // Deleting null has to be accepted. Nothing is asserted, the test only has to get past the call.
  ButtonControllerFactory::DeleteButtonController(nullptr);
}

// Runs the factory once below and once at trace level. At level 3 the factory's ENTER and EXIT
// must enclose the pair written by the controller's constructor. At level 2 no trace record may
// appear.
TEST(ControllerFactory, TracesCreationAtLevel3Only) {
  for (int level : {2, 3}) {
    SCOPED_TRACE(level);
    RecordingLogger logger(level);
    ControllerPtr controller(ButtonControllerFactory::CreateButtonController(&logger));
    ASSERT_NE(controller, nullptr);
    // Copied while the controller still exists, so records written by its deletion cannot end up
    // behind the factory's EXIT and change what back() returns.
    const std::vector<LogRecord> records = logger.Records();
    const auto factoryRecord = [](const char* message) {
      return AllOf(Field(&LogRecord::level, 3), Field(&LogRecord::message, message),
                   Field(&LogRecord::module, "ZeKoButton"), Field(&LogRecord::className, "ButtonControllerFactory"),
                   Field(&LogRecord::functionName, "CreateButtonController"));
    };
    if (level == 3) {
      // Two pairs, one from the factory and one from the constructor, make four records at least.
      // The check also keeps front() and back() off an empty vector.
      ASSERT_GE(records.size(), 4U);
      EXPECT_THAT(records.front(), factoryRecord("CreateButtonController:ENTER"));
      EXPECT_THAT(records.back(), factoryRecord("CreateButtonController:EXIT"));
      EXPECT_THAT(records,
                  Contains(AllOf(Field(&LogRecord::message, "ENTER"), Field(&LogRecord::className, "IButtonController"),
                                 Field(&LogRecord::functionName, "ButtonController"))));
      EXPECT_THAT(records,
                  Contains(AllOf(Field(&LogRecord::message, "EXIT"), Field(&LogRecord::className, "IButtonController"),
                                 Field(&LogRecord::functionName, "ButtonController"))));
    } else {
      for (const LogRecord& record : records) {
        EXPECT_LE(record.level, 2) << record.message;
      }
    }
  }
}

// Follows one Open from the driver's side and from the log. The open command must come first, and
// the barcode switch must be a change to the configuration word read from the driver, not a fixed
// value written over it. The text 'BarcodeString' in the log and the getter at the end show that
// the same switch is visible to the host as a device parameter.
TEST_F(LifecycleTest, OpenOpensTheDriverAsDictCtrlAndSwitchesBarcodesOff) {
  driver->Plug("SMP3810");
  // With all eight low bits set, a write that lost any other bit would show: 0xFF without 0x20 is
  // 0xDF, the value expected below.
  driver->SetStatus(MCI_PLXCTRL_STATUS_CONFIGURATION, 0xFF);
  OpenScripted();

  const std::vector<OpenRequest> opens = driver->Opens();
  ASSERT_EQ(opens.size(), 1U);
  EXPECT_EQ(opens[0].deviceType, "DictCtrl");
  EXPECT_TRUE(opens[0].elementIsNull);
  EXPECT_TRUE(std::regex_match(opens[0].alias, std::regex("VexaAudioAlias[0-9]+"))) << opens[0].alias;
  // The callback field carries a window handle as a number. It must name a living window while the
  // device is open, because the driver's notifications are posted to it.
  EXPECT_TRUE(runtime::IsWindow(reinterpret_cast<runtime::HWND>(opens[0].callback)));

  const std::vector<SentCommand> sent = driver->Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().command, MCI_OPEN) << "nothing goes to the driver before it is open";
  const std::vector<SentCommand> setex = driver->Sent(MCI_PLXCTRL_SETEX_CMD);
  std::vector<SentCommand> configuration;
  for (const SentCommand& command : setex) {
    // The same command also switches direct recording, with other flags, so only an exact match on
    // the configuration flag counts here.
    if (command.flags == MCI_PLXCTRL_SETEX_CONFIGURATION) {
      configuration.push_back(command);
    }
  }
  ASSERT_EQ(configuration.size(), 1U) << ::testing::PrintToString(Describe(setex));
  EXPECT_EQ(configuration[0].value, 0xDFU) << "bit 0x20 (barcodes) cleared, the rest of the word kept";
  EXPECT_EQ(configuration[0].callback, opens[0].callback);

  const std::vector<std::string> infos = logger.Messages(2);
  ASSERT_FALSE(infos.empty());
  EXPECT_THAT(infos, Contains("[Open started] Opening device ..."));
  EXPECT_THAT(infos, Contains("[SetDeviceParam] Control device param 'BarcodeString' was set to 'false'"));
  EXPECT_EQ(infos.back(), "[Open finished] Device is opened");
  EXPECT_THAT(infos, Not(Contains("No Device Connected!")));

  // Starts as true, so the false found afterwards must have been written by the getter.
  bool barcodes = true;
  EXPECT_EQ(controller->GetDeviceParam(DeviceParam::BarcodeString, &barcodes), ButtonControllerResult::Success);
  EXPECT_FALSE(barcodes);
}

// Opens the same controller twice with a Close between and compares the aliases the two scripts
// were given. The pattern of an alias is checked in the test above, here it only matters that the
// two differ.
TEST_F(LifecycleTest, EachOpenUsesANewAlias) {
  OpenScripted();
  ASSERT_EQ(controller->Close(), ButtonControllerResult::Success);
  // Keeps the first script reachable once NewDriver has put another one into the member, so that
  // both recorded open requests can be read at the end.
  const auto first = driver;
  NewDriver();
  OpenScripted();
  ASSERT_EQ(first->Opens().size(), 1U);
  ASSERT_EQ(driver->Opens().size(), 1U);
  EXPECT_NE(first->Opens()[0].alias, driver->Opens()[0].alias);
}

// No Plug call comes before Open here. A missing device is therefore an info record and not a
// failure, so a host can open the controller first and have the device connected later.
TEST_F(LifecycleTest, OpenWithNothingPluggedInSucceedsAndSaysSo) {
  OpenScripted();
  EXPECT_TRUE(logger.Has(2, "No Device Connected!"));
  EXPECT_TRUE(logger.Has(2, "[Open finished] Device is opened"));
  EXPECT_THAT(driver->Sent(MCI_INFO), IsEmpty()) << "no device to read a name from";
  EXPECT_THAT(logger.Messages(0), IsEmpty()) << "connection queries answered 622 are not errors";
}

// One outcome of the two connection queries made by Open. The second group is asked only if the
// first query did not succeed, and one success is enough to switch direct recording on. A result
// of MCIERR_NO_DEVICE_OF_GROUP is a normal answer and leaves no MCILastError info. Another failure
// code leaves one for each query that returned it, so 5 from both groups gives two.
struct DirectRecordRow {
  const char* name;
  std::uint32_t firstGroupResult;   // group 0x400000
  std::uint32_t secondGroupResult;  // group 0x8000000
  bool secondGroupAsked;
  bool directRecordOn;
  std::size_t lastErrorInfos;  // info records "MCILastError: <result>"
};

// Each row gets a new controller, script and logger, so the counts below belong to that row's
// single Open.
TEST(OpenDirectRecord, IsSwitchedOnWhenEitherDeviceGroupQueryIsAnswered) {
  const std::vector<DirectRecordRow> rows = {
      {"first group answered", MCI_SUCCESS, MCI_SUCCESS, false, true, 0},
      {"only second answered", MCIERR_NO_DEVICE_OF_GROUP, MCI_SUCCESS, true, true, 0},
      {"neither present", MCIERR_NO_DEVICE_OF_GROUP, MCIERR_NO_DEVICE_OF_GROUP, true, false, 0},
      {"first fails, second answered", 5, MCI_SUCCESS, true, true, 1},
      {"both fail", 5, 5, true, false, 2},
  };
  for (const DirectRecordRow& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingLogger logger(3);
    RecordingSink sink;
    auto driver = std::make_shared<DriverScript>();
    driver->SetGroup(0x400000, row.firstGroupResult, 0);
    driver->SetGroup(0x8000000, row.secondGroupResult, 0);
    ControllerPtr controller(ButtonControllerFactory::CreateButtonController(&logger));
    ASSERT_NE(controller, nullptr);
    controller->SetControlDevice(new ScriptedControlDevice(driver));
    ASSERT_EQ(controller->Open(&sink), ButtonControllerResult::Success);

    std::vector<std::uint64_t> groups;
    for (const SentCommand& query : driver->Sent(MCI_PLXCTRL_ISCONNECTED)) {
      groups.push_back(query.value);
      // These queries are answered by their return value, so no window is passed for a
      // notification.
      EXPECT_EQ(query.callback, 0U);
    }
    EXPECT_THAT(groups, Contains(0x400000U));
    // The exact count proves the short cut: after a success for 0x400000 the second group must not
    // be asked at all, otherwise it is asked once and not repeated.
    EXPECT_EQ(std::count(groups.begin(), groups.end(), 0x8000000U), row.secondGroupAsked ? 1 : 0);

    std::size_t directRecord = 0;
    for (const SentCommand& command : driver->Sent(MCI_PLXCTRL_SETEX_CMD)) {
      // When neither group answers, Open has to leave direct recording alone. Sending an explicit
      // "off" would be a change to the device that nobody asked for, so that flag pair is rejected
      // in every row.
      EXPECT_NE(command.flags, MCI_PLXCTRL_SETEX_DIRECTRECORD_OFF | MCI_PLXCTRL_SETEX_DIRECTRECORD);
      if (command.flags == (MCI_PLXCTRL_SETEX_DIRECTRECORD_ON | MCI_PLXCTRL_SETEX_DIRECTRECORD)) {
        ++directRecord;
        EXPECT_EQ(command.callback, driver->CallbackWindow());
      }
    }
    // Exactly one switch command is expected even though two groups could qualify for it.
    EXPECT_EQ(directRecord, row.directRecordOn ? 1U : 0U);
    EXPECT_EQ(logger.Count("MCILastError: 5"), row.lastErrorInfos);
    EXPECT_FALSE(logger.Has(0, "Error: MCILastError: 5")) << "connection queries are not logged as errors";
  }
}

// One plugged-in device and whether Open should warn about it. The firmware is text, as the driver
// reports it, so a row can hold something that is not a number.
struct FirmwareWarningRow {
  const char* name;
  const char* firmware;
  bool warned;
};

// Both the device name and the firmware number decide about the warning. The limit lies between
// 322 and 323, and 323 is 0x143, which fits the 1.43 in the message. The name must match in case
// as well: "talkwandiii-ns" with 322 gives no warning. Text without a number, or with one too
// large for 32 bits, gives no warning either, and none of these rows may make Open fail.
TEST(OpenFirmwareCheck, WarnsAboutOldTalkWandIIIFirmwareOnly) {
  const char* const kWarning = "*** WARNING: *** TalkWand III device firmware version is lower than 1.43!";
  const std::vector<FirmwareWarningRow> rows = {
      {"TalkWandIII-NS", "322", true},  {"TalkWandIII-NS", "1", true},
      {"TalkWandIII-NS", "323", false}, {"TalkWandIII-NS", "400", false},
      {"TalkWandII-NS", "322", false},  {"talkwandiii-ns", "322", false},
      {"TalkWandIII-NS", "abc", false}, {"TalkWandIII-NS", "99999999999", false},
  };
  for (const FirmwareWarningRow& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " firmware '" + row.firmware + "'");
    RecordingLogger logger(2);
    RecordingSink sink;
    auto driver = std::make_shared<DriverScript>();
    // Product id 8214 is the same in every row, even for TalkWandII-NS, so a check based on the
    // product id instead of the name would warn in the wrong rows.
    driver->Plug(row.name, row.firmware, 8214);
    ControllerPtr controller(ButtonControllerFactory::CreateButtonController(&logger));
    ASSERT_NE(controller, nullptr);
    controller->SetControlDevice(new ScriptedControlDevice(driver));

    EXPECT_EQ(controller->Open(&sink), ButtonControllerResult::Success);
    EXPECT_EQ(logger.Has(2, kWarning), row.warned);
    EXPECT_TRUE(logger.Has(2, "[Open finished] Device is opened"));
  }
}

// A way for the driver to turn Open down, either by returning an error code or by throwing. In the
// throwing row the result field is MCI_SUCCESS, so the error text there can only come from the
// exception path.
struct OpenFailureRow {
  const char* name;
  std::uint32_t result;
  bool throws;
  const char* expectedError;
};

// After a failed Open the controller must answer like a closed one, yet keep its control device
// and its notification window. The second half opens the same controller again without another
// SetControlDevice, which works only if both were kept.
TEST(OpenFailure, DriverRefusalFailsWithOneAndOpenCanBeRetried) {
  const std::vector<OpenFailureRow> rows = {
      {"refused", kRefused, false, "Error: MCILastError 263"},
      {"throws", MCI_SUCCESS, true, "Error: MCILastError 615"},
  };
  for (const OpenFailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingLogger logger(2);
    RecordingSink sink;
    auto driver = std::make_shared<DriverScript>();
    driver->Plug("SMP3810");
    driver->SetOpen(row.result, row.throws);
    ControllerPtr controller(ButtonControllerFactory::CreateButtonController(&logger));
    ASSERT_NE(controller, nullptr);
    controller->SetControlDevice(new ScriptedControlDevice(driver));

    EXPECT_EQ(controller->Open(&sink), ButtonControllerResult::Failed);
    // The whole text is compared. It has no colon after MCILastError, unlike the record written
    // when a Close is refused, so the two messages cannot share one expected string.
    EXPECT_THAT(logger.Messages(0), Contains(std::string(row.expectedError)));
    EXPECT_FALSE(logger.Has(2, "[Open finished] Device is opened"));
    std::int32_t vendor = -1;
    EXPECT_EQ(controller->GetVendorID(&vendor), ButtonControllerResult::DeviceNotOpen);
    EXPECT_EQ(controller->SetLEDState(VexaXAudioLEDState::Play), ButtonControllerResult::DeviceNotOpen);
    EXPECT_FALSE(driver->Destroyed()) << "a failed Open keeps the device for the retry";

    driver->SetOpen(MCI_SUCCESS);
    EXPECT_EQ(controller->Open(&sink), ButtonControllerResult::Success);
    const std::vector<OpenRequest> opens = driver->Opens();
    // The failed request is recorded too, so the retry is the second entry.
    ASSERT_EQ(opens.size(), 2U);
    EXPECT_EQ(opens[1].callback, opens[0].callback) << "the notification window survives the failed Open";
    EXPECT_EQ(controller->GetVendorID(&vendor), ButtonControllerResult::Success);
    EXPECT_EQ(vendor, 0x0471);
  }
}

// The refusal must come before anything reaches the driver, so that a second Open cannot disturb
// the device that is in use.
TEST_F(LifecycleTest, OpenOnAnOpenControllerFailsWithDeviceNotClosed) {
  OpenScripted();
  // Marks the current end of the command list. SentSince(commands) then returns only what was sent
  // after this point, without the commands of the first Open.
  const std::size_t commands = CommandCount();
  EXPECT_EQ(controller->Open(&sink), ButtonControllerResult::DeviceNotClosed);
  EXPECT_TRUE(logger.Has(0, "Error: Device not closed"));
  EXPECT_THAT(SentSince(commands), IsEmpty());
}

// A null sink does not stop Open, and the driver is really opened once. The getters for device
// data nevertheless answer as if the device were closed, and they must leave their output
// arguments as they were.
TEST_F(LifecycleTest, OpenWithoutSinkOpensButTheDeviceGettersAnswerDeviceNotOpen) {
  driver->Plug("SMP3810");
  controller->SetControlDevice(new ScriptedControlDevice(driver));
  ASSERT_EQ(controller->Open(nullptr), ButtonControllerResult::Success);
  EXPECT_EQ(driver->Opens().size(), 1U);

  std::int32_t number = -1;
  // Filled with a recognisable text, so that a getter which writes its output although it fails is
  // noticed.
  const char16_t* text = u"untouched";
  const char16_t* text2 = u"untouched";
  const char16_t* text3 = u"untouched";
  // Cleared here so that the count at the end covers just the six getter calls, each of which has
  // to log one error.
  logger.Clear();
  EXPECT_EQ(controller->GetVendorID(&number), ButtonControllerResult::DeviceNotOpen);
  EXPECT_EQ(controller->GetProductID(&number), ButtonControllerResult::DeviceNotOpen);
  EXPECT_EQ(controller->GetDeviceName(&text), ButtonControllerResult::DeviceNotOpen);
  EXPECT_EQ(controller->GetFirmwareVersion(&text), ButtonControllerResult::DeviceNotOpen);
  EXPECT_EQ(controller->GetSerialNumber(&text), ButtonControllerResult::DeviceNotOpen);
  EXPECT_EQ(controller->GetExtendedDeviceInfo(&text, &text2, &text3), ButtonControllerResult::DeviceNotOpen);
  EXPECT_EQ(number, -1);
  EXPECT_EQ(Utf8(text), "untouched");
  EXPECT_EQ(logger.Count("Error: Device not open"), 6U);
}

// Checks the full order of an orderly Close. The display is set to Stop and the device deactivated
// while the driver is still open, because neither command could be sent after MCI_CLOSE. Stop
// appears twice, since Deactivate sends it again on its own, which makes four commands in all.
TEST_F(LifecycleTest, CloseSetsStopDeactivatesClosesAndDropsTheDevice) {
  driver->Plug("SMP3810");
  OpenScripted();
  // Read before Close, because the close command must carry the same window that the device was
  // opened with.
  const std::uintptr_t window = driver->CallbackWindow();
  const std::size_t commands = CommandCount();
  // Marks the end of the log, so the first and last info checked below are those of Close and not
  // those of Open.
  const std::size_t records = logger.Size();

  EXPECT_EQ(controller->Close(), ButtonControllerResult::Success);

  const std::vector<SentCommand> sent = SentSince(commands);
  ASSERT_EQ(sent.size(), 4U) << ::testing::PrintToString(Describe(sent));
  EXPECT_EQ(sent[0].command, MCI_PLXCTRL_SETDISPLAY);
  EXPECT_EQ(sent[0].value, 1U) << "Stop is display state 1";
  EXPECT_EQ(sent[1].command, MCI_PLXCTRL_DEACTIVATE);
  EXPECT_EQ(sent[2].command, MCI_PLXCTRL_SETDISPLAY) << "Deactivate sets Stop itself";
  EXPECT_EQ(sent[3].command, MCI_CLOSE);
  EXPECT_EQ(sent[3].flags, 0U);
  EXPECT_EQ(sent[3].callback, window);
  EXPECT_TRUE(driver->Destroyed());

  const std::vector<std::string> infos = logger.Messages(2, records);
  ASSERT_FALSE(infos.empty());
  EXPECT_EQ(infos.front(), "[Close started] Closing device ...");
  EXPECT_EQ(infos.back(), "[Close finished] Device is closed");
  EXPECT_THAT(logger.Messages(0, records), IsEmpty());

  std::int32_t vendor = -1;
  EXPECT_EQ(controller->GetVendorID(&vendor), ButtonControllerResult::DeviceNotOpen);
  EXPECT_EQ(controller->SetLEDState(VexaXAudioLEDState::Default), ButtonControllerResult::DeviceNotOpen);
  // A second Close is answered like one on a controller that was never opened. It is an error
  // result, not a silent success.
  EXPECT_EQ(controller->Close(), ButtonControllerResult::DeviceNotOpen);
}

// A refusal must leave the controller in the open state: the device object stays, an LED can still
// be set, and Close can be called again once the driver accepts it.
TEST_F(LifecycleTest, CloseRefusedByTheDriverKeepsTheDeviceOpen) {
  OpenScripted();
  driver->SetClose(kRefused);
  const std::size_t records = logger.Size();

  EXPECT_EQ(controller->Close(), ButtonControllerResult::Failed);
  // Exactly these two errors in this order, first the driver's result code and then the failed
  // operation. An additional error record would fail the test.
  EXPECT_THAT(logger.Messages(0, records), ElementsAre("Error: MCILastError: 263", "Error: Close device failed"));
  EXPECT_FALSE(driver->Destroyed());
  EXPECT_EQ(controller->SetLEDState(VexaXAudioLEDState::Play), ButtonControllerResult::Success);

  driver->SetClose(MCI_SUCCESS);
  EXPECT_EQ(controller->Close(), ButtonControllerResult::Success);
  EXPECT_TRUE(driver->Destroyed());
}

TEST_F(LifecycleTest, CloseOfANeverOpenedControllerAnswersDeviceNotOpen) {
  EXPECT_EQ(controller->Close(), ButtonControllerResult::DeviceNotOpen);
  EXPECT_TRUE(logger.Has(0, "Error: Device not open"));
}

// Deletion is not a Close. The device object is destroyed, but no command is sent, not even
// MCI_CLOSE, and the sink hears nothing. A host that wants the display set to Stop and the device
// deactivated has to call Close first.
TEST_F(LifecycleTest, DeletingAnOpenControllerReleasesTheDeviceWithoutTheCloseSequence) {
  OpenScripted();
  const std::size_t commands = CommandCount();
  controller.reset();
  EXPECT_THAT(SentSince(commands), IsEmpty());
  EXPECT_TRUE(driver->Destroyed());
  EXPECT_THAT(sink.Events(), IsEmpty());
}

// SetControlDevice takes over a raw pointer, and ownership passes at that call and not at Open. If
// Open never comes, the controller itself has to delete the object.
TEST_F(LifecycleTest, AControlDeviceNoDeviceTookIsDeletedWithTheController) {
  controller->SetControlDevice(new ScriptedControlDevice(driver));
  controller.reset();
  EXPECT_TRUE(driver->Destroyed());
  EXPECT_THAT(driver->Sent(), IsEmpty());
}

// Runs the same short session at each host level and looks at what got through. The session is
// chosen to write errors, infos and traces, both from the caller's thread and from the
// notification thread.
TEST(LogLevels, NoRecordAboveTheHostLevelAndEveryRecordFromTheLibraryIsZeKoButton) {
  for (int level : {0, 1, 2, 3}) {
    SCOPED_TRACE(level);
    RecordingLogger logger(level);
    RecordingSink sink;
    auto driver = std::make_shared<DriverScript>();
    driver->Plug("SMP3810");
    {
      // The controller lives only in this inner block, so the records of its deletion are already
      // in the log when the checks start.
      ControllerPtr controller(ButtonControllerFactory::CreateButtonController(&logger));
      ASSERT_NE(controller, nullptr);
      controller->SetControlDevice(new ScriptedControlDevice(driver));
      ASSERT_EQ(controller->Open(&sink), ButtonControllerResult::Success);
      ASSERT_TRUE(driver->Post(kButtonMessage, 1, 2));
      ASSERT_TRUE(driver->Post(kControlMessage, 1, 1));
      // The button was posted before the device change, so once "added 0" has arrived the button
      // message has been handled as well.
      ASSERT_TRUE(sink.WaitForMore("added 0", 0));
      // An invalid state on purpose. Its record has level 0 and must therefore appear even when
      // the host asks for level 0 only.
      EXPECT_EQ(controller->SetLEDState(static_cast<VexaXAudioLEDState>(0)), ButtonControllerResult::InvalidArgument);
      EXPECT_EQ(controller->Close(), ButtonControllerResult::Success);
    }
    const std::vector<LogRecord> records = logger.Records();
    std::map<int, int> perLevel;
    for (const LogRecord& record : records) {
      EXPECT_LE(record.level, level) << record.message;
      if (IsLibraryClass(record.className)) {
        EXPECT_EQ(record.module, "ZeKoButton") << record.message;
        ++perLevel[record.level];
      }
    }
    EXPECT_TRUE(logger.Has(0, "Error: Invalid argument for ledState param"));
    EXPECT_EQ(logger.Has(2, "[Close finished] Device is closed"), level >= 2);
    // Reading a level that never occurred gives 0, because the map creates a missing entry with
    // that value.
    EXPECT_EQ(perLevel[3] > 0, level == 3) << "ENTER/EXIT appear at trace level only";
  }
}

// One call on the controller and the trace it should leave. The operation field is the function
// name expected in the log, so the same name may appear in several rows with different arguments.
struct TracedCall {
  const char* operation;
  std::function<void(IButtonController&)> call;
  const char* deviceOperation;  // traced ButtonDevice operation run once inside, or null
};

// Makes each call on one open controller and looks only at the records it added. The outermost
// pair must belong to IButtonController, and pairs nested inside must be complete, also on the
// paths where the call is refused.
TEST_F(LifecycleTest, EveryOperationWritesOneEnterAndOneExitAroundItsRecords) {
  driver->Plug("SMP3810");
  OpenScripted();
  bool flag = false;
  std::int32_t number = 0;
  const char16_t* text = nullptr;
  const char16_t* text2 = nullptr;
  const char16_t* text3 = nullptr;
  // The order of the rows matters. Open runs while the device is open and so takes its refused
  // path, and Close stands last because the rows before it need the open device. The rows with a
  // null pointer or LED state 0 expect no device operation, since such arguments are turned down
  // before ButtonDevice is reached.
  const std::vector<TracedCall> calls = {
      {"Activate", [](IButtonController& c) { c.Activate(); }, nullptr},
      {"ActivatePrevious", [](IButtonController& c) { c.ActivatePrevious(); }, nullptr},
      {"Deactivate", [](IButtonController& c) { c.Deactivate(); }, "SetLEDState"},
      {"SetDeviceParam", [](IButtonController& c) { c.SetDeviceParam(DeviceParam::BarcodeString, true); },
       "SetDeviceParam"},
      {"GetDeviceParam", [&](IButtonController& c) { c.GetDeviceParam(DeviceParam::BarcodeString, &flag); },
       "GetDeviceParam"},
      {"GetEnvironment", [](IButtonController& c) { c.GetEnvironment(); }, nullptr},
      {"GetClientName", [&](IButtonController& c) { c.GetClientName(&text); }, nullptr},
      {"GetVendorID", [&](IButtonController& c) { c.GetVendorID(&number); }, "GetVendorID"},
      {"GetVendorID", [](IButtonController& c) { c.GetVendorID(nullptr); }, nullptr},
      {"GetProductID", [&](IButtonController& c) { c.GetProductID(&number); }, "GetProductID"},
      {"GetDeviceName", [&](IButtonController& c) { c.GetDeviceName(&text); }, "GetDeviceName"},
      {"GetFirmwareVersion", [&](IButtonController& c) { c.GetFirmwareVersion(&text); }, "GetFirmwareVersion"},
      {"GetSerialNumber", [&](IButtonController& c) { c.GetSerialNumber(&text); }, "GetSerialNumber"},
      {"Remap", [](IButtonController& c) { c.Remap(ButtonCode::Trigger, true); }, "GetDeviceName"},
      {"SetLEDState", [](IButtonController& c) { c.SetLEDState(VexaXAudioLEDState::Play); }, "SetLEDState"},
      {"SetLEDState", [](IButtonController& c) { c.SetLEDState(static_cast<VexaXAudioLEDState>(0)); }, nullptr},
      {"ActivatePreferred", [&](IButtonController& c) { c.ActivatePreferred(&number); }, nullptr},
      {"SetPreferred", [](IButtonController& c) { c.SetPreferred(1); }, nullptr},
      {"GetExtendedDeviceInfo", [&](IButtonController& c) { c.GetExtendedDeviceInfo(&text, &text2, &text3); },
       "GetExtendedDeviceInfo"},
      {"Open", [this](IButtonController& c) { c.Open(&sink); }, nullptr},
      {"Close", [](IButtonController& c) { c.Close(); }, "Close"},
  };
  for (const TracedCall& traced : calls) {
    SCOPED_TRACE(traced.operation);
    const std::size_t before = logger.Size();
    traced.call(*controller);
    const std::vector<LogRecord> records = logger.Since(before);
    ASSERT_GE(records.size(), 2U);
    const auto trace = [&](const char* message) {
      return AllOf(Field(&LogRecord::level, 3), Field(&LogRecord::message, message),
                   Field(&LogRecord::className, "IButtonController"),
                   Field(&LogRecord::functionName, traced.operation));
    };
    EXPECT_THAT(records.front(), trace("ENTER"));
    EXPECT_THAT(records.back(), trace("EXIT"));

    // Every traced operation inside, of any class, has its ENTER matched by one EXIT.
    std::map<std::pair<std::string, std::string>, std::pair<int, int>> pairs;
    for (const LogRecord& record : records) {
      if (record.message == "ENTER" || record.message == "EXIT") {
        EXPECT_EQ(record.level, 3);
        // Keyed by class and function together, so that IButtonController::SetLEDState and
        // ButtonDevice::SetLEDState are counted apart. The first number counts ENTER, the second
        // EXIT.
        auto& counts = pairs[{record.className, record.functionName}];
        (record.message == "ENTER" ? counts.first : counts.second) += 1;
      }
    }
    for (const auto& [where, counts] : pairs) {
      EXPECT_EQ(counts.first, counts.second) << where.first << "::" << where.second;
    }
    // The inner parentheses keep the macro from splitting its argument at the comma inside the
    // braces. A pair that was never traced reads as 0 and fails the check.
    EXPECT_EQ((pairs[{"IButtonController", traced.operation}].first), 1);
    // For Deactivate this finds SetLEDState, the Stop it sets itself, and for Remap it finds
    // GetDeviceName. Rows with null make no statement about nested device operations.
    if (traced.deviceOperation != nullptr) {
      EXPECT_EQ((pairs[{"ButtonDevice", traced.deviceOperation}].first), 1) << traced.deviceOperation;
    }
  }
}

}  // namespace
}  // namespace zeko_test
