// The driver's MCI front against a fake backend: what each command block turns into, what the
// front refuses itself, and how the backend's results and failures come back. The test links
// the front's objects and defines MakeControlBackend itself, so every open gets the fake.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "BackendFactory.h"
#include "ControlBackend.h"
#include "DriverChecks.h"
#include "DriverTestSupport.h"

namespace {

// What the fake backends of a test were asked, and what they answer.
struct FakeHardware {
  std::vector<std::string> calls;
  std::vector<runtime::HWND> callbacks;  // given to each backend made
  std::uint32_t result = MCI_SUCCESS;    // of every operation
  std::string text;
  std::uint32_t value = 0;
  bool activated = false;
  bool startSucceeds = true;
  bool throwOnMake = false;
  std::string throwIn;  // the call (as recorded) that throws
};

FakeHardware* currentHardware = nullptr;  // the running test's

const char* Name(vexa::InfoItem item) {
  switch (item) {
    case vexa::InfoItem::Barcode:
      return "Barcode";
    case vexa::InfoItem::Name:
      return "Name";
    case vexa::InfoItem::Firmware:
      return "Firmware";
    case vexa::InfoItem::Serial:
      return "Serial";
  }
  return "?";
}

const char* Name(vexa::StatusItem item) {
  switch (item) {
    case vexa::StatusItem::Configuration:
      return "Configuration";
    case vexa::StatusItem::Product:
      return "Product";
    case vexa::StatusItem::Vendor:
      return "Vendor";
  }
  return "?";
}

class FakeBackend final : public vexa::ControlBackend {
 public:
  explicit FakeBackend(FakeHardware& hardware) : hardware_(hardware) {}

  bool Start() override {
    Record("Start");
    return hardware_.startSucceeds;
  }
  void Stop() override { Record("Stop"); }
  std::uint32_t Info(vexa::InfoItem item, std::string& text) override {
    Record(std::string("Info(") + Name(item) + ")");
    text = hardware_.text;
    return hardware_.result;
  }
  std::uint32_t Status(vexa::StatusItem item, std::uint32_t& value) override {
    Record(std::string("Status(") + Name(item) + ")");
    value = hardware_.value;
    return hardware_.result;
  }
  std::uint32_t Activate() override { return Answer("Activate"); }
  std::uint32_t Deactivate() override { return Answer("Deactivate"); }
  std::uint32_t ActivatePrevious() override { return Answer("ActivatePrevious"); }
  std::uint32_t ActivatePreferred(bool& activated) override {
    activated = hardware_.activated;
    return Answer("ActivatePreferred");
  }
  std::uint32_t SetPreferred(bool preferred) override { return Answer("SetPreferred", preferred); }
  std::uint32_t SetDisplay(std::uint32_t state) override { return Answer("SetDisplay", state); }
  std::uint32_t IsConnected(std::uint32_t groups) override { return Answer("IsConnected", groups); }
  std::uint32_t SetConfiguration(std::uint32_t word) override { return Answer("SetConfiguration", word); }
  std::uint32_t Remap(std::uint32_t code) override { return Answer("Remap", code); }
  std::uint32_t SetDirectRecord(bool on) override { return Answer("SetDirectRecord", on); }

 private:
  void Record(const std::string& call) {
    hardware_.calls.push_back(call);
    if (call == hardware_.throwIn) {
      throw std::runtime_error("the fake fails in " + call);
    }
  }
  std::uint32_t Answer(const std::string& name) {
    Record(name);
    return hardware_.result;
  }
  std::uint32_t Answer(const std::string& name, std::uint32_t argument) {
    Record(name + "(" + std::to_string(argument) + ")");
    return hardware_.result;
  }

  FakeHardware& hardware_;
};

// An arbitrary result that only the backend can have given.
constexpr std::uint32_t kBackendResult = 0x4711;

class FrontTest : public ::testing::Test {
 protected:
  void SetUp() override { currentHardware = &fake; }
  void TearDown() override { currentHardware = nullptr; }

  // Opens the driver and forgets the calls of the open.
  void Open() {
    ASSERT_EQ(OpenDriver(driver, window), MCI_SUCCESS);
    fake.calls.clear();
  }

