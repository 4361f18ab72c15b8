#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Eventually.h"
#include "LoopbackServer.h"
#include "RecordingUpdateHost.h"
#include "ScopedEnvironment.h"
#include "TempFolder.h"
#include "UpdateTestSupport.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/AutoUpdateManager.h"
#include "download/ResultCodes.h"
#include "package/PackageSignature.h"
#include "package/VersionStamp.h"
#include "runtime/FileDescriptor.h"

namespace {

namespace fs = std::filesystem;
using adapter::AutoUpdateManager;
using Messages = std::vector<std::pair<int, std::string>>;

// Levels that the recorded lines are compared with; the lower the number, the graver the line.
constexpr int kError = 0;
constexpr int kWarning = 1;
constexpr int kInfo = 2;

constexpr const char* kUrlBase = "https://updates.example.org/adapter/";
constexpr const char* kFailureText = "Upgrading Zelcor TalkWand Web Adapter failed.";
constexpr const char* kSuccessText = "Zelcor TalkWand Web Adapter has been upgraded successfully.";
constexpr const char* kNewerName = "ZelcorTalkWandWebAdapterSetup_1.3.0.0.run";

// The first lines of every run that is not a central deployment.
Messages Checks() {
  return {{kInfo, "Checking for outdated Adapter packages."},
          {kInfo, "Checking for a new Adapter package at the provided URL."}};
}

// Takes the first list by value, so a temporary such as the one from Checks() can be extended and
// calls can be nested in the case tables.
Messages Concat(Messages first, const Messages& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// An update run of an adapter 1.2.30.4 in a home of its own, whose downloads are copies of a
// package the test made.
class UpdateRun : public testing::Test {
 protected:
  struct Download {
    std::string url;
    fs::path target;
  };

  void SetUp() override {
    ASSERT_TRUE(home_.Valid());
    ASSERT_TRUE(key_.has_value());
    // Packages signed with key_ pass the run's verification; one signed with any other key pair is
    // refused.
    settings_.trustedKey = key_->publicKey;
    // Not a version folder: the clean-up leaves everything beside it alone.
    settings_.executable = home_ / "bin" / "ZelcorTalkWandWebAdapter";
    // Stands in for the network: it notes the request, reports two progress steps and fills the
    // descriptor only when downloadResult_ is kOk. With another code nothing is written, as in a
    // download that failed.
    settings_.download = [this](const std::string& url, const fs::path& target, int targetFd,
                                download::IBindStatusCallback* callback, const std::stop_token&) {
      downloads_.push_back({url, target});
      // These figures come back in the browser's lines as "Downloading 4096 of 1048576" and
      // "Downloading 1048576 of 1048576 done". A null status text adds nothing to the line.
      callback->OnProgress(4096, 1048576, 0, nullptr);
      callback->OnProgress(1048576, 1048576, 0, "done");
      if (downloadResult_ == download::kOk) {
        WritePackage(targetFd);
      }
      return downloadResult_;
    };
  }

  // Managers made here report to host_, which collects over the whole test. Tests that loop over
  // cases build their own manager with a new host for each case instead.
  AutoUpdateManager Manager(bool centralDeployment = false) {
    return AutoUpdateManager({1, 2, 30, 4}, centralDeployment, &host_, settings_);
  }

  // The stand-in setup signed for version with key (the trusted one unless given), as the next
  // download's content.
  void ServePackage(const package::PackageVersion& version, const std::optional<package::KeyPair>& key = {}) {
    package_ = home_ / "served.run";
    // A test may serve several packages one after the other under this one name, so an earlier one
    // is overwritten, along with its signature.
    fs::copy_file(updatetest::SetupStandIn(), package_, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(package::AppendSignature(package_, version, key ? *key : *key_));
  }

  // The package served into the download's descriptor.
  void WritePackage(int targetFd) const {
    // Writes through the descriptor and never by path, so the bytes reach the file the manager
    // opened even when its folder has been renamed in the meantime.
    const std::string bytes = updatetest::ReadFile(package_);
    ASSERT_EQ(runtime::WriteFully(targetFd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The entries of Temp that the download of fileName left (its setup's records aside).
  std::vector<std::string> DownloadsOf(const std::string& fileName) const {
    // The run appends a dot and a part of its own to the URL's file name, hence the match on
    // fileName plus ".". If Temp does not exist, the error code makes the iterator an end iterator
    // and the list stays empty.
    std::vector<std::string> left;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Temp(), error)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(fileName + ".") && !name.ends_with(".record")) left.push_back(name);
    }
    return left;
  }

  // User and group databases of their own below a system prefix, so that which group is the
  // user's alone does not depend on this machine's: the running user is "zkuser", whose primary
  // group is the one its folders are made with, described by groupLine.
  fs::path UserDatabases(const std::string& groupLine) const {
    // Tests point ZK_SYSTEM_ROOT at this folder. Both files are written anew on each call, so the
    // last groupLine is the one that holds.
    const fs::path root = home_ / "root";
    fs::create_directories(root / "etc");
    updatetest::WriteFile(root / "etc" / "passwd", "zkuser:x:" + std::to_string(::geteuid()) + ":" +
                                                       std::to_string(::getegid()) + "::" + home_.Path().string() +
                                                       ":/bin/sh\n");
    updatetest::WriteFile(root / "etc" / "group", groupLine + "\n");
    return root;
  }
  // With group id 1000, the name "zkuser" and the members "zkuser,bob" this gives
  // "zkuser:x:1000:zkuser,bob"; an empty members text leaves the last field empty.
  std::string GroupLine(const std::string& name, const std::string& members) const {
    return name + ":x:" + std::to_string(::getegid()) + ":" + members;
  }

  fs::path Share() const { return home_ / "share"; }
  fs::path Temp() const { return Share() / "Temp"; }
  // Makes the private temporary folder beforehand, for files that the stand-in reads beside itself.
  fs::path PreparedTemp() {
    // mkdir does not make parent folders, so Share has to exist first. Its mode 0700 applies from
    // the moment Temp is created, and a Temp that is there already is left as it is.
    fs::create_directories(Share());
    ::mkdir(Temp().c_str(), 0700);
    return Temp();
  }

  // Members are initialised in the order they are declared, and dataHome_ takes its path from
  // home_, so home_ has to stay first.
  testsupport::TempFolder home_{"zk-update-run"};
  testsupport::ScopedEnvironment dataHome_{"XDG_DATA_HOME", (home_ / "share").c_str()};
  // Fixes the language to the English texts that kFailureText and kSuccessText expect, whatever
  // the machine's own locale is.
  testsupport::ScopedEnvironment language_{"LC_ALL", "C"};
  // A new pair for each test; SetUp stops the test when it could not be generated.
  std::optional<package::KeyPair> key_ = package::GenerateKeyPair();
  adapter::UpdateSettings settings_;
  updatetest::RecordingUpdateHost host_;
  std::vector<Download> downloads_;
  std::int32_t downloadResult_ = download::kOk;
  fs::path package_;
};

// A script in the place of a setup: were it ever run, it would leave its mark.
fs::path WriteSwappedScript(const fs::path& file, const fs::path& mark) {
  updatetest::WriteFile(file, "#!/bin/sh\necho swapped >> '" + mark.string() + "'\n");
  // The script needs the execute permission: without it, it could not run in any case and a
  // missing mark would prove nothing.
  fs::permissions(file, fs::perms::owner_all);
  return file;
}

// The entries of folder whose names end in suffix.
std::vector<fs::path> EndingIn(const fs::path& folder, const std::string& suffix) {
  // A folder that does not exist gives an empty list, so a check for no ".record" files also holds
  // for a run that ended before Temp was made.
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename().string().ends_with(suffix)) found.push_back(entry.path());
  }
  return found;
}

// Browser lines of a run without the line naming the installation folder, which the clean-up
// writes with the path of this test's home.
Messages RunLines(const updatetest::RecordingUpdateHost& host) {
  Messages messages;
  for (const auto& line : host.Lines()) {
    if (line.function != "InstallationFolder") {
      messages.emplace_back(line.level, line.message);
    }
  }
  return messages;
}

// Looks for the first line with exactly this text. The fallback text shows up in a failed
// comparison, so a missing line can be told from one logged by another function.
std::string FunctionOf(const updatetest::RecordingUpdateHost& host, const std::string& message) {
  for (const auto& line : host.Lines()) {
    if (line.message == message) {
      return line.function;
    }
  }
  return "(no such line)";
}

TEST_F(UpdateRun, EndsBeforeAnyDownloadWhenTheUrlGivesNoNewerPackage) {
  struct Case {
    const char* name;
    bool central;
    std::string url;
    int result;
    Messages lines;
  };
  const std::string base = kUrlBase;
  const Messages invalidUrl = {{kError, "Invalid URL."},
                               {kError, "Adapter package URL version received from Extension is invalid."}};
  // The lines of a URL whose version was read and found newer; the cases that use them fail later,
  // at the file name.
  const Messages newer = {
      {kInfo, "Adapter package URL version received from Extension is: 1.3.0.0"},
      {kInfo, "New Adapter version was found at the provided URL. Downloading new Adapter package ..."}};
  const std::vector<Case> cases = {
      {"central deployment",
       true,
       base + "ZelcorTalkWandWebAdapterSetup_1.3.0.0.run",
       0,
       {{kWarning, "Adapter auto-update is not possible due to 'Central Deployment' installation of the Adapter."}}},
      {"empty URL", false, "", -1, Concat(Checks(), {{kError, "Adapter package URL is empty."}})},
      {"no underscore", false, base + "ZelcorTalkWandWebAdapterSetup1.3.0.0.run", -1, Concat(Checks(), invalidUrl)},
      {"no dot after the underscore", false, "https://updates.example.org/a.b/Setup_run", -1,
       Concat(Checks(), invalidUrl)},
      {"underscore straight before the dot", false, base + "ZelcorTalkWandWebAdapterSetup_.run", -1,
       Concat(Checks(), {{kError, "Adapter package URL version received from Extension is invalid."}})},
      {"version not numeric", false, base + "ZelcorTalkWandWebAdapterSetup_abc.run", 0,
       Concat(Checks(), {{kInfo, "Adapter package URL version received from Extension is: abc"},
                         {kError, "The provided Adapter version is invalid: abc"}})},
      {"same version", false, base + "ZelcorTalkWandWebAdapterSetup_1.2.30.4.run", 0,
       Concat(Checks(), {{kInfo, "Adapter package URL version received from Extension is: 1.2.30.4"},
                         {kInfo, "Adapter is up to date."}})},
      {"no slash", false, "ZelcorTalkWandWebAdapterSetup_1.3.0.0.run", -1,
       Concat(Concat(Checks(), newer),
              {{kError, "The file name of the Adapter package URL received from Extension is empty."}})},
      {"ends in a slash", false, base + "ZelcorTalkWandWebAdapterSetup_1.3.0.0.d/", -1,
       Concat(Concat(Checks(), newer),
              {{kError, "The file name of the Adapter package URL received from Extension is empty."}})},
      {"hidden file name", false, base + ".ZelcorTalkWandWebAdapterSetup_1.3.0.0.run", -1,
       Concat(Concat(Checks(), newer),
              {{kError, "The file name of the Adapter package URL received from Extension is not allowed."}})},
      {"control character in the file name", false, base + "Setup\t_1.3.0.0.run", -1,
       Concat(Concat(Checks(), newer),
              {{kError, "The file name of the Adapter package URL received from Extension is not allowed."}})},
      {"file name too long", false, base + std::string(250, 'x') + "_1.3.0.0.run", -1,
       Concat(Concat(Checks(), newer),
              {{kError, "The file name of the Adapter package URL received from Extension is not allowed."}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    updatetest::RecordingUpdateHost host;
    AutoUpdateManager manager({1, 2, 30, 4}, c.central, &host, settings_);
    // RunUpdate's outcome shows in the notification: a result of -1 sends the failure text, while
    // 0 sends nothing. The version "abc" belongs to the second group, although its last line is an
    // error.
    manager.RunUpdate(c.url);
    EXPECT_EQ(RunLines(host), c.lines);
    const auto notifications = host.Notifications();
    if (c.result == -1) {
      ASSERT_EQ(notifications.size(), 1u);
      EXPECT_EQ(notifications[0].title, "Zelcor TalkWand Web Adapter");
      EXPECT_EQ(notifications[0].text, kFailureText);
    } else {
      EXPECT_TRUE(notifications.empty());
    }
  }
  // The list is not cleared between the cases, so this one check covers the whole table.
  EXPECT_TRUE(downloads_.empty());
}

// A per-user adapter on a machine whose package folder holds a package's marker updates itself no
// more: the setup's update run would register it with the browsers again. It warns, as for a
// central deployment, and neither cleans up nor downloads; without the marker, or run from
// anywhere but the per-user package folder, the run goes on to the download.
TEST_F(UpdateRun, APerUserAdapterOnAMachineThatAPackageManagesDoesNotUpdate) {
  if (::geteuid() != 0) GTEST_SKIP() << "the package's marker is a file of root's";
  struct Case {
    const char* name;
    bool marker;
    bool perUser;
    bool skipped;
  };
  const std::vector<Case> cases = {
      {"per-user adapter, package installed", true, true, true},
      {"per-user adapter, no package", false, true, false},
      {"adapter elsewhere, package installed", true, false, false},
  };
  const fs::path perUser = Share() / "Programs/Zelcor/ZelcorTalkWandWebAdapter/1.2.30.4";
  const fs::path older = Share() / "Programs/Zelcor/ZelcorTalkWandWebAdapter/1.0.0.0";
  const fs::path machinePackages = home_ / "root/opt/Zelcor/ZelcorTalkWandWebAdapter";
  // The machine-wide package folder is looked up below this root, so the marker is placed in the
  // test's home and not in the real /opt.
  const testsupport::ScopedEnvironment systemRoot("ZK_SYSTEM_ROOT", (home_ / "root").c_str());
  // A run that is not skipped ends with -1 straight after its download, so no signed package is
  // needed here.
  downloadResult_ = download::kDownloadFailure;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(perUser);
    fs::create_directories(older);
    fs::create_directories(machinePackages);
    // The folder is shared by the cases, so the marker of an earlier one has to go; removing a
    // file that is not there is no error.
    fs::remove(machinePackages / "installed-by-package");
    if (c.marker) updatetest::WriteFile(machinePackages / "installed-by-package", "");
    downloads_.clear();
    adapter::UpdateSettings settings = settings_;
    // Only the path matters: no program is put there, and its folder is what makes the adapter a
    // per-user one.
    settings.executable = c.perUser ? perUser / "ZelcorTalkWandWebAdapter" : settings_.executable;
    updatetest::RecordingUpdateHost host;
    updatetest::TraceCapture trace;
    AutoUpdateManager manager({1, 2, 30, 4}, false, &host, settings);
    EXPECT_EQ(manager.UpdateManager(kUrlBase + std::string(kNewerName)), c.skipped ? 0 : -1);
    const Messages lines = RunLines(host);
    ASSERT_FALSE(lines.empty());
    if (c.skipped) {
      EXPECT_EQ(lines, (Messages{{kWarning,
                                  "Adapter auto-update is not possible due to a package installation of the Adapter "
                                  "on this computer."}}));
      EXPECT_TRUE(trace.Has(
          "ERR 0 Adapter auto-update is not possible due to a package installation of Adapter on this computer."));
      EXPECT_TRUE(downloads_.empty());
      EXPECT_TRUE(fs::exists(older)) << "no clean-up either";
    } else {
      EXPECT_EQ(lines.front(), Checks().front());
      EXPECT_EQ(downloads_.size(), 1u);
    }
  }
}

// Each failure names the statement that reports it, in the trace log and in the browser's line,
// so that two different failures never read as one.
TEST_F(UpdateRun, EachFailureIsReportedAtItsOwnPlace) {
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"", "Adapter package URL is empty."},
      {std::string(kUrlBase) + "ZelcorTalkWandWebAdapterSetup_.run",
       "Adapter package URL version received from Extension is invalid."},
      {std::string(kUrlBase) + "ZelcorTalkWandWebAdapterSetup_1.3.0.0.d/",
       "The file name of the Adapter package URL received from Extension is empty."},
      {std::string(kUrlBase) + ".ZelcorTalkWandWebAdapterSetup_1.3.0.0.run",
       "The file name of the Adapter package URL received from Extension is not allowed."},
  };
  // Sets drop duplicates, so two failures reported by the same statement would leave fewer entries
  // than there are failures.
  std::set<std::string> tracePlaces;
  std::set<int> browserLines;
  for (const auto& [url, text] : failures) {
    SCOPED_TRACE(text);
    updatetest::TraceCapture trace;
    updatetest::RecordingUpdateHost host;
    AutoUpdateManager manager({1, 2, 30, 4}, false, &host, settings_);
    EXPECT_EQ(manager.UpdateManager(url), -1);
    // The place is the source file and line that wrote the entry. The prefix check also fails when
    // the text was not traced from AutoUpdateManager.cpp.
    const std::string place = trace.PlaceOf("ERR 0 " + text);
    EXPECT_TRUE(place.starts_with("AutoUpdateManager.cpp:")) << place;
    tracePlaces.insert(place);
    ASSERT_FALSE(host.Lines().empty());
    EXPECT_EQ(host.Lines().back().message, text);
    browserLines.insert(host.Lines().back().sourceLine);
  }
  EXPECT_EQ(tracePlaces.size(), failures.size());
  EXPECT_EQ(browserLines.size(), failures.size());
}

TEST_F(UpdateRun, CompareAdaptersReadsTheUrlVersionAsUnsignedFields) {
  struct Case {
    const char* version;
    int result;
  };
  const std::vector<Case> cases = {
      {"1.2.30.4", 0},   {"1.2.30.5", 1},   {"1.2.29.9", 0}, {"1.10.0.0", 1},    {"2", 1},  {"1.2", 0}, {"1.2.", 0},
      {"1.2.30.4.5", 0}, {"1.2.31.4.0", 1}, {"7rc", 1},      {" 3", 1},          {"+3", 1}, {"-1", 1},  {"1.-1", 1},
      {"0.9", 0},        {"1..2", -1},      {"abc", -1},     {"2147483648", -1}, {"", -1},
  };
  AutoUpdateManager manager = Manager();
  for (const Case& c : cases) {
    EXPECT_EQ(manager.compareAdapters(c.version), c.result) << '"' << c.version << '"';
  }
  // Numbers, not texts: 1.2.30.4 is older than 1.10.0.0.
  EXPECT_EQ(AutoUpdateManager({1, 10, 0, 0}, false, &host_, settings_).compareAdapters("1.2.30.4"), 0);
}

TEST_F(UpdateRun, ExtractAdapterVersionFromURLTakesTheTextBetweenTheLastUnderscoreAndTheLastDot) {
  AutoUpdateManager manager = Manager();
  EXPECT_EQ(manager.ExtractAdapterVersionFromURL(std::string(kUrlBase) + "ZelcorTalkWandWebAdapterSetup_1.2.30.4.exe"),
            "1.2.30.4");
  // The underscore in the path's "a_b" does not count, because the last one in the URL is taken.
  EXPECT_EQ(manager.ExtractAdapterVersionFromURL("https://h/a_b/Setup_2.run"), "2");
  EXPECT_EQ(manager.ExtractAdapterVersionFromURL("https://h/Setup_.exe"), "");
  EXPECT_EQ(manager.ExtractAdapterVersionFromURL("https://h/Setup.exe"), "");
  // An exact match, so only the URL without an underscore logged a line; the one with nothing
  // between underscore and dot gave an empty text silently.
  EXPECT_EQ(host_.Messages(), (Messages{{kError, "Invalid URL."}}));
  EXPECT_EQ(host_.Lines()[0].function, "ExtractAdapterVersionFromURL");
}

TEST_F(UpdateRun, ANewerSignedPackageIsDownloadedIntoThePrivateTempFolderRunAndDeleted) {
  struct Case {
    const char* urlVersion;
    package::PackageVersion signedVersion;
  };
  for (const Case& c : {Case{"1.3.0.0", {1, 3, 0, 0}}, Case{"2", {2, 0, 0, 0}}, Case{"1.3.0.0.9", {1, 3, 0, 0}}}) {
    SCOPED_TRACE(c.urlVersion);
    updatetest::RecordingUpdateHost host;
    downloads_.clear();
    ServePackage(c.signedVersion);
    const std::string fileName = std::string("ZelcorTalkWandWebAdapterSetup_") + c.urlVersion + ".run";
    const std::string url = kUrlBase + fileName;
    AutoUpdateManager manager({1, 2, 30, 4}, false, &host, settings_);
    manager.RunUpdate(url);

    ASSERT_EQ(downloads_.size(), 1u);
    EXPECT_EQ(downloads_[0].url, url);
    // A name of the run's own beside the URL's.
    const fs::path target = downloads_[0].target;
    EXPECT_EQ(target.parent_path(), Temp());
    EXPECT_TRUE(target.filename().string().starts_with(fileName + ".")) << target;
    EXPECT_EQ(fs::status(Temp()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(RunLines(host),
              Concat(Checks(),
                     {{kInfo, std::string("Adapter package URL version received from Extension is: ") + c.urlVersion},
                      {kInfo,
                       "New Adapter version was found at the provided URL. Downloading new Adapter "
                       "package ..."},
                      {kInfo, "Downloading " + url + " to " + target.string()},
                      {kInfo, "Downloading 4096 of 1048576"},
                      {kInfo, "Downloading 1048576 of 1048576 done"},
                      {kInfo, "Installing a new Adapter package."},
                      {kInfo, "Upgrade of Zelcor TalkWand Web Adapter was successful."}}));
    // Each line names the same module. The line with the installation folder comes from the
    // clean-up, so its class name is left out here.
    for (const auto& line : host.Lines()) {
      EXPECT_EQ(line.module, "ZeKoTalkWandWebAdapter");
      if (line.function != "InstallationFolder") {
        EXPECT_EQ(line.className, "ZeKoTalkWandWebAdapter") << line.message;
      }
    }
    EXPECT_EQ(FunctionOf(host, "Downloading 4096 of 1048576"), "DownloadPackage");
    EXPECT_EQ(FunctionOf(host, "Downloading " + url + " to " + target.string()), "DownloadPackage");
    EXPECT_EQ(FunctionOf(host, "Installing a new Adapter package."), "ExecuteSetupFile");
    // The setup ran with its switch, and its file is gone.
    const std::vector<std::string> record = updatetest::ReadLines(target.string() + ".record");
    ASSERT_GE(record.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(record.begin(), record.begin() + 3),
              (std::vector<std::string>{"2", target.string(), "/Update"}));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(DownloadsOf(fileName), std::vector<std::string>{});
    const auto notifications = host.Notifications();
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].title, "Zelcor TalkWand Web Adapter");
    EXPECT_EQ(notifications[0].text, kSuccessText);
  }
}

TEST_F(UpdateRun, APackageNotSignedByTheTrustedKeyForTheUrlVersionIsDeletedUnrun) {
  const std::optional<package::KeyPair> otherKey = package::GenerateKeyPair();
  ASSERT_TRUE(otherKey.has_value());
  struct Case {
    const char* name;
    std::function<void()> serve;
  };
  const std::vector<Case> cases = {
      {"unsigned",
       [&] {
         package_ = home_ / "served.run";
         fs::copy_file(updatetest::SetupStandIn(), package_, fs::copy_options::overwrite_existing);
       }},
      {"another key",
       [&] {
         ServePackage({1, 3, 0, 0}, otherKey);
       }},
      {"another version",
       [&] {
         ServePackage({1, 4, 0, 0});
       }},
      {"a changed byte",
       [&] {
         ServePackage({1, 3, 0, 0});
         // Opening for both reading and writing keeps the content, so one byte at offset 100 is
         // replaced after the signing and the file keeps its length and its signature.
         std::fstream file(package_, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(100);
         file.put('\x5a');
       }},
  };
  const std::string fileName = "ZelcorTalkWandWebAdapterSetup_1.3.0.0.run";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve();
    updatetest::TraceCapture trace;
    updatetest::RecordingUpdateHost host;
    AutoUpdateManager manager({1, 2, 30, 4}, false, &host, settings_);
    EXPECT_EQ(manager.UpdateManager(kUrlBase + fileName), -1);
    const Messages lines = RunLines(host);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (std::pair<int, std::string>{kError, "Download failed. Security problem."}));
    EXPECT_TRUE(trace.Has("ERR -2146697202 Security problem.")) << testing::PrintToString(trace.Entries());
    EXPECT_EQ(DownloadsOf(fileName), std::vector<std::string>{});
    // The cases share one Temp, so a record left by any of them would show here.
    EXPECT_TRUE(EndingIn(Temp(), ".record").empty()) << "the setup ran";
  }
}

TEST_F(UpdateRun, AFailedDownloadIsReportedByTheResultTable) {
  struct Case {
    std::int32_t result;
    const char* trace;
    const char* browser;
  };
  // Codes in the table have a text of their own for the trace and for the browser. The value 1 and
  // kAbort are not in it: both end in the general text, traced with 0 in place of the code itself.
  const std::vector<Case> cases = {
      {download::kObjectNotFound, "ERR -2146697210 Object not found.", "Download failed. File not found."},
      {download::kRedirectToDir, "ERR -2146697195 Redirect to dir.", "Download failed. Redirect to dird."},
      {1, "ERR 0 Unknown error occured.", "Unknown error occured."},
      {download::kAbort, "ERR 0 Unknown error occured.", "Unknown error occured."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    // Any value but kOk also keeps the fixture's download from writing a package.
    downloadResult_ = c.result;
    updatetest::TraceCapture trace;
    updatetest::RecordingUpdateHost host;
    AutoUpdateManager manager({1, 2, 30, 4}, false, &host, settings_);
    manager.RunUpdate(std::string(kUrlBase) + "ZelcorTalkWandWebAdapterSetup_1.3.0.0.run");
    const Messages lines = RunLines(host);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (std::pair<int, std::string>{kError, c.browser}));
    EXPECT_EQ(host.Lines().back().function, "DoUpdate");
    EXPECT_TRUE(trace.Has(c.trace)) << testing::PrintToString(trace.Entries());
    ASSERT_EQ(host.Notifications().size(), 1u);
    EXPECT_EQ(host.Notifications()[0].text, kFailureText);
  }
}

TEST_F(UpdateRun, AnExistingVersionFolderStopsTheRunAndDeletesTheDownload) {
  ServePackage({1, 3, 0, 0});
  fs::create_directories(Share() / "Programs" / "Zelcor" / "ZelcorTalkWandWebAdapter" / "1.3.0.0");
  const std::string fileName = "ZelcorTalkWandWebAdapterSetup_1.3.0.0.run";
  EXPECT_EQ(Manager().UpdateManager(kUrlBase + fileName), -1);
  const Messages lines = RunLines(host_);
  ASSERT_GE(lines.size(), 2u);
  // Only the last two lines are compared: the notice that the folder exists, then the error that
  // ends the run.
  EXPECT_EQ(Messages(lines.end() - 2, lines.end()),
            (Messages{{kInfo, "Warning: Adapter auto-update folder location 1.3.0.0 already exists."},
                      {kError, "Adapter auto-update failed. Not enough rights for folder 1.3.0.0"}}));
  EXPECT_EQ(DownloadsOf(fileName), std::vector<std::string>{});
  EXPECT_TRUE(EndingIn(Temp(), ".record").empty()) << "the setup ran";
}

TEST_F(UpdateRun, ASetupThatFailsFailsTheRunAndItsFileGoes) {
  ServePackage({1, 3, 0, 0});
  const std::string fileName = "ZelcorTalkWandWebAdapterSetup_1.3.0.0.run";
  // The exit code comes through the environment because an ".exit" file would have to be named
  // after the download, and the run picks the end of that name itself.
  const testsupport::ScopedEnvironment exitCode("ZK_SETUP_STAND_IN_EXIT", "3");
  updatetest::TraceCapture trace;
  Manager().RunUpdate(kUrlBase + fileName);
  const Messages lines = RunLines(host_);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), (std::pair<int, std::string>{kError, "Installation of the new Adapter package has failed."}));
  EXPECT_TRUE(trace.Has("ERR 0 Installation of the new Adapter package has failed."));
  // The wait ended because the setup exited and not because time ran out, so it was the exit code
  // 3 that failed the run.
  EXPECT_TRUE(trace.Has("COMMENT WAIT_OBJECT_0"));
  EXPECT_EQ(EndingIn(Temp(), ".record").size(), 1u) << "the setup did not run";
  EXPECT_EQ(DownloadsOf(fileName), std::vector<std::string>{});
  ASSERT_EQ(host_.Notifications().size(), 1u);
  EXPECT_EQ(host_.Notifications()[0].text, kFailureText);
}

