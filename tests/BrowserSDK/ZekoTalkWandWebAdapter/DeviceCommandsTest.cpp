/*
 * Checks how device commands turn controller results, exceptions and an absent controller into the
 * errorCode of a JSON reply and into log lines. The fixture puts a mock controller into the slot
 * the commands work through; a test arranges what the mock answers, passes in a reply that the
 * command edits in place, and compares that reply and the recorded lines with what it expects. The
 * table-driven tests share one mock and one logger between their rows, so each row clears the log
 * first and verifies and clears the expectations last.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "RecordingAdapterLogger.h"
#include "ZekoTalkWandWebAdapter/DeviceCommands.h"
#include "ZekoTalkWandWebAdapter/ILogger.h"
#include "runtime/UtfConversion.h"

using namespace adapter;

namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::Return;
using ::testing::SetArgPointee;
using ::testing::Throw;
using Zelcor::Capture::Internal::Bool32;
using Zelcor::Capture::Internal::ButtonCode;
using Zelcor::Capture::Internal::ButtonControllerResult;
using Zelcor::Capture::Internal::DeviceParam;
using Zelcor::Capture::Internal::IButtonController;
using Zelcor::Capture::Internal::IControlNotifySink;
using Zelcor::Capture::Internal::SessionEnvironment;
using Zelcor::Capture::Internal::ToResult;
using Zelcor::Capture::Internal::VexaXAudioLEDState;

class MockController : public IButtonController {
 public:
  ~MockController() override = default;
  MOCK_METHOD(ButtonControllerResult, Activate, (), (override));
  MOCK_METHOD(ButtonControllerResult, ActivatePrevious, (), (override));
  MOCK_METHOD(ButtonControllerResult, Deactivate, (), (override));
  MOCK_METHOD(ButtonControllerResult, Open, (IControlNotifySink*), (override));
  MOCK_METHOD(ButtonControllerResult, Close, (), (override));
  MOCK_METHOD(ButtonControllerResult, SetDeviceParam, (DeviceParam, bool), (override));
  MOCK_METHOD(ButtonControllerResult, GetDeviceParam, (DeviceParam, bool*), (override));
  MOCK_METHOD(SessionEnvironment, GetEnvironment, (), (override));
  MOCK_METHOD(ButtonControllerResult, GetClientName, (const char16_t**), (override));
  MOCK_METHOD(ButtonControllerResult, GetVendorID, (std::int32_t*), (override));
  MOCK_METHOD(ButtonControllerResult, GetProductID, (std::int32_t*), (override));
  MOCK_METHOD(ButtonControllerResult, GetDeviceName, (const char16_t**), (override));
  MOCK_METHOD(ButtonControllerResult, GetFirmwareVersion, (const char16_t**), (override));
  MOCK_METHOD(ButtonControllerResult, GetSerialNumber, (const char16_t**), (override));
  MOCK_METHOD(ButtonControllerResult, Remap, (ButtonCode, bool), (override));
  MOCK_METHOD(ButtonControllerResult, SetLEDState, (VexaXAudioLEDState), (override));
  MOCK_METHOD(ButtonControllerResult, ActivatePreferred, (std::int32_t*), (override));
  MOCK_METHOD(ButtonControllerResult, SetPreferred, (Bool32), (override));
  MOCK_METHOD(ButtonControllerResult, GetExtendedDeviceInfo, (const char16_t**, const char16_t**, const char16_t**),
              (override));
  MOCK_METHOD(void, SetControlDevice, (VexaControlDevice*), (override));
};

using Reports = std::vector<std::pair<int, std::string>>;

class DeviceCommandsTest : public ::testing::Test {
 protected:
  // Starts at errorCode 0, the success value, so a command that meets no error can leave the code
  // alone and a failing one has to change it.
  Json::Value Reply() {
    Json::Value reply(Json::objectValue);
    reply["errorCode"] = 0;
    return reply;
  }
  testsupport::RecordingAdapterLogger logger{3};
  MockController mock;
  // Declared after the mock and before the commands: the commands are constructed from this slot,
  // and members are destroyed in reverse order, so the mock outlives the slot that was given its
  // address.
  ButtonControllerSlot controller;
  DeviceCommands commands{logger, controller};

  DeviceCommandsTest() { controller.Install(&mock); }
};

TEST_F(DeviceCommandsTest, WithoutAControllerEveryCommandAnswers25AndSaysDeviceNotOpen) {
  // Undoes the Install of the fixture's constructor, which leaves the slot without a controller.
  controller.Withdraw();
  Json::Value reply = Reply();
  commands.Activate(reply);
  EXPECT_EQ(reply["errorCode"].asInt(), 25);
  reply = Reply();
  EXPECT_FALSE(commands.ActivatePreferred(reply)) << "so that the dispatcher also runs ActivatePrevious";
  EXPECT_EQ(reply["errorCode"].asInt(), 25);
  reply = Reply();
  // 3 is a valid LED value, so the 25 below comes from the absent controller and not from a
  // rejected argument.
  reply["newValue"] = 3;
  commands.SetLedState(reply);
  EXPECT_EQ(reply["errorCode"].asInt(), 25);
  reply = Reply();
  commands.GetDeviceName(reply);
  EXPECT_EQ(reply["errorCode"].asInt(), 25);
  EXPECT_FALSE(reply.isMember("deviceName"));
  for (const auto& line : logger.lines) {
    if (line.level == 0) {
      EXPECT_EQ(line.errorCode, 25);
      EXPECT_EQ(line.message.rfind(u"Device not open.", 0), 0u) << runtime::Utf16ToUtf8Replacing(line.message);
    }
  }
}

// One row per command and outcome: the reply's code and what reaches the log.
struct SimpleCase {
  const char* command;
  std::function<void(MockController&)> arrange;
  // Also 0 in the rows that throw: an exception is logged at level 0 but puts no error into the
  // reply.
  int errorCode;
  // Pairs of log level and message text, compared exactly and in order. Even the capital letter
  // counts: Activate logs "Unknown Exception." and Deactivate "Unknown exception.".
  Reports reports;
};

TEST_F(DeviceCommandsTest, ActivateDeactivateAndActivatePreviousReportEachOutcome) {
  // Throw(17) throws an int, which is no std::exception, so it has no message to log and takes the
  // unknown-exception path, while a runtime_error has its text appended to "Exception: ".
  const SimpleCase cases[] = {
      {"Activate",
       [](MockController& m) { EXPECT_CALL(m, Activate()).WillOnce(Return(ButtonControllerResult::Success)); },
       0,
       {{2, "Control Device was successfully activated."}}},
      {"Activate",
       [](MockController& m) { EXPECT_CALL(m, Activate()).WillOnce(Return(ButtonControllerResult::DeviceNotOpen)); },
       5,
       {{0, "Failed to activate control device."}}},
      {"Activate",
       [](MockController& m) { EXPECT_CALL(m, Activate()).WillOnce(Throw(std::runtime_error("driver gone"))); },
       0,
       {{0, "Exception: driver gone"}}},
      {"Activate",
       [](MockController& m) { EXPECT_CALL(m, Activate()).WillOnce(Throw(17)); },
       0,
       {{0, "Unknown Exception."}}},
      {"Deactivate",
       [](MockController& m) { EXPECT_CALL(m, Deactivate()).WillOnce(Return(ButtonControllerResult::Success)); },
       0,
       {{2, "Control Device was successfully deactivated."}}},
      {"Deactivate",
       [](MockController& m) { EXPECT_CALL(m, Deactivate()).WillOnce(Return(ButtonControllerResult::Failed)); },
       1,
       {{0, "Failed to deactivate control device!"}}},
      {"Deactivate",
       [](MockController& m) { EXPECT_CALL(m, Deactivate()).WillOnce(Throw(17)); },
       0,
       {{0, "Unknown exception."}}},
      {"ActivatePrevious",
       [](MockController& m) { EXPECT_CALL(m, ActivatePrevious()).WillOnce(Return(ButtonControllerResult::Success)); },
       0,
       {{2, "Previous device was successfully activated."}}},
      {"ActivatePrevious",
       [](MockController& m) {
         EXPECT_CALL(m, ActivatePrevious()).WillOnce(Return(ButtonControllerResult::DeviceNotOpen));
       },
       5,
       {{0, "Failed to activate previous control device!"}}},
  };
  for (const SimpleCase& c : cases) {
    SCOPED_TRACE(c.command);
    logger.lines.clear();
    // Sets the expectation for this row only. The verification at the end of the loop body makes a
    // missing call fail under this row's trace and removes the used-up expectation before the next
    // row.
    c.arrange(mock);
    Json::Value reply = Reply();
    const std::string name = c.command;
    if (name == "Activate") {
      commands.Activate(reply);
    } else if (name == "Deactivate") {
      commands.Deactivate(reply);
    } else {
      // Any other name ends up here, so a row for a further command needs its own branch above.
      commands.ActivatePrevious(reply);
    }
    EXPECT_EQ(reply["errorCode"].asInt(), c.errorCode);
    EXPECT_EQ(logger.Reported(), c.reports);
    ::testing::Mock::VerifyAndClearExpectations(&mock);
  }
}

TEST_F(DeviceCommandsTest, AFailedActivateNamesTheErrorTypeAndCarriesTheResult) {
  // The number 24 has to come through unchanged twice: as the errorCode of the log line and as
  // that of the reply.
  EXPECT_CALL(mock, Activate()).WillOnce(Return(ToResult(24)));
  Json::Value reply = Reply();
  commands.Activate(reply);
  // Asserted rather than expected, because the checks below index into the lines.
  ASSERT_EQ(logger.lines.size(), 2u);
  EXPECT_EQ(logger.lines[0].level, 3);
  EXPECT_NE(logger.lines[0].header.find(u".getErrorType"), std::string::npos);
  EXPECT_EQ(logger.lines[1].errorCode, 24);
  EXPECT_EQ(reply["errorCode"].asInt(), 24);
}

// The return value is true when ActivatePrevious must not follow. With a controller present, only
// a successful call that writes 0 gives false; an activated device, a failed call and an exception
// all give true.
TEST_F(DeviceCommandsTest, ActivatePreferredTellsTheDispatcherWhetherToFallBack) {
  EXPECT_CALL(mock, ActivatePreferred(_)).WillOnce(DoAll(SetArgPointee<0>(1), Return(ButtonControllerResult::Success)));
  Json::Value reply = Reply();
  EXPECT_TRUE(commands.ActivatePreferred(reply));
  EXPECT_EQ(logger.Reported(), (Reports{{2, "Preferred device was successfully activated."}}));

  logger.lines.clear();
  // gmock tries the newest matching expectation first, so this one answers the next call although
  // the used-up one before it is still registered.
  EXPECT_CALL(mock, ActivatePreferred(_)).WillOnce(DoAll(SetArgPointee<0>(0), Return(ButtonControllerResult::Success)));
  EXPECT_FALSE(commands.ActivatePreferred(reply));
  EXPECT_EQ(logger.Reported(), (Reports{{2, "No preferred device to activate."}}));

  logger.lines.clear();
  // The out parameter is left unwritten here, so the outcome has to follow from the result alone
  // and must not be taken for "no preferred device".
  EXPECT_CALL(mock, ActivatePreferred(_)).WillOnce(Return(ButtonControllerResult::Failed));
  reply = Reply();
  EXPECT_TRUE(commands.ActivatePreferred(reply)) << "a failed call is not followed by ActivatePrevious";
  EXPECT_EQ(reply["errorCode"].asInt(), 1) << "a failed call is not answered as done";
  EXPECT_EQ(logger.Reported(), (Reports{{2, "Error in activating preferred application."}}));

  EXPECT_CALL(mock, ActivatePreferred(_)).WillOnce(Throw(std::logic_error("x")));
  EXPECT_TRUE(commands.ActivatePreferred(reply));
}

// Covers the accepted range 0 to 10 and the input forms. A string is read by its leading decimal
// number: "  +7xyz" gives 7 and "0009" gives 9, not an octal error. Values 8 to 10 fall back to
// state 1 but are still accepted, whereas 11, negative numbers, fractions, booleans, arrays, null
// and text without a leading number are refused.
TEST_F(DeviceCommandsTest, NewValueIsReadAsTheBrowserSendsItAndMappedToTheLedState) {
  struct Case {
    Json::Value newValue;
    int expectedState;  // 0: no controller call, error code 2
    const char* stateName;
    // The number as parsed, not the state it maps to: "4" is answered with the integer 4 while the
    // controller is given state 7.
    int writtenBack;
  };
  // The two large values guard against wrapping: 4294967295 would become -1 in a signed 32-bit
  // integer, and "99999999999" does not fit into 32 bits at all.
  const Case cases[] = {
      {0, 1, "Default", 0},
      {1, 2, "Stop", 1},
      {2, 3, "Play", 2},
      {3, 6, "RecordInsert", 3},
      {4, 7, "Record", 4},
      {5, 9, "RecordBlink", 5},
      {6, 10, "Cmd", 6},
      {7, 11, "CmdBlink", 7},
      {8, 1, "Default", 8},
      {10, 1, "Default", 10},
      {"4", 7, "Record", 4},
      {"  +7xyz", 11, "CmdBlink", 7},
      {"0009", 1, "Default", 9},
      {11, 0, "", 0},
      {"11", 0, "", 0},
      {"-1", 0, "", 0},
      {"-5", 0, "", 0},
      {-2, 0, "", 0},
      {4294967295u, 0, "", 0},
      {"abc", 0, "", 0},
      {"", 0, "", 0},
      {"99999999999", 0, "", 0},
      {2.5, 0, "", 0},
      {true, 0, "", 0},
      {Json::Value(Json::arrayValue), 0, "", 0},
      {Json::Value(), 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newValue.toStyledString());
    logger.lines.clear();
    Json::Value reply = Reply();
    reply["newValue"] = c.newValue;
    if (c.expectedState != 0) {
      EXPECT_CALL(mock, SetLEDState(static_cast<VexaXAudioLEDState>(c.expectedState)))
          .WillOnce(Return(ButtonControllerResult::Success));
    } else {
      // Needed to make a call fail the test; without any expectation gmock would only warn about
      // it.
      EXPECT_CALL(mock, SetLEDState(_)).Times(0);
    }
    commands.SetLedState(reply);
    ::testing::Mock::VerifyAndClearExpectations(&mock);
    if (c.expectedState != 0) {
      EXPECT_EQ(reply["errorCode"].asInt(), 0);
      // The type is checked as well as the value, since a string such as "4" has to come back as a
      // number.
      EXPECT_TRUE(reply["newValue"].isInt());
      EXPECT_EQ(reply["newValue"].asInt(), c.writtenBack);
      EXPECT_EQ(logger.Reported(), (Reports{{2, c.stateName}}));
    } else {
      EXPECT_EQ(reply["errorCode"].asInt(), 2);
      // Json::Value equality includes the type, so a refused "11" must still be the string and not
      // the number 11.
      EXPECT_EQ(reply["newValue"], c.newValue) << "untouched on failure";
      EXPECT_EQ(logger.Reported(), (Reports{{0, "Change led state: InvalidArgument"}}));
    }
  }
}

TEST_F(DeviceCommandsTest, SetLedStateWithoutNewValueIsInvalidAndADriverErrorPassesThrough) {
  Json::Value reply = Reply();
  // This reply has no newValue member at all, which is answered like an unusable value, with 2 and
  // without reaching the controller.
  EXPECT_CALL(mock, SetLEDState(_)).Times(0);
  commands.SetLedState(reply);
  EXPECT_EQ(reply["errorCode"].asInt(), 2);
  ::testing::Mock::VerifyAndClearExpectations(&mock);

  logger.lines.clear();
  // The reply still carries the 2 from the first call, so 622 below also shows that the driver's
  // code replaces an earlier one.
  reply["newValue"] = 4;
  EXPECT_CALL(mock, SetLEDState(_)).WillOnce(Return(ToResult(622)));
  commands.SetLedState(reply);
  EXPECT_EQ(reply["errorCode"].asInt(), 622);
  EXPECT_EQ(logger.Reported(), (Reports{{0, "Failed to set the new state."}}));
}

TEST_F(DeviceCommandsTest, TheDeviceNameGetsTheVendorsPrefix) {
  struct Case {
    std::int32_t vendor;
    // Null stands for a controller that reports success but writes no name.
    const char16_t* name;
    const char* expected;
  };
  // Known vendors get their maker's name and a space in front, as 1972 with "RM-4" gives "Olympus
  // RM-4". An unknown vendor leaves the name as it is, and without a name no prefix is added
  // either, so the last row gives an empty string and not "Philips ".
  const Case cases[] = {
      {ZELCOR_VENDOR_ID, u"TalkWandIII-NS", "Zelcor TalkWandIII-NS"},
      {1972, u"RM-4", "Olympus RM-4"},
      {2321, u"SMP3700", "Philips SMP3700"},
      {5592, u"Digta SonicMic 3", "Grundig Digta SonicMic 3"},
      {0x046D, u"Other", "Other"},
      {2321, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    logger.lines.clear();
    EXPECT_CALL(mock, GetExtendedDeviceInfo(_, _, _))
        .WillOnce([&](const char16_t** name, const char16_t**, const char16_t**) {
          if (c.name != nullptr) {
            *name = c.name;
          }
          return ButtonControllerResult::Success;
        });
    // Expected exactly once in every row, so the vendor is queried even when the controller gave
    // no name.
    EXPECT_CALL(mock, GetVendorID(_))
        .WillOnce(DoAll(SetArgPointee<0>(c.vendor), Return(ButtonControllerResult::Success)));
    Json::Value reply = Reply();
    commands.GetDeviceName(reply);
    EXPECT_EQ(reply["errorCode"].asInt(), 0);
    EXPECT_EQ(reply["deviceName"].asString(), c.expected);
    EXPECT_EQ(logger.Reported().size(), *c.expected == '\0' ? 0u : 1u) << "an empty name is not logged";
    ::testing::Mock::VerifyAndClearExpectations(&mock);
  }
  static_assert(ZELCOR_VENDOR_ID > 0xFFFF, "never a real USB vendor id");
}

TEST_F(DeviceCommandsTest, AFailingQueryGivesNoName) {
  // DeviceNotOpen is 5 when Activate returns it, yet the reply here says 25: a failed name query
  // is answered with one fixed code and not with the controller's own result.
  EXPECT_CALL(mock, GetExtendedDeviceInfo(_, _, _)).WillOnce(Return(ButtonControllerResult::DeviceNotOpen));
  Json::Value reply = Reply();
  commands.GetDeviceName(reply);
  EXPECT_EQ(reply["errorCode"].asInt(), 25);
  EXPECT_FALSE(reply.isMember("deviceName"));

  EXPECT_CALL(mock, GetExtendedDeviceInfo(_, _, _)).WillOnce(Return(ButtonControllerResult::Success));
  // The first query succeeds and the second fails. The caller's string must keep its old content,
  // so it may only be written once both have succeeded.
  EXPECT_CALL(mock, GetVendorID(_)).WillOnce(Return(ButtonControllerResult::DeviceNotConnected));
  std::u16string name = u"unchanged";
  EXPECT_FALSE(commands.GetNameOfDevice(name));
  EXPECT_EQ(name, u"unchanged");

  // An exception from the controller must not leave GetNameOfDevice; it counts as a failed query
  // and gives false.
  EXPECT_CALL(mock, GetExtendedDeviceInfo(_, _, _)).WillOnce(Throw(std::runtime_error("boom")));
  EXPECT_FALSE(commands.GetNameOfDevice(name));
}

}  // namespace
