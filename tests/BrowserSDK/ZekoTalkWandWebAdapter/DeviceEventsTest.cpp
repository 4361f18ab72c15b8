#include "ZekoTalkWandWebAdapter/DeviceEvents.h"

#include <gtest/gtest.h>

#include "ZekoTalkWandWebAdapter/ZekoTalkWandWebAdapterApp.h"

using namespace adapter;

namespace {

using ButtonCode = DeviceEvents::ButtonCode;
using ButtonSource = DeviceEvents::ButtonSource;

// Codes the library never hands on from the real driver, so only this level can show that they
// give no event: the adapter must not invent a code for them.
TEST(DeviceEventsTest, ButtonsOutsideTheTableHaveNoNameAndNoEventCode) {
  ZekoTalkWandWebAdapterApp app;
  DeviceEvents events(app);
  for (const int code : {-1, 0, 18, 19, 1000}) {
    const auto button = static_cast<ButtonCode>(code);
    EXPECT_EQ(std::u16string(DeviceEvents::ButtonName(button)), u"") << code;
    EXPECT_EQ(events.mapButtonControllerEvent(button, ButtonSource::Microphone, 0), -1) << code;
    EXPECT_EQ(events.mapButtonControllerEvent(button, ButtonSource::FootControl, 1), -1) << code;
  }
}

TEST(DeviceEventsTest, SourcesOutsideTheTableHaveNoNameButTheirButtonsStillMap) {
  ZekoTalkWandWebAdapterApp app;
  DeviceEvents events(app);
  EXPECT_EQ(std::u16string(DeviceEvents::SourceName(static_cast<ButtonSource>(3))), u"");
  EXPECT_EQ(std::u16string(DeviceEvents::SourceName(static_cast<ButtonSource>(-1))), u"");
  EXPECT_EQ(std::u16string(DeviceEvents::SourceName(ButtonSource::Mobile)), u"TalkWandMobile");
  EXPECT_EQ(events.mapButtonControllerEvent(ButtonCode::Record, static_cast<ButtonSource>(7), 0), 5);
  EXPECT_EQ(events.mapButtonControllerEvent(ButtonCode::Record, static_cast<ButtonSource>(7), 1), 6);
}

}  // namespace