// A setup still running when the wait ends reads its payload through its own image, not by the
// name: the name goes and the setup carries on.
TEST_F(UpdateRun, TheFileOfASetupStillRunningWhenTheWaitEndsIsRemovedAndTheSetupGoesOn) {
  ServePackage({1, 3, 0, 0});
  const fs::path gate = home_ / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  const testsupport::ScopedEnvironment gated("ZK_SETUP_STAND_IN_GATE", gate.c_str());
  // Short, because the test has to sit through the whole wait.
  settings_.setupWait = std::chrono::milliseconds(200);
  updatetest::TraceCapture trace;
  // A setup that is still running counts as a success, so the result is 1.
  EXPECT_EQ(Manager().UpdateManager(kUrlBase + std::string(kNewerName)), 1);
  EXPECT_TRUE(trace.Has("COMMENT The Adapter setup file has been deleted."));
  EXPECT_EQ(DownloadsOf(kNewerName), std::vector<std::string>{});
  // The stand-in still waits on its gate: a writer can open it only while a reader is there.
  EXPECT_TRUE(Eventually([&] {
    runtime::FileDescriptor writer(::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    return writer.Valid();
  }));
}

// A stop requested before the run began ends it before any download, and nobody is told.
TEST_F(UpdateRun, AStopRequestedBeforehandEndsTheRunBeforeTheDownload) {
  ServePackage({1, 3, 0, 0});
  AutoUpdateManager manager = Manager();
  manager.RequestStop();
  manager.RunUpdate(kUrlBase + std::string("ZelcorTalkWandWebAdapterSetup_1.3.0.0.run"));
  EXPECT_TRUE(downloads_.empty());
  EXPECT_TRUE(host_.Notifications().empty());
}

TEST_F(UpdateRun, NotificationsAreInTheUsersLanguageAndNoneAfterStopWasRequested) {
  {
    // Holds for this block only. The locale is Austrian, and its language part is enough to select
    // the German text.
    testsupport::ScopedEnvironment german("LC_ALL", "de_AT.UTF-8");
    Manager().RunUpdate("");
  }
  // An empty URL fails here just as in the first run, so only the stop request can account for
  // there being a single notification.
  AutoUpdateManager stopped = Manager();
  stopped.RequestStop();
  stopped.RunUpdate("");
  const auto notifications = host_.Notifications();
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0].title, "Zelcor TalkWand Web Adapter");
  EXPECT_EQ(notifications[0].text, "Die Aktualisierung von Zelcor TalkWand Web Adapter ist fehlgeschlagen.");
}

