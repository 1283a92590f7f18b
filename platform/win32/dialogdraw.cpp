// The picture of a dialog: its frame and caption strip, each control as the
// classic Windows look has it (raised push buttons with the default one
// framed, sunken check boxes, radio buttons and list fields, etched group
// boxes), the focus marked, an open list on top with its scroll bar.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/dialog_local.h"
#include "platform/win32/win32.h"

namespace plat::detail {
namespace {

// Turns the state of one modal run into pixels, reading the run and its control records without
// changing them. PaintDialog is the entry: it draws the frame, then each visible control in
// template order through a Painter that shifts client coordinates by the frame insets, and last
// the open list, so that it covers its neighbours. The control painters share the canvas clip,
// which PaintDialog puts back after each of them. DropListGeometry and ComboField give the run the
// same rectangles that are drawn here.
constexpr std::uint32_t kFace = 0xD4D0C8;
constexpr std::uint32_t kLight = 0xFFFFFF;
constexpr std::uint32_t kShadow = 0x808080;
constexpr std::uint32_t kDark = 0x404040;
constexpr std::uint32_t kText = 0x000000;
constexpr std::uint32_t kGreyText = 0x808080;
constexpr std::uint32_t kWindow = 0xFFFFFF;
constexpr std::uint32_t kSelected = 0x0A246A;
constexpr std::uint32_t kSelectedText = 0xFFFFFF;
constexpr std::uint32_t kCaptionLeft = 0x0A246A;
constexpr std::uint32_t kCaptionRight = 0xA6CAF0;
constexpr std::uint32_t kTrack = 0xE8E6E2;

constexpr int kTextTop = 2; // the font's cell sits 2 pixels down its 13-pixel line

// Where the client area lies in the picture; every control is drawn from it.
struct Painter {
    // Held by reference, so a Painter must not outlive the canvas it draws on.
    Canvas& c;
    // Canvas position of the client area's top left corner. PaintDialog sets it from the insets,
    // while Frame uses 0, 0 to draw in window coordinates.
    int ox, oy;

