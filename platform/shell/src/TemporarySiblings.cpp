#include "shell/TemporarySiblings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <vector>

#include "runtime/FileDescriptor.h"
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

// ".<target>.tmp-<pid>-XXXXXX" with six letters or digits, as mkostemp fills them.
std::optional<pid_t> ReplacementWriter(std::string_view name) {
  const std::size_t mark = name.rfind(kReplacementMark);
  if (mark == std::string_view::npos || mark < 2) return std::nullopt;
  const std::string_view rest = name.substr(mark + kReplacementMark.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || rest.size() - dash - 1 != kRandomLength) return std::nullopt;
  for (const char letter : rest.substr(dash + 1)) {
    if (std::isalnum(static_cast<unsigned char>(letter)) == 0) return std::nullopt;
  }
  return ProcessId(rest.substr(0, dash));
}

// ".<target>.<pid>.<attempt>".
std::optional<pid_t> CopyWriter(std::string_view name) {
  const std::size_t attemptDot = name.rfind('.');
  if (attemptDot == std::string_view::npos || attemptDot < 3 || !IsNumber(name.substr(attemptDot + 1)))
    return std::nullopt;
  const std::size_t pidDot = name.rfind('.', attemptDot - 1);
  if (pidDot == std::string_view::npos || pidDot < 2) return std::nullopt;
  return ProcessId(name.substr(pidDot + 1, attemptDot - pidDot - 1));
}

std::vector<std::string> EntryNames(int folder, std::optional<runtime::SystemError>& failure,
                                    const std::filesystem::path& path) {
  std::vector<std::string> names;
  runtime::FileDescriptor copy(::dup(folder));
  DIR* listing = copy.Valid() ? ::fdopendir(copy.Get()) : nullptr;
  if (listing == nullptr) {
    failure = runtime::SystemError::FromErrno(path.string());
    return names;
  }
  copy.Release();
  while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
  ::closedir(listing);
  return names;
}

}  // namespace

std::string TemporarySiblings::CopyName(std::string_view target, pid_t writer, int attempt) {
  return "." + std::string(target) + "." + std::to_string(writer) + "." + std::to_string(attempt);
}

std::string TemporarySiblings::ReplacementTemplate(std::string_view target, pid_t writer) {
  return "." + std::string(target) + std::string(kReplacementMark) + std::to_string(writer) + "-XXXXXX";
}

std::optional<pid_t> TemporarySiblings::WriterOf(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return std::nullopt;
  if (std::optional<pid_t> writer = ReplacementWriter(name)) return writer;
  return CopyWriter(name);
}

runtime::SystemResult TemporarySiblings::RemoveLeftovers(const std::filesystem::path& folder) {
  runtime::FileDescriptor handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!handle.Valid()) {
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return {};
    return runtime::SystemError::FromErrno(folder.string());
  }
  std::optional<runtime::SystemError> failure;
  for (const std::string& name : EntryNames(handle.Get(), failure, folder)) {
    const std::optional<pid_t> writer = WriterOf(name);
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