// A stop requested while the download runs (the adapter closing) reaches it.
TEST_F(UpdateRun, TheDownloadGetsTheRunsStopToken) {
  // Stays empty when the download is never called, so the comparison with true below proves both
  // the call and the stop.
  std::optional<bool> stopSeen;
  // The download function has to be in settings_ before the manager is built, yet it needs the
  // manager; the pointer is filled in between the two, before the run starts.
  AutoUpdateManager* running = nullptr;
  settings_.download = [&](const std::string&, const fs::path&, int, download::IBindStatusCallback*,
                           const std::stop_token& stop) {
    running->RequestStop();
    stopSeen = stop.stop_requested();
    return download::kAbort;
  };
  AutoUpdateManager manager = Manager();
  running = &manager;
  manager.RunUpdate(std::string(kUrlBase) + "ZelcorTalkWandWebAdapterSetup_1.3.0.0.run");
  EXPECT_EQ(stopSeen, std::optional<bool>(true));
  EXPECT_TRUE(host_.Notifications().empty());
}

TEST_F(UpdateRun, OverLoopbackThePlatformDownloadFetchesTheSignedPackage) {
  testsupport::LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  ServePackage({1, 3, 0, 0});
  // package_ is read after signing, so the server sends the signature along with the program.
  server.ServeFile("/adapter/ZelcorTalkWandWebAdapterSetup_1.3.0.0.run", updatetest::ReadFile(package_),
                   testsupport::Delivery{64 * 1024, std::chrono::milliseconds(0), true});
  // Replaces the fixture's function, so downloads_ and downloadResult_ play no part in this test.
  settings_.download = adapter::DownloadWithEnvironmentLimits;
  EXPECT_EQ(Manager().UpdateManager(server.Url("/adapter/ZelcorTalkWandWebAdapterSetup_1.3.0.0.run")), 1);
  // The last progress line names the full size on both sides, for instance "Downloading 5000 of
  // 5000" for a file of 5000 bytes.
  const std::string size = std::to_string(fs::file_size(package_));
  EXPECT_EQ(FunctionOf(host_, "Downloading " + size + " of " + size), "DownloadPackage");
  EXPECT_EQ(EndingIn(Temp(), ".record").size(), 1u);
}

