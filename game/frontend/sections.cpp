// Text files of timed sections: a screen's "TextFile" (and the loading
// screens' text) shows one section at a time, each a set of texts and images
// that fades in, stays and fades out before the next.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/config.h"
#include "engine/core/mem.h"
#include "engine/graphics/font.h"
#include "engine/graphics/sprite.h"
#include "game/frontend/frontend_local.h"
#include "game/common/gamedata.h"

namespace {

// A fraction of the text's own alpha, so the shadow fades along with the text.
constexpr float kShadowAlpha = 0.35f;
constexpr float kShadowOffset = 2.0f;
constexpr int32_t kItemFields = 3;

// "x,y,z": exactly three numbers, each read whole.
bool ParseItemPosition(const char* value, float out[kItemFields])
{
    // On failure `out` may be partly written, so the caller must not use it then.
    if (value == nullptr) return false;
    const char* p = value;
    for (int32_t i = 0; i < kItemFields; ++i) {
        char* end = nullptr;
        out[i] = std::strtof(p, &end);
        // strtof leaves `end` at the start when it finds no number, as in "1,,3".
        if (end == p) return false;
        while (*end == ' ' || *end == '\t') ++end;
        // "10 , 20, 1" passes, since strtof skips blanks before a number and the loop above those
        // after it. "10,20" fails for want of a second comma, and "1,2,3,4" because text follows
        // the third number.
        if (i + 1 < kItemFields) {
            if (*end != ',') return false;
            p = end + 1;
        } else if (*end != '\0') {
            return false;
        }
    }
    return true;
}

// Writes three bytes or none: without a value the colour already in `out` stays, and a fourth byte
// is not touched.
bool GetRgb(ConfigNode* config, const char* key, uint8_t* out)
{
    float v[3];
    if (!Config_GetVector3(config, key, v)) return false;
    // Clamped before the cast, since converting a float outside the byte's range is undefined; 300
    // becomes 255.
    for (int32_t i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(std::clamp(v[i], 0.0f, 255.0f));
    return true;
}

// Fills one item of a section whose memory starts zeroed. A bad position leaves the item without
// image name and text, so drawing passes over it while later items keep their numbers.
void ReadSectionItem(ConfigNode* config, FrontEndSection& section, int32_t n, const char* file)
{
    char key[48];
    FrontEndSectionItem& item = section.items[n];
    float position[kItemFields];
    std::snprintf(key, sizeof key, "Item%d", n);
    if (!ParseItemPosition(Config_GetValue(config, key), position)) {
        std::fprintf(stderr, "%s: %s: %s is not three numbers x,y,scale; skipped\n", __func__, file, key);
        return;
    }
    item.x = position[0];
    item.y = position[1];
    item.scale = position[2];
    std::snprintf(key, sizeof key, "Item%dImage", n);
    // The item owns this string and the text below; fe::FreeSectionMemory frees both.
    item.imageName = Config_GetStringAlloc(config, key);
    std::snprintf(key, sizeof key, "Item%dText", n);
    if (const char* text = Config_GetValue(config, key)) FrontEnd_DupText(&item.text, text);
    std::snprintf(key, sizeof key, "Item%dBox", n);
    float box[2];
    // Without a box both sizes stay 0, which DrawSectionText takes as a single unwrapped line.
    if (Config_GetVector2(config, key, box)) {
        item.boxW = box[0];
        item.boxH = box[1];
    }
    // White and opaque are the defaults and must be set before GetRgb, which may write nothing.
    item.colour[0] = item.colour[1] = item.colour[2] = item.colour[3] = 255;
    std::snprintf(key, sizeof key, "Item%dColour", n);
    GetRgb(config, key, item.colour);
    std::snprintf(key, sizeof key, "Item%dAlpha", n);
    int32_t alpha = 255;
    Config_GetInt(config, key, &alpha);
    item.colour[3] = static_cast<uint8_t>(std::clamp(alpha, 0, 255));
    // Font 2 is the secondary font; DrawSectionText takes any other number as the primary one. The
    // section's flag must have been read by now.
    item.font = section.secondary ? 2 : 1;
    std::snprintf(key, sizeof key, "Item%dFont", n);
    Config_GetInt(config, key, &item.font);
    item.spacing = 1.0f;
    std::snprintf(key, sizeof key, "Item%dSpacing", n);
    Config_GetFloat(config, key, &item.spacing);
    // A preloaded image belongs to the item until the file is freed. A deferred one stays null
    // here and is loaded by FrontEnd_UpdateSections when its section shows.
    if (!section.deferLoad) {
        item.image = FrontEnd_LoadImage(item.imageName);
    } else if (Game_GetWadProcess() || Game_GetTestProcess()) {
        // Loaded once so that the archive builder packs it.
        Sprite* image = FrontEnd_LoadImage(item.imageName);
        Sprite_Destroy(&image);
    }
}

// Reads the section's flags before its items, because ReadSectionItem depends on `secondary` and
// `deferLoad`.
void ReadSection(ConfigNode* config, FrontEndSection& section, const char* file)
{
    Config_GetFloat(config, "DisplayTime", &section.displayTime);
    Config_GetFloat(config, "FadeTime", &section.fadeTime);
    Config_GetBool(config, "DeferLoad", &section.deferLoad);
    Config_GetBool(config, "Secondary", &section.secondary);
    Config_GetBool(config, "Centre", &section.centre);
    Config_GetBool(config, "Right", &section.right);
    char key[32];
    // Numbering must have no gap: with Item0, Item1 and Item3 only the first two are read.
    for (int32_t n = 0;; ++n) {
        std::snprintf(key, sizeof key, "Item%d", n);
        if (Config_FindNode(config, key) == nullptr) break;
        if (n >= FRONTEND_SECTION_ITEMS) {
            std::fprintf(stderr, "%s: %s: items past %d ignored\n", __func__, file, FRONTEND_SECTION_ITEMS);
            break;
        }
        ReadSectionItem(config, section, n, file);
        // Counts a skipped item too, so that item n stays at index n.
        section.itemCount = n + 1;
    }
}

// Gives up the references held by the slots. FrontEnd_UpdateSections fills only null slots, so it
// relies on them being cleared here.
void EmptySlots(FrontEndSectionFile* file)
{
    for (Sprite*& slot : file->slots) Sprite_Destroy(&slot);
}

float SectionAlpha(const FrontEndSection& s)
{
    // Also keeps the divisions below from dividing by zero.
    if (s.fadeTime <= 0.0f) return 1.0f;
    if (s.timer < s.fadeTime) return s.timer / s.fadeTime;
    if (s.timer > s.displayTime - s.fadeTime) return (s.displayTime - s.timer) / s.fadeTime;
    return 1.0f;
}

// Falls back to 0, the first section, when there is no runtime or no valid current screen.
int32_t CurrentFocus()
{
    FrontEndRuntime* rt = FrontEnd_GetRuntime();
    if (rt == nullptr || rt->current < 0 || rt->current >= FRONTEND_SCREEN_COUNT) return 0;
    return rt->screens[rt->current].focus;
}

void DrawSectionText(const FrontEndSection& section, const FrontEndSectionItem& item, float alpha)
{
    Font* font = item.font == 2 ? fe::SecondaryFont(0) : fe::PrimaryFont();
    if (font == nullptr) return;
    // The clamp matters because `alpha` includes the file's alphaFactor, which is not limited
    // here. An alpha of 0.5 on 255 gives 127, and the shadow then gets 44.
    uint8_t colour[4] = {item.colour[0], item.colour[1], item.colour[2],
                         static_cast<uint8_t>(std::clamp(alpha * static_cast<float>(item.colour[3]), 0.0f, 255.0f))};
    const uint8_t shadow[4] = {0, 0, 0, static_cast<uint8_t>(static_cast<float>(colour[3]) * kShadowAlpha)};
    // The shadow first, then the text over it.
    for (int32_t pass = 0; pass < 2; ++pass) {
        const float offset = pass == 0 ? kShadowOffset : 0.0f;
        const uint8_t* c = pass == 0 ? shadow : colour;
        if (item.boxW == 0.0f && item.boxH == 0.0f) {
            // Centred text starts half its width to the left: at x 320 and width 100 it starts at
            // 270. `right` has no effect without a box.
            const float shift = section.centre ? fe::TextWidth(font, item.scale, item.text) * 0.5f : 0.0f;
            fe::DrawText(font, item.x - shift + offset, item.y + offset, item.scale, c, item.text);
            continue;
        }
        // Spacing is state of the font, not of the call, so it is put back to 1 after drawing;
        // otherwise it would carry over to the next text in that font.
        Font_SetLineSpacing(font, item.spacing);
        if (section.right)
            fe::DrawBoxed(font, item.x + offset, item.y + offset, item.boxW, item.boxH, item.scale, c, item.text);
        else
            fe::DrawWrapped(font, item.x + offset, item.y + offset, item.boxW, item.boxH, section.centre, item.scale, c,
                            item.text);
        Font_SetLineSpacing(font, 1.0f);
    }
}

} // namespace

// Replaces the contents of `file`, which must already be initialised because the old contents are
// freed first. Returns 0 if the configuration does not load, and 1 even if it holds no section.
int32_t FrontEnd_LoadSectionFile(const char* name, FrontEndSectionFile* file)
{
    if (file == nullptr) return 0;
    FrontEnd_FreeSectionFile(file);
    // Saved because the reset below wipes them; these are the caller's settings, not part of the
    // text file.
    const int32_t hold = file->hold, followFocus = file->followFocus;
    const float fixedAlpha = file->fixedAlpha;
    *file = FrontEndSectionFile{};
    ConfigNode* config = name != nullptr ? Config_Load(name) : nullptr;
    if (config == nullptr) return 0;
    char section[32];
    int32_t count = 0;
    Config_SetSubSection(config, nullptr);
    // Counts first so that the array can be allocated in one piece; like the items, sections end
    // at the first missing number.
    for (;; ++count) {
        std::snprintf(section, sizeof section, "Section%d", count);
        Config_SetSection(config, nullptr);
        if (Config_FindNode(config, section) == nullptr) break;
    }
    if (count > 0) {
        // The memory must be zeroed, as ReadSection relies on it for keys that are absent.
        file->sections = static_cast<FrontEndSection*>(Mem_CallocAligned(sizeof(FrontEndSection) * count, 0));
        // With a count of 0 the loops here and in the other functions never touch the null array.
        if (file->sections == nullptr) count = 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        std::snprintf(section, sizeof section, "Section%d", i);
        Config_SetSection(config, section);
        ReadSection(config, file->sections[i], name);
    }
    Config_Close(config);
    file->count = count;
    file->hold = hold;
    file->followFocus = followFocus;
    file->fixedAlpha = fixedAlpha;
    file->loaded = 1;
    file->alphaFactor = 1.0f;
    return 1;
}

// Sprites go first: fe::FreeSectionMemory frees the array that holds their pointers and sets the
// count to 0, after which they could not be reached.
void FrontEnd_FreeSectionFile(FrontEndSectionFile* file)
{
    if (file == nullptr) return;
    EmptySlots(file);
    for (int32_t i = 0; i < file->count; ++i)
        for (FrontEndSectionItem& item : file->sections[i].items) Sprite_Destroy(&item.image);
    fe::FreeSectionMemory(file);
}

namespace fe {

// Frees strings and the array but no sprites, which the caller must have released. The hold, focus
// and alpha settings stay as they are.
void FreeSectionMemory(FrontEndSectionFile* file)
{
    if (file == nullptr) return;
    for (int32_t i = 0; i < file->count; ++i) {
        for (FrontEndSectionItem& item : file->sections[i].items) {
            Free(&item.text);
            Free(&item.imageName);
        }
    }
    Mem_Free(file->sections);
    file->sections = nullptr;
    file->count = 0;
    file->current = 0;
    file->loaded = 0;
}

} // namespace fe

// The pointer leads into the file's array and is valid only until the next load or free.
FrontEndSection* FrontEnd_GetSection(FrontEndSectionFile* file, int32_t i)
{
    if (file == nullptr || i < 0 || i >= file->count) return nullptr;
    return &file->sections[i];
}

void FrontEnd_SetSection(FrontEndSectionFile* file, int32_t i)
{
    // An empty file must leave here, since std::clamp needs a lower bound no greater than the
    // upper one, and the upper would be -1.
    if (file == nullptr || file->count <= 0) return;
    file->current = std::clamp(i, 0, file->count - 1);
}

// Picks the current section, sets its alpha and fills the image slots; images are drawn only from
// those slots, so it must run before FrontEnd_DrawSections. Following the focus takes precedence
// over holding, and only the timed mode advances the timer.
void FrontEnd_UpdateSections(FrontEndSectionFile* file, float dt)
{
    if (file == nullptr || file->count <= 0) return;
    const int32_t previous = file->current;
    FrontEndSection* s = &file->sections[file->current];
    if (file->followFocus) {
        FrontEnd_SetSection(file, CurrentFocus());
        s = &file->sections[file->current];
        s->alpha = file->fixedAlpha;
    } else if (!file->hold) {
        s->timer += dt;
        if (s->timer > s->displayTime) {
            // Every section shows in turn, the last one included.
            s->timer = 0.0f;
            // Wraps round: with three sections, 2 is followed by 0. A single section follows
            // itself and keeps its slots.
            file->current = (file->current + 1) % file->count;
            s = &file->sections[file->current];
        } else {
            s->alpha = SectionAlpha(*s);
        }
    } else {
        s->alpha = file->fixedAlpha;
    }
    // Needed for fixedAlpha, which comes from the caller unchecked.
    s->alpha = std::clamp(s->alpha, 0.0f, 1.0f);
    // Each slot holds its own reference: a deferred section's image is
    // loaded now, a preloaded one shared.
    if (file->current != previous) EmptySlots(file);
    for (int32_t k = 0; k < s->itemCount; ++k) {
        const FrontEndSectionItem& item = s->items[k];
        // A filled slot is kept, so an image is loaded once per showing, not once per frame.
        if (file->slots[k] != nullptr || item.imageName == nullptr) continue;
        if (s->deferLoad) {
            file->slots[k] = FrontEnd_LoadImage(item.imageName);
        } else if (item.image != nullptr) {
            // EmptySlots destroys what the slots hold, so without this extra reference it would
            // take the item's own image away.
            Sprite_AddRef(item.image);
            file->slots[k] = item.image;
        }
    }
}

// The two flags let a caller draw texts and images in separate passes.
void FrontEnd_DrawSections(FrontEndSectionFile* file, int32_t texts, int32_t images)
{
    FrontEndSection* s = file != nullptr ? FrontEnd_GetSection(file, file->current) : nullptr;
    if (s == nullptr) return;
    const float alpha = s->alpha * file->alphaFactor;
    for (int32_t k = 0; k < s->itemCount; ++k) {
        const FrontEndSectionItem& item = s->items[k];
        if (images && item.imageName != nullptr && file->slots[k] != nullptr) {
            Sprite* sprite = file->slots[k];
            // Only the alpha of the item's colour applies to an image; its red, green and blue
            // tint the text alone.
            Sprite_SetColour(sprite, 255.0f, 255.0f, 255.0f, alpha * static_cast<float>(item.colour[3]));
            const SpriteRect rect = {item.x, item.y, item.boxW, item.boxH};
            fe::DrawSprite(sprite, &rect);
        }
        // Drawn after the image, so an item's text lies over its own picture.
        if (texts && item.text != nullptr) DrawSectionText(*s, item, alpha);
    }
}
