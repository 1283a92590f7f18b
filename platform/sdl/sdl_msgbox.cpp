// Message boxes drawn by the SDL back end itself: a small window centred on
// the display, the caption in a title strip (there may be no window manager
// to draw one), the text wrapped to fit a 640 x 480 screen, and the buttons of
// the box's style.  Return or Space presses the focused button (the default
// one at first), Escape the last one (Cancel, No, Ignore or OK), Tab and the
// arrow keys move the focus, and a click presses the button under it.
#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "platform/port/paint.h"
#include "platform/sdl/sdl_local.h"

namespace plat::detail {
namespace {


constexpr int kAdvance = kFixedAdvance; // glyph cell width, in font pixels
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

int TextWidth(const std::string& text, int scale) { return plat::TextWidth(text, scale, Pitch::kFixed); }

bool Inside(const SDL_Rect& r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }

// The box in the platform's own drawing (the font and rectangles the
// dialogs use too), the caption strip and the focus as the dialogs show them.
void Draw(const MessageBox& box, Canvas& c)
{
    const int k = box.scale;
    PaintFill(c, 0, 0, box.width, box.height, 0xF0F0F0);
    PaintFill(c, 0, 0, box.width, kStripHeight * k, 0x24508C);
    PaintText(c, kPadding * k, (kStripHeight - kCapHeight) / 2 * k, k, box.caption, 0xFFFFFF, Pitch::kFixed);
    PaintOutline(c, 0, 0, box.width, box.height, k, 0x303030);
    for (std::size_t i = 0; i < box.lines.size(); ++i)
        PaintText(c, box.textX, box.textY + static_cast<int>(i) * box.lineHeight, k, box.lines[i], 0x101010,
                  Pitch::kFixed);
    for (std::size_t i = 0; i < box.buttons.size(); ++i) {
        const MessageBoxButton& b = box.buttons[i];
        const bool focused = static_cast<int>(i) == box.focus;
        PaintFill(c, b.rect.x, b.rect.y, b.rect.w, b.rect.h, box.pressed == static_cast<int>(i) ? 0xC8C8C8 : 0xE2E2E2);
        PaintOutline(c, b.rect.x, b.rect.y, b.rect.w, b.rect.h, focused ? 2 * k : k, focused ? 0x24508C : 0x707070);
        PaintText(c, b.rect.x + (b.rect.w - TextWidth(b.label, k)) / 2, b.rect.y + (b.rect.h - kCapHeight * k) / 2, k,
                  b.label, 0x101010, Pitch::kFixed);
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
    if (!surface || box.width <= 0 || box.height <= 0) return;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(box.width) * static_cast<std::size_t>(box.height));
    Canvas canvas(pixels.data(), box.width, box.height, box.width);
    Draw(box, canvas);
    ShowPixels(surface, pixels.data(), box.width, box.height);
}

void ShowPixels(SDL_Surface* surface, const std::uint32_t* pixels, int width, int height)
{
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(pixels), width, height, 32,
                                                             width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!source) return;
    SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
    SDL_BlitSurface(source, nullptr, surface, nullptr);
    SDL_FreeSurface(source);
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
        case SDL_QUIT:
            chosen = box.buttons.back().id;
            later.push_back(e);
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

bool SdlDriverIsDisplayless(const char* driver)
{
    return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

} // namespace plat::detail
