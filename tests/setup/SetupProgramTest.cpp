// The setup program as a user meets it: on a terminal, without one, and silent, in a machine of
// its own below a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "FileContents.h"
#include "PayloadList.h"
#include "PseudoTerminalProcess.h"
#include "ScratchMachine.h"
#include "SetupProgramPackage.h"
#include "SetupProgramRun.h"
#include "TempFolder.h"
#include "ZelcorTalkWandWebAdapterSetup/PayloadTable.h"
#include "ZelcorTalkWandWebAdapterSetup/ProductIdentity.h"
#include "package/InstallLayout.h"
#include "package/PackageSignature.h"
#include "package/Payload.h"
#include "package/VersionStamp.h"
#include "runtime/Process.h"

namespace {

namespace fs = std::filesystem;
// The conventional "nobody".
constexpr uid_t kOrdinaryUser = 65534;
using setuptest::Environment;

class SetupProgram : public setuptest::SetupProgramFixture {
 protected:
  SetupProgram() : SetupProgramFixture("zk-setup-program") {}
  void SetUp() override {
    SetupProgramFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(folder_ / "sys/etc");
  }

  // Every machine-wide path and the user's folders below the test's folder; no browser on PATH.
  Environment Machine(const std::string& locale = "en_US.UTF-8") const {
    return setuptest::ScratchMachineEnvironment(folder_.Path(), locale);
  }

  fs::path VersionFolder() const { return folder_ / "data/Programs/Zelcor/ZelcorTalkWandWebAdapter/1.2.3.4"; }
  fs::path InstalledAdapter() const { return VersionFolder() / "ZelcorTalkWandWebAdapter"; }
  // A file where the version folder belongs makes the folder preparation fail.
  fs::path Blocker() const { return VersionFolder(); }
  void Block() const {
    fs::create_directories(Blocker().parent_path());
    std::ofstream(Blocker()) << "in the way\n";
  }

  using Result = setuptest::SetupRun;
  // Without a terminal: standard input /dev/null, standard output and error into files.
  Result RunPlain(const std::vector<std::string>& switches,
                  const std::optional<runtime::Process::Credentials>& user = std::nullopt) const {
    return RunPlain(package_.File(), switches, user);
  }
  Result RunPlain(const fs::path& package, const std::vector<std::string>& switches,
                  const std::optional<runtime::Process::Credentials>& user = std::nullopt) const {
    return setuptest::RunSetup(package, switches, Machine(), folder_.Path(), std::chrono::seconds(30), user);
  }
  // Everything below the scratch home, data and configuration folders.
  std::vector<std::string> WrittenForTheUser() const {
    std::vector<std::string> written;
    for (const char* name : {"home", "data", "config"}) {
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_ / name)) {
        written.push_back(entry.path().string());
      }
    }
    return written;
  }
};

