// The adapter updating itself as a user meets it: the package the build ships installed per user
// into a scratch home, the adapter started from its version folder with that folder as its current
// directory (as the browser starts it), registering over its pipes with the URL of a package that a
// loopback server serves. The newer package is the same setup and payload stamped one patch number
// up; the bad ones are made from it here.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AdapterProcess.h"
#include "Eventually.h"
#include "HostManifests.h"
#include "LoopbackServer.h"
#include "SetupTestEnvironment.h"
#include "TestCertificates.h"
#include "package/PackageSignature.h"
#include "runtime/Process.h"

namespace {

namespace fs = std::filesystem;
using setuptest::Listing;
using setuptest::ReadFile;
using setuptest::WriteFile;

// Sent as the sender id of the registration requests here; the German notification is expected to
// carry the same 7 back as its senderId.
constexpr std::uint32_t kSender = 7;
// A lower number is a more serious level, which Problems relies on: keeping levels up to kWarning
// keeps 0 and 1 and drops the info lines.
constexpr int kError = 0;
constexpr int kWarning = 1;
constexpr int kInfo = 2;

// Both versions come from the build as text of four numbers with dots. That form matters: they
// serve as folder names, as part of package names, and are taken apart by NextBuild and sscanf.
// The expected folder listings also put kOwnVersion before kNewVersion, so the update has to sort
// after the installed version as text.
constexpr const char* kOwnVersion = ZK_PROJECT_VERSION;
constexpr const char* kNewVersion = ZK_SETUP_UPDATE_VERSION;
constexpr char kProgramName[] = "ZelcorTalkWandWebAdapter";

// The tests compare these texts literally. The title and the success and failure texts have to
// equal a notification's field in full, while the others are log messages, matched by IsLine up to
// the bracket that follows them. The English texts belong to the default locale of Start, the
// German one to de_DE.UTF-8.
constexpr char kTitle[] = "Zelcor TalkWand Web Adapter";
constexpr char kSuccessGerman[] = "Zelcor TalkWand Web Adapter wurde erfolgreich aktualisiert.";
constexpr char kFailureEnglish[] = "Upgrading Zelcor TalkWand Web Adapter failed.";
constexpr char kSecurityProblem[] = "Download failed. Security problem.";
constexpr char kUpToDate[] = "Adapter is up to date.";
constexpr char kInstalling[] = "Installing a new Adapter package.";
constexpr char kSuccessEnglish[] = "Zelcor TalkWand Web Adapter has been upgraded successfully.";

std::string AlreadyInstalled(const std::string& version) {
  return "Adapter " + version + " is already installed.";
}

// The name carries the version because the adapter judges a package by its URL before fetching it:
// the tests with the own version and with one already installed expect an empty list of requests.
std::string PackageName(const std::string& version) {
  return "ZelcorTalkWandWebAdapterSetup_" + version + ".run";
}

// The version with its third number one higher (1.0.4.0 -> 1.0.5.0).
std::string NextBuild(const std::string& version) {
  const std::size_t second = version.find('.', version.find('.') + 1);
  const std::size_t third = version.find('.', second + 1);
  return version.substr(0, second + 1) + std::to_string(std::stoi(version.substr(second + 1, third - second - 1)) + 1) +
         version.substr(third);
}

// A log line of that level whose message is text (the body adds " [line]").
std::function<bool(const Json::Value&)> IsLine(int level, const std::string& text) {
  // The level and text are captured by value, because callers pass temporaries and the predicate
  // is used after this function has returned. Requiring " [" right after the text makes it match
  // the whole message: a longer message that merely begins the same way does not count.
  return [level, text](const Json::Value& frame) {
    return testsupport::IsOfType(frame, kLogMessage) && frame["logLevel"].asInt() == level &&
           frame["logMessage"].asString().starts_with(text + " [");
  };
}

// The frame that ends a run that gets as far as the version: its notification, or the line that
// finds that version installed.
std::function<bool(const Json::Value&)> EndsTheRun(const std::string& version) {
  // A run that finds the version installed sends no notification, so waiting for a notification
  // alone would last until the receive gives up. The line's predicate is built once and moved into
  // the lambda instead of being rebuilt for each frame.
  std::function<bool(const Json::Value&)> installed = IsLine(kInfo, AlreadyInstalled(version));
  return [installed = std::move(installed)](const Json::Value& frame) {
    return testsupport::IsOfType(frame, kNotification) || installed(frame);
  };
}

// An empty list gives false, so an EXPECT_FALSE on this means something only together with a check
// that the run got far enough to have logged the line.
bool Any(const std::vector<Json::Value>& frames, const std::function<bool(const Json::Value&)>& is) {
  for (const Json::Value& frame : frames) {
    if (is(frame)) return true;
  }
  return false;
}

std::size_t CountOfType(const std::vector<Json::Value>& frames, std::int32_t type) {
  std::size_t count = 0;
  for (const Json::Value& frame : frames) count += testsupport::IsOfType(frame, type) ? 1 : 0;
  return count;
}

// The error and warning lines, for failure messages.
std::string Problems(const std::vector<Json::Value>& frames) {
  // The result is empty when there was no error or warning. Otherwise it holds the messages in the
  // order received, one per line, ready to be streamed into an expectation.
  std::string lines;
  for (const Json::Value& frame : frames) {
    if (testsupport::IsOfType(frame, kLogMessage) && frame["logLevel"].asInt() <= kWarning) {
      lines += frame["logMessage"].asString() + "\n";
    }
  }
  return lines;
}

// A loopback port nobody listens on: one the system just handed out and took back.
int UnusedPort() {
  // The port in the zeroed address is 0, which asks the system to choose a free one; getsockname
  // then tells which. The socket is bound but never set to listen, and closing it gives the port
  // back, so that a connection to it is refused. If a step fails the result is 0.
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (socket >= 0 && ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (socket >= 0) ::close(socket);
  return port;
}

struct SetupRun {
  int exitCode = -1;  // -1: did not start or did not end in time
  std::string output;
};

// Runs the package to its end and returns what it printed. Both output streams go to one file in
// folder, which is read even when the run failed, so that the caller can show the text beside the
// exit code. A later run in the same folder uses the same file.
SetupRun RunSilently(const fs::path& package, const fs::path& folder) {
  const fs::path caught = folder / "setup-output";
  runtime::Process::Options options;
  options.input = runtime::Redirect::Null();
  options.output = runtime::Redirect::File(caught);
  options.error = runtime::Redirect::File(caught, true);
  runtime::Process setup;
  SetupRun run;
  // The order of the conditions matters: there is something to wait for only after a successful
  // start, and a status to ask for only once the process ended. A setup ended by a signal did not
  // exit, so it too keeps the -1.
  if (setup.Start({package.string(), "/Silent"}, options) &&
      setup.Wait(std::chrono::seconds(60)) == runtime::Process::WaitResult::Ended && setup.Status().Exited()) {
    run.exitCode = setup.Status().Code();
  }
  run.output = ReadFile(caught);
  return run;
}

// A machine of its own with the current version installed for its user by the built package.
class AutoUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping or failing an ASSERT in SetUp keeps the test body from running, so the tests below
    // can take the installed current version for granted.
    if (!fs::is_regular_file(ZK_SETUP_DIST_PACKAGE) || !fs::is_regular_file(ZK_SETUP_UPDATE_PACKAGE)) {
      GTEST_SKIP() << "no packages were built (no signing key)";
    }
    // RunSilently is given no home folder, so the data and config locations have to be in place
    // before it is called. DataHome and the manifest checks then look in the same scratch home.
    environment_.SetDataHome(DataHome());
    environment_.SetConfigHome(environment_.Home() / ".config");
    const SetupRun setup = RunSilently(ZK_SETUP_DIST_PACKAGE, environment_.Path());
    ASSERT_EQ(setup.exitCode, 0) << setup.output;
    ASSERT_TRUE(fs::is_regular_file(Program(kOwnVersion)));
  }

