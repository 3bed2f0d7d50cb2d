// The main dialog in process, on the null screen.
#include <gtest/gtest.h>

#include "app/downloader_app.h"
#include "app/downloader_dlg.h"
#include "res/main_dialog.h"
#include "tests/support/null_screen.h"

namespace {

// One row for a child control of the dialog. The opening test matches rows to children by index,
// so the order of the table is itself checked. style is compared as raw bits, while shown and
// check are compared with what the window calls report.
struct ControlState {
  int id;
  DWORD style;
  bool shown;
  int check;
  const char16_t* text;
};

TEST(MainDialog, OpensWithItsControlsInTheirDefaultStates) {
  ScopedNullScreen screen;
  CDownloaderDlg dlg;
  // The expectations sit in a callback, so a callback that never ran would let the test pass with
  // nothing checked. The flag is tested after DoModal to rule that out.
  bool ran = false;

  screen->onModal = [&](HWND dialog) {
    ran = true;
    EXPECT_EQ(dialog->text, u"Tarvik");
    EXPECT_EQ(dialog->style, 0x90C80040u) << "the modal-frame bit is cleared before the window is made";
    EXPECT_EQ(dialog->exStyle, 0x80040000u);
    // The loop below walks the expected rows only, so an extra control in the dialog would go
    // unnoticed without this count.
    EXPECT_EQ(dialog->children.size(), 9u);

    const ControlState expected[] = {
        {IDC_STATUS, 0x50810884, true, 0, u"Press Connect to download."},
        {IDC_URL_OPEN, 0x40010000, false, 0, u"URL Open"},
        {IDC_CONNECT, 0x50010000, true, 0, u"Connect"},
        {IDC_7DAYS, 0x50010003, true, 0, u"7 days long"},
        {IDC_GET_TIME, 0x40010003, false, 1, u" "},
        {IDC_GET_NTP, 0x40010003, false, 1, u" "},
        {IDC_GET_LTO, 0x40010003, false, 1, u" "},
        {IDC_GET_SVSTATUS, 0x40010003, false, 1, u" "},
        {IDC_USE_MIRROR, 0x40010003, false, 0, u"www.maker-site.invalid"},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
      const ControlState& want = expected[i];
      HWND control = dialog->children[i].get();
      SCOPED_TRACE(want.id);
      EXPECT_EQ(control->id, want.id) << "template order";
      EXPECT_EQ(control->style, want.style);
      EXPECT_EQ(IsWindowVisible(control), want.shown);
      EXPECT_EQ(SendMessage(control, BM_GETCHECK), want.check);
      EXPECT_EQ(control->text, want.text);
    }

    // Rectangles follow the template through the font's base units (8 x 16 on the null screen).
    const RECT status = GetDlgItem(dialog, IDC_STATUS)->rect;
    // The corners are added in template units first and scaled afterwards, x by 8/4 and y by 16/8.
    // The status box at 7, 35 with size 116 x 14 thus spans 14 to 246 across and 70 to 98 down.
    EXPECT_EQ(status.left, 7 * 8 / 4);
    EXPECT_EQ(status.top, 35 * 16 / 8);
    EXPECT_EQ(status.right, (7 + 116) * 8 / 4);
    EXPECT_EQ(status.bottom, (35 + 14) * 16 / 8);
    const RECT sevenDays = GetDlgItem(dialog, IDC_7DAYS)->rect;
    EXPECT_EQ(sevenDays.left, 28 * 8 / 4);
    EXPECT_EQ(sevenDays.bottom, (52 + 12) * 16 / 8);

    // Full screen, the icons set, and the focus on the status box.
    EXPECT_EQ(dialog->rect.right - dialog->rect.left, NullScreen::kWorkArea.right);
    // Comparing an extent with the right and bottom edges of the work area relies on that area
    // starting at 0, 0.
    EXPECT_EQ(dialog->rect.bottom - dialog->rect.top, NullScreen::kWorkArea.bottom);
    EXPECT_NE(dlg.m_hIcon, nullptr);
    EXPECT_EQ(dialog->bigIcon, dlg.m_hIcon);
    EXPECT_EQ(dialog->smallIcon, dlg.m_hIcon);
    EXPECT_EQ(screen->focused, GetDlgItem(dialog, IDC_STATUS));
    EXPECT_EQ(screen->foreground, dialog);
  };

  // The callback sends no command, and a run that ends this way counts as a cancel.
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_TRUE(ran);
  EXPECT_EQ(screen->TextsOf(IDC_STATUS), std::vector<std::u16string>{u"Press Connect to download."});
  EXPECT_EQ(screen->viewsCreated, 1);
  EXPECT_EQ(screen->viewsDestroyed, 1);
  // The dialog object outlives its window, so its handle must be null again once DoModal returns.
  EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST(MainDialog, TheIconHasBothImages) {
  HICON icon = LoadIcon(IDR_MAINFRAME);
  ASSERT_NE(icon, nullptr);
  // This must stop the test on a mismatch, because both images are indexed next. The order counts
  // too: the 32 pixel image comes first.
  ASSERT_EQ(icon->images.size(), 2u);
  EXPECT_EQ(icon->images[0].width, 32);
  EXPECT_EQ(icon->images[1].width, 16);
  for (const IconImage& image : icon->images) {
    // A PNG signature is 8 bytes long with the letters at 1 to 3, so a longer buffer makes the
    // indexing valid and holds more than the signature.
    ASSERT_GT(image.png.size(), 8u);
    EXPECT_EQ(image.png[1], 'P');
    EXPECT_EQ(image.png[2], 'N');
    EXPECT_EQ(image.png[3], 'G');
  }
}

TEST(MainDialog, RefusedFullScreenKeepsTheTemplateSizeCentred) {
  ScopedNullScreen screen;
  // Set before DoModal, since the dialog takes its size while it opens. The template's 130 x 90
  // units then give 260 x 180 pixels.
  screen->refuseFullScreen = true;
  CDownloaderDlg dlg;
  bool ran = false;
  screen->onModal = [&](HWND dialog) {
    ran = true;
    const LONG width = 130 * 8 / 4;
    const LONG height = 90 * 16 / 8;
    EXPECT_EQ(dialog->rect.right - dialog->rect.left, width);
    EXPECT_EQ(dialog->rect.bottom - dialog->rect.top, height);
    EXPECT_EQ(dialog->rect.left, (NullScreen::kWorkArea.right - width) / 2);
    EXPECT_EQ(dialog->rect.top, (NullScreen::kWorkArea.bottom - height) / 2);
  };
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_TRUE(ran);
}

// OK copies whatever the status box shows into m_strStatus; Cancel leaves it.
TEST(MainDialog, OkExchangesTheStatusTextAndCancelDoesNot) {
  struct Case {
    int command;
    int expectedResult;
    const char16_t* expectedStatus;
  };
  const Case cases[] = {
      {IDOK, IDOK, u"Done."},
      {IDCANCEL, IDCANCEL, u"Press Connect to download."},
  };
  for (const Case& c : cases) {
    // A new screen and dialog for each row keep the text of the OK run out of the Cancel run.
    ScopedNullScreen screen;
    CDownloaderDlg dlg;
    bool ran = false;
    screen->onModal = [&](HWND dialog) {
      ran = true;
      SetWindowText(GetDlgItem(dialog, IDC_STATUS), u"Done.");
      EXPECT_EQ(dlg.m_strStatus, u"Press Connect to download.") << "set texts reach the member only by exchange";
      // Both rows have changed the box to the same text by now, so the command alone decides
      // whether the member follows.
      SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(c.command), 0);
    };
    EXPECT_EQ(dlg.DoModal(), c.expectedResult);
    EXPECT_TRUE(ran);
    EXPECT_EQ(dlg.m_strStatus, c.expectedStatus);
  }
}

TEST(MainDialog, SevenDaysToggleIsTheOnlyBoxTheUserChanges) {
  ScopedNullScreen screen;
  CDownloaderDlg dlg;
  bool ran = false;
  screen->onModal = [&](HWND dialog) {
    ran = true;
    HWND sevenDays = GetDlgItem(dialog, IDC_7DAYS);
    // The box starts unchecked, so the first click checks it and the second brings it back.
    ClickButton(sevenDays);
    EXPECT_EQ(SendMessage(sevenDays, BM_GETCHECK), BST_CHECKED);
    ClickButton(sevenDays);
    EXPECT_EQ(SendMessage(sevenDays, BM_GETCHECK), BST_UNCHECKED);
  };
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_TRUE(ran);
}

TEST(MainDialog, WindowThatCannotBeCreatedGivesMinusOne) {
  ScopedNullScreen screen;
  screen->failCreateView = true;
  CDownloaderDlg dlg;
  bool ran = false;
  // The callback is installed only to prove that it is not called when no window exists.
  screen->onModal = [&](HWND) { ran = true; };
  EXPECT_EQ(dlg.DoModal(), -1);
  EXPECT_FALSE(ran);
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  EXPECT_EQ(screen->viewsCreated, 0);
}

// Before a screen is installed nothing can show: the window system's own inert
// screen creates no view, so the dialog gives -1 and a message box 0.
TEST(MainDialog, WithoutAScreenNothingShows) {
  // A ScopedNullScreen here would defeat the test, which needs the inert screen to be the one in
  // use.
  CDownloaderDlg dlg;
  EXPECT_EQ(dlg.DoModal(), -1);
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  EXPECT_EQ(AfxMessageBox(u"Failed to open WinInet"), 0);
}

// The application object: one modal run, then straight to the exit path.
TEST(Application, InitInstanceRunsTheDialogAndLeavesNoMainWindow) {
  auto* app = dynamic_cast<CDownloaderApp*>(AfxGetApp());
  ASSERT_NE(app, nullptr) << "the application object is linked in";

  for (const bool windowFails : {false, true}) {
    ScopedNullScreen screen;
    screen->failCreateView = windowFails;
    bool ran = false;
    screen->onModal = [&](HWND dialog) {
      ran = true;
      // A failed ASSERT leaves only the lambda, not the test. It guards the dereference on the
      // next line.
      ASSERT_NE(app->m_pMainWnd, nullptr);
      EXPECT_EQ(app->m_pMainWnd->m_hWnd, dialog);
      SendMessage(dialog, WM_COMMAND, IDOK, 0);
    };
    // FALSE is expected whether or not the window opened, as it tells the framework not to start a
    // message loop.
    EXPECT_EQ(app->InitInstance(), FALSE);
    EXPECT_EQ(ran, !windowFails);
    EXPECT_EQ(app->m_pMainWnd, nullptr);
  }
}

TEST(Application, MessageBoxesAreOwnedByTheDialogAndCaptionedWithTheName) {
  auto* app = AfxGetApp();
  ASSERT_NE(app, nullptr);
  ScopedNullScreen screen;
  bool ran = false;
  screen->onModal = [&](HWND dialog) {
    ran = true;
    AfxMessageBox(u"Failed to open WinInet");
    ASSERT_EQ(screen->messageBoxes.size(), 1u);
    const auto& box = screen->messageBoxes[0];
    EXPECT_EQ(box.text, u"Failed to open WinInet");
    EXPECT_EQ(box.caption, AfxGetAppName());
    EXPECT_EQ(box.owner, dialog);
    // The icon is a multi-bit field in which values share bits, so it is masked and compared
    // whole. The foreground flag is a single bit, for which a nonzero test is enough.
    EXPECT_EQ(box.type & MB_ICONMASK, MB_ICONEXCLAMATION);
    EXPECT_NE(box.type & MB_SETFOREGROUND, 0u);
  };
  // Running through the framework instead of InitInstance also sets the application name from the
  // program path, which the check for "tarvik" below depends on.
  EXPECT_EQ(RunApplicationFramework(*app, u"/opt/gps/tarvik"), 0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(screen->messageBoxes.size(), 1u);
  EXPECT_EQ(std::u16string(AfxGetAppName()), u"tarvik");
  EXPECT_EQ(app->m_pMainWnd, nullptr);
}

TEST(Application, NameIsTheProgramFileWithoutFolderAndExtension) {
  // The folder goes first, then only the last extension: "/opt/a.b/tarvik.bin.old" becomes
  // "tarvik.bin.old", then "tarvik.bin". A colon ends a folder like either slash, and a path
  // ending in a slash gives an empty name.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"/usr/bin/tarvik", u"tarvik"},
      {u"\\Windows\\Tarvik.exe", u"Tarvik"},
      {u"/opt/a.b/tarvik.bin.old", u"tarvik.bin"},
      {u"dev:name.x", u"name"},
      {u"plain", u"plain"},
      {u"/trailing/", u""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(ApplicationNameFromPath(path), name);
}

}  // namespace
