/*
 * Prepares the main dialog and routes its two button clicks to their handlers. The constructor
 * sets the first status text, which DoDataExchange ties to its control. OnInitDialog then sets the
 * icons and check boxes, since the controls exist only once the window does.
 */
#include "app/downloader_dlg.h"

BEGIN_MESSAGE_MAP(CDownloaderDlg, CDialog)
ON_BN_CLICKED(IDC_URL_OPEN, OnUrlOpen)
ON_BN_CLICKED(IDC_CONNECT, OnConnect)
END_MESSAGE_MAP()

CDownloaderDlg::CDownloaderDlg(CWnd* parent)
    : CDialog(IDD_MAIN, parent), m_strStatus(_T("Press Connect to download.")), m_hIcon(LoadIcon(IDR_MAINFRAME)) {}

CDownloaderDlg::~CDownloaderDlg() = default;

void CDownloaderDlg::DoDataExchange(CDataExchange* exchange) {
  CDialog::DoDataExchange(exchange);
  // The exchange object sets the direction: m_strStatus to the control, or the control's text back
  // into m_strStatus.
  DDX_Text(exchange, IDC_STATUS, m_strStatus);
}

BOOL CDownloaderDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  // TRUE sets the large icon, FALSE the small one.
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  CenterWindow();

  // With these states Connect fetches all four files from the vendor server.
  GetDlgItem(IDC_GET_TIME)->SendMessage(BM_SETCHECK, BST_CHECKED, 0);
  GetDlgItem(IDC_GET_NTP)->SendMessage(BM_SETCHECK, BST_CHECKED, 0);
  GetDlgItem(IDC_GET_LTO)->SendMessage(BM_SETCHECK, BST_CHECKED, 0);
  GetDlgItem(IDC_GET_SVSTATUS)->SendMessage(BM_SETCHECK, BST_CHECKED, 0);
  GetDlgItem(IDC_USE_MIRROR)->SendMessage(BM_SETCHECK, BST_UNCHECKED, 0);

  // TRUE leaves the initial keyboard focus to the dialog's default; FALSE would mean it was set
  // here.
  return TRUE;
}
