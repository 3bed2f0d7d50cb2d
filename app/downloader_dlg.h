// The main dialog: the Connect button, the status box and the "7 days long" box,
// with the hidden controls that select the files and the server.
#pragma once

#include "platform/framework/framework.h"
#include "platform/inet/internet.h"
#include "res/resource.h"

class CDownloaderDlg : public CDialog {
 public:
  explicit CDownloaderDlg(CWnd* parent = nullptr);
  ~CDownloaderDlg() override;

  // The file slot that the download plan is working on; it gives the number no
  // value before its first run, so construction gives it 0.
  DWORD m_nFileNo = 0;
  CString m_strStatus;
  HICON m_hIcon;

 protected:
  void DoDataExchange(CDataExchange* exchange) override;
  BOOL OnInitDialog() override;

  // Runs on a click of Connect: the download plan.
  void OnConnect();
  // Runs on a click of the hidden URL Open button: the URL probe.
  void OnUrlOpen();

  // Fetches one URL into one local file (download/download_file.cpp).
  void DownloadFile(CString url, const char* localPath);
  // Saves the body of a sent request's reply at the local path, showing progress.
  void SaveReplyBody(HINTERNET hRequest, const char* localPath);

  DECLARE_MESSAGE_MAP()
};
