// Modal dialogs and their controls, and the queue of answers that stands in
// for the user in front of them.
#include "platform/win32/dialog.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/port/port.h"
#include "platform/win32/dialog_local.h"
#include "platform/win32/win32_local.h"

using plat::detail::State;
using plat::detail::Win32;

namespace {

using plat::detail::ControlKind;
using Control = plat::detail::DialogControl;
using Row = plat::detail::DialogRow;
using Run = plat::detail::DialogRun;
using plat::detail::DialogInput;
using plat::detail::kListRowHeight;
using plat::detail::kScrollWidth;

constexpr const char* kDialogClass = "#32770";
constexpr const char* kButtonClass = "Button";
constexpr const char* kComboClass = "ComboBox";
constexpr const char* kStaticClass = "Static";

// A pad move for the dialog shown, posted so that it is taken in order with
// the keys and the mouse; wParam is the plat::PadNav.
constexpr UINT kPadNavMessage = WM_USER + 0x60;

enum class Verb { kClick, kCheck, kUncheck, kSelect };

struct Answer {
    int dialog = 0;
    Verb verb = Verb::kClick;
    int control = 0;
    int row = 0;
    std::string text; // "<verb> <control> [row]"
};

// The dialog family's state, wiped with the layer.
struct Family {
    bool classesRegistered = false;
    std::unordered_map<std::uint32_t, Control> controls; // by control window handle
    std::vector<std::unique_ptr<Run>> runs;
    std::deque<Answer> answers;
    std::unordered_map<int, plat::detail::BitmapPicture> bitmaps; // by resource id
    plat::detail::DialogObserver observer = nullptr;
    void* observerUser = nullptr;
};

Family& F() { return plat::detail::FamilyState<Family>(); }

Control* FindControl(HWND h)
{
    auto& controls = F().controls;
    const auto it = controls.find(h.value);
    return it == controls.end() || !IsWindow(h) ? nullptr : &it->second;
}

Run* FindRun(HWND dialog)
{
    for (auto& run : F().runs)
        if (run->window == dialog) return run.get();
    return nullptr;
}

bool ParseNumber(const std::string& text, int* out)
{
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < -1 || v > 0xFFFF) return false;
    *out = static_cast<int>(v);
    return true;
}

// Words: dialog id, verb, control id, and the row for "select".
bool ParseAnswer(const std::vector<std::string>& w, Answer* a, std::string* why)
{
    if (w.size() < 3) return *why = "an answer needs: <dialog> <verb> <control> [row]", false;
    if (!ParseNumber(w[0], &a->dialog) || a->dialog < 0) return *why = "bad dialog id \"" + w[0] + "\"", false;
    const std::string& verb = w[1];
    if (verb == "click")
        a->verb = Verb::kClick;
    else if (verb == "check")
        a->verb = Verb::kCheck;
    else if (verb == "uncheck")
        a->verb = Verb::kUncheck;
    else if (verb == "select")
        a->verb = Verb::kSelect;
    else
        return *why = "unknown dialog answer \"" + verb + "\"", false;
    if (!ParseNumber(w[2], &a->control) || a->control < 0) return *why = "bad control id \"" + w[2] + "\"", false;
    const std::size_t words = a->verb == Verb::kSelect ? 4 : 3;
    if (w.size() != words) return *why = verb + (words == 4 ? " needs a control and a row" : " needs a control"), false;
    if (a->verb == Verb::kSelect && (!ParseNumber(w[3], &a->row) || a->row < 0))
        return *why = "bad row \"" + w[3] + "\"", false;
    a->text = verb + " " + w[2] + (words == 4 ? " " + w[3] : "");
    return true;
}

std::vector<std::string> SplitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

void ReportError(const std::string& text)
{
    std::fprintf(stderr, "dialog: %s\n", text.c_str());
    State().scriptErrors.push_back(text);
}

// ---------------------------------------------------------------------------
// Window procedures of the control classes and of the dialog class

LRESULT ButtonMessage(Control& c, UINT message, WPARAM wParam)
{
    switch (message) {
    case BM_GETCHECK: return c.check;
    case BM_SETCHECK: c.check = static_cast<UINT>(wParam) <= 2 ? static_cast<UINT>(wParam) : BST_CHECKED; return 0;
    default: return 0;
    }
}

LRESULT ComboMessage(Control& c, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto row = static_cast<std::intptr_t>(wParam);
    const bool inRange = row >= 0 && row < static_cast<std::intptr_t>(c.rows.size());
    switch (message) {
    case CB_ADDSTRING: {
        const char* text = reinterpret_cast<const char*>(lParam);
        c.rows.push_back({text ? text : "", 0});
        return static_cast<LRESULT>(c.rows.size() - 1);
    }
    case CB_GETCOUNT: return static_cast<LRESULT>(c.rows.size());
    case CB_GETCURSEL: return c.selection;
    case CB_SETCURSEL:
        // A row that does not exist (or -1) leaves no row selected.
        c.selection = inRange ? static_cast<int>(row) : -1;
        return inRange ? row : CB_ERR;
    case CB_GETITEMDATA: return inRange ? c.rows[static_cast<std::size_t>(row)].data : CB_ERR;
    case CB_SETITEMDATA:
        if (!inRange) return CB_ERR;
        c.rows[static_cast<std::size_t>(row)].data = lParam;
        return 1;
    case CB_GETLBTEXTLEN:
        return inRange ? static_cast<LRESULT>(c.rows[static_cast<std::size_t>(row)].text.size()) : CB_ERR;
    case CB_GETLBTEXT: {
        char* out = reinterpret_cast<char*>(lParam);
        if (!inRange || !out) return CB_ERR;
        const std::string& text = c.rows[static_cast<std::size_t>(row)].text;
        std::memcpy(out, text.c_str(), text.size() + 1);
        return static_cast<LRESULT>(text.size());
    }
    case CB_RESETCONTENT:
        c.rows.clear();
        c.selection = -1;
        return 0;
    default: return 0;
    }
}

