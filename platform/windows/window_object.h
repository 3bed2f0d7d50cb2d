// Windows are state; the screen is a view of them. A window object holds all
// that Tarvik's code can ask of a window, and every call it makes acts on these
// objects. The screen (platform/windows/screen.h) observes them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/windows/dialog_template.h"
#include "platform/windows/messages.h"
#include "platform/windows/types.h"

// Whoever handles a window's messages: the framework's CWnd for the dialog.
// Controls have none and get the window system's default handling.
class WindowHandler {
 public:
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) = 0;

 protected:
  ~WindowHandler() = default;
};

struct WindowObject {
  std::u16string className;
  DWORD style = 0;
  DWORD exStyle = 0;
  int id = 0;
  std::u16string text;
  int check = BST_UNCHECKED;
  RECT rect{};  // in pixels, relative to the parent's client area
  bool visible = false;
  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;
  WindowObject* parent = nullptr;
  WindowObject* owner = nullptr;
  std::vector<std::unique_ptr<WindowObject>> children;
  WindowHandler* handler = nullptr;

  // Dialog state.
  std::u16string fontName;
  int pointSize = 0;
  bool modalEnded = false;
  int modalResult = 0;

  // What the screen keeps for this window; the window system never looks inside.
  void* view = nullptr;
};

// Pixel size of a dialog unit's base: the dialog font's average character
// width and its height. A horizontal dialog unit is a quarter of the first, a
// vertical one an eighth of the second.
struct DialogBaseUnits {
  int averageCharWidth;
  int charHeight;
};

RECT MapDialogRect(const DialogBaseUnits& units, short x, short y, short cx, short cy);

// Builds the window objects of a dialog from its template: the dialog and all
// its controls, in template order, none of them on the screen yet. The dialog's
// modal-frame style bit is cleared, as the dialog framework does.
HWND CreateDialogObjects(const DialogTemplate& dialogTemplate, HWND owner, WindowHandler* handler,
                         const DialogBaseUnits& units);

// Destroys a window with its children: WM_DESTROY and WM_NCDESTROY go to its
// handler, the screen drops its view, and the object is freed.
void DestroyWindow(HWND window);

// Whether the handle names a window that exists now.
bool IsWindow(HWND window);

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

HWND GetDlgItem(HWND dialog, int id);
BOOL SetWindowText(HWND window, LPCWSTR text);
std::u16string GetWindowText(HWND window);
bool IsWindowVisible(HWND window);

// The first visible control with a tab stop, in template order.
HWND FirstTabStop(HWND dialog);

// A click on a button as the user makes it: an automatic check box toggles its
// own check, then the parent gets WM_COMMAND with BN_CLICKED.
void ClickButton(HWND button);

// Ends a running modal dialog with the given code once the current handler returns.
void EndModalDialog(HWND dialog, int result);
