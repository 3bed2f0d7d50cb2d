// The main dialog with its download operations in reach of the tests. Only tests that link
// Tarvik's own code include this.
#pragma once

#include "app/downloader_dlg.h"

namespace tarvik::test {

class TestDialog : public CDownloaderDlg {
 public:
  using CDownloaderDlg::DownloadFile;
  using CDownloaderDlg::OnConnect;
  using CDownloaderDlg::OnUrlOpen;
};

}  // namespace tarvik::test
