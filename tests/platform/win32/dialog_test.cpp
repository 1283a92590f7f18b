// Modal dialogs headless: the template's controls, the drop-down list and
// button messages, the answers standing in for the user (clicks, radio
// groups, disabled controls, nested dialogs), the default button of an
// unanswered dialog, the keys, mouse and pads of a script working the
// dialog as a user would, and the picture of the dialog.
#include "platform/win32/dialog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/headless/testing.h"
#include "platform/win32/win32.h"
#include "tests/platform/find_text.h"

namespace {

// Control ids of the test dialog.
constexpr int kOk = 1, kCancel = 2, kApply = 10, kBox = 11, kRadioA = 12, kRadioB = 13, kRadioC = 14, kOther = 15,
              kList = 16, kOpenInner = 17, kInnerOk = 20;

// Flags shared by every item template here: a dialog control must be a child window, and without
// WS_VISIBLE it would not be shown.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// The order of the items is the tab order, and a group runs from one WS_GROUP item to just before
// the next. Only the list, kBox, kRadioA and OK are tab stops, so the key scripts count one Tab
// from the list to the box and two to the radio buttons. Moving an item or changing these styles
// changes what those scripts reach.
constexpr DialogItemTemplate kOuterItems[] = {
    {"Static", "Pick:", kChild | SS_LEFT, IDC_STATIC, 4, 4, 60, 8},
    {"ComboBox", nullptr, kChild | CBS_DROPDOWNLIST | WS_TABSTOP | WS_GROUP, kList, 4, 14, 80, 60},
    {"Button", "Box", kChild | BS_AUTOCHECKBOX | WS_TABSTOP, kBox, 4, 30, 80, 10},
    {"Button", "A", kChild | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, kRadioA, 4, 42, 40, 10},
    {"Button", "B", kChild | BS_AUTORADIOBUTTON, kRadioB, 4, 54, 40, 10},
    {"Button", "C", kChild | BS_AUTORADIOBUTTON, kRadioC, 4, 66, 40, 10},
    // A radio button of a group of its own: clicks in the first group leave it alone.
    {"Button", "Other", kChild | BS_AUTORADIOBUTTON | WS_GROUP, kOther, 50, 42, 40, 10},
    {"Button", "&Apply", kChild | BS_PUSHBUTTON | WS_GROUP, kApply, 4, 80, 40, 14},
    {"Button", "Inner", kChild | BS_PUSHBUTTON, kOpenInner, 50, 80, 40, 14},
    {"Button", "OK", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, kOk, 96, 80, 40, 14},
    {"Button", "Cancel", kChild | BS_PUSHBUTTON, kCancel, 140, 80, 40, 14},
};
// The 7 is the dialog id with which answer lines begin, as in "7 click 11". The item count is
// derived from the array, so an added item needs no change here, but the pixel places used by the
// mouse scripts follow from these sizes.
constexpr DialogTemplate kOuter = {7,   "Outer",     WS_POPUP | WS_CAPTION | DS_MODALFRAME,
                                   190, 100,         "MS Sans Serif",
                                   8,   kOuterItems, static_cast<int>(sizeof kOuterItems / sizeof kOuterItems[0])};

// The single button is also the default one, so the inner dialog ends the same way whether it is
// answered or left to itself.
constexpr DialogItemTemplate kInnerItems[] = {
    {"Button", "Done", kChild | BS_DEFPUSHBUTTON, kInnerOk, 4, 4, 40, 14},
};
// Its id differs from the outer dialog's, which lets an answer line say which of the two nested
// dialogs it is meant for.
constexpr DialogTemplate kInner = {8, "Inner", WS_POPUP | WS_CAPTION, 60, 30, "MS Sans Serif", 8, kInnerItems, 1};

// What the outer dialog procedure heard.
struct Heard {
    // Every WM_COMMAND in order of arrival, so a comparison with it also proves that no extra
    // notification was sent.
    std::vector<std::pair<int, int>> commands; // (control id, notification)
    // The wParam of WM_INITDIALOG: the handle of the control due to get the focus.
    WPARAM initFocus = 0;
    LPARAM initParam = 0;
    std::vector<int> selections;  // list selection at each CBN_SELCHANGE
    std::vector<UINT> boxAtClick; // check state of kBox at each of its clicks
    INT_PTR innerResult = 0;
    // An input to OuterProc, not something it heard. It must be set after SetUp, which clears the
    // whole record, and before the dialog runs, since it is read only during WM_INITDIALOG.
    bool disableApply = false;
};
// Global because OuterProc is a plain function without access to the fixture. SetUp replaces it
// with an empty record.
Heard g_heard;

// Ends with 99, which is no control's id, so a caller can tell the value handed to EndDialog from
// the id of the button pressed.
INT_PTR InnerProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_COMMAND && LOWORD(wParam) == kInnerOk) {
        EndDialog(dialog, 99);
        return 1;
    }
    return 0;
}

