// Helpers shared by the front end's files (not for other modules).
#pragma once

#include <cstdint>

#include "game/frontend/frontend.h"

struct Font;
struct SpriteRect;

namespace fe {

// Drawing, reported to the observer first. A null sprite or font, or an
// empty text, draws nothing. Texts: the font's scale and colour are set
// here; (x, y) is where Font_DrawText places the text.
void DrawSprite(Sprite* sprite, const SpriteRect* rect);
void DrawText(Font* font, float x, float y, float scale, const uint8_t colour[4], const char* text);
// Word-wrapped into a box (centred or not), or right-aligned in a box.
void DrawWrapped(Font* font, float x, float y, float w, float h, int32_t centred, float scale, const uint8_t colour[4],
                 const char* text);
void DrawBoxed(Font* font, float x, float y, float w, float h, float scale, const uint8_t colour[4], const char* text);
void ReportSound(int32_t index);

Font* PrimaryFont();
// Secondary font frame i (0..3); the primary font when there is none.
Font* SecondaryFont(int32_t i);
// The animated secondary font: frame int(total state time x 10) mod 4.
Font* AnimatedFont();
// Width of a text at a scale (the font's scale is left at `scale`).
float TextWidth(Font* font, float scale, const char* text);
float LineHeight(Font* font, float scale);

// LightWave scenes and animation controllers: a name that does not load
// gives null, which the drawing and playing code skips.
LwsScene* LoadScene(const char* name, Frame* parent, int32_t looping);
void DestroyScene(LwsScene** scene);
void AdvanceScene(LwsScene* scene, float dt);
// Camera 0 of a scene: its frame and field of view; null without one.
Frame* SceneCamera(LwsScene* scene, float* fov);
// The animation set `name` from `folder` (with its trailing backslash) under `frame`.
AnimController* LoadAnimation(const char* name, const char* folder, Frame* frame);
void DestroyAnimation(AnimController** controller);

// Frees a section file's own memory (texts, names, the section array)
// without touching its sprites; the record is left empty.
void FreeSectionMemory(FrontEndSectionFile* file);

// The current screen (null before the init or for a bad id), its focused
// item (null without items), and the return value of screen `id` (-1 for a
// bad id): what the item chosen to leave that screen returned.
FrontEndScreen* CurrentScreen();
FrontEndItem* FocusedItem(FrontEndScreen* screen);
int32_t ReturnValueOf(int32_t id);
// The game's account of screen `id` becoming current: the state it stands
// for (the podium's own, else the front end's) when that changed, then the
// screen's name.
void ReportScreen(int32_t id);
// User string i of an item, "" when it has none.
const char* UserString(const FrontEndItem* item, int32_t i);
// The current screen's text file shows the section of its focus index.
void SectionFollowsFocus();

// Owned strings.
char* Dup(const char* text);
void Free(char** text);

} // namespace fe