  FakeHardware fake;
  runtime::HWND window = reinterpret_cast<runtime::HWND>(std::uintptr_t{0x5150});
  VexaControlDevice driver;
};

using Calls = std::vector<std::string>;

TEST_F(FrontTest, EveryCommandBecomesItsOperationWithItsArgumentsAndReturnsItsResult) {
  struct Case {
    const char* what;
    std::function<std::uint32_t(VexaControlDevice&)> send;
    std::string call;
  };
  std::uint32_t activated = 0;
  const std::vector<Case> cases{
      {"info name", [](auto& d) { return ReadInfo(d, MCI_INFO_NAME).first; }, "Info(Name)"},
      {"info firmware", [](auto& d) { return ReadInfo(d, MCI_INFO_FIRMWARE).first; }, "Info(Firmware)"},
      {"info serial", [](auto& d) { return ReadInfo(d, MCI_INFO_SERIAL).first; }, "Info(Serial)"},
      {"info barcode",
       [](auto& d) {
         MCI_INFO_PARMS block{0, nullptr, 0};
         return d.SendCommand(MCI_INFO, MCI_INFO_BARCODE, &block);
       },
       "Info(Barcode)"},
      {"status configuration", [](auto& d) { return ReadStatus(d, MCI_PLXCTRL_STATUS_CONFIGURATION).first; },
       "Status(Configuration)"},
      {"status product", [](auto& d) { return ReadStatus(d, MCI_PLXCTRL_STATUS_PRODUCTID).first; }, "Status(Product)"},
      {"status vendor", [](auto& d) { return ReadStatus(d, MCI_PLXCTRL_STATUS_VENDORID).first; }, "Status(Vendor)"},
      {"activate", [](auto& d) { return SimpleCommand(d, MCI_PLXCTRL_ACTIVATE); }, "Activate"},
      {"deactivate", [](auto& d) { return SimpleCommand(d, MCI_PLXCTRL_DEACTIVATE); }, "Deactivate"},
      {"activate previous", [](auto& d) { return SimpleCommand(d, MCI_PLXCTRL_ACTIVATEPREVIOUS); }, "ActivatePrevious"},
      {"activate without a block", [](auto& d) { return d.SendCommand(MCI_PLXCTRL_ACTIVATE, 0, nullptr); }, "Activate"},
      {"activate preferred",
       [&activated](auto& d) { return d.SendCommand(MCI_PLXCTRL_ACTIVATEPREFERRED, MCI_WAIT, &activated); },
       "ActivatePreferred"},
      {"set preferred", [](auto& d) { return SetPreferred(d, 1); }, "SetPreferred(1)"},
      {"set preferred, any nonzero word", [](auto& d) { return SetPreferred(d, 0x100); }, "SetPreferred(1)"},
      {"set not preferred", [](auto& d) { return SetPreferred(d, 0); }, "SetPreferred(0)"},
      {"display", [](auto& d) { return SetDisplay(d, 11); }, "SetDisplay(11)"},
      {"connected, any", [](auto& d) { return QueryConnected(d, 0); }, "IsConnected(0)"},
      {"connected, groups", [](auto& d) { return QueryConnected(d, 0x8000003); }, "IsConnected(134217731)"},
      {"configuration word", [](auto& d) { return SetExtended(d, MCI_PLXCTRL_SETEX_CONFIGURATION, 0x21); },
       "SetConfiguration(33)"},
      {"remap", [](auto& d) { return SetExtended(d, MCI_PLXCTRL_SETEX_REMAP, 214); }, "Remap(214)"},
      {"configuration before remap",
       [](auto& d) { return SetExtended(d, MCI_PLXCTRL_SETEX_CONFIGURATION | MCI_PLXCTRL_SETEX_REMAP, 7); },
       "SetConfiguration(7)"},
      {"remap before direct record",
       [](auto& d) {
         return SetExtended(
             d, MCI_PLXCTRL_SETEX_REMAP | MCI_PLXCTRL_SETEX_DIRECTRECORD | MCI_PLXCTRL_SETEX_DIRECTRECORD_ON, 209);
       },
       "Remap(209)"},
      {"direct record on",
       [](auto& d) { return SetExtended(d, MCI_PLXCTRL_SETEX_DIRECTRECORD | MCI_PLXCTRL_SETEX_DIRECTRECORD_ON, 0); },
       "SetDirectRecord(1)"},
      {"direct record off",
       [](auto& d) { return SetExtended(d, MCI_PLXCTRL_SETEX_DIRECTRECORD | MCI_PLXCTRL_SETEX_DIRECTRECORD_OFF, 9); },
       "SetDirectRecord(0)"},
  };
  Open();
  for (const std::uint32_t result : {MCI_SUCCESS, kBackendResult}) {
    fake.result = result;
    for (const Case& c : cases) {
      fake.calls.clear();
      EXPECT_EQ(c.send(driver), result) << c.what;
      EXPECT_EQ(fake.calls, Calls{c.call}) << c.what;
    }
  }
}

TEST_F(FrontTest, TheFrontRefusesBadBlocksAndUnknownCommandsWithoutAskingTheBackend) {
  Open();
  std::string empty;
  MCI_INFO_PARMS noRoom{0, empty.data(), 0};
  MCI_INFO_PARMS nullText{0, nullptr, 100};
  MCI_STATUS_PARMS vendor{0, 0, MCI_PLXCTRL_STATUS_VENDORID, 0};
  MCI_STATUS_PARMS unknownItem{0, 0, 0x10009, 0};
  MCI_PLXCTRL_SETEX_PARMS setex{0, 1};
  struct Case {
    const char* what;
    std::uint32_t command;
    std::uint32_t flags;
    void* block;
    std::uint32_t expected;
  };
  const std::vector<Case> cases{
      {"unknown command", 0x999, 0, &setex, MCIERR_UNSUPPORTED_FUNCTION},
      {"unknown command without a block", 0x999, 0, nullptr, MCIERR_UNSUPPORTED_FUNCTION},
      {"open through SendCommand", MCI_OPEN, 0, &setex, MCIERR_UNSUPPORTED_FUNCTION},
      {"unknown info flags", MCI_INFO, 20, &noRoom, MCIERR_UNSUPPORTED_FUNCTION},
      {"unknown info flags before a null block", MCI_INFO, 0, nullptr, MCIERR_UNSUPPORTED_FUNCTION},
      {"info null block", MCI_INFO, MCI_INFO_NAME, nullptr, MCIERR_NULL_PARAMETER_BLOCK},
      {"barcode null block", MCI_INFO, MCI_INFO_BARCODE, nullptr, MCIERR_NULL_PARAMETER_BLOCK},
      {"info without room", MCI_INFO, MCI_INFO_NAME, &noRoom, MCIERR_PARAM_OVERFLOW},
      {"info into null", MCI_INFO, MCI_INFO_SERIAL, &nullText, MCIERR_PARAM_OVERFLOW},
      {"firmware into null", MCI_INFO, MCI_INFO_FIRMWARE, &nullText, MCIERR_PARAM_OVERFLOW},
      {"status without the item flag", MCI_STATUS, MCI_WAIT, &vendor, MCIERR_UNSUPPORTED_FUNCTION},
      {"status without the item flag or a block", MCI_STATUS, 0, nullptr, MCIERR_UNSUPPORTED_FUNCTION},
      {"status null block", MCI_STATUS, MCI_STATUS_ITEM, nullptr, MCIERR_NULL_PARAMETER_BLOCK},
      {"unknown status item", MCI_STATUS, MCI_STATUS_ITEM, &unknownItem, MCIERR_UNSUPPORTED_FUNCTION},
      {"display null block", MCI_PLXCTRL_SETDISPLAY, MCI_PLXCTRL_DISPLAY_FLAGS, nullptr, MCIERR_NULL_PARAMETER_BLOCK},
      {"connected null block", MCI_PLXCTRL_ISCONNECTED, 0, nullptr, MCIERR_NULL_PARAMETER_BLOCK},
      {"set-ex null block", MCI_PLXCTRL_SETEX_CMD, MCI_PLXCTRL_SETEX_CONFIGURATION, nullptr,
       MCIERR_NULL_PARAMETER_BLOCK},
      {"activate preferred null block", MCI_PLXCTRL_ACTIVATEPREFERRED, 0, nullptr, MCIERR_NULL_PARAMETER_BLOCK},
      {"set preferred null block", MCI_PLXCTRL_SETPREFERRED, 0, nullptr, MCIERR_NULL_PARAMETER_BLOCK},
      {"set-ex naming nothing", MCI_PLXCTRL_SETEX_CMD, 0x1, &setex, MCIERR_UNSUPPORTED_FUNCTION},
      {"set-ex without flags", MCI_PLXCTRL_SETEX_CMD, 0, &setex, MCIERR_UNSUPPORTED_FUNCTION},
      {"direct record neither on nor off", MCI_PLXCTRL_SETEX_CMD, MCI_PLXCTRL_SETEX_DIRECTRECORD, &setex,
       MCIERR_UNSUPPORTED_FUNCTION},
      {"direct record on and off", MCI_PLXCTRL_SETEX_CMD,
       MCI_PLXCTRL_SETEX_DIRECTRECORD | MCI_PLXCTRL_SETEX_DIRECTRECORD_ON | MCI_PLXCTRL_SETEX_DIRECTRECORD_OFF, &setex,
       MCIERR_UNSUPPORTED_FUNCTION},
      {"on without direct record", MCI_PLXCTRL_SETEX_CMD, MCI_PLXCTRL_SETEX_DIRECTRECORD_ON, &setex,
       MCIERR_UNSUPPORTED_FUNCTION},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driver.SendCommand(c.command, c.flags, c.block), c.expected) << c.what;
  }
  EXPECT_EQ(fake.calls, Calls{});
}