// Fills and presets the controls at initialisation, then writes down each command. State is read
// back while the command is being handled, which is how the tests show that a control changes
// before its dialog is told.
INT_PTR OuterProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        g_heard.initFocus = wParam;
        g_heard.initParam = lParam;
        for (const char* row : {"zero", "one", "two"}) {
            // CB_ADDSTRING returns the index of the new row, and that index is used to attach the
            // row's data: rows 0, 1 and 2 get 100, 101 and 102.
            const LRESULT at = SendDlgItemMessageA(dialog, kList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row));
            SendDlgItemMessageA(dialog, kList, CB_SETITEMDATA, static_cast<WPARAM>(at), 100 + at);
        }
        // Presetting a check this way sends no click: the unanswered run hears only the OK
        // command. One button in each of the two radio groups starts checked, so a change that
        // leaks from one group into the other shows.
        CheckDlgButton(dialog, kRadioA, BST_CHECKED);
        CheckDlgButton(dialog, kOther, BST_CHECKED);
        // Disabled before the user's first action, so both the scripted answers and the real input
        // meet a disabled button.
        if (g_heard.disableApply) EnableWindow(GetDlgItem(dialog, kApply), FALSE);
        return 1;
    case WM_COMMAND: {
        // WM_COMMAND packs the control id in the low word of wParam and the notification code in
        // the high word.
        const int id = LOWORD(wParam), code = HIWORD(wParam);
        g_heard.commands.push_back({id, code});
        // The lParam of a control's notification is that control's handle. This is checked for
        // each command, including those that come from keys, such as Escape arriving as the Cancel
        // button's command.
        EXPECT_EQ(static_cast<std::uint32_t>(lParam), GetDlgItem(dialog, id).value) << "control " << id;
        if (id == kList && code == CBN_SELCHANGE)
            g_heard.selections.push_back(static_cast<int>(SendDlgItemMessageA(dialog, kList, CB_GETCURSEL, 0, 0)));
        // Read inside the click's own command: an automatic check box has already toggled by then,
        // so the first click on a clear box records BST_CHECKED.
        if (id == kBox) g_heard.boxAtClick.push_back(IsDlgButtonChecked(dialog, kBox));
        // Runs a second modal dialog from inside the first one's command. The call returns only
        // when the inner dialog has ended, so this command is still in progress while the inner
        // one takes its answers.
        if (id == kOpenInner) g_heard.innerResult = DialogBoxIndirectParamA(nullptr, &kInner, dialog, InnerProc, 0);
        // OK and Cancel end with their own ids, 1 and 2. Apply ends with 55 rather than its id 10,
        // which shows that the result is the procedure's choice and not simply the button pressed.
        if (id == kOk || id == kCancel || id == kApply) EndDialog(dialog, id == kApply ? 55 : id);
        return 1;
    }
    default: return 0;
    }
}

inline LRESULT OwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

// Gives each test a reset layer, an empty record and a visible owner window. Tests that need a
// script or a recording, and the table tests for each of their cases, call SetUp again; anything
// set up for a run has to come after that call.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override { SetUp(plat::test::DefaultOptions()); }
    void SetUp(const plat::LayerOptions& options)
    {
        // The options carry the script and the recording path, so they take effect only through a
        // reset. The reset must also drop the window class of an earlier SetUp, or registering the
        // same name again would fail.
        plat::test::Reset(options);
        g_heard = Heard{};
        WNDCLASSA c{};
        c.lpfnWndProc = OwnerProc;
        c.lpszClassName = "DialogOwner";
        ASSERT_NE(RegisterClassA(&c), 0);
        owner_ = CreateWindowExA(0, "DialogOwner", "owner", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0, 320, 240, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_TRUE(owner_);
    }
    // The observer is registered with the layer and not with the fixture, so it is taken out here
    // to keep it from being called by a dialog of a later test.
    void TearDown() override { plat::test::SetDialogObserver(nullptr, nullptr); }

    // Queues answers of the form "dialog id, action, control id", with a row index at the end for
    // select. They are taken when a dialog runs, so this must come before Run.
    void Answer(const std::string& lines)
    {
        std::string error;
        ASSERT_TRUE(plat::test::QueueDialogAnswers(lines, &error)) << error;
    }

    // Blocks until the outer dialog has ended and returns the value given to EndDialog. The 0x1234
    // reaches the procedure as the lParam of WM_INITDIALOG.
    INT_PTR Run() { return DialogBoxIndirectParamA(nullptr, &kOuter, owner_, OuterProc, 0x1234); }

    // A new window after every SetUp, so a copy kept elsewhere has to be taken again.
    HWND owner_;
};

// The state of the outer dialog's controls as seen at an observer call.
struct Seen {
    int id;
    std::vector<std::string> rows;
    std::vector<LRESULT> data;
    LRESULT selection;
    // Check states as IsDlgButtonChecked returns them: BST_UNCHECKED is 0 and BST_CHECKED is 1,
    // which is why the tables may write plain 0 and 1.
    UINT box, a, b, c, other;
    BOOL ownerEnabled;
    std::uint32_t list; // the list's handle
    std::uint32_t focus;
};
// One entry for each observer call. SetUp does not clear it, so each test that uses it does so
// itself.
std::vector<Seen> g_seen;
// Copy of the fixture's owner for Look, which is a plain function. It must be set after the last
// SetUp and before the run.
HWND g_owner;