LRESULT ControlProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        F().controls.erase(h.value);
        return 0;
    }
    Control* c = FindControl(h);
    if (!c) return DefWindowProcA(h, message, wParam, lParam);
    switch (c->kind) {
    case ControlKind::kButton: return ButtonMessage(*c, message, wParam);
    case ControlKind::kCombo: return ComboMessage(*c, message, wParam, lParam);
    case ControlKind::kStatic: return DefWindowProcA(h, message, wParam, lParam);
    }
    return 0;
}

HWND DefaultButton(const Run& run)
{
    for (HWND h : run.controls)
        if (const Control* c = FindControl(h))
            if (c->kind == ControlKind::kButton && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return h;
    return nullptr;
}

// What the dialog does with a message its procedure left alone.
LRESULT DefaultDialogHandling(HWND h, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE:
        // Closing a dialog is its cancel command; it never destroys it here.
        SendMessageA(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    case DM_GETDEFID: {
        const Run* run = FindRun(h);
        const HWND button = run ? DefaultButton(*run) : HWND{};
        return button ? (DC_HASDEFID << 16) | GetDlgCtrlID(button) : 0;
    }
    default: return DefWindowProcA(h, message, wParam, lParam);
    }
}

LRESULT DialogProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (Run* run = FindRun(h)) {
        DLGPROC procedure = run->procedure; // the run may end under the call
        if (procedure)
            if (const INT_PTR handled = procedure(h, message, wParam, lParam)) return handled;
    }
    return DefaultDialogHandling(h, message, wParam, lParam);
}

void RegisterClasses()
{
    Family& f = F();
    if (f.classesRegistered) return;
    f.classesRegistered = true;
    WNDCLASSA c{};
    c.lpfnWndProc = DialogProc;
    c.lpszClassName = kDialogClass;
    RegisterClassA(&c);
    c.lpfnWndProc = ControlProc;
    for (const char* name : {kButtonClass, kComboClass, kStaticClass}) {
        c.lpszClassName = name;
        RegisterClassA(&c);
    }
}

bool KindOf(const char* className, ControlKind* kind)
{
    if (!className) return false;
    if (strcasecmp(className, kButtonClass) == 0)
        *kind = ControlKind::kButton;
    else if (strcasecmp(className, kComboClass) == 0)
        *kind = ControlKind::kCombo;
    else if (strcasecmp(className, kStaticClass) == 0)
        *kind = ControlKind::kStatic;
    else
        return false;
    return true;
}

// Dialog units of "MS Sans Serif" 8 on a 96 dpi screen: a character cell of
// 6 x 13 pixels is 4 x 8 units.
int UnitsToPixelsX(int units) { return units * 6 / 4; }
int UnitsToPixelsY(int units) { return units * 13 / 8; }

// Creates the dialog window (centred on the screen, its client area the
// template's size) and its controls (hidden); null on failure.
HWND CreateDialogWindow(Run& run, const DialogTemplate& t, HINSTANCE instance)
{
    const DWORD style = (t.style | WS_POPUP) & ~(WS_VISIBLE | WS_CHILD);
    run.clientWidth = UnitsToPixelsX(t.cx);
    run.clientHeight = UnitsToPixelsY(t.cy);
    run.insets = plat::detail::FrameInsets(style, false);
    const int width = run.clientWidth + run.insets.left + run.insets.right;
    const int height = run.clientHeight + run.insets.top + run.insets.bottom;
    const int x = std::max(0, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
    const int y = std::max(0, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);
    const HWND dialog = CreateWindowExA(0, kDialogClass, t.title ? t.title : "", style, x, y, width, height, nullptr,
                                        nullptr, instance, nullptr);
    if (!dialog) return nullptr;
    run.window = dialog;
    for (int i = 0; i < t.itemCount; ++i) {
        const DialogItemTemplate& item = t.items[i];
        ControlKind kind;
        if (!KindOf(item.className, &kind)) {
            DestroyWindow(dialog);
            return nullptr;
        }
        const RECT rect{UnitsToPixelsX(item.x), UnitsToPixelsY(item.y), UnitsToPixelsX(item.x + item.cx),
                        UnitsToPixelsY(item.y + item.cy)};
        const HWND h = CreateWindowExA(0, item.className, item.text ? item.text : "",
                                       (item.style | WS_CHILD) & ~WS_VISIBLE, rect.left, rect.top,
                                       rect.right - rect.left, rect.bottom - rect.top, dialog, nullptr, instance,
                                       nullptr);
        if (!h) {
            DestroyWindow(dialog);
            return nullptr;
        }
        Control c;
        c.kind = kind;
        c.id = item.id;
        c.style = item.style;
        c.dialog = dialog;
        c.text = item.text ? item.text : "";
        c.rect = rect;
        F().controls[h.value] = c;
        run.controls.push_back(h);
    }
    return dialog;
}

// Run-time check of a control's enabled state and style bits.
plat::detail::Window* WindowRecord(HWND h) { return Win32().windows.Get(h.value); }

void Notify(const Run& run, HWND control, WORD code)
{
    const int id = GetDlgCtrlID(control);
    SendMessageA(run.window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code), static_cast<LPARAM>(control.value));
}

