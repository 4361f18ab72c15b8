// Switching the active device, the LED, device parameters and button remapping.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ControllerTest.h"

namespace zeko_test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Zelcor::Capture::Internal::Bool32;
using Zelcor::Capture::Internal::ButtonCode;
using Zelcor::Capture::Internal::DeviceParam;
using Zelcor::Capture::Internal::VexaXAudioLEDState;

std::vector<std::uint32_t> Numbers(const std::vector<SentCommand>& sent) {
  std::vector<std::uint32_t> numbers;
  for (const SentCommand& command : sent) {
    numbers.push_back(command.command);
  }
  return numbers;
}

class DeviceControlTest : public ControllerTest {
 protected:
  void SetUp() override {
    driver->Plug("TalkWandIII-NS", "323", 8214);
    OpenScripted();
  }
};

struct SwitchRow {
  const char* name;
  std::function<void(DriverScript&)> script;
  std::function<ButtonControllerResult(IButtonController&)> call;
  ButtonControllerResult expected;
  std::vector<std::uint32_t> commands;
  std::vector<std::string> messages;  // info and error records of the call, in order
};

TEST_F(DeviceControlTest, SwitchingCommandsSendTheirCommandAndReportTheOutcome) {
  std::int32_t activated = 77;
  const auto refuse = [](std::uint32_t command) {
    return [command](DriverScript& d) { d.SetResult(command, kRefused); };
  };
  const auto none = [](DriverScript&) {};
  const std::vector<SwitchRow> rows = {
      {"Activate",
       none,
       [](IButtonController& c) { return c.Activate(); },
       ButtonControllerResult::Success,
       {MCI_PLXCTRL_ACTIVATE},
       {"[Activate] Activating device ...", "[Activate] Device successfully activated."}},
      {"Activate refused",
       refuse(MCI_PLXCTRL_ACTIVATE),
       [](IButtonController& c) { return c.Activate(); },
       ButtonControllerResult::Failed,
       {MCI_PLXCTRL_ACTIVATE},
       {"[Activate] Activating device ...", "Error: MCILastError: 263",
        "Error: Device not activated. MCI error is: 263"}},
      {"ActivatePrevious",
       none,
       [](IButtonController& c) { return c.ActivatePrevious(); },
       ButtonControllerResult::Success,
       {MCI_PLXCTRL_ACTIVATE, MCI_PLXCTRL_ACTIVATEPREVIOUS},
       {"[ActivatePrevious] Activating previous device ...", "[Activate] Activating device ...",
        "[Activate] Device successfully activated.", "[ActivatePrevious] Previous device successfully activated."}},
      {"ActivatePrevious with activate refused",
       refuse(MCI_PLXCTRL_ACTIVATE),
       [](IButtonController& c) { return c.ActivatePrevious(); },
       ButtonControllerResult::Failed,
       {MCI_PLXCTRL_ACTIVATE},
       {"[ActivatePrevious] Activating previous device ...", "[Activate] Activating device ...",
        "Error: MCILastError: 263", "Error: Device not activated. MCI error is: 263"}},
      {"ActivatePrevious refused",
       refuse(MCI_PLXCTRL_ACTIVATEPREVIOUS),
       [](IButtonController& c) { return c.ActivatePrevious(); },
       ButtonControllerResult::Failed,
       {MCI_PLXCTRL_ACTIVATE, MCI_PLXCTRL_ACTIVATEPREVIOUS},
       {"[ActivatePrevious] Activating previous device ...", "[Activate] Activating device ...",
        "[Activate] Device successfully activated.", "Error: MCILastError: 263",
        "Error: Previous device not activated. MCI error is: 263"}},
      {"Deactivate",
       none,
       [](IButtonController& c) { return c.Deactivate(); },
       ButtonControllerResult::Success,
       {MCI_PLXCTRL_DEACTIVATE, MCI_PLXCTRL_SETDISPLAY},
       {"[Deactivate] Deactivating device ...", "[SetLEDState] Setting LED state ...",
        "[SetLEDState] LED state was set to: '2'", "[Deactivate] Device successfully deactivated."}},
      {"Deactivate refused",
       refuse(MCI_PLXCTRL_DEACTIVATE),
       [](IButtonController& c) { return c.Deactivate(); },
       ButtonControllerResult::Failed,
       {MCI_PLXCTRL_DEACTIVATE},
       {"[Deactivate] Deactivating device ...", "Error: MCILastError: 263",
        "Error: Device not deactivated. MCI error is: 263"}},
      {"SetPreferred true",
       none,
       [](IButtonController& c) { return c.SetPreferred(1); },
       ButtonControllerResult::Success,
       {MCI_PLXCTRL_SETPREFERRED},
       {"[SetPreferred] Setting preferred device ...", "[SetPreferred] SetPreferred has been set to 'true'"}},
      {"SetPreferred false",
       none,
       [](IButtonController& c) { return c.SetPreferred(0); },
       ButtonControllerResult::Success,
       {MCI_PLXCTRL_SETPREFERRED},
       {"[SetPreferred] Setting preferred device ...", "[SetPreferred] SetPreferred has been set to 'false'"}},
      {"SetPreferred refused",
       refuse(MCI_PLXCTRL_SETPREFERRED),
       [](IButtonController& c) { return c.SetPreferred(1); },
       ButtonControllerResult::Failed,
       {MCI_PLXCTRL_SETPREFERRED},
       {"[SetPreferred] Setting preferred device ...", "Error: MCILastError: 263",
        "Error: Preferred device not set. MCI error is: 263"}},
      {"ActivatePreferred activates",
       [](DriverScript& d) { d.SetPreferredAnswer(1); },
       [&](IButtonController& c) { return c.ActivatePreferred(&activated); },
       ButtonControllerResult::Success,
       {MCI_PLXCTRL_ACTIVATEPREFERRED},
       {"[ActivatePreferred] Activating preferred device ...",
        "[ActivatePreferred] ActivatePreferred returned 'true'"}},
      {"ActivatePreferred finds none",
       [](DriverScript& d) { d.SetPreferredAnswer(0); },
       [&](IButtonController& c) { return c.ActivatePreferred(&activated); },
       ButtonControllerResult::Success,
       {MCI_PLXCTRL_ACTIVATEPREFERRED},
       {"[ActivatePreferred] Activating preferred device ...",
        "[ActivatePreferred] ActivatePreferred returned 'false'"}},
      {"ActivatePreferred refused",
       refuse(MCI_PLXCTRL_ACTIVATEPREFERRED),
       [&](IButtonController& c) { return c.ActivatePreferred(&activated); },
       ButtonControllerResult::Failed,
       {MCI_PLXCTRL_ACTIVATEPREFERRED},
       {"[ActivatePreferred] Activating preferred device ...", "Error: MCILastError: 263",
        "Error: Preferred device not activated. MCI error is: 263"}},
  };
  const std::uintptr_t window = driver->CallbackWindow();
  for (const SwitchRow& row : rows) {
    SCOPED_TRACE(row.name);
    for (std::uint32_t command : {MCI_PLXCTRL_ACTIVATE, MCI_PLXCTRL_ACTIVATEPREVIOUS, MCI_PLXCTRL_DEACTIVATE,
                                  MCI_PLXCTRL_ACTIVATEPREFERRED, MCI_PLXCTRL_SETPREFERRED}) {
      driver->SetResult(command, MCI_SUCCESS);
    }
    row.script(*driver);
    activated = 77;
    const std::size_t commands = CommandCount();
    const std::size_t records = logger.Size();

    EXPECT_EQ(row.call(*controller), row.expected);

    const std::vector<SentCommand> sent = SentSince(commands);
    EXPECT_THAT(Numbers(sent), ElementsAreArray(row.commands)) << ::testing::PrintToString(Describe(sent));
    for (const SentCommand& command : sent) {
      if (command.command == MCI_PLXCTRL_SETDISPLAY) {
        EXPECT_EQ(command.value, 1U) << "Stop is display state 1";
        continue;
      }
      EXPECT_EQ(command.flags, MCI_WAIT);
      if (command.command != MCI_PLXCTRL_ACTIVATEPREFERRED) {
        EXPECT_EQ(command.callback, window);
      } else {
        EXPECT_EQ(command.value, 0U) << "the caller's word goes in as 0";
      }
    }
    EXPECT_THAT(logger.Messages(2, records), ElementsAreArray(row.messages));
  }
}

