// Message boxes drawn by the SDL back end itself: a small window centred on
// the display, the caption in a title strip (there may be no window manager
// to draw one), the text wrapped to fit a 640 x 480 screen, and the buttons of
// the box's style.  Return or Space presses the focused button (the default
// one at first), Escape the last one (Cancel, No, Ignore or OK), Tab and the
// arrow keys move the focus, and a click presses the button under it.
#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "platform/sdl/sdl_local.h"

namespace plat::detail {
namespace {

// The printable ASCII characters ' ' to '~' in a 5 x 9 pixel cell: one byte a
// row, top row first, bit 4 the leftmost pixel; capitals and digits take the
// top seven rows, descenders the last two.  Other characters show as '?'.
constexpr unsigned char kGlyphs[95][9] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // space
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04, 0x00, 0x00}, // !
    {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // "
    {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A, 0x00, 0x00}, // #
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04, 0x00, 0x00}, // $
    {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03, 0x00, 0x00}, // %
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D, 0x00, 0x00}, // &
    {0x04, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // '
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02, 0x00, 0x00}, // (
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08, 0x00, 0x00}, // )
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00, 0x00, 0x00}, // *
    {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00, 0x00, 0x00}, // +
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x04, 0x08}, // ,
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00}, // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x00, 0x00}, // .
    {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00, 0x00, 0x00}, // /
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E, 0x00, 0x00}, // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00, 0x00}, // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F, 0x00, 0x00}, // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E, 0x00, 0x00}, // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02, 0x00, 0x00}, // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E, 0x00, 0x00}, // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E, 0x00, 0x00}, // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08, 0x00, 0x00}, // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E, 0x00, 0x00}, // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C, 0x00, 0x00}, // 9
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00, 0x00, 0x00}, // :
    {0x00, 0x0C, 0x0C, 0x00, 0x00, 0x0C, 0x0C, 0x04, 0x08}, // ;
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02, 0x00, 0x00}, // <
    {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00}, // =
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08, 0x00, 0x00}, // >
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04, 0x00, 0x00}, // ?
    {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E, 0x00, 0x00}, // @
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11, 0x00, 0x00}, // A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E, 0x00, 0x00}, // B
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E, 0x00, 0x00}, // C
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C, 0x00, 0x00}, // D
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F, 0x00, 0x00}, // E
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10, 0x00, 0x00}, // F
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F, 0x00, 0x00}, // G
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11, 0x00, 0x00}, // H
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00, 0x00}, // I
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C, 0x00, 0x00}, // J
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11, 0x00, 0x00}, // K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F, 0x00, 0x00}, // L
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11, 0x00, 0x00}, // M
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x00, 0x00}, // N
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E, 0x00, 0x00}, // O
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10, 0x00, 0x00}, // P
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D, 0x00, 0x00}, // Q
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11, 0x00, 0x00}, // R
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E, 0x00, 0x00}, // S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x00}, // T
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E, 0x00, 0x00}, // U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04, 0x00, 0x00}, // V
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A, 0x00, 0x00}, // W
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11, 0x00, 0x00}, // X
    {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04, 0x00, 0x00}, // Y
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F, 0x00, 0x00}, // Z
    {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E, 0x00, 0x00}, // [
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00, 0x00, 0x00}, // backslash
    {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E, 0x00, 0x00}, // ]
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // ^
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x00, 0x00}, // _
    {0x08, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // `
    {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F, 0x00, 0x00}, // a
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E, 0x00, 0x00}, // b
    {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E, 0x00, 0x00}, // c
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F, 0x00, 0x00}, // d
    {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E, 0x00, 0x00}, // e
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08, 0x00, 0x00}, // f
    {0x00, 0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E}, // g
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11, 0x00, 0x00}, // h
    {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E, 0x00, 0x00}, // i
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, // j
    {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12, 0x00, 0x00}, // k
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00, 0x00}, // l
    {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11, 0x00, 0x00}, // m
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11, 0x00, 0x00}, // n
    {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E, 0x00, 0x00}, // o
    {0x00, 0x00, 0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, // p
    {0x00, 0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x01}, // q
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10, 0x00, 0x00}, // r
    {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E, 0x00, 0x00}, // s
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06, 0x00, 0x00}, // t
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D, 0x00, 0x00}, // u
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04, 0x00, 0x00}, // v
    {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A, 0x00, 0x00}, // w
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x00, 0x00}, // x
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E}, // y
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F, 0x00, 0x00}, // z
    {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02, 0x00, 0x00}, // {
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x00}, // |
    {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08, 0x00, 0x00}, // }
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00, 0x00, 0x00}, // ~
};

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 9;
constexpr int kCapHeight = 7;    // what is centred in the caption strip and the buttons
constexpr int kAdvance = 6;      // glyph cell width, in font pixels
constexpr int kLineHeight = 12;  // text line pitch, in font pixels
constexpr int kPadding = 10;     // inside the box's edges, in font pixels
constexpr int kStripHeight = 17; // the caption strip and the buttons
constexpr int kButtonChars = 6;  // the longest label ("Cancel", "Ignore")
constexpr int kButtonGap = 6;
constexpr int kMaxLineChars = 56;
constexpr int kScreenMargin = 8; // screen pixels kept free around the box