DWORD ButtonType(const Control& c) { return c.style & BS_TYPEMASK; }
bool IsRadio(const Control& c) { return c.kind == ControlKind::kButton && ButtonType(c) == BS_AUTORADIOBUTTON; }
bool IsGroupBox(const Control& c) { return c.kind == ControlKind::kButton && ButtonType(c) == BS_GROUPBOX; }
bool IsPushButton(const Control& c)
{
    return c.kind == ControlKind::kButton && (ButtonType(c) == BS_PUSHBUTTON || ButtonType(c) == BS_DEFPUSHBUTTON);
}

std::size_t IndexOf(const Run& run, HWND h)
{
    std::size_t at = 0;
    while (at < run.controls.size() && run.controls[at] != h) ++at;
    return at;
}

// The controls of the group holding control `at`: from the one marked
// WS_GROUP at or before it up to the next one so marked.
void GroupRange(const Run& run, std::size_t at, std::size_t* first, std::size_t* end)
{
    *first = at;
    while (*first > 0) {
        const Control* c = FindControl(run.controls[*first]);
        if (c && (c->style & WS_GROUP)) break;
        --*first;
    }
    *end = *first + 1;
    while (*end < run.controls.size()) {
        const Control* c = FindControl(run.controls[*end]);
        if (c && (c->style & WS_GROUP)) break;
        ++*end;
    }
}

// The user clicks a button: auto check boxes toggle, auto radio buttons
// check themselves and clear the others of their group (from the control
// marked WS_GROUP up to the next such control), then the dialog hears it.
bool Click(Run& run, HWND h, Control& c, std::string* why)
{
    if (c.kind != ControlKind::kButton) return *why = "only buttons take clicks", false;
    SetFocus(h);
    const DWORD type = ButtonType(c);
    if (type == BS_AUTOCHECKBOX) {
        c.check = c.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    } else if (type == BS_AUTORADIOBUTTON) {
        std::size_t first = 0, end = 0;
        GroupRange(run, IndexOf(run, h), &first, &end);
        for (std::size_t i = first; i < end; ++i)
            if (Control* other = FindControl(run.controls[i]); other && IsRadio(*other)) other->check = BST_UNCHECKED;
        c.check = BST_CHECKED;
    }
    run.painted = false;
    Notify(run, h, BN_CLICKED);
    return true;
}

// A row of a drop-down list chosen: selected first, then the dialog hears it.
void Choose(Run& run, HWND h, Control& c, int row)
{
    c.selection = row;
    run.painted = false;
    Notify(run, h, CBN_SELCHANGE);
}

// What the user did with the keys, the mouse or a pad, told as the answer
// that does the same (the [dialog] line and the test records list it).
void UserClick(Run& run, HWND h, Control& c)
{
    run.answers.push_back("click " + std::to_string(c.id));
    std::string why;
    Click(run, h, c, &why);
}

void UserChoose(Run& run, HWND h, Control& c, int row)
{
    run.answers.push_back("select " + std::to_string(c.id) + " " + std::to_string(row));
    Choose(run, h, c, row);
}

void Apply(Run& run, const Answer& a)
{
    const std::string where = "dialog " + std::to_string(run.id) + " answer \"" + a.text + "\": ";
    const HWND h = GetDlgItem(run.window, a.control);
    Control* c = FindControl(h);
    if (!c) return ReportError(where + "no such control");
    if (!IsWindowEnabled(h)) {
        run.answers.push_back(a.text + " (disabled)");
        return;
    }
    run.answers.push_back(a.text);
    std::string why;
    switch (a.verb) {
    case Verb::kClick:
        if (!Click(run, h, *c, &why)) ReportError(where + why);
        return;
    case Verb::kCheck:
    case Verb::kUncheck: {
        const DWORD type = ButtonType(*c);
        if (c->kind != ControlKind::kButton || (type != BS_AUTOCHECKBOX && type != BS_AUTORADIOBUTTON))
            return ReportError(where + "not a check box or radio button");
        const UINT want = a.verb == Verb::kCheck ? BST_CHECKED : BST_UNCHECKED;
        // A checked radio button cannot be unchecked by clicking it.
        if (c->check != want && !(type == BS_AUTORADIOBUTTON && want == BST_UNCHECKED)) Click(run, h, *c, &why);
        return;
    }
    case Verb::kSelect:
        if (c->kind != ControlKind::kCombo) return ReportError(where + "not a drop-down list");
        if (a.row >= static_cast<int>(c->rows.size())) return ReportError(where + "no such row");
        SetFocus(h);
        Choose(run, h, *c, a.row);
        return;
    }
}

bool Shown(int dialogId)
{
    for (const auto& run : F().runs)
        if (run->id == dialogId) return true;
    return false;
}

void Observe(const Run& run)
{
    const Family& f = F();
    if (f.observer) f.observer(run.window, run.id, f.observerUser);
}

