// The Windows-like services the program is written against: kernel objects,
// files and folders, windows and their message queues, message boxes, the
// multimedia clock, the C runtime pieces whose Windows behaviour differs from
// glibc's (text-mode files, 15-bit rand), and processor control.
//
// Everything here is the public surface of the platform's kernel and window
// family.  The functions carry their Windows names and Windows semantics as
// far as the program relies on them; behaviour beyond that is not provided.
// Its types, records and constants are in win32types.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/port/win32types.h"

// ---------------------------------------------------------------------------
// Kernel services
// ---------------------------------------------------------------------------
DWORD GetLastError();
void SetLastError(DWORD error);

// Named mutex.  Creating a name another holder (this or another process of
// the same run directory, see plat::test) already owns returns a handle and
// sets the last error to ERROR_ALREADY_EXISTS (183); otherwise last error 0.
// The name is held until CloseHandle or the process ends.
HANDLE CreateMutexA(const SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, const char* name);
BOOL ReleaseMutex(HANDLE mutex);
// Closes a mutex, file or any kernel handle except a search (FindClose).
BOOL CloseHandle(HANDLE object);

// Reports the NT family (platform id 2) unless a test chose otherwise.
BOOL GetVersionExA(OSVERSIONINFOA* info);

HINSTANCE GetModuleHandleA(const char* moduleName); // null name: the program
HANDLE GetCurrentProcess();
[[noreturn]] void ExitProcess(UINT exitCode);         // ends at once, no handlers
BOOL TerminateProcess(HANDLE process, UINT exitCode); // own process: as ExitProcess
void Sleep(DWORD milliseconds);                       // headless: advances the virtual clock only

// Folders and files.  Paths are Windows paths (see crt::ResolvePath).
// CreateDirectoryA fails with ERROR_ALREADY_EXISTS when the folder exists,
// with ERROR_PATH_NOT_FOUND when its parent does not.
BOOL CreateDirectoryA(const char* path, const SECURITY_ATTRIBUTES* attributes);
BOOL DeleteFileA(const char* path);
// Renames a file; with MOVEFILE_REPLACE_EXISTING an existing target is
// replaced in one step (readers see the old file or the new one, never a
// part of either).
BOOL MoveFileExA(const char* existing, const char* target, DWORD flags);
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 1;
DWORD GetFileAttributesA(const char* path); // 0xFFFFFFFF when missing
// The working folder as an absolute path: the characters written (without
// the terminator), or the size needed (terminator included) when `size` is
// too small; 0 on failure.
DWORD GetCurrentDirectoryA(DWORD size, char* buffer);
// A folder of the user's: CSIDL_LOCAL_APPDATA is where a program keeps data
// of its own it can rebuild -- on this system the cache folder of the XDG
// base directories, $XDG_CACHE_HOME (when absolute) or else $HOME/.cache.
// CSIDL_APPDATA is where it keeps the user's own settings -- here the
// game's folder of the user's data, the layer's save home
// (LayerOptions::saveHome: $XDG_DATA_HOME/vost, else
// ~/.local/share/vost); FALSE when the layer has none.
// TRUE with the absolute path in `path` (MAX_PATH characters); with
// `create` the folder (and its parents) is made when missing.
BOOL SHGetSpecialFolderPathA(HWND owner, char* path, int folder, BOOL create);
inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// Opens a file for GetFileTime / GetFileSize / CloseHandle.  Only the access,
// creation disposition and file name matter; INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileA(const char* path, DWORD access, DWORD shareMode, const SECURITY_ATTRIBUTES* attributes,
                   DWORD creation, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
// -1 when a is earlier than b, 0 when equal, 1 when later.
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);

// Directory search.  The pattern's last component may hold '*' and '?'
// (matched without regard to case); "." and ".." are listed first as on
// Windows.  INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND / _PATH_NOT_FOUND
// when nothing matches; FindNextFileA returns FALSE with ERROR_NO_MORE_FILES.
HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* found);
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* found);
BOOL FindClose(HANDLE search);

// Free space of the drive holding rootPath (null: the working folder).
// sectors-per-cluster x bytes-per-sector x free-clusters is what callers
// multiply, in 32 bits; the values are chosen so that product is the free
// byte count modulo 2^32, as on a large Windows volume.
BOOL GetDiskFreeSpaceA(const char* rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* freeClusters,
                       DWORD* totalClusters);

