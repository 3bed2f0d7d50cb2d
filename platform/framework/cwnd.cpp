/*
 * Passes window calls on to the window object behind m_hWnd and runs modal dialogs on top of that.
 * DoModal builds the window from a template with the dialog as its handler, sends WM_INITDIALOG,
 * lets the screen run it, then destroys it and returns the result. A command enters WindowProc,
 * goes to OnCmdMsg and reaches a handler through the chained message maps. WM_NCDESTROY resets
 * m_hWnd, so the C++ object can outlive its window.
 */
#include "platform/framework/cwnd.h"

#include <algorithm>

#include "platform/framework/cwinapp.h"
#include "platform/windows/resources.h"
#include "platform/windows/screen.h"

// CCmdTarget

const MessageMap* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const MessageMap* CCmdTarget::GetThisMessageMap() {
  // The lone entry has message 0 and the map has no base, which ends both loops in OnCmdMsg.
  static const MessageMapEntry entries[] = {{0, 0, 0, 0, nullptr}};
  static const MessageMap map{nullptr, entries};
  return &map;
}

bool CCmdTarget::OnCmdMsg(UINT id, UINT code) {
  // The virtual GetMessageMap gives the most derived table first and the first match wins, so a
  // derived class's entry for IDOK hides the one in CDialog.
  for (const MessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
    for (const MessageMapEntry* entry = map->entries; entry->message != 0; ++entry) {
      if (entry->message == WM_COMMAND && entry->code == code && id >= entry->firstId && id <= entry->lastId) {
        (this->*entry->handler)();
        return true;
      }
    }
  }
  return false;
}

// Data exchange

void DDX_Text(CDataExchange* exchange, int id, CString& value) {
  CWnd* control = exchange->m_pDlgWnd->GetDlgItem(id);
  // An ID without a control leaves the value as it was, in both directions.
  if (!control) return;
  if (exchange->m_bSaveAndValidate) {
    value = control->GetWindowText();
  } else {
    control->SetWindowText(value);
  }
}

// CWnd

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
  // Wrappers made by GetDlgItem hold a handle without being its handler, so this test lets them go
  // while their controls stay.
  if (::IsWindow(m_hWnd) && m_hWnd->handler == this) ::DestroyWindow(m_hWnd);
  // A main window whose window was never created is forgotten with its object.
  CWinApp* app = AfxGetApp();
  if (app && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
}

CWnd* CWnd::GetDlgItem(int id) {
  HWND child = ::GetDlgItem(m_hWnd, id);
  if (!child) return nullptr;
  // One wrapper is kept per ID and its handle is refreshed on each call, so repeated calls return
  // the same pointer until WM_NCDESTROY clears the map.
  auto& wrapper = m_childWindows[id];
  if (!wrapper) wrapper = std::make_unique<CWnd>();
  wrapper->m_hWnd = child;
  return wrapper.get();
}

void CWnd::SetDlgItemText(int id, LPCTSTR text) { ::SetWindowText(::GetDlgItem(m_hWnd, id), text); }

CString CWnd::GetDlgItemText(int id) const { return CString(::GetWindowText(::GetDlgItem(m_hWnd, id))); }

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendMessage(m_hWnd, message, wParam, lParam);
}

void CWnd::SetWindowText(LPCTSTR text) { ::SetWindowText(m_hWnd, text); }

CString CWnd::GetWindowText() const { return CString(::GetWindowText(m_hWnd)); }

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
  return reinterpret_cast<HICON>(
      SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

DWORD CWnd::GetStyle() const { return ::IsWindow(m_hWnd) ? m_hWnd->style : 0; }

BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd) ? TRUE : FALSE; }

RECT CWnd::GetWindowRect() const { return ::IsWindow(m_hWnd) ? m_hWnd->rect : RECT{}; }