// The id of the default push button (DM_GETDEFID), IDOK without one.
int DefaultId(const Run& run)
{
    const LRESULT def = SendMessageA(run.window, DM_GETDEFID, 0, 0);
    return (def >> 16) == DC_HASDEFID ? LOWORD(static_cast<std::uintptr_t>(def)) : IDOK;
}

void Command(const Run& run, int id)
{
    const HWND button = GetDlgItem(run.window, id);
    SendMessageA(run.window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                 static_cast<LPARAM>(button.value));
}

// Nobody gives the dialog an answer: its default push button is clicked.
void PressDefault(Run& run)
{
    const int id = DefaultId(run);
    run.answers.push_back("default");
    Command(run, id);
    if (!run.ended) {
        std::fprintf(stderr, "dialog: dialog %d did not end on its default button %d\n", run.id, id);
        run.ended = true;
        run.result = -1;
    }
}

// ---------------------------------------------------------------------------
// The user in front of the dialog: focus, keys, the mouse and pads

bool Usable(HWND h, const Control& c) { return IsWindowEnabled(h) && (c.style & WS_VISIBLE); }

// Tab stops in template order: enabled controls marked WS_TABSTOP, and of
// each group of radio buttons the one checked (else the first usable one).
bool IsTabStop(const Run& run, std::size_t at)
{
    const HWND h = run.controls[at];
    const Control* c = FindControl(h);
    if (!c || !Usable(h, *c) || c->kind == ControlKind::kStatic || IsGroupBox(*c)) return false;
    if (!IsRadio(*c)) return (c->style & WS_TABSTOP) != 0;
    std::size_t first = 0, end = 0;
    GroupRange(run, at, &first, &end);
    std::size_t stop = end;
    for (std::size_t i = first; i < end && stop == end; ++i) {
        const Control* r = FindControl(run.controls[i]);
        if (r && IsRadio(*r) && Usable(run.controls[i], *r) && r->check == BST_CHECKED) stop = i;
    }
    for (std::size_t i = first; i < end && stop == end; ++i) {
        const Control* r = FindControl(run.controls[i]);
        if (r && IsRadio(*r) && Usable(run.controls[i], *r)) stop = i;
    }
    return stop == at;
}

// The control of this dialog with the focus, or null.
HWND Focused(const Run& run)
{
    const HWND focus = GetFocus();
    return IndexOf(run, focus) < run.controls.size() ? focus : HWND{};
}

void FocusControl(Run& run, HWND h)
{
    if (h && h != GetFocus()) {
        SetFocus(h);
        run.painted = false;
    }
}

// The next (or previous) tab stop after the focus, round the dialog.
void MoveFocus(Run& run, bool forward)
{
    const std::size_t n = run.controls.size();
    if (n == 0) return;
    const HWND focus = Focused(run);
    std::size_t at = focus ? IndexOf(run, focus) : (forward ? n - 1 : 0);
    for (std::size_t step = 0; step < n; ++step) {
        at = forward ? (at + 1) % n : (at + n - 1) % n;
        if (IsTabStop(run, at)) return FocusControl(run, run.controls[at]);
    }
}

// The next (or previous) usable radio button of the group, round the group:
// it takes the focus and the check.
void MoveInRadioGroup(Run& run, HWND h, bool forward)
{
    std::size_t first = 0, end = 0;
    GroupRange(run, IndexOf(run, h), &first, &end);
    const std::size_t n = end - first;
    std::size_t at = IndexOf(run, h) - first;
    for (std::size_t step = 1; step < n; ++step) {
        at = forward ? (at + 1) % n : (at + n - 1) % n;
        const HWND other = run.controls[first + at];
        Control* c = FindControl(other);
        if (c && IsRadio(*c) && Usable(other, *c)) return UserClick(run, other, *c);
    }
}

// ---- the open list of a drop-down list

int RowCount(const Control& c) { return static_cast<int>(c.rows.size()); }

void KeepHotRowShown(Run& run, const Control& combo)
{
    DialogInput& in = run.input;
    const int visible = plat::detail::DropListGeometry(run, combo).visible;
    if (in.hot < in.top) in.top = in.hot;
    if (in.hot >= in.top + visible) in.top = in.hot - visible + 1;
    in.top = std::clamp(in.top, 0, std::max(0, RowCount(combo) - visible));
}

void OpenList(Run& run, HWND h, Control& c)
{
    DialogInput& in = run.input;
    FocusControl(run, h);
    in.dropped = h;
    in.hot = c.selection >= 0 ? c.selection : 0;
    in.top = 0;
    in.rowsHeld = false;
    KeepHotRowShown(run, c);
    run.painted = false;
}

void CloseList(Run& run)
{
    run.input.dropped = nullptr;
    run.input.rowsHeld = false;
    run.painted = false;
}

// The marked row becomes the choice (when it is another row) and the list closes.
void CommitList(Run& run)
{
    const HWND h = run.input.dropped;
    const int hot = run.input.hot;
    CloseList(run);
    Control* c = FindControl(h);
    if (c && hot >= 0 && hot < RowCount(*c) && hot != c->selection) UserChoose(run, h, *c, hot);
}

void MoveHot(Run& run, int by)
{
    const Control* c = FindControl(run.input.dropped);
    if (!c || RowCount(*c) == 0) return;
    run.input.hot = std::clamp(run.input.hot + by, 0, RowCount(*c) - 1);
    KeepHotRowShown(run, *c);
    run.painted = false;
}

// ---- what keys, pads and clicks ask for

