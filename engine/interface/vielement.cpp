/*
 * Turns an element's configuration into data blocks, one per state, then moves, animates and draws
 * the element from the block of its current state. Loading parses the keys into a new block, marks
 * what they gave in its flags, and fills the gaps from a template element and from the default
 * block. A state change hands the shown values to the new block as the start of a blend; the
 * update runs callbacks and lays the element out, and rendering draws that result without laying
 * out again. The align names and visual functions are shared by all elements and have to be set
 * before elements are loaded or laid out.
 */
#include "engine/interface/vielement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "engine/shell/camera.h"
#include "engine/core/config.h"
#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/core/string.h"
#include "engine/graphics/font.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/sprite.h"
#include "engine/interface/vifrontend.h"
#include "engine/interface/viglobals.h"
#include "engine/interface/vipage.h"
#include "engine/interface/vivariable.h"

namespace {

// Divides the time inside the pulse sine of a block without "PulseTime". It shows only where the
// two ends of a value pair differ.
constexpr float kDefaultPulse = 0.1f;
constexpr float kDefaultTransition = 0.2f; // seconds, for both the Curve default and a bare "Transition"
// State changes invoke callbacks that may change states again; a
// configuration that loops that way stops at this depth.
constexpr int32_t kMaxStateNesting = 16;

// Hashes that dock and text alignments are compared with; all 0 until ViElement_InitAlignNames has
// run.
ViAlignNames g_align;
// Hooks for anims and scenes. Any of them may be null, so every call tests its hook first.
ViVisualFunctions g_visual;
// ViElement_SetState calls now in progress, counted over all elements, because a callback may
// change the state of a different element.
int32_t g_stateNesting;

// Hashes in upper case, so element, template and align names match whatever their case.
uint32_t NameHash(const char* name) { return String_Hash(name, 0, 1); }

float Time(const ViElement* e) { return e->page && e->page->owner ? e->page->owner->time : 0.0f; }

float FrameTime(const ViElement* e) { return e->page && e->page->owner ? e->page->owner->frameTime : 0.0f; }

char* Duplicate(const char* text) { return text ? Mem_StrDup(text) : nullptr; }

void Replace(char** slot, const char* text)
{
    // Copied before the old text is freed, so `text` may be the very string the slot holds.
    char* copy = Duplicate(text);
    Mem_Free(*slot);
    *slot = copy;
}

// A dynamic text's block: made once with the room of the longest text a
// text callback writes, and written over after that, so that a display
// whose text is worked out every frame never goes back to the heap.
void Rewrite(char** slot, const char* text)
{
    if (!text) {
        Mem_Free(*slot);
        *slot = nullptr;
        return;
    }
    // The block has kViTextBufferSize bytes whatever the first text's length, which is what lets
    // later, longer texts be written in place. When the allocation fails the slot stays null.
    if (!*slot) {
        if (!(*slot = static_cast<char*>(Mem_AllocAligned(kViTextBufferSize, 8)))) return;
        (*slot)[0] = '\0';
    }
    // The comparison also keeps snprintf from copying the block onto itself when `text` is the
    // slot's own string.
    if (std::strcmp(*slot, text) != 0) std::snprintf(*slot, kViTextBufferSize, "%s", text);
}

// A reference of its own to the font another block holds: named fonts are
// shared by name; the built-in font is not shared, so a new one stands in.
Font* FontReference(const Font* font)
{
    if (!font) return nullptr;
    return Font_Load((font->flags & kFontToolkit) ? font->name : nullptr);
}

// Zeroed memory: no flag set and all pointers null, which DestroyBlock and the inheriting code
// rely on.
ViStateData* NewBlock() { return static_cast<ViStateData*>(Mem_CallocAligned(sizeof(ViStateData), 8)); }

void ReleaseVisual(ViStateData* b)
{
    // The anim and scene were built on visualFrame, so they go before the frame does. Clearing the
    // flags at the end lets the block take another visual, from a key or by inheriting.
    if (b->anim && g_visual.destroyAnim) g_visual.destroyAnim(b->anim);
    if (b->scene && g_visual.destroyScene) g_visual.destroyScene(b->scene);
    b->anim = b->scene = nullptr;
    Sprite_Destroy(&b->sprite);
    Frame_Destroy(&b->visualFrame);
    Camera_DestroySub(&b->camera);
    b->flags &= ~(kViDataVisualFrame | kViDataSprite | kViDataAnim | kViDataScene);
}

void DestroyBlock(ViStateData* b)
{
    if (!b) return;
    ReleaseVisual(b);
    for (char* text : {b->textCallbackArg, b->stateInArg, b->stateUpdateArg, b->stateOutArg, b->text}) Mem_Free(text);
    // A plain free is enough, since an override holds just an offset, a size and a colour with
    // their flags. Anything it came to own would have to be released here first.
    Mem_Free(b->override);
    Font_Release(&b->font);
    Mem_Free(b);
}

// ---- Parsing ---------------------------------------------------------------

ConfigNode* FirstChild(ConfigNode* node)
{
    // The configuration is a flat list in which a child follows its parent at a greater depth; a
    // next node of equal or smaller depth means there are no children.
    return node && node->next && node->next->depth > node->depth ? node->next : nullptr;
}

// Splits a copy of `value` at `separator` (double quotes honoured) into at
// most `max` words; their number.
int32_t Split(const char* value, char* copy, char** words, int32_t max, const char* separator)
{
    // The words point into `copy`, so the caller's buffer has to outlive them. A value longer than
    // the buffer is cut, and null counts as an empty text.
    std::snprintf(copy, CONFIG_NAME_SIZE, "%s", value ? value : "");
    return std::min(String_Tokenize(copy, words, max, separator, 1), max);
}

float ToFloat(const char* text) { return static_cast<float>(std::atof(text)); }

// "a|b": the first two floats; one copies into the second.
void ParseFloatPair(const char* value, float* a, float* b)
{
    // "12|20" gives a = 12 and b = 20. "12" gives 12 for both, which leaves the pulse nothing to
    // swing between. Without a word both keep what they had.
    char copy[CONFIG_NAME_SIZE];
    char* words[2] = {};
    const int32_t n = Split(value, copy, words, 2, "|");
    if (n < 1) return;
    *a = ToFloat(words[0]);
    *b = n > 1 ? ToFloat(words[1]) : *a;
}

// "x,y|x,y": entries of exactly two parts are stored; one entry copies
// into the second.
void ParseVectorPair(const char* value, float a[2], float b[2])
{
    char copy[CONFIG_NAME_SIZE];
    char* entries[2] = {};
    const int32_t n = Split(value, copy, entries, 2, "|");
    float* out[2] = {a, b};
    for (int32_t i = 0; i < n; ++i) {
        char part[CONFIG_NAME_SIZE];
        // One place more than is wanted, so that "1,2,3" counts as three parts and is refused
        // instead of passing for two. With "10,20|30" the first entry is stored and b stays as it
        // was.
        char* xy[3];
        if (Split(entries[i], part, xy, 3, ",") == 2) {
            out[i][0] = ToFloat(xy[0]);
            out[i][1] = ToFloat(xy[1]);
        }
    }
    if (n == 1) std::memcpy(b, a, 2 * sizeof(float));
}

uint8_t ToByte(const char* text)
{
    // Out-of-range numbers stop at the ends instead of wrapping: "300" gives 255 and "-5" gives 0.
    // Text without digits gives 0.
    const long v = std::strtol(text, nullptr, 10);
    return static_cast<uint8_t>(std::clamp<long>(v, 0, 255));
}

// "r:g:b[:a]|r:g:b[:a]": alpha 255 with three parts; entries of fewer parts
// are left alone; one entry copies into the second.
void ParseColourPair(const char* value, uint8_t a[4], uint8_t b[4])
{
    char copy[CONFIG_NAME_SIZE];
    char* entries[2] = {};
    const int32_t n = Split(value, copy, entries, 2, "|");
    uint8_t* out[2] = {a, b};
    for (int32_t i = 0; i < n; ++i) {
        char part[CONFIG_NAME_SIZE];
        // "255:128:0" is stored as 255, 128, 0, 255. A fifth part is split off here and ignored,
        // so it cannot spoil the alpha.
        char* c[5];
        const int32_t parts = Split(entries[i], part, c, 5, ":");
        if (parts < 3) continue;
        for (int32_t k = 0; k < 3; ++k) out[i][k] = ToByte(c[k]);
        out[i][3] = parts > 3 ? ToByte(c[3]) : 255;
    }
    if (n == 1) std::memcpy(b, a, 4);
}

// What a key handler gets to work on. The handlers write to `block` alone, which is not yet in the
// element's blocks while its keys are parsed.
struct ParseContext {
    ViElement* element;
    ViStateData* block;
    int32_t type;
};

// Stores a callback binding and takes over the argument copy that the lookup returns; the block
// frees it later. A binding that is not found changes nothing and leaves the flag clear, so the
// block can still inherit one.
void SetBinding(ParseContext& c, const char* value, uint32_t flag, const ViCallbackRecord** slot, char** argument)
{
    char* copy;
    const ViCallbackRecord* record = ViCallback_FindBinding(value, &copy);
    if (!record) return;
    *slot = record;
    // A key given twice replaces the earlier argument, which has to be freed here.
    Mem_Free(*argument);
    *argument = copy;
    c.block->flags |= flag;
}

void KeyStateIn(ParseContext& c, const char* v)
{
    SetBinding(c, v, kViDataStateIn, &c.block->stateIn, &c.block->stateInArg);
}
void KeyStateUpdate(ParseContext& c, const char* v)
{
    SetBinding(c, v, kViDataStateUpdate, &c.block->stateUpdate, &c.block->stateUpdateArg);
}
void KeyStateOut(ParseContext& c, const char* v)
{
    SetBinding(c, v, kViDataStateOut, &c.block->stateOut, &c.block->stateOutArg);
}

void KeyPulse(ParseContext& c, const char* v)
{
    // The sine runs on time / pulseTime, so a full swing takes 2 * pi * pulseTime seconds: 0.5
    // gives about 3.14 seconds. 0 stops the pulse at the first value of each pair.
    c.block->pulseTime = ToFloat(v);
    c.block->flags |= kViDataPulse;
}

void KeyArea(ParseContext& c, const char* v)
{
    // Decides what the offset means in the layout: with a true value it places the top left
    // corner, otherwise the element's centre.
    c.block->area = static_cast<uint32_t>(String_ParseBool(v));
    c.block->flags |= kViDataArea;
}

void KeySize(ParseContext& c, const char* v)
{
    ParseVectorPair(v, c.block->sizeA, c.block->sizeB);
    // Once this bit is set, a text element is no longer sized by the width of its text.
    c.block->flags |= kViDataSize;
}

void KeyOffset(ParseContext& c, const char* v)
{
    ParseVectorPair(v, c.block->offsetA, c.block->offsetB);
    c.block->flags |= kViDataOffset;
}

void KeyColour(ParseContext& c, const char* v)
{
    ParseColourPair(v, c.block->colourA, c.block->colourB);
    c.block->flags |= kViDataColour;
}

void KeyTransition(ParseContext& c, const char* v)
{
    // The index found here is stored as the transition type, so the order has to agree with the
    // kViSnap and kViCurve constants. Only the beginning of the value is compared, which lets
    // ",time" follow the word.
    static constexpr const char* kTypes[] = {"Snap", "Linear", "Curve"};
    ViStateData* b = c.block;
    // An unknown word is left as a snap. "Curve,0.5" gives a curve of half a second, and "Linear"
    // alone takes the default time.
    b->transitionType = kViSnap;
    for (int32_t i = 0; i < 3; ++i)
        if (strncasecmp(v, kTypes[i], std::strlen(kTypes[i])) == 0) b->transitionType = i;
    const char* comma = std::strchr(v, ',');
    b->transitionTime = comma ? ToFloat(comma + 1) : kDefaultTransition;
    b->flags |= kViDataTransition;
}

void KeyPageFade(ParseContext& c, const char* v)
{
    c.block->pageFade = static_cast<uint32_t>(String_ParseBool(v));
    c.block->flags |= kViDataPageFade;
}

void KeyDepth(ParseContext& c, const char* v)
{
    const long depth = std::strtol(v, nullptr, 10);
    c.block->zDepth = static_cast<int32_t>(std::clamp<long>(depth, INT32_MIN, INT32_MAX));
    c.block->flags |= kViDataDepth;
}

void KeyFont(ParseContext& c, const char* v)
{
    // Lets go of the font from an earlier key, or of the built-in one that "TextCallback" put
    // there, before loading the named one.
    Font_Release(&c.block->font);
    c.block->font = Font_Load(v);
    c.block->flags |= kViDataFont;
}

void KeyTextHeight(ParseContext& c, const char* v)
{
    ParseFloatPair(v, &c.block->textHeightA, &c.block->textHeightB);
    c.block->flags |= kViDataTextHeight;
}

void KeySpacing(ParseContext& c, const char* v)
{
    ParseVectorPair(v, c.block->spacingA, c.block->spacingB);
    c.block->flags |= kViDataSpacing;
}

void KeyTextAlign(ParseContext& c, const char* v)
{
    c.block->textAlign = NameHash(v);
    c.block->flags |= kViDataTextAlign;
}

void KeyTextCallback(ParseContext& c, const char* v)
{
    ViStateData* b = c.block;
    char* copy;
    const ViCallbackRecord* record = ViCallback_FindBinding(v, &copy);
    if (!record) return;
    b->textCallback = record;
    Mem_Free(b->textCallbackArg);
    b->textCallbackArg = copy;
    // The shown text came from the previous callback; without it the next update starts from an
    // empty string.
    Mem_Free(b->text);
    b->text = nullptr;
    b->flags |= kViDataTextCallback;
    // Text is not drawn without a font, so the built-in one fills in. Its flag also keeps a
    // template's font out, while a "TextFont" key further down still replaces it.
    if (!b->font) {
        b->font = Font_Load(nullptr);
        b->flags |= kViDataFont;
    }
}

void KeyBlend(ParseContext& c, const char* v)
{
    // The number is handed to Sprite_SetMode as it is; any unknown word gives 0.
    c.block->blend = strcasecmp(v, "Additive") == 0 ? 2 : strcasecmp(v, "Subtractive") == 0 ? 1 : 0;
    c.block->flags |= kViDataBlend;
}

// Takes one of three forms: a ".anim" or ".lws" file, a ".bmp" or ".png" image, or a plain colour
// "r:g:b:a". The last "Visual" key wins, because whatever the block held is released first.
void KeyVisual(ParseContext& c, const char* v)
{
    ViStateData* b = c.block;
    ReleaseVisual(b);
    if (String_FindSubstring(v, ".anim") || String_FindSubstring(v, ".lws")) {
        const bool anim = String_FindSubstring(v, ".anim") != nullptr;
        const uint32_t kind = anim ? kViDataAnim : kViDataScene;
        b->flags |= kViDataVisualFrame | kind;
        b->visualFrame = Frame_Create(nullptr);
        void* visual = nullptr;
        if (anim && g_visual.loadAnim)
            visual = b->anim = g_visual.loadAnim(v, b->visualFrame);
        else if (!anim && g_visual.loadScene)
            visual = b->scene = g_visual.loadScene(v, b->visualFrame);
        // Dropping the bit keeps the flags true to what was loaded, and lets the block inherit an
        // anim or scene from its template. The frame and its bit stay, and the inherited instance
        // is then built on that frame.
        if (!visual) b->flags &= ~kind;
        return;
    }
    if (String_FindSubstring(v, ".bmp") || String_FindSubstring(v, ".png")) {
        b->sprite = Sprite_LoadImage(v);
        if (b->sprite) b->flags |= kViDataSprite;
        return;
    }
    char copy[CONFIG_NAME_SIZE];
    // Room for a fifth part, so that a text with too many is noticed and refused.
    char* parts[5];
    if (Split(v, copy, parts, 5, ":") != 4) return;
    uint8_t rgba[4];
    for (int32_t i = 0; i < 4; ++i) rgba[i] = static_cast<uint8_t>(std::atoi(parts[i]));
    b->sprite = Sprite_Create();
    if (!b->sprite) return;
    b->flags |= kViDataSprite;
    Sprite_SetColour(b->sprite, rgba[0], rgba[1], rgba[2], rgba[3]);
    // Rendering recolours the sprite from the block when the colour bit is set, so the visual's
    // own colour becomes the block's colour and takes part in fades and blends. A "Colour" key
    // read before this one is kept, and one read after it overwrites these values.
    if (!(b->flags & kViDataColour)) {
        std::memcpy(b->colourA, rgba, 4);
        std::memcpy(b->colourB, rgba, 4);
        b->flags |= kViDataColour;
    }
}

struct KeyHandler {
    const char* name;
    void (*parse)(ParseContext& c, const char* value);
};

// ViElement_ParseStateData compares these names by hash with the keys of a node. The row order
// does not matter, but the order of the keys in the configuration does, because the handlers run
// in that order.
constexpr KeyHandler kBlockKeys[] = {
    {"CallbackStateIn", KeyStateIn},
    {"CallbackStateUpdate", KeyStateUpdate},
    {"CallbackStateOut", KeyStateOut},
    {"PulseTime", KeyPulse},
    {"Area", KeyArea},
    {"Size", KeySize},
    {"Offset", KeyOffset},
    {"Colour", KeyColour},
    {"Transition", KeyTransition},
    {"PageFade", KeyPageFade},
    {"Z-Depth", KeyDepth},
    {"TextFont", KeyFont},
    {"TextHeight", KeyTextHeight},
    {"TextSpacing", KeySpacing},
    {"TextAlign", KeyTextAlign},
    {"TextCallback", KeyTextCallback},
    {"BlendMode", KeyBlend},
    {"Visual", KeyVisual},
};

// ---- Layout ----------------------------------------------------------------

struct Values {
    ViRect rect;
    float textHeight;
    float spacing[2];
    uint8_t colour[4];
};

float Lerp(float a, float b, float u) { return a + (b - a) * u; }

uint8_t LerpByte(uint8_t a, uint8_t b, float u)
{
    // The fraction is cut off, so halfway from 0 to 255 is 127. The clamp keeps the conversion to
    // a byte within its range.
    const float v = static_cast<float>(a) + (static_cast<float>(b) - static_cast<float>(a)) * u;
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

bool SameValues(const ViStateData* b, const Values& t)
{
    // Exact comparison of floats works here because SetValues copies the targets unchanged: a
    // block at rest with steady targets compares equal in the next frame.
    return b->current.x == t.rect.x && b->current.y == t.rect.y && b->current.w == t.rect.w &&
           b->current.h == t.rect.h && b->textHeight == t.textHeight && b->spacing[0] == t.spacing[0] &&
           b->spacing[1] == t.spacing[1] && std::memcmp(b->colour, t.colour, 4) == 0;
}

void SetValues(ViStateData* b, const Values& t)
{
    b->current = t.rect;
    b->textHeight = t.textHeight;
    std::memcpy(b->spacing, t.spacing, sizeof b->spacing);
    std::memcpy(b->colour, t.colour, 4);
}

void BlendValues(ViStateData* b, const Values& t, float u)
{
    // Starts from the values saved at the state change and not from the current ones; otherwise
    // the blend would add up from frame to frame and depend on the frame rate.
    b->current = ViRect{Lerp(b->from.x, t.rect.x, u), Lerp(b->from.y, t.rect.y, u), Lerp(b->from.w, t.rect.w, u),
                        Lerp(b->from.h, t.rect.h, u)};
    b->textHeight = Lerp(b->fromTextHeight, t.textHeight, u);
    for (int32_t i = 0; i < 2; ++i) b->spacing[i] = Lerp(b->fromSpacing[i], t.spacing[i], u);
    for (int32_t i = 0; i < 4; ++i) b->colour[i] = LerpByte(b->fromColour[i], t.colour[i], u);
}

// Moves the base point by the dock alignments: horizontally against the
// target's width, vertically against its height.
void Align(const ViElement* e, const ViRect& target, float w, float h, float* x, float* y)
{
    // The point comes in at the target's top left corner, so LeftIn and TopIn need no branch. For
    // a target 200 wide and an element 50 wide, Left moves x by -50, RightIn by 150 and Centre by
    // 75.
    const ViAlignNames& a = g_align;
    const uint32_t dh = e->dockH;
    if (dh == a.left)
        *x -= w;
    else if (dh == a.right)
        *x += target.w;
    else if (dh == a.rightIn)
        *x += target.w - w;
    else if (dh == a.centre)
        *x += target.w * 0.5f - w * 0.5f;
    const uint32_t dv = e->dockV;
    if (dv == a.top)
        *y -= h;
    else if (dv == a.bottom)
        *y += target.h;
    else if (dv == a.bottomIn)
        *y += target.h - h;
    else if (dv == a.centre)
        *y += target.h * 0.5f - h * 0.5f;
}

// The targets of the block for the current time, before docking moves them.
Values Targets(const ViElement* e, const ViStateData* b)
{
    const float period = (b->flags & kViDataPulse) ? b->pulseTime : kDefaultPulse;
    // Swings between 0 and 1, and every value pair below is mixed with the same p, so the pairs of
    // a block pulse in step. A period of 0 would divide by zero and gives the first values
    // instead.
    const float p = period != 0.0f ? 0.5f + 0.5f * std::sin((Time(e) + 1.0f) / period) : 0.0f;
    Values t{};
    float offset[2];
    for (int32_t i = 0; i < 2; ++i) {
        offset[i] = Lerp(b->offsetA[i], b->offsetB[i], p);
        t.spacing[i] = Lerp(b->spacingA[i], b->spacingB[i], p);
    }
    t.rect.w = Lerp(b->sizeA[0], b->sizeB[0], p);
    t.rect.h = Lerp(b->sizeA[1], b->sizeB[1], p);
    t.textHeight = Lerp(b->textHeightA, b->textHeightB, p);
    for (int32_t i = 0; i < 4; ++i)
        t.colour[i] = (b->flags & kViDataColour) ? LerpByte(b->colourA[i], b->colourB[i], p) : b->colourA[i];
    // A text element without a size of its own takes the width of its text and one text height, so
    // docking and centring follow the text as it changes.
    if (!(b->flags & kViDataSize) && (b->flags & kViDataTextCallback) && b->text && b->font) {
        t.rect.w = Font_GetTextWidth(b->font, "%s", b->text);
        t.rect.h = t.textHeight;
    }
    // Put on after the pulse, so a value set at run time stays steady where the configured pair
    // would swing.
    if (const ViStateData* o = b->override) {
        if (o->flags & kViDataOffset) std::memcpy(offset, o->offsetA, sizeof offset);
        if (o->flags & kViDataSize) {
            t.rect.w = o->sizeA[0];
            t.rect.h = o->sizeA[1];
        }
        if (o->flags & kViDataColour) std::memcpy(t.colour, o->colourA, 4);
    }
    // Comes after the override, so a colour set at run time fades with the page too. Only the
    // alpha is scaled: 200 at a factor of 0.5 becomes 100.
    if (b->pageFade && e->page && ViPage_TestFlag(e->page, kViPageFadingIn | kViPageFadingOut))
        t.colour[3] = static_cast<uint8_t>(std::clamp(t.colour[3] * ViPage_GetFadeFactor(e->page), 0.0f, 255.0f));
    t.rect.x = offset[0];
    t.rect.y = offset[1];
    return t;
}

// Moves one element to state s: the old block's out callback, the hand-over of the shown values,
// then the new block's in callback. e->state is written last, so both callbacks still find the old
// state in it. A state without a block of its own still becomes current and shows the default
// block.
void ApplyState(ViElement* e, int32_t s)
{
    ViStateData* old = ViElement_GetStateData(e);
    if (old && old->stateOut) ViCallback_Invoke(old->stateOut, old->stateOutArg, e);
    if (ViStateData* b = e->blocks[s]) {
        // What is on screen now becomes both the start of the blend and the shown value, so the
        // element moves on from where it is instead of jumping.
        if (old) {
            b->current = b->from = old->current;
            b->textHeight = b->fromTextHeight = old->textHeight;
            std::memcpy(b->spacing, old->spacing, sizeof b->spacing);
            std::memcpy(b->fromSpacing, old->spacing, sizeof b->fromSpacing);
            std::memcpy(b->colour, old->colour, 4);
            std::memcpy(b->fromColour, old->colour, 4);
        }
        // The targets are dimmed while the page fades in, so the start has to be dimmed as well.
        // An alpha of 255 at a factor of 0.2 starts from 51.
        if (b->pageFade && e->page && ViPage_TestFlag(e->page, kViPageFadingIn)) {
            const float f = ViPage_GetFadeFactor(e->page);
            b->colour[3] = static_cast<uint8_t>(std::clamp(b->colour[3] * f, 0.0f, 255.0f));
            b->fromColour[3] = static_cast<uint8_t>(std::clamp(b->fromColour[3] * f, 0.0f, 255.0f));
        }
        // A scene takes over the playing time of the old block's scene plus this frame, so it runs
        // on across the change. An anim is stepped by one frame and keeps its own position.
        const float dt = FrameTime(e);
        if (old && old->anim && b->anim && g_visual.advanceAnim)
            g_visual.advanceAnim(b->anim, dt);
        else if (old && old->scene && b->scene && g_visual.getSceneTime && g_visual.setSceneTime)
            g_visual.setSceneTime(b->scene, g_visual.getSceneTime(old->scene) + dt);
        if (b->stateIn) ViCallback_Invoke(b->stateIn, b->stateInArg, e);
    }
    e->state = s;
    // Restarts the clock of the transition, which the layout measures from this moment.
    e->stateTime = Time(e);
}

// Calls ApplyState directly, since ViElement_SetState on a member would walk the whole group
// again. A member already in that state is not left out, so its callbacks run as well.
int32_t ApplyToMember(void* entry, void* state)
{
    auto* member = *static_cast<ViElement**>(entry);
    ApplyState(member, *static_cast<int32_t*>(state));
    member->settled = 0;
    return 0;
}

void DrawVisual(ViStateData* b, const ViRect& r)
{
    int32_t got = 0;
    if (b->anim && g_visual.getAnimCamera)
        got = g_visual.getAnimCamera(b->anim, &b->cameraFrame, &b->cameraFov);
    else if (b->scene && g_visual.getSceneCamera)
        got = g_visual.getSceneCamera(b->scene, &b->cameraFrame, &b->cameraFov);
    // Without a camera from the visual or one made at load time there is nothing to draw with.
    if (!got || !b->camera) return;
    Camera_SetFov(b->camera, b->cameraFov);
    // Element rectangles are in units of a 640 by 480 screen and the camera wants fractions. A
    // rectangle of 320 by 240 at 160,120 gives a viewport at 0.25,0.25 with a size of 0.5 by 0.5.
    Camera_SetAspectRatio(b->camera, r.h / 480.0f, r.w / 640.0f);
    Camera_SetViewportRel(b->camera, r.x / 640.0f, r.y / 480.0f, r.w / 640.0f, r.h / 480.0f);
    Camera_Clear(b->camera, 0, 1);
    Camera_RenderSceneNested(b->camera, b->visualFrame, b->cameraFrame);
}

enum class Justify { Left, Centre, Right };

Justify TextJustification(const ViElement* e, const ViStateData* b)
{
    const ViAlignNames& a = g_align;
    const bool hasAlign = (b->flags & kViDataTextAlign) != 0;
    // A docked text without an alignment of its own is pushed towards the edge it is docked to: an
    // element to the left of its target ends its text at the target, one to the right starts it
    // there. Undocked text falls back to the centre.
    if (e->dockTarget && e->dockH && e->dockV) {
        if (hasAlign && b->textAlign == a.centre) return Justify::Centre;
        if (hasAlign && b->textAlign == a.left) return Justify::Left;
        if (hasAlign && b->textAlign == a.right) return Justify::Right;
        if (e->dockH == a.left || e->dockH == a.rightIn) return Justify::Right;
        if (e->dockH == a.right || e->dockH == a.leftIn) return Justify::Left;
        return Justify::Centre;
    }
    if (hasAlign && b->textAlign == a.left) return Justify::Left;
    if (hasAlign && b->textAlign == a.right) return Justify::Right;
    return Justify::Centre;
}

void DrawText(const ViElement* e, ViStateData* b, const ViRect& r)
{
    Font* font = b->font;
    // The height has to be measured at scale 1, because the font may still carry the scale of an
    // earlier draw. With a line height of 32, a text height of 24 then gives a scale of 0.75.
    Font_SetScale(font, 1.0f);
    const float lineHeight = Font_GetHeight(font);
    if (lineHeight > 0.0f) Font_SetScale(font, b->textHeight / lineHeight);
    if (b->flags & kViDataColour) Font_SetColour(font, b->colour);
    Font_SetCharacterGap(font, b->spacing[0]);
    const float y = r.y + Font_GetHeight(font);
    switch (TextJustification(e, b)) {
    case Justify::Left: Font_PrintWrapped(font, r.x, y, r.w, r.h, 0, "%s", b->text); break;
    case Justify::Centre: Font_PrintWrapped(font, r.x, y, r.w, r.h, 1, "%s", b->text); break;
    case Justify::Right: Font_PrintBoxed(font, r.x, y, r.w, r.h, 0, "%s", b->text); break;
    }
}

// Frees just the argument copy made by ViElement_AddCallback; the record itself goes with the
// list.
int32_t FreeCallbackArgument(void* entry, void*)
{
    Mem_Free(static_cast<ViElementCallback*>(entry)->argument);
    return 0;
}

int32_t LeaveGroup(void* entry, void* owner)
{
    ViElement* member = *static_cast<ViElement**>(entry);
    if (member != owner) {
        // The owner is about to destroy the list, so a member that kept these pointers would later
        // walk freed memory.
        member->groupList = nullptr;
        member->groupOwner = nullptr;
    }
    return 0;
}

int32_t DropMember(void* entry, void* element)
{
    ViElement* member = *static_cast<ViElement**>(entry);
    // The list is shared by the whole group and belongs to its owner, so a leaving member gives
    // back its entry and leaves the list alone.
    if (member == element) List_Free(member->groupList, entry);
    return 0;
}

ViStateData* CurrentBlock(ViElement* e) { return ViElement_GetStateData(e); }

// Makes the override of the current block on first use. It belongs to that one block, so a value
// set in one state is not seen in another state that has its own block. Null when there is no
// block or no memory; otherwise the result is the block itself, not its override.
ViStateData* Override(ViElement* e)
{
    ViStateData* b = CurrentBlock(e);
    if (b && !b->override) b->override = NewBlock();
    return b && b->override ? b : nullptr;
}

} // namespace

// ---- Names -----------------------------------------------------------------

void ViElement_InitAlignNames()
{
    // The order has to be that of the fields of ViAlignNames, since they are filled by position.
    g_align = ViAlignNames{NameHash("Centre"), NameHash("Left"),    NameHash("LeftIn"),
                           NameHash("Right"),  NameHash("RightIn"), NameHash("Top"),
                           NameHash("TopIn"),  NameHash("Bottom"),  NameHash("BottomIn")};
}

const ViAlignNames* ViElement_GetAlignNames() { return &g_align; }

void ViElement_SetVisualFunctions(const ViVisualFunctions* functions)
{
    // Null clears every hook. A block parsed while the loaders are missing gets no anim or scene,
    // and setting them later does not load it.
    g_visual = functions ? *functions : ViVisualFunctions{};
}

int32_t ViElement_TypeFromName(const char* text)
{
    const ViGlobals* vi = ViGlobals_Get();
    return vi ? ViGlobals_FindName(vi->elementTypeNames, kViElementTypeCount, text) : -1;
}

int32_t ViElement_StateFromName(const char* text)
{
    const ViGlobals* vi = ViGlobals_Get();
    return vi ? ViGlobals_FindName(vi->elementStateNames, kViElementStateCount, text) : -1;
}

const char* ViElement_GetStateName(int32_t state)
{
    const ViGlobals* vi = ViGlobals_Get();
    return vi && state >= 0 && state < kViElementStateCount ? vi->elementStateNames[state] : "";
}

// ---- Life ------------------------------------------------------------------

ViElement* ViElement_Create(ViPage* page, const char* name)
{
    // Adds the element at the end of the page's order, in which callers can count on creation
    // order: a template is searched for among the elements before its user. Fields not set here,
    // such as the blocks and the next link, are read later as if zero.
    if (!page) return nullptr;
    auto* e = static_cast<ViElement*>(List_Alloc(page->elements));
    if (!e) return nullptr;
    e->callbacks = List_Create(sizeof(ViElementCallback), 8);
    if (!e->callbacks) {
        // An element without a callback list is not handed out; its record goes back to the page
        // before it is linked.
        List_Free(page->elements, e);
        return nullptr;
    }
    e->tag = ViGlobals_GetElementTag();
    e->nameHash = NameHash(name);
    e->page = page;
    e->type = kViTypeNone;
    e->actionHash = NameHash("FeAction");
    if (page->lastElement)
        page->lastElement->next = e;
    else
        page->firstElement = e;
    page->lastElement = e;
    return e;
}

// Releases what the element owns, then takes it out of its group and page, and gives the record
// back last. Elements that dock to it or use it as a template hold its name hash and not a
// pointer, so they need no repair.
void ViElement_Destroy(ViElement* e)
{
    if (!e) return;
    for (ViStateData*& b : e->blocks) {
        DestroyBlock(b);
        b = nullptr;
    }
    // The argument copies have to go first, since they can be reached only through the list.
    List_ForEach(e->callbacks, FreeCallbackArgument, nullptr);
    List_Destroy(&e->callbacks);
    if (e->groupList) {
        // The group's other members stay behind: the owner takes the list
        // away from them, a member takes itself out of it.
        if (e->ownsGroup) {
            List_ForEach(e->groupList, LeaveGroup, e);
            List_Destroy(&e->groupList);
        } else {
            List_ForEach(e->groupList, DropMember, e);
        }
    }
    ViVariable_DestroyOwnedBy(e);
    ViPage* page = e->page;
    // Unlink from the page's order.
    ViElement* previous = nullptr;
    // The order is linked one way, so the element before has to be found by walking from the
    // start. It also becomes the last element when the last one is destroyed.
    for (ViElement* p = page->firstElement; p && p != e; p = p->next) previous = p;
    (previous ? previous->next : page->firstElement) = e->next;
    if (page->lastElement == e) page->lastElement = previous;
    for (ViElement** link : {&page->focus, &page->defaultElement})
        if (*link == e) *link = nullptr;
    List_Free(page->elements, e);
}

int32_t ViElement_IsElement(const void* object)
{
    // Reads the first four bytes of the object, so the tag has to stay the first field of
    // ViElement and `object` has to point to at least that much readable memory. A tag of 0
    // matches nothing.
    const uint32_t tag = ViGlobals_GetElementTag();
    return object && tag && *static_cast<const uint32_t*>(object) == tag ? 1 : 0;
}

void ViElement_SetType(ViElement* e, int32_t type)
{
    if (e) e->type = type;
}

int32_t ViElement_GetType(const ViElement* e) { return e ? e->type : kViTypeUnknown; }

void ViElement_SetGroup(ViElement* e, uint32_t groupHash)
{
    if (e) e->groupHash = groupHash;
}

void ViElement_SetTemplate(ViElement* e, uint32_t templateHash)
{
    if (e) e->templateHash = templateHash;
}

void ViElement_SetDock(ViElement* e, uint32_t target, uint32_t h, uint32_t v)
{
    if (!e) return;
    // The target is replaced in every case, while 0xFFFFFFFF for an alignment keeps the one
    // already set. The layout uses the alignments only when both are non-zero.
    e->dockTarget = target;
    if (h != 0xFFFFFFFFu) e->dockH = h;
    if (v != 0xFFFFFFFFu) e->dockV = v;
}

void ViElement_SetAction(ViElement* e, uint32_t actionHash)
{
    if (e) e->actionHash = actionHash;
}

uint32_t ViElement_GetAction(const ViElement* e) { return e ? e->actionHash : 0; }

ViPage* ViElement_GetPage(const ViElement* e) { return e ? e->page : nullptr; }

int32_t ViElement_GetZ(const ViElement* e)
{
    const ViStateData* b = ViElement_GetStateData(e);
    return b ? b->zDepth : 0;
}

int32_t ViElement_GetState(const ViElement* e) { return e ? e->state : 0; }

// Appends, so callbacks of the same index run in the order they were added. The argument is copied
// and the copy belongs to the element; the callback record is stored as a pointer and has to
// outlive it.
void ViElement_AddCallback(ViElement* e, uint32_t index, const ViCallbackRecord* callback, const char* argument)
{
    if (!e) return;
    auto* c = static_cast<ViElementCallback*>(List_Alloc(e->callbacks));
    if (!c) return;
    *c = ViElementCallback{index, e, callback, Duplicate(argument), nullptr};
    (e->lastCallback ? e->lastCallback->next : e->firstCallback) = c;
    e->lastCallback = c;
}

void ViElement_RunCallbacks(ViElement* e, uint32_t index)
{
    if (!e) return;
    // The next link is read after the callback returns, so a callback must not destroy its own
    // element. One that adds a callback of the same index sees it run in this same pass.
    for (ViElementCallback* c = e->firstCallback; c; c = c->next)
        if (c->index == index) ViCallback_Invoke(c->callback, c->argument, e);
}

// ---- Data blocks -----------------------------------------------------------

ViStateData* ViElement_ParseStateData(ViElement* e, ConfigNode* node, int32_t type, int32_t isDefault)
{
    ViStateData* b = NewBlock();
    if (!b || !e) return b;
    // Later elements draw below earlier ones unless a depth is given.
    b->zDepth = -static_cast<int32_t>(List_GetCount(e->page->elements));
    b->flags |= kViDataDepth;
    ParseContext c{e, b, type};
    for (ConfigNode* key = FirstChild(node); key; key = Config_GetNextSibling(key)) {
        const char* value = Config_GetNodeValue(key) ? Config_GetNodeValue(key) : "";
        for (const KeyHandler& h : kBlockKeys)
            if (Config_GetNodeHash(key) == String_Hash(h.name, 1, 1)) h.parse(c, value);
    }
    // Applies to the default block alone. The blocks of the other states leave the bit clear and
    // get the setting by inheriting from it.
    if (isDefault && !(b->flags & kViDataPageFade)) {
        b->pageFade = type == kViTypeDynamicText || type == kViTypePushButton || type == kViTypeToggleButton;
        b->flags |= kViDataPageFade;
    }
    // Remembers what came from parsing, before inheriting adds further bits to flags.
    b->loadedFlags = b->flags;
    return b;
}

// Copies the values named in `mask` that the source really has, and sets their bits in the target.
// Texts and fonts are taken as copies or references of the target's own, so either block can be
// destroyed without the other. Overrides and the current text are not passed on.
void ViElement_InheritStateData(ViStateData* d, const ViStateData* s, uint32_t mask)
{
    if (!d || !s) return;
    const uint32_t bits = mask & s->flags;
    auto take = [&](uint32_t bit) {
        if (!(bits & bit)) return false;
        d->flags |= bit;
        return true;
    };
    if (take(kViDataStateIn)) {
        d->stateIn = s->stateIn;
        Replace(&d->stateInArg, s->stateInArg);
    }
    if (take(kViDataStateUpdate)) {
        d->stateUpdate = s->stateUpdate;
        Replace(&d->stateUpdateArg, s->stateUpdateArg);
    }
    if (take(kViDataStateOut)) {
        d->stateOut = s->stateOut;
        Replace(&d->stateOutArg, s->stateOutArg);
    }
    if (take(kViDataArea)) d->area = s->area;
    if (take(kViDataSize)) {
        std::memcpy(d->sizeA, s->sizeA, sizeof d->sizeA);
        std::memcpy(d->sizeB, s->sizeB, sizeof d->sizeB);
    }
    if (take(kViDataOffset)) {
        std::memcpy(d->offsetA, s->offsetA, sizeof d->offsetA);
        std::memcpy(d->offsetB, s->offsetB, sizeof d->offsetB);
    }
    if (take(kViDataColour)) {
        std::memcpy(d->colourA, s->colourA, 4);
        std::memcpy(d->colourB, s->colourB, 4);
    }
    if (take(kViDataTransition)) {
        d->transitionType = s->transitionType;
        d->transitionTime = s->transitionTime;
    }
    if (take(kViDataPulse)) d->pulseTime = s->pulseTime;
    if (take(kViDataPageFade)) d->pageFade = s->pageFade;
    if (take(kViDataDepth)) d->zDepth = s->zDepth;
    if (take(kViDataFont)) {
        // The new reference is taken before the old font is released, so a font that both blocks
        // share is not dropped in between.
        Font* font = FontReference(s->font);
        Font_Release(&d->font);
        d->font = font;
    }
    if (take(kViDataTextHeight)) {
        d->textHeightA = s->textHeightA;
        d->textHeightB = s->textHeightB;
    }
    if (take(kViDataSpacing)) {
        std::memcpy(d->spacingA, s->spacingA, sizeof d->spacingA);
        std::memcpy(d->spacingB, s->spacingB, sizeof d->spacingB);
    }
    if (take(kViDataTextAlign)) d->textAlign = s->textAlign;
    if (take(kViDataTextCallback)) {
        d->textCallback = s->textCallback;
        if (!d->textCallbackArg) d->textCallbackArg = Duplicate(s->textCallbackArg);
    }
    if (take(kViDataBlend)) d->blend = s->blend;

    // A block with a visual of its own keeps it whole; going on would mix it with the frame or
    // sprite of the source.
    if (d->flags & (kViDataSprite | kViDataAnim | kViDataScene)) return;
    if (take(kViDataVisualFrame)) {
        Frame_Destroy(&d->visualFrame);
        // Each block has its own frame, so the instances below can play at their own time. It has
        // to exist before they are built on it.
        d->visualFrame = Frame_Create(nullptr);
    }
    if (take(kViDataSprite)) {
        // The sprite is shared and counted, not copied, which is why rendering sets its mode again
        // before drawing.
        Sprite_AddRef(s->sprite);
        d->sprite = s->sprite;
    }
    if (take(kViDataAnim)) {
        d->anim = g_visual.instantiateAnim ? g_visual.instantiateAnim(s->anim, d->visualFrame) : nullptr;
        // Without an instance the bit is taken back, so the flags do not promise an anim that is
        // not there.
        if (!d->anim) d->flags &= ~kViDataAnim;
    }
    if (take(kViDataScene)) {
        d->scene = g_visual.instantiateScene ? g_visual.instantiateScene(s->scene, d->visualFrame) : nullptr;
        if (!d->scene) d->flags &= ~kViDataScene;
    }
}

// Builds the block of one state. A value comes from the node first, then from the template's block
// of the same state, then from the element's own default block. State 0 therefore has to be loaded
// before the others, or they have nothing to fall back on.
void ViElement_LoadStateData(ViElement* e, ConfigNode* node, int32_t type, int32_t state)
{
    if (!e || state < 0 || state >= kViBlockCount) return;
    ViStateData* b = node ? ViElement_ParseStateData(e, node, type, state == 0) : NewBlock();
    if (!b) return;
    // Done once the new block exists, so running out of memory leaves the element with its old
    // one.
    DestroyBlock(e->blocks[state]);
    e->blocks[state] = b;

    ViElement* t = nullptr;
    if (e->templateHash)
        for (ViElement* p = e->page->firstElement; p && p != e; p = p->next)
            if (p->nameHash == e->templateHash) {
                t = p;
                break;
            }
    const ViStateData* tb = t ? t->blocks[state] : nullptr;
    if (state == 0) {
        ViElement_InheritStateData(b, tb, ~b->flags);
    } else {
        if (tb) {
            ViElement_InheritStateData(b, tb, tb->flags & ~b->flags);
            // A state that the configuration does not mention passes for loaded with whatever the
            // template's block was loaded with.
            if (!node) b->loadedFlags = tb->loadedFlags;
        }
        ViElement_InheritStateData(b, e->blocks[0], ~b->flags);
    }
    // Puts the block straight at its target, so it has a valid rectangle before the first update.
    ViElement_Layout(e, state, 0);
    // Checked after inheriting, because the anim or scene may have come from the template.
    if ((b->flags & (kViDataAnim | kViDataScene)) && !b->camera)
        b->camera = Camera_CreateSubRel(0.0f, 0.0f, b->sizeA[0] / 640.0f, b->sizeA[1] / 640.0f, 0.5f, 1400.0f);
}

// ---- States and layout -----------------------------------------------------

void ViElement_SetState(ViElement* e, int32_t s)
{
    if (!e || s < 0 || s >= kViBlockCount) return;
    // The default is a request and not a state to stay in: buttons and actions go to
    // unhighlighted, other types to inactive.
    if (s == kViStateDefault)
        s = (e->type == kViTypePushButton || e->type == kViTypeToggleButton || e->type == kViTypeAction)
                ? kViStateUnhighlighted
                : kViStateInactive;
    // Asking for the current state does nothing, so its callbacks do not run again. At the nesting
    // limit the request is dropped without a message.
    if (s == e->state || g_stateNesting >= kMaxStateNesting) return;
    ++g_stateNesting;
    // For a group, the test above looked at this element alone; its result decides for all
    // members.
    if (e->groupList) {
        List_ForEach(e->groupList, ApplyToMember, &s);
    } else {
        ApplyState(e, s);
        e->settled = 0;
    }
    --g_stateNesting;
}

// Works out where the block should be now and moves its shown values there, at once or along the
// transition. `settled` tells whether they have arrived. Nothing happens for a state without a
// block.
void ViElement_Layout(ViElement* e, int32_t state, int32_t animate)
{
    if (!e || state < 0 || state >= kViBlockCount || !e->blocks[state]) return;
    ViStateData* b = e->blocks[state];
    // Breaks docking circles. If A docks to B and B to A, the layout of B finds A marked and uses
    // A's last shown rectangle instead of calling itself without end.
    e->layingOut = 1;
    Values t = Targets(e, b);

    // Docking: the base point is the target's shown corner.
    float baseX = 0.0f, baseY = 0.0f;
    ViRect target{};
    if (ViElement* d = e->dockTarget ? ViPage_FindElement(e->page, e->dockTarget) : nullptr) {
        // The target is brought up to date first, so a docked element follows its position of this
        // frame and not the last one.
        if (!d->layingOut) ViElement_Layout(d, d->state, 1);
        if (const ViStateData* db = ViElement_GetStateData(d)) {
            target = db->current;
            baseX = target.x;
            baseY = target.y;
        }
    }
    if (e->dockH && e->dockV) {
        // Cancels the half size taken off below, because the alignments reckon with the top left
        // corner. With a target at x 100, 200 wide, and a centred element 50 wide: 100 + 25 + 75 =
        // 200, less 25 gives 175, the centred position.
        if (!b->area) {
            baseX += t.rect.w * 0.5f;
            baseY += t.rect.h * 0.5f;
        }
        Align(e, target, t.rect.w, t.rect.h, &baseX, &baseY);
    }
    t.rect.x += baseX;
    t.rect.y += baseY;
    if (!b->area) {
        t.rect.x -= t.rect.w * 0.5f;
        t.rect.y -= t.rect.h * 0.5f;
    }
    e->layingOut = 0;

    if (SameValues(b, t)) {
        e->settled = 1;
        return;
    }
    // A block without a "Transition" key still moves, on the curve and for the default time.
    int32_t type = kViCurve;
    float duration = kDefaultTransition;
    if (!animate) {
        type = kViSnap;
    } else if (b->flags & kViDataTransition) {
        type = b->transitionType;
        duration = b->transitionTime;
    }
    // A duration of 0 or less counts as finished, which also avoids the division.
    float u = duration > 0.0f ? (Time(e) - e->stateTime) / duration : 1.0f;
    if (type == kViSnap || !(u < 1.0f)) {
        SetValues(b, t);
        e->settled = 1;
        return;
    }
    // Starts fast and slows down: halfway through the time, sin(0.75) is about 0.68 of the way. At
    // the end sin(1.5) is about 0.997, and the branch above then sets the exact target.
    if (type == kViCurve) u = std::sin(1.5f * u);
    BlendValues(b, t, u);
    e->settled = 0;
}

void ViElement_Update(ViElement* e)
{
    if (!e) return;
    ViElement_RunCallbacks(e, kViElementUpdate);

    // Focus and press bindings from the last update's state to this one.
    if (e->state != e->prevState) {
        if (e->state == kViStatePressed) {
            ViElement_RunCallbacks(e, kViElementPressIn);
        } else {
            // Leaving the pressed state straight for unhighlighted runs no press-out callbacks.
            if (e->prevState == kViStatePressed && e->state != kViStateUnhighlighted)
                ViElement_RunCallbacks(e, kViElementPressOut);
            if (e->prevState == kViStateUnhighlighted && e->state == kViStateHighlighted)
                ViElement_RunCallbacks(e, kViElementFocusOut);
            if (e->prevState == kViStateHighlighted && e->state == kViStateUnhighlighted)
                ViElement_RunCallbacks(e, kViElementFocusIn);
        }
    }

    // Fetched after the callbacks above, since they may have changed the state and with it the
    // block.
    ViStateData* b = ViElement_GetStateData(e);
    if (b && e->type == kViTypeDynamicText && b->textCallback) {
        char buffer[kViTextBufferSize];
        // The callback works in this buffer, which starts as its argument or, without one, as the
        // text now shown. The text is replaced only when the callback returns 1.
        std::snprintf(buffer, sizeof buffer, "%s", b->text ? b->text : "");
        if (b->textCallbackArg) std::snprintf(buffer, sizeof buffer, "%s", b->textCallbackArg);
        if (ViCallback_InvokeText(b->textCallback, buffer, e) == 1) Rewrite(&b->text, buffer);
    }
    if (b) {
        const float dt = FrameTime(e);
        if (b->anim && g_visual.advanceAnim)
            g_visual.advanceAnim(b->anim, dt);
        else if (b->scene && g_visual.getSceneTime && g_visual.setSceneTime)
            g_visual.setSceneTime(b->scene, g_visual.getSceneTime(b->scene) + dt);
    }
    // Comes after the text callback, so an element sized by its text is measured with the new
    // text.
    ViElement_Layout(e, e->state, 1);
    e->prevState = e->state;
}

void ViElement_Render(ViElement* e)
{
    ViStateData* b = ViElement_GetStateData(e);
    if (!b) return;
    // The rectangle of the last layout; nothing is worked out here. The sprite is drawn first, the
    // anim or scene next and the text last.
    const ViRect r = b->current;
    if ((b->flags & kViDataSprite) && b->sprite) {
        Sprite_SetMode(b->sprite, b->blend);
        // Without the bit the sprite is drawn in the colour it already has.
        if (b->flags & kViDataColour)
            Sprite_SetColour(b->sprite, b->colour[0], b->colour[1], b->colour[2], b->colour[3]);
        const SpriteRect rect{r.x, r.y, r.w, r.h};
        Sprite_DrawRect(b->sprite, &rect);
    }
    if (b->anim || b->scene) DrawVisual(b, r);
    if (b->textCallback && b->font && b->text && r.w != 0.0f && r.h != 0.0f) DrawText(e, b, r);
}

// ---- Queries and run-time values -------------------------------------------

ViStateData* ViElement_GetStateData(const ViElement* e)
{
    if (!e) return nullptr;
    // A state outside the table or without a block of its own shows the default block. The result
    // is null when that is missing too.
    const int32_t s = e->state >= 0 && e->state < kViBlockCount ? e->state : 0;
    return e->blocks[s] ? e->blocks[s] : e->blocks[0];
}

void ViElement_GetRect(ViElement* e, ViRect* out)
{
    *out = ViRect{};
    if (!e) return;
    // Makes the answer valid before the element's next update. It also moves the shown values on
    // to the current time, so this is more than a plain read.
    ViElement_Layout(e, e->state, 1);
    if (const ViStateData* b = ViElement_GetStateData(e)) *out = b->current;
}

void ViElement_GetAnchor(const ViElement* e, int32_t state, float out[2])
{
    out[0] = out[1] = 0.0f;
    // Looks at exactly the given state, without falling back to the default block; a missing block
    // gives 0,0.
    const ViStateData* b = e && state >= 0 && state < kViBlockCount ? e->blocks[state] : nullptr;
    if (!b) return;
    out[0] = b->current.x;
    out[1] = b->current.y;
    // Undoes the half size that the layout took off: a rectangle at 175 that is 50 wide gives 200,
    // the centre an offset refers to.
    if (!b->area) {
        out[0] += b->current.w * 0.5f;
        out[1] += b->current.h * 0.5f;
    }
}

// At most one of the three comes back non-null, an anim before a scene and a scene before a
// sprite, and nothing for types other than kViTypeVisual. The element keeps ownership.
void ViElement_GetVisual(const ViElement* e, Sprite** sprite, void** scene, void** anim)
{
    *sprite = nullptr;
    *scene = *anim = nullptr;
    const ViStateData* b = ViElement_GetStateData(e);
    if (!b || e->type != kViTypeVisual) return;
    if (b->anim)
        *anim = b->anim;
    else if (!b->scene)
        *sprite = b->sprite;
    else
        *scene = b->scene;
}

// Puts a run-time offset over the configured one, for the current block. With null nothing is
// overridden. The result points to the block's configured offset, not to the override, so it still
// reads the old value after a call that set one.
float* ViElement_SetOffset(ViElement* e, const float* xy)
{
    ViStateData* b = Override(e);
    if (!b) return nullptr;
    if (xy) {
        std::memcpy(b->override->offsetA, xy, 2 * sizeof(float));
        b->override->flags |= kViDataOffset;
    }
    return b->offsetA;
}

// Works like ViElement_SetOffset. The override also wins over the width measured from a text.
float* ViElement_SetSize(ViElement* e, const float* wh)
{
    ViStateData* b = Override(e);
    if (!b) return nullptr;
    if (wh) {
        std::memcpy(b->override->sizeA, wh, 2 * sizeof(float));
        b->override->flags |= kViDataSize;
    }
    return b->sizeA;
}

// Works like ViElement_SetOffset. The alpha given here is still scaled while the page fades, if
// the block fades with its page.
uint8_t* ViElement_SetColour(ViElement* e, const uint8_t* rgba)
{
    ViStateData* b = Override(e);
    if (!b) return nullptr;
    if (rgba) {
        std::memcpy(b->override->colourA, rgba, 4);
        b->override->flags |= kViDataColour;
    }
    return b->colourA;
}
