// The console screen: a view of the window objects that needs no display. It
// makes no widgets; it plays the user's part in a modal dialog from a script
// (set some check boxes, press one button, close the dialog), writes the
// status box to stdout and every message box to stderr.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/console/status_output.h"
#include "platform/console/terminal_line.h"
#include "platform/windows/screen.h"

namespace tarvik::console {

// What the person at the dialog would do, once its OnInitDialog has run.
struct DialogScript {
  // Check boxes and the states they are given, in this order.
  std::vector<std::pair<int, int>> checks;
  // The button that is pressed once the boxes are set.
  int pressButton = 0;
  // The control whose texts are the run's status.
  int statusControl = 0;
  // The status text that starts the files' stage: a failure before it is one of the
  // preliminary page that --mirror fetches first, not one of the files.
  std::u16string filesStageText;
};

class ConsoleScreen : public Screen {
 public:
  // `status` null prints no status; a `rewrite` redraws its progress line in place.
  // Failures go to `failures` in any case; `programName` starts every failure line.
  ConsoleScreen(DialogScript script, std::FILE* status, std::optional<LineRewrite> rewrite, std::FILE* failures,
                std::string programName);

  // Whether a dialog ran and its button was pressed.
  bool ButtonPressed() const { return buttonPressed_; }
  // How many message boxes the run showed: each is a failure.
  int FailureCount() const { return failureCount_; }
  // The failures of the files' stage: the file fetch shows at most one box per file.
  int FileFailureCount() const { return failureCount_ - earlyFailureCount_; }
  // The failures before the files' stage began (the mirror's preliminary page).
  int EarlyFailureCount() const { return earlyFailureCount_; }

  DialogBaseUnits BaseUnits(const std::u16string& fontName, int pointSize) override;
  bool CreateView(HWND dialog) override;
  void DestroyView(HWND window) override;
  bool MakeFullScreen(HWND dialog) override;
  RECT WorkArea() override;
  void WindowMoved(HWND window) override;
  void SetFocus(HWND control) override;
  void SetForeground(HWND window) override;
  void RunModal(HWND dialog) override;
  void EndModal(HWND dialog) override;
  void TextChanged(HWND window) override;
  void CheckChanged(HWND window) override;
  void IconChanged(HWND window) override;
  // Keeps the numbers for the status text that follows them.
  void ProgressChanged(HWND dialog, unsigned long file, unsigned long long bytes) override;
  // Writes the box as a failure line and answers it at once with IDOK, so the
  // handler goes on as it does when a person dismisses the box.
  int ShowMessageBox(HWND owner, const MessageBoxContent& content) override;

 private:
  // One failure on stderr: "PROGRAM: TEXT", then the box's secondary
  // explanation, when it has one, indented on the next line.
  void ReportFailure(const std::u16string& text, const std::u16string& explanation);

  DialogScript script_;
  StatusOutput status_;
  std::FILE* failures_;
  std::string programName_;
  // The status is shown only while the pressed button's handler runs: the
  // text that the dialog opens with is an invitation to a person, not news.
  bool handlerRunning_ = false;
  bool buttonPressed_ = false;
  bool filesStageBegun_ = false;
  int failureCount_ = 0;
  int earlyFailureCount_ = 0;
  // The file's number and count that the dialog sent before its progress text.
  std::optional<FileProgress> pendingProgress_;
};

}  // namespace tarvik::console
