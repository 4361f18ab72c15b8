#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ShellScratch.h"
#include "chrome/Sandboxed.h"

namespace {

namespace fs = std::filesystem;
using chrome::FoundBrowser;
using chrome::Packaging;
using shell_test::ScratchMachine;

constexpr const char* kScript = "#!/bin/sh\nexit 0\n";
constexpr const char* kBinary =
    "\x7f"
    "ELF";

FoundBrowser Native(std::string_view browser) {
  return {browser, Packaging::Native, browser == "Firefox"};
}
FoundBrowser Snap(std::string_view browser) {
  return {browser, Packaging::Snap, browser == "Firefox"};
}
FoundBrowser Flatpak(std::string_view browser) {
  return {browser, Packaging::Flatpak, browser == "Firefox"};
}

// Paths starting with "root/" are below the prefix, "path/" is a folder on PATH, "home/" the
// user's home (whose .local/share is the data folder unless dataHome names another). A name
// ending in "!" is written without the execute bit, one ending in "/" is a folder, "a->b" is a link
// a to the program b.
struct SandboxCase {
  const char* name;
  std::vector<std::string> programs;
  std::vector<FoundBrowser> found;
  bool onlySandboxedChromiumFamily;
  std::string content = kScript;
  std::optional<std::string> dataHome = std::nullopt;
};
// ctest lists a case by its name rather than by its bytes.
void PrintTo(const SandboxCase& c, std::ostream* out) {
  *out << c.name;
}

}  // namespace

namespace chrome {
// A failed comparison names the browsers rather than their bytes.
void PrintTo(const FoundBrowser& found, std::ostream* out) {
  static constexpr std::array<const char*, 3> kNames = {"Native", "Snap", "Flatpak"};
  *out << kNames.at(static_cast<std::size_t>(found.packaging)) << " " << found.browser
       << (found.firefox ? " (Firefox)" : "");
}
}  // namespace chrome

namespace {

class FindBrowsersTest : public ::testing::TestWithParam<SandboxCase> {};

TEST_P(FindBrowsersTest, TellsEachBrowserByItsPackaging) {
  ScratchMachine scratch;
  scratch.SetVariable("XDG_DATA_HOME", GetParam().dataHome
                                           ? std::optional<std::string>((scratch / *GetParam().dataHome).string())
                                           : std::nullopt);
  scratch.SetVariable("PATH", (scratch / "path").string() + ":relative/bin:" + (scratch / "root/snap/bin").string());
  for (std::string program : GetParam().programs) {
    if (program.back() == '/') {
      fs::create_directories(scratch / program);
      continue;
    }
    if (const std::size_t arrow = program.find("->"); arrow != std::string::npos) {
      fs::create_directories((scratch / program.substr(0, arrow)).parent_path());
      fs::create_symlink(scratch / program.substr(arrow + 2), scratch / program.substr(0, arrow));
      continue;
    }
    const bool executable = program.back() != '!';
    if (!executable) program.pop_back();
    shell_test::WriteFile(scratch / program, GetParam().content);
    ASSERT_EQ(::chmod((scratch / program).c_str(), executable ? 0755 : 0644), 0);
  }
  const std::vector<FoundBrowser> found = chrome::FindBrowsers();
  EXPECT_EQ(found, GetParam().found);
  EXPECT_EQ(chrome::OnlySandboxedChromiumFamily(found), GetParam().onlySandboxedChromiumFamily);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindBrowsersTest,
    ::testing::Values(
        SandboxCase{"NoBrowserAtAll", {}, {}, false},
        SandboxCase{"DebChromiumAndFirefoxOnly",
                    {"root/usr/lib/chromium/chromium", "path/firefox-esr"},
                    {Native("Chromium"), Native("Firefox")},
                    false,
                    kBinary},
        SandboxCase{"SnapChromium", {"root/snap/bin/chromium"}, {Snap("Chromium")}, true},
        SandboxCase{"SnapFirefoxOnly", {"root/snap/bin/firefox"}, {Snap("Firefox")}, false},
        SandboxCase{"SnapFirefoxByItsFolderAlone", {"root/snap/firefox/"}, {Snap("Firefox")}, false},
        SandboxCase{"FlatpakChromeForTheMachine",
                    {"root/var/lib/flatpak/exports/bin/com.google.Chrome"},
                    {Flatpak("Google Chrome")},
                    true},
        SandboxCase{"FlatpakChromiumForTheUserOnly",
                    {"home/.local/share/flatpak/exports/bin/org.chromium.Chromium"},
                    {Flatpak("Chromium")},
                    true},
        SandboxCase{"FlatpakInTheDataFolderTheUserChose",
                    {"data/flatpak/exports/bin/org.mozilla.firefox",
                     "home/.local/share/flatpak/exports/bin/org.chromium.Chromium"},
                    {Flatpak("Firefox")},
                    false,
                    kScript,
                    "data"},
        SandboxCase{"SnapAndChromiumOnPath",
                    {"root/snap/bin/chromium", "path/chromium"},
                    {Native("Chromium"), Snap("Chromium")},
                    false},
        SandboxCase{"SnapAndChromeInItsPlace",
                    {"root/snap/bin/chromium", "root/opt/google/chrome/chrome"},
                    {Native("Google Chrome"), Snap("Chromium")},
                    false},
        SandboxCase{"FlatpakAndEdgeOnPath",
                    {"root/var/lib/flatpak/exports/bin/com.microsoft.Edge", "path/microsoft-edge"},
                    {Native("Microsoft Edge"), Flatpak("Microsoft Edge")},
                    false},
        SandboxCase{
            "SnapAndANonExecutableChromium", {"root/snap/bin/chromium", "path/chromium!"}, {Snap("Chromium")}, true},
        SandboxCase{"OnlyANativeBrowser", {"path/google-chrome"}, {Native("Google Chrome")}, false},
        SandboxCase{"TransitionalScriptThatStartsTheSnap",
                    {"root/snap/bin/chromium", "path/chromium-browser", "path/firefox"},
                    {Snap("Chromium"), Snap("Firefox")},
                    true,
                    "#!/bin/sh\nexec /snap/bin/$(basename \"$0\") \"$@\"\n"},
        SandboxCase{"LinkOnPathToTheSnapLauncher",
                    {"root/usr/bin/snap", "path/firefox->root/usr/bin/snap"},
                    {Snap("Firefox")},
                    false,
                    kBinary},
        SandboxCase{"ScriptOnPathThatStartsTheFlatpak",
                    {"path/chromium"},
                    {Flatpak("Chromium")},
                    true,
                    "#!/bin/sh\nexec flatpak run org.chromium.Chromium \"$@\"\n"},
        SandboxCase{
            "MixedSandboxesAndANativeFirefox",
            {"root/snap/bin/chromium", "root/snap/brave/", "root/var/lib/flatpak/exports/bin/com.vivaldi.Vivaldi",
             "home/.local/share/flatpak/exports/bin/org.mozilla.firefox", "root/usr/lib/firefox/firefox"},
            {Snap("Chromium"), Snap("Brave"), Flatpak("Vivaldi"), Native("Firefox"), Flatpak("Firefox")},
            true}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
