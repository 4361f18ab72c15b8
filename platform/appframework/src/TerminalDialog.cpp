#include "appframework/TerminalDialog.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace appframework {

namespace {

constexpr int kBarCells = 40;
constexpr int kDefaultColumns = 80;
// An Escape byte followed this soon by more bytes starts a key sequence (an arrow key, say), not
// the Escape key itself.
constexpr int kEscapeSequenceMs = 30;

// Keys one by one, without echo, while the dialog waits for the user; the terminal's own settings
// come back as soon as the wait ends, so that a run in between and the shell after it see them.
class RawKeys {
 public:
  explicit RawKeys(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) {
      return;
    }
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW: keys pressed during the run stay queued, as messages would.
    active_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  RawKeys(const RawKeys&) = delete;
  RawKeys& operator=(const RawKeys&) = delete;
  ~RawKeys() {
    if (active_) {
      tcsetattr(fd_, TCSANOW, &saved_);
    }
  }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

bool Readable(int fd, int timeoutMs) {
  pollfd entry{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&entry, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// Cells a UTF-8 text takes: one per code point, which holds for the texts of our dialogs.
int Cells(const std::string& text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(),
                                        [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
}

int Columns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return kDefaultColumns;
}

std::string Centred(const std::string& text, int columns) {
  const int cells = Cells(text);
  if (cells >= columns) {
    return text;
  }
  return std::string(static_cast<std::size_t>((columns - cells) / 2), ' ') + text;
}

}  // namespace

TerminalDialog::TerminalDialog(std::string caption, int inputFd, int outputFd)
    : caption_(std::move(caption)),
      inputFd_(inputFd),
      outputFd_(outputFd),
      terminal_(isatty(outputFd) == 1 && isatty(inputFd) == 1) {}

int TerminalDialog::DoModal() {
  shown_ = true;
  ended_ = false;
  result_ = IDCANCEL;
  renderedRows_ = 0;
  if (!terminal_) {
    Write(caption_ + "\n");
  }
  OnInitDialog();
  Render();
  while (!ended_) {
    if (!commands_.empty()) {
      const int id = commands_.front();
      commands_.pop_front();
      OnCommand(id);
      continue;
    }
    if (!terminal_) {
      break;
    }
    switch (ReadKey()) {
      case Key::Enter:
        OnCommand(IDOK);
        break;
      case Key::Escape:
        if (closeEnabled_) {
          OnCommand(IDCANCEL);
        }
        break;
      case Key::EndOfInput:
        EndDialog(IDCANCEL);
        break;
      case Key::Other:
        break;
    }
  }
  shown_ = false;
  commands_.clear();
  return result_;
}

void TerminalDialog::EndDialog(int result) {
  result_ = result;
  ended_ = true;
}

void TerminalDialog::PostCommand(int id) {
  commands_.push_back(id);
}

void TerminalDialog::OnCommand(int id) {
  if (id == IDCANCEL) {
    OnCancel();
  }
}

void TerminalDialog::SetStatusText(std::string text) {
  if (text == status_) {
    return;
  }
  status_ = std::move(text);
  if (shown_ && !terminal_ && !status_.empty()) {
    Write(status_ + "\n");
  }
  Render();
}

void TerminalDialog::SetNoteText(std::string text) {
  if (text == note_) {
    return;
  }
  note_ = std::move(text);
  if (shown_ && !terminal_ && !note_.empty()) {
    Write(note_ + "\n");
  }
  Render();
}

void TerminalDialog::SetProgress(int percent) {
  percent = std::clamp(percent, 0, 100);
  if (percent != progress_) {
    progress_ = percent;
    Render();
  }
}

void TerminalDialog::SetButtonText(std::string text) {
  buttonText_ = std::move(text);
  Render();
}

void TerminalDialog::EnableButton(bool enabled) {
  if (enabled != buttonEnabled_) {
    buttonEnabled_ = enabled;
    Render();
  }
}

void TerminalDialog::EnableClose(bool enabled) {
  closeEnabled_ = enabled;
}

void TerminalDialog::Render() {
  if (!shown_ || !terminal_) {
    return;
  }
  const int columns = Columns(outputFd_);
  const int filled = progress_ * kBarCells / 100;
  std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(kBarCells - filled), '.') + "] " + std::to_string(progress_) +
                    "%";
  const std::string button = "[ " + buttonText_ + " ]";
  // Bold caption; the button is dim while it cannot be pressed.
  std::vector<std::pair<std::string, std::string>> lines = {
      {Centred(caption_, columns), "\x1b[1m"},
      {Centred(status_, columns), ""},
  };
  if (!note_.empty()) {
    lines.emplace_back(note_, "");
  }
  lines.emplace_back(Centred(bar, columns), "");
  lines.emplace_back(Centred(button, columns), buttonEnabled_ ? "\x1b[7m" : "\x1b[2m");
  std::string frame = "\r";
  if (renderedRows_ > 0) {
    frame += "\x1b[" + std::to_string(renderedRows_) + "A";
  }
  frame += "\x1b[J";
  int rows = 0;
  for (const auto& [text, style] : lines) {
    const std::size_t indent = text.find_first_not_of(' ');
    if (style.empty() || indent == std::string::npos) {
      frame += text;
    } else {
      frame += text.substr(0, indent) + style + text.substr(indent) + "\x1b[0m";
    }
    frame += "\r\n";
    rows += std::max(1, (Cells(text) + columns - 1) / columns);
  }
  renderedRows_ = rows;
  Write(frame);
}

TerminalDialog::Key TerminalDialog::ReadKey() {
  const RawKeys raw(inputFd_);
  unsigned char byte = 0;
  ssize_t got = 0;
  do {
    got = read(inputFd_, &byte, 1);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    return Key::EndOfInput;
  }
  if (byte == '\r' || byte == '\n') {
    return Key::Enter;
  }
  // With ISIG off Ctrl-C arrives as a byte: it closes like Escape.
  if (byte == 0x03) {
    return Key::Escape;
  }
  if (byte != 0x1B) {
    return Key::Other;
  }
  if (!Readable(inputFd_, kEscapeSequenceMs)) {
    return Key::Escape;
  }
  // The rest of a key sequence: "[" parameters and a final byte (CSI), "O" and one byte (SS3), or
  // one byte (Alt with a key). Keys typed after it stay queued.
  const auto next = [this, &byte]() { return Readable(inputFd_, kEscapeSequenceMs) && read(inputFd_, &byte, 1) == 1; };
  if (!next()) {
    return Key::Other;
  }
  if (byte == 'O') {
    next();
  } else if (byte == '[') {
    while (next() && !(byte >= 0x40 && byte <= 0x7E)) {
    }
  }
  return Key::Other;
}

void TerminalDialog::Write(const std::string& text) const {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(outputFd_, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return;
    }
    done += static_cast<std::size_t>(wrote);
  }
}

}  // namespace appframework
