// The URL probe: fetches the address that the status box shows and drops the reply.
#include "app/downloader_dlg.h"

void CDownloaderDlg::OnUrlOpen() {
  UpdateData(TRUE);

  HINTERNET hInternet = InternetOpenW(_T("WceHttp"), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!hInternet) {
    AfxMessageBox(_T("Failed to open WinInet"));
    return;
  }

  HINTERNET hUrl = InternetOpenUrlW(hInternet, m_strStatus, nullptr, 0,
                                    INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_PRAGMA_NOCACHE, 0);
  if (!hUrl) {
    AfxMessageBox(_T("Failed to open WinInet"));
    InternetCloseHandle(hInternet);
    return;
  }

  // An error status is no failure: its body is read and dropped like any other.
  BYTE buffer[4096];
  DWORD bytesRead = 0;
  while (InternetReadFile(hUrl, buffer, sizeof buffer, &bytesRead) && bytesRead > 0) {
  }

  InternetCloseHandle(hUrl);
  InternetCloseHandle(hInternet);
}