TEST_F(UpdateRun, AStopEndsAStalledDownloadAndTheRunSendsNoNotification) {
  testsupport::LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  server.ServeStall("/adapter/ZelcorTalkWandWebAdapterSetup_1.3.0.0.run", 100000, 1);
  settings_.download = adapter::DownloadWithEnvironmentLimits;
  AutoUpdateManager manager = Manager();
  const std::string url = server.Url("/adapter/ZelcorTalkWandWebAdapterSetup_1.3.0.0.run");
  // RunUpdate does not return while the server stalls, so it needs a thread of its own for the
  // test to be able to request the stop.
  std::thread run([&] { manager.RunUpdate(url); });
  // Waits until the request has reached the server. A stop sent earlier could end the run before
  // its download, and the stalled transfer would not be tested.
  EXPECT_TRUE(Eventually([&] { return server.RequestedPaths().size() == 1; }));
  manager.RequestStop();
  // The run uses manager and url by reference, and its last lines are complete only once the
  // thread has ended.
  run.join();
  const Messages lines = RunLines(host_);
  ASSERT_FALSE(lines.empty());
  // The aborted download is still logged as an error; only the notification is held back.
  EXPECT_EQ(lines.back(), (std::pair<int, std::string>{kError, "Unknown error occured."}));
  EXPECT_TRUE(host_.Notifications().empty());
  EXPECT_EQ(DownloadsOf("ZelcorTalkWandWebAdapterSetup_1.3.0.0.run"), std::vector<std::string>{});
}

}  // namespace