TEST_F(SetupProgram, OnATerminalItShowsProgressToHundredAndTheCompletionTextAndEnterCloses) {
  testsupport::PseudoTerminalProcess setup(package_.File().string(), {}, Machine());
  ASSERT_TRUE(setup.WaitFor("Zelcor TalkWand Web Adapter Setup"));
  ASSERT_TRUE(setup.WaitFor("Zelcor TalkWand Web Adapter is installing..."));
  ASSERT_TRUE(setup.WaitFor("Zelcor TalkWand Web Adapter has been installed successfully."));
  EXPECT_NE(setup.Output().find("] 100%"), std::string::npos);
  EXPECT_NE(setup.Output().find("[ OK ]"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(InstalledAdapter()));
  setup.Type("\r");
  EXPECT_EQ(setup.WaitExit(), 0);
}

// The device rule, as the build ships it.
std::string BuiltDeviceRule() {
  for (const setuptest::ListedFile& file : setuptest::ReadPayloadList(ZK_SETUP_PAYLOAD_FILES)) {
    if (file.resourceId == setup::PayloadTable::kDeviceRuleId) return testsupport::ReadFile(file.source);
  }
  return {};
}

TEST_F(SetupProgram, OnATerminalAPerUserInstallSaysOnceWhichCommandInstallsTheDeviceRule) {
  const fs::path rule = VersionFolder() / "70-zelcor-dictation.rules";
  const std::string hint =
      "To use dictation devices, install their access rule once with this command: sudo install "
      "-m 0644 " +
      rule.string() +
      " /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger "
      "--subsystem-match=hidraw";
  {
    testsupport::PseudoTerminalProcess setup(package_.File().string(), {}, Machine());
    ASSERT_TRUE(setup.WaitFor("has been installed successfully."));
    ASSERT_TRUE(setup.WaitFor(hint)) << setup.Output();
    setup.Type("\r");
    EXPECT_EQ(setup.WaitExit(), 0);
  }
  ASSERT_FALSE(BuiltDeviceRule().empty());
  EXPECT_EQ(testsupport::ReadFile(rule), BuiltDeviceRule());

  // In the user's language; the command stays as it is.
  {
    testsupport::PseudoTerminalProcess setup(package_.File().string(), {}, Machine("de_DE.UTF-8"));
    ASSERT_TRUE(
        setup.WaitFor("Um Diktierger\xC3\xA4te zu verwenden, installieren Sie einmalig deren Zugriffsregel mit "
                      "diesem Befehl: sudo install -m 0644 " +
                      rule.string()));
    setup.Type("\r");
    EXPECT_EQ(setup.WaitExit(), 0);
  }

  // A silent run says nothing, on a terminal too.
  for (const char* quiet : {"/Silent", "/Update"}) {
    testsupport::PseudoTerminalProcess silent(package_.File().string(), {quiet}, Machine());
    EXPECT_EQ(silent.WaitExit(), 0) << quiet;
    EXPECT_EQ(silent.Output(), "") << quiet;
  }

  // Once the machine has this very rule there is nothing to tell.
  fs::create_directories(folder_ / "sys/etc/udev/rules.d");
  fs::copy_file(rule, folder_ / "sys/etc/udev/rules.d/70-zelcor-dictation.rules");
  testsupport::PseudoTerminalProcess again(package_.File().string(), {}, Machine());
  ASSERT_TRUE(again.WaitFor("has been installed successfully."));
  again.Type("\r");
  EXPECT_EQ(again.WaitExit(), 0);
  EXPECT_EQ(again.Output().find("/etc/udev/rules.d"), std::string::npos) << again.Output();
}

TEST_F(SetupProgram, AfterAFailureEnterRunsTheSetupAgain) {
  Block();
  testsupport::PseudoTerminalProcess setup(package_.File().string(), {}, Machine());
  // The failure text, a blank and the folder the setup could not prepare.
  ASSERT_TRUE(setup.WaitFor("Installation has failed. "));
  ASSERT_TRUE(setup.WaitFor("/ZelcorTalkWandWebAdapter/1.2.3.4"));
  EXPECT_FALSE(fs::exists(InstalledAdapter()));

  std::size_t mark = setup.Output().size();
  setup.Type("\r");
  ASSERT_TRUE(setup.WaitFor("Installation has failed. ", mark)) << "the second run fails as the first";

  fs::remove(Blocker());
  mark = setup.Output().size();
  setup.Type("\r");
  ASSERT_TRUE(setup.WaitFor("has been installed successfully.", mark));
  EXPECT_TRUE(fs::is_regular_file(InstalledAdapter()));
  setup.Type("\r");
  EXPECT_EQ(setup.WaitExit(), 0);
}

TEST_F(SetupProgram, EscapeAfterAFailureClosesWithAFailingExitStatus) {
  Block();
  testsupport::PseudoTerminalProcess setup(package_.File().string(), {}, Machine());
  ASSERT_TRUE(setup.WaitFor("Installation has failed. "));
  setup.Type("\x1b");
  EXPECT_EQ(setup.WaitExit(), 1);
}

TEST_F(SetupProgram, SpeaksTheLanguageOfTheLocale) {
  {
    testsupport::PseudoTerminalProcess setup(package_.File().string(), {}, Machine("de_AT.UTF-8"));
    ASSERT_TRUE(setup.WaitFor("Zelcor TalkWand Web Adapter wurde erfolgreich installiert."));
    // The caption exists in English only.
    EXPECT_NE(setup.Output().find("Zelcor TalkWand Web Adapter Setup"), std::string::npos);
    setup.Type("\r");
    EXPECT_EQ(setup.WaitExit(), 0);
  }
  {
    testsupport::PseudoTerminalProcess setup(package_.File().string(), {}, Machine("es_ES.UTF-8"));
    ASSERT_TRUE(setup.WaitFor("Zelcor TalkWand Web Adapter se ha instalado correctamente."));
    EXPECT_NE(setup.Output().find("[ Aceptar ]"), std::string::npos);
    setup.Type("\x1b");
    EXPECT_EQ(setup.WaitExit(), 0);
  }
  {
    testsupport::PseudoTerminalProcess setup(package_.File().string(), {}, Machine("ja_JP.UTF-8"));
    ASSERT_TRUE(setup.WaitFor("Zelcor TalkWand Web Adapter has been installed successfully."));
    setup.Type("\r");
    EXPECT_EQ(setup.WaitExit(), 0);
  }
}

TEST_F(SetupProgram, WithoutATerminalTheTextsGoOutAsLinesAndNothingWaits) {
  const Result installed = RunPlain({});
  EXPECT_EQ(installed.exitCode, 0);
  EXPECT_EQ(installed.output,
            "Zelcor TalkWand Web Adapter Setup\n"
            "Zelcor TalkWand Web Adapter is installing...\n"
            "Zelcor TalkWand Web Adapter has been installed successfully.\n");
  EXPECT_EQ(installed.errors, "");
  EXPECT_TRUE(fs::is_regular_file(InstalledAdapter()));

  fs::remove_all(folder_ / "data/Programs");
  Block();
  const Result failed = RunPlain({});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.output.rfind("Zelcor TalkWand Web Adapter Setup\nZelcor TalkWand Web Adapter is installing...\n"
                                "Installation has failed. ",
                                0),
            0U)
      << failed.output;
}