TEST_F(FrontTest, TextsAreCutAtACharacterBoundaryAndTerminatedInsideTheBuffer) {
  Open();
  // "AÜB€" then a four-byte character: sequences of two, three and four bytes.
  fake.text =
      "A\xC3\x9C"
      "B\xE2\x82\xAC"
      "\xF0\x9F\x8E\x99";
  const std::vector<std::pair<std::uint32_t, std::string>> cases{
      {1, ""},
      {2, "A"},
      {3, "A"},
      {4, "A\xC3\x9C"},
      {5,
       "A\xC3\x9C"
       "B"},
      {6,
       "A\xC3\x9C"
       "B"},
      {7,
       "A\xC3\x9C"
       "B"},
      {8,
       "A\xC3\x9C"
       "B\xE2\x82\xAC"},
      {11,
       "A\xC3\x9C"
       "B\xE2\x82\xAC"},
      {12, fake.text},
      {260, fake.text},
  };
  ASSERT_NO_FATAL_FAILURE(ExpectInfoCutToBuffers(driver, MCI_INFO_NAME, cases));
  // A failed read leaves the caller's buffer alone.
  fake.result = kBackendResult;
  std::string buffer(16, '#');
  MCI_INFO_PARMS block{0, buffer.data(), 16};
  EXPECT_EQ(driver.SendCommand(MCI_INFO, MCI_INFO_SERIAL, &block), kBackendResult);
  EXPECT_EQ(buffer, std::string(16, '#'));
}

