// The module label that a controller library record gets in the adapter's log.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "ZekoTalkWandWebAdapter/ZekoButtonControllerLogger.h"

using namespace adapter;

namespace {

TEST(ZekoButtonControllerLoggerTest, OnlyTheExactLabelButtonControllerIsRenamed) {
  struct Case {
    const char16_t* module;
    const char16_t* label;
  };
  const Case cases[] = {
      {u"ButtonController", u"ZeKoButtonController"},
      {u"ButtonControllerX", u"ButtonControllerX"},
      {u"ButtonControlle", u"ButtonControlle"},
      {u"buttoncontroller", u"buttoncontroller"},
      {u"ZeKoButton", u"ZeKoButton"},
      {u"", u""},
  };
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    SCOPED_TRACE("case " + std::to_string(index));
    const char16_t* label = ZekoButtonControllerLogger::ModuleLabel(cases[index].module);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(std::u16string(label), std::u16string(cases[index].label));
  }
  EXPECT_EQ(ZekoButtonControllerLogger::ModuleLabel(nullptr), nullptr);
}

}  // namespace