namespace {

// Someone who may write the private folder swaps a script of their own in by name the moment a
// reader is done with the download (the verification): the run goes on with the verified file.
TEST_F(UpdateRun, AScriptSwappedInByNameAfterTheVerificationNeverRuns) {
  ServePackage({1, 3, 0, 0});
  // Scripts are finished here and then renamed into Temp. Both folders lie in the same home, so
  // the rename replaces the download's name in one step and no half-written script is ever seen.
  const fs::path staging = home_ / "staging";
  fs::create_directories(staging);
  const fs::path mark = home_ / "swapped-script-ran";
  // How the two threads interleave differs from trial to trial, so one passing trial would say
  // little.
  constexpr int kTrials = 5;
  int scriptRuns = 0;
  int genuineRuns = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    fs::remove(mark);
    fs::remove_all(Temp());
    // The folder has to exist before the run, as a watch can be placed only on something that is
    // there.
    const fs::path temp = PreparedTemp();
    // Non-blocking, so that the loop below keeps coming back to the stop request when there are no
    // events.
    runtime::FileDescriptor watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ASSERT_TRUE(watch.Valid());
    // This event comes when a file that was opened only for reading is closed, which is the moment
    // a reader has finished with the download.
    ASSERT_GE(::inotify_add_watch(watch.Get(), temp.c_str(), IN_CLOSE_NOWRITE), 0);
    std::atomic<int> swaps{0};
    std::jthread attacker([&](const std::stop_token& stop) {
      // The buffer is read as inotify_event structures, so it needs their alignment.
      alignas(inotify_event) char events[4096];
      int next = 0;
      while (!stop.stop_requested()) {
        const ssize_t got = ::read(watch.Get(), events, sizeof events);
        if (got <= 0) {
          std::this_thread::yield();
          continue;
        }
        for (ssize_t at = 0; at < got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          // Records vary in length: the fixed part is followed by len bytes of name, padding
          // included. Stepping by sizeof alone would land inside a name.
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          // len is zero for an event on the watched folder itself, which carries no name.
          const std::string name = event->len > 0 ? event->name : "";
          if (!name.starts_with(kNewerName) || name.ends_with(".record")) continue;
          const fs::path script = WriteSwappedScript(staging / std::to_string(next++), mark);
          // The rename takes the script out of staging, and next gives each script a new name
          // there.
          if (::rename(script.c_str(), (temp / name).c_str()) == 0) ++swaps;
        }
      }
    });
    updatetest::RecordingUpdateHost host;
    AutoUpdateManager manager({1, 2, 30, 4}, false, &host, settings_);
    const int result = manager.UpdateManager(kUrlBase + std::string(kNewerName));
    // Stopped and joined before the results are read, so no swap can happen between the checks.
    attacker.request_stop();
    attacker.join();
    scriptRuns += fs::exists(mark) ? 1 : 0;
    genuineRuns += EndingIn(temp, ".record").empty() ? 0 : 1;
    EXPECT_FALSE(fs::exists(mark)) << "the swapped-in script ran; swaps: " << swaps.load();
    EXPECT_EQ(result, 1) << testing::PrintToString(RunLines(host));
  }
  EXPECT_EQ(scriptRuns, 0) << "of " << kTrials;
  EXPECT_EQ(genuineRuns, kTrials);
}

