#include "app/downloader_app.h"

#include "app/downloader_dlg.h"

// The application object, the program's one object of static lifetime.
CDownloaderApp theApp;

BEGIN_MESSAGE_MAP(CDownloaderApp, CWinApp)
END_MESSAGE_MAP()

// No name is given, so the framework takes it from the program file.
CDownloaderApp::CDownloaderApp() : CWinApp(nullptr) {}

CDownloaderApp::~CDownloaderApp() = default;

BOOL CDownloaderApp::InitInstance() {
  CDownloaderDlg dlg;
  m_pMainWnd = &dlg;
  // OK, Cancel and a dialog that could not be created all lead to the same exit.
  dlg.DoModal();
  return FALSE;
}
