#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace setup {

// The six flags of the application object, in this order, each 0 or 1. Nothing clears a flag once
// it is set.
struct SetupFlags {
  std::int32_t centralDeployment = 0;      // "CentralDeployment": install for all users
  std::int32_t uninstall = 0;              // "Uninstall": machine-wide uninstall
  std::int32_t update = 0;                 // "Update": upgrade started by the adapter, no window
  std::int32_t installAlphaExtension = 0;  // "InstallAlphaExtension": alpha extension per machine
  std::int32_t silent = 0;                 // "Silent": no window
  std::int32_t administrator = 0;          // the administrator check at start-up
};

// What the install, registration and uninstall steps of a run use of the application and its
// dialog. The dialog implements it; tests of those steps can implement it without one. Texts are
// UTF-8.
class SetupContext {
 public:
  SetupContext() = default;
  SetupContext(const SetupContext&) = delete;
  SetupContext& operator=(const SetupContext&) = delete;
  virtual ~SetupContext() = default;

  virtual const SetupFlags& Flags() const = 0;
  // In an interactive run the status line becomes text, one blank and detail (an empty detail
  // keeps the blank) and the dialog can be closed again. A caller that reports the failure behind
  // the text returns the code of the runtime::SystemError it holds; nothing is read back here.
  virtual void ShowStatus(const std::string& text, const std::string& detail) = 0;
  // Progress bar position 0-100; nothing happens outside an interactive run.
  virtual void SetProgress(int percent) = 0;
  // Setup text 9001-9017 (SetupTextIds.h) in the language of the user's locale.
  virtual std::string LoadSetupText(std::uint32_t id) const = 0;
  // Whether the current run shows its progress.
  virtual bool Interactive() const = 0;
  // The version folder of this run, as the folder preparation set it; empty before that.
  virtual const std::filesystem::path& InstallFolder() const = 0;
  virtual void SetInstallFolder(std::filesystem::path folder) = 0;
  // The file that carries the payload: the running setup program's own file.
  virtual const std::filesystem::path& PackageFile() const = 0;
};

}  // namespace setup
