#include <dlfcn.h>
#include <fcntl.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LoopbackServer.h"
#include "TempFolder.h"
#include "download/CurlLibrary.h"
#include "download/ResultCodes.h"
#include "download/UrlDownload.h"
#include "download/UrlPolicy.h"
#include "runtime/FileDescriptor.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testsupport::LoopbackServer;

class CountingCallback : public download::IBindStatusCallback {
 public:
  std::int32_t OnProgress(std::uint32_t, std::uint32_t, std::uint32_t, const char*) override {
    ++calls;
    return download::kOk;
  }
  int calls = 0;
};

struct Unusable {
  const char* name;
  const char* soname;
  // What the loader's text must name, after the layer's own words.
  const char* says;
};
void PrintTo(const Unusable& c, std::ostream* out) {
  *out << c.name;
}

class UnusableCurlTest : public ::testing::TestWithParam<Unusable> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Valid());
    server_.ServeFile("/Setup.exe", "MZ");
  }

  download::CurlLibrary library_{GetParam().soname};
  LoopbackServer server_;
  testsupport::TempFolder folder_{"zk-download-nocurl"};
  CountingCallback callback_;
};

TEST_P(UnusableCurlTest, EveryDownloadEndsAsNoSessionWithoutARequestAndSaysWhy) {
  download::DownloadOptions options;
  options.library = &library_;
  const fs::path target = folder_ / "Setup.exe";
  EXPECT_EQ(download::URLDownloadToFile(server_.Url("/Setup.exe"), target, &callback_, options), download::kNoSession);
  EXPECT_FALSE(fs::exists(target));

  const runtime::FileDescriptor file(::open((folder_ / "Given.exe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.Valid());
  EXPECT_EQ(download::URLDownloadToDescriptor(server_.Url("/Setup.exe"), file.Get(), &callback_, options),
            download::kNoSession);
  // Even a URL the policy would refuse: without libcurl nothing is decided.
  EXPECT_EQ(download::CheckUrl("ftp://example.com/Setup.exe", library_).code, download::kNoSession);

  EXPECT_THAT(server_.RequestedPaths(), IsEmpty());
  EXPECT_EQ(callback_.calls, 0);
  EXPECT_EQ(library_.Functions(), nullptr);
  const std::string& problem = library_.Problem();
  EXPECT_THAT(problem, StartsWith("The download library " + std::string(GetParam().soname) + " is missing: "));
  EXPECT_THAT(problem, HasSubstr(GetParam().says));
}

INSTANTIATE_TEST_SUITE_P(
    CurlLibrary, UnusableCurlTest,
    ::testing::Values(Unusable{"Missing", "libzk-no-such-curl.so.4", "cannot open shared object file"},
                      // Present, but one function short: refused as a whole, not used in part.
                      Unusable{"OneFunctionShort", ZK_CURL_WITHOUT_WAKEUP, "undefined symbol: curl_multi_wakeup"}),
    [](const ::testing::TestParamInfo<Unusable>& row) { return std::string(row.param.name); });

bool CurlInProcess() {
  void* handle = ::dlopen(download::kCurlSoname, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

// In a process of its own: whatever ran before in this one may have opened libcurl already.
TEST(CurlLibraryDeathTest, NothingOfLibcurlIsInTheProcessUntilTheFirstDownloadNeedsIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (CurlInProcess()) std::_Exit(1);
        if (download::CheckUrl("https://example.com/Setup_1.2.3.4.exe").code != download::kOk) std::_Exit(2);
        if (!CurlInProcess() || download::CurlLibrary::Process().Functions() == nullptr) std::_Exit(3);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CurlLibrary, TheRealOneIsOpenedOnceForEveryThreadAndDownloads) {
  download::CurlLibrary library(download::kCurlSoname);
  std::array<const download::CurlFunctions*, 8> seen{};
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&library, &slot] { slot = library.Functions(); });
  for (auto& thread : threads) thread.join();
  ASSERT_NE(seen[0], nullptr) << library.Problem();
  for (const auto* functions : seen) EXPECT_EQ(functions, seen[0]);
  EXPECT_THAT(library.Problem(), IsEmpty());

  LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  server.ServeFile("/Setup.exe", "MZ");
  testsupport::TempFolder folder("zk-download-curl");
  download::DownloadOptions options;
  options.library = &library;
  EXPECT_EQ(download::URLDownloadToFile(server.Url("/Setup.exe"), folder / "Setup.exe", nullptr, options),
            download::kOk);
  EXPECT_TRUE(fs::exists(folder / "Setup.exe"));
}

}  // namespace
