#include <gtest/gtest.h>

#include <vector>

#include "RecordingAdapterLogger.h"
#include "ZekoTalkWandWebAdapter/ILogger.h"
#include "ZekoTalkWandWebAdapter/ZekoTalkWandWebAdapterLogger.h"
#include "runtime/UtfConversion.h"

using namespace adapter;

namespace {

using testsupport::RecordingAdapterLogger;

std::string Utf8(const std::u16string& text) {
  return runtime::Utf16ToUtf8Strict(text).value_or(std::string());
}

TEST(LogWriterTest, HeaderPadsEverythingButTheYearAndLeavesOutNullLabels) {
  std::tm time{};
  time.tm_year = 2024 - 1900;
  time.tm_mon = 2;
  time.tm_mday = 5;
  time.tm_hour = 9;
  time.tm_min = 7;
  time.tm_sec = 2;
  struct Case {
    int year;
    int milliseconds;
    const char16_t* module;
    const char16_t* className;
    const char16_t* function;
    const char* expected;
  };
  const Case cases[] = {
      {2024, 45, u"ZeKoTalkWandWebAdapter", u"ZekoTalkWandWebAdapterApp", u"HandleJsonData",
       "2024-03-05 09:07:02.045 ZeKoTalkWandWebAdapter.ZekoTalkWandWebAdapterApp.HandleJsonData"},
      {2024, 7, u"M", nullptr, u"F", "2024-03-05 09:07:02.007 M.F"},
      {2024, 999, nullptr, nullptr, nullptr, "2024-03-05 09:07:02.999 "},
      {999, 0, u"M", u"C", nullptr, "999-03-05 09:07:02.000 M.C"},
  };
  for (const Case& c : cases) {
    time.tm_year = c.year - 1900;
    EXPECT_EQ(Utf8(LogWriter::FormatHeader(time, c.milliseconds, c.module, c.className, c.function)), c.expected);
  }
}

TEST(LogWriterTest, BodyIsTheMessageAndTheLineAndANullMessageLeavesOnlyTheLine) {
  EXPECT_EQ(Utf8(LogWriter::FormatBody(u"ENTER", 120)), "ENTER [120]");
  EXPECT_EQ(Utf8(LogWriter::FormatBody(nullptr, 7)), " [7]");
  EXPECT_EQ(Utf8(LogWriter::FormatBody(u"", -3)), " [-3]");
}

TEST(ILoggerTest, ALineIsWrittenOnlyWhenTheCurrentLevelIsAtLeastItsLevel) {
  RecordingAdapterLogger logger;
  EXPECT_EQ(logger.Level(), 2);
  for (int level = 0; level <= 3; ++level) {
    logger.Write(level, u"M", u"text", u"C", u"F", 42, 10);
  }
  ASSERT_EQ(logger.lines.size(), 3u);
  EXPECT_EQ(logger.lines[0].level, 0);
  EXPECT_EQ(logger.lines[0].errorCode, 42);
  EXPECT_EQ(logger.lines[2].level, 2);
  EXPECT_EQ(logger.lines[0].message, u"text [10]");
  EXPECT_EQ(logger.lines[0].size, 9u);

  EXPECT_FALSE(logger.SetLevel(4));
  EXPECT_FALSE(logger.SetLevel(-1));
  EXPECT_EQ(logger.Level(), 2) << "invalid levels change nothing";
  ASSERT_TRUE(logger.SetLevel(0));
  logger.lines.clear();
  for (int level = 0; level <= 3; ++level) {
    logger.Write(level, u"M", u"text", u"C", u"F", 0, 10);
  }
  EXPECT_EQ(logger.lines.size(), 1u);
  ASSERT_TRUE(logger.SetLevel(3));
  logger.lines.clear();
  for (int level = 0; level <= 4; ++level) {
    logger.Write(level, u"M", u"text", u"C", u"F", 0, 10);
  }
  EXPECT_EQ(logger.lines.size(), 4u) << "level 4 is no level at all";
}

TEST(AdapterLoggerMessageTest, LogMessageHoldsExactlyTheDocumentedMembers) {
  const std::u16string body = u"Device not open. [45]";
  const Json::Value error = ZekoTalkWandWebAdapterLogger::BuildLogMessage(
      7, 0, u"2024-03-05 09:07:02.045 M.C.F", body.c_str(), static_cast<std::uint32_t>(body.size()), -25);
  EXPECT_EQ(error["senderId"].asUInt(), 7u);
  EXPECT_EQ(error["type"].asInt(), 30743);
  EXPECT_EQ(error["logMessage"].asString(), "Device not open. [45]");
  EXPECT_EQ(error["logMethod"].asString(), "2024-03-05 09:07:02.045 M.C.F");
  EXPECT_EQ(error["logError"].asInt(), -25);
  EXPECT_EQ(error["logMessageSize"].asUInt(), 21u);
  EXPECT_EQ(error["logLevel"].asInt(), 0);

  const Json::Value info = ZekoTalkWandWebAdapterLogger::BuildLogMessage(4294967294u, 2, u"h", u"m", 1, std::nullopt);
  EXPECT_FALSE(info.isMember("logError"));
  EXPECT_EQ(info["senderId"].asUInt(), 4294967294u);
  EXPECT_TRUE(info["senderId"].isUInt());
}

TEST(AdapterLoggerMessageTest, InvalidUtf16EmptiesALogTextButIsReplacedInANotification) {
  const char16_t loneSurrogate[] = {u'a', 0xD800, u'b', 0};
  const Json::Value log = ZekoTalkWandWebAdapterLogger::BuildLogMessage(1, 2, u"h", loneSurrogate, 3, std::nullopt);
  EXPECT_EQ(log["logMessage"].asString(), "");
  EXPECT_EQ(log["logMessageSize"].asUInt(), 3u);

  const Json::Value notification = ZekoTalkWandWebAdapterLogger::BuildNotificationMessage(1, loneSurrogate, u"Text");
  EXPECT_EQ(notification["type"].asInt(), 34834);
  EXPECT_EQ(notification["title"].asString(),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(notification["text"].asString(), "Text");
  EXPECT_EQ(notification.getMemberNames(), (std::vector<std::string>{"senderId", "text", "title", "type"}));
}

TEST(AdapterLoggerMessageTest, CharactersBeyondTheBasicPlaneCountTwoUnits) {
  RecordingAdapterLogger logger;
  logger.Write(2, u"M", u"\U0001F3A4 mic", u"C", u"F", 0, 5);
  ASSERT_EQ(logger.lines.size(), 1u);
  EXPECT_EQ(logger.lines[0].size, 2u + 4u + 4u);  // surrogate pair, " mic", " [5]"
  const Json::Value log = ZekoTalkWandWebAdapterLogger::BuildLogMessage(
      1, 2, logger.lines[0].header.c_str(), logger.lines[0].message.c_str(), logger.lines[0].size, std::nullopt);
  EXPECT_EQ(log["logMessage"].asString(), "\xF0\x9F\x8E\xA4 mic [5]");
}

}  // namespace
