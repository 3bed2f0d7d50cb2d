// The HTTP file fetch: one GET request, its body saved at one local path.
#include "app/downloader_dlg.h"
#include "platform/files/device_files.h"
#include "platform/inet/internet.h"
#include "platform/inet/unique_internet_handle.h"

namespace {

using tarvik::inet::UniqueInternetHandle;

constexpr DWORD kReceiveBufferSize = 4096;
constexpr DWORD kUrlPartLength = 1024;
constexpr WCHAR kExtraHeaders[] = u"Content-Type: text/*\r\n";
constexpr DWORD kExtraHeadersLength = 22;
static_assert(sizeof kExtraHeaders / sizeof kExtraHeaders[0] - 1 == kExtraHeadersLength);

// Shows a failure with the error code that the failed call left behind.
void ReportFailure(LPCTSTR format, DWORD error) {
  CString message;
  message.Format(format, error);
  AfxMessageBox(message, MB_OK, 0);
}

void ReportWriteFailure(const char* localPath, DWORD error) {
  CString message;
  message.Format(_T("Cannot write %hs: %lu"), localPath, error);
  AfxMessageBox(message, MB_OK, 0);
}

bool IsSuccessStatus(DWORD status) { return status >= 200 && status <= 299; }

}  // namespace

void CDownloaderDlg::DownloadFile(CString url, const char* localPath) {
  m_strStatus = url;
  if (m_strStatus.IsEmpty()) return;

  WCHAR hostName[kUrlPartLength];
  WCHAR urlPath[kUrlPartLength];
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = hostName;
  parts.dwHostNameLength = kUrlPartLength;
  parts.lpszUrlPath = urlPath;
  parts.dwUrlPathLength = kUrlPartLength;
  if (!InternetCrackUrlW(m_strStatus, 0, 0, &parts)) {
    ReportFailure(_T("InternetCrackUrl failed: %lu"), GetLastError());
    return;
  }

  // The handles close where the handheld closes them, the last opened first and always
  // after the box; an owner closes whatever a path would leave open.
  UniqueInternetHandle hInternet(InternetOpenW(_T("WceHttp"), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!hInternet) {
    AfxMessageBox(_T("Failed to open WinInet"), MB_OK, 0);
    return;
  }

  UniqueInternetHandle hConnect(
      InternetConnectW(hInternet.get(), hostName, parts.nPort, _T(""), _T(""), INTERNET_SERVICE_HTTP, 0, 0));
  if (!hConnect) {
    ReportFailure(_T("InternetConnect failed: %lu"), GetLastError());
    hInternet.Close();
    return;
  }

  LPCWSTR acceptTypes[] = {_T("text/*"), nullptr};
  UniqueInternetHandle hRequest(HttpOpenRequestW(
      hConnect.get(), _T("GET"), urlPath, nullptr, nullptr, acceptTypes,
      INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_PRAGMA_NOCACHE, 0));
  if (!hRequest) {
    ReportFailure(_T("HttpOpenRequest failed: %lu"), GetLastError());
    hConnect.Close();
    hInternet.Close();
    return;
  }

  if (!HttpSendRequestW(hRequest.get(), kExtraHeaders, kExtraHeadersLength, nullptr, 0)) {
    ReportFailure(_T("HttpSendRequest failed: %lu"), GetLastError());
  } else {
    SaveReplyBody(hRequest.get(), localPath);
  }

  hRequest.Close();
  hConnect.Close();
  hInternet.Close();
}

void CDownloaderDlg::SaveReplyBody(HINTERNET hRequest, const char* localPath) {
  // An error page is not the file: only a success may take the file's place.
  DWORD status = 0;
  DWORD statusSize = sizeof status;
  if (!HttpQueryInfoW(hRequest, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusSize, nullptr)) {
    ReportFailure(_T("HttpQueryInfo failed: %lu"), GetLastError());
    return;
  }
  if (!IsSuccessStatus(status)) {
    ReportFailure(_T("HTTP status %lu"), status);
    return;
  }

  ReplacementFile* file = OpenReplacementFile(localPath);
  if (!file) {
    ReportWriteFailure(localPath, GetLastError());
    return;
  }

  BYTE buffer[kReceiveBufferSize];
  DWORD bytesRead = 0;
  ULONGLONG totalBytes = 0;
  // One string for every block's text, so that forming it takes no new memory each time.
  CString progress;
  while (true) {
    if (!InternetReadFile(hRequest, buffer, kReceiveBufferSize, &bytesRead)) {
      // A body cut short is not the file either: the previous one stays.
      ReportFailure(_T("InternetReadFile failed: %lu"), GetLastError());
      DiscardReplacementFile(file);
      return;
    }
    if (bytesRead == 0) break;

    // A failed write stays recorded in the file, so the commit below reports it.
    if (!WriteReplacementBlock(buffer, bytesRead, file)) break;
    totalBytes += bytesRead;

    progress.Format(_T("File %lu/4 :Downloaded %lu bytes"), m_nFileNo, totalBytes);
    SendMessage(WM_APP_PROGRESS, m_nFileNo, static_cast<LPARAM>(totalBytes));
    SetDlgItemText(IDC_STATUS, progress);
  }

  if (!CommitReplacementFile(file)) ReportWriteFailure(localPath, GetLastError());
}