TEST_F(SetupProgram, AFailedRegistrationLeavesTheFailureStandingAndFails) {
  // A file where Chrome's configuration folder belongs: its host manifest cannot be written.
  std::ofstream(folder_ / "config/google-chrome") << "in the way\n";
  const Result failed = RunPlain({});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_TRUE(fs::is_regular_file(InstalledAdapter())) << "the payload was installed";
  EXPECT_EQ(failed.output.find("has been installed successfully."), std::string::npos) << failed.output;
  EXPECT_NE(failed.output.find("Installation has failed. "), std::string::npos) << failed.output;
  EXPECT_EQ(RunPlain({"/Silent"}).exitCode, 1);
}

// What the completion note says of the browsers found, by how each was packaged: paths below the
// prefix ("sys/") or the user's data folder ("data/"); a name ending in "/" is a folder.
TEST_F(SetupProgram, SaysWhatEachSandboxedBrowserFoundCanDoWithTheAdapter) {
  struct NoteCase {
    const char* name;
    std::vector<std::string> browsers;
    std::string note;  // the line after the completion text; empty: none
  };
  const std::vector<NoteCase> cases = {
      {"nothing", {}, ""},
      {"deb only", {"sys/usr/lib/chromium/chromium", "sys/usr/lib/firefox-esr/firefox-esr"}, ""},
      {"Snap Firefox only",
       {"sys/snap/bin/firefox", "sys/snap/firefox/"},
       "Firefox from Snap may ask you once whether it may start the adapter: allow it."},
      {"Flatpak Chromium only",
       {"data/flatpak/exports/bin/org.chromium.Chromium"},
       "Chromium from Flatpak cannot start the adapter. To use the adapter in Chromium or Chrome, install its deb "
       "or rpm package."},
      {"Snap Chromium and Flatpak Chrome",
       {"sys/snap/bin/chromium", "sys/var/lib/flatpak/exports/bin/com.google.Chrome"},
       "Google Chrome from Flatpak cannot start the adapter. Chromium from Snap cannot start the adapter. To use the "
       "adapter in Chromium or Chrome, install its deb or rpm package."},
      {"mixed, with a deb Chrome",
       {"sys/opt/google/chrome/chrome", "sys/snap/bin/chromium", "sys/var/lib/flatpak/exports/bin/org.mozilla.firefox"},
       "Chromium from Snap cannot start the adapter. Firefox from Flatpak starts the adapter only once its native "
       "messaging portal is turned on; the deb or rpm package of Firefox starts it as installed."},
  };
  constexpr std::string_view kCompleted = "has been installed successfully.\n";
  for (const NoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_ / "sys/snap");
    fs::remove_all(folder_ / "sys/opt/google");
    fs::remove_all(folder_ / "sys/usr/lib");
    fs::remove_all(folder_ / "sys/var/lib/flatpak");
    fs::remove_all(folder_ / "data/flatpak");
    for (const std::string& browser : c.browsers) {
      if (browser.back() == '/') {
        fs::create_directories(folder_ / browser);
        continue;
      }
      fs::create_directories((folder_ / browser).parent_path());
      std::ofstream(folder_ / browser) << "\x7f"
                                          "ELF";
      fs::permissions(folder_ / browser, fs::perms(0755));
    }
    const Result installed = RunPlain({});
    EXPECT_EQ(installed.exitCode, 0) << installed.output;
    const std::size_t completed = installed.output.find(kCompleted);
    ASSERT_NE(completed, std::string::npos) << installed.output;
    const std::string rest = installed.output.substr(completed + kCompleted.size());
    EXPECT_EQ(rest.substr(0, rest.find('\n')), c.note) << installed.output;
    // A silent run still says nothing.
    const Result silent = RunPlain({"/Silent"});
    EXPECT_EQ(silent.output, "");
    EXPECT_EQ(silent.errors, "");
  }
}

TEST_F(SetupProgram, TheSandboxedBrowserNoteIsInTheUsersLanguage) {
  fs::create_directories(folder_ / "sys/snap/bin");
  std::ofstream(folder_ / "sys/snap/bin/chromium") << "#!/bin/sh\n";
  fs::permissions(folder_ / "sys/snap/bin/chromium", fs::perms(0755));
  testsupport::PseudoTerminalProcess setup(package_.File().string(), {}, Machine("de_DE.UTF-8"));
  ASSERT_TRUE(setup.WaitFor("Zelcor TalkWand Web Adapter wurde erfolgreich installiert."));
  EXPECT_TRUE(
      setup.WaitFor("Chromium aus Snap kann den Adapter nicht starten. Um den Adapter in Chromium oder "
                    "Chrome zu verwenden, installieren Sie dessen deb- oder rpm-Paket."))
      << setup.Output();
  setup.Type("\r");
  EXPECT_EQ(setup.WaitExit(), 0);
}

