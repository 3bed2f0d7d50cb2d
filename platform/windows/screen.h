// The screen: the view of the window objects. tarvik uses the GTK screen
// (platform/gtk), tarvik-fetch the console screen (platform/console), and
// in-process tests the null screen (tests/support).
#pragma once

#include <string>

#include "platform/windows/window_object.h"

// What a message box shows: the text it was given as its primary text, below it the
// platform's plain-words explanation of the failure (may be empty), the caption as its
// title, and the type's icon and buttons.
struct MessageBoxContent {
  std::u16string text;
  std::u16string detail;
  std::u16string caption;
  UINT type = 0;
};

class Screen {
 public:
  virtual ~Screen() = default;

  // The dialog font's metrics, for converting dialog units to pixels.
  virtual DialogBaseUnits BaseUnits(const std::u16string& fontName, int pointSize) = 0;

  // Makes the view of a dialog and all its controls; false when it cannot.
  virtual bool CreateView(HWND dialog) = 0;
  // Drops the view of a window that is being destroyed.
  virtual void DestroyView(HWND window) = 0;

  // Sizes the dialog to fill the screen, with an OK button in its title bar and
  // no menu of the program's own. False when the screen refuses.
  virtual bool MakeFullScreen(HWND dialog) = 0;
  // The work area: the screen less the system's own bars.
  virtual RECT WorkArea() = 0;
  virtual void WindowMoved(HWND window) = 0;
  virtual void SetFocus(HWND control) = 0;
  virtual void SetForeground(HWND window) = 0;

  // Shows the dialog and takes the user's actions until EndModal is called for it.
  virtual void RunModal(HWND dialog) = 0;
  virtual void EndModal(HWND dialog) = 0;

  // A window object changed; the view follows.
  virtual void TextChanged(HWND window) = 0;
  virtual void CheckChanged(HWND window) = 0;
  virtual void IconChanged(HWND window) = 0;
  // A dialog's file has grown to `bytes` (WM_APP_PROGRESS); a screen that shows only the
  // dialog's texts has nothing to do.
  virtual void ProgressChanged(HWND /*dialog*/, unsigned long /*file*/, unsigned long long /*bytes*/) {}

  // A modal message box owned by `owner` (may be null); returns the button
  // pressed once the user has dismissed it.
  virtual int ShowMessageBox(HWND owner, const MessageBoxContent& content) = 0;
};

// The screen in use. A process starts with an inert screen that shows nothing
// and creates no view, so a dialog's DoModal gives -1 and a message box 0; the
// program's entry point installs the GTK one.
Screen& CurrentScreen();
void SetCurrentScreen(Screen* screen);