// Temp renamed away during the download and another folder put in its place, holding a script
// under the download's name: the run still verifies, starts and removes the file it wrote.
TEST_F(UpdateRun, TempReplacedDuringTheRunChangesNeitherWhatRunsNorWhatIsRemoved) {
  ServePackage({1, 3, 0, 0});
  const fs::path away = Share() / "Temp.away";
  const fs::path mark = home_ / "swapped-script-ran";
  std::string downloadName;
  settings_.download = [&](const std::string&, const fs::path& target, int targetFd, download::IBindStatusCallback*,
                           const std::stop_token&) {
    // The file is complete before its folder is moved. The rename leaves the file itself
    // untouched, so the manager's descriptor still refers to it.
    WritePackage(targetFd);
    downloadName = target.filename().string();
    fs::rename(Temp(), away);
    fs::create_directory(Temp());
    // The same permissions as the real Temp, so the new folder cannot be told apart by its mode.
    fs::permissions(Temp(), fs::perms::owner_all);
    WriteSwappedScript(Temp() / downloadName, mark);
    return download::kOk;
  };
  const int result = Manager().UpdateManager(kUrlBase + std::string(kNewerName));
  EXPECT_EQ(result, 1) << testing::PrintToString(RunLines(host_));
  EXPECT_FALSE(fs::exists(mark)) << "the script in the new Temp ran";
  ASSERT_FALSE(downloadName.empty());
  EXPECT_TRUE(fs::exists(Temp() / downloadName)) << "the run removed a file of the new Temp";
  EXPECT_FALSE(fs::exists(away / downloadName)) << "the run left its own download behind";
  const std::vector<fs::path> records = EndingIn(Temp(), ".record");
  ASSERT_EQ(records.size(), 1u) << "the genuine setup did not run";
  EXPECT_EQ(updatetest::ReadLines(records[0]).at(2), "/Update");
}