TEST_F(SetupProgram, SilentAndUpdateRunsPrintNothingAndTellOnlyThroughTheExitStatus) {
  for (const char* runSwitch : {"/Silent", "-Update"}) {
    fs::remove_all(folder_ / "data/Programs");
    const Result installed = RunPlain({runSwitch});
    EXPECT_EQ(installed.exitCode, 0) << runSwitch;
    EXPECT_EQ(installed.output, "") << runSwitch;
    EXPECT_EQ(installed.errors, "") << runSwitch;
    EXPECT_TRUE(fs::is_regular_file(InstalledAdapter())) << runSwitch;

    fs::remove_all(folder_ / "data/Programs");
    Block();
    const Result failed = RunPlain({runSwitch});
    EXPECT_EQ(failed.exitCode, 1) << runSwitch;
    EXPECT_EQ(failed.output, "") << runSwitch;
    EXPECT_EQ(failed.errors, "") << runSwitch;
    fs::remove(Blocker());
  }
  // Switches in another case, or with text appended, are no switches: the dialog runs.
  const Result dialog = RunPlain({"/silent", "/Silent=1", "Silent"});
  EXPECT_EQ(dialog.exitCode, 0);
  EXPECT_NE(dialog.output.find("has been installed successfully."), std::string::npos);
}

TEST_F(SetupProgram, CentralDeploymentWithoutAdministratorChangesNothing) {
  std::optional<runtime::Process::Credentials> user;
  if (geteuid() == 0) {
    // Root runs it as an ordinary user, who owns the test's machine.
    user = runtime::Process::Credentials{kOrdinaryUser, kOrdinaryUser, {}};
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_.Path())) {
      ASSERT_EQ(lchown(entry.path().c_str(), kOrdinaryUser, kOrdinaryUser), 0) << entry.path();
    }
    ASSERT_EQ(chown(folder_.Path().c_str(), kOrdinaryUser, kOrdinaryUser), 0);
  }
  for (const std::vector<std::string>& switches :
       {std::vector<std::string>{"/CentralDeployment"}, std::vector<std::string>{"/CentralDeployment", "/Silent"},
        std::vector<std::string>{"-Update", "-CentralDeployment", "/InstallAlphaExtension"}}) {
    const Result refused = RunPlain(switches, user);
    EXPECT_EQ(refused.exitCode, 1) << switches.size();
    if (switches.size() == 1) {
      EXPECT_NE(
          refused.output.find("Please run the setup using an admin account. " + std::string(std::strerror(EACCES))),
          std::string::npos)
          << refused.output;
    } else {
      EXPECT_EQ(refused.output, "");
    }
    EXPECT_EQ(refused.errors, "");
  }
  EXPECT_FALSE(fs::exists(folder_ / "sys/opt/Zelcor"));
  EXPECT_FALSE(fs::exists(folder_ / "data/Programs"));
}

TEST_F(SetupProgram, AnAdministratorInstallsForAllUsersAndUninstalls) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a per-machine install needs root";
  }
  std::ofstream(folder_ / "sys/etc/passwd") << "root:x:0:0:root:" << (folder_ / "home").string() << ":/bin/sh\n";
  std::ofstream(folder_ / "sys/etc/group") << "root:x:0:\n";
  const fs::path machineFolder = folder_ / "sys/opt/Zelcor/ZelcorTalkWandWebAdapter/1.2.3.4";
  const Result installed = RunPlain({"/CentralDeployment"});
  EXPECT_EQ(installed.exitCode, 0) << installed.output;
  EXPECT_NE(installed.output.find("has been installed successfully."), std::string::npos) << installed.output;
  EXPECT_TRUE(fs::is_regular_file(machineFolder / "ZelcorTalkWandWebAdapter"));
  EXPECT_FALSE(fs::exists(InstalledAdapter())) << "nothing per user";
  // The device rule for every user, without a word about it: the machine has it now.
  const fs::path rule = folder_ / "sys/etc/udev/rules.d/70-zelcor-dictation.rules";
  EXPECT_EQ(testsupport::ReadFile(rule), BuiltDeviceRule());
  EXPECT_EQ(fs::status(rule).permissions(), fs::perms(0644));
  EXPECT_EQ(installed.output.find("udev"), std::string::npos) << installed.output;
  EXPECT_EQ(installed.errors, "");

  const Result uninstalled = RunPlain({"/Uninstall"});
  EXPECT_EQ(uninstalled.exitCode, 0) << uninstalled.output;
  EXPECT_EQ(uninstalled.output,
            "Zelcor TalkWand Web Adapter Setup\n"
            "Zelcor TalkWand Web Adapter is being uninstalled...\n"
            "Zelcor TalkWand Web Adapter has been uninstalled successfully.\n");
  EXPECT_FALSE(fs::exists(machineFolder));
  EXPECT_FALSE(fs::exists(rule));
}