  fs::path DataHome() const { return environment_.Home() / ".local/share"; }
  fs::path PackageFolder() const { return DataHome() / "Programs/Zelcor/ZelcorTalkWandWebAdapter"; }
  fs::path Program(const std::string& version) const { return PackageFolder() / version / kProgramName; }
  // Where the adapter downloads to: its user's private Temp folder.
  fs::path Downloaded(const std::string& name) const { return DataHome() / "Temp" / name; }

  // The installed adapter of that version, started in its folder; the notification's language
  // follows locale.
  std::unique_ptr<AdapterProcess> Start(const std::string& locale = "C.UTF-8",
                                        const std::map<std::string, std::string>& more = {},
                                        const std::string& version = kOwnVersion) const {
    AdapterProcess::Options options;
    options.program = Program(version);
    options.workingDirectory = options.program.parent_path();
    options.environment = more;
    // Set after the caller's variables have been copied, so these three win over them. LC_ALL and
    // LC_MESSAGES take precedence over LANG and would otherwise bring in the locale of the machine
    // running the tests; an empty value counts as not set, which leaves LANG to decide.
    options.environment["LANG"] = locale;
    options.environment["LC_ALL"] = "";
    options.environment["LC_MESSAGES"] = "";
    return std::make_unique<AdapterProcess>(options);
  }