void CWnd::CenterWindow(CWnd* alternateOwner) {
  if (!::IsWindow(m_hWnd)) return;
  const RECT area = CurrentScreen().WorkArea();
  // A null or dead owner falls back to the work area below.
  HWND owner = alternateOwner ? alternateOwner->m_hWnd : m_hWnd->owner;
  const RECT centreOn = ::IsWindow(owner) ? owner->rect : area;

  RECT& rect = m_hWnd->rect;
  const LONG width = rect.right - rect.left;
  const LONG height = rect.bottom - rect.top;
  // With a work area 0 to 1920 wide, an owner from 1700 to 1900 and a window 400 wide, this gives
  // 1600, which the clamp lowers to 1520.
  LONG left = (centreOn.left + centreOn.right - width) / 2;
  LONG top = (centreOn.top + centreOn.bottom - height) / 2;
  // Keep the window inside the work area where it would cross its edge.
  left = std::max(area.left, std::min(left, area.right - width));
  // The outer max wins when the window is larger than the area, so its top left corner stays
  // inside.
  top = std::max(area.top, std::min(top, area.bottom - height));
  rect = RECT{left, top, left + width, top + height};
  CurrentScreen().WindowMoved(m_hWnd);
}

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
  CDataExchange exchange(this, saveAndValidate);
  DoDataExchange(&exchange);
  return TRUE;
}

BOOL CWnd::DestroyWindow() {
  if (!::IsWindow(m_hWnd)) return FALSE;
  ::DestroyWindow(m_hWnd);
  return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // The low word is the control ID and the high word the notification code; a command no map
      // binds goes on to DefWindowProc.
      if (OnCmdMsg(LOWORD(wParam), HIWORD(wParam))) return 0;
      break;
    case WM_NCDESTROY: {
      // The framework forgets a main window once it is gone.
      CWinApp* app = AfxGetApp();
      if (app && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
      m_childWindows.clear();
      // The handle is saved first because DefWindowProc still needs it after m_hWnd is cleared.
      HWND window = m_hWnd;
      m_hWnd = nullptr;
      DefWindowProc(window, message, wParam, lParam);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProc(m_hWnd, message, wParam, lParam);
}

// CDialog

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog() = default;

INT_PTR CDialog::DoModal() {
  const DialogTemplate* dialogTemplate = resources::FindDialogTemplate(static_cast<int>(m_nIDTemplate));
  if (!dialogTemplate) return -1;

  Screen& screen = CurrentScreen();
  HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  const std::u16string fontName = dialogTemplate->fontName ? dialogTemplate->fontName : u"";
  m_hWnd = CreateDialogObjects(*dialogTemplate, owner, this, screen.BaseUnits(fontName, dialogTemplate->pointSize));
  if (!screen.CreateView(m_hWnd)) {
    // No window was ever shown: drop the objects without the destroy messages.
    HWND objects = m_hWnd;
    objects->handler = nullptr;
    // With the handler detached, no WM_NCDESTROY will arrive to clear this.
    m_hWnd = nullptr;
    ::DestroyWindow(objects);
    return -1;
  }

  // A FALSE from OnInitDialog leaves the focus alone.
  if (SendMessage(WM_INITDIALOG, 0, 0)) {
    if (HWND first = FirstTabStop(m_hWnd)) screen.SetFocus(first);
  }

  HWND dialog = m_hWnd;
  // A dialog that has already ended during initialisation skips the modal loop.
  if (!dialog->modalEnded) {
    dialog->visible = true;
    screen.RunModal(dialog);
  }
  // Read before DestroyWindow, while the window object still exists.
  const int result = dialog->modalResult;
  dialog->visible = false;
  ::DestroyWindow(dialog);
  return result;
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  Screen& screen = CurrentScreen();
  screen.SetForeground(m_hWnd);
  // A refusal leaves the dialog at its template size, and nothing is reported.
  screen.MakeFullScreen(m_hWnd);
  return TRUE;
}

void CDialog::EndDialog(int result) { EndModalDialog(m_hWnd, result); }

void CDialog::OnOK() {
  UpdateData(TRUE);
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return OnInitDialog();
  return CWnd::WindowProc(message, wParam, lParam);
}
