/*
 * Loads pictures from image files or takes them from a camera's frame buffer, and draws them as
 * blended two-dimensional fans in screen pixels. The state lives from Sprite_Open to Sprite_Close:
 * a pool holds the sprites and a name list counts the references to them, and the two must agree.
 * Loading and creation go through NewSprite and end by listing the sprite; Sprite_Destroy gives a
 * reference back and, once the list lets the sprite go, frees its render objects and then its pool
 * slot. A camera sprite has no picture until Sprite_CaptureCamera copies one, blurred if asked.
 * The draw calls scale layout units to pixels and hand the rectangle to DrawFan.
 */
#include "engine/graphics/sprite.h"

#include "engine/core/file.h"
#include "engine/core/mem.h"
#include "render/core/camera.h"
#include "render/core/engine.h"
#include "render/core/filesys.h"
#include "render/core/frame.h"
#include "render/core/image.h"
#include "render/core/immediate.h"
#include "render/core/raster.h"
#include "render/core/texture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#ifdef VOST_VALIDATE
#define SPRITE_VALIDATE() Sprite_Validate()
#else
// Without validation the macro is still an expression, so a call to it needs its semicolon in both
// builds.
#define SPRITE_VALIDATE() ((void)0)
#endif

namespace {

constexpr float kLayoutWidth = 640.0f;
constexpr float kLayoutHeight = 480.0f;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
// Four triangles of three vertices each, with no vertex shared, since DrawFan submits a plain
// triangle list.
constexpr int32_t kFanVertices = 12;
constexpr size_t kMaxNameLength = 255;

// Module data: from Sprite_Open to Sprite_Close.
struct SpriteModule {
    // Null while the module is closed; loading, creation and drawing test it and do nothing then.
    ObjectList* pool;
    GrIm2DVertex* scratch; // the fan being drawn, made on the first draw
    Sprite* lastDrawn;     // cleared whenever a sprite is destroyed
    NamedList* names;
    // When 0, the scale is 1 and coordinates are taken as screen pixels.
    int32_t layout; // 1: rectangles in the 640 x 480 layout
    float screenWidth;
    float screenHeight;
};

SpriteModule module;

// Source and destination factors of each blend mode.
struct Blend {
    int32_t src;
    int32_t dest;
};
// Indexed by the sprite's mode, so the order has to follow the kSpriteMode values. Darken keeps
// destination x (1 - source): a source of 0.25 over 0.8 leaves 0.6. The factors of the last three
// modes do not use source alpha, so changing a sprite's alpha does not alter their blend.
constexpr Blend kBlends[] = {
    {grBLENDSRCALPHA, grBLENDINVSRCALPHA}, // kSpriteModeAlpha
    {grBLENDZERO, grBLENDINVSRCCOLOR},     // kSpriteModeDarken
    {grBLENDONE, grBLENDONE},              // kSpriteModeAdd
    {grBLENDZERO, grBLENDSRCCOLOR},        // kSpriteModeMultiply
};

// Render states are passed as pointers; integer values travel inside the pointer itself.
void* Word(intptr_t value) { return reinterpret_cast<void*>(value); }

// Takes colour parts in the range 0 to 255, not 0 to 1, and drops the fraction: 127.9 gives 127,
// and 300 gives 255.
uint8_t Component(float value)
{
    // NaN and negatives go to 0; the comparison form keeps NaN out.
    if (!(value > 0.0f)) return 0;
    // The limit comes before the cast because converting a float beyond the range of uint8_t is
    // undefined.
    return static_cast<uint8_t>(std::min(value, 255.0f));
}

// Alpha goes in the top byte, then red, green and blue: (255, 128, 0, 255) becomes 0xFFFF8000.
uint32_t Pack(float r, float g, float b, float a)
{
    return uint32_t{Component(a)} << 24 | uint32_t{Component(r)} << 16 | uint32_t{Component(g)} << 8 |
           uint32_t{Component(b)};
}

// Replaces the top byte alone: 0xFFFF8000 with alpha 64 becomes 0x40FF8000.
uint32_t WithAlpha(uint32_t colour, float a) { return (colour & 0x00FFFFFFu) | uint32_t{Component(a)} << 24; }

// The blur's camera and rasters of a camera sprite.
void ReleaseFilter(Sprite* sprite)
{
    // The camera only borrows its target, so it is detached first; the blur rasters are destroyed
    // on their own below. The camera goes before the frame it is attached to.
    if (sprite->filterCamera) {
        sprite->filterCamera->frameBuffer = nullptr;
        sprite->filterCamera->zBuffer = nullptr;
        GrCameraDestroy(sprite->filterCamera);
    }
    if (sprite->filterFrame) GrFrameDestroy(sprite->filterFrame);
    // Empty slots are skipped because MakeFilter may have stopped halfway. Taking the slot by
    // reference lets it be cleared, so a second call finds nothing to destroy.
    for (GrRaster*& raster : sprite->filterRasters) {
        if (raster) GrRasterDestroy(raster);
        raster = nullptr;
    }
    sprite->filterCamera = nullptr;
    sprite->filterFrame = nullptr;
}

// Releases what a sprite holds of the rendering library. A texture owns its
// raster: when the sprite's raster is the texture's, only the texture
// destroys it.
void ReleaseRenderObjects(Sprite* sprite)
{
    ReleaseFilter(sprite);
    if (sprite->image) GrImageDestroy(sprite->image);
    // Worked out before anything is destroyed, since it reads the texture.
    const bool rasterInTexture = sprite->texture && sprite->texture->raster == sprite->raster;
    if (sprite->raster && !rasterInTexture) GrRasterDestroy(sprite->raster);
    if (sprite->texture) {
        GrTextureDestroy(sprite->texture);
    } else {
        // Without a texture the sprite's frame rasters are destroyed here. One that is also the
        // main raster went a few lines above, so it is skipped rather than destroyed twice.
        for (GrRaster* frame : sprite->frameRasters) {
            if (frame && frame != sprite->raster) GrRasterDestroy(frame);
        }
    }
    sprite->image = nullptr;
    sprite->raster = nullptr;
    sprite->texture = nullptr;
    std::fill(std::begin(sprite->frameRasters), std::end(sprite->frameRasters), nullptr);
}

// Takes a slot from the pool but does not list it; the caller does that once the sprite is
// complete. Fields not set here stay as List_Alloc delivers them, and ReleaseRenderObjects tests
// their pointers, so a slot has to arrive zeroed.
Sprite* NewSprite(uint32_t flags, int32_t width, int32_t height)
{
    auto* sprite = static_cast<Sprite*>(List_Alloc(module.pool));
    if (!sprite) return nullptr;
    sprite->flags = flags;
    sprite->width = width;
    sprite->height = height;
    // A single part covering the whole picture at offset 0, so Sprite_DrawAt places the picture's
    // top left corner at the given point.
    sprite->parts[0] = SpritePart{static_cast<float>(width), static_cast<float>(height), 0.0f, 0.0f};
    sprite->partCount = 1;
    sprite->colour = kWhite;
    sprite->secondColour = kWhite;
    return sprite;
}

// The extension of a file name (from its last dot, in the last path part),
// or null.
const char* Extension(const char* name)
{
    const char* dot = std::strrchr(name, '.');
    if (!dot) return nullptr;
    const char* slash = std::strrchr(name, '\\');
    const char* forward = std::strrchr(name, '/');
    // A dot before the last separator belongs to a folder: "set.v2/logo" has no extension.
    if ((slash && slash > dot) || (forward && forward > dot)) return nullptr;
    return dot;
}

// Compares without regard to case. The loop includes the terminator, so ".bmpx" fails at its last
// character, and a shorter extension fails at its own terminator before anything past it is read.
bool IsBmp(const char* extension)
{
    static constexpr char kBmp[] = ".bmp";
    for (size_t i = 0; i < sizeof kBmp; ++i) {
        char c = extension[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kBmp[i]) return false;
    }
    return true;
}

// The texture raster for an image: the image's size halved until both sides
// fit the device; the image is brought to that size first so the raster is
// written from pixels of its own size.
GrRaster* MakeRaster(GrImage* image, bool bmp)
{
    int32_t width = image->width;
    int32_t height = image->height;
    const int32_t largest = GrEngineGetMaxTextureSize();
    // Both sides are halved together to keep the proportions: 2048 x 1024 on a device limit of
    // 1024 becomes 1024 x 512. A side never falls below 1, and a limit of 0 or less leaves the
    // size alone.
    while (largest > 0 && (width > largest || height > largest)) {
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
    }
    GrImage* source = image;
    GrImage* reduced = nullptr;
    if (width != image->width || height != image->height) {
        reduced = GrImageCreateResample(image, width, height);
        if (!reduced) return nullptr;
        source = reduced;
    }

    int32_t depth = 32;
    int32_t flags = grRASTERTYPETEXTURE | grRASTERFORMAT8888;
    int32_t chosenWidth = 0;
    int32_t chosenHeight = 0;
    // A BMP always gets the 32-bit format with alpha set above; for other images the library
    // picks. Only the depth and flags of its answer are used, because the raster has to keep the
    // size of the source pixels.
    if (!bmp && !GrImageFindRasterFormat(source, grRASTERTYPETEXTURE, &chosenWidth, &chosenHeight, &depth, &flags)) {
        if (reduced) GrImageDestroy(reduced);
        return nullptr;
    }
    GrRaster* raster = GrRasterCreate(width, height, depth, flags);
    if (raster && !GrRasterSetFromImage(raster, source)) {
        GrRasterDestroy(raster);
        raster = nullptr;
    }
    // Only the resampled copy is freed here; the image passed in stays the caller's.
    if (reduced) GrImageDestroy(reduced);
    return raster;
}

void SetRenderStates(const Sprite* sprite)
{
    // Sprite_SetMode stores any number, so the table index is checked here; a mode outside the
    // table draws as plain alpha.
    const int32_t mode =
        sprite->mode >= 0 && sprite->mode < static_cast<int32_t>(std::size(kBlends)) ? sprite->mode : kSpriteModeAlpha;
    GrRenderStateSet(grRENDERSTATETEXTUREFILTER, Word(grFILTERLINEAR));
    GrRenderStateSet(grRENDERSTATETEXTURERASTER, sprite->raster);
    GrRenderStateSet(grRENDERSTATECULLMODE, Word(grCULLMODECULLNONE));
    GrRenderStateSet(grRENDERSTATEVERTEXALPHAENABLE, Word(1));
    GrRenderStateSet(grRENDERSTATEFOGENABLE, Word(0));
    GrRenderStateSet(grRENDERSTATESRCBLEND, Word(kBlends[mode].src));
    GrRenderStateSet(grRENDERSTATEDESTBLEND, Word(kBlends[mode].dest));
    // With depth testing and writing off, sprites cover one another in the order they are drawn.
    // These states stay set after the draw.
    GrRenderStateSet(grRENDERSTATEZTESTENABLE, Word(0));
    GrRenderStateSet(grRENDERSTATEZWRITEENABLE, Word(0));
}

// Draws the sprite into a screen-pixel rectangle as four triangles fanning
// from its centre. The centre takes the second colour and the middle of the
// texture, the corners the first colour and the texture's corners, so a
// second colour other than the first shades from the edges to the middle.
void DrawFan(Sprite* sprite, float x, float y, float w, float h)
{
    // Made once and kept until Sprite_Close. When memory runs out nothing is drawn, and the next
    // draw tries again.
    if (!module.scratch) {
        module.scratch = static_cast<GrIm2DVertex*>(Mem_AllocAligned(sizeof(GrIm2DVertex) * kFanVertices, 16));
        if (!module.scratch) return;
    }
    const float z = GrIm2DGetNearScreenZ();
    const GrIm2DVertex centre = {x + w * 0.5f, y + h * 0.5f, z, 1.0f, sprite->secondColour, 0.5f, 0.5f};
    const GrIm2DVertex corners[4] = {
        {x, y, z, 1.0f, sprite->colour, 0.0f, 0.0f},
        {x + w, y, z, 1.0f, sprite->colour, 1.0f, 0.0f},
        {x + w, y + h, z, 1.0f, sprite->colour, 1.0f, 1.0f},
        {x, y + h, z, 1.0f, sprite->colour, 0.0f, 1.0f},
    };
    // Triangle i joins the centre with corners i and i + 1; the remainder closes the fan, so the
    // last triangle uses corners 3 and 0. A rectangle at (0, 0) of 100 x 50 has its centre at (50,
    // 25).
    for (int32_t i = 0; i < 4; ++i) {
        module.scratch[i * 3] = centre;
        module.scratch[i * 3 + 1] = corners[i];
        module.scratch[i * 3 + 2] = corners[(i + 1) % 4];
    }
    SetRenderStates(sprite);
    GrIm2DRenderPrimitive(grPRIMTYPETRILIST, module.scratch, kFanVertices);
    module.lastDrawn = sprite;
}

// The blur's camera and its two rasters of the reduced size.
bool MakeFilter(Sprite* sprite, int32_t level)
{
    // Level 1 keeps the full size and each further level halves it: a width of 640 at level 3
    // becomes 640 >> 2 = 160. The cap of 30 keeps the shift valid for a 32-bit value. The caller
    // passes only levels above 0.
    const int32_t shift = std::min(level - 1, 30);
    sprite->reducedWidth = std::max(sprite->width >> shift, 1);
    sprite->reducedHeight = std::max(sprite->height >> shift, 1);
    sprite->filterCamera = GrCameraCreate();
    sprite->filterFrame = GrFrameCreate();
    // A failure leaves whatever was already made in the sprite; the caller frees it with
    // ReleaseRenderObjects.
    if (!sprite->filterCamera || !sprite->filterFrame) return false;
    GrCameraSetFrame(sprite->filterCamera, sprite->filterFrame);
    sprite->filterCamera->zBuffer = nullptr;
    for (GrRaster*& raster : sprite->filterRasters) {
        raster = GrRasterCreate(sprite->reducedWidth, sprite->reducedHeight, 0, grRASTERTYPECAMERATEXTURE);
        if (!raster) return false;
    }
    return true;
}

// Draws `source` stretched over `target` (a camera texture) through the
// sprite's blur camera, blending by alpha: whole and opaque, then, when
// `shift` is set, again one pixel over by (dx, dy) at half alpha, which
// averages every pixel with its neighbour.
void FilterPass(Sprite* sprite, GrRaster* source, GrRaster* target, bool shift, float dx, float dy)
{
    GrCamera* camera = sprite->filterCamera;
    camera->frameBuffer = target;
    if (!GrCameraBeginUpdate(camera)) return;
    const float w = static_cast<float>(target->width);
    const float h = static_cast<float>(target->height);
    // At equal sizes pixels map one to one, so nearest sampling copies them unmixed; linear
    // filtering is for the passes that shrink or enlarge.
    const bool sameSize = source->width == target->width && source->height == target->height;
    GrRenderStateSet(grRENDERSTATETEXTUREFILTER, Word(sameSize ? grFILTERNEAREST : grFILTERLINEAR));
    GrRenderStateSet(grRENDERSTATETEXTURERASTER, source);
    GrRenderStateSet(grRENDERSTATECULLMODE, Word(grCULLMODECULLNONE));
    GrRenderStateSet(grRENDERSTATEZTESTENABLE, Word(0));
    GrRenderStateSet(grRENDERSTATEZWRITEENABLE, Word(0));
    GrRenderStateSet(grRENDERSTATEFOGENABLE, Word(0));
    GrRenderStateSet(grRENDERSTATEVERTEXALPHAENABLE, Word(1));
    GrRenderStateSet(grRENDERSTATESRCBLEND, Word(grBLENDSRCALPHA));
    GrRenderStateSet(grRENDERSTATEDESTBLEND, Word(grBLENDINVSRCALPHA));
    const float z = GrIm2DGetNearScreenZ();
    // The quad always has the target's size and spans the whole source texture, which is what
    // stretches one over the other. The corners run in zigzag order, as a strip needs.
    const auto draw = [&](float x, float y, uint32_t colour) {
        GrIm2DVertex quad[4] = {
            {x, y, z, 1.0f, colour, 0.0f, 0.0f},
            {x + w, y, z, 1.0f, colour, 1.0f, 0.0f},
            {x, y + h, z, 1.0f, colour, 0.0f, 1.0f},
            {x + w, y + h, z, 1.0f, colour, 1.0f, 1.0f},
        };
        GrIm2DRenderPrimitive(grPRIMTYPETRISTRIP, quad, 4);
    };
    draw(0.0f, 0.0f, kWhite);
    // 0x80 is an alpha of about one half: a neighbour of 200 laid over a pixel of 100 leaves about
    // 150.
    if (shift) draw(dx, dy, 0x80FFFFFFu);
    GrCameraEndUpdate(camera);
    camera->frameBuffer = nullptr;
}

// On a screen 1280 pixels wide the factor is 2, so a layout x of 320 lands on pixel 640. Width and
// height scale separately, so a screen that is not 4:3 stretches the layout.
float ScaleX() { return module.layout ? module.screenWidth / kLayoutWidth : 1.0f; }

float ScaleY() { return module.layout ? module.screenHeight / kLayoutHeight : 1.0f; }

} // namespace