// ---------------------------------------------------------------------------
// Windows, messages, message boxes, cursor, hooks, GDI-lite, shell
// ---------------------------------------------------------------------------
ATOM RegisterClassA(const WNDCLASSA* windowClass); // 0 on failure (bad record, duplicate name)
BOOL UnregisterClassA(const char* className, HINSTANCE instance);

// Creates a window of a registered class; x/y/width/height may be
// CW_USEDEFAULT (position 32,32; size 640 x 480).  Sends WM_CREATE (a -1
// result destroys the window and returns null).  A WS_VISIBLE window is
// shown (and activated when top-level).
HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
inline HWND CreateWindowA(const char* className, const char* windowName, DWORD style, int x, int y, int width,
                          int height, HWND parent, HMENU menu, HINSTANCE instance, void* param)
{
    return CreateWindowExA(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}
// Sends WM_DESTROY to the window procedure, drops the window's pending
// messages and activates the next visible top-level window when this one was
// active; the handle is stale afterwards.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL ShowWindow(HWND window, int command); // result: was visible before
BOOL UpdateWindow(HWND window);
BOOL IsIconic(HWND window); // minimised
BOOL IsWindowVisible(HWND window);
BOOL GetClientRect(HWND window, RECT* rect); // left = top = 0
BOOL GetWindowRect(HWND window, RECT* rect); // screen coordinates of the frame
// Grows a client rectangle into the frame rectangle of a window with this
// style: a caption (WS_CAPTION both bits) adds a title bar, a border or
// dialog frame adds edges; the menu flag adds a menu bar.
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu);
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle);
LONG GetWindowLongA(HWND window, int index);             // GWL_STYLE, GWL_EXSTYLE
LONG SetWindowLongA(HWND window, int index, LONG value); // returns the previous value
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
HWND SetFocus(HWND window);
HWND GetFocus();
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();

// Message queue of the (one) thread.  PeekMessageA with a null window looks at
// every window of the thread and at thread messages (WM_QUIT); PM_REMOVE
// takes the message.  WaitMessage returns when the queue holds a message; the
// headless back end fails with a diagnostic when nothing can ever arrive.
BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL GetMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax); // 0 on WM_QUIT
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode); // WM_QUIT with wParam = exitCode
BOOL WaitMessage();
// Default handling: WM_CLOSE destroys the window, WM_ERASEBKGND reports
// erased, WM_SYSCOMMAND SC_CLOSE posts WM_CLOSE; everything else 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Never blocks in the headless back end: caption, text and style are logged
// and the default button's id is returned.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT style);

HCURSOR LoadCursorA(HINSTANCE instance, const char* name);
HCURSOR SetCursor(HCURSOR cursor);
int ShowCursor(BOOL show);         // display counter after the change; shown while >= 0
BOOL ClipCursor(const RECT* rect); // null releases the clip
BOOL GetCursorPos(POINT* point);   // screen coordinates
BOOL SetCursorPos(int x, int y);
BOOL ScreenToClient(HWND window, POINT* point);
BOOL ClientToScreen(HWND window, POINT* point);
int GetSystemMetrics(int index);

// Low-level keyboard hook: one per process is enough for the program, more
// are chained (newest first).  The hook sees every key event before windows
// do and can swallow it by returning non-zero.
HHOOK SetWindowsHookExA(int type, HOOKPROC procedure, HINSTANCE instance, DWORD threadId);
BOOL UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);
// High bit (result < 0) while the key is down.
std::int16_t GetAsyncKeyState(int virtualKey);
std::int16_t GetKeyState(int virtualKey);

// SPI_SETSCREENSAVERRUNNING: uiParam is the new value, pvParam (UINT*) gets
// the previous one.  SPI_GET/SETSCREENSAVEACTIVE as on Windows.
BOOL SystemParametersInfoA(UINT action, UINT uiParam, void* pvParam, UINT winIni);

// GDI-lite: the screen device context (GetDC with a null window) reports the
// screen resolution; filling paints nothing visible but is recorded.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
int GetDeviceCaps(HDC dc, int index);
HGDIOBJ GetStockObject(int object);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
inline HBRUSH ToBrush(HGDIOBJ object) { return HBRUSH{object.value}; }

// Shell: only the "open" verb on a URL or file is known; it is recorded (and
// shown to the user by the back end where it can); result > 32 on success.
HINSTANCE ShellExecuteA(HWND owner, const char* verb, const char* file, const char* parameters, const char* directory,
                        int showCommand);