// The button sets of the style's low four bits, labels and results in order.
struct ButtonSet {
    int count;
    const char* labels[3];
    int ids[3];
};
constexpr ButtonSet kButtonSets[] = {
    {1, {"OK"}, {IDOK}},
    {2, {"OK", "Cancel"}, {IDOK, IDCANCEL}},
    {3, {"Abort", "Retry", "Ignore"}, {IDABORT, IDRETRY, IDIGNORE}},
    {3, {"Yes", "No", "Cancel"}, {IDYES, IDNO, IDCANCEL}},
    {2, {"Yes", "No"}, {IDYES, IDNO}},
    {2, {"Retry", "Cancel"}, {IDRETRY, IDCANCEL}},
};

// Splits text into lines of at most width characters: at line feeds, then
// between words, a word longer than a line cut where the line ends.
std::vector<std::string> Wrap(const char* text, std::size_t width)
{
    std::vector<std::string> lines;
    std::string paragraph;
    auto flush = [&] {
        std::string line;
        std::size_t i = 0;
        while (i < paragraph.size()) {
            const std::size_t wordEnd = std::min(paragraph.find(' ', i), paragraph.size());
            std::string word = paragraph.substr(i, wordEnd - i);
            i = wordEnd + 1;
            while (!word.empty()) {
                const std::size_t room = line.empty() ? width : (line.size() + 1 < width ? width - line.size() - 1 : 0);
                if (word.size() <= room) {
                    line += (line.empty() ? "" : " ") + word;
                    word.clear();
                } else if (line.empty()) {
                    lines.push_back(word.substr(0, width));
                    word.erase(0, width);
                } else {
                    lines.push_back(line);
                    line.clear();
                }
            }
        }
        lines.push_back(line);
        paragraph.clear();
    };
    for (const char* c = text; *c; ++c) {
        if (*c == '\n')
            flush();
        else if (*c == '\t')
            paragraph += ' ';
        else if (*c != '\r')
            paragraph += *c;
    }
    flush();
    while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
    return lines;
}

std::uint32_t Colour(const SDL_Surface* s, std::uint32_t rgb)
{
    return SDL_MapRGB(s->format, static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8), static_cast<Uint8>(rgb));
}

void Fill(SDL_Surface* s, int x, int y, int w, int h, std::uint32_t rgb)
{
    const SDL_Rect r{x, y, w, h};
    SDL_FillRect(s, &r, Colour(s, rgb));
}

void Outline(SDL_Surface* s, const SDL_Rect& r, int thickness, std::uint32_t rgb)
{
    Fill(s, r.x, r.y, r.w, thickness, rgb);
    Fill(s, r.x, r.y + r.h - thickness, r.w, thickness, rgb);
    Fill(s, r.x, r.y, thickness, r.h, rgb);
    Fill(s, r.x + r.w - thickness, r.y, thickness, r.h, rgb);
}

void Text(SDL_Surface* s, int x, int y, int scale, const std::string& text, std::uint32_t rgb)
{
    const std::uint32_t colour = Colour(s, rgb);
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const unsigned char* glyph = kGlyphs[(c >= 32 && c < 127 ? c : '?') - 32];
        for (int row = 0; row < kGlyphHeight; ++row)
            for (int col = 0; col < kGlyphWidth; ++col)
                if (glyph[row] & (0x10 >> col)) {
                    const SDL_Rect dot{x + col * scale, y + row * scale, scale, scale};
                    SDL_FillRect(s, &dot, colour);
                }
        x += kAdvance * scale;
    }
}

