// The application object and the framework services around it.
#pragma once

#include <string>

#include "platform/framework/cwnd.h"

class CWinApp : public CCmdTarget {
 public:
  // The framework derives the application name from the program file when none is given.
  explicit CWinApp(LPCTSTR appName = nullptr);
  ~CWinApp() override;
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // The application's own start-up. TRUE runs the framework's message loop, FALSE goes straight to exit.
  virtual BOOL InitInstance();
  // Runs at exit; returns the process's exit value.
  virtual int ExitInstance();

  // The registered main window: the owner of message boxes. The framework
  // clears it when that window is destroyed.
  CWnd* m_pMainWnd = nullptr;

  // The application name, the caption of every message box.
  LPCTSTR m_pszAppName = nullptr;

 protected:
  DECLARE_MESSAGE_MAP()

 private:
  friend int RunApplicationFramework(CWinApp& app, std::u16string_view programPath);
  std::u16string m_appName;
};

CWinApp* AfxGetApp();
LPCTSTR AfxGetAppName();

// The framework's message box: the exclamation icon when the type names none,
// raised to the foreground, captioned with the application name, modal to the main window.
int AfxMessageBox(LPCTSTR text, UINT type = MB_OK, UINT helpId = 0);

// The application name of a program file: the part after the last "\", "/"
// or ":", cut at its last ".".
std::u16string ApplicationNameFromPath(std::u16string_view programPath);

// The framework's part of a process once the single-instance check has let
// it run: the application name, InitInstance, and the exit path. Returns the
// exit value.
int RunApplicationFramework(CWinApp& app, std::u16string_view programPath);
