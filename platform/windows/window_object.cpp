/*
 * Keeps the tree of window objects and carries messages between them, their handlers and the
 * screen. CreateDialogObjects builds a dialog and enters each object in the live set, which the
 * handle functions consult before they touch a window. SendMessage goes to the window's handler,
 * or to DefWindowProc where there is none; that changes the object first and then tells the
 * current screen. DestroyWindow undoes the creation, and the order of its steps matters.
 */
#include "platform/windows/window_object.h"

#include <algorithm>
#include <unordered_set>

#include "platform/windows/screen.h"

namespace {

// Every window that exists now, so a stale handle is told apart from a live one.
std::unordered_set<const WindowObject*>& LiveWindows() {
  static std::unordered_set<const WindowObject*> live;
  return live;
}

// Top-level windows belong to the window system; children to their parent.
std::vector<std::unique_ptr<WindowObject>>& TopLevelWindows() {
  // Owning pointers keep each object at a fixed address when the vector grows, so an HWND stays
  // valid until its window is destroyed.
  static std::vector<std::unique_ptr<WindowObject>> windows;
  return windows;
}

bool IsButton(HWND window) { return window->className == WC_BUTTON; }

// The type bits hold a number, not separate flags, so the masked value is compared whole.
bool IsAutoCheckBox(HWND window) {
  return IsButton(window) && (window->style & BS_TYPEMASK) == BS_AUTOCHECKBOX;
}

void ForgetWindowTree(const WindowObject* window) {
  for (const auto& child : window->children) ForgetWindowTree(child.get());
  LiveWindows().erase(window);
}

}  // namespace

// Scales the far edges from x + cx and y + cy instead of scaling the size, so controls that touch
// in dialog units also touch in pixels despite the truncating division. With charHeight 13, y 35
// and cy 14 give top 56 and bottom 79, 23 pixels high; scaling 14 alone would give 22.
RECT MapDialogRect(const DialogBaseUnits& units, short x, short y, short cx, short cy) {
  const auto horizontal = [&](int value) { return static_cast<LONG>(value * units.averageCharWidth / 4); };
  const auto vertical = [&](int value) { return static_cast<LONG>(value * units.charHeight / 8); };
  return RECT{horizontal(x), vertical(y), horizontal(x + cx), vertical(y + cy)};
}

HWND CreateDialogObjects(const DialogTemplate& dialogTemplate, HWND owner, WindowHandler* handler,
                         const DialogBaseUnits& units) {
  auto dialog = std::make_unique<WindowObject>();
  dialog->className = WC_DIALOG;
  dialog->style = dialogTemplate.style & ~DS_MODALFRAME;
  dialog->exStyle = dialogTemplate.exStyle;
  dialog->id = dialogTemplate.id;
  dialog->text = dialogTemplate.title ? dialogTemplate.title : u"";
  dialog->rect = MapDialogRect(units, dialogTemplate.x, dialogTemplate.y, dialogTemplate.cx, dialogTemplate.cy);
  dialog->owner = owner;
  dialog->handler = handler;
  dialog->fontName = dialogTemplate.fontName ? dialogTemplate.fontName : u"";
  dialog->pointSize = dialogTemplate.pointSize;

  for (const DialogItemTemplate& item : dialogTemplate.items) {
    auto control = std::make_unique<WindowObject>();
    control->className = item.className;
    control->style = item.style;
    control->id = item.id;
    control->text = item.caption ? item.caption : u"";
    control->rect = MapDialogRect(units, item.x, item.y, item.cx, item.cy);
    // Only controls take their visibility from the style. The dialog's own flag stays false here,
    // so IsWindowVisible is false for its controls too until the dialog is marked visible.
    control->visible = (item.style & WS_VISIBLE) != 0;
    control->parent = dialog.get();
    LiveWindows().insert(control.get());
    dialog->children.push_back(std::move(control));
  }

  HWND handle = dialog.get();
  LiveWindows().insert(handle);
  TopLevelWindows().push_back(std::move(dialog));
  return handle;
}

// A null or already destroyed handle is ignored. The view goes first and the handler is told next,
// while the objects still exist and handles to the controls still work. Handlers of child windows
// get no message.
void DestroyWindow(HWND window) {
  if (!IsWindow(window)) return;
  CurrentScreen().DestroyView(window);
  if (window->handler) {
    window->handler->WindowProc(WM_DESTROY, 0, 0);
    window->handler->WindowProc(WM_NCDESTROY, 0, 0);
  }
  // Must come before the erase below, which frees the whole tree and leaves no children to walk.
  ForgetWindowTree(window);

  if (window->parent) {
    auto& siblings = window->parent->children;
    std::erase_if(siblings, [window](const auto& child) { return child.get() == window; });
  } else {
    std::erase_if(TopLevelWindows(), [window](const auto& top) { return top.get() == window; });
  }
}

