// Modal dialogs and their controls, and the queue of answers that stands in
// for the user in front of them.
#include "platform/win32/dialog.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/port/port.h"
#include "platform/win32/win32_local.h"

using plat::detail::State;
using plat::detail::Win32;

namespace {

constexpr const char* kDialogClass = "#32770";
constexpr const char* kButtonClass = "Button";
constexpr const char* kComboClass = "ComboBox";
constexpr const char* kStaticClass = "Static";

enum class Kind { kButton, kCombo, kStatic };

struct Row {
    std::string text;
    LPARAM data = 0;
};

// What a control keeps beside its window record.
struct Control {
    Kind kind = Kind::kStatic;
    int id = 0;
    DWORD style = 0;
    HWND dialog;
    UINT check = BST_UNCHECKED; // buttons
    std::vector<Row> rows;      // drop-down lists
    int selection = -1;         // drop-down lists; -1 none
};

// One modal run; innermost last on the stack.
struct Run {
    HWND window;
    int id = 0;
    std::string title;
    DLGPROC procedure = nullptr;
    bool ended = false;
    INT_PTR result = 0;
    std::vector<HWND> controls; // in template order (radio groups follow it)
    std::vector<std::string> answers;
};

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
    case Kind::kButton: return ButtonMessage(*c, message, wParam);
    case Kind::kCombo: return ComboMessage(*c, message, wParam, lParam);
    case Kind::kStatic: return DefWindowProcA(h, message, wParam, lParam);
    }
    return 0;
}

