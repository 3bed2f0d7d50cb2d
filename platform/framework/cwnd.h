// The framework's window classes: CWnd over a window object, and CDialog.
#pragma once

#include <map>
#include <memory>

#include "platform/framework/cstring.h"
#include "platform/framework/message_map.h"
#include "platform/windows/window_object.h"

class CWnd;

// The direction and target of one data exchange between a dialog's controls and its members.
class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

  BOOL m_bSaveAndValidate;  // TRUE: from controls to members
  CWnd* m_pDlgWnd;
};

// Exchanges the whole text of control `id` with `value`.
void DDX_Text(CDataExchange* exchange, int id, CString& value);

class CWnd : public CCmdTarget, public WindowHandler {
 public:
  CWnd() = default;
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;

  HWND GetSafeHwnd() const { return m_hWnd; }

  // The child control with this ID, as a CWnd that lives as long as this window; null if there is none.
  CWnd* GetDlgItem(int id);
  void SetDlgItemText(int id, LPCTSTR text);
  CString GetDlgItemText(int id) const;

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  void SetWindowText(LPCTSTR text);
  CString GetWindowText() const;
  HICON SetIcon(HICON icon, BOOL bigIcon);
  DWORD GetStyle() const;
  BOOL IsWindowVisible() const;
  RECT GetWindowRect() const;

  // Centres the window on its owner or, without one, in the screen's work area,
  // kept inside the work area.
  void CenterWindow(CWnd* alternateOwner = nullptr);

  // Runs the data exchange: TRUE from controls to members, FALSE the other way.
  BOOL UpdateData(BOOL saveAndValidate = TRUE);

  BOOL DestroyWindow();

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  virtual void DoDataExchange(CDataExchange* exchange);

  DECLARE_MESSAGE_MAP()

 private:
  std::map<int, std::unique_ptr<CWnd>> m_childWindows;
};

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  // Creates the dialog's window from its template and runs it until it ends.
  // Returns the end code, or -1 when the window cannot be created.
  virtual INT_PTR DoModal();

  // The dialog framework's initialisation: the data exchange into the
  // controls and the full-screen set-up. Returns TRUE to let the framework
  // give the focus to the first control in tab order.
  virtual BOOL OnInitDialog();

  void EndDialog(int result);

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  // The OK command: data from controls to members, then end with IDOK.
  virtual void OnOK();
  // The Cancel command: end with IDCANCEL, without a data exchange.
  virtual void OnCancel();

  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;

  DECLARE_MESSAGE_MAP()
};
