#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace setup {

class SetupPackage;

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

// What a run and its install, registration and uninstall steps use of the application and its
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
  // Why a step failed, in English, for the setup's trace (SetupTrace).
  virtual void Trace(const std::string& text) = 0;
  // Progress bar position 0-100; nothing happens outside an interactive run.
  virtual void SetProgress(int percent) = 0;
  // Setup text 9001-9025 (SetupTextIds.h) in the language of the user's locale.
  virtual std::string LoadSetupText(std::uint32_t id) const = 0;
  // Whether the current run shows its progress; set by the run at its start.
  virtual bool Interactive() const = 0;
  virtual void SetInteractive(bool interactive) = 0;
  // Whether an install has completed; a completed install is not run again.
  virtual bool Done() const = 0;
  virtual void SetDone() = 0;
  // Whether the dialog can be closed and its button pressed.
  virtual void EnableControls(bool enabled) = 0;
  // The status line alone, without the blank and detail of ShowStatus.
  virtual void SetStatusLine(const std::string& text) = 0;
  // A second line for what the user should know besides the status; empty: none.
  virtual void SetNote(const std::string& text) = 0;
  // The version folder of this run, as the folder preparation set it; empty before that.
  virtual const std::filesystem::path& InstallFolder() const = 0;
  virtual void SetInstallFolder(std::filesystem::path folder) = 0;
  // The package that carries the payload: the running setup program's own file, verified.
  virtual const SetupPackage& Package() const = 0;
};

}  // namespace setup
