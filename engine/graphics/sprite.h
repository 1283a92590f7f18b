// 2D screen sprites: images drawn on the screen (interface images,
// backgrounds, logos, full-screen fades). A sprite is loaded from an image
// file, created blank (a coloured rectangle), or shows what a camera
// rendered (captured into a camera texture, optionally softened by a blur);
// sprites live in one pool and are shared by name with reference counts.
//
// Positions and sizes are in the 640 x 480 layout and scaled to the screen
// size given to Sprite_Open (the layout flag is set at open). Drawing goes
// through immediate-mode 2D and must happen inside a camera update.
#pragma once

#include <cstdint>

#include "engine/core/list.h"
#include "engine/core/namedlist.h"

struct GrCamera;
struct GrFrame;
struct GrTexture;
struct GrImage;
struct GrRaster;

// Sprite flags.
enum : uint32_t {
    kSpriteFlagImage = 1,    // loaded from an image file
    kSpriteFlagBlank = 4,    // a plain coloured rectangle
    kSpriteFlagBmpAlpha = 8, // the image came from a .bmp file (32-bit raster)
    kSpriteFlagCamera = 16,  // shows what its source camera rendered
};

// Blend modes (source / destination factor).
enum : int32_t {
    kSpriteModeAlpha = 0,    // source alpha / inverse source alpha
    kSpriteModeDarken = 1,   // zero / inverse source colour
    kSpriteModeAdd = 2,      // one / one
    kSpriteModeMultiply = 3, // zero / source colour
};

inline constexpr int32_t kSpriteMaxParts = 8;
inline constexpr int32_t kSpriteMaxFrames = 16;

// One drawn piece of a sprite: its size and its offset from the position
// given to Sprite_DrawAt, in layout units.
struct SpritePart {
    float w, h;
    float x, y;
};

// A rectangle in layout units (pixels when the layout flag is clear).
struct SpriteRect {
    float x, y, w, h;
};

// Pooled record; entries come zeroed from the pool.
struct Sprite {
    uint32_t flags;                           // kSpriteFlag*
    int32_t mode;                             // kSpriteMode*
    GrTexture* texture;                       // owned; destroying it also drops its raster
    GrImage* image;                           // owned when set
    GrRaster* raster;                         // what the sprite draws from; owned
    GrRaster* frameRasters[kSpriteMaxFrames]; // owned; only without a texture
    uint8_t frameCount;
    int32_t width; // pixels of the source image (1 for a blank sprite)
    int32_t height;
    SpritePart parts[kSpriteMaxParts];
    int32_t partCount;
    uint32_t colour;       // 0xAARRGGBB of the corners
    uint32_t secondColour; // 0xAARRGGBB of the centre
    // Camera sprites only.
    GrCamera* sourceCamera; // not owned
    int32_t reducedWidth;   // size the blur works at; 0 without a blur
    int32_t reducedHeight;
    GrCamera* filterCamera; // owned, with its frame: draws the blur passes
    GrFrame* filterFrame;
    GrRaster* filterRasters[2]; // owned camera textures of the reduced size
};

// Opens the module for a screen (work) size in pixels: the pool, the name
// list, the layout flag set. An open module is closed first.
void Sprite_Open(float width, float height);
// The screen (work) size the layout is scaled to from now on (a window the
// player resized); sprites keep their layout positions and sizes.
void Sprite_SetScreenSize(float width, float height);

// Closes the module. Sprites still alive have their rendering objects
// destroyed; every handle to them is then invalid.
void Sprite_Close();

// The pool and the name list (null while closed).
ObjectList* Sprite_GetList();
NamedList* Sprite_GetNameList();

// The sprite listed under `name` (one more reference), or a new one read
// from the image file `name` (".bmp" appended when the name has no
// extension). Its raster has the image's size, 32-bit for a .bmp file, and
// is halved (each side at least 1) while a side is larger than the device's
// largest texture; width and height stay the image's. Null when the module
// is closed, the name is null, empty or longer than 255 characters, or the
// image cannot be read or made into a raster.
Sprite* Sprite_LoadImage(const char* name);

// A blank sprite: 1 x 1, white, listed without a name. Null when the module
// is closed or the pool is exhausted.
Sprite* Sprite_Create();

// A sprite (kSpriteFlagImage | kSpriteFlagBmpAlpha | kSpriteFlagCamera)
// showing what `camera` renders: a camera texture of the size of the
// camera's raster, listed without a name, filled by Sprite_CaptureCamera.
// With `level` > 0 every capture is blurred at the size divided by
// 2^(level - 1) (each side at least 1), through a camera and two rasters of
// that size of the sprite's own. Null when the module is closed, the camera
// has no raster, or a raster or camera cannot be made.
Sprite* Sprite_CreateFromCamera(GrCamera* camera, int32_t level);

// Copies the source camera's raster into the sprite's; with a blur, draws it
// reduced into the first blur raster, runs eight passes between the two
// blur rasters, each blending the picture with itself one texel over (right,
// down, left, up, twice), and draws the result back over the sprite's raster
// with alpha blending. Runs outside any camera update, after the source
// camera rendered. Other sprites are ignored.
void Sprite_CaptureCamera(Sprite* sprite);

// One more reference (a null or unknown sprite is ignored).
void Sprite_AddRef(Sprite* sprite);

// Drops a reference; the last one destroys the sprite's image, raster,
// texture or per-frame rasters and frees the record. The handle is cleared in
// every case; a null handle, a null sprite or one the module does not know
// only clears.
void Sprite_Destroy(Sprite** sprite);

// Stores the blend mode (kSpriteMode*; other values draw as kSpriteModeAlpha).
// Returns the sprite (null for null).
Sprite* Sprite_SetMode(Sprite* sprite, int32_t mode);

// Size in pixels; 0 for null.
int32_t Sprite_GetWidth(const Sprite* sprite);
int32_t Sprite_GetHeight(const Sprite* sprite);
// Both at once; either out pointer may be null; 0s for a null sprite.
void Sprite_GetSize(const Sprite* sprite, int32_t* width, int32_t* height);

// Components 0..255, clamped to that range and truncated. SetColour sets
// both colours; SetSecondColour only the centre's. SetAlpha sets the alpha
// of both colours, SetSecondAlpha the centre's. Null sprites are ignored.
void Sprite_SetColour(Sprite* sprite, float r, float g, float b, float a);
void Sprite_SetSecondColour(Sprite* sprite, float r, float g, float b, float a);
void Sprite_SetAlpha(Sprite* sprite, float a);
void Sprite_SetSecondAlpha(Sprite* sprite, float a);

// Draws part 0 stretched over `rect` (null: the whole screen). A null sprite
// draws nothing.
void Sprite_DrawRect(Sprite* sprite, const SpriteRect* rect);

// Draws every part at (x, y) plus its offset, at its own size. With
// `wrapNegative` a negative x counts from the right edge and a negative y
// from the bottom (640 and 480 in the layout, else the screen size).
void Sprite_DrawAt(Sprite* sprite, float x, float y, int32_t wrapNegative);

#ifdef VOST_VALIDATE
// Checks the module against its invariants: every pooled sprite has exactly
// one name-list entry with at least one reference and every entry holds a
// pooled sprite; part and frame counts within their arrays; the last drawn
// sprite is null or pooled. Aborts naming the broken rule.
void Sprite_Validate();
#endif
