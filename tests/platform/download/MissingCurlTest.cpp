#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "download/CurlLibrary.h"
#include "download/ResultCodes.h"
#include "download/UrlDownload.h"
#include "runtime/FileDescriptor.h"
#include "runtime/SharedLibrary.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCannotIsolate = 77;

// libcurl where the loader finds it: beside the C library, under the name the layer opens.
fs::path InstalledCurl() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&::write), &info) == 0 || info.dli_fname == nullptr) return {};
  const fs::path candidate = fs::path(info.dli_fname).parent_path() / download::kCurlSoname;
  std::error_code error;
  const fs::path real = fs::canonical(candidate, error);
  return error ? fs::path() : real;
}

bool WriteText(const char* path, const std::string& text) {
  const runtime::FileDescriptor file(::open(path, O_WRONLY | O_CLOEXEC));
  return file.Valid() && runtime::WriteFully(file.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A mount namespace of this process's own (inside a user namespace of its own unless it runs as
// root), private before anything is mounted in it, so that nothing reaches the rest of the system.
bool IsolateMounts() {
  if (::geteuid() == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
  } else {
    const std::string uid = std::to_string(::geteuid());
    const std::string gid = std::to_string(::getegid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !WriteText("/proc/self/setgroups", "deny") ||
        !WriteText("/proc/self/uid_map", "0 " + uid + " 1") || !WriteText("/proc/self/gid_map", "0 " + gid + " 1")) {
      return false;
    }
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

struct Outcome {
  bool isolated = false;
  std::int32_t result = 0;
  std::string problem;
};

// In a child process whose view of the system has an empty file where libcurl was: what the
// adapter's downloads meet on a system whose libcurl is unusable.
Outcome DownloadWithLibcurlHidden(const fs::path& curl, const fs::path& target) {
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return {};
  runtime::FileDescriptor reader(channel[0]);
  runtime::FileDescriptor writer(channel[1]);
  const pid_t child = ::fork();
  if (child == 0) {
    reader.Close();
    if (!IsolateMounts() || ::mount("/dev/null", curl.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(kCannotIsolate);
    }
    const std::int32_t result = download::URLDownloadToFile("https://127.0.0.1:9/Setup.exe", target, nullptr);
    const std::string report = std::to_string(result) + "\n" + download::CurlLibrary::Process().Problem();
    const bool written =
        runtime::WriteFully(writer.Get(), report.data(), report.size()) == static_cast<ssize_t>(report.size());
    ::_exit(written ? 0 : 1);
  }
  writer.Close();
  Outcome outcome;
  if (child < 0) return outcome;
  std::string report;
  char buffer[4096];
  for (ssize_t got = 0; (got = ::read(reader.Get(), buffer, sizeof buffer)) > 0;) report.append(buffer, got);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) == kCannotIsolate) return outcome;
  outcome.isolated = true;
  const std::size_t newline = report.find('\n');
  outcome.result = newline == std::string::npos ? 0 : static_cast<std::int32_t>(std::stol(report.substr(0, newline)));
  outcome.problem = newline == std::string::npos ? report : report.substr(newline + 1);
  return outcome;
}

// The real name, the process's own library table, no stand-in: only the file is gone.
TEST(WithoutLibcurl, ADownloadEndsAsNoSessionAndTheProblemNamesTheLibraryAndTheLoadersReason) {
  void* loaded = ::dlopen(download::kCurlSoname, RTLD_NOW | RTLD_NOLOAD);
  if (loaded != nullptr) {
    ::dlclose(loaded);
    GTEST_SKIP() << "libcurl is already loaded in this process";
  }
  const fs::path curl = InstalledCurl();
  if (curl.empty()) GTEST_SKIP() << "no " << download::kCurlSoname << " beside the C library";
  testsupport::TempFolder folder("zk-no-curl");
  const Outcome outcome = DownloadWithLibcurlHidden(curl, folder / "Setup.exe");
  if (!outcome.isolated) GTEST_SKIP() << "no mount namespace of our own to hide libcurl in";

  EXPECT_EQ(outcome.result, download::kNoSession);
  EXPECT_EQ(outcome.problem.rfind("The download library libcurl.so.4 is missing: ", 0), 0u) << outcome.problem;
  // The loader's own words follow.
  EXPECT_GT(outcome.problem.size(), std::string("The download library libcurl.so.4 is missing: ").size());
  EXPECT_FALSE(fs::exists(folder / "Setup.exe"));
  // The rest of the system still has its libcurl.
  runtime::SharedLibrary stillThere(download::kCurlSoname);
  EXPECT_TRUE(stillThere.Loaded()) << stillThere.Error();
}

}  // namespace
