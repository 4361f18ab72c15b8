// The package the build makes, run as a person runs it: silently, per user, in a machine of its
// own below a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CompiledLocale.h"
#include "Eventually.h"
#include "HostManifests.h"
#include "ImmutableFile.h"
#include "SetupTestEnvironment.h"
#include "ZelcorTalkWandWebAdapterSetup/PayloadTable.h"
#include "ZelcorTalkWandWebAdapterSetup/ProductIdentity.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTextIds.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTexts.h"
#include "runtime/AnonymousPipe.h"
#include "runtime/FileDescriptor.h"
#include "runtime/KeyboardLayout.h"
#include "runtime/Process.h"

namespace setuptest {
namespace {

using setup::PayloadTable;

// Starts the package as a child process and judges it from outside: by its exit code, its output
// file and what it leaves under environment_. Run waits for the end; Start hands back the running
// process, for a test that kills it midway.
class RealPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_regular_file(ZK_SETUP_DIST_PACKAGE)) GTEST_SKIP() << "no package was built";
  }

  int RunSilently() const { return Run({"/Silent"}); }
  // Without a terminal: the texts go out as lines into the output file.
  int Run(const std::vector<std::string>& switches,
          const std::vector<std::pair<std::string, std::string>>& language = {{"LANG", "en_US.UTF-8"}}) const {
    // -1 stands for a setup that did not start, did not end within 60 seconds or ended without an
    // exit code of its own, as by a signal.
    runtime::Process setup;
    if (!Start(setup, switches, language) ||
        setup.Wait(std::chrono::seconds(60)) != runtime::Process::WaitResult::Ended || !setup.Status().Exited()) {
      return -1;
    }
    return setup.Status().Code();
  }
  bool Start(runtime::Process& setup, const std::vector<std::string>& switches,
             const std::vector<std::pair<std::string, std::string>>& language = {{"LANG", "en_US.UTF-8"}}) const {
    std::vector<std::pair<std::string, std::string>> variables = language;
    // Of these three variables, those the caller leaves out are set to empty, so that the language
    // of the machine running the tests does not leak in. With LANG alone given, the setup also
    // gets LC_ALL and LC_MESSAGES, both empty, which counts as not set.
    for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES"}) {
      if (std::none_of(language.begin(), language.end(), [name](const auto& set) { return set.first == name; })) {
        variables.emplace_back(name, "");
      }
    }
    runtime::Process::Options options;
    options.environment = runtime::Process::EnvironmentWith(variables);
    options.input = runtime::Redirect::Null();
    // Both streams share one file, so a text is found whichever stream it was written to. A test
    // that looks for the text of one run removes the file first.
    options.output = runtime::Redirect::File(environment_.Path() / "output", true);
    options.error = runtime::Redirect::File(environment_.Path() / "output", true);
    std::vector<std::string> arguments{ZK_SETUP_DIST_PACKAGE};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    return setup.Start(arguments, options);
  }
  std::filesystem::path VersionFolder() const {
    return environment_.Home() / ".local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter" / ZK_PROJECT_VERSION;
  }
  // Inode and modification time of every installed payload file.
  std::vector<std::pair<ino_t, std::int64_t>> Identities() const {
    // The order is that of the table's first group, so two results compare file by file. A
    // replaced file shows by its inode, one rewritten in place by its time.
    std::vector<std::pair<ino_t, std::int64_t>> identities;
    for (const setup::PayloadFile& entry : PayloadTable::Groups()[0].files) {
      struct stat info {};
      ::stat((VersionFolder() / std::string(entry.name)).c_str(), &info);
      // Seconds and nanoseconds become one number: 5 s and 7 ns give 5000000007.
      identities.emplace_back(info.st_ino,
                              static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec);
    }
    return identities;
  }

  // Starts the adapter of a version folder as a browser does, its port held open by port, and
  // waits until it runs its threads.
  static void StartAdapter(const std::filesystem::path& versionFolder, runtime::AnonymousPipe& port,
                           runtime::Process& adapter) {
    // A fatal assertion leaves just this helper, not the test that called it, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(port.Create());
    runtime::Process::Options options;
    options.input = runtime::Redirect::Descriptor(port.ReadEnd());
    options.output = runtime::Redirect::Null();
    options.workingDirectory = versionFolder;
    ASSERT_TRUE(adapter.Start({(versionFolder / "ZelcorTalkWandWebAdapter").string()}, options));
    // The child has its own copy of the read end by now. The write end stays open in port, so the
    // adapter meets no end of input until EndAdapter closes it.
    port.TakeReadEnd().Close();
    const std::filesystem::path tasks = "/proc/" + std::to_string(adapter.Pid()) + "/task";
    // The kernel keeps one entry per thread in this folder. The wait makes sure that the adapter
    // is past its start before a test runs the setup against it.
    ASSERT_TRUE(Eventually([&] { return Listing(tasks).size() >= 3; })) << "the adapter runs several threads";
  }
  // Ends the adapter the way a browser does, by closing its port, and reaps it.
  static void EndAdapter(runtime::AnonymousPipe& port, runtime::Process& adapter) {
    // Closing the write end gives the adapter end of file on its input. No signal is sent, so it
    // must end by itself within 30 seconds.
    port.TakeWriteEnd().Close();
    ASSERT_EQ(adapter.Wait(std::chrono::seconds(30)), runtime::Process::WaitResult::Ended);
  }

  SetupTestEnvironment environment_;
};

