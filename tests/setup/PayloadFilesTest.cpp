#include <gtest/gtest.h>
#include <json/json.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "FileContents.h"
#include "ZelcorTalkWandWebAdapterSetup/PayloadTable.h"
#include "hidraw/Catalogue.h"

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

// A model added to the catalogue must not stay unreachable on a desktop: the rule has to name it,
// and nothing else.
TEST(PayloadFiles, DeviceRuleTagsExactlyTheCataloguesDevicesOneLineEach) {
  const std::string text =
      ReadFile(std::string(ZK_SETUP_PAYLOAD_DIR) + "/" + std::string(setup::PayloadTable::kDeviceRuleFileName));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  std::vector<std::string> rules;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.front() != '#') rules.push_back(line);
  }
  std::vector<std::string> expected;
  for (const vexa::hidraw::CatalogueEntry& entry : vexa::hidraw::Catalogue()) {
    std::array<char, 8> product{};
    std::snprintf(product.data(), product.size(), "%04x", entry.product);
    std::array<char, 8> vendor{};
    std::snprintf(vendor.data(), vendor.size(), "%04x", vexa::hidraw::kCatalogueVendor);
    expected.push_back(std::string(R"(KERNEL=="hidraw*", SUBSYSTEM=="hidraw", ATTRS{idVendor}==")") + vendor.data() +
                       R"(", ATTRS{idProduct}==")" + product.data() + R"(", TAG+="uaccess")");
  }
  EXPECT_EQ(rules, expected);
}

// logind turns uaccess tags into access lists in 73-seat-late.rules; a rule read after it is
// matched and silently does nothing.
TEST(PayloadFiles, DeviceRuleIsReadBeforeTheSeatRulesApplyUaccess) {
  EXPECT_LT(std::string(setup::PayloadTable::kDeviceRuleFileName), std::string("73-seat-late.rules"));
  EXPECT_TRUE(std::string_view(setup::PayloadTable::kDeviceRuleFileName).ends_with(".rules"));
}

}  // namespace