  // Registers with url as the package URL; the frames up to and including the first for which
  // done holds. The reply waits for the device to open, so the run's lines may come before it.
  static std::vector<Json::Value> Register(AdapterProcess& adapter, const std::string& url,
                                           const std::function<bool(const Json::Value&)>& done) {
    // With an empty url the request has no adapterURL member at all, which registers without
    // offering a package. Callers read the frame they waited for as the last one of the result.
    Json::Value request = Request(kGetControlDevice, kSender);
    if (!url.empty()) request["adapterURL"] = url;
    adapter.Send(request);
    return adapter.ReceiveUntil(done);
  }

  static bool IsNotification(const Json::Value& frame) { return testsupport::IsOfType(frame, kNotification); }

  // Checks the manifests of the user's browsers one by one, because an update that rewrote just
  // some of them would leave the other browsers starting the old program.
  void ExpectRegisteredWith(const std::string& version) const {
    for (const fs::path& manifest : setuptest::UserManifests(environment_.Home())) {
      EXPECT_EQ(setuptest::ManifestPath(manifest), Program(version).string()) << manifest;
    }
  }

  // Expects frames that end with the notification, as Register returns them when given
  // IsNotification. The ASSERT leaves this helper before back() is called on an empty list, but
  // the calling test goes on.
  void ExpectFailureNotification(const std::vector<Json::Value>& frames) const {
    ASSERT_FALSE(frames.empty());
    const Json::Value& notification = frames.back();
    EXPECT_EQ(notification["title"].asString(), kTitle);
    EXPECT_EQ(notification["text"].asString(), kFailureEnglish);
  }

  // Nothing of the refused package was installed or left behind.
  void ExpectNothingInstalled(const std::string& servedName) const {
    EXPECT_EQ(Listing(PackageFolder()), std::vector<std::string>{kOwnVersion});
    // symlink_status looks at the name itself and not at what it points to, so a dangling link
    // left in the Temp folder is found as well.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Downloaded(servedName)))) << servedName;
    ExpectRegisteredWith(kOwnVersion);
  }

  // A new fixture is built for each test, so no installation carries over from one to the next.
  // Within a test, the adapters are locals of the body and are gone before this is destroyed.
  setuptest::SetupTestEnvironment environment_;
};

TEST_F(AutoUpdate, APackageOfTheOwnVersionIsNotFetchedAndNobodyIsTold) {
  testsupport::LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  const std::string path = "/" + PackageName(kOwnVersion);
  server.ServeFile(path, ReadFile(ZK_SETUP_DIST_PACKAGE));
  std::unique_ptr<AdapterProcess> adapter = Start();
  std::vector<Json::Value> frames = Register(*adapter, server.Url(path), IsLine(kInfo, kUpToDate));
  // Closing the input and reading to the end collects what the adapter sends after the awaited
  // line. Counting without this could miss a late notification.
  const std::vector<Json::Value> rest = adapter->CloseInputAndDrain();
  frames.insert(frames.end(), rest.begin(), rest.end());
  EXPECT_EQ(CountOfType(frames, kNotification), 0U);
  EXPECT_TRUE(server.RequestedPaths().empty());
  EXPECT_EQ(Listing(PackageFolder()), std::vector<std::string>{kOwnVersion});
}