// Whoever may write a folder on the way to Temp can swap what the run uses: it is refused before
// anything is fetched.
TEST_F(UpdateRun, ATempFolderThatOthersCouldChangeIsRefusedBeforeAnyDownload) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const bool root = ::geteuid() == 0;
  // Opens the data folder to its group. Whether that is acceptable depends on the group line that
  // the case wrote just before.
  const auto groupMayWrite = [&] { fs::permissions(Share(), fs::perms::owner_all | fs::perms::group_all); };
  // A group counts as the user's own only when it bears the user's name and lists nobody else. One
  // case breaks each half: "zkuser" with bob as a member, and "staff" with no members listed.
  std::vector<Case> cases = {
      {"data folder 0777", [&] { fs::permissions(Share(), fs::perms::all); }},
      {"data folder writable by a group with another member",
       [&] {
         UserDatabases(GroupLine("zkuser", "zkuser,bob"));
         groupMayWrite();
       }},
      {"data folder writable by a group of another name",
       [&] {
         UserDatabases(GroupLine("staff", ""));
         groupMayWrite();
       }},
      {"a folder above it 0777", [&] { fs::permissions(home_.Path(), fs::perms::all); }},
  };
  // Giving a folder to another user takes root, so this case is added only then.
  if (root) {
    cases.push_back({"data folder of another user", [&] { ASSERT_EQ(::chown(Share().c_str(), 65534, 65534), 0); }});
  }
  const testsupport::ScopedEnvironment systemRoot("ZK_SYSTEM_ROOT", (home_ / "root").c_str());
  ServePackage({1, 3, 0, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts from a private group, a new data folder and a home for its owner alone, so
    // a case changes just one thing. prepare has to come after these steps, or they would undo it.
    UserDatabases(GroupLine("zkuser", ""));
    fs::remove_all(Share());
    PreparedTemp();
    fs::permissions(home_.Path(), fs::perms::owner_all);
    c.prepare();
    downloads_.clear();
    updatetest::TraceCapture trace;
    updatetest::RecordingUpdateHost host;
    AutoUpdateManager manager({1, 2, 30, 4}, false, &host, settings_);
    manager.RunUpdate(kUrlBase + std::string(kNewerName));
    EXPECT_TRUE(downloads_.empty());
    EXPECT_TRUE(EndingIn(Temp(), ".record").empty()) << "a setup ran";
    bool refused = false;
    for (const std::string& entry : trace.Entries()) {
      // Compared by its beginning only, because the folder that was found to be open follows in
      // the text.
      refused = refused || entry.starts_with("ERR 1 The private Temp folder is refused: other users may change ");
    }
    EXPECT_TRUE(refused) << testing::PrintToString(trace.Entries());
    ASSERT_EQ(host.Notifications().size(), 1u);
    EXPECT_EQ(host.Notifications()[0].text, kFailureText);
  }
  // Without root the last case is the one that opens the home to everybody, so its mode is put
  // back here.
  fs::permissions(home_.Path(), fs::perms::owner_all);
}