TEST_F(FrontTest, TheBarcodeIsTheDriversOwnTextUntilTheNextRead) {
  Open();
  fake.text = "4006381333931";
  MCI_INFO_PARMS block{0, nullptr, 0};
  ASSERT_EQ(driver.SendCommand(MCI_INFO, MCI_INFO_BARCODE, &block), MCI_SUCCESS);
  ASSERT_NE(block.lpstrReturn, nullptr);
  EXPECT_EQ(std::string(block.lpstrReturn), "4006381333931");
  EXPECT_EQ(block.dwRetSize, 13u);
  fake.text = "42";
  MCI_INFO_PARMS next{0, nullptr, 0};
  ASSERT_EQ(driver.SendCommand(MCI_INFO, MCI_INFO_BARCODE, &next), MCI_SUCCESS);
  EXPECT_EQ(std::string(next.lpstrReturn), "42");
  EXPECT_EQ(next.dwRetSize, 2u);
}

TEST_F(FrontTest, OutWordsCarryWhatTheBackendAnswered) {
  Open();
  struct StatusCase {
    std::uint32_t item;
    std::uint32_t value;
    std::uintptr_t expected;
  };
  for (const StatusCase& c : std::vector<StatusCase>{
           {MCI_PLXCTRL_STATUS_PRODUCTID, 8214, std::uintptr_t{8214} << 16},
           {MCI_PLXCTRL_STATUS_PRODUCTID, 0x12345, std::uintptr_t{0x2345} << 16},  // a product id is 16 bits
           {MCI_PLXCTRL_STATUS_PRODUCTID, 0xFFFF, std::uintptr_t{0xFFFF} << 16},
           {MCI_PLXCTRL_STATUS_VENDORID, 0x0005A4B0, 0x0005A4B0},
           {MCI_PLXCTRL_STATUS_CONFIGURATION, 0xFFFFFFFF, 0xFFFFFFFF},
       }) {
    fake.value = c.value;
    EXPECT_EQ(ReadStatus(driver, c.item), std::make_pair(MCI_SUCCESS, c.expected))
        << std::hex << "item 0x" << c.item << " value 0x" << c.value;
  }

  // 0xC04: nonzero exactly when the backend found a device of the group.
  for (const auto& [result, expected] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {MCI_SUCCESS, 1}, {MCIERR_NO_DEVICE_OF_GROUP, 0}, {kBackendResult, 0}}) {
    fake.result = result;
    std::uint32_t connected = 0xFFFF;
    EXPECT_EQ(QueryConnected(driver, 3, &connected), result);
    EXPECT_EQ(connected, expected) << "result " << result;
  }

  // 0xC0F: its one word says whether a preferred device was activated; a failure leaves it alone.
  struct PreferredCase {
    std::uint32_t result;
    bool activated;
    std::uint32_t expected;
  };
  for (const PreferredCase& c :
       std::vector<PreferredCase>{{MCI_SUCCESS, true, 1}, {MCI_SUCCESS, false, 0}, {kBackendResult, true, 0xAB}}) {
    fake.result = c.result;
    fake.activated = c.activated;
    std::uint32_t word = 0xAB;
    EXPECT_EQ(driver.SendCommand(MCI_PLXCTRL_ACTIVATEPREFERRED, MCI_WAIT, &word), c.result);
    EXPECT_EQ(word, c.expected) << "result " << c.result << ", activated " << c.activated;
  }
}