// Observer that photographs the state of a live dialog. It has to read everything now, because the
// controls are destroyed before the run returns.
void Look(HWND dialog, int id, void*)
{
    Seen s{};
    s.id = id;
    // Only the outer dialog has these controls; for another one the fields keep the zeros from the
    // initialiser.
    if (id == kOuter.resourceId) {
        const auto n = SendDlgItemMessageA(dialog, kList, CB_GETCOUNT, 0, 0);
        for (LRESULT row = 0; row < n; ++row) {
            char text[32] = {};
            // Both messages return the length of the row's text, so they must agree whichever is
            // evaluated first. The buffer holds 31 characters and the terminator, enough for the
            // short rows added at initialisation.
            EXPECT_EQ(SendDlgItemMessageA(dialog, kList, CB_GETLBTEXTLEN, static_cast<WPARAM>(row), 0),
                      SendDlgItemMessageA(dialog, kList, CB_GETLBTEXT, static_cast<WPARAM>(row),
                                          reinterpret_cast<LPARAM>(text)));
            s.rows.push_back(text);
            s.data.push_back(SendDlgItemMessageA(dialog, kList, CB_GETITEMDATA, static_cast<WPARAM>(row), 0));
        }
        s.selection = SendDlgItemMessageA(dialog, kList, CB_GETCURSEL, 0, 0);
        s.box = IsDlgButtonChecked(dialog, kBox);
        s.a = IsDlgButtonChecked(dialog, kRadioA);
        s.b = IsDlgButtonChecked(dialog, kRadioB);
        s.c = IsDlgButtonChecked(dialog, kRadioC);
        s.other = IsDlgButtonChecked(dialog, kOther);
    }
    // Taken during the run, when a modal dialog keeps its owner disabled; after the run the owner
    // is enabled again and the difference would be lost.
    s.ownerEnabled = IsWindowEnabled(g_owner);
    s.list = GetDlgItem(dialog, kList).value;
    s.focus = GetFocus().value;
    g_seen.push_back(s);
}

TEST_F(DialogTest, UnansweredDialogPressesItsDefaultButtonAndFreesItsOwner)
{
    g_seen.clear();
    g_owner = owner_;
    plat::test::SetDialogObserver(Look, nullptr);
    // With nothing queued and no script, the default button is pressed and OuterProc ends the
    // dialog with that button's id, 1.
    EXPECT_EQ(Run(), kOk);

    // Initialisation got the first enabled tab stop (the list) and the
    // parameter; its non-zero result gave the list the focus.
    ASSERT_EQ(g_seen.size(), 1u);
    const Seen& s = g_seen[0];
    EXPECT_NE(s.list, 0u);
    EXPECT_EQ(g_heard.initFocus, s.list);
    EXPECT_EQ(s.focus, s.list);
    EXPECT_EQ(g_heard.initParam, 0x1234);
    EXPECT_EQ(s.rows, (std::vector<std::string>{"zero", "one", "two"}));
    EXPECT_EQ(s.data, (std::vector<LRESULT>{100, 101, 102}));
    // Adding rows selects none of them, so the list still has no current row.
    EXPECT_EQ(s.selection, CB_ERR);
    EXPECT_EQ(s.a, BST_CHECKED);
    EXPECT_EQ(s.b, BST_UNCHECKED);
    EXPECT_FALSE(s.ownerEnabled);
    EXPECT_TRUE(IsWindowEnabled(owner_));
    // Only the default button's click was heard: filling the list and presetting the radio buttons
    // caused no commands.
    EXPECT_EQ(g_heard.commands, (std::vector<std::pair<int, int>>{{kOk, BN_CLICKED}}));

    ASSERT_EQ(plat::test::DialogsShown().size(), 1u);
    const auto& record = plat::test::DialogsShown()[0];
    EXPECT_EQ(record.id, 7);
    EXPECT_EQ(record.title, "Outer");
    EXPECT_EQ(record.result, kOk);
    EXPECT_EQ(record.answers, (std::vector<std::string>{"default"}));
}

// The dialog window and its controls are gone once the run returns; the
// owner is active again.
TEST_F(DialogTest, RunLeavesNoWindowBehind)
{
    // Static, because a lambda can be passed as a plain function pointer only if it captures
    // nothing, and static locals can be used without a capture.
    static HWND dialog, list;
    plat::test::SetDialogObserver(
        [](HWND d, int, void*) {
            dialog = d;
            list = GetDlgItem(d, kList);
        },
        nullptr);
    Answer("7 click 2");
    EXPECT_EQ(Run(), kCancel);
    // Shows that the observer ran and stored a real handle; a null one would make the IsWindow
    // checks below hold for no reason.
    EXPECT_TRUE(dialog);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_FALSE(IsWindow(list));
    EXPECT_EQ(GetForegroundWindow(), owner_);
}