void Sprite_Open(float width, float height)
{
    // Opening again releases the earlier sprites first; pointers to them are then no longer valid.
    if (module.pool) Sprite_Close();
    module = SpriteModule{};
    module.pool = List_Create(sizeof(Sprite), alignof(Sprite));
    module.names = NamedList_Create();
    // Either both lists exist or neither does, so testing the pool alone is enough elsewhere.
    if (!module.pool || !module.names) {
        List_Destroy(&module.pool);
        NamedList_Destroy(&module.names);
        return;
    }
    module.layout = 1;
    module.screenWidth = width;
    module.screenHeight = height;
}

void Sprite_SetScreenSize(float width, float height)
{
    // A size of zero or less is ignored and the last one kept.
    if (!module.pool || width <= 0.0f || height <= 0.0f) return;
    module.screenWidth = width;
    module.screenHeight = height;
}

void Sprite_Close()
{
    if (module.scratch) Mem_Free(module.scratch);
    module.scratch = nullptr;
    // Sprites nobody destroyed would keep device textures alive past the
    // pool that holds their only handles.
    uint32_t count = 0;
    // Walks a separate array of the live sprites and releases them whatever their reference
    // counts. This must come before the pool is destroyed.
    if (void** live = List_ToArray(module.pool, &count)) {
        for (uint32_t i = 0; i < count; ++i) ReleaseRenderObjects(static_cast<Sprite*>(live[i]));
        Mem_Free(live);
    }
    NamedList_Destroy(&module.names);
    List_Destroy(&module.pool);
    module = SpriteModule{};
}

