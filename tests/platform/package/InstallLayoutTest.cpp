// The folders an installed adapter lives in, as the setup makes them and the update finds them.
#include <gtest/gtest.h>

#include <filesystem>

#include "package/InstallLayout.h"

namespace {

namespace fs = std::filesystem;

TEST(InstallLayout, PerUserAndPerMachineFoldersAndTheProgramInAVersionFolder) {
  EXPECT_EQ(package::layout::PerUserPackageFolder("/home/u/.local/share"),
            fs::path("/home/u/.local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter"));
  EXPECT_EQ(package::layout::PackageFolder("/opt"), fs::path("/opt/Zelcor/ZelcorTalkWandWebAdapter"));
  EXPECT_EQ(package::layout::VersionName(1, 2, 30, 4), "1.2.30.4");
  EXPECT_EQ(package::layout::VersionName(0, 0, 0, 0), "0.0.0.0");
  const fs::path version = package::layout::VersionFolder(package::layout::PackageFolder("/opt"), "1.2.30.4");
  EXPECT_EQ(version, fs::path("/opt/Zelcor/ZelcorTalkWandWebAdapter/1.2.30.4"));
  EXPECT_EQ(package::layout::ProgramPath(version),
            fs::path("/opt/Zelcor/ZelcorTalkWandWebAdapter/1.2.30.4/ZelcorTalkWandWebAdapter"));
  // The setup's install folder ends with a slash; the program still lands inside it.
  EXPECT_EQ(package::layout::ProgramPath("/opt/Zelcor/ZelcorTalkWandWebAdapter/1.2.30.4/"),
            fs::path("/opt/Zelcor/ZelcorTalkWandWebAdapter/1.2.30.4/ZelcorTalkWandWebAdapter"));
}

}  // namespace