// Three installs of one version: into an empty home, while its adapter runs, and after the adapter
// ended. The second must fail and touch no payload file, the third must succeed and write anew.
TEST_F(RealPackageTest, InstallsPerUserAndRefusesToReplaceTheRunningAdapterOfItsVersion) {
  ASSERT_EQ(RunSilently(), 0) << ReadFile(environment_.Path() / "output");
  EXPECT_EQ(ReadFile(environment_.Path() / "output"), "");

  for (const setup::PayloadFile& entry : PayloadTable::Groups()[0].files) {
    EXPECT_EQ(ModeOf(VersionFolder() / std::string(entry.name)), entry.mode) << entry.name;
  }
  EXPECT_EQ(ReadFile(VersionFolder() / "manifest.json"), ReadFile(ZK_SETUP_MANIFEST));
  EXPECT_EQ(ReadFile(VersionFolder() / "AdapterAutoUpdate.cfg"), "AdminSetup = 0");
  for (const std::filesystem::path& manifest : UserManifests(environment_.Home())) {
    EXPECT_EQ(ManifestPath(manifest), (VersionFolder() / "ZelcorTalkWandWebAdapter").string()) << manifest;
  }

  // The installed adapter runs, as a browser starts it, with its port held open.
  runtime::AnonymousPipe port;
  runtime::Process adapter;
  ASSERT_NO_FATAL_FAILURE(StartAdapter(VersionFolder(), port, adapter));
  const std::vector<std::pair<ino_t, std::int64_t>> before = Identities();
  EXPECT_NE(RunSilently(), 0);
  EXPECT_EQ(Identities(), before);
  // A wait of zero only asks: TimedOut means that the adapter still runs, so the refused setup did
  // not stop it.
  EXPECT_EQ(adapter.Wait(std::chrono::milliseconds(0)), runtime::Process::WaitResult::TimedOut);

  // Once it has ended, the same version is installed over it.
  ASSERT_NO_FATAL_FAILURE(EndAdapter(port, adapter));
  ASSERT_EQ(RunSilently(), 0) << ReadFile(environment_.Path() / "output");
  EXPECT_NE(Identities(), before);
}