TEST_F(DeviceControlTest, PreferredFlagAndAnswerTravelInTheirBlocks) {
  EXPECT_EQ(controller->SetPreferred(1), ButtonControllerResult::Success);
  EXPECT_EQ(controller->SetPreferred(0), ButtonControllerResult::Success);
  const std::vector<SentCommand> set = driver->Sent(MCI_PLXCTRL_SETPREFERRED);
  ASSERT_EQ(set.size(), 2U);
  EXPECT_NE(set[0].value, 0U);
  EXPECT_EQ(set[1].value, 0U);

  std::int32_t activated = 0;
  driver->SetPreferredAnswer(1);
  EXPECT_EQ(controller->ActivatePreferred(&activated), ButtonControllerResult::Success);
  EXPECT_NE(activated, 0);
  activated = 55;
  driver->SetPreferredAnswer(0);
  EXPECT_EQ(controller->ActivatePreferred(&activated), ButtonControllerResult::Success);
  EXPECT_EQ(activated, 0);
}

TEST(DeviceControlNotOpen, EveryCommandAnswersDeviceNotOpenAndSendsNothing) {
  RecordingLogger logger(2);
  auto driver = std::make_shared<DriverScript>();
  ControllerPtr controller(ButtonControllerFactory::CreateButtonController(&logger));
  ASSERT_NE(controller, nullptr);
  controller->SetControlDevice(new ScriptedControlDevice(driver));  // handed over, never opened
  std::int32_t activated = 77;
  bool value = true;
  const std::vector<std::pair<const char*, std::function<ButtonControllerResult()>>> calls = {
      {"Activate", [&] { return controller->Activate(); }},
      {"ActivatePrevious", [&] { return controller->ActivatePrevious(); }},
      {"Deactivate", [&] { return controller->Deactivate(); }},
      {"ActivatePreferred", [&] { return controller->ActivatePreferred(&activated); }},
      {"SetPreferred", [&] { return controller->SetPreferred(1); }},
      {"SetLEDState 1", [&] { return controller->SetLEDState(VexaXAudioLEDState::Default); }},
      {"SetLEDState 3", [&] { return controller->SetLEDState(VexaXAudioLEDState::Play); }},
      {"SetLEDState 0", [&] { return controller->SetLEDState(static_cast<VexaXAudioLEDState>(0)); }},
      {"SetDeviceParam", [&] { return controller->SetDeviceParam(DeviceParam::BarcodeString, true); }},
      {"GetDeviceParam", [&] { return controller->GetDeviceParam(DeviceParam::BarcodeString, &value); }},
      {"Remap", [&] { return controller->Remap(ButtonCode::Trigger, true); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    const std::size_t records = logger.Size();
    EXPECT_EQ(call(), ButtonControllerResult::DeviceNotOpen);
    EXPECT_THAT(logger.Messages(0, records), ElementsAre("Error: Device not open"));
  }
  EXPECT_EQ(activated, 77);
  EXPECT_TRUE(value);
  controller.reset();
  EXPECT_THAT(driver->Sent(), IsEmpty());
}

TEST(DeviceControlArguments, AreCheckedBeforeTheDeviceState) {
  RecordingLogger logger(2);
  ControllerPtr controller(ButtonControllerFactory::CreateButtonController(&logger));
  ASSERT_NE(controller, nullptr);
  bool value = true;
  struct Row {
    const char* name;
    std::function<ButtonControllerResult()> call;
    const char* error;
  };
  const std::vector<Row> rows = {
      {"ActivatePreferred null", [&] { return controller->ActivatePreferred(nullptr); }, "Error: Invalid argument"},
      {"SetDeviceParam 2", [&] { return controller->SetDeviceParam(static_cast<DeviceParam>(2), true); },
       "Error: Invalid argument for device parameter"},
      {"SetDeviceParam -1", [&] { return controller->SetDeviceParam(static_cast<DeviceParam>(-1), false); },
       "Error: Invalid argument for device parameter"},
      {"GetDeviceParam 2", [&] { return controller->GetDeviceParam(static_cast<DeviceParam>(2), &value); },
       "Error: Invalid argument for device parameter"},
      {"GetDeviceParam 0 null",
       [&] { return controller->GetDeviceParam(DeviceParam::FootControlHandsFreeMode, nullptr); },
       "Error: Invalid argument for value"},
      {"GetDeviceParam 1 null", [&] { return controller->GetDeviceParam(DeviceParam::BarcodeString, nullptr); },
       "Error: Invalid argument for value"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t records = logger.Size();
    EXPECT_EQ(row.call(), ButtonControllerResult::InvalidArgument);
    EXPECT_THAT(logger.Messages(0, records), ElementsAre(row.error));
  }
  EXPECT_TRUE(value);
}

struct LedRow {
  std::int32_t state;
  std::uint32_t displayState;
};

TEST_F(DeviceControlTest, LedStatesMapToDisplayStates) {
  const std::vector<LedRow> rows = {
      {1, 1}, {2, 1},   {3, 2},   {4, 3},  {5, 4},  {6, 6},    {7, 7},         {8, 8},
      {9, 9}, {10, 10}, {11, 11}, {12, 0}, {-1, 0}, {1000, 0}, {INT32_MIN, 0},
  };
  for (const LedRow& row : rows) {
    SCOPED_TRACE(row.state);
    const std::size_t commands = CommandCount();
    const std::size_t records = logger.Size();
    EXPECT_EQ(controller->SetLEDState(static_cast<VexaXAudioLEDState>(row.state)), ButtonControllerResult::Success);
    const std::vector<SentCommand> sent = SentSince(commands);
    ASSERT_EQ(sent.size(), 1U) << ::testing::PrintToString(Describe(sent));
    EXPECT_EQ(sent[0].command, MCI_PLXCTRL_SETDISPLAY);
    EXPECT_EQ(sent[0].flags, MCI_PLXCTRL_DISPLAY_FLAGS);
    EXPECT_EQ(sent[0].value, row.displayState);
    EXPECT_THAT(logger.Messages(2, records),
                ElementsAre("[SetLEDState] Setting LED state ...",
                            "[SetLEDState] LED state was set to: '" + std::to_string(row.state) + "'"));
  }
}

TEST_F(DeviceControlTest, LedStateZeroIsRefusedAndADriverErrorPassesThrough) {
  const std::size_t commands = CommandCount();
  std::size_t records = logger.Size();
  EXPECT_EQ(controller->SetLEDState(static_cast<VexaXAudioLEDState>(0)), ButtonControllerResult::InvalidArgument);
  EXPECT_THAT(SentSince(commands), IsEmpty());
  EXPECT_THAT(logger.Messages(0, records), ElementsAre("Error: Invalid argument for ledState param"));

  driver->SetResult(MCI_PLXCTRL_SETDISPLAY, kRefused);
  records = logger.Size();
  EXPECT_EQ(static_cast<std::uint32_t>(controller->SetLEDState(VexaXAudioLEDState::Play)), kRefused);
  EXPECT_THAT(logger.Messages(0, records),
              ElementsAre("Error: MCILastError: 263", "Error: Exception occurred while setting device LED"));
}

TEST_F(DeviceControlTest, BarcodeParameterSetsOrClearsBit0x20OfTheConfiguration) {
  struct Row {
    std::uintptr_t configuration;
    bool value;
    std::uint64_t sent;
    const char* info;
  };
  const std::vector<Row> rows = {
      {0x01, true, 0x21, "[SetDeviceParam] Control device param 'BarcodeString' was set to 'true'"},
      {0x21, true, 0x21, "[SetDeviceParam] Control device param 'BarcodeString' was set to 'true'"},
      {0xFF, false, 0xDF, "[SetDeviceParam] Control device param 'BarcodeString' was set to 'false'"},
      {0x10, false, 0x10, "[SetDeviceParam] Control device param 'BarcodeString' was set to 'false'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.info + std::string(" over ") + std::to_string(row.configuration));
    driver->SetStatus(MCI_PLXCTRL_STATUS_CONFIGURATION, row.configuration);
    const std::size_t commands = CommandCount();
    const std::size_t records = logger.Size();
    EXPECT_EQ(controller->SetDeviceParam(DeviceParam::BarcodeString, row.value), ButtonControllerResult::Success);
    const std::vector<SentCommand> setex = [&] {
      std::vector<SentCommand> found;
      for (const SentCommand& command : SentSince(commands)) {
        if (command.command == MCI_PLXCTRL_SETEX_CMD) {
          found.push_back(command);
        }
      }
      return found;
    }();
    ASSERT_EQ(setex.size(), 1U);
    EXPECT_EQ(setex[0].flags, MCI_PLXCTRL_SETEX_CONFIGURATION);
    EXPECT_EQ(setex[0].value, row.sent);
    EXPECT_EQ(setex[0].callback, driver->CallbackWindow());
    EXPECT_THAT(logger.Messages(2, records), Contains(row.info));

    bool value = !row.value;
    EXPECT_EQ(controller->GetDeviceParam(DeviceParam::BarcodeString, &value), ButtonControllerResult::Success);
    EXPECT_EQ(value, row.value);
    EXPECT_TRUE(logger.Has(2, std::string("[GetDeviceParam] Control device param for 'BarcodeString' is '") +
                                  (row.value ? "true'" : "false'")));
  }
}

TEST_F(DeviceControlTest, BarcodeParameterRefusedByTheDriverReturnsTheDriverError) {
  driver->SetResult(MCI_PLXCTRL_SETEX_CMD, kRefused);
  const std::size_t records = logger.Size();
  EXPECT_EQ(static_cast<std::uint32_t>(controller->SetDeviceParam(DeviceParam::BarcodeString, true)), kRefused);
  EXPECT_THAT(logger.Messages(0, records),
              ElementsAre("Error: MCILastError: 263", "Error: Error occurred in SetExtendedParameters method"));
}

TEST_F(DeviceControlTest, HandsFreeModeIsNotImplemented) {
  const std::size_t commands = CommandCount();
  std::size_t records = logger.Size();
  EXPECT_EQ(controller->SetDeviceParam(DeviceParam::FootControlHandsFreeMode, true),
            ButtonControllerResult::NotImplemented);
  EXPECT_THAT(logger.Messages(0, records), ElementsAre("Error: Not Implemented"));
  for (const SentCommand& command : SentSince(commands)) {
    EXPECT_NE(command.command, MCI_PLXCTRL_SETEX_CMD) << "nothing is sent for hands-free mode";
  }

  bool value = true;
  records = logger.Size();
  EXPECT_EQ(controller->GetDeviceParam(DeviceParam::FootControlHandsFreeMode, &value),
            ButtonControllerResult::NotImplemented);
  EXPECT_THAT(logger.Messages(0, records), ElementsAre("Error: Not Implemented"));
}

struct RemapRow {
  std::int32_t button;
  bool value;
  std::uint64_t code;
};

TEST_F(DeviceControlTest, RemapSendsTheCodeOfTriggerAndSmartButtons) {
  const std::vector<RemapRow> rows = {
      {5, false, 213}, {5, true, 214}, {16, false, 209}, {16, true, 210}, {17, false, 211}, {17, true, 212},
  };
  for (const RemapRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.button) + (row.value ? " true" : " false"));
    const std::size_t commands = CommandCount();
    const std::size_t records = logger.Size();
    EXPECT_EQ(controller->Remap(static_cast<ButtonCode>(row.button), row.value), ButtonControllerResult::Success);
    std::vector<SentCommand> setex;
    for (const SentCommand& command : SentSince(commands)) {
      if (command.command == MCI_PLXCTRL_SETEX_CMD) {
        setex.push_back(command);
      }
    }
    ASSERT_EQ(setex.size(), 1U);
    EXPECT_EQ(setex[0].flags, MCI_PLXCTRL_SETEX_REMAP);
    EXPECT_EQ(setex[0].value, row.code);
    EXPECT_EQ(setex[0].callback, driver->CallbackWindow());
    EXPECT_THAT(logger.Messages(2, records),
                Contains("[Remap] Button '" + std::to_string(row.button) + "' with value '" +
                         (row.value ? "true" : "false") + "' was remapped"));
  }
}

TEST_F(DeviceControlTest, RemapRefusesOtherButtonsAndOtherModels) {
  struct Row {
    const char* deviceName;
    std::int32_t button;
  };
  const std::vector<Row> rows = {
      {"TalkWandIII-NS", 1}, {"TalkWandIII-NS", 2}, {"TalkWandIII-NS", 12}, {"TalkWandIII-NS", 0},
      {"SMP3700", 5},        {"SMP3700", 17},       {"talkwandiii-ns", 5},  {"TalkWandIII-NS ", 16},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.deviceName) + " button " + std::to_string(row.button));
    driver->SetInfo(MCI_INFO_NAME, row.deviceName);
    const std::size_t commands = CommandCount();
    const std::size_t records = logger.Size();
    EXPECT_EQ(controller->Remap(static_cast<ButtonCode>(row.button), true), ButtonControllerResult::NotSupported);
    for (const SentCommand& command : SentSince(commands)) {
      EXPECT_NE(command.command, MCI_PLXCTRL_SETEX_CMD);
    }
    EXPECT_THAT(logger.Messages(0, records), ElementsAre("Error: Not supported"));
  }
}