TEST_F(FrontTest, OpenMakesAStartedBackendForTheCallbackAndCloseStopsIt) {
  MCI_OPEN_PARMS first{reinterpret_cast<std::uintptr_t>(window), 0, "DictCtrl", nullptr, nullptr};
  ASSERT_EQ(driver.Open(&first), MCI_SUCCESS);
  EXPECT_NE(first.wDeviceID, 0u);
  EXPECT_EQ(fake.calls, Calls{"Start"});
  EXPECT_EQ(fake.callbacks, std::vector<runtime::HWND>{window});
  EXPECT_EQ(OpenDriver(driver, window), MCIERR_DEVICE_OPEN);
  EXPECT_EQ(fake.callbacks.size(), 1u) << "a second open made a backend";

  EXPECT_EQ(driver.Close(MCI_CLOSE, 0, nullptr), MCI_SUCCESS);
  EXPECT_EQ(fake.calls, (Calls{"Start", "Stop"}));
  EXPECT_EQ(driver.Close(MCI_CLOSE, 0, nullptr), MCIERR_INVALID_DEVICE_ID);

  // Open again: a new backend and a new id; the destructor stops it.
  {
    VexaControlDevice other;
    MCI_OPEN_PARMS second{0, 0, "DictCtrl", nullptr, nullptr};
    ASSERT_EQ(other.Open(&second), MCI_SUCCESS);
    EXPECT_NE(second.wDeviceID, 0u);
    EXPECT_NE(second.wDeviceID, first.wDeviceID);
  }
  EXPECT_EQ(fake.calls, (Calls{"Start", "Stop", "Start", "Stop"}));
  EXPECT_EQ(fake.callbacks, (std::vector<runtime::HWND>{window, nullptr}));
}

