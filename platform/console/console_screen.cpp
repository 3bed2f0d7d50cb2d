#include "platform/console/console_screen.h"

#include "platform/inet/body_length.h"
#include "platform/text/printable.h"
#include "platform/text/text_encoding.h"
#include "platform/windows/run_ending.h"

namespace tarvik::console {

namespace {

// No font is ever measured; these are the metrics of the handheld's dialog font.
constexpr DialogBaseUnits kBaseUnits{6, 13};
// The handheld's portrait screen, for the code that places the dialog.
constexpr RECT kWorkArea{0, 0, 240, 294};

}  // namespace

ConsoleScreen::ConsoleScreen(DialogScript script, std::FILE* status, std::optional<LineRewrite> rewrite,
                             std::FILE* failures, std::string programName)
    : script_(std::move(script)),
      status_(status, std::move(rewrite)),
      failures_(failures),
      programName_(std::move(programName)) {}

DialogBaseUnits ConsoleScreen::BaseUnits(const std::u16string&, int) { return kBaseUnits; }

bool ConsoleScreen::CreateView(HWND) { return true; }

void ConsoleScreen::DestroyView(HWND) {}

bool ConsoleScreen::MakeFullScreen(HWND dialog) {
  dialog->rect = kWorkArea;
  return true;
}

RECT ConsoleScreen::WorkArea() { return kWorkArea; }

void ConsoleScreen::WindowMoved(HWND) {}

void ConsoleScreen::SetFocus(HWND) {}

void ConsoleScreen::SetForeground(HWND) {}

void ConsoleScreen::RunModal(HWND dialog) {
  for (const auto& [control, check] : script_.checks) {
    SendMessage(GetDlgItem(dialog, control), BM_SETCHECK, static_cast<WPARAM>(check), 0);
  }

  // The press goes through the window system, as a click on the button would.
  if (HWND button = GetDlgItem(dialog, script_.pressButton)) {
    buttonPressed_ = true;
    handlerRunning_ = true;
    ClickButton(button);
    handlerRunning_ = false;
    status_.FinishLine();
  }

  // The person reads the last status and presses Done.
  if (IsWindow(dialog) && !dialog->modalEnded) SendMessage(dialog, WM_COMMAND, IDOK, 0);
}

void ConsoleScreen::EndModal(HWND) {}

void ConsoleScreen::TextChanged(HWND window) {
  // A run that a signal ends unwinds through the plan's texts; "Done." would
  // say the opposite of what happened.
  if (EndRequested()) return;
  if (!handlerRunning_ || !window->parent || window->id != script_.statusControl) return;
  if (window->text == script_.filesStageText) filesStageBegun_ = true;
  // The dialog sends a file's numbers before its text; the total comes from the reply being read.
  status_.Show(ToUtf8(window->text), std::exchange(pendingProgress_, std::nullopt),
               tarvik::inet::AnnouncedBodyLength());
}

void ConsoleScreen::ProgressChanged(HWND, unsigned long file, unsigned long long bytes) {
  if (handlerRunning_) pendingProgress_ = FileProgress{file, bytes};
}

void ConsoleScreen::CheckChanged(HWND) {}

void ConsoleScreen::IconChanged(HWND) {}

int ConsoleScreen::ShowMessageBox(HWND, const MessageBoxContent& content) {
  // The files that a signal keeps from being fetched are not failures to report.
  if (EndRequested()) return IDOK;
  ReportFailure(content.text, content.detail);
  return IDOK;
}

void ConsoleScreen::ReportFailure(const std::u16string& text, const std::u16string& explanation) {
  ++failureCount_;
  if (!filesStageBegun_) ++earlyFailureCount_;
  // A progress line that is open on the same terminal ends first, so the failure gets a line of its own.
  status_.FinishLine();
  // The explanation has made the server's text safe already; this is the last guard of the
  // terminal and the journal, whatever a box's text may come to hold.
  std::fprintf(failures_, "%s: %s\n", programName_.c_str(), PrintableText(ToUtf8(text)).c_str());
  // The explanation is indented under its failure, so a script that reads the
  // "PROGRAM: TEXT" lines sees one line per failure.
  if (!explanation.empty()) std::fprintf(failures_, "  %s\n", PrintableText(ToUtf8(explanation)).c_str());
  std::fflush(failures_);
}

}  // namespace tarvik::console
