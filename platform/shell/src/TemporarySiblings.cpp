#include "shell/TemporarySiblings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <vector>

#include "runtime/FileDescriptor.h"
#include "shell/FolderListing.h"
#include "shell/RunningPrograms.h"

namespace shell {

namespace {

constexpr std::string_view kReplacementMark = ".tmp-";
constexpr std::size_t kRandomLength = 6;

bool IsNumber(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<pid_t> ProcessId(std::string_view digits) {
  if (!IsNumber(digits)) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc{} || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

// "<pid>-XXXXXX" after ".<target>.tmp-", with six letters or digits, as mkostemp fills them.
std::optional<pid_t> ReplacementWriter(std::string_view rest) {
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || rest.size() - dash - 1 != kRandomLength) return std::nullopt;
  for (const char letter : rest.substr(dash + 1)) {
    if (std::isalnum(static_cast<unsigned char>(letter)) == 0) return std::nullopt;
  }
  return ProcessId(rest.substr(0, dash));
}

// "<pid>.<attempt>" after ".<target>.".
std::optional<pid_t> CopyWriter(std::string_view rest) {
  const std::size_t attemptDot = rest.find('.');
  if (attemptDot == std::string_view::npos || !IsNumber(rest.substr(attemptDot + 1))) return std::nullopt;
  return ProcessId(rest.substr(0, attemptDot));
}

}  // namespace

std::string TemporarySiblings::CopyName(std::string_view target, pid_t writer, int attempt) {
  return "." + std::string(target) + "." + std::to_string(writer) + "." + std::to_string(attempt);
}

std::string TemporarySiblings::ReplacementTemplate(std::string_view target, pid_t writer) {
  return "." + std::string(target) + std::string(kReplacementMark) + std::to_string(writer) + "-XXXXXX";
}

std::optional<pid_t> TemporarySiblings::WriterOf(std::string_view name, std::string_view target) {
  if (target.empty() || name.size() < target.size() + 2 || name[0] != '.' || name.substr(1, target.size()) != target) {
    return std::nullopt;
  }
  const std::string_view rest = name.substr(1 + target.size());
  if (rest.starts_with(kReplacementMark)) return ReplacementWriter(rest.substr(kReplacementMark.size()));
  if (rest.starts_with('.')) return CopyWriter(rest.substr(1));
  return std::nullopt;
}

runtime::SystemResult TemporarySiblings::RemoveLeftovers(const std::filesystem::path& folder,
                                                         const std::vector<std::string>& targets) {
  runtime::FileDescriptor handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!handle.Valid()) {
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return {};
    return runtime::SystemError::FromErrno(folder.string());
  }
  std::vector<std::string> names;
  std::optional<runtime::SystemError> failure = ListFolder(handle.Get(), names, folder);
  for (const std::string& name : names) {
    std::optional<pid_t> writer;
    for (const std::string& target : targets) {
      if ((writer = WriterOf(name, target))) break;
    }
    if (!writer || RunningPrograms::IsAlive(*writer)) continue;
    struct stat info {};
    if (::fstatat(handle.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid()) {
      continue;
    }
    if (::unlinkat(handle.Get(), name.c_str(), 0) != 0 && errno != ENOENT && !failure) {
      failure = runtime::SystemError::FromErrno((folder / name).string());
    }
  }
  return failure;
}

}  // namespace shell