TEST_F(DialogTest, DropDownListMessages)
{
    // The messages are sent from the observer because the list exists only while the dialog is up.
    // The dialog is left unanswered, so the observer is called once; a second call would find the
    // list already emptied by the table.
    plat::test::SetDialogObserver(
        [](HWND d, int, void*) {
            const HWND list = GetDlgItem(d, kList);
            // The steps build on each other. Row 2 is selected and then lost to the request for
            // row 3, and "three" is given index 3 because three rows are still there. CB_SETCURSEL
            // with -1 clears the selection and returns CB_ERR although nothing went wrong.
            const struct {
                UINT message;
                WPARAM wParam;
                LPARAM lParam;
                LRESULT want;
            } steps[] = {
                {CB_GETCOUNT, 0, 0, 3},
                {CB_SETCURSEL, 2, 0, 2},
                {CB_GETCURSEL, 0, 0, 2},
                {CB_SETCURSEL, 3, 0, CB_ERR}, // no such row: the selection goes
                {CB_GETCURSEL, 0, 0, CB_ERR},
                {CB_SETITEMDATA, 1, -7, 1},
                {CB_GETITEMDATA, 1, 0, -7},
                {CB_GETITEMDATA, 3, 0, CB_ERR},
                {CB_SETITEMDATA, 3, 5, CB_ERR},
                {CB_SETCURSEL, static_cast<WPARAM>(-1), 0, CB_ERR},
                {CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("three"), 3},
                {CB_RESETCONTENT, 0, 0, 0},
                {CB_GETCOUNT, 0, 0, 0},
                {CB_GETCURSEL, 0, 0, CB_ERR},
                {CB_GETITEMDATA, 0, 0, CB_ERR},
            };
            int i = 0;
            for (const auto& s : steps)
                EXPECT_EQ(SendMessageA(list, s.message, s.wParam, s.lParam), s.want)
                    << "step " << i++ << " message 0x" << std::hex << s.message;
        },
        nullptr);
    EXPECT_EQ(Run(), kOk);
}