TEST_F(AutoUpdate, ANewerPackageIsVerifiedInstalledAndRegisteredAndTheUserToldInTheirLanguage) {
  testsupport::LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  const std::string path = "/" + PackageName(kNewVersion);
  server.ServeFile(path, ReadFile(ZK_SETUP_UPDATE_PACKAGE));
  {
    // The scope ends the old adapter before the installed files are checked and the new version is
    // started.
    std::unique_ptr<AdapterProcess> adapter = Start("de_DE.UTF-8");
    const std::vector<Json::Value> frames = Register(*adapter, server.Url(path), IsNotification);
    Json::Value expected(Json::objectValue);
    expected["senderId"] = kSender;
    expected["type"] = kNotification;
    expected["title"] = kTitle;
    expected["text"] = kSuccessGerman;
    // Comparing the whole frame also catches a missing or additional member, which comparing the
    // title and text alone would not.
    EXPECT_EQ(Compact(frames.back()), Compact(expected)) << Problems(frames);
    EXPECT_TRUE(Any(frames, IsLine(kInfo, "Upgrade of Zelcor TalkWand Web Adapter was successful.")));
  }
  EXPECT_EQ(server.RequestedPaths(), std::vector<std::string>{path});
  EXPECT_EQ(Listing(PackageFolder()), (std::vector<std::string>{kOwnVersion, kNewVersion}));
  ExpectRegisteredWith(kNewVersion);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Downloaded(PackageName(kNewVersion)))));

  // What the browser starts next time is the new version, and says so.
  std::unique_ptr<AdapterProcess> updated = Start("C.UTF-8", {}, kNewVersion);
  // No URL is passed, so this registration brings no update with it. The reply's type is the
  // request's plus one, and being the awaited frame it is the last one.
  const Json::Value reply = Register(*updated, "", [](const Json::Value& frame) {
                              return testsupport::IsOfType(frame, kGetControlDevice + 1);
                            }).back();
  const std::vector<std::string> parts = {"major", "minor", "build", "patch"};
  std::string reported;
  for (const std::string& part : parts) {
    reported += (reported.empty() ? "" : ".") + std::to_string(reply["adapterVersion"][part].asUInt());
  }
  EXPECT_EQ(reported, kNewVersion) << Compact(reply);
}

TEST_F(AutoUpdate, TwoRegistrationsInQuickSuccessionUpdateOnce) {
  testsupport::LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  const std::string path = "/" + PackageName(kNewVersion);
  server.ServeFile(path, ReadFile(ZK_SETUP_UPDATE_PACKAGE));
  std::unique_ptr<AdapterProcess> adapter = Start();
  Json::Value request = Request(kGetControlDevice, kSender);
  request["adapterURL"] = server.Url(path);
  // Both requests are sent before anything is read, so the second does not wait for the outcome of
  // the first. One notification and one requested path, counted after draining, show that the
  // second led to no further download.
  adapter->Send(request);
  adapter->Send(request);
  std::vector<Json::Value> frames = adapter->ReceiveUntil(IsNotification);
  const std::vector<Json::Value> rest = adapter->CloseInputAndDrain();
  frames.insert(frames.end(), rest.begin(), rest.end());
  EXPECT_EQ(CountOfType(frames, kNotification), 1U) << Problems(frames);
  EXPECT_EQ(server.RequestedPaths(), std::vector<std::string>{path});
  ExpectRegisteredWith(kNewVersion);
}

// An adapter older than the newest installed one (another profile's, or one that just updated)
// gets the URL of that version with every registration: it is the good end of an update.
TEST_F(AutoUpdate, AnOlderAdapterGivenTheVersionInstalledBesideItFetchesNothingAndTellsNobody) {
  // The newer package is installed before the adapter starts, so that the older one, which Start
  // chooses by default, finds it beside itself from the beginning.
  const SetupRun newer = RunSilently(ZK_SETUP_UPDATE_PACKAGE, environment_.Path());
  ASSERT_EQ(newer.exitCode, 0) << newer.output;
  testsupport::LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  const std::string path = "/" + PackageName(kNewVersion);
  server.ServeFile(path, ReadFile(ZK_SETUP_UPDATE_PACKAGE));
  std::unique_ptr<AdapterProcess> adapter = Start();
  // EndsTheRun also stops at a notification, so an unwanted one fails the count below at once
  // instead of holding up the test until the wait runs out.
  std::vector<Json::Value> frames = Register(*adapter, server.Url(path), EndsTheRun(kNewVersion));
  const std::vector<Json::Value> rest = adapter->CloseInputAndDrain();
  frames.insert(frames.end(), rest.begin(), rest.end());
  EXPECT_TRUE(Any(frames, IsLine(kInfo, AlreadyInstalled(kNewVersion)))) << Problems(frames);
  EXPECT_EQ(CountOfType(frames, kNotification), 0U) << Problems(frames);
  EXPECT_TRUE(server.RequestedPaths().empty());
  EXPECT_EQ(Listing(PackageFolder()), (std::vector<std::string>{kOwnVersion, kNewVersion}));
  ExpectRegisteredWith(kNewVersion);
}

