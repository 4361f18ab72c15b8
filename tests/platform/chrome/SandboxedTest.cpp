#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ShellScratch.h"
#include "chrome/Sandboxed.h"

namespace {

namespace fs = std::filesystem;
using shell_test::ScratchMachine;

// Paths starting with "root/" are below the prefix, "path/" is a folder on PATH, "data/" the
// user's data folder. A name ending in "!" is written without the execute bit.
struct SandboxCase {
  const char* name;
  std::vector<std::string> programs;
  bool onlySandboxed;
  std::string script = "#!/bin/sh\nexit 0\n";
};
// ctest lists a case by its name rather than by its bytes.
void PrintTo(const SandboxCase& c, std::ostream* out) {
  *out << c.name;
}

class OnlySandboxedBrowsersFoundTest : public ::testing::TestWithParam<SandboxCase> {};

TEST_P(OnlySandboxedBrowsersFoundTest, NativeBrowsersWinOverSandboxedOnes) {
  ScratchMachine scratch;
  scratch.SetVariable("XDG_DATA_HOME", (scratch / "data").string());
  scratch.SetVariable("PATH", (scratch / "path").string() + ":relative/bin:" + (scratch / "root/snap/bin").string());
  for (std::string program : GetParam().programs) {
    const bool executable = program.back() != '!';
    if (!executable) program.pop_back();
    shell_test::WriteFile(scratch / program, GetParam().script);
    ASSERT_EQ(::chmod((scratch / program).c_str(), executable ? 0755 : 0644), 0);
  }
  EXPECT_EQ(chrome::OnlySandboxedBrowsersFound(), GetParam().onlySandboxed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OnlySandboxedBrowsersFoundTest,
    ::testing::Values(
        SandboxCase{"NoBrowserAtAll", {}, false}, SandboxCase{"SnapChromium", {"root/snap/bin/chromium"}, true},
        SandboxCase{"FlatpakChromeForTheMachine", {"root/var/lib/flatpak/exports/bin/com.google.Chrome"}, true},
        SandboxCase{"FlatpakChromiumForTheUser", {"data/flatpak/exports/bin/org.chromium.Chromium"}, true},
        SandboxCase{"SnapAndChromiumOnPath", {"root/snap/bin/chromium", "path/chromium"}, false},
        SandboxCase{"SnapAndChromeInItsPlace", {"root/snap/bin/chromium", "root/opt/google/chrome/chrome"}, false},
        SandboxCase{"FlatpakAndEdgeOnPath",
                    {"root/var/lib/flatpak/exports/bin/com.microsoft.Edge", "path/microsoft-edge"},
                    false},
        SandboxCase{"SnapAndANonExecutableChromium", {"root/snap/bin/chromium", "path/chromium!"}, true},
        SandboxCase{"OnlyANativeBrowser", {"path/google-chrome"}, false},
        SandboxCase{"TransitionalScriptThatStartsTheSnap",
                    {"root/snap/bin/chromium", "path/chromium-browser"},
                    true,
                    "#!/bin/sh\nexec /snap/bin/chromium \"$@\"\n"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