TEST_F(FrontTest, AnObjectThatIsNotOpenHasNoDevice) {
  std::uint32_t connected = 0xFFFF;
  EXPECT_EQ(QueryConnected(driver, 0, &connected), MCIERR_NO_DEVICE_OF_GROUP);
  EXPECT_EQ(connected, 0u);
  std::uint32_t activated = 0;
  for (const auto& [what, result] : std::vector<std::pair<const char*, std::uint32_t>>{
           {"name", ReadInfo(driver, MCI_INFO_NAME).first},
           {"product", ReadStatus(driver, MCI_PLXCTRL_STATUS_PRODUCTID).first},
           {"activate", SimpleCommand(driver, MCI_PLXCTRL_ACTIVATE)},
           {"preferred", driver.SendCommand(MCI_PLXCTRL_ACTIVATEPREFERRED, 0, &activated)},
           {"display", SetDisplay(driver, 1)},
           {"remap", SetExtended(driver, MCI_PLXCTRL_SETEX_REMAP, 214)},
           {"direct record",
            SetExtended(driver, MCI_PLXCTRL_SETEX_DIRECTRECORD | MCI_PLXCTRL_SETEX_DIRECTRECORD_ON, 0)},
       }) {
    EXPECT_EQ(result, MCIERR_DEVICE_NOT_CONNECTED) << what;
  }
  // The front's own refusals stay what they are.
  EXPECT_EQ(SetExtended(driver, 0x1, 0), MCIERR_UNSUPPORTED_FUNCTION);
  EXPECT_EQ(ReadInfo(driver, MCI_INFO_NAME, 0).first, MCIERR_PARAM_OVERFLOW);
  EXPECT_TRUE(fake.callbacks.empty());
}

TEST_F(FrontTest, BackendFailuresBecomeResultsAndLeaveTheObjectUsable) {
  // A backend that does not start: the open fails and the object stays closed.
  fake.startSucceeds = false;
  EXPECT_EQ(OpenDriver(driver, window), MCIERR_OPEN_FAILED);
  EXPECT_EQ(fake.calls, Calls{"Start"}) << "a backend that did not start was stopped or used";
  EXPECT_EQ(driver.Close(MCI_CLOSE, 0, nullptr), MCIERR_INVALID_DEVICE_ID);
  EXPECT_EQ(SimpleCommand(driver, MCI_PLXCTRL_ACTIVATE), MCIERR_DEVICE_NOT_CONNECTED);

  // Exceptions never leave the driver: while opening ...
  fake.startSucceeds = true;
  fake.throwOnMake = true;
  EXPECT_EQ(OpenDriver(driver, window), MCIERR_OPEN_FAILED);
  fake.throwOnMake = false;
  fake.throwIn = "Start";
  EXPECT_EQ(OpenDriver(driver, window), MCIERR_OPEN_FAILED);
  EXPECT_EQ(driver.Close(MCI_CLOSE, 0, nullptr), MCIERR_INVALID_DEVICE_ID);

  // ... in a command, which leaves the session open ...
  fake.throwIn = "SetDisplay(7)";
  ASSERT_EQ(OpenDriver(driver, window), MCI_SUCCESS);
  EXPECT_EQ(SetDisplay(driver, 7), MCIERR_INTERNAL);
  EXPECT_EQ(SetDisplay(driver, 8), MCI_SUCCESS);
  fake.throwIn = "Info(Name)";
  EXPECT_EQ(ReadInfo(driver, MCI_INFO_NAME).first, MCIERR_INTERNAL);

  // ... and in the stop at close, which closes the object all the same.
  fake.throwIn = "Stop";
  EXPECT_EQ(driver.Close(MCI_CLOSE, 0, nullptr), MCIERR_INTERNAL);
  EXPECT_EQ(driver.Close(MCI_CLOSE, 0, nullptr), MCIERR_INVALID_DEVICE_ID);
  fake.throwIn.clear();
  EXPECT_EQ(OpenDriver(driver, window), MCI_SUCCESS);
}

}  // namespace

namespace vexa {

std::unique_ptr<ControlBackend> MakeControlBackend(runtime::HWND callback) {
  if (currentHardware == nullptr) {
    throw std::logic_error("no fake hardware: the driver was opened outside a test");
  }
  if (currentHardware->throwOnMake) {
    throw std::runtime_error("the fake cannot be made");
  }
  currentHardware->callbacks.push_back(callback);
  return std::make_unique<FakeBackend>(*currentHardware);
}

}  // namespace vexa