// Answers are user actions: the table gives the answers and what the
// controls and the procedure show afterwards (the observer's second look
// comes before the default button).
TEST_F(DialogTest, AnswersActAsTheUserWould)
{
    struct Case {
        const char* name;
        const char* answers;
        bool disableApply;
        INT_PTR result;
        // Check states at the last observer call. For a dialog ended by an answered push button
        // there is no call after that click, so they are the states before it.
        UINT box, a, b, c, other;
        std::vector<std::pair<int, int>> commands;
        std::vector<int> selections;
        std::vector<UINT> boxAtClick;
        // What the layer noted for the dialog. An answer that needed no click, such as a second
        // "check 11", is still listed; one for a disabled control is marked, and "default" is
        // added when the default button had to end the dialog.
        std::vector<std::string> recorded;
    };
    // Four check and uncheck answers give only two clicks of the box, since every second one finds
    // it already as wanted. Clicking kRadioC takes the check from kRadioA but leaves kOther, whose
    // group begins with its own WS_GROUP.
    const Case cases[] = {
        {"a check box click toggles it, a second click clears it",
         "7 click 11\n7 click 11",
         false,
         kOk,
         BST_UNCHECKED,
         1,
         0,
         0,
         1,
         {{kBox, BN_CLICKED}, {kBox, BN_CLICKED}, {kOk, BN_CLICKED}},
         {},
         {BST_CHECKED, BST_UNCHECKED},
         {"click 11", "click 11", "default"}},
        {"check clicks only when the box is clear",
         "7 check 11\n7 check 11\n7 uncheck 11\n7 uncheck 11",
         false,
         kOk,
         BST_UNCHECKED,
         1,
         0,
         0,
         1,
         {{kBox, BN_CLICKED}, {kBox, BN_CLICKED}, {kOk, BN_CLICKED}},
         {},
         {BST_CHECKED, BST_UNCHECKED},
         {"check 11", "check 11", "uncheck 11", "uncheck 11", "default"}},
        {"a radio button takes the check from its group only",
         "7 click 14",
         false,
         kOk,
         BST_UNCHECKED,
         0,
         0,
         1,
         1,
         {{kRadioC, BN_CLICKED}, {kOk, BN_CLICKED}},
         {},
         {},
         {"click 14", "default"}},
        {"a checked radio button is not unchecked by a click on it",
         "7 uncheck 12\n7 click 12",
         false,
         kOk,
         BST_UNCHECKED,
         1,
         0,
         0,
         1,
         {{kRadioA, BN_CLICKED}, {kOk, BN_CLICKED}},
         {},
         {},
         {"uncheck 12", "click 12", "default"}},
        {"a row chosen in a list is selected before the dialog hears of it",
         "7 select 16 1\n7 select 16 2",
         false,
         kOk,
         BST_UNCHECKED,
         1,
         0,
         0,
         1,
         {{kList, CBN_SELCHANGE}, {kList, CBN_SELCHANGE}, {kOk, BN_CLICKED}},
         {1, 2},
         {},
         {"select 16 1", "select 16 2", "default"}},
        {"a push button ends the dialog with the value its procedure gives",
         "7 click 10",
         false,
         55,
         BST_UNCHECKED,
         1,
         0,
         0,
         1,
         {{kApply, BN_CLICKED}},
         {},
         {},
         {"click 10"}},
        {"a disabled button takes no click",
         "7 click 10",
         true,
         kOk,
         BST_UNCHECKED,
         1,
         0,
         0,
         1,
         {{kOk, BN_CLICKED}},
         {},
         {},
         {"click 10 (disabled)", "default"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh start for each case: without it the record of shown dialogs and the commands
        // heard would carry over into the next comparison.
        SetUp();
        // Has to follow SetUp, which sets the flag back to false.
        g_heard.disableApply = c.disableApply;
        g_seen.clear();
        g_owner = owner_;
        plat::test::SetDialogObserver(Look, nullptr);
        Answer(c.answers);
        EXPECT_EQ(Run(), c.result);
        ASSERT_FALSE(g_seen.empty());
        // The last look is the one after the answers were carried out; earlier entries show the
        // dialog before them.
        const Seen& last = g_seen.back();
        EXPECT_EQ(last.box, c.box);
        EXPECT_EQ(last.a, c.a);
        EXPECT_EQ(last.b, c.b);
        EXPECT_EQ(last.c, c.c);
        EXPECT_EQ(last.other, c.other);
        EXPECT_EQ(g_heard.commands, c.commands);
        EXPECT_EQ(g_heard.selections, c.selections);
        EXPECT_EQ(g_heard.boxAtClick, c.boxAtClick);
        ASSERT_EQ(plat::test::DialogsShown().size(), 1u);
        EXPECT_EQ(plat::test::DialogsShown()[0].answers, c.recorded);
        EXPECT_TRUE(plat::test::ScriptErrors().empty());
    }
}

// Answers go to the dialog shown: the inner one takes its own, and an
// answer naming the outer one makes the inner press its default button.
TEST_F(DialogTest, NestedDialogsTakeTheirAnswersInOrder)
{
    Answer("7 click 17\n" // opens the inner dialog
           "8 click 20\n" // the inner's own button: it ends with 99
           "7 click 17\n" // opens it again; no answer for it follows, so
           "7 click 11\n" // it ends on its default button before this reaches the outer
           "7 click 2");
    // The outer dialog ends by its last answer, Cancel, and so gives 2. The inner dialog ran twice
    // in between, each time inside the command of kOpenInner.
    EXPECT_EQ(Run(), kCancel);
    EXPECT_EQ(g_heard.innerResult, 99);
    const auto& shown = plat::test::DialogsShown();
    // Records are listed in the order in which the dialogs ended, not opened: both inner runs come
    // first, and the outer one, opened before them, is last.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].id, 8);
    EXPECT_EQ(shown[0].answers, (std::vector<std::string>{"click 20"}));
    EXPECT_EQ(shown[1].id, 8);
    EXPECT_EQ(shown[1].answers, (std::vector<std::string>{"default"}));
    EXPECT_EQ(shown[2].id, 7);
    EXPECT_EQ(shown[2].answers, (std::vector<std::string>{"click 17", "click 17", "click 11", "click 2"}));
    // The one click that followed the second inner run reached the outer dialog once; it was held
    // back, not lost, when the inner dialog could not use it.
    EXPECT_EQ(g_heard.boxAtClick, (std::vector<UINT>{BST_CHECKED}));
}

TEST_F(DialogTest, BadAnswersAreRefusedOrReported)
{
    // Malformed lines: nothing of the text is queued.
    const char* malformed[] = {
        "7 click", "7 select 16", "7 select 16 x", "7 press 1", "x click 1", "7 click 1 2", "7 check -3",
    };
    for (const char* text : malformed) {
        std::string error;
        EXPECT_FALSE(plat::test::QueueDialogAnswers(std::string("7 click 11\n") + text, &error)) << text;
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    }
    // Well-formed answers the dialog cannot take are reported and skipped;
    // one for a dialog that is not shown is dropped.
    Answer("9 click 1\n7 click 99\n7 select 16 5\n7 select 11 0\n7 click 16\n7 click 11");
    EXPECT_EQ(Run(), kOk);
    // One error for each of the first five answers: a dialog that is not shown, a control that
    // does not exist, row 5 of a list with three rows, a select on a check box and a click on a
    // list.
    EXPECT_EQ(plat::test::ScriptErrors().size(), 5u);
    // The sixth answer still works after the five failures, and is the only click, so none of the
    // refused texts left its first line in the queue.
    EXPECT_EQ(g_heard.boxAtClick, (std::vector<UINT>{BST_CHECKED}));
}

TEST_F(DialogTest, ScriptLinesAnswerDialogs)
{
    plat::LayerOptions options = plat::test::DefaultOptions();
    // A script line is "@", the frame at which it is due, the word "dialog" and then the same text
    // that Answer takes.
    options.script = "@0 dialog 7 select 16 2\n@0 dialog 7 click 10\n";
    SetUp(options);
    EXPECT_EQ(Run(), 55);
    EXPECT_EQ(g_heard.selections, (std::vector<int>{2}));
    EXPECT_TRUE(plat::test::ScriptErrors().empty());
}

// The answers a run takes are recorded as script lines; the recording
// answers the same dialog the same way in the next run.
TEST_F(DialogTest, RecordedAnswersReplay)
{
    plat::LayerOptions options = plat::test::DefaultOptions();
    options.recordPath = options.runDir + ".dialog.rec";
    SetUp(options);
    Answer("7 select 16 1\n7 click 13\n7 click 2");
    EXPECT_EQ(Run(), kCancel);
    // Copied by value, because the next SetUp clears the global record.
    const Heard live = g_heard;

    SetUp(plat::test::DefaultOptions()); // closes the recording
    std::FILE* f = std::fopen(options.recordPath.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, f)) text += buffer;
    std::fclose(f);
    // Removed before the text is compared, so a mismatch leaves no file behind.
    std::remove(options.recordPath.c_str());
    EXPECT_EQ(text, "@0 dialog 7 select 16 1\n@0 dialog 7 click 13\n@0 dialog 7 click 2\n");

    plat::LayerOptions replay = plat::test::DefaultOptions();
    // Replays the text read from the file rather than a literal, so the recorder's output is
    // itself what the script reader has to accept.
    replay.script = text;
    SetUp(replay);
    g_heard = Heard{};
    EXPECT_EQ(Run(), kCancel);
    EXPECT_EQ(g_heard.commands, live.commands);
    EXPECT_EQ(g_heard.selections, (std::vector<int>{1}));
    EXPECT_EQ(plat::test::DialogsShown().at(0).answers,
              (std::vector<std::string>{"select 16 1", "click 13", "click 2"}));
}

TEST_F(DialogTest, BadTemplatesAndHandlesFail)
{
    // The dialogs here are otherwise built of Static, ComboBox and Button items; a template with
    // an unknown class has to fail as a whole instead of showing without that control.
    static constexpr DialogItemTemplate kOdd[] = {{"Slider", nullptr, kChild, 3, 0, 0, 10, 10}};
    static constexpr DialogTemplate kOddDialog = {9, "Odd", WS_POPUP, 40, 40, "MS Sans Serif", 8, kOdd, 1};
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, &kOddDialog, owner_, OuterProc, 0), -1);
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, nullptr, owner_, OuterProc, 0), -1);
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, &kOuter, owner_, nullptr, 0), -1);
    // A handle that names no window. Each of these four failures must come before the owner is
    // disabled or a dialog is noted, which the checks below confirm.
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, &kOuter, HWND{0x00FF0033u}, OuterProc, 0), -1);
    EXPECT_TRUE(IsWindowEnabled(owner_));
    // The owner is an ordinary window and not a running dialog, so it can neither be ended nor
    // asked for controls; a missing button reads as 0, unchecked.
    EXPECT_FALSE(EndDialog(owner_, 1));
    EXPECT_FALSE(GetDlgItem(owner_, kOk));
    EXPECT_EQ(IsDlgButtonChecked(owner_, kOk), 0u);
    EXPECT_TRUE(plat::test::DialogsShown().empty());

    // EnableWindow reports whether the window was disabled before.
    EXPECT_FALSE(EnableWindow(owner_, FALSE));
    EXPECT_TRUE(EnableWindow(owner_, FALSE));
    EXPECT_FALSE(IsWindowEnabled(owner_));
    EXPECT_TRUE(EnableWindow(owner_, TRUE));
    EXPECT_TRUE(IsWindowEnabled(owner_));
}

