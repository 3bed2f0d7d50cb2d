#include "platform/framework/cwinapp.h"

#include "platform/windows/failure_record.h"
#include "platform/windows/screen.h"

namespace {
CWinApp* the_application = nullptr;
}

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCTSTR appName) {
  if (appName) {
    m_appName = appName;
    m_pszAppName = m_appName.c_str();
  }
  the_application = this;
}

CWinApp::~CWinApp() {
  if (the_application == this) the_application = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

CWinApp* AfxGetApp() { return the_application; }

LPCTSTR AfxGetAppName() {
  CWinApp* app = AfxGetApp();
  return app && app->m_pszAppName ? app->m_pszAppName : u"";
}

int AfxMessageBox(LPCTSTR text, UINT type, UINT /*helpId*/) {
  if ((type & MB_ICONMASK) == 0) type |= MB_ICONEXCLAMATION;
  type |= MB_SETFOREGROUND;
  CWinApp* app = AfxGetApp();
  HWND owner = app && app->m_pMainWnd ? app->m_pMainWnd->m_hWnd : nullptr;
  MessageBoxContent content;
  content.text = text ? text : u"";
  // The platform explains the failure whose number the text shows; the caller knows only the text.
  content.detail = TakeFailureExplanation(content.text);
  content.caption = AfxGetAppName();
  content.type = type;
  return CurrentScreen().ShowMessageBox(owner, content);
}

std::u16string ApplicationNameFromPath(std::u16string_view programPath) {
  const std::size_t separator = programPath.find_last_of(u"\\/:");
  std::u16string_view name = separator == std::u16string_view::npos ? programPath : programPath.substr(separator + 1);
  const std::size_t dot = name.rfind(u'.');
  if (dot != std::u16string_view::npos) name = name.substr(0, dot);
  return std::u16string(name);
}

int RunApplicationFramework(CWinApp& app, std::u16string_view programPath) {
  if (!app.m_pszAppName) {
    app.m_appName = ApplicationNameFromPath(programPath);
    app.m_pszAppName = app.m_appName.c_str();
  }
  // FALSE asks for the exit path at once; the framework has no message loop
  // of its own to run, so TRUE ends up there as well.
  app.InitInstance();
  if (app.m_pMainWnd) {
    app.m_pMainWnd->DestroyWindow();
    app.m_pMainWnd = nullptr;
  }
  return app.ExitInstance();
}