    void Fill(const RECT& r, std::uint32_t rgb) const
    {
        // Rectangles are half open: right and bottom lie one past the last pixel, so the size is a
        // plain difference.
        PaintFill(c, ox + r.left, oy + r.top, r.right - r.left, r.bottom - r.top, rgb);
    }
    void Fill(int x, int y, int w, int h, std::uint32_t rgb) const { PaintFill(c, ox + x, oy + y, w, h, rgb); }
    void Pixel(int x, int y, std::uint32_t rgb) const { PaintPixel(c, ox + x, oy + y, rgb); }
    int Text(int x, int y, const std::string& text, std::uint32_t rgb) const
    {
        // Adds kTextTop here, so callers pass the top of a text line and not the top of the
        // glyphs. The returned width is what Caption hands on to its callers.
        return PaintText(c, ox + x, oy + y + kTextTop, 1, text, rgb, Pitch::kProportional);
    }
    // Two lines along the top and left edges, two along the bottom and right
    // (outer colours first): raised or sunken edges.
    void Edge(const RECT& r, std::uint32_t outerTopLeft, std::uint32_t outerBottomRight, std::uint32_t innerTopLeft,
              std::uint32_t innerBottomRight) const
    {
        // The top and left lines stop one pixel short, which gives the top right and bottom left
        // corners to the bottom-right colour. On a 13 x 13 box the outer top line covers columns 0
        // to 11 and the right line column 12; the inner top line covers 1 to 10 and the inner
        // right line column 11.
        const int x = r.left, y = r.top, w = r.right - r.left, h = r.bottom - r.top;
        Fill(x, y, w - 1, 1, outerTopLeft);
        Fill(x, y, 1, h - 1, outerTopLeft);
        Fill(x, y + h - 1, w, 1, outerBottomRight);
        Fill(x + w - 1, y, 1, h, outerBottomRight);
        Fill(x + 1, y + 1, w - 3, 1, innerTopLeft);
        Fill(x + 1, y + 1, 1, h - 3, innerTopLeft);
        Fill(x + 1, y + h - 2, w - 2, 1, innerBottomRight);
        Fill(x + w - 2, y + 1, 1, h - 2, innerBottomRight);
    }
    void Raised(const RECT& r) const { Edge(r, kLight, kDark, kFace, kShadow); }
    void Sunken(const RECT& r) const { Edge(r, kShadow, kLight, kDark, kFace); }
    // StaticText and StaticBitmap leave this clip set when they return and rely on PaintDialog to
    // restore the client clip.
    void Clip(const RECT& r) const { c.Clip(ox + r.left, oy + r.top, r.right - r.left, r.bottom - r.top); }
};

// There is no check on size: a rectangle narrower or lower than twice `by` comes out with its
// edges crossed.
RECT Inset(const RECT& r, int by) { return {r.left + by, r.top + by, r.right - by, r.bottom - by}; }

// A caption with its marked letter underlined; disabled captions are
// engraved (a light copy one pixel down and right under a grey one).
int Caption(const Painter& p, int x, int y, const std::string& caption, bool enabled, std::uint32_t rgb = kText)
{
    // Stays -1 when the caption marks no letter, and then no underline is drawn.
    int mark = -1;
    const std::string text = CaptionText(caption, &mark);
    // dx moves the copy right and down by the same amount, underline included.
    auto draw = [&](int dx, std::uint32_t colour) {
        const int width = p.Text(x + dx, y + dx, text, colour);
        if (mark >= 0) {
            const auto at = static_cast<std::size_t>(mark);
            const int left = TextOffset(text, at, 1, Pitch::kProportional);
            const int advance = CharAdvance(text[at], 1, Pitch::kProportional);
            // The line lies just under the glyph cell and is one pixel shorter than the letter's
            // advance, so it does not run into the next letter.
            p.Fill(x + dx + left, y + dx + kTextTop + kGlyphHeight, advance - 1, 1, colour);
        }
        return width;
    };
    if (enabled) return draw(0, rgb);
    // The light copy must come first, because the grey one has to cover it where the two overlap.
    // A disabled caption ignores `rgb`.
    draw(1, kLight);
    return draw(0, kGreyText);
}

// Words into lines no wider than `width` pixels; a word wider than a line
// stands alone on its line.
std::vector<std::string> Wrap(const std::string& text, int width)
{
    std::vector<std::string> lines;
    std::string line;
    std::size_t i = 0;
    while (i < text.size()) {
        // find gives npos for the last word, and min turns that into the end of the text.
        const std::size_t end = std::min(text.find(' ', i), text.size());
        const std::string word = text.substr(i, end - i);
        i = end + 1;
        // An empty word from a doubled space still adds its space to a line already begun, so
        // inner runs of spaces survive within a line.
        const std::string longer = line.empty() ? word : line + " " + word;
        // The test for an empty line lets a word that is too wide be taken anyway; without it an
        // empty line would be pushed ahead of that word.
        if (!line.empty() && TextWidth(longer, 1, Pitch::kProportional) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
    }
    // Empty text still gives one empty line, so callers that compute a height from the line count
    // get at least one line.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

// Lines of a caption laid out in a width; the '&' marks stay in the lines
// (a mark never falls at a break in the captions of these dialogs).
std::vector<std::string> CaptionLines(const std::string& caption, int width, bool multiline)
{
    // A single-line caption goes through whole, however wide; the caller's clip cuts it.
    if (!multiline) return {caption};
    int mark = -1;
    const std::vector<std::string> plain = Wrap(CaptionText(caption, &mark), width);
    // Put the marks back: walk the caption alongside the plain lines.
    std::vector<std::string> lines;
    // Runs on from line to line, since the plain lines together follow the caption from start to
    // end.
    std::size_t at = 0;
    for (const std::string& line : plain) {
        std::string withMarks;
        std::size_t taken = 0;
        while (taken < line.size() && at < caption.size()) {
            // A mark is copied but not counted in `taken`, because the plain line lacks it. "&Save
            // game" broken into "Save" and "game" gives "&Save" after four counted characters; the
            // space at the break is then skipped and "game" follows. An '&' at the very end counts
            // as an ordinary character.
            if (caption[at] == '&' && at + 1 < caption.size()) withMarks += caption[at++];
            withMarks += caption[at++];
            ++taken;
        }
        while (at < caption.size() && caption[at] == ' ') ++at;
        lines.push_back(withMarks);
    }
    return lines;
}

bool Enabled(HWND h) { return IsWindowEnabled(h) != FALSE; }

void StaticText(const Painter& p, HWND h, const DialogControl& c)
{
    const RECT& r = c.rect;
    // Text is laid from the top down without centring, and lines past the bottom of the control
    // are cut off here.
    p.Clip(r);
    int y = r.top;
    for (const std::string& line : CaptionLines(c.text, r.right - r.left, true)) {
        Caption(p, r.left, y, line, Enabled(h));
        y += kDialogLineHeight;
    }
}

// "#<id>": the bitmap resource of that id at the control's top left.
void StaticBitmap(const Painter& p, const DialogControl& c)
{
    const RECT& r = c.rect;
    const BitmapPicture* picture =
        c.text.size() > 1 && c.text[0] == '#' ? FindBitmapResource(std::atoi(c.text.c_str() + 1)) : nullptr;
    // Text that is not of the "#12" form, or an id with no registered picture, shows as an empty
    // sunken rectangle.
    if (!picture) {
        p.Sunken(r);
        return;
    }
    // The picture is drawn at its own size, unscaled; what exceeds the control is clipped.
    p.Clip(r);
    for (int y = 0; y < picture->height; ++y)
        for (int x = 0; x < picture->width; ++x)
            p.Pixel(r.left + x, r.top + y, picture->pixels[static_cast<std::size_t>(y) * picture->width + x]);
}

void GroupBox(const Painter& p, HWND h, const DialogControl& c)
{
    const RECT& r = c.rect;
    // The top edge runs at half the height of the caption's capitals, so the caption appears to
    // sit in the line.
    const int line = r.top + kTextTop + kCapHeight / 2;
    // Etched: a shadow line with a light one just inside it.
    const RECT outer{r.left, line, r.right - 1, r.bottom - 1};
    p.Fill(outer.left, outer.top, outer.right - outer.left, 1, kShadow);
    p.Fill(outer.left, outer.top, 1, outer.bottom - outer.top, kShadow);
    p.Fill(outer.left, outer.bottom - 1, outer.right - outer.left, 1, kShadow);
    p.Fill(outer.right - 1, outer.top, 1, outer.bottom - outer.top, kShadow);
    p.Fill(outer.left + 1, outer.top + 1, outer.right - outer.left - 2, 1, kLight);
    p.Fill(outer.left + 1, outer.top + 1, 1, outer.bottom - outer.top - 2, kLight);
    // At the bottom and right the light line lies outside the shadow one. The rectangle `outer`
    // was made one pixel smaller on those sides to keep this line within the control.
    p.Fill(outer.left, outer.bottom, outer.right - outer.left + 1, 1, kLight);
    p.Fill(outer.right, outer.top, 1, outer.bottom - outer.top + 1, kLight);
    if (c.text.empty()) return;
    int mark = -1;
    const int width = TextWidth(CaptionText(c.text, &mark), 1, Pitch::kProportional);
    // Breaks the edge behind the caption with two spare pixels on either side: a caption 40 pixels
    // wide clears columns 6 to 49 and its text starts at column 8. It has to follow the lines and
    // precede the text.
    p.Fill(r.left + 6, r.top, width + 4, kDialogLineHeight, kFace);
    Caption(p, r.left + 8, r.top, c.text, Enabled(h));
}

void PushButton(const Painter& p, HWND h, const DialogControl& c, bool framed, bool focused, bool held)
{
    // A copy, because the frame shrinks it; the focus outline below still measures from the
    // control's own rectangle.
    RECT r = c.rect;
    p.Fill(r, kFace);
    if (framed) {
        PaintOutline(p.c, p.ox + r.left, p.oy + r.top, r.right - r.left, r.bottom - r.top, 1, kText);
        // The raised or held edge moves inside the black frame instead of being drawn over it.
        r = Inset(r, 1);
    }
    if (held)
        PaintOutline(p.c, p.ox + r.left, p.oy + r.top, r.right - r.left, r.bottom - r.top, 1, kShadow);
    else
        p.Raised(r);
    int mark = -1;
    const std::string text = CaptionText(c.text, &mark);
    // A held button's caption moves one pixel right and down, along with the flat outline that
    // replaces the raised edge.
    const int shift = held ? 1 : 0;
    const int x = r.left + (r.right - r.left - TextWidth(text, 1, Pitch::kProportional)) / 2 + shift;
    const int y = r.top + (r.bottom - r.top - kDialogLineHeight) / 2 + shift;
    Caption(p, x, y, c.text, Enabled(h));
    if (focused) {
        // Taken from c.rect, so the dotted outline stays in place whether the button is framed,
        // held or neither.
        const RECT f = Inset(c.rect, 4);
        PaintDottedOutline(p.c, p.ox + f.left, p.oy + f.top, f.right - f.left, f.bottom - f.top, kText);
    }
}

// The tick of a checked box: 7 columns, each three pixels tall, falling to
// the third column and rising to the seventh.
void Tick(const Painter& p, int x, int y, std::uint32_t rgb)
{
    // Top row of each column's three pixels, counted from `y`; the largest value, 4, is the low
    // point of the tick.
    static constexpr int kTop[7] = {2, 3, 4, 3, 2, 1, 0};
    for (int col = 0; col < 7; ++col) p.Fill(x + col, y + kTop[col], 1, 3, rgb);
}

// A radio button's round mark, 12 x 12: rows of the ring's outer and inner
// edges and the dot, drawn from a small map.
void RadioMark(const Painter& p, int x, int y, bool checked, bool enabled, bool held)
{
    // ' ' none, 's' shadow, 'd' dark, 'l' light, 'f' face, 'w' field.
    static constexpr const char* kMap[12] = {
        "    ssss    ", "  ssddddss  ", " sddwwwwddl ", " sdwwwwwwfl ", "sdwwwwwwwwfl", "sdwwwwwwwwfl",
        "sdwwwwwwwwfl", "sdwwwwwwwwfl", " sfwwwwwwfl ", " slffwwffll ", "  llffffll  ", "    llll    ",
    };
    // The inside turns to the face colour when the button is disabled or held down, as it does for
    // check boxes.
    const std::uint32_t field = enabled && !held ? kWindow : kFace;
    for (int row = 0; row < 12; ++row)
        for (int col = 0; col < 12; ++col) {
            const char k = kMap[row][col];
            // Blank cells leave the background as it is, which makes the mark look round.
            if (k == ' ') continue;
            const std::uint32_t rgb = k == 's' ? kShadow : k == 'd' ? kDark : k == 'l' ? kLight : k == 'f' ? kFace : field;
            p.Pixel(x + col, y + row, rgb);
        }
    if (checked) {
        const std::uint32_t dot = enabled ? kText : kGreyText;
        // The dot is a 4 x 4 square without its corners, covering rows and columns 4 to 7, the
        // middle of the 12 x 12 mark.
        p.Fill(x + 5, y + 4, 2, 1, dot);
        p.Fill(x + 4, y + 5, 4, 2, dot);
        p.Fill(x + 5, y + 7, 2, 1, dot);
    }
}

void CheckOrRadio(const Painter& p, HWND h, const DialogControl& c, bool focused, bool held)
{
    const RECT& r = c.rect;
    // Every other button type that reaches this function is drawn as a check box.
    const bool radio = (c.style & BS_TYPEMASK) == BS_AUTORADIOBUTTON || (c.style & BS_TYPEMASK) == BS_RADIOBUTTON;
    const bool enabled = Enabled(h);
    const int textX = r.left + kCheckSize + 4;
    // The wrap width is what remains to the right of the mark; only BS_MULTILINE captions are
    // wrapped.
    const std::vector<std::string> lines = CaptionLines(c.text, r.right - textX, (c.style & BS_MULTILINE) != 0);
    const int textHeight = static_cast<int>(lines.size()) * kDialogLineHeight;
    const int textY = r.top + (r.bottom - r.top - textHeight) / 2;
    // The mark is centred on the text block, not on its first line. In a control 30 high with two
    // lines, the text is 26 high and starts at 2, and the mark starts at 2 + 6 = 8.
    const int markY = textY + (textHeight - kCheckSize) / 2;
    if (radio) {
        // The round mark is 12 pixels high in a slot of kCheckSize, 13, and the spare row goes
        // above it.
        RadioMark(p, r.left, markY + 1, c.check == BST_CHECKED, enabled, held);
    } else {
        const RECT box{r.left, markY, r.left + kCheckSize, markY + kCheckSize};
        p.Fill(Inset(box, 2), enabled && !held ? kWindow : kFace);
        p.Sunken(box);
        // A check value other than BST_CHECKED leaves the box empty.
        if (c.check == BST_CHECKED) Tick(p, box.left + 3, box.top + 1, enabled ? kText : kGreyText);
    }
    p.Clip(r);
    int widest = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        widest = std::max(widest, Caption(p, textX, textY + static_cast<int>(i) * kDialogLineHeight, lines[i], enabled));
    // The focus outline starts two pixels left of the text and ends beyond it, so it is drawn
    // without the text's clip.
    p.c.Unclip();
    if (focused)
        PaintDottedOutline(p.c, p.ox + textX - 2, p.oy + textY, widest + 5, textHeight, kText);
}

void ArrowButton(const Painter& p, const RECT& r, bool down, bool held)
{
    p.Fill(r, kFace);
    if (held)
        PaintOutline(p.c, p.ox + r.left, p.oy + r.top, r.right - r.left, r.bottom - r.top, 1, kShadow);
    else
        p.Raised(r);
    // A held arrow shifts one pixel right and down, like a held push button's caption.
    const int cx = (r.left + r.right) / 2 + (held ? 1 : 0), cy = (r.top + r.bottom) / 2 + (held ? 1 : 0);
    // Four rows, 7, 5, 3 and 1 pixels wide, make the triangle. Pointing down, they run from cy - 2
    // to the tip at cy + 1; pointing up, from cy + 1 to the tip at cy - 2.
    for (int i = 0; i < 4; ++i) {
        const int y = down ? cy - 2 + i : cy + 1 - i;
        p.Fill(cx - 3 + i, y, 7 - 2 * i, 1, kText);
    }
}

void ComboBox(const Painter& p, HWND h, const DialogControl& c, bool focused, bool dropped)
{
    // The control's own rectangle also spans the dropped list, so the field alone is drawn here.
    const RECT field = ComboField(c);
    const bool enabled = Enabled(h);
    p.Fill(Inset(field, 2), enabled ? kWindow : kFace);
    p.Sunken(field);
    // Fits inside the two-pixel sunken edge: a field 20 high leaves a button of 16 x 16.
    const RECT button{field.right - 2 - kScrollWidth, field.top + 2, field.right - 2, field.bottom - 2};
    ArrowButton(p, button, true, dropped);
    const RECT text{field.left + 3, field.top + 3, button.left - 1, field.bottom - 3};
    // While the list is open, OpenList marks the hot row instead, so the field loses its highlight
    // and focus outline.
    const bool marked = focused && !dropped;
    if (marked) p.Fill(text, kSelected);
    // With no selection (-1), or an index beyond the rows, the field stays blank.
    if (c.selection >= 0 && c.selection < static_cast<int>(c.rows.size())) {
        p.Clip(text);
        const std::uint32_t colour = !enabled ? kGreyText : marked ? kSelectedText : kText;
        p.Text(text.left + 1, text.top + (text.bottom - text.top - kDialogLineHeight) / 2,
               c.rows[static_cast<std::size_t>(c.selection)].text, colour);
        p.c.Unclip();
    }
    if (marked)
        PaintDottedOutline(p.c, p.ox + text.left, p.oy + text.top, text.right - text.left, text.bottom - text.top,
                           kSelectedText);
}

void OpenList(const Painter& p, const DialogRun& run, const DialogControl& c)
{
    const DropGeometry g = DropListGeometry(run, c);
    const RECT& l = g.list;
    p.Fill(l, kWindow);
    PaintOutline(p.c, p.ox + l.left, p.oy + l.top, l.right - l.left, l.bottom - l.top, 1, kText);
    // Rows end at the border, or at the scroll bar when there is one, so neither the highlight nor
    // the text runs under it.
    const int rowsRight = g.scrolls ? l.right - 1 - kScrollWidth : l.right - 1;
    const int n = static_cast<int>(c.rows.size());
    // Both limits are needed: an empty list still has one visible row in its geometry, and there
    // is no row to draw in it.
    for (int i = 0; i < g.visible && run.input.top + i < n; ++i) {
        const int row = run.input.top + i;
        const RECT r{l.left + 1, l.top + 1 + i * kListRowHeight, rowsRight, l.top + 1 + (i + 1) * kListRowHeight};
        const bool hot = row == run.input.hot;
        if (hot) p.Fill(r, kSelected);
        p.Clip(r);
        p.Text(r.left + 2, r.top, c.rows[static_cast<std::size_t>(row)].text, hot ? kSelectedText : kText);
        p.c.Unclip();
    }
    if (!g.scrolls) return;
    // The scroll bar: arrow buttons at both ends, the thumb sized by the
    // share of rows shown and placed by the first row shown.
    const RECT up{rowsRight, l.top + 1, l.right - 1, l.top + 1 + kScrollWidth};
    const RECT down{rowsRight, l.bottom - 1 - kScrollWidth, l.right - 1, l.bottom - 1};
    const RECT track{rowsRight, up.bottom, l.right - 1, down.top};
    p.Fill(track, kTrack);
    ArrowButton(p, up, false, false);
    ArrowButton(p, down, true, false);
    const int trackHeight = track.bottom - track.top;
    // The thumb is at least 8 pixels high. With 20 rows and 8 shown, the list is 106 high, the
    // track 72 and the thumb 72 * 8 / 20 = 28.
    const int thumb = std::max(8, trackHeight * g.visible / std::max(1, n));
    const int room = std::max(0, trackHeight - thumb);
    const int maxTop = std::max(1, n - g.visible);
    // Expects the first row shown to lie between 0 and maxTop, which puts the thumb within the
    // track's free room. In the example above the room is 44 and maxTop 12: first row 6 moves the
    // thumb 22 pixels, and row 12 moves it to the track's end.
    const int thumbTop = track.top + room * run.input.top / maxTop;
    const RECT t{track.left, thumbTop, track.right, thumbTop + thumb};
    p.Fill(t, kFace);
    p.Raised(t);
}

void Frame(Canvas& c, const DialogRun& run)
{
    // Clears the whole window, client area included, so the controls are drawn on the face colour.
    PaintFill(c, 0, 0, c.width, c.height, kFace);
    const Painter whole{c, 0, 0};
    whole.Edge({0, 0, c.width, c.height}, kFace, kDark, kLight, kShadow);
    // The caption strip: a gradient across the top, the title in white.
    const int left = run.insets.left, top = std::max(2, run.insets.left);
    const int width = c.width - run.insets.left - run.insets.right;
    // The final 1 leaves a row of face colour between strip and client area: insets of 3 at the
    // left and 22 at the top give a strip 18 high from row 3.
    const int height = run.insets.top - top - 1;
    // A window whose insets leave no space for a strip gets neither gradient nor title.
    if (height <= 0 || width <= 0) return;
    for (int x = 0; x < width; ++x) {
        auto mix = [&](int shift) {
            const int a = static_cast<int>((kCaptionLeft >> shift) & 0xFF);
            const int b = static_cast<int>((kCaptionRight >> shift) & 0xFF);
            // Blends one colour channel and shifts it back into place. Red goes from 10 to 166, so
            // at x = 50 of a strip 101 wide it is 10 + 156 * 50 / 100 = 88. The max keeps a strip
            // one pixel wide from dividing by zero.
            return static_cast<std::uint32_t>(a + (b - a) * x / std::max(1, width - 1)) << shift;
        };
        PaintFill(c, left + x, top, 1, height, mix(16) | mix(8) | mix(0));
    }
    PaintText(c, left + 4, top + (height - kCapHeight) / 2, 1, run.title, kLight, Pitch::kProportional);
}

} // namespace

RECT ComboField(const DialogControl& combo)
{
    const RECT& r = combo.rect;
    // The rectangle's bottom is left out on purpose, since it tells how far the dropped list may
    // reach.
    return {r.left, r.top, r.right, r.top + kComboFieldHeight};
}

DropGeometry DropListGeometry(const DialogRun& run, const DialogControl& combo)
{
    DropGeometry g;
    const RECT field = ComboField(combo);
    // A list without rows still opens with the height of one.
    const int n = std::max(1, static_cast<int>(combo.rows.size()));
    // The room below the field in the control's rectangle sets how many rows show; the 2 stands
    // for the list's top and bottom border.
    const int room = std::max(1, (combo.rect.bottom - field.bottom - 2) / kListRowHeight);
    g.visible = std::min(n, room);
    int height = g.visible * kListRowHeight + 2;
    int top = field.bottom;
    // With a client height of 200, a field from 150 to 170 and five rows (67 pixels), the list
    // would end at 237, so it opens upward from 83 to 150.
    if (top + height > run.clientHeight) {
        if (field.top - height >= 0) {
            top = field.top - height;
        } else {
            // Neither side has room, so the list stays below with fewer rows. For a client height
            // of 100 and a field from 40 to 60, five rows become (100 - 60 - 2) / 13 = 2. At least
            // one row remains, even if it passes the client's edge.
            g.visible = std::max(1, std::min(g.visible, (run.clientHeight - field.bottom - 2) / kListRowHeight));
            height = g.visible * kListRowHeight + 2;
        }
    }
    // Must follow the shrinking above, which can turn a list that fitted into one that scrolls. It
    // compares the real row count, so an empty list has no scroll bar.
    g.scrolls = static_cast<int>(combo.rows.size()) > g.visible;
    g.list = {field.left, top, field.right, top + height};
    return g;
}

void PaintDialog(const DialogRun& run, Canvas& canvas)
{
    // Comes before the clip is set, because the frame and caption lie outside the client area.
    Frame(canvas, run);
    const Painter p{canvas, run.insets.left, run.insets.top};
    canvas.Clip(p.ox, p.oy, run.clientWidth, run.clientHeight);
    // The resulting bounds are saved as they stand, so that restoreClip can bring them back after
    // a control has changed or dropped the clip.
    const int clipX0 = canvas.clipX0, clipY0 = canvas.clipY0, clipX1 = canvas.clipX1, clipY1 = canvas.clipY1;
    auto restoreClip = [&] { canvas.clipX0 = clipX0, canvas.clipY0 = clipY0, canvas.clipX1 = clipX1, canvas.clipY1 = clipY1; };

    const HWND focus = GetFocus();
    // The framed push button: the focused one, else the default one.
    const DialogControl* focused = FindDialogControl(focus);
    const bool focusOnPush = focused && focused->kind == ControlKind::kButton &&
                             ((focused->style & BS_TYPEMASK) == BS_PUSHBUTTON ||
                              (focused->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
    // Remembered during the loop and painted after it; drawn in turn, the open list would be
    // covered by controls later in the template.
    const DialogControl* dropped = nullptr;
    for (HWND h : run.controls) {
        const DialogControl* c = FindDialogControl(h);
        // Controls without a record and hidden ones are skipped, so a hidden drop-down list does
        // not show its open rows either.
        if (!c || !(c->style & WS_VISIBLE)) continue;
        const bool hasFocus = h == focus;
        // A pressed button looks held only while pressedInside is set; otherwise it is drawn as
        // released.
        const bool held = run.input.pressed == h && run.input.pressedInside;
        // Meaningful for buttons only; the other kinds do not use it.
        const DWORD type = c->style & BS_TYPEMASK;
        switch (c->kind) {
        case ControlKind::kStatic:
            if ((c->style & 0x1F) == SS_BITMAP)
                StaticBitmap(p, *c);
            else
                StaticText(p, h, *c);
            break;
        case ControlKind::kCombo:
            ComboBox(p, h, *c, hasFocus, run.input.dropped == h);
            if (run.input.dropped == h) dropped = c;
            break;
        case ControlKind::kButton:
            if (type == BS_GROUPBOX)
                GroupBox(p, h, *c);
            else if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON)
                PushButton(p, h, *c, focusOnPush ? hasFocus : type == BS_DEFPUSHBUTTON, hasFocus, held);
            else
                CheckOrRadio(p, h, *c, hasFocus, held);
            break;
        }
        restoreClip();
    }
    if (dropped) OpenList(p, run, *dropped);
}

} // namespace plat::detail