TEST_F(SetupProgram, ItNeedsNoLibraryOfOursBesideIt) {
  // Copied away from the build tree, the package still starts (and installs).
  const fs::path elsewhere = folder_ / "downloads";
  fs::create_directories(elsewhere);
  fs::copy_file(package_.File(), elsewhere / package_.File().filename());
  runtime::Process::Options options;
  options.input = runtime::Redirect::Null();
  options.output = runtime::Redirect::Null();
  Environment machine = Machine();
  machine.emplace_back("LD_LIBRARY_PATH", "");
  options.environment = runtime::Process::EnvironmentWith(machine);
  runtime::Process setup;
  ASSERT_TRUE(setup.Start({(elsewhere / package_.File().filename()).string(), "/Silent"}, options));
  ASSERT_EQ(setup.Wait(std::chrono::seconds(30)), runtime::Process::WaitResult::Ended);
  EXPECT_EQ(setup.Status().ShellCode(), 0);
  EXPECT_TRUE(fs::is_regular_file(InstalledAdapter()));
}

// A copy of the package changed after it was signed, or signed again by another key.
struct Tampering {
  const char* what;
  std::function<void(const fs::path&)> change;
  const char* reason;  // what the trace says
};

const std::vector<Tampering>& Tamperings() {
  static const std::vector<Tampering> tamperings = {
      {"one payload byte changed",
       [](const fs::path& file) {
         // The last byte of the payload's files, just before its footer.
         std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
         const auto at =
             static_cast<std::streamoff>(fs::file_size(file) - package::kTrailerSize - package::kPayloadFooterSize - 1);
         bytes.seekg(at);
         const char was = static_cast<char>(bytes.get());
         bytes.seekp(at);
         bytes.put(static_cast<char>(was ^ 0x20));
       },
       "bad signature"},
      {"cut by one byte", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) - 1); }, "not signed"},
      {"cut inside the payload", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) * 3 / 4); },
       "not signed"},
      {"signed by another key",
       [](const fs::path& file) {
         const std::optional<package::KeyPair> other = package::GenerateKeyPair();
         ASSERT_TRUE(other);
         fs::resize_file(file, fs::file_size(file) - package::kTrailerSize);
         ASSERT_TRUE(package::AppendSignature(file, {1, 2, 3, 4}, *other));
       },
       "another key"},
  };
  return tamperings;
}

TEST_F(SetupProgram, ADamagedOrForeignPackageWritesNothingSaysSoAndFails) {
  const std::string damaged = "The setup file is damaged. Please download it again.";
  for (const Tampering& tampering : Tamperings()) {
    const fs::path copy = folder_ / "tampered.run";
    fs::copy_file(package_.File(), copy, fs::copy_options::overwrite_existing);
    tampering.change(copy);
    const std::string trace = "ZelcorTalkWandWebAdapterSetup: the setup file failed its signature check: ";

    const Result shown = RunPlain(copy, {});
    EXPECT_EQ(shown.exitCode, 1) << tampering.what;
    EXPECT_EQ(shown.output,
              "Zelcor TalkWand Web Adapter Setup\n"
              "Zelcor TalkWand Web Adapter is installing...\n" +
                  damaged + " \n")
        << tampering.what;
    EXPECT_EQ(shown.errors.rfind(trace, 0), 0U) << tampering.what << ": " << shown.errors;
    EXPECT_NE(shown.errors.find(tampering.reason), std::string::npos) << tampering.what << ": " << shown.errors;

    for (const char* quiet : {"/Silent", "/Update"}) {
      const Result silent = RunPlain(copy, {quiet});
      EXPECT_EQ(silent.exitCode, 1) << tampering.what << " " << quiet;
      EXPECT_EQ(silent.output, "") << tampering.what << " " << quiet;
      EXPECT_EQ(silent.errors, shown.errors) << tampering.what << " " << quiet;
    }
    EXPECT_EQ(WrittenForTheUser(), std::vector<std::string>{}) << tampering.what;
  }

  // On a terminal the dialog says it; Enter runs the check again, which fails again.
  const fs::path copy = folder_ / "tampered.run";
  fs::copy_file(package_.File(), copy, fs::copy_options::overwrite_existing);
  Tamperings().front().change(copy);
  testsupport::PseudoTerminalProcess setup(copy.string(), {}, Machine("de_DE.UTF-8"));
  ASSERT_TRUE(
      setup.WaitFor("Die Setup-Datei ist besch\xC3\xA4"
                    "digt. Bitte laden Sie sie erneut herunter."));
  const std::size_t mark = setup.Output().size();
  setup.Type("\r");
  ASSERT_TRUE(
      setup.WaitFor("Die Setup-Datei ist besch\xC3\xA4"
                    "digt.",
                    mark));
  setup.Type("\x1b");
  EXPECT_EQ(setup.WaitExit(), 1);
  EXPECT_EQ(setup.Output().find("ZelcorTalkWandWebAdapterSetup: "), std::string::npos) << "no trace across the dialog";
  EXPECT_EQ(WrittenForTheUser(), std::vector<std::string>{});
}

// An adapter that cannot start, or that is not the version installed, is never registered.
class SetupProgramUnstartableAdapter : public SetupProgram {
 protected:
  // What is left of the user's configuration: the browsers' host manifests would be there.
  std::vector<std::string> Registered() const {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_ / "config")) {
      if (entry.is_regular_file()) found.push_back(entry.path().string());
    }
    return found;
  }
};

