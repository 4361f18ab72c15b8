#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <arpa/inet.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LoopbackServer.h"
#include "ShellScratch.h"
#include "TempFolder.h"
#include "TestCertificates.h"
#include "download/ResultCodes.h"
#include "download/UrlDownload.h"

namespace {

namespace fs = std::filesystem;
using shell_test::ReadFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::LoopbackServer;
using testsupport::TestCertificates;

constexpr std::uint32_t kDownloadingData = 5;
constexpr std::uint32_t kEndDownloadData = 6;

class RecordingCallback : public download::IBindStatusCallback {
 public:
  struct Call {
    std::uint32_t progress;
    std::uint32_t progressMax;
    std::uint32_t status;
    bool hasText;
    std::chrono::steady_clock::time_point at;
  };

  std::int32_t OnProgress(std::uint32_t progress, std::uint32_t progressMax, std::uint32_t statusCode,
                          const char* statusText) override {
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
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return content;
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

class UrlDownloadTest : public ::testing::Test {
 protected:
  UrlDownloadTest() { options_.caFile = TestCertificates::CaFile(); }

  std::int32_t Download(const std::string& url, std::stop_token stop = {}) {
    return download::URLDownloadToFile(url, target_, &callback_, options_, stop);
  }

  testsupport::TempFolder folder_{"zk-download"};
  fs::path target_ = folder_ / "ZelcorTalkWandWebAdapterSetup_1.2.30.4.exe";
  RecordingCallback callback_;
  download::DownloadOptions options_;
};

struct ServedCase {
  bool tls;
  const char* host;
};

class UrlDownloadServedTest : public UrlDownloadTest, public ::testing::WithParamInterface<ServedCase> {};

TEST_P(UrlDownloadServedTest, WritesTheWholeFileWithMode0700AndReportsItsEnd) {
  LoopbackServer server(GetParam().tls ? std::optional(TestCertificates::Server()) : std::nullopt);
  ASSERT_TRUE(server.Valid());
  const std::string content = Pattern(300 * 1024 + 17);
  server.ServeFile("/packages/Setup.exe", content);

  ASSERT_EQ(Download(server.Url("/packages/Setup.exe", GetParam().host)), download::kOk);

  EXPECT_EQ(ReadFile(target_), content);
  struct stat info {};
  ASSERT_EQ(::lstat(target_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_FALSE(callback_.calls.empty());
  const auto& last = callback_.calls.back();
  EXPECT_EQ(last.status, kEndDownloadData);
  EXPECT_EQ(last.progress, content.size());
  EXPECT_EQ(last.progressMax, content.size());
  EXPECT_FALSE(last.hasText);
  EXPECT_THAT(server.RequestedPaths(), ElementsAre("/packages/Setup.exe"));
}

INSTANTIATE_TEST_SUITE_P(Servers, UrlDownloadServedTest,
                         ::testing::Values(ServedCase{false, "127.0.0.1"}, ServedCase{false, "localhost"},
                                           ServedCase{true, "127.0.0.1"}, ServedCase{true, "localhost"}));

// A route that fails, and what the download then ends with; the target never stays behind, even
// where a file of that name was there before.
struct FailureCase {
  const char* name;
  bool tls;
  std::function<void(LoopbackServer&)> serve;
  std::int32_t code;
  std::function<void(download::DownloadOptions&)> adjust = {};
};

class UrlDownloadFailureTest : public UrlDownloadTest, public ::testing::WithParamInterface<FailureCase> {};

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
  for (const auto& call : callback_.calls) EXPECT_EQ(call.status, kDownloadingData);
}

const std::string kBody = Pattern(256 * 1024);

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
                      s.ServeRedirect("/Setup.exe", "http://127.0.0.1:" + std::to_string(s.Port()) + "/plain");
                    },
                    download::kRedirectFailed},
        FailureCase{"RedirectLoop", true, [](LoopbackServer& s) { s.ServeRedirect("/Setup.exe", "/Setup.exe"); },
                    download::kRedirectFailed},
        FailureCase{"CutShort", false, [](LoopbackServer& s) { s.ServeCut("/Setup.exe", 100000, 40000); },
                    download::kDataNotAvailable},
        FailureCase{"CutShortOverTls", true, [](LoopbackServer& s) { s.ServeCut("/Setup.exe", 100000, 40000); },
                    download::kDataNotAvailable},
        FailureCase{"AnnouncedTooLarge", true, [](LoopbackServer& s) { s.ServeFile("/Setup.exe", kBody); },
                    download::kDownloadFailure,
                    [](download::DownloadOptions& o) { o.limits.maxBytes = kBody.size() - 1; }},
        FailureCase{"ArrivesTooLarge", false,
                    [](LoopbackServer& s) { s.ServeFile("/Setup.exe", kBody, {.announceLength = false}); },
                    download::kDownloadFailure,
                    [](download::DownloadOptions& o) { o.limits.maxBytes = kBody.size() - 1; }},
        // libcurl averages the speed over its last seconds: one byte is below 1 byte/s after a second.
        FailureCase{"Stalled", false, [](LoopbackServer& s) { s.ServeStall("/Setup.exe", 100000, 1); },
                    download::kConnectionTimeout,
                    [](download::DownloadOptions& o) { o.limits.stallTime = std::chrono::seconds(2); }}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

}  // namespace