int TextWidth(const std::string& text, int scale)
{
    return static_cast<int>(text.size()) * kAdvance * scale - (text.empty() ? 0 : scale);
}

bool Inside(const SDL_Rect& r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }

void Draw(const MessageBox& box, SDL_Surface* s)
{
    const int k = box.scale;
    Fill(s, 0, 0, box.width, box.height, 0xF0F0F0);
    Fill(s, 0, 0, box.width, kStripHeight * k, 0x24508C);
    Text(s, kPadding * k, (kStripHeight - kCapHeight) / 2 * k, k, box.caption, 0xFFFFFF);
    Outline(s, {0, 0, box.width, box.height}, k, 0x303030);
    for (std::size_t i = 0; i < box.lines.size(); ++i)
        Text(s, box.textX, box.textY + static_cast<int>(i) * box.lineHeight, k, box.lines[i], 0x101010);
    for (std::size_t i = 0; i < box.buttons.size(); ++i) {
        const MessageBoxButton& b = box.buttons[i];
        const bool focused = static_cast<int>(i) == box.focus;
        Fill(s, b.rect.x, b.rect.y, b.rect.w, b.rect.h, box.pressed == static_cast<int>(i) ? 0xC8C8C8 : 0xE2E2E2);
        Outline(s, b.rect, focused ? 2 * k : k, focused ? 0x24508C : 0x707070);
        Text(s, b.rect.x + (b.rect.w - TextWidth(b.label, k)) / 2, b.rect.y + (b.rect.h - kCapHeight * k) / 2, k,
             b.label, 0x101010);
    }
}

} // namespace

MessageBox LayOutMessageBox(const char* caption, const char* text, UINT style, int defaultButton, int screenWidth,
                            int screenHeight)
{
    MessageBox box;
    const ButtonSet& set = kButtonSets[std::min<UINT>(style & 0x0F, 5)];
    // Twice the font's size where a 640-pixel screen still takes a sensible
    // line; single size on anything smaller.
    box.scale = screenWidth >= 2 * (2 * kScreenMargin + 2 * kPadding + 24 * kAdvance) ? 2 : 1;
    const int k = box.scale;
    const int usableW = std::max(0, screenWidth - 2 * kScreenMargin);
    const int usableH = std::max(0, screenHeight - 2 * kScreenMargin);
    const auto lineChars =
        static_cast<std::size_t>(std::clamp((usableW - 2 * kPadding * k) / (kAdvance * k), 8, kMaxLineChars));

    box.caption = caption ? caption : "";
    if (box.caption.size() > lineChars) box.caption = box.caption.substr(0, lineChars - 3) + "...";
    box.lines = Wrap(text ? text : "", lineChars);
    const int buttonW = (kButtonChars * kAdvance + 2 * kPadding) * k;
    const int buttonH = kStripHeight * k;
    const int buttonsW = set.count * buttonW + (set.count - 1) * kButtonGap * k;
    // Lines beyond what the screen holds end in "...".
    const int fixedH = kStripHeight * k + 3 * kPadding * k + buttonH;
    const int maxLines = std::max(1, (usableH - fixedH) / (kLineHeight * k));
    if (static_cast<int>(box.lines.size()) > maxLines) {
        box.lines.resize(static_cast<std::size_t>(maxLines));
        std::string& last = box.lines.back();
        last = last.substr(0, std::min(last.size(), lineChars - 3)) + "...";
    }

    int contentW = std::max(TextWidth(box.caption, k), buttonsW);
    for (const std::string& line : box.lines) contentW = std::max(contentW, TextWidth(line, k));
    box.width = contentW + 2 * kPadding * k;
    box.textX = kPadding * k;
    box.textY = (kStripHeight + kPadding) * k;
    box.lineHeight = kLineHeight * k;
    const int buttonsY = box.textY + static_cast<int>(box.lines.size()) * kLineHeight * k + kPadding * k;
    box.height = buttonsY + buttonH + kPadding * k;
    int x = (box.width - buttonsW) / 2;
    for (int i = 0; i < set.count; ++i) {
        box.buttons.push_back({set.ids[i], set.labels[i], {x, buttonsY, buttonW, buttonH}});
        if (set.ids[i] == defaultButton) box.focus = i;
        x += buttonW + kButtonGap * k;
    }
    return box;
}