// Looks the pointer up by value and never dereferences it, so a handle to a freed window can be
// asked about.
bool IsWindow(HWND window) { return window && LiveWindows().contains(window); }

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsWindow(window)) return 0;
  if (window->handler) return window->handler->WindowProc(message, wParam, lParam);
  return DefWindowProc(window, message, wParam, lParam);
}

LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsWindow(window)) return 0;
  switch (message) {
    case WM_APP_PROGRESS:
      CurrentScreen().ProgressChanged(window, static_cast<unsigned long>(wParam),
                                      static_cast<unsigned long long>(lParam));
      return 0;
    case WM_SETTEXT: {
      const auto* text = reinterpret_cast<LPCWSTR>(lParam);
      window->text = text ? text : u"";
      CurrentScreen().TextChanged(window);
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<WCHAR*>(lParam);
      if (!buffer || wParam == 0) return 0;
      // wParam is the buffer's size including the terminator: with a text of 5 and wParam 4, three
      // characters and the NUL are written and 3 is returned.
      const std::size_t count = std::min<std::size_t>(window->text.size(), wParam - 1);
      std::copy_n(window->text.data(), count, buffer);
      buffer[count] = u'\0';
      return static_cast<LRESULT>(count);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(window->text.size());
    case WM_SETICON: {
      // Any value other than ICON_BIG selects the small icon. The caller gets back the icon that
      // was replaced.
      HICON& slot = wParam == ICON_BIG ? window->bigIcon : window->smallIcon;
      HICON previous = slot;
      slot = reinterpret_cast<HICON>(lParam);
      CurrentScreen().IconChanged(window);
      return reinterpret_cast<LRESULT>(previous);
    }
    case BM_GETCHECK:
      return IsButton(window) ? window->check : 0;
    case BM_SETCHECK:
      // Push buttons have lower type numbers and keep no check. Unlike a click, setting a check
      // sends the parent no WM_COMMAND.
      if ((window->style & BS_TYPEMASK) >= BS_CHECKBOX && IsButton(window)) {
        window->check = static_cast<int>(wParam);
        CurrentScreen().CheckChanged(window);
      }
      return 0;
    case BM_CLICK:
      ClickButton(window);
      return 0;
    default:
      return 0;
  }
}

HWND GetDlgItem(HWND dialog, int id) {
  if (!IsWindow(dialog)) return nullptr;
  // Searches direct children only; the first in template order wins if an id occurs twice.
  for (const auto& child : dialog->children) {
    if (child->id == id) return child.get();
  }
  return nullptr;
}

BOOL SetWindowText(HWND window, LPCWSTR text) {
  return SendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

std::u16string GetWindowText(HWND window) { return IsWindow(window) ? window->text : std::u16string(); }

bool IsWindowVisible(HWND window) {
  // A control counts as visible only if every parent above it does too.
  for (HWND w = window; w; w = w->parent) {
    if (!IsWindow(w) || !w->visible) return false;
  }
  return true;
}

HWND FirstTabStop(HWND dialog) {
  if (!IsWindow(dialog)) return nullptr;
  for (const auto& child : dialog->children) {
    if ((child->style & WS_TABSTOP) && child->visible && !(child->style & WS_DISABLED)) return child.get();
  }
  return nullptr;
}

void ClickButton(HWND button) {
  if (!IsWindow(button) || !IsButton(button)) return;
  if (IsAutoCheckBox(button)) {
    // Toggled before the parent is told, so a WM_COMMAND handler that reads the check sees the new
    // state.
    button->check = button->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    CurrentScreen().CheckChanged(button);
  }
  if (button->parent) {
    SendMessage(button->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(button->id), BN_CLICKED),
                reinterpret_cast<LPARAM>(button));
  }
}

void EndModalDialog(HWND dialog, int result) {
  if (!IsWindow(dialog)) return;
  // The flag and the result are stored before the screen is told, so both are in place when
  // EndModal runs.
  dialog->modalEnded = true;
  dialog->modalResult = result;
  CurrentScreen().EndModal(dialog);
}
