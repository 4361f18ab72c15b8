// Reading device information: vendor, product, name, firmware, serial number and the device model,
// with nothing plugged in and with the driver's errors.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ControllerTest.h"
#include "TestText.h"

namespace zeko_test {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Field;

// One device getter, called through the interface with its output primed; the output is returned
// as text ("<null>" for a null string, the number in decimal for the integer getters).
struct Getter {
  // Serves as the lookup key: tests search for it and UntouchedOutput branches on it, so its
  // spelling has to be the same in all these places. A search converts it to std::string first,
  // because comparing two const char* would compare addresses, not text.
  const char* name;
  // Puts getters of different signatures behind one shape, so a single loop can run number, text
  // and three-output getters alike. The result is returned and the text goes to output.
  std::function<ButtonControllerResult(IButtonController&, std::string& output)> call;
};

// Priming value for text outputs. It is neither null nor a text the tests plug in, so "the getter
// wrote nothing" reads as "untouched", while "the getter wrote null" reads as "<null>".
const char16_t* const kUntouched = u"untouched";

// Takes the getter as a pointer to member, so the interface call is written once for both integer
// getters.
ButtonControllerResult ReadNumber(ButtonControllerResult (IButtonController::*getter)(std::int32_t*),
                                  IButtonController& controller, std::string& output) {
  // Has to stay equal to kUntouchedNumber, which is the text this value turns into when the getter
  // does not write.
  std::int32_t value = -77;
  const ButtonControllerResult result = (controller.*getter)(&value);
  output = std::to_string(value);
  return result;
}

// Counterpart of ReadNumber for getters that hand out a UTF-16 text pointer. The text is converted
// into output at once, so the caller's comparison no longer depends on that pointer.
ButtonControllerResult ReadText(ButtonControllerResult (IButtonController::*getter)(const char16_t**),
                                IButtonController& controller, std::string& output) {
  const char16_t* value = kUntouched;
  const ButtonControllerResult result = (controller.*getter)(&value);
  output = Utf8OrNull(value);
  return result;
}

// Returns a reference to one static table. That matters to the callers: they take begin() and
// end() from separate calls, which would belong to different vectors if the table were returned by
// value.
const std::vector<Getter>& Getters() {
  static const std::vector<Getter> getters = {
      {"GetVendorID",
       [](IButtonController& c, std::string& out) { return ReadNumber(&IButtonController::GetVendorID, c, out); }},
      {"GetProductID",
       [](IButtonController& c, std::string& out) { return ReadNumber(&IButtonController::GetProductID, c, out); }},
      {"GetDeviceName",
       [](IButtonController& c, std::string& out) { return ReadText(&IButtonController::GetDeviceName, c, out); }},
      {"GetFirmwareVersion",
       [](IButtonController& c, std::string& out) { return ReadText(&IButtonController::GetFirmwareVersion, c, out); }},
      {"GetSerialNumber",
       [](IButtonController& c, std::string& out) { return ReadText(&IButtonController::GetSerialNumber, c, out); }},
      {"GetExtendedDeviceInfo",
       [](IButtonController& c, std::string& out) {
         // All three outputs are primed alike, so a partial write would show up in the joined
         // text, for example as "untouched|SMP3810|143".
         const char16_t* name = kUntouched;
         const char16_t* identifier = kUntouched;
         const char16_t* firmware = kUntouched;
         const ButtonControllerResult result = c.GetExtendedDeviceInfo(&name, &identifier, &firmware);
         out = Utf8OrNull(name) + "|" + Utf8OrNull(identifier) + "|" + Utf8OrNull(firmware);
         return result;
       }},
  };
  return getters;
}

// Text form of the -77 that ReadNumber starts from; change both together.
constexpr const char* kUntouchedNumber = "-77";
// Gives the text a Getter yields when the call leaves its outputs alone, following the same format
// as the readers: decimal for the two integer getters, three parts joined by "|" for the extended
// one, plain text for the others.
std::string UntouchedOutput(const Getter& getter) {
  const std::string name = getter.name;
  if (name == "GetVendorID" || name == "GetProductID") {
    return kUntouchedNumber;
  }
  return name == "GetExtendedDeviceInfo" ? "untouched|untouched|untouched" : "untouched";
}

using DeviceInfoTest = ControllerTest;

// Checks three things for each getter: the value returned, the info record written, and that the
// driver was really asked through the expected commands.
TEST_F(DeviceInfoTest, GettersReadTheDevice) {
  // 0x0005A4B0 needs more than 16 bits. Cut to its low word it would read 42160 instead of 369840,
  // so the vendor row also proves that the full value gets through.
  driver->Plug("SMP3810", "323", 3102, 0x0005A4B0, "SN-0042");
  OpenScripted();
  struct Row {
    const char* getter;
    std::string output;
    std::string info;
  };
  // The firmware goes in as decimal text "323" and comes out in hexadecimal, 0x143. The extended
  // getter returns a model name derived from the device first, then the plugged identifier
  // unchanged.
  const std::vector<Row> rows = {
      {"GetVendorID", "369840", "[Vendor ID] = '369840'"},
      {"GetProductID", "3102", "[Product ID] = '3102'"},
      {"GetDeviceName", "SMP3810", "[Device name] = 'SMP3810'"},
      {"GetFirmwareVersion", "143", "[Firmware version (hexa)] = '143'"},
      {"GetSerialNumber", "SN-0042", "[Serial number] = 'SN-0042'"},
      {"GetExtendedDeviceInfo", "SpeechMike|SMP3810|143",
       "[Device name] = 'SpeechMike', [device identifier] = 'SMP3810', [device firmware version] = '143'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.getter);
    const auto getter = std::find_if(Getters().begin(), Getters().end(),
                                     [&](const Getter& g) { return std::string(g.name) == row.getter; });
    // Stops the test on a misspelled row name, since the iterator is dereferenced right after.
    ASSERT_NE(getter, Getters().end());
    // Marks the current end of the log, so that only records written by this call can satisfy the
    // check below.
    const std::size_t records = logger.Size();
    std::string output;
    EXPECT_EQ(getter->call(*controller, output), ButtonControllerResult::Success);
    EXPECT_EQ(output, row.output);
    // AllOf inside Contains requires one single record to carry the level, message and class name
    // together; separate checks could be met by three different records.
    EXPECT_THAT(logger.Since(records), Contains(AllOf(Field(&LogRecord::level, 2), Field(&LogRecord::message, row.info),
                                                      Field(&LogRecord::className, "ButtonDevice"))));
  }

  // The status items and text kinds the driver was asked for.
  std::vector<std::uint64_t> items;
  // Goes over the status commands recorded so far. The flags must equal MCI_STATUS_ITEM exactly,
  // so an additional flag on any of them fails the test.
  for (const SentCommand& status : driver->Sent(MCI_STATUS)) {
    EXPECT_EQ(status.flags, MCI_STATUS_ITEM);
    items.push_back(status.value);
  }
  EXPECT_THAT(items, Contains(MCI_PLXCTRL_STATUS_VENDORID));
  EXPECT_THAT(items, Contains(MCI_PLXCTRL_STATUS_PRODUCTID));
  std::vector<std::uint32_t> infoKinds;
  for (const SentCommand& info : driver->Sent(MCI_INFO)) {
    infoKinds.push_back(info.flags);
  }
  EXPECT_THAT(infoKinds, Contains(MCI_INFO_NAME));
  EXPECT_THAT(infoKinds, Contains(MCI_INFO_FIRMWARE));
  EXPECT_THAT(infoKinds, Contains(MCI_INFO_SERIAL));
}

// A missing device is not an error for the getters: they return Success, write nothing and log at
// level 2. A caller can therefore not tell from the result alone that the output was filled.
TEST_F(DeviceInfoTest, WithNothingConnectedGettersSucceedAndLeaveTheirOutputs) {
  driver->Plug("SMP3810");
  // Groups 0 and 3 both have to report no device; the next test shows that an answer from group 3
  // alone is enough to count as connected.
  driver->SetGroup(0, MCIERR_NO_DEVICE_OF_GROUP, 0);
  driver->SetGroup(3, MCIERR_NO_DEVICE_OF_GROUP, 0);
  OpenScripted();
  for (const Getter& getter : Getters()) {
    SCOPED_TRACE(getter.name);
    const std::size_t records = logger.Size();
    std::string output;
    EXPECT_EQ(getter.call(*controller, output), ButtonControllerResult::Success);
    EXPECT_EQ(output, UntouchedOutput(getter));
    const std::vector<std::string> infos = logger.Messages(2, records);
    EXPECT_THAT(infos, Contains("ButtonDevice not connected"));
    EXPECT_THAT(infos, Contains("No device connected"));
  }
}

TEST_F(DeviceInfoTest, ADeviceOfGroup3AloneCountsAsConnected) {
  driver->Plug("SMP3810", "323", 3102, 0x0471);
  driver->SetGroup(0, MCIERR_NO_DEVICE_OF_GROUP, 0);
  driver->SetGroup(3, MCI_SUCCESS, 1);
  OpenScripted();
  std::int32_t vendor = 0;
  // Success alone would prove little here, because a disconnected device gives it too. The vendor
  // value is what shows that the device was read.
  EXPECT_EQ(controller->GetVendorID(&vendor), ButtonControllerResult::Success);
  EXPECT_EQ(vendor, 0x0471);
}

// Fixes the order of the checks: the null test comes first, so a closed controller still answers
// InvalidArgument to a null output and DeviceNotOpen only to a valid one.
TEST_F(DeviceInfoTest, ArgumentsAreCheckedBeforeTheDeviceState) {
  // Never opened: a null output is still an invalid argument, a valid one meets "Device not open".
  const char16_t* text = kUntouched;
  struct Row {
    const char* name;
    std::function<ButtonControllerResult()> call;
    const char* error;
  };
  // The extended getter gets one null at a time with the other two valid, so each of its three
  // arguments is shown to be checked by itself.
  const std::vector<Row> rows = {
      {"vendor", [&] { return controller->GetVendorID(nullptr); }, "Error: Invalid argument for vendorID"},
      {"product", [&] { return controller->GetProductID(nullptr); }, "Error: Invalid argument for productID"},
      {"name", [&] { return controller->GetDeviceName(nullptr); }, "Error: Invalid argument for deviceName"},
      {"firmware", [&] { return controller->GetFirmwareVersion(nullptr); },
       "Error: Invalid argument for firmwareVersion"},
      {"serial", [&] { return controller->GetSerialNumber(nullptr); }, "Error: Invalid argument for serialNumber"},
      {"extended name", [&] { return controller->GetExtendedDeviceInfo(nullptr, &text, &text); },
       "Error: Invalid argument"},
      {"extended identifier", [&] { return controller->GetExtendedDeviceInfo(&text, nullptr, &text); },
       "Error: Invalid argument"},
      {"extended firmware", [&] { return controller->GetExtendedDeviceInfo(&text, &text, nullptr); },
       "Error: Invalid argument"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t records = logger.Size();
    EXPECT_EQ(row.call(), ButtonControllerResult::InvalidArgument);
    EXPECT_THAT(logger.Messages(0, records), Contains(std::string(row.error)));
  }
  // The rejected extended calls received &text for their valid outputs, so this shows that they
  // wrote nothing before failing.
  EXPECT_EQ(Utf8(text), "untouched");

  // The controller is still closed at this point, and the readers pass valid outputs, so the same
  // getters now reach the open check.
  for (const Getter& getter : Getters()) {
    SCOPED_TRACE(getter.name);
    const std::size_t records = logger.Size();
    std::string output;
    EXPECT_EQ(getter.call(*controller, output), ButtonControllerResult::DeviceNotOpen);
    EXPECT_EQ(output, UntouchedOutput(getter));
    EXPECT_THAT(logger.Messages(0, records), Contains("Error: Device not open"));
  }
}

// One driver error with the result the caller gets and the message logged for that result.
struct DriverErrorRow {
  std::uint32_t driverError;
  ButtonControllerResult expected;
  const char* mappedError;
};

// A failed command leaves two level 0 records: SendControlCommand logs the raw driver number, then
// the ButtonDevice operation logs the mapped meaning. Both are checked, as the raw number is lost
// in the mapping: two different driver errors become DeviceNotConnected.
TEST_F(DeviceInfoTest, DriverErrorsMapToResultsAndAreLoggedTwice) {
  driver->Plug("SMP3810");
  OpenScripted();
  // The last row uses a number outside the three named errors to exercise the fallback to Failed.
  const std::vector<DriverErrorRow> errors = {
      {MCIERR_UNSUPPORTED_FUNCTION, ButtonControllerResult::NotSupported, "Error: Not Supported"},
      {MCIERR_DEVICE_NOT_CONNECTED, ButtonControllerResult::DeviceNotConnected, "Error: Device Not Connected"},
      {MCIERR_NO_DEVICE_OF_GROUP, ButtonControllerResult::DeviceNotConnected, "Error: Device Not Connected"},
      {5, ButtonControllerResult::Failed, "Error: Unspecified error"},
  };
  // How each getter's command is made to fail, and the device operation that reports it.
  struct Failing {
    const char* getter;
    std::function<void(DriverScript&, std::uint32_t)> fail;
    // Not always the getter that was called: GetExtendedDeviceInfo fails here through its product
    // ID query, so the record names GetProductID.
    const char* reportedBy;
  };
  // Each entry makes just the one command fail that its getter depends on. The value passed along
  // with the error, 1 or a short text, is only a filler.
  const std::vector<Failing> failing = {
      {"GetVendorID", [](DriverScript& d, std::uint32_t e) { d.SetStatus(MCI_PLXCTRL_STATUS_VENDORID, 1, e); },
       "GetVendorID"},
      {"GetProductID", [](DriverScript& d, std::uint32_t e) { d.SetStatus(MCI_PLXCTRL_STATUS_PRODUCTID, 1, e); },
       "GetProductID"},
      {"GetDeviceName", [](DriverScript& d, std::uint32_t e) { d.SetInfo(MCI_INFO_NAME, "x", e); }, "GetDeviceName"},
      {"GetFirmwareVersion", [](DriverScript& d, std::uint32_t e) { d.SetInfo(MCI_INFO_FIRMWARE, "1", e); },
       "GetFirmwareVersion"},
      {"GetSerialNumber", [](DriverScript& d, std::uint32_t e) { d.SetInfo(MCI_INFO_SERIAL, "x", e); },
       "GetSerialNumber"},
      {"GetExtendedDeviceInfo",
       [](DriverScript& d, std::uint32_t e) { d.SetStatus(MCI_PLXCTRL_STATUS_PRODUCTID, 1, e); }, "GetProductID"},
  };
  for (const Failing& f : failing) {
    const auto getter = std::find_if(Getters().begin(), Getters().end(),
                                     [&](const Getter& g) { return std::string(g.name) == f.getter; });
    ASSERT_NE(getter, Getters().end());
    for (const DriverErrorRow& error : errors) {
      SCOPED_TRACE(std::string(f.getter) + " with driver error " + std::to_string(error.driverError));
      // Overwrites the answer scripted for the previous error, so the device can stay open through
      // all four rows.
      f.fail(*driver, error.driverError);
      const std::size_t records = logger.Size();
      std::string output;
      EXPECT_EQ(getter->call(*controller, output), error.expected);
      // Only the integer getters are held to an untouched output on failure; for the text getters
      // this test makes no statement about the output.
      if (std::string(f.getter) == "GetVendorID" || std::string(f.getter) == "GetProductID") {
        EXPECT_EQ(output, kUntouchedNumber);
      }
      const std::vector<LogRecord> logged = logger.Since(records);
      EXPECT_THAT(logged, Contains(AllOf(
                              Field(&LogRecord::level, 0),
                              Field(&LogRecord::message, "Error: MCILastError: " + std::to_string(error.driverError)),
                              Field(&LogRecord::functionName, "SendControlCommand"))));
      EXPECT_THAT(logged, Contains(AllOf(Field(&LogRecord::level, 0), Field(&LogRecord::message, error.mappedError),
                                         Field(&LogRecord::className, "ButtonDevice"),
                                         Field(&LogRecord::functionName, f.reportedBy))));
    }
    driver->Plug("SMP3810");  // the next getter's commands succeed again
  }
}

struct FirmwareRow {
  const char* driverText;
  const char* expected;
};

// The driver's text is read as a decimal number and rendered in lower-case hexadecimal without
// prefix or padding. Text that cannot be read that way is still returned with Success.
TEST_F(DeviceInfoTest, FirmwareIsRenderedInHexadecimalAndUnreadableTextsPassUnchanged) {
  driver->Plug("SMP3810");
  OpenScripted();
  // 323 is 1*256 + 4*16 + 3, hence "143". "abc" would be a valid hexadecimal number but not a
  // decimal one, so it passes unchanged, as does 99999999999, which does not fit in 32 bits.
  const std::vector<FirmwareRow> rows = {
      {"323", "143"},
      {"322", "142"},
      {"0", "0"},
      {"255", "ff"},
      {"4095", "fff"},
      {"abc", "abc"},
      {"99999999999", "99999999999"},
  };
  for (const FirmwareRow& row : rows) {
    SCOPED_TRACE(row.driverText);
    // Changes the answer while the device stays open; the getter has to query the driver again for
    // the new row to show.
    driver->SetInfo(MCI_INFO_FIRMWARE, row.driverText);
    const char16_t* firmware = kUntouched;
    EXPECT_EQ(controller->GetFirmwareVersion(&firmware), ButtonControllerResult::Success);
    EXPECT_EQ(Utf8OrNull(firmware), row.expected);
  }
}

// An empty text differs from an unreadable one: it does not replace the version, and the earlier
// "143" stays visible to the caller.
TEST_F(DeviceInfoTest, EmptyFirmwareTextKeepsTheLastVersion) {
  driver->Plug("SMP3810", "323");
  OpenScripted();
  const char16_t* firmware = nullptr;
  ASSERT_EQ(controller->GetFirmwareVersion(&firmware), ButtonControllerResult::Success);
  ASSERT_EQ(Utf8OrNull(firmware), "143");

  driver->SetInfo(MCI_INFO_FIRMWARE, "");
  const std::size_t records = logger.Size();
  EXPECT_EQ(controller->GetFirmwareVersion(&firmware), ButtonControllerResult::Success);
  EXPECT_EQ(Utf8OrNull(firmware), "143");
  // rfind with position 0 tests for a prefix: it returns 0 only if the message starts with the
  // text and npos otherwise. Other records are allowed, just not the one announcing a version.
  for (const LogRecord& record : logger.Since(records)) {
    EXPECT_NE(record.message.rfind("[Firmware version (hexa)]", 0), 0U) << "nothing is logged: " << record.message;
  }
}

// A text without terminator has no known end, so it is not taken over; the call still succeeds and
// the text read before remains.
TEST_F(DeviceInfoTest, TextFilledWithoutTerminatorKeepsThePreviousText) {
  driver->Plug("SMP3810", "323", 3102, 0x0471, "SN-0042");
  OpenScripted();
  struct Row {
    std::uint32_t kind;
    ButtonControllerResult (IButtonController::*getter)(const char16_t**);
    const char* previous;
  };
  // Each row first reads a good text and then spoils only its own kind, so the two getters do not
  // affect each other.
  for (const Row& row : {Row{MCI_INFO_NAME, &IButtonController::GetDeviceName, "SMP3810"},
                         Row{MCI_INFO_SERIAL, &IButtonController::GetSerialNumber, "SN-0042"}}) {
    SCOPED_TRACE(row.previous);
    const char16_t* text = nullptr;
    // The get() is needed because ->* works on a raw pointer and the standard smart pointers do
    // not overload it.
    ASSERT_EQ((controller.get()->*row.getter)(&text), ButtonControllerResult::Success);
    ASSERT_EQ(Utf8OrNull(text), row.previous);

    driver->SetInfoUnterminated(row.kind);
    EXPECT_EQ((controller.get()->*row.getter)(&text), ButtonControllerResult::Success);
    EXPECT_EQ(Utf8OrNull(text), row.previous);
  }
}

// Driver texts are UTF-8; what is not well formed is replaced, so a name or serial number is never
// lost to one bad byte.
TEST_F(DeviceInfoTest, DriverTextsThatAreNotUtf8AreReplacedPerInvalidSubpart) {
  // 0xC0 can never start a UTF-8 sequence and 0x80 cannot stand alone, so the name gets two
  // replacement characters. 0xE2 0x82 is the valid beginning of a three-byte sequence that was cut
  // off, so the serial number gets just one for both bytes.
  driver->Plug("Mic \xC0\x80", "323", 3102, 0x0471, "SN\xE2\x82");
  OpenScripted();
  const char16_t* name = nullptr;
  const char16_t* serial = nullptr;
  ASSERT_EQ(controller->GetDeviceName(&name), ButtonControllerResult::Success);
  ASSERT_EQ(controller->GetSerialNumber(&serial), ButtonControllerResult::Success);
  EXPECT_EQ(std::u16string(name), u"Mic \uFFFD\uFFFD");
  EXPECT_EQ(std::u16string(serial), u"SN\uFFFD");
}

// A device as the driver describes it, by identifier text and product ID, with the model name
// expected for the pair.
struct ModelRow {
  const char* identifier;
  std::uint32_t productId;
  const char* model;
};

// Either key alone is enough for a match, and the order of the model table decides when the two
// keys point to different models.
TEST_F(DeviceInfoTest, DeviceModelIsTheFirstMatchingRowByProductIdOrIdentifier) {
  driver->Plug("SMP3810");
  OpenScripted();
  // Identifier "SMP3810" yields three models, depending on whether the product ID is 8214, 4097 or
  // 0: the first two IDs match earlier table rows. Product ID 100 decides with "other" but loses
  // to a known identifier whose row comes earlier. The "Unknown" rows show that identifiers match
  // whole and case-sensitively, so a missing digit or trailing space is enough to miss.
  const std::vector<ModelRow> rows = {
      {"TalkWandIII-NS", 0, "TalkWand III"},
      {"other", 8214, "TalkWand III"},
      {"SMP3810", 8214, "TalkWand III"},
      {"TalkWandII-NS", 0, "TalkWand II"},
      {"TalkWandII-SC", 3100, "TalkWand II"},
      {"SMP3810", 4097, "TalkWand II"},
      {"SMP3810", 0, "SpeechMike"},
      {"SMP3810", 100, "SpeechMike"},
      {"SMP3700", 42, "SpeechMike"},
      {"6264", 0, "SpeechMike"},
      {"3610", 0, "SpeechMike"},
      {"other", 5274, "SpeechMike"},
      {"Digta SonicMic II Classic US", 0, "Grundig"},
      {"other", 37, "Grundig"},
      {"Digta SonicMic 3", 100, "Grundig"},
      {"VEC_USB", 0, "VEC foot control"},
      {"other", 255, "VEC foot control"},
      {"6220", 0, "Philips foot control"},
      {"other", 2330, "Philips foot control"},
      {"Digta Foot Control 538 USB", 0, "Grundig foot control"},
      {"other", 36, "Grundig foot control"},
      {"TW4_0100", 0, "TalkWand 4"},
      {"other", 100, "TalkWand 4"},
      {"TW4_0100", 36, "Grundig foot control"},
      {"TW4_0100", 8214, "TalkWand III"},
      {"smp3810", 0, "Unknown"},
      {"SMP381", 0, "Unknown"},
      {"SMP3810 ", 0, "Unknown"},
      {"other", 1, "Unknown"},
  };
  for (const ModelRow& row : rows) {
    SCOPED_TRACE(std::string("'") + row.identifier + "' product " + std::to_string(row.productId));
    // Swaps the device under the open controller, so every row relies on the identifier and
    // product ID being read again, not kept from the previous row.
    driver->Plug(row.identifier, "322", row.productId);
    const char16_t* name = nullptr;
    const char16_t* identifier = nullptr;
    const char16_t* firmware = nullptr;
    const std::size_t records = logger.Size();
    ASSERT_EQ(controller->GetExtendedDeviceInfo(&name, &identifier, &firmware), ButtonControllerResult::Success);
    EXPECT_EQ(Utf8OrNull(name), row.model);
    // The identifier comes back exactly as plugged, trailing space included, even when the model
    // is "Unknown"; the lookup affects only the name.
    EXPECT_EQ(Utf8OrNull(identifier), row.identifier);
    EXPECT_EQ(Utf8OrNull(firmware), "142");
    EXPECT_THAT(logger.Messages(2, records),
                Contains(std::string("[Device name] = '") + row.model + "', [device identifier] = '" + row.identifier +
                         "', [device firmware version] = '142'"));
  }
}

}  // namespace
}  // namespace zeko_test
