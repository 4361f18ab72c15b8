/*
 * Runs real downloads from servers started by the tests, over plain HTTP and over TLS, and checks
 * the result code, the file left at the target, the progress calls and the paths the servers were
 * asked for. The fixture holds a temporary folder, a target path inside it, a recording callback
 * and options that trust the test authority. A test sets up a route, adjusts the options or the
 * callback's answer, and then starts the download, which has ended by the time the call returns.
 * Parameterised suites cover served addresses, failing routes and refused certificates; single
 * tests cover redirects, proxies, cancelling, links, limits and descriptors.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LoopbackServer.h"
#include "ScopedEnvironment.h"
#include "ShellScratch.h"
#include "TempFolder.h"
#include "TestCertificates.h"
#include "download/ResultCodes.h"
#include "download/UrlDownload.h"
#include "runtime/FileDescriptor.h"

namespace {

namespace fs = std::filesystem;
using shell_test::ReadFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::LoopbackServer;
using testsupport::TestCertificates;
using testsupport::TlsIdentity;

// The status numbers are written out here rather than taken from the library, so a change in what
// the callback receives makes the comparisons fail.
constexpr std::uint32_t kDownloadingData = 5;
constexpr std::uint32_t kEndDownloadData = 6;

// Keeps a record of the progress calls for the checks afterwards and lets a test choose what the
// download is told in return. There is no lock around the records, so tests read them once the
// download has returned.
class RecordingCallback : public download::IBindStatusCallback {
 public:
  struct Call {
    std::uint32_t progress;
    std::uint32_t progressMax;
    std::uint32_t status;
    // Holds whether a text came with the call instead of the pointer, so the checks do not depend
    // on how long the caller's text lives.
    bool hasText;
    // Taken from the steady clock because the interval test subtracts these times, and a change of
    // the wall clock must not disturb it.
    std::chrono::steady_clock::time_point at;
  };

  std::int32_t OnProgress(std::uint32_t progress, std::uint32_t progressMax, std::uint32_t statusCode,
                          const char* statusText) override {
    // The call is recorded before it is answered, so the size passed to the answer already counts
    // it and the first call is number 1. The record also stays when the answer throws.
    calls.push_back({progress, progressMax, statusCode, statusText != nullptr, std::chrono::steady_clock::now()});
    return answer ? answer(calls.size()) : download::kOk;
  }

  std::vector<Call> calls;
  // The result of the n-th call (from 1); S_OK when unset.
  std::function<std::int32_t(std::size_t)> answer;
};

// Bytes that differ from one offset to the next, so a shifted or repeated chunk shows.
std::string Pattern(std::size_t size) {
  std::string content(size, '\0');
  // Steps of 7 alone would repeat after 256 bytes; the added i / 251 breaks that. Offset 0 gives
  // 0, while offset 256 gives 1792 + 1, which is 1 after the mask, so a chunk moved by 256 bytes
  // still shows.
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return content;
}

// Looks at the directory entry itself, so a link whose target is gone still counts as existing. A
// status that cannot be read comes out as not existing instead of throwing.
bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// Base of the parameterised suites below as well. googletest builds a new fixture for each test,
// so changed options, recorded calls and the folder do not carry over to the next one.
class UrlDownloadTest : public ::testing::Test {
 protected:
  UrlDownloadTest() { options_.caFile = TestCertificates::CaFile(); }

  // Passes the fixture's members as they are at the moment of the call, so options and target have
  // to be changed before it. The default token belongs to no stop source and therefore can never
  // ask for a stop.
  std::int32_t Download(const std::string& url, std::stop_token stop = {}) {
    return download::URLDownloadToFile(url, target_, &callback_, options_, std::move(stop));
  }

  // Has to stay declared before the target path, whose initialiser uses it; members are
  // initialised in the order of their declaration.
  testsupport::TempFolder folder_{"zk-download"};
  fs::path target_ = folder_ / "ZelcorTalkWandWebAdapterSetup_1.2.30.4.exe";
  RecordingCallback callback_;
  download::DownloadOptions options_;
};

struct ServedCase {
  const char* name;
  bool tls;
  const char* host;
};
// ctest lists a case by its name rather than by its bytes.
void PrintTo(const ServedCase& c, std::ostream* out) {
  *out << c.name;
}

class UrlDownloadServedTest : public UrlDownloadTest, public ::testing::WithParamInterface<ServedCase> {};

// Sets the process's umask for the test's duration.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, which is what the destructor puts back. The mask belongs
  // to the whole process, so files made by other threads in the meantime are affected too.
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

// Covers the successful path for HTTP and TLS, by address and by name: the content, the type and
// mode of the file, and a last callback that carries the full size.
TEST_P(UrlDownloadServedTest, WritesTheWholeFileWithMode0700AndReportsItsEnd) {
  LoopbackServer server(GetParam().tls ? std::optional(TestCertificates::Server()) : std::nullopt);
  ASSERT_TRUE(server.Valid());
  // 307217 bytes: enough to arrive in several pieces, with a length that is no round block size,
  // so a lost last piece would show.
  const std::string content = Pattern(300 * 1024 + 17);
  server.ServeFile("/packages/Setup.exe", content);

  {
    // A umask that would take the owner's execute bit: the mode is set, not requested.
    const ScopedUmask mask(0177);
    // With this mask, creating the file with 0700 gives 0700 & ~0177 = 0600, so the mode check
    // below passes only if the mode is also set explicitly.
    ASSERT_EQ(Download(server.Url("/packages/Setup.exe", GetParam().host)), download::kOk);
  }

  EXPECT_EQ(ReadFile(target_), content);
  struct stat info {};
  // lstat does not follow links, so the type and mode checked are those of the entry at the target
  // path itself.
  ASSERT_EQ(::lstat(target_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The mask 07777 takes in the set-user-id, set-group-id and sticky bits as well, so none of
  // those may be set either.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_FALSE(callback_.calls.empty());
  const auto& last = callback_.calls.back();
  EXPECT_EQ(last.status, kEndDownloadData);
  EXPECT_EQ(last.progress, content.size());
  EXPECT_EQ(last.progressMax, content.size());
  EXPECT_FALSE(last.hasText);
  EXPECT_THAT(server.RequestedPaths(), ElementsAre("/packages/Setup.exe"));
}

// The names produced here become part of the test names, for which googletest accepts only
// letters, digits and underscores and requires them to be unique.
INSTANTIATE_TEST_SUITE_P(Servers, UrlDownloadServedTest,
                         ::testing::Values(ServedCase{"HttpLoopbackAddress", false, "127.0.0.1"},
                                           ServedCase{"HttpLocalhost", false, "localhost"},
                                           ServedCase{"HttpsLoopbackAddress", true, "127.0.0.1"},
                                           ServedCase{"HttpsLocalhost", true, "localhost"}),
                         [](const ::testing::TestParamInfo<ServedCase>& param) {
                           return std::string(param.param.name);
                         });

// A route that fails, and what the download then ends with; the target never stays behind, even
// where a file of that name was there before.
struct FailureCase {
  const char* name;
  bool tls;
  std::function<void(LoopbackServer&)> serve;
  std::int32_t code;
  // Empty for the cases that run with the default options, which is why the test checks it before
  // calling it.
  std::function<void(download::DownloadOptions&)> adjust = {};
};
void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

class UrlDownloadFailureTest : public UrlDownloadTest, public ::testing::WithParamInterface<FailureCase> {};

// The older file at the target makes the final check meaningful: without it, a download that
// failed before touching the target would look the same as one that cleaned up. The recorded
// request shows that the failure came after the server was reached.
TEST_P(UrlDownloadFailureTest, EndsWithItsCodeAndLeavesNoFile) {
  const FailureCase& c = GetParam();
  LoopbackServer server(c.tls ? std::optional(TestCertificates::Server()) : std::nullopt);
  ASSERT_TRUE(server.Valid());
  c.serve(server);
  if (c.adjust) c.adjust(options_);
  { std::ofstream(target_) << "an older download"; }

  EXPECT_EQ(Download(server.Url("/Setup.exe")), c.code);

  EXPECT_FALSE(Exists(target_));
  EXPECT_FALSE(server.RequestedPaths().empty());
  // Progress may have been reported before the failure, so calls are allowed, but none of them may
  // announce the end. With no calls at all the loop passes.
  for (const auto& call : callback_.calls) EXPECT_EQ(call.status, kDownloadingData);
}

// Built on first use and then shared, so the lambdas of the size cases can serve it and derive
// their limit from the same 262144 bytes without capturing anything.
const std::string& Body() {
  static const std::string body = Pattern(256 * 1024);
  return body;
}

// The two size cases set the limit one byte below the body, 262143 against 262144. In one the
// length is announced, in the other it is not, so the excess can show only from the bytes that
// arrive. Both have to end with the same code.
INSTANTIATE_TEST_SUITE_P(
    Routes, UrlDownloadFailureTest,
    ::testing::Values(
        FailureCase{"NotFound", false, [](LoopbackServer& s) { s.ServeStatus("/Setup.exe", 404); },
                    download::kObjectNotFound},
        FailureCase{"Gone", true, [](LoopbackServer& s) { s.ServeStatus("/Setup.exe", 410); },
                    download::kObjectNotFound},
        FailureCase{"Unauthorized", true, [](LoopbackServer& s) { s.ServeStatus("/Setup.exe", 401); },
                    download::kAuthenticationRequired},
        FailureCase{"BadRequest", false, [](LoopbackServer& s) { s.ServeStatus("/Setup.exe", 400); },
                    download::kInvalidRequest},
        FailureCase{"ServerError", true, [](LoopbackServer& s) { s.ServeStatus("/Setup.exe", 500); },
                    download::kDownloadFailure},
        FailureCase{"RedirectWithoutLocation", false, [](LoopbackServer& s) { s.ServeStatus("/Setup.exe", 302); },
                    download::kDownloadFailure},
        FailureCase{"RedirectToPlainHttp", true,
                    [](LoopbackServer& s) {
                      // The address is loopback, which plain HTTP may use when it is asked for
                      // directly, as in the served cases. Reached through a redirect it is
                      // refused, so this case checks the rule for redirects and not the one for
                      // addresses.
                      s.ServeRedirect("/Setup.exe", "http://127.0.0.1:" + std::to_string(s.Port()) + "/plain");
                    },
                    download::kRedirectFailed},
        FailureCase{"RedirectLoop", true, [](LoopbackServer& s) { s.ServeRedirect("/Setup.exe", "/Setup.exe"); },
                    download::kRedirectFailed},
        FailureCase{"CutShort", false, [](LoopbackServer& s) { s.ServeCut("/Setup.exe", 100000, 40000); },
                    download::kDataNotAvailable},
        FailureCase{"CutShortOverTls", true, [](LoopbackServer& s) { s.ServeCut("/Setup.exe", 100000, 40000); },
                    download::kDataNotAvailable},
        FailureCase{"AnnouncedTooLarge", true, [](LoopbackServer& s) { s.ServeFile("/Setup.exe", Body()); },
                    download::kDownloadFailure,
                    [](download::DownloadOptions& o) { o.limits.maxBytes = Body().size() - 1; }},
        FailureCase{"ArrivesTooLarge", false,
                    [](LoopbackServer& s) { s.ServeFile("/Setup.exe", Body(), {.announceLength = false}); },
                    download::kDownloadFailure,
                    [](download::DownloadOptions& o) { o.limits.maxBytes = Body().size() - 1; }},
        // libcurl averages the speed over its last seconds: one byte is below 1 byte/s after a second.
        FailureCase{"Stalled", false, [](LoopbackServer& s) { s.ServeStall("/Setup.exe", 100000, 1); },
                    download::kConnectionTimeout,
                    [](download::DownloadOptions& o) { o.limits.stallTime = std::chrono::seconds(2); }}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

// Checks the throttling of progress calls from both sides: far fewer calls than chunks, and no two
// progress calls closer together than the interval.
TEST_F(UrlDownloadTest, ReportsProgressAtMostOncePerIntervalAndTheWholeSizeAtTheEnd) {
  LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  constexpr std::size_t kChunk = 64 * 1024;
  const std::string content = Pattern(4 * 1024 * 1024);
  // 4 MiB in chunks of 64 KiB makes 64 chunks; with 10 ms between them the transfer takes roughly
  // 640 ms, long enough for several intervals of 100 ms.
  server.ServeFile("/Setup.exe", content, {.chunkBytes = kChunk, .pause = std::chrono::milliseconds(10)});
  options_.limits.progressInterval = std::chrono::milliseconds(100);
  const auto start = std::chrono::steady_clock::now();

  ASSERT_EQ(Download(server.Url("/Setup.exe")), download::kOk);

  const auto& calls = callback_.calls;
  const std::size_t chunks = content.size() / kChunk;
  ASSERT_GE(calls.size(), 2u);
  // 64 / 4 = 16 is the bound, while about six progress calls and the final one are expected. The
  // gap leaves room for a slow machine, yet one call for each chunk would fail.
  EXPECT_LT(calls.size(), chunks / 4);
  auto previous = start;
  std::uint32_t previousProgress = 0;
  // Stops before the last call, because the end report is not held to the interval. The first pass
  // measures from the start of the download, so the first report has to wait out an interval too.
  // The size check above guarantees at least one pass.
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
    EXPECT_EQ(calls[i].status, kDownloadingData);
    EXPECT_EQ(calls[i].progressMax, content.size());
    EXPECT_FALSE(calls[i].hasText);
    EXPECT_GE(calls[i].at - previous, options_.limits.progressInterval) << "call " << i;
    // Starting from 0, this requires the first report to carry some bytes and later ones to grow
    // strictly, so a repeated value fails.
    EXPECT_GT(calls[i].progress, previousProgress);
    previous = calls[i].at;
    previousProgress = calls[i].progress;
  }
  EXPECT_EQ(calls.back().status, kEndDownloadData);
  EXPECT_EQ(calls.back().progress, content.size());
  EXPECT_EQ(calls.back().progressMax, content.size());
  EXPECT_EQ(ReadFile(target_), content);
}

// Without an announced length the maximum is reported as 0 while data arrives; the last call then
// gives the received size as both progress and maximum.
TEST_F(UrlDownloadTest, UnknownSizeIsReportedAsZeroUntilTheEnd) {
  LoopbackServer server(TestCertificates::Server());
  ASSERT_TRUE(server.Valid());
  const std::string content = Pattern(512 * 1024);
  server.ServeFile("/Setup.exe", content, {.chunkBytes = 32 * 1024, .announceLength = false});
  // An interval of zero removes the throttling, so that a progress call is made before the short
  // transfer is over; the checks need one besides the end report.
  options_.limits.progressInterval = std::chrono::milliseconds(0);

  ASSERT_EQ(Download(server.Url("/Setup.exe")), download::kOk);

  ASSERT_GE(callback_.calls.size(), 2u);
  EXPECT_EQ(callback_.calls.front().status, kDownloadingData);
  EXPECT_EQ(callback_.calls.front().progressMax, 0u);
  EXPECT_EQ(callback_.calls.back().status, kEndDownloadData);
  EXPECT_EQ(callback_.calls.back().progress, content.size());
  EXPECT_EQ(callback_.calls.back().progressMax, content.size());
  EXPECT_EQ(ReadFile(target_), content);
}

// Follows a chain of two redirects: from plain HTTP to the TLS server with an absolute address,
// then within that server with a path alone. The lists of requested paths prove that each step was
// taken once and in order.
TEST_F(UrlDownloadTest, FollowsRedirectsToHttpsOnly) {
  LoopbackServer secure(TestCertificates::Server());
  LoopbackServer plain;
  ASSERT_TRUE(secure.Valid() && plain.Valid());
  const std::string content = Pattern(4096);
  secure.ServeFile("/packages/Setup.exe", content);
  secure.ServeRedirect("/latest", "/packages/Setup.exe", 301);
  plain.ServeRedirect("/Setup.exe", secure.Url("/latest"), 307);

  ASSERT_EQ(Download(plain.Url("/Setup.exe")), download::kOk);

  EXPECT_EQ(ReadFile(target_), content);
  EXPECT_THAT(plain.RequestedPaths(), ElementsAre("/Setup.exe"));
  EXPECT_THAT(secure.RequestedPaths(), ElementsAre("/latest", "/packages/Setup.exe"));
}

struct CertificateCase {
  const char* name;
  TlsIdentity (*identity)();
  bool trustTestAuthority;
  // More than one code is accepted where the failure may be classed either as a bad certificate or
  // as a general security problem; the other cases name a single code.
  std::vector<std::int32_t> codes;
};
void PrintTo(const CertificateCase& c, std::ostream* out) {
  *out << c.name;
}

class UrlDownloadCertificateTest : public UrlDownloadTest, public ::testing::WithParamInterface<CertificateCase> {};

// The served file is ready to be fetched, so the missing file and the empty request list show that
// the download stopped at the handshake, before any path was sent.
TEST_P(UrlDownloadCertificateTest, RefusesAServerItCannotVerify) {
  const CertificateCase& c = GetParam();
  LoopbackServer server(c.identity());
  ASSERT_TRUE(server.Valid());
  server.ServeFile("/Setup.exe", Pattern(1024));
  // Without this file the test authority is unknown, and a certificate it issued has to be refused
  // like a stranger's.
  if (!c.trustTestAuthority) options_.caFile.clear();

  EXPECT_THAT(Download(server.Url("/Setup.exe")), ::testing::AnyOfArray(c.codes));

  EXPECT_FALSE(Exists(target_));
  EXPECT_THAT(server.RequestedPaths(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, UrlDownloadCertificateTest,
    ::testing::Values(
        CertificateCase{"SelfSigned", &TestCertificates::Untrusted, true, {download::kInvalidCertificate}},
        CertificateCase{
            "TestAuthorityUnknownToTheSystem", &TestCertificates::Server, false, {download::kInvalidCertificate}},
        CertificateCase{"AnotherHostName",
                        &TestCertificates::OtherHost,
                        true,
                        {download::kInvalidCertificate, download::kSecurityProblem}}),
    [](const ::testing::TestParamInfo<CertificateCase>& param) { return std::string(param.param.name); });

// A configured authority file that cannot be read must end the download. Falling back to other
// authorities, or to no check at all, would show as another code or as a request.
TEST_F(UrlDownloadTest, AnUnreadableAuthorityFileIsACertificateFailure) {
  LoopbackServer server(TestCertificates::Server());
  ASSERT_TRUE(server.Valid());
  server.ServeFile("/Setup.exe", Pattern(1024));
  options_.caFile = folder_ / "missing-ca.pem";

  EXPECT_EQ(Download(server.Url("/Setup.exe")), download::kInvalidCertificate);
  EXPECT_THAT(server.RequestedPaths(), IsEmpty());
}

TEST_F(UrlDownloadTest, APortNobodyListensOnCannotConnect) {
  std::vector<std::string> urls;
  {
    LoopbackServer plain;
    LoopbackServer secure(TestCertificates::Server());
    ASSERT_TRUE(plain.Valid() && secure.Valid());
    // Both servers are needed just for their ports. The URLs are kept as strings, and leaving the
    // block destroys the servers, so the downloads below meet ports where nothing listens.
    urls = {plain.Url("/Setup.exe"), secure.Url("/Setup.exe")};
  }
  for (const auto& url : urls) {
    EXPECT_EQ(Download(url), download::kCannotConnect) << url;
    EXPECT_FALSE(Exists(target_));
  }
}

TEST_F(UrlDownloadTest, PlainHttpToAnotherAddressOfThisMachineIsRefusedWithoutARequest) {
  const std::string address = testsupport::NonLoopbackAddress();
  if (address.empty()) GTEST_SKIP() << "this machine has no address besides loopback";
  LoopbackServer server(std::nullopt, "0.0.0.0");
  ASSERT_TRUE(server.Valid());
  const std::string throughLoopback = Pattern(16);
  server.ServeFile("/Setup.exe", Pattern(1024));
  server.ServeFile("/through-loopback", throughLoopback);
  // The server answers on every address: the refusal is the policy's, not an absent server's.
  ASSERT_EQ(Download(server.Url("/through-loopback")), download::kOk);

  EXPECT_EQ(Download(server.Url("/Setup.exe", address)), download::kSecurityProblem);

  EXPECT_THAT(server.RequestedPaths(), ElementsAre("/through-loopback"));
  // The refused download must not touch the target, so it still holds the 16 bytes from the
  // loopback download and not the 1024 of the refused one.
  EXPECT_EQ(ReadFile(target_), throughLoopback);
}

TEST_F(UrlDownloadTest, PlainHttpNeverGoesThroughAProxy) {
  LoopbackServer server;
  LoopbackServer proxy;
  ASSERT_TRUE(server.Valid() && proxy.Valid());
  const std::string content = Pattern(2048);
  server.ServeFile("/Setup.exe", content);
  // curl reads both variables when no proxy is set explicitly, http_proxy for this scheme and
  // ALL_PROXY for the rest. The proxy here is a live server that records requests, so one sent its
  // way would be seen.
  const testsupport::ScopedEnvironment httpProxy("http_proxy", proxy.Url("").c_str());
  const testsupport::ScopedEnvironment allProxy("ALL_PROXY", proxy.Url("").c_str());

  ASSERT_EQ(Download(server.Url("/Setup.exe")), download::kOk);

  EXPECT_EQ(ReadFile(target_), content);
  EXPECT_THAT(proxy.RequestedPaths(), IsEmpty());
}

// Following the link would overwrite a file outside the caller's intent. The victim's unchanged
// text and the target being a regular entry afterwards show that the link itself was replaced.
TEST_F(UrlDownloadTest, ALinkAtTheTargetIsReplacedNotFollowed) {
  LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  const std::string content = Pattern(8192);
  server.ServeFile("/Setup.exe", content);
  const fs::path victim = folder_ / "victim";
  { std::ofstream(victim) << "keep me"; }
  fs::create_symlink(victim, target_);

  ASSERT_EQ(Download(server.Url("/Setup.exe")), download::kOk);

  EXPECT_FALSE(fs::is_symlink(target_));
  EXPECT_EQ(ReadFile(target_), content);
  EXPECT_EQ(ReadFile(victim), "keep me");
}

// The parent folder does not exist. The empty request list fixes the order: the file is created
// first, and the server is contacted only once there is somewhere to write.
TEST_F(UrlDownloadTest, ATargetThatCannotBeCreatedFailsBeforeAnyRequest) {
  LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  server.ServeFile("/Setup.exe", Pattern(1024));
  target_ = folder_ / "missing-folder" / "Setup.exe";

  EXPECT_EQ(Download(server.Url("/Setup.exe")), download::kDownloadFailure);
  EXPECT_THAT(server.RequestedPaths(), IsEmpty());
}

// The file size limit of the process makes the write fail (EFBIG, with SIGXFSZ ignored).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Done before the limit is lowered: the default action of SIGXFSZ ends the process, so a write
    // over the limit would kill the test run instead of returning an error.
    previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // Only the soft limit changes. The hard limit stays as it was, so the destructor may raise the
    // soft one again without special rights.
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Undoes the steps in reverse order, so the signal stays ignored until the old limit is back.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previousHandler_;
};

// The body of 512 KiB is eight times the limit of 64 KiB, so writing fails midway, after part of
// the file is already there to be cleaned up.
TEST_F(UrlDownloadTest, AFailedWriteIsADownloadFailureAndLeavesNoFile) {
  LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  server.ServeFile("/Setup.exe", Pattern(512 * 1024));
  // Declared outside the block so that the checks run after the limit is lifted; it holds for the
  // whole process and would also hit a report file the test framework writes.
  std::int32_t result = download::kOk;
  {
    const FileSizeLimit limit(64 * 1024);
    result = Download(server.Url("/Setup.exe"));
  }
  EXPECT_EQ(result, download::kDownloadFailure);
  EXPECT_FALSE(Exists(target_));
}

TEST_F(UrlDownloadTest, ANonZeroCallbackResultAborts) {
  LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  server.ServeFile("/Setup.exe", Pattern(1024 * 1024), {.chunkBytes = 16 * 1024});
  options_.limits.progressInterval = std::chrono::milliseconds(0);
  // The first call is accepted and the second refused. Exactly two recorded calls then show that
  // the callback is not called again, not even with an end report, once it has refused.
  callback_.answer = [](std::size_t call) { return call == 2 ? download::kAbort : download::kOk; };

  EXPECT_EQ(Download(server.Url("/Setup.exe")), download::kAbort);

  EXPECT_EQ(callback_.calls.size(), 2u);
  EXPECT_FALSE(Exists(target_));
}

// Even a complete file is removed when the end report is refused. The default interval stays in
// place, so the 1024 bytes are through before a progress report is due and the end report is the
// only call.
TEST_F(UrlDownloadTest, AnAbortAtTheEndRemovesTheFinishedFile) {
  LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  server.ServeFile("/Setup.exe", Pattern(1024));
  // Not kAbort but another non-zero value; the download still has to end with kAbort and not pass
  // the 1 on.
  callback_.answer = [](std::size_t) { return std::int32_t{1}; };

  EXPECT_EQ(Download(server.Url("/Setup.exe")), download::kAbort);

  ASSERT_EQ(callback_.calls.size(), 1u);
  EXPECT_EQ(callback_.calls.back().status, kEndDownloadData);
  EXPECT_FALSE(Exists(target_));
}

// The exception must not come out of the download call; it counts as a refusal, with the same code
// and the same clean-up.
TEST_F(UrlDownloadTest, AThrowingCallbackAborts) {
  LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  server.ServeFile("/Setup.exe", Pattern(64 * 1024));
  options_.limits.progressInterval = std::chrono::milliseconds(0);
  // The return type has to be spelled out: a lambda that only throws would be deduced as returning
  // void and would not fit the answer's signature.
  callback_.answer = [](std::size_t) -> std::int32_t { throw std::runtime_error("callback failed"); };

  EXPECT_EQ(Download(server.Url("/Setup.exe")), download::kAbort);
  EXPECT_FALSE(Exists(target_));
}

TEST_F(UrlDownloadTest, AStopRequestEndsAStalledDownload) {
  LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  server.ServeStall("/Setup.exe", 100000, 2000);
  options_.limits.progressInterval = std::chrono::milliseconds(0);
  std::stop_source stop;
  // Requested from another thread once data arrived; the default stall limit (a minute) would
  // end the download much later, and as a time-out.
  std::jthread stopper;
  // Captures locals by reference, which works because the callback is used only while the download
  // below runs. The thread is declared after the stop source, so it is joined before the source
  // goes away.
  callback_.answer = [&](std::size_t call) {
    if (call == 1) stopper = std::jthread([&stop] { stop.request_stop(); });
    return download::kOk;
  };

  EXPECT_EQ(Download(server.Url("/Setup.exe"), stop.get_token()), download::kAbort);

  EXPECT_FALSE(Exists(target_));
}

// Unlike the failures that happen after the target was opened, a stop requested in advance leaves
// the older file as it was.
TEST_F(UrlDownloadTest, AStopRequestedBeforehandMakesNoRequest) {
  LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  server.ServeFile("/Setup.exe", Pattern(1024));
  { std::ofstream(target_) << "an older download"; }
  std::stop_source stop;
  stop.request_stop();

  EXPECT_EQ(Download(server.Url("/Setup.exe"), stop.get_token()), download::kAbort);

  EXPECT_THAT(server.RequestedPaths(), IsEmpty());
  EXPECT_EQ(ReadFile(target_), "an older download");
}

// The scheme is judged before the target is touched, so a refused address does not cost the caller
// an existing file.
TEST_F(UrlDownloadTest, ARefusedUrlLeavesTheTargetAlone) {
  { std::ofstream(target_) << "an older download"; }
  EXPECT_EQ(Download("ftp://127.0.0.1/Setup.exe"), download::kUnknownProtocol);
  EXPECT_EQ(ReadFile(target_), "an older download");
}

// A null callback is a supported choice: nothing is reported, and the file still arrives whole.
TEST_F(UrlDownloadTest, WorksWithoutACallback) {
  LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  const std::string content = Pattern(4096);
  server.ServeFile("/Setup.exe", content);

  EXPECT_EQ(download::URLDownloadToFile(server.Url("/Setup.exe"), target_, nullptr, options_), download::kOk);
  EXPECT_EQ(ReadFile(target_), content);
}

}  // namespace

namespace {

// A server that keeps sending a byte now and then stays above the stall limit for ever; the
// deadline from the environment ends it as a time-out. Without one, the guard's stop ends it.
TEST_F(UrlDownloadTest, ADownloadThatDripsAboveTheStallLimitEndsAtItsDeadline) {
  LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  // One byte every 100 ms is about 10 bytes per second, so the whole body would take around 10000
  // seconds and only the deadline can end this in reasonable time.
  server.ServeFile("/Setup.exe", Pattern(100000), {.chunkBytes = 1, .pause = std::chrono::milliseconds(100)});
  const testsupport::ScopedEnvironment deadline("ZELCOR_UPDATE_DOWNLOAD_DEADLINE_SECONDS", "3");
  // Read after the variable is set, or the deadline would be missed. It replaces the limits as a
  // whole, so the stall time has to be assigned afterwards.
  options_.limits = download::DownloadLimits::FromEnvironment();
  options_.limits.stallTime = std::chrono::seconds(2);
  std::stop_source guard;
  // Ends the download after 30 seconds if the deadline of 3 does not. When the test finishes
  // earlier, the thread's destructor requests a stop on the token it passed in, which wakes the
  // wait at once, and then joins.
  std::jthread stopper([&guard](const std::stop_token& finished) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // The condition is constantly false, so the wait ends through the time-out or the stop and
    // returns false for both. The next line therefore asks the token which of the two it was.
    woken.wait_for(lock, finished, std::chrono::seconds(30), [] { return false; });
    if (!finished.stop_requested()) guard.request_stop();
  });

  EXPECT_EQ(Download(server.Url("/Setup.exe"), guard.get_token()), download::kConnectionTimeout);

  EXPECT_FALSE(guard.stop_requested()) << "only the guard ended the download";
  EXPECT_FALSE(Exists(target_));
  EXPECT_FALSE(callback_.calls.empty()) << "the bytes kept coming";
}

}  // namespace

namespace {

// Into a descriptor the caller made: the bytes land in that file whatever its name leads to, and
// after a failure the file is still the caller's to remove.
TEST_F(UrlDownloadTest, IntoADescriptorTheBytesGoToItsFileAndAFailureLeavesItToTheCaller) {
  LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  const std::string content = Pattern(200 * 1024);
  server.ServeFile("/Setup.exe", content);
  server.ServeStatus("/Missing.exe", 404);
  // O_EXCL makes sure that this call created the file, so the descriptor belongs to a new file and
  // not to one that was already there.
  const runtime::FileDescriptor file(::open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
  ASSERT_TRUE(file.Valid());
  const fs::path moved = folder_ / "moved";
  // The descriptor keeps referring to the renamed file, while the old name is given to a different
  // one. Writing by name would change the second file, writing through the descriptor fills the
  // first.
  fs::rename(target_, moved);
  { std::ofstream(target_) << "someone else's"; }

  EXPECT_EQ(download::URLDownloadToDescriptor(server.Url("/Setup.exe"), file.Get(), &callback_, options_),
            download::kOk);
  EXPECT_EQ(ReadFile(moved), content);
  EXPECT_EQ(ReadFile(target_), "someone else's");
  ASSERT_FALSE(callback_.calls.empty());
  EXPECT_EQ(callback_.calls.back().progress, content.size());

  // A fresh file for the failing route. It has to exist afterwards, whereas a failed download to a
  // path removes its target.
  const runtime::FileDescriptor other(
      ::open((folder_ / "other").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
  EXPECT_EQ(download::URLDownloadToDescriptor(server.Url("/Missing.exe"), other.Get(), nullptr, options_),
            download::kObjectNotFound);
  EXPECT_TRUE(Exists(folder_ / "other"));
  // The route is one that worked above, so the failure can come only from the invalid descriptor.
  EXPECT_EQ(download::URLDownloadToDescriptor(server.Url("/Setup.exe"), -1, nullptr, options_),
            download::kDownloadFailure);
}

}  // namespace