// Two profiles of one user start their adapters and register with the newer package's URL at the
// same moment: one run installs it, the other waits for that run and then finds it installed.
class TwoAdaptersAtOnce : public AutoUpdate, public ::testing::WithParamInterface<int> {};

TEST_P(TwoAdaptersAtOnce, OneInstallsTheOtherEndsQuietlyAndNeitherFails) {
  testsupport::LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  const std::string path = "/" + PackageName(kNewVersion);
  server.ServeFile(path, ReadFile(ZK_SETUP_UPDATE_PACKAGE));
  std::unique_ptr<AdapterProcess> adapters[] = {Start(), Start()};
  Json::Value request = Request(kGetControlDevice, kSender);
  request["adapterURL"] = server.Url(path);
  // Both get the request before either is read from; reading one to its end first would let it
  // finish its update alone.
  for (const auto& adapter : adapters) adapter->Send(request);

  // Which adapter wins is left open, so the outcomes are added up over both: one success, one that
  // found the version installed, and no failure. A single requested path then shows that the
  // second did not download the package as well.
  std::size_t successes = 0;
  std::size_t failures = 0;
  std::size_t quiet = 0;
  std::string problems;
  for (const auto& adapter : adapters) {
    std::vector<Json::Value> frames = adapter->ReceiveUntil(EndsTheRun(kNewVersion));
    const std::vector<Json::Value> rest = adapter->CloseInputAndDrain();
    frames.insert(frames.end(), rest.begin(), rest.end());
    for (const Json::Value& frame : frames) {
      if (!IsNotification(frame)) continue;
      successes += frame["text"].asString() == kSuccessEnglish ? 1 : 0;
      failures += frame["text"].asString() == kFailureEnglish ? 1 : 0;
    }
    quiet += Any(frames, IsLine(kInfo, AlreadyInstalled(kNewVersion))) ? 1 : 0;
    problems += Problems(frames);
    EXPECT_EQ(adapter->WaitForExit(), std::optional<int>(0));
  }
  EXPECT_EQ(failures, 0U) << problems;
  EXPECT_EQ(successes, 1U) << problems;
  EXPECT_EQ(quiet, 1U) << problems;
  EXPECT_EQ(server.RequestedPaths(), std::vector<std::string>{path});
  ExpectRegisteredWith(kNewVersion);
  // Comparing the beginning of the name also finds a leftover with something appended to the
  // package name.
  for (const std::string& name : Listing(DataHome() / "Temp")) {
    EXPECT_FALSE(name.starts_with(PackageName(kNewVersion))) << "a download was left behind: " << name;
  }
}

// The test does not read its parameter: the values 0 to 4 repeat the race five times, each with a
// fresh installation, as the order of the two adapters can differ from run to run.
INSTANTIATE_TEST_SUITE_P(Trials, TwoAdaptersAtOnce, ::testing::Range(0, 5));