ObjectList* Sprite_GetList() { return module.pool; }

NamedList* Sprite_GetNameList() { return module.names; }

Sprite* Sprite_LoadImage(const char* name)
{
    if (!module.pool || !name || !*name) return nullptr;
    // Looked up under the name as given, before any extension is added, which is also the name the
    // sprite is listed under below.
    if (auto* listed = static_cast<Sprite*>(NamedList_Find(module.names, name, nullptr))) return listed;

    const size_t length = std::strlen(name);
    if (length > kMaxNameLength) return nullptr;
    // Room for 255 characters, the four of ".bmp" and the terminator.
    char fileName[kMaxNameLength + 5];
    std::memcpy(fileName, name, length + 1);
    const char* extension = Extension(name);
    if (!extension) {
        std::memcpy(fileName + length, ".bmp", 5);
        extension = fileName + length;
    }
    const bool bmp = IsBmp(extension);

    GrImage* image = GrImageRead(fileName);
    if (!image) {
        // A picture that does not read has told why (its reader's line); one
        // that is not there is told of here.
        const GrFileFunctions* files = GrFileSystemGetInterface();
        // The test for the file only chooses the wording of the message; the load has failed
        // either way.
        const bool there = files != nullptr && files->exists != nullptr && files->exists(fileName);
        if (File_TellOnce(fileName))
            std::fprintf(stderr, "%s: %s %s; it is not drawn\n", __func__, fileName,
                         there ? "does not read" : "is missing");
        return nullptr;
    }
    GrRaster* raster = MakeRaster(image, bmp);
    // The sprite keeps the picture's own size even when MakeRaster shrank the pixels: a 2048-wide
    // picture on a 1024 device still measures 2048. Texture coordinates run from 0 to 1, so
    // drawing does not notice.
    const int32_t width = image->width;
    const int32_t height = image->height;
    GrImageDestroy(image);
    if (!raster) return nullptr;

    Sprite* sprite = NewSprite(kSpriteFlagImage | (bmp ? kSpriteFlagBmpAlpha : 0u), width, height);
    if (!sprite) {
        GrRasterDestroy(raster);
        return nullptr;
    }
    sprite->raster = raster;
    NamedList_Add(module.names, name, sprite, 0);
    SPRITE_VALIDATE();
    return sprite;
}