enum class Action {
    kNext,     // Tab: the next tab stop
    kPrevious, // Shift+Tab
    kUp,       // Up or Left: the row, radio button or control before
    kDown,     // Down or Right
    kPageUp,
    kPageDown,
    kHome,
    kEnd,
    kSpace,    // presses the focused button, opens a list
    kReturn,   // the focused push button, else the default one
    kEscape,   // leaves an open list, else the dialog's cancel command
    kToggleList,
};

void Act(Run& run, Action a)
{
    DialogInput& in = run.input;
    if (in.dropped) {
        const Control* list = FindControl(in.dropped);
        const int page = list ? std::max(1, plat::detail::DropListGeometry(run, *list).visible - 1) : 1;
        switch (a) {
        case Action::kUp: return MoveHot(run, -1);
        case Action::kDown: return MoveHot(run, 1);
        case Action::kPageUp: return MoveHot(run, -page);
        case Action::kPageDown: return MoveHot(run, page);
        case Action::kHome: return MoveHot(run, -(1 << 20));
        case Action::kEnd: return MoveHot(run, 1 << 20);
        case Action::kEscape: return CloseList(run);
        case Action::kSpace:
        case Action::kReturn:
        case Action::kToggleList: return CommitList(run);
        case Action::kNext:
        case Action::kPrevious:
            CommitList(run);
            return MoveFocus(run, a == Action::kNext);
        }
        return;
    }
    const HWND focus = Focused(run);
    Control* c = FindControl(focus);
    switch (a) {
    case Action::kNext:
    case Action::kPrevious: return MoveFocus(run, a == Action::kNext);
    case Action::kUp:
    case Action::kDown:
    case Action::kPageUp:
    case Action::kPageDown:
    case Action::kHome:
    case Action::kEnd: {
        const bool forward = a == Action::kDown || a == Action::kPageDown || a == Action::kEnd;
        if (c && c->kind == ControlKind::kCombo) {
            // A closed list steps through its rows.
            const int n = RowCount(*c);
            if (n == 0) return;
            const int by = a == Action::kHome || a == Action::kEnd ? n : a == Action::kUp || a == Action::kDown ? 1 : 8;
            const int row = std::clamp((c->selection < 0 ? (forward ? -1 : n) : c->selection) + (forward ? by : -by),
                                       0, n - 1);
            if (row != c->selection) UserChoose(run, focus, *c, row);
            return;
        }
        if (c && IsRadio(*c)) return MoveInRadioGroup(run, focus, forward);
        return MoveFocus(run, forward);
    }
    case Action::kSpace:
        if (c && c->kind == ControlKind::kCombo) return OpenList(run, focus, *c);
        if (c && c->kind == ControlKind::kButton && !IsGroupBox(*c)) UserClick(run, focus, *c);
        return;
    case Action::kToggleList:
        if (c && c->kind == ControlKind::kCombo) OpenList(run, focus, *c);
        return;
    case Action::kReturn: {
        // The focused push button, else the default one (when usable).
        const int id = c && IsPushButton(*c) ? c->id : DefaultId(run);
        const HWND button = GetDlgItem(run.window, id);
        if (button && !IsWindowEnabled(button)) return;
        run.painted = false;
        run.answers.push_back("click " + std::to_string(id));
        return Command(run, id);
    }
    case Action::kEscape: run.painted = false; return Command(run, IDCANCEL);
    }
}

// Space is a click on its release, as the mouse button is: the button shows
// pressed while the key is held.
void SpaceDown(Run& run)
{
    const HWND focus = Focused(run);
    const Control* c = FindControl(focus);
    if (!run.input.dropped && c && c->kind == ControlKind::kButton && !IsGroupBox(*c)) {
        run.input.pressed = focus;
        run.input.pressedInside = true;
        run.input.byMouse = false;
        run.painted = false;
        return;
    }
    Act(run, Action::kSpace);
}

void SpaceUp(Run& run)
{
    DialogInput& in = run.input;
    if (!in.pressed || in.byMouse) return;
    const HWND h = in.pressed;
    in.pressed = nullptr;
    run.painted = false;
    if (Control* c = FindControl(h); c && h == Focused(run) && IsWindowEnabled(h)) UserClick(run, h, *c);
}

// A letter or digit marked with '&' in a caption: a button is clicked, the
// control after a label (a group box or static text) takes the focus.
void Mnemonic(Run& run, char key)
{
    for (std::size_t i = 0; i < run.controls.size(); ++i) {
        const HWND h = run.controls[i];
        Control* c = FindControl(h);
        if (!c || !Usable(h, *c)) continue;
        int at = -1;
        const std::string text = plat::detail::CaptionText(c->text, &at);
        if (at < 0 || std::toupper(static_cast<unsigned char>(text[static_cast<std::size_t>(at)])) != key) continue;
        if (c->kind == ControlKind::kButton && !IsGroupBox(*c)) {
            UserClick(run, h, *c);
        } else {
            for (std::size_t j = i + 1; j < run.controls.size(); ++j)
                if (IsTabStop(run, j)) return FocusControl(run, run.controls[j]);
        }
        return;
    }
}

