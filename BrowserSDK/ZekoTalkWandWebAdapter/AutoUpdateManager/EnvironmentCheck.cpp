/*
 * Decides from the first line of a small configuration file whether the adapter may update itself.
 * The path is built from the running program's folder, the line is read with a size limit, and its
 * content is reduced to one of three numbers. Problems with the file are logged and give 0, so a
 * caller can tell them from a clear answer.
 */
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/EnvironmentCheck.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>

#include "ZekoTalkWandWebAdapter/AutoUpdateManager/IUpdateHost.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/UpdateLog.h"
#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "runtime/FileDescriptor.h"
#include "runtime/ModulePath.h"

namespace adapter {

namespace {

constexpr std::size_t kMaxConfigBytes = 4096;
constexpr const char16_t* kCheckEnvironment = u"checkEnvironment";

}  // namespace

std::optional<std::string> ReadFirstLine(const std::filesystem::path& file) {
  runtime::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat status {};
  // The type is checked on the open descriptor, not on the path, so the file that was checked is
  // the one that is read.
  if (!fd.Valid() || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  std::array<char, kMaxConfigBytes> buffer{};
  const ssize_t length = runtime::ReadFully(fd.Get(), buffer.data(), buffer.size());
  if (length < 0) {
    return std::nullopt;
  }
  const std::string_view text(buffer.data(), static_cast<std::size_t>(length));
  // Without a line feed, find returns npos and the whole text is the line. A file that begins with
  // a line feed gives an empty line, just like an empty file.
  return std::string(text.substr(0, text.find('\n')));
}

int checkEnvironmentFile(IUpdateHost& app, const std::filesystem::path& configFile) {
  TRACE_SCOPE("checkEnvironment");
  const std::optional<std::string> line = ReadFirstLine(configFile);
  if (!line) {
    TRACE_ERROR(0, "Error opening config file.");
    UPDATE_LOG(app, LogLevelError, kAppClassLabel, kCheckEnvironment, "Cannot open config file.");
    return 0;
  }
  if (line->empty()) {
    TRACE_ERROR(0, "Config File is empty.");
    UPDATE_LOG(app, LogLevelError, kAppClassLabel, kCheckEnvironment, "Config file is empty.");
    return 0;
  }
  // A "1" anywhere in the line counts, so "10" gives 1 as well. A carriage return is not stripped:
  // a line holding only that is not empty and gives 2.
  if (line->find('1') != std::string::npos) {
    return 1;
  }
  TRACE_COMMENT("This is not an Admin package.");
  UPDATE_LOG(app, LogLevelInfo, kAppClassLabel, kCheckEnvironment,
             "Not a Citrix Environment. Auto update is supported.");
  return 2;
}

int checkEnvironment(IUpdateHost& app) {
  // Chrome starts a host in its own folder, but the file is the program's, wherever it was started.
  const std::filesystem::path program = runtime::GetModuleFileName();
  const std::filesystem::path folder = program.empty() ? std::filesystem::path() : program.parent_path();
  return checkEnvironmentFile(app, folder / kAutoUpdateConfigName);
}

}  // namespace adapter