// The update starts the setup from the descriptor it verified and deletes the file's name while
// the setup may still be starting: the setup reads itself through its running image, never by
// the name it was started by.
TEST_F(RealPackageTest, InstallsWhenItsFileIsGoneBeforeItStarts) {
  const std::filesystem::path copy = environment_.Path() / "ZelcorTalkWandWebAdapterSetup_copy.run";
  std::filesystem::copy_file(ZK_SETUP_DIST_PACKAGE, copy);
  // The open descriptor keeps the file's content alive after unlink takes its name away, so it
  // must be opened first.
  runtime::FileDescriptor image(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(image.Valid());
  ASSERT_EQ(::unlink(copy.c_str()), 0);

  runtime::Process::Options options;
  options.environment = runtime::Process::EnvironmentWith({{"LANG", "en_US.UTF-8"}, {"LC_ALL", ""}});
  options.input = runtime::Redirect::Null();
  options.output = runtime::Redirect::File(environment_.Path() / "output", true);
  options.error = runtime::Redirect::File(environment_.Path() / "output", true);
  runtime::Process setup;
  // The first argument still names the deleted file: a setup that opened itself by that name would
  // fail here.
  ASSERT_TRUE(setup.StartFromDescriptor(image.Get(), {copy.string(), "/Silent"}, options));
  ASSERT_EQ(setup.Wait(std::chrono::seconds(60)), runtime::Process::WaitResult::Ended);
  EXPECT_EQ(setup.Status().Code(), 0) << ReadFile(environment_.Path() / "output");
  EXPECT_TRUE(std::filesystem::is_regular_file(VersionFolder() / "ZelcorTalkWandWebAdapter"));
  for (const std::filesystem::path& manifest : UserManifests(environment_.Home())) {
    EXPECT_EQ(ManifestPath(manifest), (VersionFolder() / "ZelcorTalkWandWebAdapter").string()) << manifest;
  }
}

// The kernel holds the program of a process that ran several threads busy for a while after the
// process was reaped; an adapter that ended is not running all the same, so neither the reinstall
// nor the uninstall right after it may take it for one.
TEST_F(RealPackageTest, TheSameVersionInstallsAgainRightAfterItsAdapterEnded) {
  ASSERT_EQ(RunSilently(), 0) << ReadFile(environment_.Path() / "output");
  // The kernel's busy time may be over before the setup looks, so one pass proves little; ten make
  // a hit more likely. Refusals are counted, not asserted, so that all trials run.
  constexpr int kTrials = 10;
  int failed = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    runtime::AnonymousPipe port;
    runtime::Process adapter;
    ASSERT_NO_FATAL_FAILURE(StartAdapter(VersionFolder(), port, adapter));
    ASSERT_NO_FATAL_FAILURE(EndAdapter(port, adapter));
    if (RunSilently() != 0) ++failed;
  }
  EXPECT_EQ(failed, 0) << "reinstalls refused of " << kTrials << "\n" << ReadFile(environment_.Path() / "output");
}

