// A dialog that works like a setup run: command 1 moves the progress bar to 100 and ends with a
// status text; the first runs fail as many times as the first argument says, and Enter retries
// them. Once a run succeeded Enter closes. Exit status: 10 × runs + the dialog's result.
#include <cstdlib>
#include <string>

#include "appframework/TerminalDialog.h"

namespace {

class DriverDialog : public appframework::TerminalDialog {
 public:
  explicit DriverDialog(int failures) : TerminalDialog("Driver Dialog"), failures_(failures) {}

  int runs = 0;

 protected:
  bool OnInitDialog() override {
    SetButtonText("OK");
    EnableButton(false);
    EnableClose(false);
    SetStatusText("Working...");
    PostCommand(appframework::IDOK);
    return true;
  }

  void OnCommand(int id) override {
    if (id != appframework::IDOK) {
      TerminalDialog::OnCommand(id);
      return;
    }
    if (succeeded_) {
      EndDialog(appframework::IDOK);
      return;
    }
    ++runs;
    EnableButton(false);
    EnableClose(false);
    for (int percent = 0; percent <= 100; percent += 25) {
      SetProgress(percent);
    }
    succeeded_ = runs > failures_;
    SetStatusText(succeeded_ ? "Run " + std::to_string(runs) + " succeeded."
                             : "Run " + std::to_string(runs) + " failed.");
    EnableButton(true);
    EnableClose(true);
  }

 private:
  int failures_;
  bool succeeded_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  DriverDialog dialog(argc > 1 ? std::atoi(argv[1]) : 0);
  const int result = dialog.DoModal();
  return dialog.runs * 10 + result;
}