// Whatever is wrong with the bytes, they never run: the update fails as a security problem.
TEST_F(AutoUpdate, APackageThatIsNotTheSignedNewerOneIsRefusedAndNeverRun) {
  const std::string good = ReadFile(ZK_SETUP_UPDATE_PACKAGE);
  // The sizes are unsigned, so a package shorter than its trailer would make the subtraction below
  // wrap round to a huge length and leave the bytes uncut.
  ASSERT_GT(good.size(), package::kTrailerSize);
  const std::string unsigned_ = good.substr(0, good.size() - package::kTrailerSize);

  std::string changed = good;
  // Flipping the lowest bit is certain to change the byte while leaving the size as it was, so the
  // contents alone can give the package away.
  changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x01);

  const fs::path foreignFile = environment_.Path() / "foreign.run";
  WriteFile(foreignFile, unsigned_);
  const std::optional<package::KeyPair> otherKey = package::GenerateKeyPair();
  ASSERT_TRUE(otherKey);
  std::array<std::uint32_t, 4> newVersion{};
  ASSERT_EQ(std::sscanf(kNewVersion, "%u.%u.%u.%u", &newVersion[0], &newVersion[1], &newVersion[2], &newVersion[3]), 4);
  // The foreign signature names the same version as the real one, so the key is the one thing
  // wrong in this case. Signing works on a file, which is why the stripped package is written out
  // and read back for the table.
  ASSERT_TRUE(package::AppendSignature(foreignFile, newVersion, *otherKey));

  struct Case {
    const char* what;
    std::string bytes;
    std::string servedAs;
  };
  // The last case serves the untouched package: its signature is good, but the name in the URL is
  // one build higher than the version signed. That stops an older signed package from passing for
  // a newer one.
  const Case cases[] = {
      {"one byte changed amid the payload", changed, PackageName(kNewVersion)},
      {"unsigned", unsigned_, PackageName(kNewVersion)},
      {"signed by another key", ReadFile(foreignFile), PackageName(kNewVersion)},
      {"signed as another version than the URL names", good, PackageName(NextBuild(kNewVersion))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::LoopbackServer server;
    ASSERT_TRUE(server.Valid());
    server.ServeFile("/" + c.servedAs, c.bytes);
    std::unique_ptr<AdapterProcess> adapter = Start();
    const std::vector<Json::Value> frames = Register(*adapter, server.Url("/" + c.servedAs), IsNotification);
    EXPECT_TRUE(Any(frames, IsLine(kError, kSecurityProblem))) << Problems(frames);
    // The installing line is what marks the start of a setup, so its absence shows that the
    // refusal came first. The single request below shows that the package was fetched once and not
    // tried again.
    EXPECT_FALSE(Any(frames, IsLine(kInfo, kInstalling)));
    ExpectFailureNotification(frames);
    EXPECT_EQ(server.RequestedPaths().size(), 1U);
    // Besides checking this case, it makes sure the next one starts from the same installation, as
    // the cases share one home.
    ExpectNothingInstalled(c.servedAs);
  }
}

TEST_F(AutoUpdate, AFailedDownloadIsReportedByItsCauseAndInstallsNothing) {
  const std::string name = PackageName(kNewVersion);
  const std::string path = "/" + name;
  const std::string package = ReadFile(ZK_SETUP_UPDATE_PACKAGE);
  const std::string nonLoopback = testsupport::NonLoopbackAddress();

  // Keeps the server alive for as long as its URL is in use; server is null where nothing is meant
  // to listen.
  struct Served {
    std::unique_ptr<testsupport::LoopbackServer> server;
    std::string url;
  };
  // serve is a function so that a server starts when its case runs. With requested false the
  // server must have seen no request; true adds no check.
  struct Case {
    const char* what;
    std::function<Served()> serve;
    std::map<std::string, std::string> environment;
    const char* error;
    bool requested;
  };
  const std::vector<Case> cases = {
      {"no such file",
       [&] {
         auto server = std::make_unique<testsupport::LoopbackServer>();
         server->ServeStatus(path, 404);
         // The URL is read before the return, because the move there leaves server null.
         const std::string url = server->Url(path);
         return Served{std::move(server), url};
       },
       {},
       "Download failed. File not found.",
       true},
      {"nobody listening",
       [&] {
         return Served{nullptr, "http://127.0.0.1:" + std::to_string(UnusedPort()) + path};
       },
       {},
       "Download failed. Could not connect.",
       false},
      {"a certificate nobody vouches for",
       [&] {
         // The certificate is refused while the connection is being secured, before any HTTP
         // request is sent, so no path may show up at the server.
         auto server = std::make_unique<testsupport::LoopbackServer>(testsupport::TestCertificates::Untrusted());
         server->ServeFile(path, package);
         const std::string url = server->Url(path);
         return Served{std::move(server), url};
       },
       {},
       "Download failed. Invalid certificate.",
       false},
      {"a server that stops sending",
       [&] {
         // The stall time is set to 2 seconds for this case, so that it does not have to sit out
         // the default.
         auto server = std::make_unique<testsupport::LoopbackServer>();
         server->ServeStall(path, package.size(), 64 * 1024);
         const std::string url = server->Url(path);
         return Served{std::move(server), url};
       },
       {{"ZELCOR_UPDATE_STALL_SECONDS", "2"}},
       "Download failed. Connection timeout.",
       true},
  };
  // Pointers let the optional case join the others without a copy. They stay valid because cases
  // is const and, like outside, lives until the test ends.
  std::vector<const Case*> run;
  for (const Case& c : cases) run.push_back(&c);
  // Plain http leaves this machine unprotected only on loopback; to any other address of it the
  // request is never made.
  const Case outside{"plain http to another address of this machine",
                     [&] {
                       auto server = std::make_unique<testsupport::LoopbackServer>(std::nullopt, "0.0.0.0");
                       server->ServeFile(path, package);
                       const std::string url = server->Url(path, nonLoopback);
                       return Served{std::move(server), url};
                     },
                     {},
                     kSecurityProblem,
                     false};
  if (!nonLoopback.empty()) run.push_back(&outside);

  for (const Case* c : run) {
    SCOPED_TRACE(c->what);
    // Declared before the adapter and so destroyed after it: the server is there for the adapter's
    // whole life.
    Served served = c->serve();
    if (served.server) {
      ASSERT_TRUE(served.server->Valid());
    }
    std::unique_ptr<AdapterProcess> adapter = Start("C.UTF-8", c->environment);
    const std::vector<Json::Value> frames = Register(*adapter, served.url, IsNotification);
    EXPECT_TRUE(Any(frames, IsLine(kError, c->error))) << Problems(frames);
    ExpectFailureNotification(frames);
    if (served.server && !c->requested) {
      EXPECT_TRUE(served.server->RequestedPaths().empty());
    }
    ExpectNothingInstalled(name);
  }
  // Comes last so that the other cases have run by then; the skip just records that one was left
  // out.
  if (nonLoopback.empty()) GTEST_SKIP() << "plain http to another address: this machine has no other address";
}