// The files whose names start with "." in the folders: none of ours but the temporary ones does.
std::vector<std::string> DotFiles(const std::vector<std::filesystem::path>& folders) {
  // Looks at the given folders alone, not below them, so a caller names subfolders itself. The
  // result is sorted because a directory has no fixed order and the caller compares whole lists.
  std::vector<std::string> found;
  for (const std::filesystem::path& folder : folders) {
    for (const std::string& name : Listing(folder)) {
      if (name.starts_with(".")) found.push_back((folder / name).string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A process id that no process has any more: one of a program that ran and was reaped.
pid_t EndedProcessId() {
  runtime::Process ended;
  if (!ended.Start({"/bin/true"})) return -1;
  // An ended process keeps its id until it is reaped, so the wait has to come before the id counts
  // as dead.
  ended.Wait();
  return ended.Pid();
}

// Leftovers come about in two ways here: real installs are killed at random moments, and files are
// planted under names that carry a process id. One more install must then clear those of dead
// writers.
TEST_F(RealPackageTest, AnInstallRemovesWhatKilledInstallsLeftButNotALiveWritersFiles) {
  ASSERT_EQ(RunSilently(), 0) << ReadFile(environment_.Path() / "output");
  std::vector<std::filesystem::path> folders{VersionFolder()};
  for (const char* sub : {"Zelcor.TalkWand", "Philips.SpeechMike", "Grundig.HIDMicCtrl"}) {
    folders.push_back(VersionFolder() / sub);
  }
  for (const std::filesystem::path& manifest : UserManifests(environment_.Home())) {
    folders.push_back(manifest.parent_path());
  }
  // The ground to compare with: a finished install leaves no dot file, so one found later comes
  // from a killed run or was planted.
  ASSERT_TRUE(DotFiles(folders).empty());

  // Runs killed at random moments of an install; how long one takes is measured first.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(RunSilently(), 0);
  const auto duration =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  // A new seed per run reaches other moments each time; the failure message prints it so that the
  // same moments can be drawn again.
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  // Both ends are included: if the measured install took 800000 microseconds, a run is killed
  // after 0 to 800000, from just started to about finished.
  std::uniform_int_distribution<std::int64_t> moment(0, duration.count());
  constexpr int kKills = 40;
  for (int kill = 0; kill < kKills; ++kill) {
    runtime::Process setup;
    ASSERT_TRUE(Start(setup, {"/Silent"}));
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    setup.KillAndWait();
  }
  // Goes into the message alone. The kills may leave nothing, which is why leftovers are planted
  // as well.
  const std::size_t leftByKills = DotFiles(folders).size();

  // And what writers that no longer run left, planted, beside a live writer's files.
  const pid_t dead = EndedProcessId();
  ASSERT_GT(dead, 0);
  runtime::Process live;
  // A sleeping program plays the live writer: the file names carry its process id, so it has to
  // run until the last install is done.
  ASSERT_TRUE(live.Start({"/bin/sleep", "60"}));
  const std::string host = std::string(setup::ProductIdentity::NativeHostName()) + ".json";
  const std::filesystem::path hosts = UserManifests(environment_.Home())[0].parent_path();
  const std::string deadId = std::to_string(dead);
  const std::string liveId = std::to_string(live.Pid());
  // Two forms of temporary names, both with the writer's id: for id 4711 they read
  // .ZelcorTalkWandWebAdapter.4711.0 and .AdapterAutoUpdate.cfg.tmp-4711-a1B2c3. The fourth file
  // lies beside a host manifest, so that folder must be cleared too.
  for (const std::filesystem::path& planted : {VersionFolder() / (".ZelcorTalkWandWebAdapter." + deadId + ".0"),
                                               VersionFolder() / (".VexaControlDrv.ini." + deadId + ".12"),
                                               VersionFolder() / (".AdapterAutoUpdate.cfg.tmp-" + deadId + "-a1B2c3"),
                                               hosts / ("." + host + ".tmp-" + deadId + "-Zz09Qq")}) {
    WriteFile(planted, "left by a writer that was killed");
  }
  // Leftovers' look-alikes of names the setup never writes there are not its to judge.
  const std::vector<std::string> staying = {
      (hosts / ("." + host + ".tmp-" + liveId + "-AbCdEf")).string(),
      (VersionFolder() / (".libplxlog.so." + liveId + ".0")).string(),
      (VersionFolder() / "Zelcor.TalkWand" / (".Zelcor.TalkWand.manifest." + deadId + ".12")).string(),
      (hosts / (".other.host.json.tmp-" + deadId + "-Zz09Qq")).string()};
  // The first two stay because their id belongs to a running process; the other two carry the dead
  // id and stay because of the name in front of it.
  for (const std::string& file : staying) WriteFile(file, "being written");

  ASSERT_EQ(RunSilently(), 0) << ReadFile(environment_.Path() / "output");
  // Compared as a whole list: a leftover that survives fails the test just as a staying file that
  // was removed.
  std::vector<std::string> expected = staying;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(DotFiles(folders), expected) << "seed " << seed << ", " << kKills << " runs killed left " << leftByKills;
  live.KillAndWait();
}

// Each trial installs for the machine, runs the adapter, ends it and uninstalls at once. The first
// trial also tries to uninstall while the adapter runs, which must fail and keep program and
// registration.
TEST_F(RealPackageTest, UninstallIsRefusedWhileTheMachinesAdapterRunsAndWorksRightAfterItEnded) {
  if (::geteuid() != 0) GTEST_SKIP() << "a per-machine install needs root";
  const std::filesystem::path versionFolder =
      environment_.System("/opt/Zelcor/ZelcorTalkWandWebAdapter") / ZK_PROJECT_VERSION;
  constexpr int kTrials = 10;
  int failed = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    ASSERT_EQ(Run({"/CentralDeployment", "/Silent"}), 0) << ReadFile(environment_.Path() / "output");
    runtime::AnonymousPipe port;
    runtime::Process adapter;
    ASSERT_NO_FATAL_FAILURE(StartAdapter(versionFolder, port, adapter));
    if (trial == 0) {
      std::vector<std::filesystem::path> registered;
      for (const std::filesystem::path& manifest : MachineManifests(environment_)) {
        if (std::filesystem::exists(manifest)) registered.push_back(manifest);
      }
      ASSERT_FALSE(registered.empty());
      EXPECT_NE(Run({"/Uninstall", "/Silent"}), 0);
      EXPECT_TRUE(std::filesystem::exists(versionFolder / "ZelcorTalkWandWebAdapter"));
      for (const std::filesystem::path& manifest : registered) {
        EXPECT_TRUE(std::filesystem::exists(manifest)) << manifest;
      }
    }
    ASSERT_NO_FATAL_FAILURE(EndAdapter(port, adapter));
    if (Run({"/Uninstall", "/Silent"}) != 0) {
      ++failed;
      // The next trial starts from nothing installed: once the kernel has let go, it can be.
      ASSERT_TRUE(Eventually([&] { return Run({"/Uninstall", "/Silent"}) == 0; }));
    }
  }
  EXPECT_EQ(failed, 0) << "uninstalls refused of " << kTrials << "\n" << ReadFile(environment_.Path() / "output");
  EXPECT_FALSE(std::filesystem::exists(versionFolder));
}

// What rm says after its last ": " when it cannot remove file, in the environment given.
std::string RemovalRefusal(const std::filesystem::path& file,
                           const std::vector<std::pair<std::string, std::string>>& locale,
                           const std::filesystem::path& folder) {
  runtime::Process::Options options;
  options.searchPath = true;
  options.environment = runtime::Process::EnvironmentWith(locale);
  options.input = runtime::Redirect::Null();
  options.output = runtime::Redirect::Null();
  options.error = runtime::Redirect::File(folder / "refusal");
  runtime::Process rm;
  if (!rm.Start({"rm", "-f", file.string()}, options) ||
      rm.Wait(std::chrono::seconds(30)) != runtime::Process::WaitResult::Ended) {
    return {};
  }
  std::string said = ReadFile(folder / "refusal");
  said = said.substr(0, said.find('\n'));
  // From "rm: cannot remove '/x/a.ini': Operation not permitted" this leaves "Operation not
  // permitted". The last ": " counts, since one follows the program's name too. Without one the
  // result is empty.
  const std::size_t last = said.rfind(": ");
  return last == std::string::npos ? std::string{} : said.substr(last + 2);
}

// rm fails on the same file for the same cause as the uninstall, so its words serve as the
// expected reason and no German sentence has to be written into the test.
TEST_F(RealPackageTest, AFailedUninstallTellsTheSystemsReasonInTheUsersLanguage) {
  if (::geteuid() != 0) GTEST_SKIP() << "a per-machine install needs root";
  const testsupport::CompiledLocale german("de_DE", "UTF-8");
  if (!german.Valid()) GTEST_SKIP() << "localedef cannot make de_DE.UTF-8 here";
  // LOCPATH leads glibc to the locale compiled for this test. LANGUAGE is emptied because gettext
  // would prefer its languages to that of LANG.
  const std::vector<std::pair<std::string, std::string>> inGerman = {
      {"LANG", german.Name()}, {"LOCPATH", german.Folder().string()}, {"LANGUAGE", ""}};
  ASSERT_EQ(Run({"/CentralDeployment", "/Silent"}), 0) << ReadFile(environment_.Path() / "output");
  const std::filesystem::path versionFolder =
      environment_.System("/opt/Zelcor/ZelcorTalkWandWebAdapter") / ZK_PROJECT_VERSION;
  // Even root cannot delete an immutable file, which makes the uninstall fail on purpose. The
  // install comes first because the file has to exist.
  ImmutableFile locked(versionFolder / "ZelcorTalkWandWebAdapter.ini");
  if (!locked.Valid()) GTEST_SKIP() << "this file system keeps no immutable flag";

  // The system's own words for it, as its programs say them in German and in English.
  const std::string reason =
      RemovalRefusal(versionFolder / "ZelcorTalkWandWebAdapter.ini", inGerman, environment_.Path());
  // The C locale gives the untranslated text. If it equalled the German one, the test could not
  // tell whether the reason was translated.
  const std::string english =
      RemovalRefusal(versionFolder / "ZelcorTalkWandWebAdapter.ini", {{"LC_ALL", "C"}}, environment_.Path());
  ASSERT_FALSE(english.empty());
  ASSERT_NE(reason, english) << "the system has no German texts for its errors (libc-l10n)";

  std::filesystem::remove(environment_.Path() / "output");
  // Run without /Silent, so that the setup writes its texts to the output file, which was removed
  // just before and holds nothing older.
  EXPECT_NE(Run({"/Uninstall"}, inGerman), 0);
  const std::string shown = setup::SetupTexts(runtime::KeyboardLayout::FromLocale(german.Name()))
                                .LoadSetupText(setup::kTextUninstallAdapterFailed);
  const std::string output = ReadFile(environment_.Path() / "output");
  EXPECT_NE(output.find(shown + " " + reason), std::string::npos) << output;
}

// A foreign policy entry is in place before the install and must survive it and the uninstall. In
// between, a blocked uninstall must leave registration and policy as they were.
TEST_F(RealPackageTest, RootInstallsForAllUsersAndUninstallsOnlyWhatIsOursOnceNothingBlocksIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "a per-machine install needs root";
  const std::filesystem::path policy = environment_.System("/etc/opt/chrome/policies/managed/corporate.json");
  const std::string corporate =
      "{\"ExtensionInstallForcelist\": [\"abcdefghijklmnopabcdefghijklmnop;https://example.org/u\"]}";
  WriteFile(policy, corporate);
  ASSERT_EQ(Run({"/CentralDeployment", "/Silent"}), 0) << ReadFile(environment_.Path() / "output");

  const std::filesystem::path versionFolder =
      environment_.System("/opt/Zelcor/ZelcorTalkWandWebAdapter") / ZK_PROJECT_VERSION;
  for (const setup::PayloadFile& entry : PayloadTable::Groups()[0].files) {
    struct stat info {};
    ASSERT_EQ(::stat((versionFolder / std::string(entry.name)).c_str(), &info), 0) << entry.name;
    EXPECT_EQ(info.st_uid, 0U);
    // The mask 07777 drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100644 gives 0644.
    EXPECT_EQ(info.st_mode & 07777, entry.mode) << entry.name;
  }
  EXPECT_EQ(ReadFile(versionFolder / "AdapterAutoUpdate.cfg"), "AdminSetup = 1");
  for (const std::filesystem::path& manifest : MachineManifests(environment_)) {
    EXPECT_EQ(ManifestPath(manifest), (versionFolder / "ZelcorTalkWandWebAdapter").string()) << manifest;
  }
  const std::string forced = ReadFile(policy);
  EXPECT_NE(forced.find(ZK_EXTENSION_ID_PRODUCTION), std::string::npos) << forced;

  {
    // A file the removal cannot take: the uninstall fails with the system's text and leaves
    // registration and policy.
    ImmutableFile locked(versionFolder / "ZelcorTalkWandWebAdapter.ini");
    if (!locked.Valid()) GTEST_SKIP() << "this file system keeps no immutable flag";
    std::filesystem::remove(environment_.Path() / "output");
    EXPECT_NE(Run({"/Uninstall"}), 0);
    const std::string output = ReadFile(environment_.Path() / "output");
    // Unlinking an immutable file fails with EPERM, so that error's text is expected right after
    // the setup's own sentence.
    EXPECT_NE(output.find(std::string("Uninstalling the Zelcor TalkWand Web Adapter failed. ") + std::strerror(EPERM)),
              std::string::npos)
        << output;
    for (const std::filesystem::path& manifest : MachineManifests(environment_)) {
      EXPECT_TRUE(std::filesystem::exists(manifest)) << manifest;
    }
    EXPECT_EQ(ReadFile(policy), forced);
  }

  ASSERT_EQ(Run({"/Uninstall", "/Silent"}), 0) << ReadFile(environment_.Path() / "output");
  EXPECT_TRUE(Listing(environment_.System("/opt/Zelcor")).empty());
  for (const std::filesystem::path& manifest : MachineManifests(environment_)) {
    EXPECT_FALSE(std::filesystem::exists(manifest)) << manifest;
  }
  // The extension's id must be gone while the foreign entry stays: the uninstall takes out its own
  // entry and does not delete the policy file.
  EXPECT_EQ(ReadFile(policy).find(ZK_EXTENSION_ID_PRODUCTION), std::string::npos);
  EXPECT_NE(ReadFile(policy).find("abcdefghijklmnopabcdefghijklmnop;https://example.org/u"), std::string::npos);
}

}  // namespace
}  // namespace setuptest
