// The Windows vocabulary: scalar types, handles, records and constants the
// Windows-like services are written in.  It declares no function, so the
// platform's port and every family can speak it without depending on the
// kernel and window family that implements win32.h.
//
// Handles are 32-bit values with a generation (zero means none), so records
// that keep a handle in a 32-bit word keep that layout in a 64-bit build and a
// stale handle is rejected instead of followed.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Scalar types
// ---------------------------------------------------------------------------
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = std::int32_t;
using ATOM = std::uint16_t;
using MMRESULT = std::uint32_t;
using ULONG_PTR = std::uintptr_t;
// Message parameters are pointer-sized as on 64-bit Windows: the keyboard hook
// passes the address of its event record in lParam.
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

#ifndef TRUE
// Macros ignore namespaces, so each of these three is defined only if an earlier header has not
// already done so.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef MAX_PATH
// Sizes cFileName in WIN32_FIND_DATAA. The count includes the terminating null, which leaves 259
// characters for the name.
#define MAX_PATH 260
#endif

// A 32-bit handle word: zero is "none"; comparable, testable, constructible
// from nullptr / NULL.  The tag keeps window, instance, hook ... handles apart.
template <class Tag>
struct Handle32 {
    std::uint32_t value = 0;
    constexpr Handle32() = default;
    // Implicit on purpose, so that nullptr can be passed, returned or assigned wherever a handle
    // is expected; the value stays 0 from its initialiser.
    constexpr Handle32(std::nullptr_t) {}
    // Explicit, so that an ordinary integer does not become a handle unnoticed.
    explicit constexpr Handle32(std::uint32_t v) : value(v) {}
    // Explicit, so a handle works in a condition but does not turn into a number. If it were
    // implicit, comparing a window with a device context would compile through bool, and two
    // unrelated non-zero handles would count as equal.
    explicit constexpr operator bool() const { return value != 0; }
    // Compares the whole word, generation included, so an old and a new handle to the same slot
    // are different: 0x00010003 is not 0x00020003.
    friend constexpr bool operator==(Handle32 a, Handle32 b) = default;
};

using HANDLE = Handle32<struct HandleTag_>; // kernel objects: mutex, file, search
using HWND = Handle32<struct HwndTag_>;
using HINSTANCE = Handle32<struct HinstanceTag_>;
using HMODULE = HINSTANCE;
using HHOOK = Handle32<struct HhookTag_>;
using HCURSOR = Handle32<struct HcursorTag_>;
using HICON = Handle32<struct HiconTag_>;
using HBRUSH = Handle32<struct HbrushTag_>;
using HMENU = Handle32<struct HmenuTag_>;
using HDC = Handle32<struct HdcTag_>;
using HGDIOBJ = Handle32<struct HgdiobjTag_>;

// Checking one handle type is enough, because the tag adds no storage and every Handle32 holds the
// same single word.
static_assert(sizeof(HWND) == 4, "handles are 32-bit words");

// This value is not zero, so it tests as true. Code must compare a handle with it explicitly; a
// plain `if (h)` does not catch it.
inline constexpr HANDLE INVALID_HANDLE_VALUE{0xFFFFFFFFu};

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------
struct POINT {
    LONG x, y;
};
// By Windows convention right and bottom lie just outside the area, so width is right - left: {10,
// 20, 110, 70} is 100 by 50.
struct RECT {
    LONG left, top, right, bottom;
};
// Contains a pointer, so its size differs between 32-bit and 64-bit builds; nLength should come
// from sizeof, not from a fixed number.
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    void* lpSecurityDescriptor;
    BOOL bInheritHandle;
};
// Two 32-bit halves, so the record needs only 4-byte alignment. Build the 64-bit value by widening
// the high word before shifting it by 32; one second is 10,000,000 units.
struct FILETIME {
    DWORD dwLowDateTime; // 100 ns units since 1601-01-01, low word
    DWORD dwHighDateTime;
};
struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    // The size is split with the high word first: high 1 and low 0 mean 4294967296 bytes. Reading
    // the low word alone is right only below 4 GiB.
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char cFileName[MAX_PATH];
    // Room for a short 8.3 name: 8 + 1 + 3 characters and the terminator need 13 bytes.
    char cAlternateFileName[14];
};
// Five DWORDs and 128 characters make 148 bytes, the value that belongs in the first field.
struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize; // set by the caller to sizeof(OSVERSIONINFOA)
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId; // VER_PLATFORM_WIN32_WINDOWS (9x) or _NT
    char szCSDVersion[128];
};
// A plain record with the 64-bit member only; code that uses the LowPart and HighPart of the
// Windows union does not compile against it.
struct LARGE_INTEGER {
    std::int64_t QuadPart;
};

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using HOOKPROC = LRESULT (*)(int code, WPARAM, LPARAM);