// Makes a sprite of size 1 x 1 with no raster, listed without a name. It draws from its colours,
// and Sprite_DrawRect can give it any size.
Sprite* Sprite_Create()
{
    if (!module.pool) return nullptr;
    Sprite* sprite = NewSprite(kSpriteFlagBlank, 1, 1);
    if (sprite) NamedList_Add(module.names, nullptr, sprite, 0);
    SPRITE_VALIDATE();
    return sprite;
}

Sprite* Sprite_CreateFromCamera(GrCamera* camera, int32_t level)
{
    if (!module.pool || !camera || !camera->frameBuffer) return nullptr;
    const GrRaster* source = camera->frameBuffer;
    // The raster matches the frame buffer's size at this moment; its content comes later from
    // Sprite_CaptureCamera.
    GrRaster* raster = GrRasterCreate(source->width, source->height, 0, grRASTERTYPECAMERATEXTURE);
    if (!raster) return nullptr;
    Sprite* sprite =
        NewSprite(kSpriteFlagImage | kSpriteFlagBmpAlpha | kSpriteFlagCamera, source->width, source->height);
    if (!sprite) {
        GrRasterDestroy(raster);
        return nullptr;
    }
    sprite->raster = raster;
    // Borrowed: releasing the sprite does not destroy this camera, so it has to outlive the
    // captures.
    sprite->sourceCamera = camera;
    // The sprite is not listed yet, so it goes straight back to the pool instead of through
    // Sprite_Destroy.
    if (level > 0 && !MakeFilter(sprite, level)) {
        ReleaseRenderObjects(sprite);
        List_Free(module.pool, sprite);
        return nullptr;
    }
    NamedList_Add(module.names, nullptr, sprite, 0);
    SPRITE_VALIDATE();
    return sprite;
}

