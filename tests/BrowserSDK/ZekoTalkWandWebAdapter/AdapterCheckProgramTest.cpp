// The adapter program asked what the browsers would find of it: --check, as the first argument
// only, prints each browser with the host manifests it would read, what they point at and allow,
// the policy entries, the trace log and the devices, and ends with status 0 only when a browser
// found on the machine is registered to start a working adapter. Against scratch homes and a
// scratch prefix, with browsers that are only files on PATH (never started), and once against a
// real per-user install of the package the build makes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "AdapterProgram.h"
#include "SetupTestEnvironment.h"
#include "package/VersionStamp.h"
#include "runtime/Process.h"

namespace {

namespace fs = std::filesystem;
using Environment = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kHost = ZK_NATIVE_HOST_NAME;
constexpr const char* kExtension = ZK_EXTENSION_ID_PRODUCTION;
constexpr const char* kAddon = ZK_FIREFOX_ADDON_ID;
constexpr const char* kProgramName = "ZelcorTalkWandWebAdapter";

struct Report {
  int status = -1;
  std::string output;
  std::string errors;
};

// The lines of one browser's block: from its "<browser>: " line up to the empty line after it.
std::string BrowserBlock(const std::string& output, const std::string& browser) {
  const std::size_t start = output.find("\n" + browser + ": ");
  if (start == std::string::npos) return "(no block for " + browser + ")";
  const std::size_t end = output.find("\n\n", start + 1);
  return output.substr(start + 1, end == std::string::npos ? std::string::npos : end - start);
}

std::string LastLine(const std::string& output) {
  if (output.empty() || output.back() != '\n') return "(no line end at the end)";
  const std::size_t start = output.rfind('\n', output.size() - 2);
  return output.substr(start == std::string::npos ? 0 : start + 1);
}

void MakeExecutable(const fs::path& file) {
  ASSERT_TRUE(testsupport::WriteFile(file, "#!/bin/sh\nexit 0\n"));
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

std::string ChromiumManifest(const std::string& name, const std::string& path, const std::string& extension) {
  return "{\n  \"name\": \"" + name + "\",\n  \"description\": \"d\",\n  \"path\": \"" + path +
         "\",\n  \"type\": \"stdio\",\n  \"allowed_origins\": [\"chrome-extension://" + extension + "/\"]\n}";
}

std::string FirefoxManifest(const std::string& name, const std::string& path, const std::string& addon) {
  return "{\n  \"name\": \"" + name + "\",\n  \"description\": \"d\",\n  \"path\": \"" + path +
         "\",\n  \"type\": \"stdio\",\n  \"allowed_extensions\": [\"" + addon + "\"]\n}";
}

class AdapterCheckProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::create_directories(Bin()));
    program_ = testsupport::AdapterProgram::CopyProgramTo(environment_ / "adapter");
  }

  fs::path Home() const { return environment_.Home(); }
  fs::path Bin() const { return environment_ / "bin"; }
  fs::path ChromiumFolder() const { return Home() / ".config/chromium/NativeMessagingHosts"; }
  fs::path FirefoxFolder() const { return Home() / ".mozilla/native-messaging-hosts"; }
  fs::path ChromeMachineFolder() const { return environment_.System("/etc/opt/chrome/native-messaging-hosts"); }

  // Runs program --check (and more arguments) with a PATH of the scratch bin folder alone and a
  // device simulator that is not there, so that neither the machine's browsers nor its devices
  // show.
  Report Check(const fs::path& program, const std::vector<std::string>& more = {}) {
    const fs::path output = environment_ / "output";
    const fs::path errors = environment_ / "errors";
    runtime::Process::Options options;
    options.input = runtime::Redirect::Null();
    options.output = runtime::Redirect::File(output);
    options.error = runtime::Redirect::File(errors);
    options.environment =
        runtime::Process::EnvironmentWith({{"PATH", Bin().string()},
                                           {"LC_ALL", "C"},
                                           {"ZELCOR_CONTROL_BACKEND", "simulator"},
                                           {"ZELCOR_DEVICESIM_SOCKET", (environment_ / "no-simulator.sock").string()}});
    options.workingDirectory = program.parent_path();
    std::vector<std::string> command{program.string(), "--check"};
    command.insert(command.end(), more.begin(), more.end());
    Report report;
    runtime::Process adapter;
    if (!adapter.Start(command, options)) {
      ADD_FAILURE() << "cannot start " << program;
      return report;
    }
    if (adapter.Wait(std::chrono::seconds(30)) != runtime::Process::WaitResult::Ended) {
      ADD_FAILURE() << "the adapter did not end";
      adapter.KillAndWait();
      return report;
    }
    report.status = adapter.Status().Exited() ? adapter.Status().Code() : -1;
    report.output = testsupport::ReadFile(output);
    report.errors = testsupport::ReadFile(errors);
    return report;
  }

  setuptest::SetupTestEnvironment environment_;
  fs::path program_;
};

