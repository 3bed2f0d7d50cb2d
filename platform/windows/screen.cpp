#include "platform/windows/screen.h"

namespace {

// The screen before one is installed. It creates no view, so nothing built on
// it can show or wait for the user; it keeps no record of what it is asked.
class InertScreen final : public Screen {
 public:
  DialogBaseUnits BaseUnits(const std::u16string&, int) override { return DialogBaseUnits{4, 8}; }
  bool CreateView(HWND) override { return false; }
  void DestroyView(HWND) override {}
  bool MakeFullScreen(HWND) override { return false; }
  RECT WorkArea() override { return RECT{0, 0, 0, 0}; }
  void WindowMoved(HWND) override {}
  void SetFocus(HWND) override {}
  void SetForeground(HWND) override {}
  void RunModal(HWND) override {}
  void EndModal(HWND) override {}
  void TextChanged(HWND) override {}
  void CheckChanged(HWND) override {}
  void IconChanged(HWND) override {}
  // A message box that cannot be shown answers 0, as a failed MessageBox does.
  int ShowMessageBox(HWND, const MessageBoxContent&) override { return 0; }
};

Screen* current_screen = nullptr;

}  // namespace

Screen& CurrentScreen() {
  static InertScreen inert;
  return current_screen ? *current_screen : inert;
}

void SetCurrentScreen(Screen* screen) { current_screen = screen; }