TEST_F(SetupProgramUnstartableAdapter, FailsTheInstallWithTheLoadersReasonAndRegistersNothing) {
  // The runtime library beside the adapter is no library: the loader refuses to start it.
  const setuptest::SetupProgramPackage broken(
      folder_ / "broken", {1, 2, 3, 4},
      {{200, [](const fs::path& staged) { std::ofstream(staged, std::ios::trunc) << "not a library\n"; }}});
  ASSERT_TRUE(broken.Valid());
  const std::string loader = "error while loading shared libraries: ";

  const Result shown = RunPlain(broken.File(), {});
  EXPECT_EQ(shown.exitCode, 1);
  EXPECT_EQ(shown.output.find("has been installed successfully."), std::string::npos) << shown.output;
  // The failure text with the folder, then the loader's own words.
  EXPECT_NE(shown.output.find("Installation has failed. "), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("/ZelcorTalkWandWebAdapter/1.2.3.4\n"), std::string::npos) << shown.output;
  const std::size_t note = shown.output.find(loader);
  ASSERT_NE(note, std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("libzkruntime.so", note), std::string::npos) << shown.output;
  EXPECT_EQ(
      shown.errors.rfind("ZelcorTalkWandWebAdapterSetup: the installed adapter cannot start (exit status 127): ", 0),
      0U)
      << shown.errors;
  EXPECT_NE(shown.errors.find(loader), std::string::npos) << shown.errors;
  EXPECT_EQ(Registered(), std::vector<std::string>{});
  // Its files stay, as after any failed install, but nothing names them.
  EXPECT_TRUE(fs::is_regular_file(InstalledAdapter()));

  const Result silent = RunPlain(broken.File(), {"/Silent"});
  EXPECT_EQ(silent.exitCode, 1);
  EXPECT_EQ(silent.output, "");
  EXPECT_NE(silent.errors.find(loader), std::string::npos) << silent.errors;
  EXPECT_EQ(Registered(), std::vector<std::string>{});

  // On a terminal the dialog shows the reason below the failure.
  testsupport::PseudoTerminalProcess setup(broken.File().string(), {}, Machine());
  ASSERT_TRUE(setup.WaitFor("Installation has failed. "));
  ASSERT_TRUE(setup.WaitFor(loader));
  setup.Type("\x1b");
  EXPECT_EQ(setup.WaitExit(), 1);
  EXPECT_EQ(setup.Output().find("has been installed successfully."), std::string::npos);
  EXPECT_EQ(Registered(), std::vector<std::string>{});

  // The genuine package installs over it and registers.
  EXPECT_EQ(RunPlain({}).exitCode, 0);
  EXPECT_FALSE(Registered().empty());
}

TEST_F(SetupProgramUnstartableAdapter, AnAdapterOfAnotherVersionFailsTheInstall) {
  const setuptest::SetupProgramPackage mismatched(folder_ / "mismatched", {1, 2, 3, 4},
                                                  {{setup::PayloadTable::kAdapterId, [](const fs::path& staged) {
                                                      ASSERT_TRUE(package::StampVersion(staged, {1, 2, 3, 5}));
                                                    }}});
  ASSERT_TRUE(mismatched.Valid());
  const Result failed = RunPlain(mismatched.File(), {"/Silent"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.errors,
            "ZelcorTalkWandWebAdapterSetup: the installed adapter reports version \"1.2.3.5\" instead of 1.2.3.4\n");
  EXPECT_EQ(Registered(), std::vector<std::string>{});
}

// Everything below the scratch machine's folders, one entry per path: kind and mode, owner, change
// time and, for a file, its inode and bytes, for a link its target. Equal states: nothing was
// written, replaced, moved, made, removed or had its mode or owner changed.
using MachineState = std::map<std::string, std::string>;
MachineState StateOf(const fs::path& folder, const std::vector<std::string>& names) {
  MachineState state;
  for (const std::string& name : names) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder / name)) {
      struct stat info {};
      std::ostringstream line;
      if (::lstat(entry.path().c_str(), &info) != 0) {
        line << "unreadable";
      } else {
        line << std::oct << info.st_mode << std::dec << " " << info.st_uid << ":" << info.st_gid << " changed "
             << info.st_ctim.tv_sec << "." << info.st_ctim.tv_nsec;
        if (S_ISREG(info.st_mode)) line << " inode " << info.st_ino << " " << testsupport::ReadFile(entry.path());
        if (S_ISLNK(info.st_mode)) line << " -> " << fs::read_symlink(entry.path()).string();
      }
      state[entry.path().lexically_relative(folder).string()] = line.str();
    }
  }
  return state;
}

// The paths whose entry differs between two states, or that only one of them has.
std::vector<std::string> Changed(const MachineState& before, const MachineState& after) {
  std::vector<std::string> changed;
  for (const auto& [path, entry] : before) {
    const auto found = after.find(path);
    if (found == after.end() || found->second != entry) changed.push_back(path);
  }
  for (const auto& [path, entry] : after) {
    if (!before.contains(path)) changed.push_back(path);
  }
  return changed;
}