constexpr const char* kNotRegistered =
    "result: not registered: no browser found on this machine has a manifest that starts a working adapter\n";

// One browser's manifest as the test writes it, and what the check makes of it.
struct ManifestCase {
  const char* what;
  bool firefox;      // Firefox and its folder, else Chromium
  const char* file;  // the manifest's name in the browser's user folder; null: <host>.json
  // The manifest's text; <host>, <program>, <missing>, <other>, <script>, <plain> stand for the
  // build's host name, the copied adapter, a path with nothing there, another version's adapter,
  // an executable of another name, a file by the adapter's name nobody may execute; <extension>
  // and <addon> for the build's production extension id and add-on id.
  std::string manifest;
  std::string block;  // <folder> stands for the manifest's folder
  int status;
  std::string result;
};

void PrintTo(const ManifestCase& c, std::ostream* out) {
  *out << c.what;
}

std::string Replaced(std::string text, const std::string& placeholder, const std::string& value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

class ManifestCheckTest : public AdapterCheckProgramTest, public ::testing::WithParamInterface<ManifestCase> {};

TEST_P(ManifestCheckTest, TheBrowsersBlockSaysWhatItsManifestStartsAndTheStatusFollows) {
  const ManifestCase& c = GetParam();
  const fs::path other = environment_ / "other/Zelcor/ZelcorTalkWandWebAdapter/1.2.3.4" / kProgramName;
  MakeExecutable(other);
  const fs::path script = environment_ / "other/run.sh";
  MakeExecutable(script);
  const fs::path plain = environment_ / "other/plain" / kProgramName;
  ASSERT_TRUE(testsupport::WriteFile(plain, "not a program\n"));
  MakeExecutable(Bin() / (c.firefox ? "firefox" : "chromium"));
  const fs::path folder = c.firefox ? FirefoxFolder() : ChromiumFolder();
  const auto substituted = [&](std::string text) {
    text = Replaced(std::move(text), "<host>", kHost);
    text = Replaced(std::move(text), "<program>", program_.string());
    text = Replaced(std::move(text), "<missing>", (environment_ / "gone" / kProgramName).string());
    text = Replaced(std::move(text), "<other>", other.string());
    text = Replaced(std::move(text), "<script>", script.string());
    text = Replaced(std::move(text), "<plain>", plain.string());
    text = Replaced(std::move(text), "<extension>", kExtension);
    text = Replaced(std::move(text), "<addon>", kAddon);
    return Replaced(std::move(text), "<folder>", folder.string());
  };
  if (!c.manifest.empty()) {
    const std::string name = c.file == nullptr ? std::string(kHost) + ".json" : c.file;
    ASSERT_TRUE(testsupport::WriteFile(folder / name, substituted(c.manifest)));
  }
  // Nothing on the machine: its folders close every block.
  const std::string machine = c.firefox
                                  ? "  per machine: no manifest in " +
                                        environment_.System("/usr/lib/mozilla/native-messaging-hosts").string() + "\n"
                                  : "  per machine: no manifest in " +
                                        environment_.System("/etc/chromium/native-messaging-hosts").string() + "\n";

  const Report report = Check(program_);
  const std::string browser = c.firefox ? "Firefox" : "Chromium";
  EXPECT_EQ(BrowserBlock(report.output, browser), browser + ": found (native)\n" + substituted(c.block) + machine);
  EXPECT_EQ(LastLine(report.output), substituted(c.result));
  EXPECT_EQ(report.status, c.status);
  EXPECT_EQ(report.errors, "");
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, ManifestCheckTest,
    ::testing::Values(
        ManifestCase{"GoodChromium", false, nullptr, ChromiumManifest("<host>", "<program>", "<extension>"),
                     "  per user: <folder>/<host>.json\n"
                     "    path <program>: this adapter\n"
                     "    allowed_origins: chrome-extension://<extension>/\n",
                     0, "result: registered for Chromium (per user)\n"},
        ManifestCase{"GoodFirefox", true, nullptr, FirefoxManifest("<host>", "<program>", "<addon>"),
                     "  per user: <folder>/<host>.json\n"
                     "    path <program>: this adapter\n"
                     "    allowed_extensions: <addon>\n",
                     0, "result: registered for Firefox (per user)\n"},
        ManifestCase{"AnotherVersionWorksToo", false, nullptr, ChromiumManifest("<host>", "<other>", "<extension>"),
                     "  per user: <folder>/<host>.json\n"
                     "    path <other>: the adapter of version 1.2.3.4\n"
                     "    allowed_origins: chrome-extension://<extension>/\n",
                     0, "result: registered for Chromium (per user)\n"},
        ManifestCase{"PathToAMissingFile", true, nullptr, FirefoxManifest("<host>", "<missing>", "<addon>"),
                     "  per user: <folder>/<host>.json\n"
                     "    path <missing>: missing\n"
                     "    allowed_extensions: <addon>\n",
                     1, kNotRegistered},
        // Executable, but not by the adapter's name: nothing says it speaks the protocol.
        ManifestCase{"PathToAnotherProgram", false, nullptr, ChromiumManifest("<host>", "<script>", "<extension>"),
                     "  per user: <folder>/<host>.json\n"
                     "    path <script>: a program that is no adapter\n"
                     "    allowed_origins: chrome-extension://<extension>/\n",
                     1, kNotRegistered},
        ManifestCase{"PathToAFileNobodyMayRun", true, nullptr, FirefoxManifest("<host>", "<plain>", "<addon>"),
                     "  per user: <folder>/<host>.json\n"
                     "    path <plain>: no executable file\n"
                     "    allowed_extensions: <addon>\n",
                     1, kNotRegistered},
        ManifestCase{"NoManifest", false, nullptr, "", "  per user: no manifest in <folder>\n", 1, kNotRegistered},
        // Only <host>.json is read, as the browser reads it.
        ManifestCase{"OnlyAnotherHostsManifest", false, "com.example.other.json",
                     ChromiumManifest("com.example.other", "<program>", "<extension>"),
                     "  per user: no manifest in <folder>\n", 1, kNotRegistered},
        ManifestCase{"NameOfAnotherHostInside", false, nullptr,
                     ChromiumManifest("com.example.other", "<program>", "<extension>"),
                     "  per user: <folder>/<host>.json\n"
                     "    not valid: it names another host: \"name\" is com.example.other\n",
                     1, kNotRegistered},
        // Firefox reads allowed_extensions; a manifest of Chrome's kind in its folder allows nobody.
        ManifestCase{"ChromiumManifestInFirefoxsFolder", true, nullptr,
                     ChromiumManifest("<host>", "<program>", "<extension>"),
                     "  per user: <folder>/<host>.json\n"
                     "    not valid: it has no \"allowed_extensions\" list\n",
                     1, kNotRegistered},
        ManifestCase{"AllowsOnlyOthers", true, nullptr, FirefoxManifest("<host>", "<program>", "other@example.org"),
                     "  per user: <folder>/<host>.json\n"
                     "    path <program>: this adapter\n"
                     "    allowed_extensions: other@example.org\n"
                     "    allows none of this build's extensions\n",
                     1, kNotRegistered},
        ManifestCase{"NoJson", false, nullptr, "{\"name\": \"<host>\",",
                     "  per user: <folder>/<host>.json\n    not valid: it is no valid JSON object\n", 1,
                     kNotRegistered},
        // Text from the file reaches the terminal escaped, never as control characters.
        ManifestCase{"ControlCharactersEscaped", true, nullptr,
                     FirefoxManifest("<host>", "<program>", "\\u001b[2Jx\\\\y"),
                     "  per user: <folder>/<host>.json\n"
                     "    path <program>: this adapter\n"
                     "    allowed_extensions: \\x1b[2Jx\\\\y\n"
                     "    allows none of this build's extensions\n",
                     1, kNotRegistered},
        ManifestCase{"RelativePath", false, nullptr, ChromiumManifest("<host>", "adapter/x", "<extension>"),
                     "  per user: <folder>/<host>.json\n"
                     "    not valid: it has a \"path\" that is not absolute: adapter/x\n",
                     1, kNotRegistered}),
    [](const auto& row) { return std::string(row.param.what); });

TEST_F(AdapterCheckProgramTest, AManifestForABrowserThatIsNotFoundCountsForNothing) {
  ASSERT_TRUE(testsupport::WriteFile(ChromiumFolder() / (std::string(kHost) + ".json"),
                                     ChromiumManifest(kHost, program_.string(), kExtension)));
  const Report report = Check(program_);
  EXPECT_EQ(BrowserBlock(report.output, "Chromium"),
            "Chromium: not found\n  per user: " + (ChromiumFolder() / kHost).string() + ".json\n    path " +
                program_.string() + ": this adapter\n    allowed_origins: chrome-extension://" + kExtension +
                "/\n  per machine: no manifest in " +
                environment_.System("/etc/chromium/native-messaging-hosts").string() + "\n");
  EXPECT_EQ(LastLine(report.output), kNotRegistered);
  EXPECT_EQ(report.status, 1);
}

TEST_F(AdapterCheckProgramTest, ASandboxedChromiumCannotStartTheAdapterASandboxedFirefoxCan) {
  MakeExecutable(environment_.System("/snap/bin/chromium"));
  MakeExecutable(environment_.System("/snap/bin/firefox"));
  const std::string name = std::string(kHost) + ".json";
  ASSERT_TRUE(testsupport::WriteFile(ChromiumFolder() / name, ChromiumManifest(kHost, program_.string(), kExtension)));
  const Report chromiumOnly = Check(program_);
  const std::string chromium = BrowserBlock(chromiumOnly.output, "Chromium");
  EXPECT_TRUE(chromium.starts_with("Chromium: found (Snap)\n  sandboxed, it cannot start a native host\n  per user: " +
                                   (ChromiumFolder() / name).string() + "\n    path " + program_.string() +
                                   ": this adapter\n"))
      << chromium;
  EXPECT_EQ(LastLine(chromiumOnly.output), kNotRegistered);
  EXPECT_EQ(chromiumOnly.status, 1);

  ASSERT_TRUE(testsupport::WriteFile(FirefoxFolder() / name, FirefoxManifest(kHost, program_.string(), kAddon)));
  const Report both = Check(program_);
  const std::string firefox = BrowserBlock(both.output, "Firefox");
  EXPECT_TRUE(firefox.starts_with("Firefox: found (Snap)\n  per user: " + (FirefoxFolder() / name).string() + "\n"))
      << firefox;
  EXPECT_EQ(LastLine(both.output), "result: registered for Firefox (per user)\n");
  EXPECT_EQ(both.status, 0);
}

TEST_F(AdapterCheckProgramTest, ChromesMachineFolderServesBraveAsWell) {
  MakeExecutable(Bin() / "brave-browser");
  ASSERT_TRUE(testsupport::WriteFile(ChromeMachineFolder() / (std::string(kHost) + ".json"),
                                     ChromiumManifest(kHost, program_.string(), kExtension)));
  const Report report = Check(program_);
  EXPECT_NE(BrowserBlock(report.output, "Google Chrome")
                .find("  per machine: " + (ChromeMachineFolder() / kHost).string() + ".json\n    path " +
                      program_.string() + ": this adapter\n"),
            std::string::npos)
      << report.output;
  EXPECT_EQ(LastLine(report.output), "result: registered for Brave (per machine)\n");
  EXPECT_EQ(report.status, 0);
}

TEST_F(AdapterCheckProgramTest, PolicyEntriesNamingTheBuildsExtensionsAreListedWithTheirFiles) {
  const fs::path chrome = environment_.System("/etc/opt/chrome/policies/managed/site.json");
  const fs::path firefox = environment_.System("/etc/firefox/policies/policies.json");
  const std::string entry = std::string(kExtension) + ";https://example.org/update";
  ASSERT_TRUE(testsupport::WriteFile(
      chrome, "{\"ExtensionInstallForcelist\": [\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\", \"" + entry + "\"]}"));
  ASSERT_TRUE(testsupport::WriteFile(firefox, std::string("{\"policies\": {\"ExtensionSettings\": {\"") + kAddon +
                                                  "\": {\"installation_mode\": \"force_installed\", "
                                                  "\"install_url\": \"https://example.org/a.xpi\"}, "
                                                  "\"other@example.org\": {\"installation_mode\": "
                                                  "\"force_installed\"}}}}"));
  const Report report = Check(program_);
  EXPECT_NE(report.output.find("\n\npolicy entries:\n  Google Chrome: " + chrome.string() + ": " + entry +
                               "\n  Firefox: " + firefox.string() + ": " + kAddon + "\n\n"),
            std::string::npos)
      << report.output;

  fs::remove(chrome);
  fs::remove(firefox);
  EXPECT_NE(Check(program_).output.find("\n\npolicy entries: none\n\n"), std::string::npos);
}

// Manifests are anybody's files: neither size nor kind may stall or flood the check.
TEST_F(AdapterCheckProgramTest, HostileManifestFilesAreRefusedWithoutReadingThem) {
  MakeExecutable(Bin() / "chromium");
  MakeExecutable(Bin() / "firefox");
  const std::string name = std::string(kHost) + ".json";
  std::string huge = ChromiumManifest(kHost, program_.string(), kExtension);
  huge.insert(1, 70 * 1024, ' ');
  ASSERT_TRUE(testsupport::WriteFile(ChromiumFolder() / name, huge));
  // A FIFO with no writer would block a plain open for reading forever.
  ASSERT_TRUE(fs::create_directories(FirefoxFolder()));
  ASSERT_EQ(::mkfifo((FirefoxFolder() / name).c_str(), 0600), 0);

  const Report report = Check(program_);
  EXPECT_NE(BrowserBlock(report.output, "Chromium")
                .find("    not valid: it is too large to be a manifest (" + std::to_string(huge.size()) + " bytes)\n"),
            std::string::npos)
      << report.output;
  EXPECT_NE(BrowserBlock(report.output, "Firefox").find("    not valid: it is no regular file\n"), std::string::npos)
      << report.output;
  EXPECT_EQ(LastLine(report.output), kNotRegistered);
  EXPECT_EQ(report.status, 1);
}

TEST_F(AdapterCheckProgramTest, TheTraceLogLineFollowsTheIniBesideTheProgram) {
  const fs::path ini = program_.parent_path() / "ZelcorTalkWandWebAdapter.ini";
  const struct {
    const char* ini;  // null: none
    std::string line;
  } cases[] = {
      {nullptr, "trace log: off (no " + ini.string() + ")\n"},
      {"[LOGInitSettings]\nEnable=no\nFile=.\\ZelcorTalkWandWebAdapter.log\n",
       "trace log: off (" + ini.string() + ")\n"},
      {"[LOGInitSettings]\r\nEnable=yes\r\nFile=.\\logs\\adapter.log\r\n",
       "trace log: on, writes to " + (program_.parent_path() / "logs/adapter.log").string() + " (" + ini.string() +
           ")\n"},
      {"[LOGInitSettings]\nEnable=YES\nFile=/var/log/zk.log\n",
       "trace log: on, writes to /var/log/zk.log (" + ini.string() + ")\n"},
  };
  for (const auto& c : cases) {
    if (c.ini != nullptr) {
      ASSERT_TRUE(testsupport::WriteFile(ini, c.ini));
    }
    const Report report = Check(program_);
    EXPECT_NE(report.output.find("\n\n" + c.line + "\n"), std::string::npos) << report.output;
  }
}

TEST_F(AdapterCheckProgramTest, TheDevicesAreTheListingOfListDevicesIndented) {
  const Report report = Check(program_);
  EXPECT_NE(
      report.output.find("\n\ndevices:\n  backend: simulator at " + (environment_ / "no-simulator.sock").string() +
                         "\n  no simulator answers there: No such file or directory\n\n"),
      std::string::npos)
      << report.output;
}

TEST_F(AdapterCheckProgramTest, CheckAfterTheBrowsersArgumentIsNoRequest) {
  // With its input at its end at once, the host ends without a word on its port.
  const Report served = Check(program_, {"--check"});
  ASSERT_EQ(served.output.substr(0, 9), "adapter: ");
  const fs::path output = environment_ / "served";
  runtime::Process::Options options;
  options.input = runtime::Redirect::Null();
  options.output = runtime::Redirect::File(output);
  options.error = runtime::Redirect::Null();
  options.workingDirectory = program_.parent_path();
  options.environment = runtime::Process::EnvironmentWith(
      {{"ZELCOR_DEVICESIM_SOCKET", (environment_ / "no-simulator.sock").string()},
       {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (environment_ / "no-system-bus").string()}});
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "--check"},
        std::vector<std::string>{(FirefoxFolder() / "host.json").string(), kAddon, "--check"}}) {
    std::vector<std::string> command{program_.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    runtime::Process adapter;
    ASSERT_TRUE(adapter.Start(command, options));
    ASSERT_EQ(adapter.Wait(std::chrono::seconds(30)), runtime::Process::WaitResult::Ended);
    EXPECT_EQ(testsupport::ReadFile(output).find("adapter: "), std::string::npos) << arguments.front();
    EXPECT_EQ(adapter.Status().Code(), 0) << arguments.front();
  }
}

