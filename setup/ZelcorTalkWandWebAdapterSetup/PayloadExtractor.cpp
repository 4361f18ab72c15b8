#include "ZelcorTalkWandWebAdapterSetup/PayloadExtractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <optional>
#include <string>

#include "ZelcorTalkWandWebAdapterSetup/PayloadTable.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupPackage.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTextIds.h"
#include "package/Payload.h"
#include "runtime/FileDescriptor.h"
#include "shell/TemporarySiblings.h"

namespace setup {

namespace {

constexpr int kTemporaryAttempts = 100;

// A name from the payload stays inside the version folder: relative, without "..".
bool IsSafeRelativeName(const std::string& name) {
  const std::filesystem::path path(name);
  if (name.empty() || path.is_absolute()) return false;
  for (const std::filesystem::path& part : path) {
    if (part.empty() || part == ".." || part == ".") return false;
  }
  return true;
}

// Opens a new file beside the target under a name nobody else uses, once what earlier runs that
// were killed half-way left of the target there is gone.
std::optional<std::filesystem::path> CreateTemporaryBeside(const std::filesystem::path& target,
                                                           runtime::FileDescriptor& file) {
  const std::filesystem::path folder = target.parent_path();
  const std::string name = target.filename().string();
  // A leftover that cannot go is no reason not to install.
  (void)shell::TemporarySiblings::RemoveLeftovers(folder, {name});
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    std::filesystem::path candidate = folder / shell::TemporarySiblings::CopyName(name, ::getpid(), attempt);
    file = runtime::FileDescriptor(
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (file.Valid()) return candidate;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

bool FlushFolder(const std::filesystem::path& folder) {
  runtime::FileDescriptor handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return handle.Valid() && ::fsync(handle.Get()) == 0;
}

}  // namespace

bool PayloadExtractor::ExtractPayloadFile(std::uint16_t resourceId, const std::filesystem::path& target,
                                          std::uint32_t mode) const {
  if (!payload_.Has(resourceId) || payload_.Size(resourceId) == 0) return false;
  runtime::FileDescriptor file;
  std::optional<std::filesystem::path> temporary = CreateTemporaryBeside(target, file);
  if (!temporary) return false;
  // The mode is set explicitly, whatever the umask; per machine the owner is root as well.
  bool written = payload_.CopyTo(resourceId, file.Get()) && (!perMachine_ || ::fchown(file.Get(), 0, 0) == 0) &&
                 ::fchmod(file.Get(), static_cast<mode_t>(mode)) == 0 && ::fsync(file.Get()) == 0;
  file.Close();
  // A new file renamed into place: a program the kernel still holds busy is never opened for writing.
  if (written) written = ::rename(temporary->c_str(), target.c_str()) == 0;
  if (!written) {
    ::unlink(temporary->c_str());
    return false;
  }
  return FlushFolder(target.parent_path());
}

bool PayloadExtractor::ExtractAll(SetupContext& context, const std::string& displayPath) const {
  const std::filesystem::path versionFolder = context.InstallFolder();
  const int denominator = PayloadTable::InstallFileCount();
  int count = 0;
  for (const PayloadGroup& group : PayloadTable::InstallGroups()) {
    for (const PayloadFile& entry : group.files) {
      const std::optional<std::string> name =
          payload_.String(static_cast<std::uint16_t>(entry.resourceId + group.stringOffset));
      if (!name || !IsSafeRelativeName(*name)) {
        context.ShowStatus(context.LoadSetupText(kTextInstallationFailed), "");
        return false;
      }
      const std::filesystem::path target = versionFolder / *name;
      if (!ExtractPayloadFile(entry.resourceId, target, entry.mode)) {
        // The version folder's own files name the folder; a driver file names itself.
        const std::string detail = group.subFolder.empty() ? displayPath : target.string();
        context.ShowStatus(context.LoadSetupText(kTextInstallationFailed), detail);
        return false;
      }
      ++count;
      if (context.Interactive())
        context.SetProgress(static_cast<int>(count / static_cast<double>(denominator) * 100.0));
    }
  }
  return true;
}

bool PayloadExtractor::ExtractPackage(SetupContext& context, const std::string& displayPath) {
  const package::PayloadReader* payload = context.Package().Payload();
  if (payload == nullptr) {
    context.ShowStatus(context.LoadSetupText(kTextInstallationFailed), displayPath);
    return false;
  }
  const SetupFlags& flags = context.Flags();
  return PayloadExtractor(*payload, flags.centralDeployment != 0 || flags.uninstall != 0)
      .ExtractAll(context, displayPath);
}

}  // namespace setup