// ---------------------------------------------------------------------------
// Multimedia clock and counters
// ---------------------------------------------------------------------------
MMRESULT timeGetDevCaps(TIMECAPS* caps, UINT size); // wPeriodMin 1
MMRESULT timeBeginPeriod(UINT period);              // TIMERR_NOCANDO outside the caps
MMRESULT timeEndPeriod(UINT period);                // must match a begin
DWORD timeGetTime();                                // ms, wraps at 2^32
// Monotonic nanoseconds, frequency 1e9; both keep moving in the headless
// back end (they are not the virtual clock).
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// The processor's time-stamp counter where there is one, else nanoseconds.
std::uint64_t ReadTimeStampCounter();

// ---------------------------------------------------------------------------
// Processor control
// ---------------------------------------------------------------------------
// The x87 control word (fnstcw / fldcw).  Bits 0-5 exception masks,
// 8-9 precision (0 = 24-bit, 2 = 53-bit, 3 = 64-bit mantissa), 10-11 rounding.
std::uint16_t Cpu_StoreX87ControlWord();
void Cpu_LoadX87ControlWord(std::uint16_t controlWord);
void Cpu_ClearX87Exceptions(); // fnclex
// Clears pending exceptions and writes the precision field (0..3).
void Cpu_SetX87Precision(int precisionField);
// MXCSR and its flush-to-zero bit (0x8000).
std::uint32_t Cpu_GetMxcsr();
void Cpu_SetMxcsr(std::uint32_t mxcsr);
inline constexpr std::uint32_t CPU_MXCSR_FLUSH_TO_ZERO = 0x8000;
// True when the processor lets the ID flag (EFLAGS bit 21) toggle, i.e. has CPUID.
bool Cpu_HasCpuid();
// CPUID of a leaf into regs = {eax, ebx, ecx, edx}.  With SSE forced off
// (plat::test) leaf 1 reports EDX bits 25 and 26 clear.
void Cpu_Id(std::uint32_t leaf, std::uint32_t regs[4]);

// ---------------------------------------------------------------------------
// C runtime stand-ins whose Windows behaviour differs from glibc's
// ---------------------------------------------------------------------------
namespace crt {

// A buffered file.  Opened with a Windows path (see ResolvePath).  Text modes
// ("r", "rt", "w", "wt", "a", "at", "r+" ...: any mode without 'b') drop the
// '\r' of every "\r\n" on reads; writes are left as they are.  ftell and fseek
// use raw byte offsets of the file in both modes.
struct FILE;

FILE* fopen(const char* path, const char* mode);
int fclose(FILE* file);
std::size_t fread(void* buffer, std::size_t size, std::size_t count, FILE* file);
std::size_t fwrite(const void* buffer, std::size_t size, std::size_t count, FILE* file);
char* fgets(char* buffer, int size, FILE* file);
int fputs(const char* text, FILE* file);
int fgetc(FILE* file);
int fprintf(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int feof(FILE* file);
int ferror(FILE* file);
int fseek(FILE* file, long offset, int origin); // SEEK_SET / SEEK_CUR / SEEK_END
long ftell(FILE* file);
int fflush(FILE* file);
int remove(const char* path);

// Turns a Windows path into the Linux path of an existing file or folder:
// '\' becomes '/', a leading drive ("C:") or disc (":") prefix is dropped,
// ".." is kept, and each component is matched without regard to case against
// its folder.  Components that do not exist keep the request's spelling, so
// the result also names a file or folder to create.  Relative paths stay
// relative to the working folder, except those whose first component is
// "SaveGame": the player's saves live in the layer's save home
// (LayerOptions::saveHome, made when first needed) when one is set.  A
// "SaveGame" folder in the working folder is copied there once, while the
// save home has none.  0 (and an empty `out`) when the result does not fit.
std::size_t ResolvePath(const char* windowsPath, char* out, std::size_t outSize);

// Calendar time in seconds since 1970 (settable in tests) and its local text
// "Www Mmm dd hh:mm:ss yyyy\n".
using time_t = std::int64_t;
time_t time(time_t* out);
// Writes the 26-byte text (with line feed and terminator) into buffer.
void ctime(const time_t* when, char buffer[26]);

// The Windows runtime's generator: state = state * 214013 + 2531011,
// result = (state >> 16) & 0x7FFF.  Seed 1 at start.
inline constexpr int kRandMax = 0x7FFF; // the runtime's RAND_MAX
int rand();
void srand(unsigned seed);

// Normal runtime exit: exit handlers run (in a test harness: an exception).
[[noreturn]] void exit(int code);

// Usable size of a block from malloc / calloc / realloc (>= the request).
std::size_t msize(void* block);

} // namespace crt
