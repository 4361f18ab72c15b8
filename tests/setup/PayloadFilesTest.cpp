#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <sstream>
#include <string>

#include "FileContents.h"

namespace {

using testsupport::ReadFile;

TEST(PayloadFiles, TraceLogSettingsShipLoggingOffByteForByte) {
  for (const char* name : {"ZelcorTalkWandWebAdapter", "ZkaAudioDev", "VexaControlDrv"}) {
    const std::string expected = std::string("[LOGInitSettings]\nEnable=no\nFile=.\\") + name +
                                 ".log\nMaxLines=nolimit\nLogParams=no\nLogComments=no\nLogVariables=no\n"
                                 "Timeout=2000\nWrapAtMax=yes\nUseOutputDebug=no\nFilterFunctions=\"\xA7\"\n"
                                 "FilterVariables=no\nFilterComments=no";
    EXPECT_EQ(ReadFile(std::string(ZK_SETUP_PAYLOAD_DIR) + "/" + name + ".ini"), expected) << name;
  }
}

TEST(PayloadFiles, HostManifestNamesTheHostAndTheFourExtensionsInOrder) {
  const std::string text = ReadFile(std::string(ZK_SETUP_PAYLOAD_DIR) + "/manifest.json");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '}') << "no line end after the closing brace";
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
  Json::Value manifest;
  ASSERT_TRUE(Json::Reader().parse(text, manifest));
  EXPECT_EQ(manifest["name"].asString(), ZK_NATIVE_HOST_NAME);
  EXPECT_EQ(manifest["description"].asString(), "Zelcor TalkWand Web Adapter API");
  EXPECT_EQ(manifest["path"].asString(), "ZelcorTalkWandWebAdapter");
  EXPECT_EQ(manifest["type"].asString(), "stdio");
  const Json::Value& origins = manifest["allowed_origins"];
  ASSERT_EQ(origins.size(), 4U);
  EXPECT_EQ(origins[0].asString(), "chrome-extension://" ZK_EXTENSION_ID_PRODUCTION "/");
  EXPECT_EQ(origins[1].asString(), "chrome-extension://" ZK_EXTENSION_ID_2 "/");
  EXPECT_EQ(origins[2].asString(), "chrome-extension://" ZK_EXTENSION_ID_3 "/");
  EXPECT_EQ(origins[3].asString(), "chrome-extension://" ZK_EXTENSION_ID_ALPHA "/");
  // The keys in their order: jsoncpp sorts them, so look at the text.
  std::size_t at = 0;
  for (const char* key : {"\"name\"", "\"description\"", "\"path\"", "\"type\"", "\"allowed_origins\""}) {
    const std::size_t found = text.find(key);
    ASSERT_NE(found, std::string::npos) << key;
    EXPECT_GE(found, at) << key;
    at = found;
  }
}

}  // namespace
