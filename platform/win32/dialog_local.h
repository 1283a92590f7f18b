// Inside the dialog family: the records of a modal run and its controls,
// shared by the run (dialog.cpp) and its picture (dialogdraw.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/port/paint.h"
#include "platform/win32/dialog.h"

namespace plat::detail {

enum class ControlKind { kButton, kCombo, kStatic };

struct DialogRow {
    std::string text;
    LPARAM data = 0;
};

// What a control keeps beside its window record.
struct DialogControl {
    ControlKind kind = ControlKind::kStatic;
    int id = 0;
    DWORD style = 0;
    HWND dialog;
    std::string text;              // as in the template, '&' marks included
    RECT rect{};                   // in the dialog's client area; a drop-down
                                   // list's rectangle holds its dropped list
    UINT check = BST_UNCHECKED;    // buttons
    std::vector<DialogRow> rows;   // drop-down lists
    int selection = -1;            // drop-down lists; -1 none
};

// The user's moves on a dialog shown: the button held down (by the mouse or
// the space bar) and the drop-down list that is open.
struct DialogInput {
    HWND pressed;            // push button, check box or radio button held
    bool pressedInside = false;
    bool byMouse = false;    // held by the mouse (else the space bar)
    HWND dropped;            // drop-down list whose rows are open
    int hot = -1;            // the row marked in the open list
    int top = 0;             // first row shown
    bool rowsHeld = false;   // the mouse went down on the open rows
};

// One modal run; innermost last on the family's stack.
struct DialogRun {
    HWND window;
    int id = 0;
    std::string title;
    DLGPROC procedure = nullptr;
    bool ended = false;
    INT_PTR result = 0;
    std::vector<HWND> controls; // in template order (radio groups and tab order follow it)
    std::vector<std::string> answers;
    int clientWidth = 0, clientHeight = 0;
    RECT insets{};              // frame edges and caption around the client area
    DialogInput input;
    bool painted = false;       // the picture shown is up to date
};

// The control record of a dialog control window, or null.
DialogControl* FindDialogControl(HWND control);

// Pixel geometry shared by the run and its picture, in client pixels.
inline constexpr int kDialogLineHeight = 13; // one text line (the font's 8-point cell)
inline constexpr int kComboFieldHeight = 20; // the closed drop-down list
inline constexpr int kListRowHeight = 13;
inline constexpr int kScrollWidth = 16;
inline constexpr int kCheckSize = 13;        // check box and radio button marks
// The open list of a drop-down list: where its rows lie (below the field, or
// above it when the dialog has no room below) and how many show at once.
struct DropGeometry {
    RECT list{};   // border included
    int visible = 0;
    bool scrolls = false;
};
DropGeometry DropListGeometry(const DialogRun& run, const DialogControl& combo);
// The field of a drop-down list (the closed part).
RECT ComboField(const DialogControl& combo);

// The text of a caption without its '&' marks, and the index in that text of
// the character the first single '&' marks (-1 without one).
std::string CaptionText(const std::string& caption, int* mnemonicIndex);

// The whole dialog window as the user sees it: frame, caption strip with the
// title, the controls in their states and an open list on top.  The canvas
// is the window's frame size.
void PaintDialog(const DialogRun& run, Canvas& canvas);

// Bitmap resources registered by the program (RegisterBitmapResource).
struct BitmapPicture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels; // 0xRRGGBB, rows packed
};
const BitmapPicture* FindBitmapResource(int id);

} // namespace plat::detail
