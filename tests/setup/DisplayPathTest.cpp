#include <gtest/gtest.h>

#include "ZelcorTalkWandWebAdapterSetup/DisplayPath.h"

namespace {

TEST(DisplayPath, BlankBeforeTheMiddleSeparator) {
  struct Case {
    const char* folder;
    const char* shown;
  };
  for (const Case& c : {
           // Eight "/" once the trailing one is gone: the blank before the fourth.
           Case{"/home/u/.local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter/1.2.3.4/",
                "/home/u/.local /share/Programs/Zelcor/ZelcorTalkWandWebAdapter/1.2.3.4"},
           Case{"/opt/Zelcor/ZelcorTalkWandWebAdapter/1.0.3.0/", "/opt /Zelcor/ZelcorTalkWandWebAdapter/1.0.3.0"},
           Case{"/opt/Zelcor/ZelcorTalkWandWebAdapter/1.0.3.0", "/opt /Zelcor/ZelcorTalkWandWebAdapter/1.0.3.0"},
           Case{"/a/b/c/d", "/a /b/c/d"},
           Case{"/a/b/c", " /a/b/c"},
           Case{"/a/b", " /a/b"},
           // One "/" or none: k = 0, the blank goes first.
           Case{"/opt/", " /opt"},
           Case{"/", " "},
           Case{"relative", " relative"},
           // Only one trailing "/" is dropped.
           Case{"/a/b//", " /a/b/"},
           Case{"", ""},
       }) {
    EXPECT_EQ(setup::DisplayPath(c.folder), c.shown) << c.folder;
  }
}

}  // namespace