void KeyDown(Run& run, int vk, bool alt)
{
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    switch (vk) {
    case VK_TAB: return Act(run, shift ? Action::kPrevious : Action::kNext);
    case VK_UP:
    case VK_LEFT: return Act(run, Action::kUp);
    case VK_DOWN:
        if (alt) return Act(run, Action::kToggleList);
        return Act(run, Action::kDown);
    case VK_RIGHT: return Act(run, Action::kDown);
    case VK_PRIOR: return Act(run, Action::kPageUp);
    case VK_NEXT: return Act(run, Action::kPageDown);
    case VK_HOME: return Act(run, Action::kHome);
    case VK_END: return Act(run, Action::kEnd);
    case VK_F4: return Act(run, Action::kToggleList);
    case VK_SPACE: return SpaceDown(run);
    case VK_RETURN: return Act(run, Action::kReturn);
    case VK_ESCAPE: return Act(run, Action::kEscape);
    default:
        if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) Mnemonic(run, static_cast<char>(vk));
        return;
    }
}

// A pad: up and down move between controls (and through an open list),
// left and right step a list or a radio group, button 1 presses, button 2
// leaves an open list, button 9 presses the default button.
void PadMove(Run& run, plat::PadNav nav)
{
    using plat::PadNav;
    if (run.input.dropped) {
        switch (nav) {
        case PadNav::kUp:
        case PadNav::kLeft: return Act(run, Action::kUp);
        case PadNav::kDown:
        case PadNav::kRight: return Act(run, Action::kDown);
        case PadNav::kPress:
        case PadNav::kStart: return Act(run, Action::kReturn);
        case PadNav::kBack: return Act(run, Action::kEscape);
        }
        return;
    }
    switch (nav) {
    case PadNav::kUp: return Act(run, Action::kPrevious);
    case PadNav::kDown: return Act(run, Action::kNext);
    case PadNav::kLeft: return Act(run, Action::kUp);
    case PadNav::kRight: return Act(run, Action::kDown);
    case PadNav::kPress: return Act(run, Action::kSpace);
    case PadNav::kStart: return Act(run, Action::kReturn);
    case PadNav::kBack: return Act(run, Action::kEscape);
    }
}

bool Inside(const RECT& r, int x, int y) { return x >= r.left && y >= r.top && x < r.right && y < r.bottom; }

// The control under a point of the client area that takes clicks.
HWND ControlAt(const Run& run, int x, int y)
{
    for (HWND h : run.controls) {
        const Control* c = FindControl(h);
        if (!c || !Usable(h, *c) || c->kind == ControlKind::kStatic || IsGroupBox(*c)) continue;
        const RECT r = c->kind == ControlKind::kCombo ? plat::detail::ComboField(*c) : c->rect;
        if (Inside(r, x, y)) return h;
    }
    return nullptr;
}

// The mouse on an open list: a row marks it, the scroll bar's arrows step
// the rows shown and its track pages them; a press elsewhere closes the list.
void MouseOnList(Run& run, int x, int y, UINT message)
{
    DialogInput& in = run.input;
    const Control* c = FindControl(in.dropped);
    if (!c) return CloseList(run);
    const plat::detail::DropGeometry g = plat::detail::DropListGeometry(run, *c);
    const bool inList = Inside(g.list, x, y);
    const int rowsRight = g.scrolls ? g.list.right - 1 - kScrollWidth : g.list.right - 1;
    const bool onRows = inList && x < rowsRight;
    const int row = in.top + (y - g.list.top - 1) / kListRowHeight;
    if (message == WM_MOUSEMOVE) {
        if (onRows && row < RowCount(*c) && row != in.hot) {
            in.hot = row;
            run.painted = false;
        }
        return;
    }
    if (message == WM_LBUTTONDOWN) {
        if (!inList) return CloseList(run);
        if (onRows) {
            in.rowsHeld = true;
            if (row < RowCount(*c)) in.hot = row;
            run.painted = false;
            return;
        }
        // The scroll bar: arrows at both ends, the track between them.
        const int maxTop = std::max(0, RowCount(*c) - g.visible);
        if (y < g.list.top + 1 + kScrollWidth)
            --in.top;
        else if (y >= g.list.bottom - 1 - kScrollWidth)
            ++in.top;
        else
            in.top += y < (g.list.top + g.list.bottom) / 2 ? -g.visible : g.visible;
        in.top = std::clamp(in.top, 0, maxTop);
        run.painted = false;
        return;
    }
    // Release: a press that began on the rows chooses the row under it.
    if (in.rowsHeld && onRows && row < RowCount(*c)) {
        in.hot = row;
        CommitList(run);
    }
    in.rowsHeld = false;
}

void Mouse(Run& run, UINT message, int x, int y)
{
    DialogInput& in = run.input;
    if (in.dropped) {
        const HWND field = in.dropped;
        const Control* c = FindControl(field);
        // A press on the field of the open list closes it.
        if (message == WM_LBUTTONDOWN && c && Inside(plat::detail::ComboField(*c), x, y)) return CloseList(run);
        return MouseOnList(run, x, y, message);
    }
    if (message == WM_LBUTTONDOWN) {
        const HWND h = ControlAt(run, x, y);
        Control* c = FindControl(h);
        if (!c) return;
        if (c->kind == ControlKind::kCombo) return OpenList(run, h, *c);
        FocusControl(run, h);
        in.pressed = h;
        in.pressedInside = true;
        in.byMouse = true;
        run.painted = false;
        return;
    }
    if (!in.pressed || !in.byMouse) return;
    const Control* c = FindControl(in.pressed);
    const bool inside = c && Inside(c->rect, x, y);
    if (message == WM_MOUSEMOVE) {
        if (inside != in.pressedInside) {
            in.pressedInside = inside;
            run.painted = false;
        }
        return;
    }
    // Release: a click when it comes back over the button it went down on.
    const HWND h = in.pressed;
    in.pressed = nullptr;
    run.painted = false;
    if (Control* c = FindControl(h); c && inside && IsWindowEnabled(h)) UserClick(run, h, *c);
}