// The two name fields are bare pointers, so the record does not own the text they refer to.
struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const char* lpszMenuName;
    const char* lpszClassName;
};
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // 32 bits of milliseconds wrap after about 49.7 days, so take differences in unsigned
    // arithmetic instead of comparing two times directly.
    DWORD time; // multimedia clock when posted
    POINT pt;   // cursor in screen coordinates when posted
};
// Event record of the low-level keyboard hook; lParam points at it.
struct KBDLLHOOKSTRUCT {
    DWORD vkCode;
    DWORD scanCode;
    DWORD flags; // LLKHF_ALTDOWN when Alt is held, LLKHF_UP on release
    DWORD time;
    ULONG_PTR dwExtraInfo;
};
struct TIMECAPS {
    UINT wPeriodMin; // ms
    UINT wPeriodMax; // ms
};

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------
// Errors (GetLastError)
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
// Ends a file search in the normal way; a search loop treats it as completion, not as a failure.
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
// On Windows, creating a named mutex that exists still returns a valid handle and reports this
// code, so the handle alone does not show who came first.
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;

// Platform ids of OSVERSIONINFOA
inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// File attributes, access, creation
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
// The attributes are single bits that can occur together, so test them with & and not with ==.
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 1;
inline constexpr DWORD FILE_SHARE_WRITE = 2;
// Unlike the access and share values above, these four are alternatives and must not be combined:
// 1 | 2 would read as OPEN_EXISTING.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;

// Window messages
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
// The numbers do not give the order of arrival: on Windows this message comes before WM_CREATE,
// and WM_NCDESTROY comes after WM_DESTROY.
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
// The three SYS key messages are the plain ones plus 4, and stand for keys typed with Alt held. A
// window that handles only WM_KEYDOWN misses those.
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_HOTKEY = 0x0312;
// Windows leaves the numbers from here to 0x7FFF to window classes for private messages.
inline constexpr UINT WM_USER = 0x0400;

// WM_ACTIVATE wParam, WM_SIZE wParam, WM_SYSCOMMAND wParam
inline constexpr WPARAM WA_INACTIVE = 0;
inline constexpr WPARAM WA_ACTIVE = 1;
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;
// Windows uses the low four bits of the command itself, so mask before comparing: 0xF143 & 0xFFF0
// is 0xF140, SC_SCREENSAVE.
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_SCREENSAVE = 0xF140;

// PeekMessage flags
inline constexpr UINT PM_NOREMOVE = 0;
// The removing flag is the one to test for, since PM_NOREMOVE is 0 and no & can detect it.
inline constexpr UINT PM_REMOVE = 1;
inline constexpr UINT PM_NOYIELD = 2;

// Window styles
inline constexpr DWORD WS_OVERLAPPED = 0x00000000u;
inline constexpr DWORD WS_POPUP = 0x80000000u;
inline constexpr DWORD WS_CHILD = 0x40000000u;
inline constexpr DWORD WS_MINIMIZE = 0x20000000u;
inline constexpr DWORD WS_VISIBLE = 0x10000000u;
inline constexpr DWORD WS_DISABLED = 0x08000000u;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000u;
// Two bits, equal to WS_BORDER | WS_DLGFRAME. To test for a caption compare (style & WS_CAPTION)
// with WS_CAPTION, as a border alone already gives a non-zero result.
inline constexpr DWORD WS_CAPTION = 0x00C00000u; // border + dialog frame
inline constexpr DWORD WS_BORDER = 0x00800000u;
inline constexpr DWORD WS_DLGFRAME = 0x00400000u;
inline constexpr DWORD WS_SYSMENU = 0x00080000u;
inline constexpr DWORD WS_THICKFRAME = 0x00040000u;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000u;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000u;
// Works out to 0x00CF0000; WS_OVERLAPPED contributes nothing because it is 0.
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008u;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080u;

// Class styles
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_BYTEALIGNWINDOW = 0x2000;

// CreateWindowEx position
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// GetWindowLong / SetWindowLong
inline constexpr int GWL_STYLE = -16;
// The negative indexes select the window's built-in fields, which keeps them apart from offsets
// into the cbWndExtra bytes, which start at 0.
inline constexpr int GWL_EXSTYLE = -20;

// ShowWindow commands
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
// Shares its value with SW_SHOWNORMAL, as SW_MAXIMIZE does with SW_SHOWMAXIMIZED, so a switch can
// list only one name of each pair.
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

