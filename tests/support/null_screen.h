// A screen that shows nothing, for in-process tests: it records every text a
// control is given and every message box, and answers a message box at once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/windows/screen.h"

class NullScreen : public Screen {
 public:
  struct TextEvent {
    int controlId;
    std::u16string text;
  };
  struct MessageBoxEvent {
    std::u16string text;
    std::u16string detail;  // the secondary text
    std::u16string caption;
    UINT type;
    HWND owner;
  };

  // Fixed font metrics, so dialog-unit conversions are predictable in tests.
  static constexpr DialogBaseUnits kBaseUnits{8, 16};
  static constexpr RECT kWorkArea{0, 0, 480, 640};

  // Runs inside the modal loop, in place of the user. A dialog that is still
  // running when it returns is ended with IDCANCEL, as if Escape was pressed.
  std::function<void(HWND dialog)> onModal;
  // Runs when a message box shows, before it is answered with IDOK.
  std::function<void(const MessageBoxEvent&)> onMessageBox;
  // Makes the next CreateView fail, as a window that cannot be created.
  bool failCreateView = false;
  bool refuseFullScreen = false;

  std::vector<TextEvent> texts;
  std::vector<MessageBoxEvent> messageBoxes;
  int viewsCreated = 0;
  int viewsDestroyed = 0;
  HWND focused = nullptr;
  HWND foreground = nullptr;

  // The texts given to one control, in order.
  std::vector<std::u16string> TextsOf(int controlId) const;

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
  int ShowMessageBox(HWND owner, const MessageBoxContent& content) override;
};

// Installs a null screen for the lifetime of the object and restores the
// previous screen afterwards.
class ScopedNullScreen {
 public:
  ScopedNullScreen();
  ~ScopedNullScreen();
  ScopedNullScreen(const ScopedNullScreen&) = delete;
  ScopedNullScreen& operator=(const ScopedNullScreen&) = delete;

  NullScreen* operator->() { return &screen_; }
  const NullScreen* operator->() const { return &screen_; }
  NullScreen& operator*() { return screen_; }

 private:
  NullScreen screen_;
  Screen* previous_;
};