TEST_F(AutoUpdate, ACentralDeploymentOnlyWarnsAndTouchesNothing) {
  WriteFile(PackageFolder() / kOwnVersion / "AdapterAutoUpdate.cfg", "AdminSetup = 1\n");
  // An older version folder that an ordinary run would clear away, as the next test shows. Here it
  // has to survive.
  fs::create_directories(PackageFolder() / "1.0.1.0");
  testsupport::LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  const std::string path = "/" + PackageName(kNewVersion);
  server.ServeFile(path, ReadFile(ZK_SETUP_UPDATE_PACKAGE));
  std::unique_ptr<AdapterProcess> adapter = Start();
  std::vector<Json::Value> frames = Register(
      *adapter, server.Url(path),
      IsLine(kWarning, "Adapter auto-update is not possible due to 'Central Deployment' installation of the Adapter."));
  const std::vector<Json::Value> rest = adapter->CloseInputAndDrain();
  frames.insert(frames.end(), rest.begin(), rest.end());
  EXPECT_FALSE(Any(frames, IsLine(kInfo, "Checking for outdated Adapter packages.")));
  EXPECT_EQ(CountOfType(frames, kNotification), 0U);
  EXPECT_TRUE(server.RequestedPaths().empty());
  EXPECT_EQ(Listing(PackageFolder()), (std::vector<std::string>{"1.0.1.0", kOwnVersion}));
}

TEST_F(AutoUpdate, OlderVersionFoldersBesideTheRunningOneAreRemovedAndNothingElse) {
  for (const char* folder : {"1.0.1.0", "1.0.2.0", "1.0.9.0", "notes"}) {
    WriteFile(PackageFolder() / folder / "kept-or-not", folder);
  }
  WriteFile(PackageFolder() / "readme.txt", "a file");
  testsupport::TempFolder elsewhere("zk-update-link");
  WriteFile(elsewhere / "target" / "stays", "untouched");
  // The link leads out of the package folder. The cleanup may neither remove it nor follow it and
  // delete what it points to.
  fs::create_directory_symlink(elsewhere / "target", PackageFolder() / "current");

  std::unique_ptr<AdapterProcess> adapter = Start();
  // The URL names the version already running, so nothing is fetched and no server is needed. The
  // deletion is logged before the awaited line and is therefore among these frames.
  const std::vector<Json::Value> frames =
      Register(*adapter, "http://127.0.0.1:9/" + PackageName(kOwnVersion), IsLine(kInfo, kUpToDate));
  EXPECT_TRUE(Any(frames, IsLine(kInfo, "Deleted outdated Adapter packages.")));
  std::vector<std::string> kept{kOwnVersion, "1.0.9.0", "current", "notes", "readme.txt"};
  // Where the installed version falls among the other names depends on the build, so the expected
  // list is sorted instead of written in order.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Listing(PackageFolder()), kept);
  EXPECT_EQ(ReadFile(elsewhere / "target" / "stays"), "untouched");
  EXPECT_EQ(ReadFile(PackageFolder() / "1.0.9.0" / "kept-or-not"), "1.0.9.0");
}

