// The main dialog's template, IDD_MAIN.
#include "build_settings.h"
#include "platform/windows/dialog_template.h"
#include "platform/windows/messages.h"
#include "res/main_dialog.h"
#include "res/resource.h"

namespace {

constexpr DWORD kShownButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
// Without WS_VISIBLE the control is still created and can be found by id, checked and clicked in
// code; FirstTabStop passes over it.
constexpr DWORD kHiddenButton = WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kShownCheckBox = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr DWORD kHiddenCheckBox = WS_CHILD | WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr DWORD kStatusBox =
    WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_MULTILINE | ES_AUTOHSCROLL | ES_READONLY;

// These pin the combined bits, so a changed style constant stops the build. Shown and hidden forms
// differ by 0x10000000, the WS_VISIBLE bit; a check box differs from a push button by the 3 in its
// type bits.
static_assert(kStatusBox == 0x50810884);
static_assert(kHiddenButton == 0x40010000);
static_assert(kShownButton == 0x50010000);
static_assert(kShownCheckBox == 0x50010003);
static_assert(kHiddenCheckBox == 0x40010003);

// In template order, which is also the tab order.
constexpr DialogItemTemplate kMainDialogItems[] = {
    {IDC_STATUS, WC_EDIT, nullptr, kStatusBox, 7, 35, 116, 14},
    {IDC_URL_OPEN, WC_BUTTON, u"URL Open", kHiddenButton, 7, 36, 116, 9},
    {IDC_CONNECT, WC_BUTTON, u"Connect", kShownButton, 7, 7, 116, 9},
    {IDC_7DAYS, WC_BUTTON, u"7 days long", kShownCheckBox, 28, 52, 62, 12},
    {IDC_GET_TIME, WC_BUTTON, u" ", kHiddenCheckBox, 24, 20, 14, 9},
    {IDC_GET_NTP, WC_BUTTON, u" ", kHiddenCheckBox, 56, 20, 18, 9},
    {IDC_GET_LTO, WC_BUTTON, u" ", kHiddenCheckBox, 40, 20, 19, 9},
    {IDC_GET_SVSTATUS, WC_BUTTON, u" ", kHiddenCheckBox, 74, 20, 22, 10},
    {IDC_USE_MIRROR, WC_BUTTON, TARVIK_MAKER_SITE, kHiddenCheckBox, 7, 65, 116, 11},
};

// CreateDialogObjects clears DS_MODALFRAME, so the window object's style is this value without
// that bit.
constexpr DWORD kMainDialogStyle = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
constexpr DWORD kMainDialogExStyle = WS_EX_CAPTIONOKBTN | WS_EX_APPWINDOW;
static_assert(kMainDialogStyle == 0x90C800C0);
static_assert(kMainDialogExStyle == 0x80040000);

// Position and size are in dialog units. The widest controls start at 7 and span 116, ending at
// 123, which leaves the same margin of 7 within the width of 130.
constexpr DialogTemplate kMainDialog{
    IDD_MAIN, u"Tarvik", kMainDialogStyle, kMainDialogExStyle, 0, 0, 130, 90, u"System", 8, kMainDialogItems,
};

// The data exchange's first text, the plan's own and the fetch's progress line.
constexpr LPCWSTR kStatusTexts[] = {
    u"Press Connect to download.", u"download from kestrune", u"Please Wait", u"File 4/4 :Downloaded 4294967295 bytes",
    u"Done.",
};

}  // namespace

// The reference is to a constant with static lifetime, so callers may keep its address, as
// FindDialogTemplate does.
const DialogTemplate& MainDialogTemplate() { return kMainDialog; }

std::span<const LPCWSTR> MainDialogStatusTexts() { return kStatusTexts; }
