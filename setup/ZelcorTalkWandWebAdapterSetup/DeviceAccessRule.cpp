#include "ZelcorTalkWandWebAdapterSetup/DeviceAccessRule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "ZelcorTalkWandWebAdapterSetup/PayloadTable.h"
#include "runtime/FileDescriptor.h"
#include "runtime/LastError.h"
#include "runtime/Process.h"
#include "shared/AccessRule.h"
#include "shell/AtomicFile.h"
#include "shell/MachineFolder.h"
#include "shell/ShellFolders.h"

namespace setup {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kRuleMode = 0644;
// Ours is a few hundred bytes; anything far larger is not our rule.
constexpr std::size_t kRuleLimit = 64 * 1024;

// A regular file's bytes, at most kRuleLimit of them; nullopt with the failure otherwise. Without
// O_NONBLOCK a FIFO in the file's place would hold the setup forever.
std::optional<std::string> ReadRule(const fs::path& file, bool followLink, runtime::SystemError& failure) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  runtime::FileDescriptor handle(::open(file.c_str(), flags));
  struct stat info {};
  if (!handle.Valid() || ::fstat(handle.Get(), &info) != 0) {
    failure = runtime::SystemError::FromErrno(file.string());
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > kRuleLimit) {
    failure = runtime::SystemError{S_ISREG(info.st_mode) ? EFBIG : EINVAL, file.string()};
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
  const ssize_t got = runtime::ReadFully(handle.Get(), bytes.data(), bytes.size());
  if (got < 0 || static_cast<std::size_t>(got) > kRuleLimit) {
    failure = got < 0 ? runtime::SystemError::FromErrno(file.string()) : runtime::SystemError{EFBIG, file.string()};
    return std::nullopt;
  }
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}

fs::path VersionFolderRule(const fs::path& versionFolder) {
  return versionFolder / PayloadTable::kDeviceRuleFileName;
}

std::string CommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) line += (line.empty() ? "" : " ") + argument;
  return line;
}

// Runs one udevadm command within timeout; the reason when it did not succeed.
std::optional<std::string> RunUdevadm(const fs::path& udevadm, const std::vector<std::string>& command,
                                      std::chrono::milliseconds timeout) {
  std::vector<std::string> arguments{udevadm.string()};
  arguments.insert(arguments.end(), command.begin(), command.end());
  const std::string shown = "udevadm " + CommandLine(command);
  runtime::Process::Options options;
  // Its words would break the dialog drawn on the terminal; the trace says what matters.
  options.input = runtime::Redirect::Null();
  options.output = runtime::Redirect::Null();
  options.error = runtime::Redirect::Null();
  runtime::Process process;
  if (!process.Start(arguments, options)) {
    return "cannot run " + udevadm.string() + ": " +
           runtime::SystemErrorText(static_cast<int>(runtime::GetLastError()));
  }
  if (process.Wait(timeout) != runtime::Process::WaitResult::Ended) {
    process.KillAndWait();
    return shown + " did not end within " + std::to_string(timeout.count()) + " ms";
  }
  const runtime::ExitStatus status = process.Status();
  if (status.Killed()) return shown + " was ended by signal " + std::to_string(status.Signal());
  if (status.Code() != 0) return shown + " ended with exit status " + std::to_string(status.Code());
  return std::nullopt;
}

}  // namespace

fs::path DeviceAccessRule::MachineRulesFolder() {
  return shell::SystemPath("/etc/udev/rules.d");
}

fs::path DeviceAccessRule::MachineRuleFile() {
  return MachineRulesFolder() / PayloadTable::kDeviceRuleFileName;
}

runtime::SystemResult DeviceAccessRule::Install(const fs::path& versionFolder) {
  runtime::SystemError failure;
  const std::optional<std::string> rule = ReadRule(VersionFolderRule(versionFolder), false, failure);
  if (!rule) return failure;
  if (std::optional<runtime::SystemError> refusal = shell::CheckMachineFolder(MachineRulesFolder())) return refusal;
  return shell::WriteFileAtomically(MachineRuleFile(), *rule, kRuleMode);
}

runtime::SystemResult DeviceAccessRule::Remove() {
  if (std::optional<runtime::SystemError> refusal = shell::CheckMachineFolder(MachineRulesFolder())) return refusal;
  const fs::path rule = MachineRuleFile();
  // unlink never follows a link in the last component: a link in the rule's place goes itself.
  if (::unlink(rule.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
  return runtime::SystemError::FromErrno(rule.string());
}

bool DeviceAccessRule::MachineHasRuleOf(const fs::path& versionFolder) {
  runtime::SystemError ignored;
  const std::optional<std::string> ours = ReadRule(VersionFolderRule(versionFolder), false, ignored);
  // What counts is what udev reads: of the rules of one name, the one in /etc hides the one in /run,
  // which hides a package's in /usr/lib. An administrator may have linked it to an installed copy.
  for (const fs::path& folder :
       {MachineRulesFolder(), shell::SystemPath("/run/udev/rules.d"), shell::SystemPath("/usr/lib/udev/rules.d")}) {
    const fs::path file = folder / PayloadTable::kDeviceRuleFileName;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) continue;
    const std::optional<std::string> machine = ReadRule(file, true, ignored);
    return ours && machine && *ours == *machine;
  }
  return false;
}

std::string DeviceAccessRule::InstallCommand(const fs::path& versionFolder) {
  return vexa::AccessRuleInstallCommand(VersionFolderRule(versionFolder).lexically_normal().string());
}

std::span<const fs::path> DeviceAccessRule::UdevadmLocations() {
  static const std::array<fs::path, 4> locations = {"/usr/bin/udevadm", "/bin/udevadm", "/usr/sbin/udevadm",
                                                    "/sbin/udevadm"};
  return locations;
}

void DeviceAccessRule::ReloadUdev(SetupContext& context) {
  ReloadUdev(context, UdevadmLocations(), kUdevadmTimeout);
}

void DeviceAccessRule::ReloadUdev(SetupContext& context, std::span<const fs::path> udevadmLocations,
                                  std::chrono::milliseconds timeout) {
  // Below a test prefix the rule is not the machine's, and the machine's udev is none of its business.
  if (shell::SystemRoot() != "/") return;
  const fs::path* udevadm = nullptr;
  for (const fs::path& location : udevadmLocations) {
    struct stat info {};
    if (::stat(location.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(location.c_str(), X_OK) == 0) {
      udevadm = &location;
      break;
    }
  }
  // A system without udev (a container, say) has no device nodes to give anyone.
  if (udevadm == nullptr) return;
  // The trigger goes on after a failed reload: udev also reads changed rules by itself.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"control", "--reload"},
        std::vector<std::string>{"trigger", "--subsystem-match=hidraw", "--action=change"}}) {
    if (std::optional<std::string> failure = RunUdevadm(*udevadm, command, timeout)) {
      context.Trace("udev was not told of the device rule: " + *failure);
    }
  }
}

}  // namespace setup