HWND DefaultButton(const Run& run)
{
    for (HWND h : run.controls)
        if (const Control* c = FindControl(h))
            if (c->kind == Kind::kButton && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return h;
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

bool KindOf(const char* className, Kind* kind)
{
    if (!className) return false;
    if (strcasecmp(className, kButtonClass) == 0)
        *kind = Kind::kButton;
    else if (strcasecmp(className, kComboClass) == 0)
        *kind = Kind::kCombo;
    else if (strcasecmp(className, kStaticClass) == 0)
        *kind = Kind::kStatic;
    else
        return false;
    return true;
}

// Dialog units of "MS Sans Serif" 8 on a 96 dpi screen: a character cell of
// 6 x 13 pixels is 4 x 8 units.
int UnitsToPixelsX(int units) { return units * 6 / 4; }
int UnitsToPixelsY(int units) { return units * 13 / 8; }

// Creates the dialog window and its controls (hidden); null on failure.
HWND CreateDialogWindow(Run& run, const DialogTemplate& t, HINSTANCE instance)
{
    const int width = UnitsToPixelsX(t.cx), height = UnitsToPixelsY(t.cy);
    const int x = std::max(0, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
    const int y = std::max(0, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);
    const DWORD style = (t.style | WS_POPUP) & ~(WS_VISIBLE | WS_CHILD);
    const HWND dialog = CreateWindowExA(0, kDialogClass, t.title ? t.title : "", style, x, y, width, height, nullptr,
                                        nullptr, instance, nullptr);
    if (!dialog) return nullptr;
    run.window = dialog;
    for (int i = 0; i < t.itemCount; ++i) {
        const DialogItemTemplate& item = t.items[i];
        Kind kind;
        if (!KindOf(item.className, &kind)) {
            DestroyWindow(dialog);
            return nullptr;
        }
        const HWND h =
            CreateWindowExA(0, item.className, item.text ? item.text : "", (item.style | WS_CHILD) & ~WS_VISIBLE,
                            UnitsToPixelsX(item.x), UnitsToPixelsY(item.y), UnitsToPixelsX(item.cx),
                            UnitsToPixelsY(item.cy), dialog, nullptr, instance, nullptr);
        if (!h) {
            DestroyWindow(dialog);
            return nullptr;
        }
        Control c;
        c.kind = kind;
        c.id = item.id;
        c.style = item.style;
        c.dialog = dialog;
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

// The user clicks a button: auto check boxes toggle, auto radio buttons
// check themselves and clear the others of their group (from the control
// marked WS_GROUP up to the next such control), then the dialog hears it.
bool Click(Run& run, HWND h, Control& c, std::string* why)
{
    if (c.kind != Kind::kButton) return *why = "only buttons take clicks", false;
    SetFocus(h);
    const DWORD type = c.style & BS_TYPEMASK;
    if (type == BS_AUTOCHECKBOX) {
        c.check = c.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    } else if (type == BS_AUTORADIOBUTTON) {
        std::size_t at = 0;
        while (at < run.controls.size() && run.controls[at] != h) ++at;
        std::size_t first = at;
        while (first > 0 && !(FindControl(run.controls[first]) && (FindControl(run.controls[first])->style & WS_GROUP)))
            --first;
        for (std::size_t i = first; i < run.controls.size(); ++i) {
            Control* other = FindControl(run.controls[i]);
            if (i > first && other && (other->style & WS_GROUP)) break;
            if (other && other->kind == Kind::kButton && (other->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                other->check = BST_UNCHECKED;
        }
        c.check = BST_CHECKED;
    }
    Notify(run, h, BN_CLICKED);
    return true;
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
        const DWORD type = c->style & BS_TYPEMASK;
        if (c->kind != Kind::kButton || (type != BS_AUTOCHECKBOX && type != BS_AUTORADIOBUTTON))
            return ReportError(where + "not a check box or radio button");
        const UINT want = a.verb == Verb::kCheck ? BST_CHECKED : BST_UNCHECKED;
        // A checked radio button cannot be unchecked by clicking it.
        if (c->check != want && !(type == BS_AUTORADIOBUTTON && want == BST_UNCHECKED)) Click(run, h, *c, &why);
        return;
    }
    case Verb::kSelect:
        if (c->kind != Kind::kCombo) return ReportError(where + "not a drop-down list");
        if (a.row >= static_cast<int>(c->rows.size())) return ReportError(where + "no such row");
        SetFocus(h);
        c->selection = a.row;
        Notify(run, h, CBN_SELCHANGE);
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

// Enter on the dialog: its default push button is clicked.
void PressDefault(Run& run)
{
    const LRESULT def = SendMessageA(run.window, DM_GETDEFID, 0, 0);
    const int id = (def >> 16) == DC_HASDEFID ? LOWORD(static_cast<std::uintptr_t>(def)) : IDOK;
    run.answers.push_back("default");
    const HWND button = GetDlgItem(run.window, id);
    SendMessageA(run.window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                 static_cast<LPARAM>(button.value));
    if (!run.ended) {
        std::fprintf(stderr, "dialog: dialog %d did not end on its default button %d\n", run.id, id);
        run.ended = true;
        run.result = -1;
    }
}

// Takes answers until the dialog ends.
void RunModal(Run& run)
{
    Family& f = F();
    while (!run.ended) {
        plat::CurrentBackend().PumpEvents(); // due script lines may queue answers
        if (run.ended) break;
        Observe(run);
        if (f.answers.empty() || f.answers.front().dialog != run.id) {
            if (!f.answers.empty() && !Shown(f.answers.front().dialog)) {
                const Answer dropped = f.answers.front();
                f.answers.pop_front();
                ReportError("answer \"" + std::to_string(dropped.dialog) + " " + dropped.text + "\" while dialog " +
                            std::to_string(run.id) + " is shown");
                continue;
            }
            PressDefault(run);
            break;
        }
        const Answer a = f.answers.front();
        f.answers.pop_front();
        plat::detail::RecordScriptLine("dialog " + std::to_string(a.dialog) + " " + a.text);
        Apply(run, a);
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

    // The owner takes no input while its dialog runs.
    const bool ownerWasDisabled = owner && EnableWindow(owner, FALSE);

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
        if (const Control* c = FindControl(focus); c && c->dialog == dialog) SetFocus(focus);
        RunModal(run);
    }

    const INT_PTR result = run.result;
    // Nobody saw the dialog: say what answered it, as message boxes do.
    std::string said;
    for (const std::string& a : run.answers) said += (said.empty() ? "" : ", ") + a;
    std::fprintf(stderr, "[dialog] %s (%d): %s -> %ld\n", run.title.c_str(), run.id, said.c_str(),
                 static_cast<long>(result));
    plat::CurrentBackend().DialogEnded(run.id, run.title, result, run.answers);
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

// ---------------------------------------------------------------------------
namespace plat::detail {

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