// Takes the messages queued for the dialog and its controls (keys, the
// mouse, pad moves) and acts on them; true when any was taken.
bool TakeInput(Run& run)
{
    auto& queue = Win32().queue;
    bool any = false;
    for (std::size_t i = 0; i < queue.size() && !run.ended;) {
        const MSG m = queue[i];
        if (m.hwnd != run.window && IndexOf(run, m.hwnd) == run.controls.size()) {
            ++i;
            continue;
        }
        queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(i));
        any = true;
        const int x = static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(m.lParam)));
        const int y = static_cast<std::int16_t>(HIWORD(static_cast<std::uintptr_t>(m.lParam)));
        switch (m.message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN: KeyDown(run, static_cast<int>(m.wParam), m.message == WM_SYSKEYDOWN); break;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            if (m.wParam == VK_SPACE) SpaceUp(run);
            break;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_MOUSEMOVE: Mouse(run, m.message, x, y); break;
        case kPadNavMessage: PadMove(run, static_cast<plat::PadNav>(m.wParam)); break;
        default: DispatchMessageA(&m); break;
        }
        // What the dialog did may have changed the queue.
        i = 0;
    }
    return any;
}

void PadNavToDialog(plat::PadNav nav, void*)
{
    const auto& runs = F().runs;
    if (!runs.empty()) PostMessageA(runs.back()->window, kPadNavMessage, static_cast<WPARAM>(nav), 0);
}

// The picture of the dialog as it is now, handed to the back end when it
// changed.
plat::FramePtr Picture(Run& run)
{
    RECT frame{};
    GetWindowRect(run.window, &frame);
    std::shared_ptr<plat::Frame> picture = plat::NewFrame(frame.right - frame.left, frame.bottom - frame.top);
    plat::Canvas canvas(picture->pixels.data(), picture->width, picture->height, picture->width);
    plat::detail::PaintDialog(run, canvas);
    return picture;
}

// Shows the dialog and takes its user's input until it ends.
void RunModal(Run& run)
{
    Family& f = F();
    plat::FramePtr picture;
    while (!run.ended) {
        plat::CurrentBackend().PumpEvents(); // due script lines may queue answers and input
        if (run.ended) break;
        if (TakeInput(run)) continue;
        if (run.ended) break;
        Observe(run);
        if (!f.answers.empty() && f.answers.front().dialog == run.id) {
            const Answer a = f.answers.front();
            f.answers.pop_front();
            plat::detail::RecordScriptLine("dialog " + std::to_string(a.dialog) + " " + a.text);
            Apply(run, a);
            continue;
        }
        if (!f.answers.empty() && !Shown(f.answers.front().dialog)) {
            const Answer dropped = f.answers.front();
            f.answers.pop_front();
            ReportError("answer \"" + std::to_string(dropped.dialog) + " " + dropped.text + "\" while dialog " +
                        std::to_string(run.id) + " is shown");
            continue;
        }
        if (!picture || !run.painted) {
            picture = Picture(run);
            run.painted = true;
            plat::CurrentBackend().ShowDialog(run.window, run.title.c_str(), picture, run.insets.left,
                                              run.insets.top);
        }
        // An answer for a dialog further out, or nobody to give input: the
        // default button.
        if (!f.answers.empty() || !plat::CurrentBackend().WaitForDialogInput(run.window, picture)) {
            PressDefault(run);
            break;
        }
    }
}

