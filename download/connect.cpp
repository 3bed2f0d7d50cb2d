// The download plan: what one press of Connect fetches, from where, into which file.
#include "app/downloader_dlg.h"
#include "build_settings.h"

namespace {

struct FileSlot {
  int flagId;
  LPCTSTR vendorTwoDayPath;
  LPCTSTR vendorSevenDayPath;
  LPCTSTR mirrorPath;
  const char* localPath;
};

// The four file slots in their fixed order; the slot number is the position.
constexpr FileSlot kFileSlots[] = {
    {IDC_GET_TIME, _T("/cgi-bin/now"), _T("/cgi-bin/now"), _T("/gps/DownloadTime.txt"),
     "\\Application Data\\Global Locate\\Lto Manager\\DownloadTime.txt"},
    {IDC_GET_NTP, _T("/ntp.txt"), _T("/ntp.txt"), _T("/gps/NtpList.txt"),
     "\\Application Data\\Global Locate\\Lto Manager\\NtpList.txt"},
    {IDC_GET_LTO, _T("/2day/latest/lto.dat"), _T("/7day/latest/lto.dat"), _T("/gps/lto.dat"),
     "\\Application Data\\Global Locate\\Gpsct\\lto.dat"},
    {IDC_GET_SVSTATUS, _T("/2day/latest/svstatus.txt"), _T("/7day/latest/svstatus.txt"), _T("/gps/svstatus.txt"),
     "\\Application Data\\Global Locate\\Gpsct\\svstatus.txt"},
};

constexpr const char* kMirrorReplyPath = "\\kestrune.txt";

CString HttpUrl(LPCTSTR host, LPCTSTR path) {
  CString url;
  url.Format(_T("http://%s%s"), host, path);
  return url;
}

}  // namespace

void CDownloaderDlg::OnConnect() {
  // The boxes are read once, in this order, before anything is shown or fetched.
  const bool getTime = GetDlgItem(IDC_GET_TIME)->SendMessage(BM_GETCHECK, 0, 0) != 0;
  const bool sevenDays = GetDlgItem(IDC_7DAYS)->SendMessage(BM_GETCHECK, 0, 0) != 0;
  const bool getNtp = GetDlgItem(IDC_GET_NTP)->SendMessage(BM_GETCHECK, 0, 0) != 0;
  const bool getLto = GetDlgItem(IDC_GET_LTO)->SendMessage(BM_GETCHECK, 0, 0) != 0;
  const bool getSvStatus = GetDlgItem(IDC_GET_SVSTATUS)->SendMessage(BM_GETCHECK, 0, 0) != 0;
  const bool useMirror = GetDlgItem(IDC_USE_MIRROR)->SendMessage(BM_GETCHECK, 0, 0) != 0;
  const bool slotSelected[] = {getTime, getNtp, getLto, getSvStatus};

  if (useMirror) {
    // The mirror learns the horizon only from this page; its file paths are the same for both.
    SetDlgItemText(IDC_STATUS, _T("download from kestrune"));
    DownloadFile(HttpUrl(TARVIK_MIRROR_HOST, sevenDays ? _T("/gps/10day.php") : _T("/gps/2day.php")),
                 kMirrorReplyPath);
  }

  m_nFileNo = 1;
  SetDlgItemText(IDC_STATUS, _T("Please Wait"));

  for (std::size_t slot = 0; slot < std::size(kFileSlots); ++slot) {
    const FileSlot& file = kFileSlots[slot];
    if (slotSelected[slot]) {
      LPCTSTR host = useMirror ? TARVIK_MIRROR_HOST : TARVIK_VENDOR_HOST;
      LPCTSTR path = useMirror ? file.mirrorPath : sevenDays ? file.vendorSevenDayPath : file.vendorTwoDayPath;
      DownloadFile(HttpUrl(host, path), file.localPath);
    }
    // The counter moves on after every slot, fetched or not, so slot k always shows k.
    ++m_nFileNo;
  }

  SetDlgItemText(IDC_STATUS, _T("Done."));
}
