// The null screen, a test double: linked into test programs only, never into tarvik.
#include "tests/support/null_screen.h"

std::vector<std::u16string> NullScreen::TextsOf(int controlId) const {
  std::vector<std::u16string> result;
  for (const TextEvent& event : texts) {
    if (event.controlId == controlId) result.push_back(event.text);
  }
  return result;
}

DialogBaseUnits NullScreen::BaseUnits(const std::u16string&, int) { return kBaseUnits; }

bool NullScreen::CreateView(HWND) {
  if (failCreateView) {
    // Works once: the flag is cleared as it is used, so it does not fail the attempt after.
    failCreateView = false;
    return false;
  }
  ++viewsCreated;
  return true;
}

void NullScreen::DestroyView(HWND window) {
  // Child controls have a parent and are not counted, which keeps this comparable with
  // viewsCreated.
  if (!window->parent) ++viewsDestroyed;
  // Focus on a control of the window goes too, so that it does not point into a destroyed dialog.
  if (focused && (focused == window || focused->parent == window)) focused = nullptr;
  if (foreground == window) foreground = nullptr;
}

bool NullScreen::MakeFullScreen(HWND dialog) {
  if (refuseFullScreen) return false;
  dialog->rect = kWorkArea;
  return true;
}

RECT NullScreen::WorkArea() { return kWorkArea; }

void NullScreen::WindowMoved(HWND) {}

void NullScreen::SetFocus(HWND control) { focused = control; }

void NullScreen::SetForeground(HWND window) { foreground = window; }

void NullScreen::RunModal(HWND dialog) {
  if (onModal) onModal(dialog);
  // onModal may already have ended or destroyed the dialog, so IsWindow comes first, before
  // modalEnded is read through the handle.
  if (IsWindow(dialog) && !dialog->modalEnded) SendMessage(dialog, WM_COMMAND, IDCANCEL, 0);
}

void NullScreen::EndModal(HWND) {}

void NullScreen::TextChanged(HWND window) { texts.push_back(TextEvent{window->id, window->text}); }

void NullScreen::CheckChanged(HWND) {}

void NullScreen::IconChanged(HWND) {}

int NullScreen::ShowMessageBox(HWND owner, const MessageBoxContent& content) {
  messageBoxes.push_back(MessageBoxEvent{content.text, content.detail, content.caption, content.type, owner});
  // The box is recorded before the hook runs, so the hook finds it in messageBoxes as well.
  if (onMessageBox) onMessageBox(messageBoxes.back());
  return IDOK;
}

// The screen in place is remembered before it is replaced, so nested objects unwind when destroyed
// in reverse order.
ScopedNullScreen::ScopedNullScreen() : previous_(&CurrentScreen()) { SetCurrentScreen(&screen_); }

ScopedNullScreen::~ScopedNullScreen() { SetCurrentScreen(previous_); }