bool DialogVerb(const std::vector<std::string>& words, void*)
{
    Answer a;
    std::string why;
    if (!ParseAnswer(words, &a, &why)) return false;
    F().answers.push_back(a);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, const DialogTemplate* t, HWND owner, DLGPROC procedure,
                                LPARAM initParam)
{
    if (!t || !procedure || (t->itemCount > 0 && !t->items) || t->itemCount < 0 || (owner && !IsWindow(owner))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    RegisterClasses();
    Family& f = F();
    f.runs.push_back(std::make_unique<Run>());
    Run& run = *f.runs.back();
    run.id = t->resourceId;
    run.title = t->title ? t->title : "";
    run.procedure = procedure;
    if (!CreateDialogWindow(run, *t, instance)) {
        f.runs.pop_back();
        return -1;
    }
    const HWND dialog = run.window;
    const HWND focusBefore = GetFocus();

    // The owner takes no input while its dialog runs; the user's keys, mouse
    // and pads work the dialog.
    const bool ownerWasDisabled = owner && EnableWindow(owner, FALSE);
    Win32().modalDialogs.push_back(dialog);
    plat::SetPadNavListener(PadNavToDialog, nullptr);

    HWND firstStop;
    for (HWND h : run.controls) {
        const Control* c = FindControl(h);
        if (c && (c->style & WS_TABSTOP) && IsWindowEnabled(h)) {
            firstStop = h;
            break;
        }
    }
    if (SendMessageA(dialog, WM_INITDIALOG, static_cast<WPARAM>(firstStop.value), initParam) != 0 && firstStop)
        SetFocus(firstStop);
    if (!run.ended) {
        // Activation gives the dialog the focus it had after initialisation.
        const HWND focus = GetFocus();
        ShowWindow(dialog, SW_SHOW);
        if (const Control* c = FindControl(focus); c && c->dialog == dialog)
            SetFocus(focus);
        else
            MoveFocus(run, true);
        RunModal(run);
    }

    const INT_PTR result = run.result;
    // Nobody saw the dialog: say what answered it, as message boxes do.
    std::string said;
    for (const std::string& a : run.answers) said += (said.empty() ? "" : ", ") + a;
    std::fprintf(stderr, "[dialog] %s (%d): %s -> %ld\n", run.title.c_str(), run.id, said.c_str(),
                 static_cast<long>(result));
    plat::CurrentBackend().HideDialog(dialog);
    plat::CurrentBackend().DialogEnded(run.id, run.title, result, run.answers);
    auto& modal = Win32().modalDialogs;
    std::erase(modal, dialog);
    if (modal.empty()) plat::SetPadNavListener(nullptr, nullptr);
    if (owner && !ownerWasDisabled) EnableWindow(owner, TRUE);
    // The run leaves the stack before the window goes, so the procedure hears
    // no more messages once the dialog has ended.
    for (auto it = f.runs.begin(); it != f.runs.end(); ++it) {
        if (it->get() == &run) {
            f.runs.erase(it);
            break;
        }
    }
    DestroyWindow(dialog);
    if (owner && IsWindowVisible(owner)) SetForegroundWindow(owner);
    // The focus goes back where it was, in the owner dialog for a nested one.
    if (IsWindow(focusBefore)) SetFocus(focusBefore);
    return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result)
{
    Run* run = FindRun(dialog);
    if (!run) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    run->ended = true;
    run->result = result;
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id)
{
    if (const Run* run = FindRun(dialog)) {
        for (HWND h : run->controls)
            if (const Control* c = FindControl(h); c && c->id == id) return h;
        return nullptr;
    }
    // A window that is not a running dialog: search its children.
    HWND found;
    for (const auto& [handle, c] : F().controls)
        if (c.dialog == dialog && c.id == id && IsWindow(HWND{handle})) found = HWND{handle};
    return found;
}

int GetDlgCtrlID(HWND control)
{
    const Control* c = FindControl(control);
    return c ? c->id : 0;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    const HWND h = GetDlgItem(dialog, id);
    return h ? SendMessageA(h, message, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check)
{
    const HWND h = GetDlgItem(dialog, id);
    if (!h) return FALSE;
    SendMessageA(h, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id)
{
    const HWND h = GetDlgItem(dialog, id);
    return h ? static_cast<UINT>(SendMessageA(h, BM_GETCHECK, 0, 0)) : 0;
}

BOOL EnableWindow(HWND h, BOOL enable)
{
    plat::detail::Window* w = WindowRecord(h);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const BOOL wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable)
        w->style &= ~WS_DISABLED;
    else
        w->style |= WS_DISABLED;
    if (wasDisabled != !enable) {
        if (!enable && GetFocus() == h) SetFocus(nullptr);
        SendMessageA(h, WM_ENABLE, enable ? TRUE : FALSE, 0);
    }
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND h)
{
    const plat::detail::Window* w = WindowRecord(h);
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL RegisterBitmapResource(int id, int width, int height, const std::uint32_t* pixels)
{
    if (width < 1 || height < 1 || width > 4096 || height > 4096 || !pixels) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    plat::detail::BitmapPicture& picture = F().bitmaps[id];
    picture.width = width;
    picture.height = height;
    picture.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    return TRUE;
}

// ---------------------------------------------------------------------------
namespace plat::detail {

DialogControl* FindDialogControl(HWND control) { return FindControl(control); }

const BitmapPicture* FindBitmapResource(int id)
{
    const auto& bitmaps = F().bitmaps;
    const auto it = bitmaps.find(id);
    return it == bitmaps.end() ? nullptr : &it->second;
}

std::string CaptionText(const std::string& caption, int* mnemonicIndex)
{
    std::string text;
    *mnemonicIndex = -1;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&' && i + 1 < caption.size()) {
            ++i;
            if (caption[i] != '&' && *mnemonicIndex < 0) *mnemonicIndex = static_cast<int>(text.size());
        }
        text += caption[i];
    }
    return text;
}

void RegisterDialogVerbs() { RegisterScriptVerb("dialog", DialogVerb, nullptr); }

bool QueueDialogAnswers(std::string_view lines, std::string* error)
{
    std::vector<Answer> parsed;
    std::size_t start = 0;
    int number = 0;
    while (start <= lines.size()) {
        std::size_t end = lines.find('\n', start);
        if (end == std::string_view::npos) end = lines.size();
        ++number;
        std::string line(lines.substr(start, end - start));
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        const std::vector<std::string> words = SplitWords(line);
        if (!words.empty()) {
            Answer a;
            std::string why;
            if (!ParseAnswer(words, &a, &why)) {
                if (error) *error = "line " + std::to_string(number) + ": " + why;
                return false;
            }
            parsed.push_back(a);
        }
        start = end + 1;
    }
    for (const Answer& a : parsed) F().answers.push_back(a);
    return true;
}

void SetDialogObserver(DialogObserver observer, void* user)
{
    Family& f = F();
    f.observer = observer;
    f.observerUser = user;
}

} // namespace plat::detail
