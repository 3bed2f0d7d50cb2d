// The application class: Tarvik's start-up is one modal run of the main dialog.
#pragma once

#include "platform/framework/framework.h"

class CDownloaderApp : public CWinApp {
 public:
  CDownloaderApp();
  ~CDownloaderApp() override;

  // Runs the main dialog modally; returns FALSE so the framework goes straight to its exit path.
  BOOL InitInstance() override;

  DECLARE_MESSAGE_MAP()
};