void Sprite_CaptureCamera(Sprite* sprite)
{
    if (!sprite || !(sprite->flags & kSpriteFlagCamera) || !sprite->sourceCamera || !sprite->raster) return;
    GrRaster* source = sprite->sourceCamera->frameBuffer;
    if (!source) return;
    // Makes the sprite's raster the drawing target, so that the frame buffer is copied into it.
    GrRasterPushContext(sprite->raster);
    GrRasterRenderFast(source, 0, 0);
    GrRasterPopContext();
    if (!sprite->filterCamera) return;

    // Reduced, blurred back and forth, and drawn back at the full size.
    GrRaster* const* blur = sprite->filterRasters;
    FilterPass(sprite, sprite->raster, blur[0], false, 0.0f, 0.0f);
    constexpr float kSteps[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    // The two rasters swap roles on each pass: pass 0 reads the first and writes the second, pass
    // 7 does the reverse. The number of passes must stay even, since the last draw reads the first
    // raster. The steps go right, down, left and up, twice, so the half-pixel drifts cancel out
    // and the picture stays in place.
    for (int32_t pass = 0; pass < 8; ++pass)
        FilterPass(sprite, blur[pass % 2], blur[(pass + 1) % 2], true, kSteps[pass % 4][0], kSteps[pass % 4][1]);
    FilterPass(sprite, blur[0], sprite->raster, false, 0.0f, 0.0f);
}

void Sprite_AddRef(Sprite* sprite)
{
    if (module.names) NamedList_AddRef(module.names, sprite);
}

// Clears the caller's pointer even when other references keep the sprite alive.
void Sprite_Destroy(Sprite** handle)
{
    if (!handle) return;
    Sprite* sprite = *handle;
    *handle = nullptr;
    if (!sprite || !module.names) return;
    // Cleared before the release, whichever sprite this is, so it can never point to a freed slot.
    module.lastDrawn = nullptr;
    if (!NamedList_Release(module.names, sprite)) return;
    ReleaseRenderObjects(sprite);
    // Last, because the slot holds the only handles to the render objects.
    List_Free(module.pool, sprite);
    SPRITE_VALIDATE();
}

// Returns the sprite it was given, null included, so the call can be nested in another.
Sprite* Sprite_SetMode(Sprite* sprite, int32_t mode)
{
    if (sprite) sprite->mode = mode;
    return sprite;
}

int32_t Sprite_GetWidth(const Sprite* sprite) { return sprite ? sprite->width : 0; }

int32_t Sprite_GetHeight(const Sprite* sprite) { return sprite ? sprite->height : 0; }

void Sprite_GetSize(const Sprite* sprite, int32_t* width, int32_t* height)
{
    if (width) *width = Sprite_GetWidth(sprite);
    if (height) *height = Sprite_GetHeight(sprite);
}

// Sets both colours, giving a flat tint; a different centre colour has to be set after this call,
// or it is overwritten.
void Sprite_SetColour(Sprite* sprite, float r, float g, float b, float a)
{
    if (!sprite) return;
    sprite->colour = Pack(r, g, b, a);
    sprite->secondColour = sprite->colour;
}

void Sprite_SetSecondColour(Sprite* sprite, float r, float g, float b, float a)
{
    if (sprite) sprite->secondColour = Pack(r, g, b, a);
}

// Changes both alphas and leaves the colours; call Sprite_SetSecondAlpha afterwards for a centre
// that fades differently.
void Sprite_SetAlpha(Sprite* sprite, float a)
{
    if (!sprite) return;
    sprite->colour = WithAlpha(sprite->colour, a);
    sprite->secondColour = WithAlpha(sprite->secondColour, a);
}

void Sprite_SetSecondAlpha(Sprite* sprite, float a)
{
    if (sprite) sprite->secondColour = WithAlpha(sprite->secondColour, a);
}

void Sprite_DrawRect(Sprite* sprite, const SpriteRect* rect)
{
    if (!sprite || !module.pool) return;
    if (!rect) {
        // The screen size is already in pixels, so the layout scale is not applied.
        DrawFan(sprite, 0.0f, 0.0f, module.screenWidth, module.screenHeight);
        return;
    }
    const float sx = ScaleX();
    const float sy = ScaleY();
    // With the layout on and a 1280 x 960 screen, {160, 120, 320, 240} is drawn at (320, 240) with
    // a size of 640 x 480.
    DrawFan(sprite, rect->x * sx, rect->y * sy, rect->w * sx, rect->h * sy);
}

void Sprite_DrawAt(Sprite* sprite, float x, float y, int32_t wrapNegative)
{
    if (!sprite || !module.pool) return;
    if (wrapNegative) {
        // A negative position counts from the far edge: -50 becomes 590 in the layout. The width
        // is added once, so -700 ends at -60, still off the screen.
        if (x < 0.0f) x += module.layout ? kLayoutWidth : module.screenWidth;
        if (y < 0.0f) y += module.layout ? kLayoutHeight : module.screenHeight;
    }
    const float sx = ScaleX();
    const float sy = ScaleY();
    // The clamp keeps the loop inside the parts array whatever count was stored.
    const int32_t parts = std::clamp(sprite->partCount, 0, kSpriteMaxParts);
    for (int32_t i = 0; i < parts; ++i) {
        const SpritePart& part = sprite->parts[i];
        // Part offsets are in the same units as x and y, so they are added before scaling.
        DrawFan(sprite, (x + part.x) * sx, (y + part.y) * sy, part.w * sx, part.h * sy);
    }
}

#ifdef VOST_VALIDATE
namespace {

void Check(bool ok, const char* function, const char* rule)
{
    if (!ok) {
        std::fprintf(stderr, "%s: invariant failed: %s\n", function, rule);
        std::abort();
    }
}

// Counts the entries that name one object. Returning 0 lets the walk go on to the end, so
// duplicates are counted too.
int32_t CountEntriesOf(void* entry, void* data)
{
    auto* query = static_cast<std::pair<const void*, uint32_t>*>(data);
    if (static_cast<NamedListEntry*>(entry)->object == query->first) ++query->second;
    return 0;
}

// The walks below read the lists in place: the check runs after every
// sprite load, in the middle of a race too, and must not take memory.
int32_t CheckSprite(void* entry, void* data)
{
    const char* const fn = "Sprite_Validate";
    const auto* sprite = static_cast<const Sprite*>(entry);
    std::pair<const void*, uint32_t> query{sprite, 0};
    List_ForEach(module.names, CountEntriesOf, &query);
    Check(query.second == 1, fn, "each sprite listed exactly once");
    Check(sprite->partCount >= 0 && sprite->partCount <= kSpriteMaxParts, fn, "part count within the parts");
    Check(sprite->frameCount <= kSpriteMaxFrames, fn, "frame count within the frame rasters");
    // Reports back through the caller's flag that the last drawn sprite was met in the pool.
    if (sprite == module.lastDrawn) *static_cast<bool*>(data) = true;
    return 0;
}

// A nonzero return ends the walk with that entry, which is how CheckName tells that an object is
// in the pool.
int32_t IsEntry(void* entry, void* data) { return entry == data ? 1 : 0; }

int32_t CheckName(void* entry, void*)
{
    const char* const fn = "Sprite_Validate";
    const auto* name = static_cast<const NamedListEntry*>(entry);
    Check(name->refCount >= 1, fn, "listed sprites hold a reference");
    Check(List_ForEach(module.pool, IsEntry, name->object) != nullptr, fn, "listed object is pooled");
    return 0;
}

} // namespace

void Sprite_Validate()
{
    const char* const fn = __func__;
    Check((module.pool == nullptr) == (module.names == nullptr), fn, "pool and name list open and close together");
    if (!module.pool) return;
    List_Validate(module.pool);
    List_Validate(module.names);
    // Equal counts, one entry for each sprite and a pooled object behind each name together make
    // the two lists match one to one.
    Check(List_GetCount(module.pool) == List_GetCount(module.names), fn, "one name entry per sprite");
    // Starts true when nothing is remembered as drawn, so that case passes without a match.
    bool lastDrawnPooled = module.lastDrawn == nullptr;
    List_ForEach(module.pool, CheckSprite, &lastDrawnPooled);
    Check(lastDrawnPooled, fn, "last drawn sprite is pooled");
    List_ForEach(module.names, CheckName, nullptr);
}
#endif