// SetWindowPos flags and insert-after values
inline constexpr UINT SWP_NOSIZE = 0x0001;
// The NO flags switch parts of the call off, so leaving this one out means that the position
// passed in is applied.
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
// The suffix matters: 0u fits the 32-bit constructor exactly, while a plain 0 could equally
// convert to nullptr and would be ambiguous.
inline constexpr HWND HWND_TOP{0u};
// A handle made by HandleTable cannot equal this or the next value, because the table skips
// generation 0xFFFF and so never fills the high word with ones.
inline constexpr HWND HWND_TOPMOST{0xFFFFFFFFu};   // (HWND)-1
inline constexpr HWND HWND_NOTOPMOST{0xFFFFFFFEu}; // (HWND)-2

// Message boxes: button sets, icons, modality, results
inline constexpr UINT MB_OK = 0x0000;
// The values share one word by fields: buttons in the lowest hex digit, then icon, default button
// and modality. MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 is 0x0124, and & 0x000F gives back 4.
inline constexpr UINT MB_OKCANCEL = 0x0001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x0002;
inline constexpr UINT MB_YESNOCANCEL = 0x0003;
inline constexpr UINT MB_YESNO = 0x0004;
inline constexpr UINT MB_RETRYCANCEL = 0x0005;
inline constexpr UINT MB_ICONHAND = 0x0010;
inline constexpr UINT MB_ICONERROR = 0x0010;
inline constexpr UINT MB_ICONQUESTION = 0x0020;
// 0x30 contains the bits of both 0x10 and 0x20, so mask with 0x00F0 and compare; testing for
// MB_ICONHAND with & alone would match this icon too.
inline constexpr UINT MB_ICONEXCLAMATION = 0x0030;
inline constexpr UINT MB_ICONWARNING = 0x0030;
inline constexpr UINT MB_ICONASTERISK = 0x0040;
inline constexpr UINT MB_ICONINFORMATION = 0x0040;
inline constexpr UINT MB_DEFBUTTON1 = 0x0000;
inline constexpr UINT MB_DEFBUTTON2 = 0x0100;
inline constexpr UINT MB_DEFBUTTON3 = 0x0200;
inline constexpr UINT MB_APPLMODAL = 0x0000;
inline constexpr UINT MB_SYSTEMMODAL = 0x1000;
inline constexpr UINT MB_TASKMODAL = 0x2000;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Hooks
inline constexpr int WH_KEYBOARD_LL = 13;
inline constexpr int HC_ACTION = 0;
inline constexpr DWORD LLKHF_EXTENDED = 0x01;
inline constexpr DWORD LLKHF_INJECTED = 0x10;
inline constexpr DWORD LLKHF_ALTDOWN = 0x20;
// Set on release and clear on press. Flags combine, so letting a key go while Alt is held gives at
// least 0xA0.
inline constexpr DWORD LLKHF_UP = 0x80;

// Virtual keys
inline constexpr int VK_LBUTTON = 0x01;
inline constexpr int VK_RBUTTON = 0x02;
inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
// Shift, Control and Alt have a sideless code here and separate left and right codes from 0xA0 on.
// The key table in script.cpp uses the sided ones, so a comparison with this value alone does not
// match them.
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12; // Alt
inline constexpr int VK_PAUSE = 0x13;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_PRIOR = 0x21; // Page Up
inline constexpr int VK_NEXT = 0x22;  // Page Down
inline constexpr int VK_END = 0x23;
inline constexpr int VK_HOME = 0x24;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_LWIN = 0x5B;
inline constexpr int VK_RWIN = 0x5C;
inline constexpr int VK_F1 = 0x70;
// Function keys are numbered without gaps from VK_F1, so F4 is 0x70 + 3; the key table relies on
// the same run up to F15 at 0x7E.
inline constexpr int VK_F4 = 0x73;
inline constexpr int VK_LSHIFT = 0xA0;
inline constexpr int VK_RSHIFT = 0xA1;
inline constexpr int VK_LCONTROL = 0xA2;
inline constexpr int VK_RCONTROL = 0xA3;
inline constexpr int VK_LMENU = 0xA4;
inline constexpr int VK_RMENU = 0xA5;

// SystemParametersInfo
inline constexpr UINT SPI_SETSCREENSAVERRUNNING = 97;
inline constexpr UINT SPI_GETSCREENSAVEACTIVE = 16;
inline constexpr UINT SPI_SETSCREENSAVEACTIVE = 17;

// GetSystemMetrics, GetDeviceCaps
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;

// Stock objects
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;

// Standard cursor resource id (MAKEINTRESOURCE form)
inline const char* const IDC_ARROW = reinterpret_cast<const char*>(std::uintptr_t{32512});

// Multimedia clock results
inline constexpr MMRESULT TIMERR_NOERROR = 0;
inline constexpr MMRESULT TIMERR_NOCANDO = 97;
