/*
 * Builds sets of menus from a configuration tree, then steps and draws the current menu of a set.
 * Menu_LoadMenuSet turns nested sections into arrays of menus and items, keeping names as hashes,
 * so a link is resolved when it is chosen. A loaded set is inactive until Menu_SetActive turns it
 * on. After that Menu_HandleAction advances the font clock, runs the update callback and applies
 * pad input to the focus, the history stack and the current menu. Menu_Render eases sizes and
 * scales toward the focused or normal state. The clock, the missing-file report and the built-in
 * font are shared by all sets.
 */
#include "game/race/hud/menu.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/mem.h"
#include "engine/shell/soundlist.h"
#include "engine/core/string.h"
#include "engine/shell/text.h"
#include "engine/graphics/font.h"
#include "engine/graphics/sprite.h"
#include "engine/objects/callback.h"
#include "game/frontend/padtest.h"
#include "game/race/hud/drawlog.h"
#include "game/common/gamecontext.h"

namespace {

// Program lifetime: the menu clock of the animating font and whether a
// missing file was reported.
struct MenuGlobals {
    // Advanced by Menu_HandleAction while a set is active and read by TextFont.
    float clock;
    int32_t reported;
    int32_t sets;  // live menu sets
    Font* builtin; // for games without fonts, while a set lives
} g_menus;

// Names from the tree, links and lookups all go through this one call, because they are compared
// by hash alone.
uint32_t Hash(const char* name) { return String_Hash(name, 1, 1); }

// ---- Reading the configuration tree ---------------------------------------------------------

// A node's direct child of that key, or null.
ConfigNode* Child(ConfigNode* parent, const char* key)
{
    // The tree is a flat list in which a node's descendants follow it with greater depth. The walk
    // therefore ends at the first node no deeper than the parent, and grandchildren are passed
    // over. With duplicate keys the first one wins.
    const uint32_t hash = Hash(key);
    for (ConfigNode* n = parent->next; n != nullptr && n->depth > parent->depth; n = n->next)
        if (n->depth == parent->depth + 1 && n->hash == hash) return n;
    return nullptr;
}

// Tells a nested block from a plain key, since a first child directly follows its parent in the
// list.
bool HasChildren(const ConfigNode* n) { return n->next != nullptr && n->next->depth > n->depth; }

const char* Value(ConfigNode* parent, const char* key)
{
    const ConfigNode* n = Child(parent, key);
    return n != nullptr && n->value != nullptr ? n->value : nullptr;
}

// Leaves `out` untouched when the key is missing or holds no finite number, so callers store their
// default there first. Text after the number is ignored.
bool Float(ConfigNode* parent, const char* key, float* out)
{
    const char* v = Value(parent, key);
    if (v == nullptr) return false;
    char* end = nullptr;
    const float f = std::strtof(v, &end);
    if (end == v || !std::isfinite(f)) return false;
    *out = f;
    return true;
}

// Up to `max` numbers separated by ',', ':' or '|'; how many were read.
int32_t Numbers(ConfigNode* parent, const char* key, float* out, int32_t max)
{
    const char* v = Value(parent, key);
    if (v == nullptr) return 0;
    int32_t n = 0;
    // For "10, 20" this stores 10, skips the comma and space, stores 20 and returns 2. Entries
    // that are not read keep the caller's defaults.
    while (*v != 0 && n < max) {
        char* end = nullptr;
        const float f = std::strtof(v, &end);
        if (end == v) break;
        // A non-finite number still takes its slot, so the numbers after it keep their positions.
        out[n++] = std::isfinite(f) ? f : 0.0f;
        v = end;
        while (*v == ',' || *v == ':' || *v == '|' || *v == ' ') ++v;
    }
    return n;
}

bool Bool(ConfigNode* parent, const char* key)
{
    const char* v = Value(parent, key);
    return v != nullptr && String_ParseBool(v) != 0;
}

// Needs at least three numbers, otherwise `out` keeps its default. Alpha is 255 unless a fourth is
// given: "300,-5,128" becomes 255, 0, 128, 255.
bool Colour(ConfigNode* parent, const char* key, uint8_t out[4])
{
    float v[4] = {0.0f, 0.0f, 0.0f, 255.0f};
    const int32_t n = Numbers(parent, key, v, 4);
    if (n < 3) return false;
    for (int32_t i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(std::clamp(v[i], 0.0f, 255.0f));
    return true;
}

// A change time in seconds (at least 0.01) as the speed that covers the
// distance in that time.
float Speed(ConfigNode* parent, const char* key, float distance)
{
    float t = 0.01f;
    Float(parent, key, &t);
    // Going from scale 1.0 to 1.5 in 0.25 seconds gives 2.0 per second. Without the key the time
    // is 0.01, which gives 50 per second. The lower bound also keeps a zero time out of the
    // division.
    return std::fabs(distance) / std::max(t, 0.01f);
}

void ReadText(ConfigNode* node, MenuText* t)
{
    // An item has text only if at least x and y are given; the third number is optional.
    if (Numbers(node, "TextPosition", t->position, 3) < 2) return;
    t->present = 1;
    float occurrence = 0.0f;
    if (Float(node, "TextLocalOccurrenceNum", &occurrence)) t->occurrence = static_cast<int32_t>(occurrence);
    // Text comes either from the localised table or from a writable buffer that Menu_SetItemText
    // fills. An item with TextLocalName gets no buffer, so its text can't be set at run time.
    if (const char* id = Value(node, "TextLocalName"))
        t->textHash = Text_HashId(id);
    else
        t->buffer = static_cast<char*>(Mem_CallocAligned(MENU_TEXT_BUFFER, 4));
    t->scale = 1.0f;
    Float(node, "TextScale", &t->scale);
    // The selected scale defaults to the normal one, which makes both speeds below zero and the
    // text keep its size.
    t->selScale = t->scale;
    Float(node, "TextSelScale", &t->selScale);
    t->current = t->scale;
    t->toSelSpeed = Speed(node, "TextScaleToSelTime", t->selScale - t->scale);
    t->fromSelSpeed = Speed(node, "TextScaleFromSelTime", t->selScale - t->scale);
    const char* font = Value(node, "TextFontName");
    t->animatingFont = font != nullptr && strcasecmp(font, "SECONDARY") == 0;
    std::memset(t->colour, 255, 4);
    Colour(node, "TextColour", t->colour);
    // Copied before TextSelColour is read, so that a missing or too short value leaves the normal
    // colour in place.
    std::memcpy(t->selColour, t->colour, 4);
    Colour(node, "TextSelColour", t->selColour);
    t->centred = Bool(node, "TextCenter");
}

void ReadImage(ConfigNode* node, MenuImage* m)
{
    uint8_t colour[4] = {255, 255, 255, 255};
    // Whether a colour was given also decides below if an image without a file gets a plain
    // sprite.
    const bool coloured = Colour(node, "ImageColour", colour);
    float alpha = 0.0f;
    // ImageAlpha replaces the alpha of ImageColour and works without that key too.
    if (Float(node, "ImageAlpha", &alpha)) colour[3] = static_cast<uint8_t>(std::clamp(alpha, 0.0f, 255.0f));
    if (const char* file = Value(node, "ImageFile"))
        m->sprite = Sprite_LoadImage(File_ResolvePath(file, 0));
    else if (coloured)
        m->sprite = Sprite_Create();
    if (m->sprite == nullptr) return;
    m->present = 1;
    Sprite_SetColour(m->sprite, colour[0], colour[1], colour[2], colour[3]);
    Numbers(node, "ImagePosition", m->position, 2);
    // Negative marks a size as not given. If either number is still negative after reading,
    // DrawItem uses the sprite's own width and height.
    m->size[0] = m->size[1] = -1.0f;
    Numbers(node, "ImageSize", m->size, 2);
    m->sized = m->size[0] >= 0.0f && m->size[1] >= 0.0f;
    // The selected size starts as the normal size, so ImageSelSize may be left out or give the
    // width alone.
    std::memcpy(m->selSize, m->size, sizeof m->size);
    Numbers(node, "ImageSelSize", m->selSize, 2);
    std::memcpy(m->current, m->size, sizeof m->size);
    for (int32_t i = 0; i < 2; ++i) {
        m->toSelSpeed[i] = Speed(node, "ImageSizeTimeToChangeToSel", m->selSize[i] - m->size[i]);
        m->fromSelSpeed[i] = Speed(node, "ImageSizeTimeToChangeFromSel", m->selSize[i] - m->size[i]);
    }
    if (Bool(node, "ImageAdditive")) m->mode = kSpriteModeAdd;
    // Read after ImageAdditive, so this mode wins when both are set.
    if (Bool(node, "ImageSubtractive")) m->mode = kSpriteModeDarken;
    Sprite_SetMode(m->sprite, m->mode);
}

void ReadItem(ConfigNode* node, MenuItem* item)
{
    item->nameHash = Hash(node->key);
    if (Bool(node, "MenuItem")) item->flags |= MenuItem_Selectable;
    for (;;) {
        char key[32];
        // The count doubles as the next key number, so numbering must start at 0 without gaps.
        // With keys 0, 1 and 3 only the first two are read.
        std::snprintf(key, sizeof key, "linkToMenuItemSel%d", item->linkToSelCount);
        const char* v = Value(node, key);
        if (v == nullptr) break;
        auto* grown = static_cast<uint32_t*>(
            Mem_ReallocAligned(item->linkToSel, 4, sizeof(uint32_t) * (item->linkToSelCount + 1)));
        if (grown == nullptr) break;
        // The pointer and count change only after the array has grown, so they stay in step if the
        // allocation fails.
        item->linkToSel = grown;
        item->linkToSel[item->linkToSelCount++] = Hash(v);
    }
    // An item that isn't selectable gets no action flags, even if its block has the keys.
    if (item->flags & MenuItem_Selectable) {
        if (Bool(node, "MenuItemInitSelected")) item->flags |= MenuItem_InitSelected;
        // One action per item: MenuLink comes before MenuSelection, and that before
        // MenuItemBackup. linkHash is the target menu's name for a link, but for a selection it is
        // the value Menu_HandleAction returns.
        if (const char* link = Value(node, "MenuLink")) {
            item->flags |= MenuItem_Link;
            item->linkHash = Hash(link);
            if (Bool(node, "MenuLinkAddToHistory")) item->flags |= MenuItem_AddToHistory;
        } else if (const char* selection = Value(node, "MenuSelection")) {
            item->flags |= MenuItem_Selection;
            item->linkHash = Hash(selection);
        } else if (Bool(node, "MenuItemBackup")) {
            item->flags |= MenuItem_Backup;
        }
    }
    ReadText(node, &item->text);
    ReadImage(node, &item->image);
    for (;;) {
        char key[32];
        // Numbered like the links above; the first missing or unreadable value ends the list.
        std::snprintf(key, sizeof key, "FPVal%d", item->valueCount);
        float v = 0.0f;
        if (!Float(node, key, &v)) break;
        auto* grown = static_cast<float*>(Mem_ReallocAligned(item->values, 4, sizeof(float) * (item->valueCount + 1)));
        if (grown == nullptr) break;
        item->values = grown;
        item->values[item->valueCount++] = v;
    }
}

// Frees what the menu owns but not the menu itself, which is an element of the set's array.
void FreeMenu(Menu* m)
{
    for (int32_t i = 0; i < m->itemCount; ++i) {
        MenuItem& it = m->items[i];
        Sprite_Destroy(&it.image.sprite);
        Mem_Free(it.text.buffer);
        Mem_Free(it.values);
        Mem_Free(it.linkToSel);
    }
    Mem_Free(m->items);
}

void ReadMenu(ConfigNode* node, Menu* menu)
{
    menu->nameHash = Hash(node->key);
    menu->focus = -1;
    // The order must match the MenuCallback_ values, since the index of a key is also the slot of
    // its callback.
    static constexpr const char* kKeys[MenuCallback_Count] = {
        "initialiseCallback", "shutdownCallback", "updateCallback", "enterCallback", "exitCallback", "renderCallback"};
    for (int32_t i = 0; i < MenuCallback_Count; ++i)
        if (const char* name = Value(node, kKeys[i])) menu->callbacks[i] = Callback_Find(name);
    if (Bool(node, "closeDownMenuOnPauseAction")) menu->flags |= Menu_CloseOnPause;
    int32_t count = 0;
    // The first pass sizes the array and the second fills it. Both must use the same test, or the
    // second would write past the end.
    for (ConfigNode* n = node->next; n != nullptr && n->depth > node->depth; n = n->next)
        if (n->depth == node->depth + 1 && HasChildren(n)) ++count;
    if (count == 0) return;
    menu->items = static_cast<MenuItem*>(Mem_CallocAligned(sizeof(MenuItem) * count, 8));
    if (menu->items == nullptr) return;
    for (ConfigNode* n = node->next; n != nullptr && n->depth > node->depth; n = n->next)
        if (n->depth == node->depth + 1 && HasChildren(n)) ReadItem(n, &menu->items[menu->itemCount++]);
    // Focus goes to the first selectable item marked as initially selected, otherwise to the first
    // selectable one. It stays -1 if the menu has none.
    for (int32_t i = 0; i < menu->itemCount && menu->focus < 0; ++i)
        if ((menu->items[i].flags & (MenuItem_Selectable | MenuItem_InitSelected)) ==
            (MenuItem_Selectable | MenuItem_InitSelected))
            menu->focus = i;
    for (int32_t i = 0; i < menu->itemCount && menu->focus < 0; ++i)
        if (menu->items[i].flags & MenuItem_Selectable) menu->focus = i;
}

// An index out of range or an unset callback is skipped, so callers can pass the current index
// unchecked. The callback number itself is not checked.
void Run(MenuSet* set, int32_t index, int32_t callback)
{
    if (index < 0 || index >= set->menuCount) return;
    Menu* m = &set->menus[index];
    if (m->callbacks[callback] != nullptr) m->callbacks[callback](m, set, 0);
}

int32_t FindMenu(const MenuSet* set, uint32_t hash)
{
    for (int32_t i = 0; i < set->menuCount; ++i)
        if (set->menus[i].nameHash == hash) return i;
    return -1;
}

void PlaySound(MenuSet* set, const char* name)
{
    // A set whose sound group is 0 stays silent.
    if (set->sounds != 0) SoundList_Play(name, set->sounds, 0, 1.0f, 0, 0.0f, nullptr);
}

void Push(MenuSet* set, int32_t index)
{
    if (set->historyCount == set->historyCapacity) {
        // Capacity goes 8, 16, 32 and so on. If growing fails the entry is dropped, and a later
        // back leads to an older menu.
        const int32_t capacity = std::max(8, set->historyCapacity * 2);
        auto* grown = static_cast<int32_t*>(Mem_ReallocAligned(set->history, 4, sizeof(int32_t) * capacity));
        if (grown == nullptr) return;
        set->history = grown;
        set->historyCapacity = capacity;
    }
    set->history[set->historyCount++] = index;
}

void SwitchTo(MenuSet* set, int32_t index)
{
    // The exit callback runs while the old menu is still current, and the enter callback once the
    // new one is. Each menu keeps its own focus across the switch.
    Run(set, set->current, MenuCallback_Exit);
    set->current = index;
    Run(set, index, MenuCallback_Enter);
}

// Back to the previous menu of the history; false when it is empty.
bool PopHistory(MenuSet* set)
{
    if (set->historyCount == 0) return false;
    // The entry is removed before the callbacks run, so they see the shortened history.
    SwitchTo(set, set->history[--set->historyCount]);
    return true;
}

// The next selectable item from `from` in direction `step`, or -1.
int32_t NextSelectable(const Menu* m, int32_t from, int32_t step)
{
    // Doesn't wrap around at either end. With a focus of -1 a step of 1 starts at item 0.
    for (int32_t i = from + step; i >= 0 && i < m->itemCount; i += step)
        if (m->items[i].flags & MenuItem_Selectable) return i;
    return -1;
}

// Moves `value` toward `target` by at most `step`.
float Approach(float value, float target, float step)
{
    // Stops exactly on the target: from 1.0 toward 1.5 in steps of 0.3 it gives 1.3, then 1.5.
    if (value < target) return std::min(value + step, target);
    return std::max(value - step, target);
}

Font* TextFont(const MenuText& t)
{
    if (t.animatingFont) {
        // Steps through four fonts at ten a second, one round in 0.4 seconds. A clock of 0.75
        // gives 7 % 4, so font 3.
        if (auto* f = static_cast<Font*>(Game_GetSecondaryFont(static_cast<int32_t>(g_menus.clock * 10.0f) % 4)))
            return f;
        return static_cast<Font*>(Game_GetDefaultSecondaryFont());
    }
    if (auto* f = static_cast<Font*>(Game_GetPrimaryFont())) return f;
    const GameContext* c = Game_GetContext();
    if (c != nullptr && c->fallbackFont != nullptr) return static_cast<Font*>(c->fallbackFont);
    // Loaded on first need and then reused until the last set is destroyed.
    if (g_menus.builtin == nullptr) g_menus.builtin = Font_Load(nullptr);
    return g_menus.builtin;
}

void DrawItem(MenuItem& it, bool lit, float dt)
{
    MenuImage& m = it.image;
    if (m.present) {
        if (m.sized) {
            // Width and height move at their own speeds, so both arrive in the configured time.
            for (int32_t i = 0; i < 2; ++i)
                m.current[i] = lit ? Approach(m.current[i], m.selSize[i], m.toSelSpeed[i] * dt)
                                   : Approach(m.current[i], m.size[i], m.fromSelSpeed[i] * dt);
            const SpriteRect r{m.position[0], m.position[1], m.current[0], m.current[1]};
            DrawLog_Sprite(m.sprite, &r);
        } else {
            const SpriteRect r{m.position[0], m.position[1], static_cast<float>(Sprite_GetWidth(m.sprite)),
                               static_cast<float>(Sprite_GetHeight(m.sprite))};
            DrawLog_Sprite(m.sprite, &r);
        }
    }
    MenuText& t = it.text;
    if (!t.present) return;
    Font* font = TextFont(t);
    if (font == nullptr) return;
    t.current =
        lit ? Approach(t.current, t.selScale, t.toSelSpeed * dt) : Approach(t.current, t.scale, t.fromSelSpeed * dt);
    char text[TEXT_MAX_LENGTH + 1] = "";
    const char* shown = t.buffer;
    if (t.textHash != 0) shown = Text_GetByHash(t.textHash, static_cast<uint32_t>(t.occurrence), text);
    Font_SetScale(font, t.current);
    Font_SetColour(font, lit ? t.selColour : t.colour);
    DrawLog_Text(font, t.position[0], t.position[1], shown != nullptr ? shown : "",
                 t.centred ? DrawLog_Centred : DrawLog_Left);
    // The font is shared with other text, so the scale must not carry over.
    Font_SetScale(font, 1.0f);
}

} // namespace

// Resets the clock and allows one more missing-file report. The set count and built-in font are
// left alone, as they belong to the sets still alive.
void Menu_ConstructStaticObject()
{
    g_menus.clock = 0.0f;
    g_menus.reported = 0;
}

/* A MenuData file (compiled configuration):
 *   MenuData
 *       <menu name>                      one sub-section a menu
 *           initialiseCallback = name    ... and the five other callbacks
 *           closeDownMenuOnPauseAction = bool
 *           <item name>                  every nested block is an item
 *               MenuItem = bool          selectable
 *               linkToMenuItemSel0 = item name, 1, 2, ...
 *               MenuItemInitSelected, MenuLink + MenuLinkAddToHistory,
 *               MenuSelection or MenuItemBackup
 *               Text... and Image... keys, FPVal0, FPVal1, ...
 *   SOUNDS
 *       SoundList
 *           moveFocus = file, back = file, select = file
 */
MenuSet* Menu_LoadMenuSet(const char* path)
{
    ConfigNode* cfg = path != nullptr ? Config_Load(path) : nullptr;
    ConfigNode* root = nullptr;
    for (ConfigNode* n = cfg; n != nullptr && root == nullptr; n = n->next)
        if (n->depth == 0 && n->hash == Hash("MenuData")) root = n;
    int32_t count = 0;
    // Menus are the nodes at depth 1, and the next node at depth 0 ends the section. The filling
    // loop below repeats this walk, so the two must agree.
    if (root != nullptr)
        for (ConfigNode* n = root->next; n != nullptr && n->depth > 0; n = n->next)
            if (n->depth == 1) ++count;
    if (count == 0) {
        // Reported once; further failures return null silently until Menu_ConstructStaticObject
        // clears the flag.
        if (!g_menus.reported) std::fprintf(stderr, "%s: no menus in \"%s\"\n", __func__, path ? path : "(null)");
        g_menus.reported = 1;
        if (cfg != nullptr) Config_Close(cfg);
        return nullptr;
    }
    auto* set = static_cast<MenuSet*>(Mem_CallocAligned(sizeof(MenuSet), 8));
    if (set != nullptr) set->menus = static_cast<Menu*>(Mem_CallocAligned(sizeof(Menu) * count, 8));
    if (set == nullptr || set->menus == nullptr) {
        Mem_Free(set);
        Config_Close(cfg);
        return nullptr;
    }
    for (ConfigNode* n = root->next; n != nullptr && n->depth > 0; n = n->next)
        if (n->depth == 1) ReadMenu(n, &set->menus[set->menuCount++]);
    set->padFilter = FRONTEND_ANY_PAD;
    ++g_menus.sets;
    // The sounds are read from the same tree, so this has to happen before it is closed.
    Config_SetSection(cfg, "SOUNDS");
    SoundList_Load(cfg, nullptr, &set->sounds);
    Config_Close(cfg);
    // Run last, so that an initialise callback finds all menus and the sounds already in place.
    for (int32_t i = 0; i < set->menuCount; ++i) Run(set, i, MenuCallback_Initialise);
    return set;
}

void Menu_DestroyMenuSet(MenuSet** set)
{
    if (set == nullptr || *set == nullptr) return;
    MenuSet* s = *set;
    for (int32_t i = 0; i < s->menuCount; ++i) {
        // The callback runs before its own menu's items are freed. Menus with a lower index have
        // already lost theirs, so it must not reach into them.
        Run(s, i, MenuCallback_Shutdown);
        FreeMenu(&s->menus[i]);
    }
    if (s->sounds != 0) SoundList_FreeGroup(&s->sounds);
    Mem_Free(s->menus);
    Mem_Free(s->history);
    Mem_Free(s);
    *set = nullptr;
    if (--g_menus.sets <= 0) {
        g_menus.sets = 0;
        Font_Release(&g_menus.builtin);
    }
}

Menu* Menu_GetCurrent(MenuSet* set)
{
    return set != nullptr && set->current >= 0 && set->current < set->menuCount ? &set->menus[set->current] : nullptr;
}

// Returns the hash of a chosen MenuSelection, or 0 when nothing of that kind was chosen. Meant to
// be called once a frame, as each call adds the frame time to the clock.
uint32_t Menu_HandleAction(MenuSet* set)
{
    if (set == nullptr || !set->active) return 0;
    g_menus.clock += Game_GetFrameTime();
    Run(set, set->current, MenuCallback_Update);
    // Fetched after the update callback, which may have changed the current menu or deactivated
    // the set.
    Menu* m = Menu_GetCurrent(set);
    if (m == nullptr || !set->active) return 0;
    const int32_t pad = set->padFilter;
    bool back = false, select = false;
    uint32_t result = 0;
    // The flag makes one call ignore the pad, so the press that chose an item or closed the set
    // doesn't act again at once in the next menu.
    if (!(set->flags & MenuSet_Changed)) {
        int32_t moved = -1;
        if (FrontEnd_IsUpPressed(pad)) moved = NextSelectable(m, m->focus, -1);
        // Checked second, so down decides when both directions are pressed.
        if (FrontEnd_IsDownPressed(pad)) moved = NextSelectable(m, m->focus, 1);
        if (moved >= 0 && moved != m->focus) {
            m->focus = moved;
            PlaySound(set, "moveFocus");
        }
        back = FrontEnd_IsBackPressed(pad) != 0;
        if (back && PopHistory(set)) PlaySound(set, "back");
        // Pause closes the set only from a menu that allows it and with no history left to go back
        // through.
        if (FrontEnd_IsPausePressed(pad) && (m->flags & Menu_CloseOnPause) && set->historyCount == 0) {
            PlaySound(set, "back");
            Menu_SetActive(set, 0, 0);
            return 0;
        }
        // Back may have switched menus above, so select must act on the menu that is current now.
        m = Menu_GetCurrent(set);
        select = FrontEnd_IsSelectPressed(pad) != 0;
        if (select && m != nullptr && m->focus >= 0 && m->focus < m->itemCount) {
            PlaySound(set, "select");
            const MenuItem& it = m->items[m->focus];
            if (it.flags & MenuItem_Link) {
                const int32_t target = FindMenu(set, it.linkHash);
                if (target >= 0) {
                    // Pushed before the switch, which overwrites the current index. From menu 0 to
                    // menu 2 this stores 0, and back returns there.
                    if (it.flags & MenuItem_AddToHistory) Push(set, set->current);
                    SwitchTo(set, target);
                } else {
                    // A link to an unknown menu name acts like back.
                    PopHistory(set);
                }
            } else if (it.flags & MenuItem_Selection) {
                Menu_SetActive(set, 0, 0);
                result = it.linkHash;
            } else if (it.flags & MenuItem_Backup) {
                if (!PopHistory(set)) Menu_SetActive(set, 0, 0);
            }
            set->flags |= MenuSet_Changed;
        }
    }
    // While the flag is set neither button is read, so both are false here and the next call takes
    // input again.
    if (!back && !select) set->flags &= ~MenuSet_Changed;
    return result;
}

int32_t Menu_IsActive(const MenuSet* set) { return set != nullptr && set->active; }

// Runs no callbacks in either direction. Closing also resets the pad filter to any pad, so a
// caller that wants one pad must set it again.
void Menu_SetActive(MenuSet* set, int32_t active, int32_t clearHistory)
{
    if (set == nullptr) return;
    set->active = active != 0;
    if (!active) {
        set->flags |= MenuSet_Changed;
        if (clearHistory) set->historyCount = 0;
        set->padFilter = FRONTEND_ANY_PAD;
    }
}

// Jumps directly: the old menu's exit callback doesn't run and the history stays as it is. Returns
// 0 for an unknown name and leaves the current menu unchanged.
int32_t Menu_SetCurrentByName(MenuSet* set, const char* name, int32_t enter)
{
    if (set == nullptr || name == nullptr) return 0;
    const int32_t index = FindMenu(set, Hash(name));
    if (index < 0) return 0;
    set->current = index;
    if (enter) Run(set, index, MenuCallback_Enter);
    return 1;
}

int32_t Menu_SetItemText(MenuSet* set, uint32_t menuHash, uint32_t itemHash, const char* text)
{
    if (set == nullptr || text == nullptr) return 0;
    const int32_t index = FindMenu(set, menuHash);
    if (index < 0) return 0;
    Menu& m = set->menus[index];
    for (int32_t i = 0; i < m.itemCount; ++i) {
        // Items without a buffer are passed over, so a later item of the same name can still take
        // the text.
        if (m.items[i].nameHash != itemHash || m.items[i].text.buffer == nullptr) continue;
        // Longer text is cut to fit, with room kept for the terminating zero.
        std::snprintf(m.items[i].text.buffer, MENU_TEXT_BUFFER, "%s", text);
        return 1;
    }
    return 0;
}

void Menu_Render(MenuSet* set)
{
    if (set == nullptr || !set->active) return;
    Menu* m = Menu_GetCurrent(set);
    if (m == nullptr) return;
    // The render callback draws only menus without items; for the others it isn't called.
    if (m->itemCount == 0) {
        Run(set, set->current, MenuCallback_Render);
        return;
    }
    const float dt = Game_GetFrameTime();
    const uint32_t focusHash = m->focus >= 0 && m->focus < m->itemCount ? m->items[m->focus].nameHash : 0;
    for (int32_t i = 0; i < m->itemCount; ++i) {
        MenuItem& it = m->items[i];
        bool lit = i == m->focus;
        // An item also lights up when one of its links names the focused item, so a label can
        // follow its button. A zero hash stands for no focus and matches nothing.
        for (int32_t k = 0; k < it.linkToSelCount && !lit; ++k) lit = focusHash != 0 && it.linkToSel[k] == focusHash;
        DrawItem(it, lit, dt);
    }
}