// A machine whose installation for all users a system package owns, as the package leaves it: what
// the per-machine setup installs, "current" linking to the version folder and the package's marker,
// root's. Beside it what a run for all users would take away: another user's own installation and
// registration (a home of the machine's password database) and the running user's registration.
class SetupProgramPackageOwned : public SetupProgram {
 protected:
  static constexpr uid_t kAlice = 61010;

  void SetUp() override {
    SetupProgram::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (geteuid() != 0) GTEST_SKIP() << "the package's marker is root's, and only root installs for all users";
    // The clean-up works in a home with its user's rights, who must reach it.
    fs::permissions(folder_.Path(), fs::perms(0755));
    std::ofstream(folder_ / "sys/etc/passwd") << "root:x:0:0:root:/root:/bin/sh\n"
                                              << "alice:x:" << kAlice << ":" << kAlice << "::/home/alice:/bin/sh\n";
    std::ofstream(folder_ / "sys/etc/group") << "root:x:0:\nalice:x:" << kAlice << ":\n";
    const Result installed = RunPlain({"/Silent", "/CentralDeployment"});
    ASSERT_EQ(installed.exitCode, 0) << installed.errors;
    ASSERT_TRUE(fs::is_regular_file(MachineFolder() / "1.2.3.4/ZelcorTalkWandWebAdapter"));
    fs::create_directory_symlink("1.2.3.4", MachineFolder() / "current");
    MakeMarker();
    PlantOthers();
  }

  fs::path MachineFolder() const { return folder_ / "sys/opt/Zelcor/ZelcorTalkWandWebAdapter"; }
  fs::path Marker() const { return MachineFolder() / package::layout::kPackageMarkerName; }
  // The marker as the package ships it: an empty regular file of root's, 0644.
  void MakeMarker() const {
    std::ofstream(Marker()).close();
    fs::permissions(Marker(), fs::perms(0644));
  }
  fs::path AliceInstallation() const {
    return folder_ / "sys/home/alice/.local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter";
  }
  static std::string HostFile() { return std::string(setup::ProductIdentity::NativeHostName()) + ".json"; }
  fs::path RunningUserManifest() const { return folder_ / "config/chromium/NativeMessagingHosts" / HostFile(); }
  void PlantOthers() const {
    fs::create_directories(AliceInstallation() / "1.0.0.0");
    std::ofstream(AliceInstallation() / "1.0.0.0/ZelcorTalkWandWebAdapter") << "alice's adapter\n";
    const fs::path aliceManifest = folder_ / "sys/home/alice/.config/chromium/NativeMessagingHosts" / HostFile();
    fs::create_directories(aliceManifest.parent_path());
    std::ofstream(aliceManifest) << "{}\n";
    testsupport::ChangeOwner(folder_ / "sys/home/alice", kAlice, kAlice);
    fs::create_directories(RunningUserManifest().parent_path());
    std::ofstream(RunningUserManifest()) << "{}\n";
  }

  MachineState State() const { return StateOf(folder_.Path(), {"sys", "home", "data", "config"}); }

  static constexpr std::string_view kRefusal =
      "A system package manages Zelcor TalkWand Web Adapter on this computer. Install, update or remove it with the "
      "package manager (apt).";
  // The trace names the marker, in English whatever the locale.
  std::string RefusalTrace() const {
    return "ZelcorTalkWandWebAdapterSetup: " + Marker().string() + ": " + std::string(kRefusal) + "\n";
  }
};

TEST_F(SetupProgramPackageOwned, RefusesToInstallOrUninstallForAllUsersChangingNothingAndFails) {
  const std::string refusal(kRefusal);
  struct RefusedRun {
    std::vector<std::string> switches;
    std::string output;  // standard output, the dialog's lines
  };
  const std::vector<RefusedRun> runs = {
      {{"/Silent", "/CentralDeployment"}, ""},
      {{"/Silent", "/Uninstall"}, ""},
      {{"-CentralDeployment", "-Silent", "/InstallAlphaExtension"}, ""},
      {{"/Update", "/CentralDeployment"}, ""},
      {{"/CentralDeployment"},
       "Zelcor TalkWand Web Adapter Setup\nZelcor TalkWand Web Adapter is installing...\n" + refusal + " \n"},
      {{"/Uninstall"},
       "Zelcor TalkWand Web Adapter Setup\nZelcor TalkWand Web Adapter is being uninstalled...\n" + refusal + " \n"},
  };
  const MachineState before = State();
  for (const RefusedRun& run : runs) {
    const std::string what = testing::PrintToString(run.switches);
    const Result refused = RunPlain(run.switches);
    EXPECT_EQ(refused.exitCode, 1) << what;
    EXPECT_EQ(refused.output, run.output) << what;
    EXPECT_EQ(refused.errors, RefusalTrace()) << what;
    EXPECT_EQ(Changed(before, State()), std::vector<std::string>{}) << what;
  }

  const Result inGerman = setuptest::RunSetup(package_.File(), {"/Silent", "/Uninstall"}, Machine("de_DE.UTF-8"),
                                              folder_.Path(), std::chrono::seconds(30));
  EXPECT_EQ(inGerman.exitCode, 1);
  EXPECT_EQ(inGerman.errors, RefusalTrace()) << "the trace stays English";

  // Whoever sits at the terminal reads it in their language; Enter only says it again.
  for (const char* run : {"/CentralDeployment", "/Uninstall"}) {
    testsupport::PseudoTerminalProcess setup(package_.File().string(), {run}, Machine("de_DE.UTF-8"));
    const std::string german =
        "Ein Systempaket verwaltet Zelcor TalkWand Web Adapter auf diesem Computer. Installieren, aktualisieren oder "
        "entfernen Sie ihn mit der Paketverwaltung (apt).";
    ASSERT_TRUE(setup.WaitFor(german)) << run << ": " << setup.Output();
    const std::size_t mark = setup.Output().size();
    setup.Type("\r");
    ASSERT_TRUE(setup.WaitFor(german, mark)) << run;
    setup.Type("\x1b");
    EXPECT_EQ(setup.WaitExit(), 1) << run;
    EXPECT_EQ(setup.Output().find("ZelcorTalkWandWebAdapterSetup: "), std::string::npos)
        << "no trace across the dialog";
    EXPECT_EQ(Changed(before, State()), std::vector<std::string>{}) << run;
  }
}