// The program of a build tree is no installation: nothing beside its folder belongs to it. A copy
// of the built program in a tree of the same shape stands in for the real build tree, which a
// fault here would wipe.
TEST_F(AutoUpdate, AnAdapterRunFromABuildTreeRemovesNothing) {
  testsupport::TempFolder tree("zk-update-build-tree");
  const fs::path build = tree / "build";
  const fs::path program = AdapterProcess::CopyProgramTo(build / "bin");
  for (const char* sibling : {"lib", "dist", "1.0.1.0"}) {
    WriteFile(build / sibling / "kept", sibling);
  }
  AdapterProcess::Options options;
  // Start would run the installed program, so the options are filled in here to run the copy in
  // the tree.
  options.program = program;
  options.workingDirectory = program.parent_path();
  AdapterProcess adapter(options);
  const std::vector<Json::Value> frames =
      Register(adapter, "http://127.0.0.1:9/" + PackageName(kOwnVersion), IsLine(kInfo, kUpToDate));
  EXPECT_FALSE(Any(frames, IsLine(kInfo, "Deleted outdated Adapter packages.")));
  EXPECT_EQ(Listing(build), (std::vector<std::string>{"1.0.1.0", "bin", "dist", "lib"}));
}

// The browser closing the port ends the adapter even while a download hangs, without waiting for
// the stall time (60 s by default, three times the guard of each wait here).
TEST_F(AutoUpdate, TheEndOfInputEndsTheAdapterDuringAStalledDownload) {
  testsupport::LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  const std::string path = "/" + PackageName(kNewVersion);
  server.ServeStall(path, fs::file_size(ZK_SETUP_UPDATE_PACKAGE), 64 * 1024);
  std::unique_ptr<AdapterProcess> adapter = Start();
  Register(*adapter, server.Url(path), [&](const Json::Value& frame) {
    return testsupport::IsOfType(frame, kLogMessage) &&
           frame["logMessage"].asString().starts_with("Downloading " + server.Url(path) + " to ");
  });
  // The log line alone does not prove that the server was reached. Waiting for the request as well
  // makes sure the input is closed during the download and not before it.
  ASSERT_TRUE(Eventually([&] { return !server.RequestedPaths().empty(); }));
  const std::vector<Json::Value> rest = adapter->CloseInputAndDrain();
  EXPECT_EQ(CountOfType(rest, kNotification), 0U) << "nobody to tell once the port closed";
  EXPECT_EQ(adapter->WaitForExit(), std::optional<int>(0));
  ExpectNothingInstalled(PackageName(kNewVersion));
}

// A setup that has started is the user's update: the adapter ending does not stop it.
TEST_F(AutoUpdate, ASetupAlreadyStartedFinishesAfterTheAdapterEnded) {
  testsupport::LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  const std::string path = "/" + PackageName(kNewVersion);
  server.ServeFile(path, ReadFile(ZK_SETUP_UPDATE_PACKAGE));
  std::unique_ptr<AdapterProcess> adapter = Start();
  const std::vector<Json::Value> frames = Register(*adapter, server.Url(path), IsLine(kInfo, kInstalling));
  // Makes sure the wait ended at the installing line. Closing the input any earlier would end a
  // run whose setup had not started, and the test would show nothing.
  ASSERT_TRUE(IsLine(kInfo, kInstalling)(frames.back())) << Problems(frames);
  adapter->CloseInputAndDrain();
  EXPECT_EQ(adapter->WaitForExit(), std::optional<int>(0));
  // The setup writes one host manifest after the other, all after the files.
  EXPECT_TRUE(Eventually([&] {
    // With the adapter gone nothing reports the end of the setup, so the manifests are polled. A
    // single one still naming the old program means it is not done yet.
    for (const fs::path& manifest : setuptest::UserManifests(environment_.Home())) {
      if (setuptest::ManifestPath(manifest) != Program(kNewVersion).string()) return false;
    }
    return true;
  }));
  // Repeats the comparison so that a failure names the manifest and the path it holds, which the
  // polling above cannot tell.
  ExpectRegisteredWith(kNewVersion);
  EXPECT_TRUE(fs::is_regular_file(Program(kNewVersion)));
}

}  // namespace