int MessageBoxKey(MessageBox& box, SDL_Keycode key, bool shift)
{
    const int n = static_cast<int>(box.buttons.size());
    switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_SPACE: return box.buttons[static_cast<std::size_t>(box.focus)].id;
    case SDLK_ESCAPE: return box.buttons.back().id;
    case SDLK_TAB: box.focus = (box.focus + (shift ? n - 1 : 1)) % n; return 0;
    case SDLK_RIGHT:
    case SDLK_DOWN: box.focus = (box.focus + 1) % n; return 0;
    case SDLK_LEFT:
    case SDLK_UP: box.focus = (box.focus + n - 1) % n; return 0;
    default: return 0;
    }
}

int MessageBoxMouse(MessageBox& box, int x, int y, bool down)
{
    int hit = -1;
    for (std::size_t i = 0; i < box.buttons.size(); ++i)
        if (Inside(box.buttons[i].rect, x, y)) hit = static_cast<int>(i);
    if (down) {
        box.pressed = hit;
        if (hit >= 0) box.focus = hit;
        return 0;
    }
    const int chosen = hit >= 0 && hit == box.pressed ? box.buttons[static_cast<std::size_t>(hit)].id : 0;
    box.pressed = -1;
    return chosen;
}

void DrawMessageBox(const MessageBox& box, SDL_Surface* surface)
{
    if (surface) Draw(box, surface);
}

int RunMessageBox(MessageBox& box, SDL_Window* owner)
{
    // Centred on the owner's display, inside its usable area.
    const int display = owner ? std::max(0, SDL_GetWindowDisplayIndex(owner)) : 0;
    SDL_Rect area{0, 0, box.width, box.height};
    SDL_GetDisplayUsableBounds(display, &area);
    const int x = area.x + std::max(0, (area.w - box.width) / 2);
    const int y = area.y + std::max(0, (area.h - box.height) / 2);
    SDL_Window* window = SDL_CreateWindow(box.caption.c_str(), x, y, box.width, box.height,
                                          SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP);
    if (!window) return 0;
    const Uint32 id = SDL_GetWindowID(window);
    // The box is modal: the program's window lets go of the pointer meanwhile.
    const SDL_bool grabbed = owner ? SDL_GetWindowGrab(owner) : SDL_FALSE;
    if (owner) SDL_SetWindowGrab(owner, SDL_FALSE);
    const int cursor = SDL_ShowCursor(SDL_QUERY);
    SDL_ShowCursor(SDL_ENABLE);
    SDL_RaiseWindow(window);
    SDL_SetWindowInputFocus(window); // no window manager may be there to give it

    std::vector<SDL_Event> later; // what arrives for the rest of the program
    int chosen = 0;
    bool dirty = true;
    while (!chosen) {
        if (dirty) {
            DrawMessageBox(box, SDL_GetWindowSurface(window));
            SDL_UpdateWindowSurface(window);
            dirty = false;
        }
        SDL_Event e;
        if (!SDL_WaitEventTimeout(&e, 100)) continue;
        switch (e.type) {
        // Keys are the box's whichever window had the focus when they came.
        case SDL_KEYDOWN:
            chosen = MessageBoxKey(box, e.key.keysym.sym, (e.key.keysym.mod & KMOD_SHIFT) != 0);
            dirty = true;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (e.button.windowID != id || e.button.button != SDL_BUTTON_LEFT) break;
            chosen = MessageBoxMouse(box, e.button.x, e.button.y, e.type == SDL_MOUSEBUTTONDOWN);
            dirty = true;
            break;
        case SDL_WINDOWEVENT:
            if (e.window.windowID != id) {
                later.push_back(e);
            } else if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                chosen = box.buttons.back().id;
            } else {
                dirty = true;
            }
            break;
        case SDL_KEYUP:
        case SDL_TEXTINPUT:
        case SDL_TEXTEDITING:
        case SDL_MOUSEMOTION: break;
        default: later.push_back(e); break;
        }
    }
    SDL_DestroyWindow(window);
    SDL_ShowCursor(cursor);
    if (owner) SDL_SetWindowGrab(owner, grabbed);
    for (SDL_Event& e : later) SDL_PushEvent(&e);
    return chosen;
}

} // namespace plat::detail