// Only a regular file of root's says that a package owns the installation: anyone could leave a
// link or a file of their own there. Without a marker the same runs go through and take away what
// runs for all users take away.
TEST_F(SetupProgramPackageOwned, ALinkAFolderOrAnotherUsersFileIsNoMarker) {
  struct NoMarker {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const fs::path rootsFile = folder_ / "sys/roots-file";
  std::ofstream(rootsFile).close();
  const std::vector<NoMarker> cases = {
      {"none", [](const fs::path&) {}},
      {"a link to a file of root's", [&rootsFile](const fs::path& marker) { fs::create_symlink(rootsFile, marker); }},
      {"another user's file",
       [](const fs::path& marker) {
         std::ofstream(marker).close();
         ASSERT_EQ(::chown(marker.c_str(), kAlice, kAlice), 0);
       }},
      {"a folder of root's", [](const fs::path& marker) { fs::create_directory(marker); }},
  };
  for (const NoMarker& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(MachineFolder());
    fs::remove_all(Marker());
    c.make(Marker());
    PlantOthers();
    const Result installed = RunPlain({"/Silent", "/CentralDeployment"});
    EXPECT_EQ(installed.exitCode, 0) << installed.errors;
    EXPECT_EQ(installed.errors, "");
    EXPECT_TRUE(fs::is_regular_file(MachineFolder() / "1.2.3.4/ZelcorTalkWandWebAdapter"));
    EXPECT_FALSE(fs::exists(AliceInstallation())) << "the users' own installations go";
    EXPECT_FALSE(fs::exists(RunningUserManifest())) << "and the running user's registration";

    const Result uninstalled = RunPlain({"/Silent", "/Uninstall"});
    EXPECT_EQ(uninstalled.exitCode, 0) << uninstalled.errors;
    EXPECT_EQ(uninstalled.errors, "");
    EXPECT_FALSE(fs::exists(MachineFolder() / "1.2.3.4"));
    fs::remove_all(Marker());
  }
}

// A user's own installation is theirs, whatever manages the one for all users.
TEST_F(SetupProgramPackageOwned, APerUserInstallAndUninstallStillRun) {
  const auto machineFolders = [this] { return StateOf(folder_.Path(), {"sys"}); };
  const MachineState before = machineFolders();
  // Root without /CentralDeployment installs for root alone.
  const Result installed = RunPlain({"/Silent"});
  EXPECT_EQ(installed.exitCode, 0) << installed.errors;
  EXPECT_TRUE(fs::is_regular_file(InstalledAdapter()));

  // An ordinary user, who owns the test's home, data and configuration folders.
  fs::remove_all(folder_ / "data/Programs");
  for (const char* name : {"home", "data", "config"})
    testsupport::ChangeOwner(folder_ / name, kOrdinaryUser, kOrdinaryUser);
  ASSERT_EQ(::chown(folder_.Path().c_str(), kOrdinaryUser, kOrdinaryUser), 0);
  const runtime::Process::Credentials user{kOrdinaryUser, kOrdinaryUser, {}};
  const Result ownInstall = RunPlain({"/Silent"}, user);
  EXPECT_EQ(ownInstall.exitCode, 0) << ownInstall.errors;
  EXPECT_TRUE(fs::is_regular_file(InstalledAdapter()));
  const Result ownUninstall = RunPlain({"/Silent", "/Uninstall"}, user);
  EXPECT_EQ(ownUninstall.exitCode, 0) << ownUninstall.errors;
  EXPECT_FALSE(fs::exists(InstalledAdapter()));
  EXPECT_EQ(Changed(before, machineFolders()), std::vector<std::string>{}) << "the package's files are untouched";
}

}  // namespace