// What a person who just installed for themselves sees: every browser's block, each manifest the
// setup wrote pointing at the installed adapter, and the two browsers on PATH registered.
TEST_F(AdapterCheckProgramTest, AFreshPerUserInstallIsRegisteredForTheBrowsersFound) {
  if (!fs::is_regular_file(ZK_SETUP_DIST_PACKAGE)) GTEST_SKIP() << "no package was built (no signing key)";
  environment_.SetDataHome(Home() / ".local/share");
  environment_.SetConfigHome(Home() / ".config");
  const fs::path caught = environment_ / "setup-output";
  runtime::Process::Options options;
  options.input = runtime::Redirect::Null();
  options.output = runtime::Redirect::File(caught);
  options.error = runtime::Redirect::File(caught, true);
  runtime::Process setup;
  ASSERT_TRUE(setup.Start({ZK_SETUP_DIST_PACKAGE, "/Silent"}, options));
  ASSERT_EQ(setup.Wait(std::chrono::seconds(60)), runtime::Process::WaitResult::Ended);
  ASSERT_EQ(setup.Status().Code(), 0) << testsupport::ReadFile(caught);
  MakeExecutable(Bin() / "chromium");
  MakeExecutable(Bin() / "firefox");

  const fs::path folder = Home() / ".local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter" / ZK_PROJECT_VERSION;
  const fs::path program = folder / kProgramName;
  const Report report = Check(program);
  const std::string origins = std::string("chrome-extension://") + kExtension +
                              "/, chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab/, "
                              "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac/, "
                              "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaad/";
  const auto registered = [&](const fs::path& manifestFolder, const std::string& listName, const std::string& list) {
    return "  per user: " + (manifestFolder / kHost).string() + ".json\n    path " + program.string() +
           ": this adapter\n    " + listName + ": " + list + "\n";
  };
  const auto none = [&](const std::string& scope, const fs::path& manifestFolder) {
    return "  " + scope + ": no manifest in " + manifestFolder.string() + "\n";
  };
  const fs::path config = Home() / ".config";
  EXPECT_EQ(report.output,
            "adapter: version " ZK_PROJECT_VERSION ", folder " + folder.string() + "\nhost name: " + kHost +
                "\n\nGoogle Chrome: not found\n" +
                registered(config / "google-chrome/NativeMessagingHosts", "allowed_origins", origins) +
                none("per machine", environment_.System("/etc/opt/chrome/native-messaging-hosts")) +
                "\nChromium: found (native)\n" +
                registered(config / "chromium/NativeMessagingHosts", "allowed_origins", origins) +
                none("per machine", environment_.System("/etc/chromium/native-messaging-hosts")) +
                "\nMicrosoft Edge: not found\n" +
                registered(config / "microsoft-edge/NativeMessagingHosts", "allowed_origins", origins) +
                none("per machine", environment_.System("/etc/opt/edge/native-messaging-hosts")) +
                "\nBrave: not found\n" +
                registered(config / "BraveSoftware/Brave-Browser/NativeMessagingHosts", "allowed_origins", origins) +
                "  per machine: reads Google Chrome's folder\n"
                "\nVivaldi: not found\n" +
                registered(config / "vivaldi/NativeMessagingHosts", "allowed_origins", origins) +
                none("per machine", environment_.System("/etc/opt/vivaldi/native-messaging-hosts")) +
                "\nFirefox: found (native)\n" +
                registered(Home() / ".mozilla/native-messaging-hosts", "allowed_extensions", kAddon) +
                none("per machine", environment_.System("/usr/lib/mozilla/native-messaging-hosts")) +
                "\npolicy entries: none\n"
                "\ntrace log: off (" +
                (folder / "ZelcorTalkWandWebAdapter.ini").string() +
                ")\n"
                "\ndevices:\n  backend: simulator at " +
                (environment_ / "no-simulator.sock").string() +
                "\n  no simulator answers there: No such file or directory\n"
                "\nresult: registered for Chromium (per user), Firefox (per user)\n");
  EXPECT_EQ(report.status, 0);
  EXPECT_EQ(report.errors, "");
}

}  // namespace