// ---- the user in front of the dialog -----------------------------------

// Pixel places of the outer dialog's controls (dialog units x 3/2 across,
// x 13/8 down): the list's field 6..126 x 22..42 and its open rows 13 high
// from y 43; Apply 6..66 x 130..152.
constexpr int kListX = 60, kListFieldY = 30, kListRowY = 49;
// The middle of Apply: its units 4..44 by 80..94 become pixels 6..66 by 130..152, so x is (6 + 66)
// / 2 = 36 and y is (130 + 152) / 2 = 141.
constexpr int kApplyX = 36, kApplyY = 141;

// Builds a full left click as two script lines, the press at the given frame and the release one
// frame later. The next action should therefore start at frame + 2: Click(36, 141, 0) uses frames
// 0 and 1, and clicks in a row are given 0, 2, 4 and 6.
std::string Click(int x, int y, int frame)
{
    return "@" + std::to_string(frame) + " mouse " + std::to_string(x) + " " + std::to_string(y) + " left down\n@" +
           std::to_string(frame + 1) + " mouse " + std::to_string(x) + " " + std::to_string(y) + " left up\n";
}

// Scripted keys, clicks and pad moves reach the dialog shown; the table
// gives the script and what the procedure heard.  A script that runs out
// leaves the dialog to its default button.
TEST_F(DialogTest, KeysMouseAndPadsWorkTheDialog)
{
    struct Case {
        const char* name;
        std::string script;
        bool disableApply;
        INT_PTR result;
        std::vector<std::pair<int, int>> commands;
        // The closed list starts without a selection, so the first Down selects row 0. Opening it
        // marks row 0 at once, so in the open list two Downs and Return choose row 2, and a single
        // move down of the pad's hat leads to row 1.
        std::vector<int> selections;
        std::vector<UINT> boxAtClick;
        // State of kRadioB at the last look, which tells whether an arrow key moved the check
        // along the group.
        UINT b;
    };
    // The list has the focus at first. Tab goes on to kBox and then to the checked kRadioA, while
    // Shift+Tab wraps back to OK. A button clicks only if press and release both belong to it, so
    // moving the focus or the mouse away in between cancels the click.
    const Case cases[] = {
        {"Tab reaches the check box, Space clicks it on release",
         "@0 key press Tab\n@2 key down Space\n@3 key up Space\n",
         false,
         kOk,
         {{kBox, BN_CLICKED}, {kOk, BN_CLICKED}},
         {},
         {BST_CHECKED},
         BST_UNCHECKED},
        {"a space bar let go elsewhere clicks nothing",
         "@0 key press Tab\n@2 key down Space\n@3 key press Tab\n@5 key up Space\n",
         false,
         kOk,
         {{kOk, BN_CLICKED}},
         {},
         {},
         BST_UNCHECKED},
        {"Down steps the closed list through its rows",
         "@0 key press Down\n@2 key press Down\n@4 key press Up\n",
         false,
         kOk,
         {{kList, CBN_SELCHANGE}, {kList, CBN_SELCHANGE}, {kList, CBN_SELCHANGE}, {kOk, BN_CLICKED}},
         {0, 1, 0},
         {},
         BST_UNCHECKED},
        {"arrows move the check along a radio group (the checked one is its tab stop)",
         "@0 key press Tab\n@2 key press Tab\n@4 key press Down\n",
         false,
         kOk,
         {{kRadioB, BN_CLICKED}, {kOk, BN_CLICKED}},
         {},
         {},
         BST_CHECKED},
        {"Shift+Tab goes back round to OK, Return presses it",
         "@0 key down LShift\n@1 key press Tab\n@3 key up LShift\n@4 key press Return\n",
         false,
         kOk,
         {{kOk, BN_CLICKED}},
         {},
         {},
         BST_UNCHECKED},
        {"Return presses the default button", "@1 key press Return\n", false, kOk, {{kOk, BN_CLICKED}}, {}, {},
         BST_UNCHECKED},
        {"Escape is the cancel command", "@1 key press Escape\n", false, kCancel, {{kCancel, BN_CLICKED}}, {}, {},
         BST_UNCHECKED},
        {"the letter marked in a caption clicks its button", "@1 key press A\n", false, 55, {{kApply, BN_CLICKED}},
         {}, {}, BST_UNCHECKED},
        {"a mouse click on a button", Click(kApplyX, kApplyY, 0), false, 55, {{kApply, BN_CLICKED}}, {}, {},
         BST_UNCHECKED},
        {"a press let go off the button clicks nothing",
         "@0 mouse 36 141 left down\n@1 mouse 260 20\n@2 mouse 260 20 left up\n",
         false,
         kOk,
         {{kOk, BN_CLICKED}},
         {},
         {},
         BST_UNCHECKED},
        {"a disabled button takes no click", Click(kApplyX, kApplyY, 0) + "@2 key press A\n", true, kOk,
         {{kOk, BN_CLICKED}}, {}, {}, BST_UNCHECKED},
        {"a click opens the list, a click on a row chooses it",
         Click(kListX, kListFieldY, 0) + Click(kListX, kListRowY + 2 * 13, 2),
         false,
         kOk,
         {{kList, CBN_SELCHANGE}, {kOk, BN_CLICKED}},
         {2},
         {},
         BST_UNCHECKED},
        {"a click outside the open list closes it without a choice",
         Click(kListX, kListFieldY, 0) + Click(250, 20, 2),
         false,
         kOk,
         {{kOk, BN_CLICKED}},
         {},
         {},
         BST_UNCHECKED},
        {"keys in the open list: Down marks, Return chooses, Escape leaves",
         "@0 key press F4\n@2 key press Down\n@4 key press Down\n@6 key press Return\n@8 key press F4\n@10 key "
         "press Up\n@12 key press Escape\n",
         false,
         kOk,
         {{kList, CBN_SELCHANGE}, {kOk, BN_CLICKED}},
         {2},
         {},
         BST_UNCHECKED},
        {"a pad moves down to the check box and presses it",
         "@0 pad 0 plug\n@1 pad 0 axis y 1\n@2 pad 0 axis y 0\n@3 pad 0 button 1 down\n@4 pad 0 button 1 up\n",
         false,
         kOk,
         {{kBox, BN_CLICKED}, {kOk, BN_CLICKED}},
         {},
         {BST_CHECKED},
         BST_UNCHECKED},
        {"a pad's hat opens the list and its start button takes the default",
         "@0 pad 0 plug\n@1 pad 0 button 1 down\n@2 pad 0 pov 0 18000\n@3 pad 0 pov 0 centre\n@4 pad 0 button 1 "
         "up\n@5 pad 0 button 1 down\n@6 pad 0 button 9 down\n",
         false,
         kOk,
         {{kList, CBN_SELCHANGE}, {kOk, BN_CLICKED}},
         {1},
         {},
         BST_UNCHECKED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::LayerOptions options = plat::test::DefaultOptions();
        // The script is part of the options, so it has to be filled in before SetUp hands them to
        // the reset.
        options.script = c.script;
        SetUp(options);
        g_heard.disableApply = c.disableApply;
        g_seen.clear();
        g_owner = owner_;
        plat::test::SetDialogObserver(Look, nullptr);
        EXPECT_EQ(Run(), c.result);
        // Fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(g_seen.empty());
        EXPECT_EQ(g_seen.back().b, c.b);
        EXPECT_EQ(g_heard.commands, c.commands);
        EXPECT_EQ(g_heard.selections, c.selections);
        EXPECT_EQ(g_heard.boxAtClick, c.boxAtClick);
        EXPECT_TRUE(plat::test::ScriptErrors().empty());
        // The dialog is shown for the script's lines: one frame each until
        // the last line was due.
        EXPECT_GT(plat::test::FramesPresented(), 0u);
    }
}

// A list with more rows than it opens to: keys keep the marked row shown,
// the scroll bar's arrow moves the rows, and a click then chooses the row
// under it.
constexpr int kLong = 30;
// The height of a drop-down list in a template covers the field and the opened part: 40 units are
// 65 pixels, and the 20 of the field leave room for three whole rows of 13.
constexpr DialogItemTemplate kLongItems[] = {
    {"ComboBox", nullptr, kChild | CBS_DROPDOWNLIST | WS_TABSTOP, kLong, 4, 4, 80, 40},
    {"Button", "OK", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, kOk, 4, 80, 40, 14},
};
constexpr DialogTemplate kLongDialog = {9, "Long", WS_POPUP | WS_CAPTION, 120, 100, "MS Sans Serif", 8, kLongItems, 2};

// Rows chosen in the long list, in order. SetUp knows nothing of it, so each case clears it.
std::vector<int> g_longChoices;
INT_PTR LongProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        // Twenty rows, numbered 0 to 19, so End has to choose 19 and the list is far longer than
        // the three rows it can show.
        for (int i = 0; i < 20; ++i) {
            const std::string row = "row " + std::to_string(i);
            SendDlgItemMessageA(dialog, kLong, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
        }
        return 1;
    }
    if (message != WM_COMMAND) return 0;
    if (LOWORD(wParam) == kLong && HIWORD(wParam) == CBN_SELCHANGE)
        g_longChoices.push_back(static_cast<int>(SendDlgItemMessageA(dialog, kLong, CB_GETCURSEL, 0, 0)));
    if (LOWORD(wParam) == kOk) EndDialog(dialog, kOk);
    return 1;
}