// Where users get a group of their own and a umask of 002, the home's data folders are made
// 0775: a group in which the user is alone may write them, and the run goes through.
TEST_F(UpdateRun, DataFoldersThatOnlyTheUsersPrivateGroupMayWriteAlsoMayHoldTemp) {
  // The group has the user's name and no listed members, the one combination in which write
  // permission for the group is accepted.
  const testsupport::ScopedEnvironment systemRoot("ZK_SYSTEM_ROOT", UserDatabases(GroupLine("zkuser", "")).c_str());
  ServePackage({1, 3, 0, 0});
  PreparedTemp();
  for (const fs::path& folder : {home_.Path(), Share()}) {
    // chmod sets the mode exactly, whereas a mode given at creation would be cut down by the umask
    // of whoever runs the test.
    ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
  }
  updatetest::TraceCapture trace;
  EXPECT_EQ(Manager().UpdateManager(kUrlBase + std::string(kNewerName)), 1) << testing::PrintToString(trace.Entries());
  ASSERT_EQ(downloads_.size(), 1u);
  EXPECT_EQ(downloads_[0].target.parent_path(), Temp());
  EXPECT_EQ(EndingIn(Temp(), ".record").size(), 1u) << "the setup did not run";
  EXPECT_EQ(DownloadsOf(kNewerName), std::vector<std::string>{});
  EXPECT_EQ(fs::status(Temp()).permissions(), fs::perms::owner_all);
}

// The URL's version installed beside the running adapter already (another profile updated, or
// this one did and still runs) is the good end of the run; a folder of that name that holds no
// such program is not.
TEST_F(UpdateRun, AVersionFolderHoldingThatVersionsAdapterEndsTheRunWithoutADownload) {
  struct Case {
    const char* name;
    std::optional<std::array<std::uint16_t, 4>> programVersion;  // nullopt: no program in the folder
    int result;
  };
  const std::vector<Case> cases = {
      {"the adapter of that version", std::array<std::uint16_t, 4>{1, 3, 0, 0}, 0},
      {"an adapter of another version", std::array<std::uint16_t, 4>{1, 2, 0, 0}, -1},
      {"no adapter", std::nullopt, -1},
  };
  // Needed by the cases that end with -1: they go past the download and fail only at the folder.
  ServePackage({1, 3, 0, 0});
  const fs::path folder = Share() / "Programs" / "Zelcor" / "ZelcorTalkWandWebAdapter" / "1.3.0.0";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the program that the case before has put there.
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (c.programVersion) {
      fs::copy_file(updatetest::SetupStandIn(), folder / "ZelcorTalkWandWebAdapter");
      ASSERT_TRUE(package::StampVersion(folder / "ZelcorTalkWandWebAdapter", *c.programVersion));
    }
    downloads_.clear();
    updatetest::RecordingUpdateHost host;
    AutoUpdateManager manager({1, 2, 30, 4}, false, &host, settings_);
    manager.RunUpdate(kUrlBase + std::string(kNewerName));
    const Messages lines = RunLines(host);
    ASSERT_FALSE(lines.empty());
    if (c.result == 0) {
      // Finding the version installed ends the run before the download and tells the user nothing,
      // since nothing was upgraded and nothing failed.
      EXPECT_TRUE(downloads_.empty());
      EXPECT_EQ(lines.back(), (std::pair<int, std::string>{kInfo, "Adapter 1.3.0.0 is already installed."}));
      EXPECT_TRUE(host.Notifications().empty());
    } else {
      EXPECT_EQ(lines.back(), (std::pair<int, std::string>{
                                  kError, "Adapter auto-update failed. Not enough rights for folder 1.3.0.0"}));
      ASSERT_EQ(host.Notifications().size(), 1u);
      EXPECT_EQ(host.Notifications()[0].text, kFailureText);
    }
    EXPECT_TRUE(EndingIn(Temp(), ".record").empty()) << "a setup ran";
  }
}

}  // namespace
