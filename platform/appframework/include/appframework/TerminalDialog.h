#pragma once

#include <deque>
#include <string>

namespace appframework {

// Command ids of a dialog: Enter sends IDOK, Escape IDCANCEL.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// A small modal dialog drawn in the terminal: a caption, one status line, a progress bar 0-100 and
// one push button. On a terminal it is redrawn in place whenever something changes and reads keys
// until EndDialog. Without one (standard output no terminal, or no standard input) every new
// status text goes out as a line of its own and nothing ever waits for a key.
class TerminalDialog {
 public:
  explicit TerminalDialog(std::string caption, int inputFd = 0, int outputFd = 1);
  TerminalDialog(const TerminalDialog&) = delete;
  TerminalDialog& operator=(const TerminalDialog&) = delete;
  virtual ~TerminalDialog() = default;

  // Calls OnInitDialog, then dispatches the posted commands and, on a terminal, the keys until
  // EndDialog. Returns the EndDialog result; IDCANCEL when the input ends or, without a terminal,
  // when no command is left.
  int DoModal();
  void EndDialog(int result);
  // Queues a command for the modal loop, as a message posted to the dialog.
  void PostCommand(int id);

  bool HasTerminal() const noexcept { return terminal_; }

  void SetStatusText(std::string text);
  const std::string& StatusText() const noexcept { return status_; }
  // A second line below the status line for what the user should know besides; empty: none.
  void SetNoteText(std::string text);
  // Clamped to 0-100.
  void SetProgress(int percent);
  int Progress() const noexcept { return progress_; }
  void SetButtonText(std::string text);
  void EnableButton(bool enabled);
  bool ButtonEnabled() const noexcept { return buttonEnabled_; }
  // Whether Escape closes the dialog.
  void EnableClose(bool enabled);

 protected:
  virtual bool OnInitDialog() { return true; }
  // IDCANCEL calls OnCancel; other commands do nothing.
  virtual void OnCommand(int id);
  virtual void OnCancel() { EndDialog(IDCANCEL); }

 private:
  enum class Key { Enter, Escape, Other, EndOfInput };

  void Render();
  Key ReadKey();
  void Write(const std::string& text) const;

  std::string caption_;
  int inputFd_;
  int outputFd_;
  bool terminal_;
  std::string status_;
  std::string note_;
  int progress_ = 0;
  std::string buttonText_ = "OK";
  bool buttonEnabled_ = true;
  bool closeEnabled_ = true;
  std::deque<int> commands_;
  bool shown_ = false;
  bool ended_ = false;
  int result_ = IDCANCEL;
  int renderedRows_ = 0;
};

}  // namespace appframework