TEST_F(DialogTest, LongListsScroll)
{
    // The field is 6..126 x 6..26; the open list below it shows three rows
    // 13 high from y 27, with the scroll bar at x 109..125, its down arrow
    // at y 50..66.
    const struct {
        const char* name;
        std::string script;
        // Opening marks row 0. Page Down moves by 3 - 1 = 2 rows, to row 2. Two clicks on the
        // arrow scroll the top from row 0 to row 2 without choosing anything, so the click at y
        // 33, inside the first shown row (27..40), takes row 2.
        std::vector<int> choices;
    } cases[] = {
        {"End marks the last row, Return takes it", "@0 key press F4\n@2 key press End\n@4 key press Return\n", {19}},
        {"Page Down moves a page less one row", "@0 key press F4\n@2 key press Next\n@4 key press Return\n", {2}},
        {"two clicks on the down arrow, then the first row shown",
         Click(40, 15, 0) + Click(117, 60, 2) + Click(117, 60, 4) + Click(40, 33, 6),
         {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat::LayerOptions options = plat::test::DefaultOptions();
        options.script = c.script;
        SetUp(options);
        g_longChoices.clear();
        EXPECT_EQ(DialogBoxIndirectParamA(nullptr, &kLongDialog, owner_, LongProc, 0), kOk);
        EXPECT_EQ(g_longChoices, c.choices);
    }
}

// The picture the dialog shows: its frame of the template's size, the title
// in the caption strip, the controls' texts, an open list's rows with the
// marked one in white on the selection colour.
TEST_F(DialogTest, ThePictureShowsTheDialog)
{
    plat::LayerOptions options = plat::test::DefaultOptions();
    // The capture at frame 5 also keeps the dialog up until the list has opened at 1 and the mark
    // has moved at 3. Only then does the script run out and the default button end the dialog.
    options.script = "@0 capture frame closed\n@1 key press F4\n@3 key press Down\n@5 capture frame open\n";
    SetUp(options);
    static std::vector<std::uint32_t> closed;
    static int closedW, closedH;
    // A static keeps its contents if the test is repeated in the same process, and the observer
    // stores a picture only while this is empty.
    closed.clear();
    // The first picture is taken before the list opens.
    plat::test::SetDialogObserver(
        [](HWND, int, void*) {
            // The observer may be called before anything was drawn, so the frame count is checked
            // first. The picture is kept once only, or a later call with the list open would
            // replace it.
            if (closed.empty() && plat::test::FramesPresented() > 0) closed = plat::test::LastFrame(&closedW, &closedH);
        },
        nullptr);
    EXPECT_EQ(Run(), kOk);
    ASSERT_FALSE(closed.empty());
    // 190 x 100 units: a client area of 285 x 162 inside a 3-pixel frame and
    // a 19-pixel caption.
    EXPECT_EQ(closedW, 285 + 6);
    // 100 units are 162.5 pixels, cut to 162; the 25 added are the frame above and below, 2 x 3,
    // and the caption's 19.
    EXPECT_EQ(closedH, 162 + 25);
    EXPECT_TRUE(PictureHoldsText(closed, closedW, closedH, "Outer", 0xFFFFFF));
    for (const char* text : {"Pick:", "Box", "Other", "Inner", "OK", "Cancel"})
        EXPECT_TRUE(PictureHoldsText(closed, closedW, closedH, text, 0x000000)) << text;
    // No row is selected and the list is closed, so none of its texts may appear yet.
    EXPECT_FALSE(PictureHoldsText(closed, closedW, closedH, "zero", 0x000000));

    int w = 0, h = 0;
    // The last picture outlives the dialog, and the script ran out with the list still open, so
    // this one shows its rows.
    const std::vector<std::uint32_t> open = plat::test::LastFrame(&w, &h);
    EXPECT_TRUE(PictureHoldsText(open, w, h, "zero", 0x000000));
    // Opening marked row 0 and one Down moved the mark to row 1, so "one" is drawn in white while
    // its neighbours stay black.
    EXPECT_TRUE(PictureHoldsText(open, w, h, "one", 0xFFFFFF)) << "the marked row";
    EXPECT_TRUE(PictureHoldsText(open, w, h, "two", 0x000000));
}

} // namespace