TEST_F(DeviceControlTest, RemapReportsARefusedCommandButSucceeds) {
  driver->SetResult(MCI_PLXCTRL_SETEX_CMD, kRefused);
  const std::size_t records = logger.Size();
  EXPECT_EQ(controller->Remap(ButtonCode::Smart2, true), ButtonControllerResult::Success);
  EXPECT_THAT(logger.Messages(0, records),
              Contains("Error: Error occurred while setting MCI_PLXCTRL_SETEX_CMD extended parameters"));
  EXPECT_THAT(logger.Messages(2, records), Contains("[Remap] Button '17' with value 'true' was remapped"));
}

TEST_F(DeviceControlTest, RemapFailsWhenTheNameCannotBeRead) {
  driver->SetInfo(MCI_INFO_NAME, "TalkWandIII-NS", MCIERR_UNSUPPORTED_FUNCTION);
  const std::size_t records = logger.Size();
  EXPECT_EQ(controller->Remap(ButtonCode::Trigger, true), ButtonControllerResult::Failed);
  EXPECT_THAT(logger.Messages(0, records), Contains("Error: GetDeviceName returned an error"));
  EXPECT_EQ(driver->Sent(MCI_PLXCTRL_SETEX_CMD).size(), 1U) << "only the configuration of Open";
}

}  // namespace
}  // namespace zeko_test
