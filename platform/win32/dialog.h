// Modal dialogs on the window layer: a dialog described by an in-code
// template record, run modally with a dialog procedure, with the three
// control kinds the program's dialogs are made of -- buttons (push buttons,
// check boxes, radio buttons, group boxes), drop-down lists and static text
// or pictures.
//
// A dialog is a top-level window of the class "#32770" owned by the window
// given to the modal run; its controls are child windows of the classes
// "Button", "ComboBox" and "Static" addressed by their control ids.  The
// dialog procedure hears WM_INITDIALOG once the controls exist, then
// WM_COMMAND with the control id in the low word of wParam, the
// notification code in the high word and the control's handle in lParam.
//
// The platform draws a dialog itself (its frame and caption strip, the
// controls at their template positions in dialog units of the 8-point font,
// 3/2 pixel across and 13/8 down, in the platform's bitmap font) and the back
// end shows the picture: the SDL one in a window of its own, where the user
// works it with the mouse, the keyboard (Tab and Shift+Tab, the arrow keys,
// Space, Return for the default button, Escape, F4 or Alt+Down to open a
// list, the letters marked with '&' in the captions) and a pad (directions
// move between and within controls, button 1 presses, button 2 backs out of
// an open list, button 9 presses the default button).  Nobody sits in front
// of the headless back end: the script's key, mouse and pad lines reach the
// dialog while it is shown (mouse positions in its client area), and the
// answers queued for it are applied in order (plat::test::QueueDialogAnswers
// or the script verb "dialog"), each as the user's own click or choice would
// be; a headless dialog stays up while the script's next line is one of
// these (or a frame capture, which takes its picture), and otherwise presses
// its default push button, which accepts the defaults.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

using INT_PTR = std::intptr_t;
// Returns non-zero when it handled the message; zero leaves the message to
// the default dialog handling.
using DLGPROC = INT_PTR (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

inline constexpr WORD LOWORD(std::uintptr_t value) { return static_cast<WORD>(value & 0xFFFF); }
inline constexpr WORD HIWORD(std::uintptr_t value) { return static_cast<WORD>((value >> 16) & 0xFFFF); }
inline constexpr WPARAM MAKEWPARAM(WORD low, WORD high)
{
    return static_cast<WPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------
inline constexpr UINT WM_ENABLE = 0x000A;

// Dialog and control styles
inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_MODALFRAME = 0x80;
inline constexpr DWORD DS_CENTER = 0x0800;
inline constexpr DWORD WS_GROUP = 0x00020000u; // first control of a group
inline constexpr DWORD WS_TABSTOP = 0x00010000u;
inline constexpr DWORD WS_VSCROLL = 0x00200000u;
inline constexpr DWORD BS_PUSHBUTTON = 0x0;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
inline constexpr DWORD BS_CHECKBOX = 0x2;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x3;
inline constexpr DWORD BS_RADIOBUTTON = 0x4;
inline constexpr DWORD BS_GROUPBOX = 0x7;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
inline constexpr DWORD BS_TYPEMASK = 0xF;
inline constexpr DWORD BS_MULTILINE = 0x2000; // the caption wraps within the control
inline constexpr DWORD CBS_DROPDOWNLIST = 0x3;
inline constexpr DWORD SS_LEFT = 0x0;
inline constexpr DWORD SS_BITMAP = 0xE;

inline constexpr int IDC_STATIC = -1; // id of controls never addressed

// Button messages, states and notifications
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BST_UNCHECKED = 0;
inline constexpr UINT BST_CHECKED = 1;
inline constexpr WORD BN_CLICKED = 0;

// Drop-down list messages, results and notifications.  Item data is a
// pointer-sized value kept with each row.
inline constexpr UINT CB_ADDSTRING = 0x0143; // lParam: text; result: row, or CB_ERR
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147; // CB_ERR without a selection
inline constexpr UINT CB_GETLBTEXT = 0x0148; // wParam: row, lParam: buffer; result: length
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_SETCURSEL = 0x014E;   // wParam: row; -1 clears (result CB_ERR)
inline constexpr UINT CB_GETITEMDATA = 0x0150; // CB_ERR for a row that does not exist
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr LRESULT CB_ERR = -1;
inline constexpr WORD CBN_SELCHANGE = 1;

// Dialog messages
inline constexpr UINT DM_GETDEFID = WM_USER + 0; // result: 0x534B0000 | default button id
inline constexpr LRESULT DC_HASDEFID = 0x534B;

// ---------------------------------------------------------------------------
// Templates: what a dialog resource holds, as in-code records
// ---------------------------------------------------------------------------
struct DialogItemTemplate {
    const char* className; // "Button", "ComboBox" or "Static"
    const char* text;      // caption; for an SS_BITMAP picture "#<bitmap resource id>"
    DWORD style;           // WS_* and the class's own style bits
    int id;                // control id, IDC_STATIC when never addressed
    short x, y, cx, cy;    // dialog units
};

struct DialogTemplate {
    int resourceId;
    const char* title;
    DWORD style;  // WS_* and DS_*; no WS_SYSMENU means no system menu
    short cx, cy; // dialog units
    const char* fontName;
    int fontPointSize;
    const DialogItemTemplate* items;
    int itemCount;
};

// ---------------------------------------------------------------------------
// Dialogs and controls
// ---------------------------------------------------------------------------
// Shows the dialog modally over `owner` (may be null; it is disabled while
// the dialog runs) and returns the value given to EndDialog.  -1 when the
// template or procedure is missing, the owner is not a window or the dialog
// cannot be created.
INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, const DialogTemplate* dialog, HWND owner, DLGPROC procedure,
                                LPARAM initParam);
// Ends the modal run of a dialog once the current message is handled.
BOOL EndDialog(HWND dialog, INT_PTR result);

HWND GetDlgItem(HWND dialog, int id); // null when the dialog has no such control
int GetDlgCtrlID(HWND control);       // 0 for a window that is no control
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);

// Bitmap resources: the pictures a program's executable would carry, handed
// to the platform by id before a dialog shows them (an SS_BITMAP static
// control whose text is "#<id>" shows the bitmap of that id at its top left).
// Pixels are 0xRRGGBB, rows packed; the platform keeps a copy.  A later
// registration of the same id replaces the picture.  FALSE for a size below
// 1 x 1, above 4096 x 4096 or without pixels.
BOOL RegisterBitmapResource(int id, int width, int height, const std::uint32_t* pixels);

// A disabled window takes no clicks.  EnableWindow returns non-zero when the
// window was disabled before the call.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
