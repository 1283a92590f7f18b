// Device objects of rasters: creation by type and format, locks, palettes,
// sub-rasters, clears, copies and draws into the context raster, and the
// video-memory list walked around a device reset.
#include "render/d3d8/raster.h"

#include <cstring>
#include <initializer_list>
#include <iterator>

#include "platform/win32/win32.h"
#include "render/core/engine.h"
#include "render/core/error.h"
#include "render/core/immediate.h"
#include "render/core/texture.h"
#include "render/d3d8/convert.h"
#include "render/d3d8/d3d8_local.h"

namespace {

// Raster formats by their nibble: the Direct3D format, the depth in bits and
// whether the format has alpha.  Nibbles 7-9 are the depth-buffer formats,
// which have no texture format.
struct RasterFormatEntry {
    // D3DFMT_UNKNOWN marks a nibble with no texture format. Supported and RTSupported turn it down
    // before they ask the device.
    D3DFORMAT format;
    std::int32_t depth;
    bool alpha;
};
// The row number is the pixel-format nibble, so the order of the rows is part of the format's
// meaning: nibble 5 reads as A8R8G8B8, 32 bits, with alpha. GrD3D8D3DFormatToRasterFormat searches
// the same rows the other way, which works because no known Direct3D format stands here twice.
constexpr RasterFormatEntry kRasterFormats[11] = {
    {D3DFMT_UNKNOWN, 0, false}, {D3DFMT_A1R5G5B5, 16, true}, {D3DFMT_R5G6B5, 16, false},   {D3DFMT_A4R4G4B4, 16, true},
    {D3DFMT_L8, 8, false},      {D3DFMT_A8R8G8B8, 32, true}, {D3DFMT_X8R8G8B8, 32, false}, {D3DFMT_UNKNOWN, 0, false},
    {D3DFMT_UNKNOWN, 0, false}, {D3DFMT_UNKNOWN, 0, false},  {D3DFMT_X1R5G5B5, 16, false},
};

// Either palette flag. A format that meets this mask is palettized, and its nibble then describes
// the colours of the palette entries, not the stored pixels.
constexpr std::int32_t kPal = grRASTERFORMATPAL8 | grRASTERFORMATPAL4;
constexpr std::size_t kNodesPerBlock = 127;
constexpr std::size_t kPalettesPerBlock = 64;
// Counted in numbers, not bytes: one growth of the stack adds 512 numbers of 16 bits, which is
// 1024 bytes.
constexpr std::uint32_t kPaletteStackGrowth = 512;

// One node of the video-memory list.
struct VideoRasterNode {
    // A plain pointer that does not own the raster. GrD3D8RasterDestroy takes the node out, so the
    // walks around a device reset do not meet a dead raster.
    GrRaster* raster;
    VideoRasterNode* next;
};

// Session lifetime (engine init to term): where the extension sits.
std::int32_t extOffset = -1;

// Device lifetime (start to stop), wiped by close: the context raster, the
// video-memory list, the palette numbers and palettes.
struct RasterDriverState {
    // Not owned. GrD3D8SetRasterContext sets it and GrD3D8RasterDestroy clears it when the raster
    // it points at goes away.
    GrRaster* context;
    GrFreeList* nodeList;
    // Head of a singly linked list, newest raster first.
    VideoRasterNode* videoRasters;
    // Stack of palette numbers given back. freeCount is the number of entries in use, so the top
    // is at freeCount - 1, and freeCapacity is the allocated length.
    std::uint16_t* freeNumbers;
    std::uint32_t freeCount;
    std::uint32_t freeCapacity;
    // The lowest number not yet handed out. It only grows, and PaletteNew turns to it when the
    // stack of returned numbers is empty.
    std::uint32_t nextNumber;
    // Made by PaletteNew when the first palette is needed, so it stays null in a session without
    // palettized rasters.
    GrFreeList* paletteList;
};
RasterDriverState state{};

// Process lifetime: the text of the last error of code 2.
const char* errorText = "";

// The extension lies inside the raster's own memory, extOffset bytes from its start. The offset is
// valid only after GrD3D8RasterPluginAttach has succeeded, and callers that may run earlier have
// to test extOffset themselves, as TargetQuery does.
GrD3D8RasterExt* Ext(const GrRaster* raster)
{
    return reinterpret_cast<GrD3D8RasterExt*>(reinterpret_cast<std::uintptr_t>(raster) +
                                              static_cast<std::uintptr_t>(extOffset));
}

// Shifts the pixel-format bits down to a table index: 0x0500 gives 5, whatever the palette and
// mipmap bits say.
std::int32_t Nibble(std::int32_t flags) { return (flags & grRASTERFORMATPIXELFORMATMASK) >> 8; }

// The table's entry of a format's nibble; a nibble past the table (a
// damaged texture's flags) reads as the unknown format.
const RasterFormatEntry& FormatEntry(std::int32_t flags)
{
    // A nibble can be as high as 15 while the table ends at 10, so 11 to 15 take row 0, with depth
    // 0 and no alpha.
    const std::int32_t nibble = Nibble(flags);
    return nibble < static_cast<std::int32_t>(std::size(kRasterFormats)) ? kRasterFormats[nibble] : kRasterFormats[0];
}

// cFormat keeps bits 8 to 15 of the creation flags in one byte. Shifting back makes them
// comparable with the grRASTERFORMAT constants: a byte of 0x05 becomes 0x0500.
std::int32_t FormatOf(const GrRaster* raster) { return static_cast<std::int32_t>(raster->cFormat) << 8; }

bool Supported(D3DFORMAT f) { return f != D3DFMT_UNKNOWN && GrD3D8TextureFormatIsSupported(f); }

bool RTSupported(D3DFORMAT f) { return f != D3DFMT_UNKNOWN && GrD3D8RenderTargetFormatIsSupported(f); }

// Whether palette entries may carry alpha on this device. The format choice uses it to decide
// between 8888 and 888 colours for a palettized raster.
bool AlphaPalette() { return (grD3D8.caps.TextureCaps & D3DPTEXTURECAPS_ALPHAPALETTE) != 0; }

std::uint32_t DisplayDepth() { return grD3D8.currentMode.depth; }

D3DFORMAT DisplayFormat() { return grD3D8.currentMode.mode.Format; }

// A failure also writes 0 x 0, so a caller that ignores the result still compares against defined
// numbers. A raster with a positive size then does not match the window in CreateDepthSurface and
// counts as too big for a camera in GrD3D8RasterCreate.
bool ClientSize(std::int32_t* width, std::int32_t* height)
{
    RECT r{};
    if (!GetClientRect(grD3D8.window, &r)) {
        *width = *height = 0;
        return false;
    }
    *width = r.right - r.left;
    *height = r.bottom - r.top;
    return true;
}

void Fail(std::int32_t code) { GrErrorRecord(code); }

void FailText(const char* text) { GrD3D8RasterRecordErrorText(text); }

// Takes the pointer by reference and clears it, so a second call on the same pointer does nothing
// and null is allowed.
template <typename T>
void ReleaseCom(T*& object)
{
    if (object) {
        object->Release();
        object = nullptr;
    }
}

// ---- video-memory list ----

void ListAdd(GrRaster* raster)
{
    if (!state.nodeList) {
        return;
    }
    auto* node = static_cast<VideoRasterNode*>(GrFreeListAlloc(state.nodeList));
    // No error is recorded here: a raster that gets no node still counts as created, and the walks
    // around a reset do not visit it.
    if (!node) {
        return;
    }
    node->raster = raster;
    // Adding at the head takes constant time and makes the reset walks run from the newest raster
    // to the oldest.
    node->next = state.videoRasters;
    state.videoRasters = node;
}

void ListRemove(GrRaster* raster)
{
    // Walks the links rather than the nodes, so taking out the head needs no case of its own. A
    // raster that is not on the list leaves it unchanged, which GrD3D8RasterDestroy relies on when
    // it calls this for rasters that were not added.
    for (VideoRasterNode** link = &state.videoRasters; *link; link = &(*link)->next) {
        if ((*link)->raster == raster) {
            VideoRasterNode* dead = *link;
            *link = dead->next;
            GrFreeListFree(state.nodeList, dead);
            return;
        }
    }
}

// ---- palettes ----

GrD3D8Palette* PaletteNew()
{
    // The free list is made on first use. A null result means out of memory, and CreateTexture
    // records the error for it.
    if (!state.paletteList) {
        state.paletteList = GrFreeListCreate(sizeof(GrD3D8Palette), kPalettesPerBlock, alignof(GrD3D8Palette));
        if (!state.paletteList) {
            return nullptr;
        }
    }
    auto* palette = static_cast<GrD3D8Palette*>(GrFreeListAlloc(state.paletteList));
    if (!palette) {
        return nullptr;
    }
    // A block from the free list may have served an earlier palette, so its old entries are wiped
    // before the new owner sees them.
    std::memset(palette, 0, sizeof *palette);
    // Returned numbers go out before fresh ones. With 0, 1 and 2 handed out and 1 given back, the
    // next palette gets 1 and the one after it gets 3. This keeps the numbers small, as the stack
    // stores them in 16 bits.
    palette->number = state.freeCount > 0 ? state.freeNumbers[--state.freeCount] : state.nextNumber++;
    return palette;
}

// The number goes back on the stack (last in, first out); when the stack
// cannot grow the number is simply not reused.
void PaletteFree(GrD3D8Palette* palette)
{
    if (state.freeCount == state.freeCapacity) {
        const std::uint32_t capacity = state.freeCapacity + kPaletteStackGrowth;
        auto* grown = static_cast<std::uint16_t*>(GrRealloc(state.freeNumbers, capacity * sizeof(std::uint16_t)));
        // The pointer and the capacity change only after the growth has succeeded, so a failure
        // leaves the old stack usable.
        if (grown) {
            state.freeNumbers = grown;
            state.freeCapacity = capacity;
        }
    }
    if (state.freeCount < state.freeCapacity) {
        state.freeNumbers[state.freeCount++] = static_cast<std::uint16_t>(palette->number);
    }
    GrFreeListFree(state.paletteList, palette);
}

// ---- device objects ----

D3DFORMAT DepthFormatFor(std::uint32_t displayDepth)
{
    // Prefers a format with stencil bits. On a 16-bit display that is D15S1, with plain D16 as the
    // answer when it is not supported.
    if (displayDepth == 16) {
        return GrD3D8DepthFormatIsSupported(D3DFMT_D15S1) ? D3DFMT_D15S1 : D3DFMT_D16;
    }
    // The order goes from 8 stencil bits to 4 to none, and the first supported format wins. D24X8
    // is the last resort and is returned without asking the device.
    for (D3DFORMAT f : {D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D32}) {
        if (GrD3D8DepthFormatIsSupported(f)) {
            return f;
        }
    }
    return D3DFMT_D24X8;
}

// Runs `create` once more after asking the device to discard managed
// resources when it ran out of video memory; records the failure text.
template <typename Create>
HRESULT CreateWithRetry(Create create, bool reportOther)
{
    HRESULT hr = create();
    if (hr == D3DERR_OUTOFVIDEOMEMORY) {
        // An argument of 0 asks Direct3D to discard the managed resources from video memory. Their
        // system copies remain, so they are loaded again when next used, and the second attempt
        // may find room.
        grD3D8.device->ResourceManagerDiscardBytes(0);
        hr = create();
        // Returns here so that the general text below does not replace the more exact one. This
        // text is recorded whatever reportOther says.
        if (hr == D3DERR_OUTOFVIDEOMEMORY) {
            FailText("Out of video memory. Failed to create raster.");
            return hr;
        }
    }
    // A caller that has another way to go on passes false, as CreateCameraTexture does, so a
    // refusal it can work around does not show up as an error.
    if (D3D_FAILED(hr) && reportOther) {
        FailText("Failed to create raster.");
    }
    return hr;
}

// Gives a depth raster either the device's own depth surface or a new one. The two cases are told
// apart later by comparing ext->surface with grD3D8.depthSurface.
bool CreateDepthSurface(GrRaster* raster)
{
    GrD3D8RasterExt* ext = Ext(raster);
    std::int32_t cw = 0, ch = 0;
    ClientSize(&cw, &ch);
    // A raster as large as the window's client area shares the device's surface: with a 640 x 480
    // client area, a 640 x 480 raster shares and a 320 x 240 one gets its own. No reference is
    // added, so destroy and reset must not release a shared surface.
    if (raster->width == cw && raster->height == ch && grD3D8.depthSurface) {
        ext->surface = grD3D8.depthSurface;
        return true;
    }
    const D3DFORMAT format = DepthFormatFor(DisplayDepth());
    // Sides of zero or less are raised to 1, so the device is not asked for an empty surface.
    const UINT w = static_cast<UINT>(raster->width > 0 ? raster->width : 1);
    const UINT h = static_cast<UINT>(raster->height > 0 ? raster->height : 1);
    IDirect3DSurface8* surface = nullptr;
    const HRESULT hr = CreateWithRetry(
        [&] { return grD3D8.device->CreateDepthStencilSurface(w, h, format, D3DMULTISAMPLE_NONE, &surface); }, true);
    if (D3D_FAILED(hr)) {
        return false;
    }
    ext->surface = surface;
    return true;
}

// Makes the managed texture and, for a palettized raster, its palette. The palette comes first
// because it is cheap to give back when the texture fails. On failure the raster holds neither of
// them.
bool CreateTexture(GrRaster* raster)
{
    GrD3D8RasterExt* ext = Ext(raster);
    const std::int32_t format = FormatOf(raster);
    const std::int32_t nibble = Nibble(format);
    D3DFORMAT d3dFormat = FormatEntry(format).format;
    if (format & kPal) {
        // The nibble names the colours of the palette entries here, and entries of 8 bits a
        // channel fit only 888 and 8888.
        if (nibble != Nibble(grRASTERFORMAT888) && nibble != Nibble(grRASTERFORMAT8888)) {
            FailText("Palletized texture can only be grRASTERFORMAT888 or grRASTERFORMAT8888.");
            return false;
        }
        ext->palette = PaletteNew();
        if (!ext->palette) {
            Fail(grERROROUTOFMEMORY);
            return false;
        }
        // The texture itself stores one-byte indices, so the format found through the nibble is
        // replaced. The nibble still decides the alpha flag below.
        d3dFormat = D3DFMT_P8;
    }
    ext->alpha = FormatEntry(format).alpha ? 1 : 0;
    // Writes the adjusted size back into the raster, so later code sees the size the device
    // texture really has, which may be smaller than the one asked for.
    GrD3D8TextureAdjustSize(&raster->width, &raster->height, raster->cType | format);
    // Zero levels asks Direct3D for the full chain down to 1 x 1.
    const UINT levels = (format & grRASTERFORMATMIPMAP) ? 0 : 1;
    HRESULT hr;
    // The managed pool keeps a system copy of the pixels, so these textures come through a device
    // reset without being made again. That is why GrD3D8RasterCreate lists only the palettized
    // ones.
    if (ext->cube) {
        hr = grD3D8.device->CreateCubeTexture(static_cast<UINT>(raster->width), levels, 0, d3dFormat, D3DPOOL_MANAGED,
                                              &ext->cubeTexture);
    } else {
        hr = grD3D8.device->CreateTexture(static_cast<UINT>(raster->width), static_cast<UINT>(raster->height), levels,
                                          0, d3dFormat, D3DPOOL_MANAGED, &ext->texture);
    }
    if (D3D_FAILED(hr)) {
        ext->texture = nullptr;
        // Gives the palette back so that its number can be used again.
        if (ext->palette) {
            PaletteFree(ext->palette);
            ext->palette = nullptr;
        }
        FailText("Failed to create texture.");
        return false;
    }
    return true;
}

// A render-target texture; when the device refuses one it gets a plain
// texture in the display's format instead.
bool CreateCameraTexture(GrRaster* raster)
{
    GrD3D8RasterExt* ext = Ext(raster);
    const std::int32_t format = FormatOf(raster);
    if (format & kPal) {
        FailText("grRASTERTYPECAMERATEXTURE can not be palletized.");
        return false;
    }
    const UINT levels = (format & grRASTERFORMATMIPMAP) ? 0 : 1;
    const UINT w = static_cast<UINT>(raster->width);
    const UINT h = static_cast<UINT>(raster->height);
    // Tries one usage and format. Render targets have to be in the default pool, whose contents
    // are lost at a device reset, so GrD3D8RasterReleaseVideoMemory must drop these textures
    // before it and the restore walk makes them again.
    auto create = [&](DWORD usage, D3DFORMAT f) {
        return ext->cube ? grD3D8.device->CreateCubeTexture(w, levels, usage, f, D3DPOOL_DEFAULT, &ext->cubeTexture)
                         : grD3D8.device->CreateTexture(w, h, levels, usage, f, D3DPOOL_DEFAULT, &ext->texture);
    };
    D3DFORMAT d3dFormat = FormatEntry(format).format;
    HRESULT hr = CreateWithRetry([&] { return create(D3DUSAGE_RENDERTARGET, d3dFormat); }, false);
    // CreateWithRetry has already recorded the text for this case, and the plain texture is not
    // tried.
    if (hr == D3DERR_OUTOFVIDEOMEMORY) {
        ext->texture = nullptr;
        return false;
    }
    if (D3D_FAILED(hr)) {
        // The back buffer is later copied into the plain texture with CopyRects, which does not
        // convert formats, so a flat texture takes the display's format. A cube texture keeps the
        // format that was asked for.
        const D3DFORMAT retryFormat = ext->cube ? d3dFormat : DisplayFormat();
        hr = create(0, retryFormat);
        if (D3D_FAILED(hr)) {
            ext->texture = nullptr;
            FailText("Failed to create raster.");
            return false;
        }
        if (!ext->cube) {
            const std::int32_t displayRaster = GrD3D8D3DFormatToRasterFormat(retryFormat);
            // Only the pixel-format nibble is replaced and flags such as mipmapping stay. After
            // this the raster's format may differ from the one its creator asked for.
            raster->cFormat =
                static_cast<std::uint8_t>(((format & ~grRASTERFORMATPIXELFORMATMASK) | displayRaster) >> 8);
            raster->depth = static_cast<std::int32_t>(DisplayDepth());
            d3dFormat = retryFormat;
        }
    }
    // Read from the raster's final format, since the fallback above may have changed whether there
    // is alpha.
    ext->alpha = FormatEntry(FormatOf(raster)).alpha ? 1 : 0;
    return true;
}

// The surface a camera raster draws into: its own back buffer, else the
// device's (a reference the caller releases).
IDirect3DSurface8* CameraSurface(GrRaster* top)
{
    GrD3D8RasterExt* ext = Ext(top);
    IDirect3DSurface8* surface = nullptr;
    if (ext->swapChain && ext->surface) {
        surface = ext->surface;
        // Adds a reference because GetBackBuffer below also returns one. The caller can then
        // release the result the same way in both cases.
        surface->AddRef();
        return surface;
    }
    if (D3D_FAILED(grD3D8.device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &surface))) {
        return nullptr;
    }
    return surface;
}

// Level surface of a texture-backed raster (a reference the caller releases).
IDirect3DSurface8* LevelSurface(GrRaster* top, std::uint32_t level)
{
    GrD3D8RasterExt* ext = Ext(top);
    IDirect3DSurface8* surface = nullptr;
    // A raster made with the do-not-allocate flag or with an empty size has no texture, and
    // callers treat the null result as a refusal.
    if (!ext->texture) {
        return nullptr;
    }
    const HRESULT hr =
        ext->cube ? ext->cubeTexture->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(ext->face), level, &surface)
                  : ext->texture->GetSurfaceLevel(level, &surface);
    return D3D_SUCCEEDED(hr) ? surface : nullptr;
}

// A full raster is its own parent, while a sub-raster points at another raster. Only full rasters
// own device objects.
bool IsFull(const GrRaster* raster) { return raster->parent == raster; }

// The right and bottom edges are exclusive, as Direct3D expects: offset 16, 8 with size 32 x 32
// gives 16, 8, 48, 40.
RECT SubRect(const GrRaster* raster)
{
    return RECT{raster->nOffsetX, raster->nOffsetY, raster->nOffsetX + raster->width,
                raster->nOffsetY + raster->height};
}

// Goes through the top raster because the mip levels belong to the whole texture and not to a
// sub-raster.
bool RunMipGeneration(GrRaster* raster) { return GrTextureGenerateMipLevels(GrD3D8RasterGetTop(raster), nullptr) != 0; }

// The binding the render-state cache asks for when a raster goes to a stage.
int BindingQuery(const void* rasterWord, GrD3D8RasterBinding* binding)
{
    // A sub-raster has no texture of its own, so the whole texture of its top raster is bound.
    // TexturedQuad picks out the part through texture coordinates.
    auto* raster = GrD3D8RasterGetTop(const_cast<GrRaster*>(static_cast<const GrRaster*>(rasterWord)));
    GrD3D8RasterExt* ext = Ext(raster);
    const std::uint8_t type = raster->cType;
    if (type != grRASTERTYPENORMAL && type != grRASTERTYPETEXTURE && type != grRASTERTYPECAMERATEXTURE) {
        return 0;
    }
    if (!ext->texture) {
        return 0;
    }
    binding->texture = ext->cube ? static_cast<IDirect3DBaseTexture8*>(ext->cubeTexture)
                                 : static_cast<IDirect3DBaseTexture8*>(ext->texture);
    binding->hasAlpha = ext->alpha;
    binding->hasPalette = ext->palette ? 1 : 0;
    // Zero is also a valid palette number, so hasPalette has to be read before this field.
    binding->palette = ext->palette ? ext->palette->number : 0;
    return 1;
}

// What the camera code needs of a raster's device side.
int TargetQuery(const GrRaster* raster, GrD3D8RasterTarget* target)
{
    // Safe to call before the plugin is attached or with a null raster; the target is then left
    // untouched.
    if (extOffset < 0 || !raster) {
        return 0;
    }
    const GrD3D8RasterExt* ext = Ext(raster);
    *target = GrD3D8RasterTarget{};
    switch (raster->cType) {
    case grRASTERTYPENORMAL:
    case grRASTERTYPETEXTURE:
    case grRASTERTYPECAMERATEXTURE:
        // The pointers are handed out without adding references, so the raster has to outlive
        // their use.
        target->texture = ext->cube ? static_cast<IDirect3DBaseTexture8*>(ext->cubeTexture)
                                    : static_cast<IDirect3DBaseTexture8*>(ext->texture);
        break;
    case grRASTERTYPEZBUFFER: target->surface = ext->surface; break;
    // A camera raster without a chain of its own reports no surface.
    case grRASTERTYPECAMERA: target->surface = ext->swapChain ? ext->surface : nullptr; break;
    default: return 0;
    }
    target->cubeMap = ext->cube;
    target->face = ext->face;
    target->window = HWND{ext->window};
    target->swapChain = ext->swapChain;
    return 1;
}

// A camera raster made for a window of its own takes the back buffer and
// the chain.  The caller gives its reference to the back buffer and keeps
// (and later drops) its own one to the chain, so the raster adds one.
int SetSwapChainTarget(GrRaster* raster, const GrD3D8RasterTarget* target)
{
    if (extOffset < 0 || !raster || raster->cType != grRASTERTYPECAMERA || !target->swapChain) {
        return 0;
    }
    GrD3D8RasterExt* ext = Ext(raster);
    // Releasing before adding is in order even if the same chain is passed again, because the
    // caller's own reference keeps it alive in between.
    ReleaseCom(ext->swapChain);
    target->swapChain->AddRef();
    ext->swapChain = target->swapChain;
    ext->surface = target->surface;
    // Kept for the device reset: a window without a chain tells GrD3D8RasterRestoreVideoMemory to
    // build the chain again.
    ext->window = target->window.value;
    return 1;
}

void ReleaseVideoMemoryHook() { GrD3D8RasterReleaseVideoMemory(); }

// A camera raster's own back buffer and chain go together.
void ReleaseSwapChain(GrD3D8RasterExt* ext)
{
    // The chain is the test for both objects, so the surface of a raster without a chain, such as
    // a depth raster's, is not touched here.
    if (ext->swapChain) {
        ReleaseCom(ext->surface);
        ReleaseCom(ext->swapChain);
    }
}

void* ExtConstruct(void* object, std::int32_t offset, std::int32_t)
{
    auto* ext = reinterpret_cast<GrD3D8RasterExt*>(static_cast<std::uint8_t*>(object) + offset);
    // GrD3D8RasterCreate does not reset these two fields, so they must start out empty here.
    // ReleaseSwapChain would otherwise release a pointer that was never set.
    ext->swapChain = nullptr;
    ext->window = 0;
    return object;
}

void* ExtDestruct(void* object, std::int32_t offset, std::int32_t)
{
    auto* ext = reinterpret_cast<GrD3D8RasterExt*>(static_cast<std::uint8_t*>(object) + offset);
    // The chain goes here and not in GrD3D8RasterDestroy, which returns early for camera rasters
    // because they carry the do-not-allocate flag.
    ReleaseSwapChain(ext);
    return object;
}

} // namespace

// ---- formats ----------------------------------------------------------------

D3DFORMAT GrD3D8RasterFormatToD3D(std::int32_t format) { return FormatEntry(format).format; }

std::int32_t GrD3D8RasterFormatDepth(std::int32_t format) { return FormatEntry(format).depth; }

int GrD3D8RasterFormatHasAlpha(std::int32_t format) { return FormatEntry(format).alpha ? 1 : 0; }

// The reverse of the table lookup: A4R4G4B4 is found in row 3 and gives 0x0300. A format without a
// row records an error and gives 0, the same value as a format left open.
std::int32_t GrD3D8D3DFormatToRasterFormat(D3DFORMAT format)
{
    // Several rows hold the unknown format, so a search for it would match row 0 and pass as a
    // success. It is turned away first.
    if (format != D3DFMT_UNKNOWN) {
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(std::size(kRasterFormats)); ++i) {
            if (kRasterFormats[i].format == format) {
                return i << 8;
            }
        }
    }
    Fail(grERRORD3D8BADFORMAT);
    return 0;
}

// Finds the nearest format the device takes for a request, where ChooseFormat turns down what it
// cannot give. Only the nibble and the palette flags may change; the other flag bits come back as
// they were.
std::int32_t GrD3D8RasterFindFormat(std::int32_t type, std::int32_t flags)
{
    const std::int32_t nibble = flags & grRASTERFORMATPIXELFORMATMASK;
    const std::int32_t rest = flags & ~grRASTERFORMATPIXELFORMATMASK;
    const bool deep = DisplayDepth() > 16;
    auto with = [&](std::int32_t f, std::int32_t r) { return r | f; };
    // Picks a format with alpha: 8888 first, then 4444, then 1555 without a test as the last
    // resort. With needDeep set, 8888 is considered only on displays deeper than 16 bits.
    auto alphaChoice = [&](bool needDeep) {
        if ((!needDeep || deep) && Supported(D3DFMT_A8R8G8B8)) {
            return grRASTERFORMAT8888;
        }
        return Supported(D3DFMT_A4R4G4B4) ? grRASTERFORMAT4444 : grRASTERFORMAT1555;
    };

    switch (type & grRASTERTYPEMASK) {
    case grRASTERTYPENORMAL:
    case grRASTERTYPETEXTURE: {
        std::int32_t r = rest;
        if (nibble == 0) {
            if (r & grRASTERFORMATPAL8) {
                if (Supported(D3DFMT_P8)) {
                    return with(AlphaPalette() ? grRASTERFORMAT8888 : grRASTERFORMAT888, r);
                }
                // Without palettized textures the request falls back to true colour, so the
                // palette flag must not stay in the result.
                r &= ~grRASTERFORMATPAL8;
            }
            return with(alphaChoice(false), r);
        }
        // CreateTexture makes 8-bit palettized textures only and ChooseFormat refuses PAL4, so a
        // 4-bit request is widened. It is reached only when the nibble is set, as an open format
        // has already returned above.
        if (r & grRASTERFORMATPAL4) {
            r = (r & ~grRASTERFORMATPAL4) | grRASTERFORMATPAL8;
        }
        if (r & grRASTERFORMATPAL8) {
            // Entries with alpha also need alpha palettes. An 8888 PAL8 request on a device
            // without them loses the palette flag and becomes plain 8888 on a deep display that
            // supports it, or 4444 or 1555 on a 16-bit one.
            if (Supported(D3DFMT_P8) && (nibble != grRASTERFORMAT8888 || AlphaPalette())) {
                return with(nibble, r);
            }
            r &= ~grRASTERFORMATPAL8;
            if (nibble == grRASTERFORMAT888) {
                return with(deep && Supported(D3DFMT_X8R8G8B8) ? grRASTERFORMAT888 : grRASTERFORMAT565, r);
            }
            return with(alphaChoice(true), r);
        }
        switch (nibble) {
        case grRASTERFORMAT8888: return with(alphaChoice(false), r);
        case grRASTERFORMAT888: return with(Supported(D3DFMT_X8R8G8B8) ? grRASTERFORMAT888 : grRASTERFORMAT565, r);
        case grRASTERFORMAT4444: return with(Supported(D3DFMT_A4R4G4B4) ? grRASTERFORMAT4444 : grRASTERFORMAT1555, r);
        case grRASTERFORMATLUM8:
            if (Supported(D3DFMT_L8)) {
                return with(grRASTERFORMATLUM8, r);
            }
            return with(Supported(D3DFMT_X8R8G8B8) ? grRASTERFORMAT888 : grRASTERFORMAT565, r);
        default: return flags;
        }
    }
    case grRASTERTYPEZBUFFER:
        // The depth format follows the display, so the caller must leave the nibble open. A
        // request that names one records an error and comes back unchanged.
        if (nibble != 0) {
            Fail(grERRORD3D8BADFORMAT);
            return flags;
        }
        if (DisplayDepth() == 16) {
            return rest | grRASTERFORMAT16;
        }
        // For a display depth other than 16 or 32 the nibble stays 0.
        return DisplayDepth() == 32 ? (rest | grRASTERFORMAT32) : rest;
    case grRASTERTYPECAMERA:
        if (nibble != 0) {
            Fail(grERRORD3D8BADFORMAT);
            return flags;
        }
        return rest | GrD3D8D3DFormatToRasterFormat(DisplayFormat());
    case grRASTERTYPECAMERATEXTURE: {
        if (nibble == 0) {
            if (DisplayDepth() == 16) {
                return rest | grRASTERFORMAT565;
            }
            return rest | (RTSupported(D3DFMT_X8R8G8B8) ? grRASTERFORMAT888 : grRASTERFORMAT565);
        }
        std::int32_t f = nibble;
        // On a 16-bit display a 32-bit request is brought down, and each step checks the one
        // before: 8888 becomes 4444, then 1555, then 565. A device that can render to neither
        // alpha format therefore ends with 565.
        if (DisplayDepth() == 16) {
            if (GrD3D8RasterFormatDepth(f) == 32) {
                f = f == grRASTERFORMAT8888 ? grRASTERFORMAT4444 : grRASTERFORMAT565;
            }
            if (f == grRASTERFORMAT4444 && !RTSupported(D3DFMT_A4R4G4B4)) {
                f = grRASTERFORMAT1555;
            }
            if (f == grRASTERFORMAT1555 && !RTSupported(D3DFMT_A1R5G5B5)) {
                f = grRASTERFORMAT565;
            }
        } else {
            // On deeper displays 16-bit requests go up: 4444 and 1555 become 8888 to keep their
            // alpha, the others become 888. If 8888 cannot be a render target, the alpha is given
            // up for 888.
            if (GrD3D8RasterFormatDepth(f) == 16) {
                f = (f == grRASTERFORMAT4444 || f == grRASTERFORMAT1555) ? grRASTERFORMAT8888 : grRASTERFORMAT888;
            }
            if (f == grRASTERFORMAT8888 && !RTSupported(D3DFMT_A8R8G8B8)) {
                f = grRASTERFORMAT888;
            }
        }
        return rest | f;
    }
    default: Fail(grERRORD3D8BADFORMAT); return flags;
    }
}

int GrD3D8RasterSetFormat(GrRaster* raster, std::int32_t flags)
{
    const std::int32_t type = flags & grRASTERTYPEMASK;
    // Clears the low byte, which holds the type and the creation flags, so that only format bits
    // reach the search.
    const std::int32_t chosen = GrD3D8RasterFindFormat(type, flags & ~0xFF);
    raster->cType = static_cast<std::uint8_t>(type);
    raster->cFlags = static_cast<std::uint8_t>(flags & 0xF8);
    raster->cFormat = static_cast<std::uint8_t>(chosen >> 8);
    // A palettized raster has 8-bit pixels, whatever its nibble says about the entries.
    raster->depth = (chosen & kPal) ? 8 : GrD3D8RasterFormatDepth(chosen);
    if (type == grRASTERTYPEZBUFFER) {
        // The table has no depth for depth-buffer formats, so the display's depth stands in.
        raster->depth = static_cast<std::int32_t>(DisplayDepth());
    }
    return 1;
}

// Fits a size to the device's limits in three steps: cap to the maximum, round down to powers of
// two where needed, then make it square. The order matters, as squaring last takes the smaller
// side of sizes that are already valid. With powers of two required, 640 x 480 becomes 512 x 256,
// and 256 x 256 on a square-only device.
void GrD3D8TextureAdjustSize(std::int32_t* width, std::int32_t* height, std::int32_t typeAndFormat)
{
    const D3DCAPS8& caps = grD3D8.caps;
    // A limit of 0 is taken as no limit.
    if (caps.MaxTextureWidth && *width > static_cast<std::int32_t>(caps.MaxTextureWidth)) {
        *width = static_cast<std::int32_t>(caps.MaxTextureWidth);
    }
    if (caps.MaxTextureHeight && *height > static_cast<std::int32_t>(caps.MaxTextureHeight)) {
        *height = static_cast<std::int32_t>(caps.MaxTextureHeight);
    }
    const bool pow2 = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
    const bool conditional = (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0;
    // A raster of the normal type does not count as mipmapped here, even with the mipmap flag set.
    const bool mipped =
        (typeAndFormat & grRASTERTYPEMASK) != grRASTERTYPENORMAL && (typeAndFormat & grRASTERFORMATMIPMAP) != 0;
    // Devices with the conditional capability take other sizes as long as there are no mip levels,
    // so an unmipped texture keeps its size there.
    const bool roundDown = mipped ? pow2 : (pow2 && !conditional);
    auto floorPow2 = [](std::int32_t v) {
        std::int32_t p = 1;
        // Comparing with half of v stops at the largest power not above it and cannot overflow:
        // for 640, p doubles up to 512 and stops because 512 is above 320. Zero and negative sides
        // are returned as they are.
        while (p <= v / 2) {
            p *= 2;
        }
        return v > 0 ? p : v;
    };
    if (roundDown) {
        *width = floorPow2(*width);
        *height = floorPow2(*height);
    }
    if (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) {
        const std::int32_t side = *width < *height ? *width : *height;
        *width = *height = side;
    }
}

// ---- plugin, open, close ------------------------------------------------------

int GrD3D8RasterPluginAttach()
{
    // Has to succeed before code that reaches a raster through Ext can run, since the offset is
    // not known until then.
    extOffset = GrRasterRegisterPlugin(static_cast<std::int32_t>(sizeof(GrD3D8RasterExt)), grD3D8RASTEREXTPLUGINID,
                                       ExtConstruct, ExtDestruct, nullptr);
    return extOffset >= 0 ? 1 : 0;
}

// The checked way to the extension for other code: null when the plugin is not attached or there
// is no raster.
GrD3D8RasterExt* GrD3D8RasterGetExt(const GrRaster* raster) { return extOffset >= 0 && raster ? Ext(raster) : nullptr; }

GrRaster* GrD3D8RasterGetTop(GrRaster* raster)
{
    // A sub-raster's parent is already the top raster; the walk is bounded
    // all the same so a damaged chain cannot loop for ever.
    for (int i = 0; i < 64 && raster->parent && raster->parent != raster; ++i) {
        raster = raster->parent;
    }
    return raster;
}

int GrD3D8RasterOpen()
{
    // Starts from an empty state without freeing the old one, so GrD3D8RasterClose has to come
    // between two opens.
    state = RasterDriverState{};
    state.nodeList = GrFreeListCreate(sizeof(VideoRasterNode), kNodesPerBlock, alignof(VideoRasterNode));
    GrD3D8SetRasterBindingQuery(BindingQuery);
    const GrD3D8RasterDeviceHooks hooks = {TargetQuery, SetSwapChainTarget, ReleaseVideoMemoryHook,
                                           GrD3D8RasterRestoreVideoMemory};
    // Through these hooks the device code reaches rasters: to ask for their surfaces, to hand over
    // a swap chain, and to release and restore video memory around a reset.
    GrD3D8SetRasterDeviceHooks(&hooks);
    return state.nodeList ? 1 : 0;
}

void GrD3D8RasterClose()
{
    // Frees the nodes only; the rasters belong to their creators. The next pointer is read before
    // its node is given back.
    while (state.videoRasters) {
        VideoRasterNode* next = state.videoRasters->next;
        GrFreeListFree(state.nodeList, state.videoRasters);
        state.videoRasters = next;
    }
    if (state.nodeList) {
        GrFreeListDestroy(state.nodeList);
    }
    if (state.freeNumbers) {
        GrFree(state.freeNumbers);
    }
    if (state.paletteList) {
        // Palettes still held by rasters go with this list, so palettized rasters have to be
        // destroyed before the close.
        GrFreeListDestroy(state.paletteList);
    }
    GrD3D8SetRasterBindingQuery(nullptr);
    // Withdraws the hooks so that the device code no longer calls into a state that is about to be
    // wiped.
    GrD3D8SetRasterDeviceHooks(nullptr);
    state = RasterDriverState{};
}

int GrD3D8TextureHasAlpha(const void* texture)
{
    const auto* t = static_cast<const GrTexture*>(texture);
    // Uses the flag stored when the device texture was made, which follows the real format after a
    // fallback. A null texture or one without a raster counts as having no alpha.
    return t && t->raster ? Ext(t->raster)->alpha : 0;
}

int GrD3D8RasterIsCubeMap(const GrRaster* raster) { return Ext(raster)->cube; }

int GrD3D8RasterIsCompressed(const GrRaster* raster) { return Ext(raster)->compressed != 0 ? 1 : 0; }

const char* GrD3D8RasterGetErrorText() { return errorText; }

void GrD3D8RasterRecordErrorText(const char* text)
{
    // Keeps the pointer and not a copy, so the text must live as long as it can be read. The calls
    // here pass string literals.
    errorText = text;
    GrErrorRecord(grERRORD3D8TEXT);
}

GrRaster* GrD3D8RasterGetContext() { return state.context; }

// ---- create and destroy -------------------------------------------------------

namespace {

// Type, format and depth for a raster about to get its device objects; false
// (error recorded where the request is at fault) when the device cannot
// give the raster what it asks for.
bool ChooseFormat(GrRaster* raster, std::int32_t flags)
{
    // Sets raster->depth on the way but writes cFormat only at the end, so a refused request
    // leaves the format byte as the caller stored it.
    const std::int32_t type = flags & grRASTERTYPEMASK;
    const std::int32_t nibble = flags & grRASTERFORMATPIXELFORMATMASK;
    std::int32_t format = flags & 0xFF00;
    const std::uint32_t display = DisplayDepth();
    auto setFormat = [&](std::int32_t f) { format = (format & ~grRASTERFORMATPIXELFORMATMASK) | f; };

    switch (type) {
    case grRASTERTYPENORMAL:
    case grRASTERTYPETEXTURE:
        // No device format is made for 4-bit palettes here. GrD3D8RasterFindFormat turns such a
        // request into PAL8 beforehand.
        if (format & grRASTERFORMATPAL4) {
            Fail(grERRORD3D8BADFORMAT);
            return false;
        }
        if (nibble == 0) {
            if (format & grRASTERFORMATPAL8) {
                if (!Supported(D3DFMT_P8)) {
                    return false;
                }
                // With the format left open, the palette entries get alpha when the device can use
                // it.
                setFormat(AlphaPalette() ? grRASTERFORMAT8888 : grRASTERFORMAT888);
                raster->depth = 8;
            } else if (display > 16 && Supported(D3DFMT_A8R8G8B8)) {
                setFormat(grRASTERFORMAT8888);
                raster->depth = 32;
            } else {
                // Reached on a 16-bit display or when 8888 textures are not supported. 1555 is
                // taken without a test.
                setFormat(Supported(D3DFMT_A4R4G4B4) ? grRASTERFORMAT4444 : grRASTERFORMAT1555);
                raster->depth = 16;
            }
        } else if (format & grRASTERFORMATPAL8) {
            // Palettized 888 needs only P8 support, while 8888 needs alpha palettes as well. Other
            // colour formats cannot be palettized.
            if (!Supported(D3DFMT_P8) ||
                !(nibble == grRASTERFORMAT888 || (nibble == grRASTERFORMAT8888 && AlphaPalette()))) {
                Fail(grERRORD3D8BADFORMAT);
                return false;
            }
            raster->depth = 8;
        } else {
            if (!Supported(GrD3D8RasterFormatToD3D(nibble))) {
                Fail(grERRORD3D8BADFORMAT);
                return false;
            }
            raster->depth = GrD3D8RasterFormatDepth(nibble);
        }
        break;
    case grRASTERTYPEZBUFFER:
        if (nibble == 0) {
            if (display == 16) {
                setFormat(grRASTERFORMAT16);
            } else if (display == 32) {
                setFormat(grRASTERFORMAT32);
            }
        } else if (!((nibble == grRASTERFORMAT16 && display == 16) || (nibble == grRASTERFORMAT32 && display == 32))) {
            Fail(grERRORD3D8BADFORMAT);
            return false;
        }
        raster->depth = static_cast<std::int32_t>(display);
        break;
    case grRASTERTYPECAMERA: {
        // A camera raster draws into a back buffer, so its format is the display's. The caller may
        // name that format or leave it open, but not ask for another.
        const std::int32_t displayFormat = GrD3D8D3DFormatToRasterFormat(DisplayFormat());
        if (nibble != 0 && nibble != displayFormat) {
            Fail(grERRORD3D8BADFORMAT);
            return false;
        }
        setFormat(displayFormat);
        raster->depth = static_cast<std::int32_t>(display);
        break;
    }
    case grRASTERTYPECAMERATEXTURE:
        if (nibble == 0) {
            setFormat(display != 16 && RTSupported(D3DFMT_X8R8G8B8) ? grRASTERFORMAT888 : grRASTERFORMAT565);
        } else if (!RTSupported(GrD3D8RasterFormatToD3D(nibble))) {
            Fail(grERRORD3D8BADFORMAT);
            return false;
        }
        // Read from the final format, so a format chosen above for an open request gets its depth
        // too.
        raster->depth = GrD3D8RasterFormatDepth(format);
        break;
    default: Fail(grERRORD3D8BADFORMAT); return false;
    }
    raster->cFormat = static_cast<std::uint8_t>(format >> 8);
    return true;
}

} // namespace

// Sets up the extension, settles the format and then makes the device objects by type. Rasters
// that need work around a device reset go on the video-memory list. Returns 0 when the request is
// refused or a device object cannot be made.
int GrD3D8RasterCreate(void*, void* rasterWord, std::int32_t flags)
{
    auto* raster = static_cast<GrRaster*>(rasterWord);
    GrD3D8RasterExt* ext = Ext(raster);
    // Resets the fields that belong to the device objects. The swap chain and window are left
    // alone, since ExtConstruct has set them.
    raster->cpPixels = nullptr;
    raster->palette = nullptr;
    ext->texture = nullptr;
    ext->palette = nullptr;
    ext->alpha = 0;
    ext->cube = 0;
    ext->face = 0;
    ext->lockedSurface = nullptr;
    ext->lockedRect = D3DLOCKED_RECT{};
    ext->compressed = 0;
    ext->lockedMipLevel = kGrD3D8NoMipLevel;
    const std::int32_t type = flags & grRASTERTYPEMASK;
    raster->cType = static_cast<std::uint8_t>(type);
    raster->cFlags = static_cast<std::uint8_t>(flags & 0xF8);
    raster->cFormat = static_cast<std::uint8_t>((flags >> 8) & 0xFF);
    if (!grD3D8.device) {
        Fail(grERRORENGINESTATE);
        return 0;
    }
    // ChooseFormat overwrites the depth, and the case of an empty raster below needs the one that
    // was asked for.
    const std::int32_t askedDepth = raster->depth;
    if (!ChooseFormat(raster, flags)) {
        return 0;
    }

    // An empty raster keeps the depth it was asked for (16 when none).
    if (raster->width == 0 || raster->height == 0) {
        // The flag tells GrD3D8RasterDestroy and the restore walk that there is no device object
        // to handle.
        raster->cFlags = grRASTERDONTALLOCATE;
        raster->stride = 0;
        raster->depth = askedDepth != 0 ? askedDepth : 16;
        if (type == grRASTERTYPECAMERA) {
            // Listed although it is empty: it may be given a swap chain later, which has to be
            // released before a reset and made again after it.
            ListAdd(raster);
        }
        return 1;
    }
    if (raster->width < 0 || raster->height < 0) {
        Fail(grERRORBADARGUMENT);
        return 0;
    }

    const bool noStorage = (raster->cFlags & grRASTERDONTALLOCATE) != 0;
    switch (type) {
    case grRASTERTYPENORMAL:
    case grRASTERTYPETEXTURE:
        // Succeeds without a texture. Locks of such a raster are refused later because
        // LevelSurface finds nothing.
        if (noStorage) {
            return 1;
        }
        if (!CreateTexture(raster)) {
            return 0;
        }
        // The managed pool brings the pixels back after a reset, but the device's palette entries
        // have to be sent again, so only palettized textures need the list.
        if (ext->palette) {
            ListAdd(raster);
        }
        return 1;
    case grRASTERTYPEZBUFFER:
        if (noStorage) {
            return 1;
        }
        if (!CreateDepthSurface(raster)) {
            return 0;
        }
        ListAdd(raster);
        return 1;
    case grRASTERTYPECAMERA: {
        if (!noStorage) {
            std::int32_t cw = 0, ch = 0;
            ClientSize(&cw, &ch);
            // A camera raster with storage must fit inside the window's client area. If that size
            // cannot be read it counts as 0 x 0, and a positive size is refused.
            if (raster->width > cw || raster->height > ch) {
                FailText("Camera raster is too big.");
                return 0;
            }
        }
        const D3DFORMAT back = grD3D8.presentParameters.BackBufferFormat;
        // The depth follows the real back buffer format. A format outside these four gives 0.
        raster->depth = (back == D3DFMT_A8R8G8B8 || back == D3DFMT_X8R8G8B8) ? 32
                        : (back == D3DFMT_A1R5G5B5 || back == D3DFMT_R5G6B5) ? 16
                                                                             : 0;
        raster->stride = 0;
        raster->cpPixels = nullptr;
        // The pixels live in the back buffer, so the raster owns no storage. With this flag
        // GrD3D8RasterDestroy stops early, and the extension's destructor releases a chain if
        // there is one.
        raster->cFlags = grRASTERDONTALLOCATE;
        raster->originalWidth = raster->width;
        raster->originalHeight = raster->height;
        ListAdd(raster);
        return 1;
    }
    case grRASTERTYPECAMERATEXTURE:
        if (noStorage) {
            return 1;
        }
        if (!CreateCameraTexture(raster)) {
            return 0;
        }
        ListAdd(raster);
        return 1;
    default: Fail(grERRORD3D8BADFORMAT); return 0;
    }
}

// Takes the raster out of the places that still point at it, such as the context, texture stage 0
// and the video-memory list, before it releases the device objects.
int GrD3D8RasterDestroy(void*, void* rasterWord, std::int32_t)
{
    auto* raster = static_cast<GrRaster*>(rasterWord);
    GrD3D8RasterExt* ext = Ext(raster);
    // A raster destroyed while locked gives its lock back first, so the
    // level surface or image surface is not left referenced.
    if (raster->cpPixels && ext->lockedSurface) {
        GrD3D8RasterUnlock(nullptr, raster, 0);
    }
    if (state.context == raster) {
        state.context = nullptr;
    }
    if (GrD3D8GetCurrentRaster(0) == raster) {
        // The render-state cache would otherwise keep a pointer to a raster that is about to
        // disappear.
        GrD3D8RenderStateTextureRaster(nullptr, 0);
        if (ext->palette && grD3D8.device) {
            grD3D8.device->SetCurrentTexturePalette(0);
        }
    }
    // Every raster leaves the list whatever its flags: camera rasters carry
    // the do-not-allocate flag yet sit on the list.
    ListRemove(raster);
    // A sub-raster shares the objects of its top raster and must not release them. Rasters without
    // storage have none to release.
    if (!IsFull(raster) || (raster->cFlags & grRASTERDONTALLOCATE)) {
        return 1;
    }
    switch (raster->cType) {
    case grRASTERTYPENORMAL:
    case grRASTERTYPETEXTURE:
        if (ext->palette) {
            PaletteFree(ext->palette);
            ext->palette = nullptr;
        }
        ReleaseCom(ext->texture);
        return 1;
    case grRASTERTYPEZBUFFER:
        // A shared depth surface was stored without a reference of its own, so only a surface made
        // for this raster is released.
        if (ext->surface != grD3D8.depthSurface) {
            ReleaseCom(ext->surface);
        }
        ext->surface = nullptr;
        return 1;
    case grRASTERTYPECAMERA: return 1;
    case grRASTERTYPECAMERATEXTURE: ReleaseCom(ext->texture); return 1;
    default: Fail(grERRORD3D8BADFORMAT); return 0;
    }
}

int GrD3D8TextureSetRaster(void* texture, void* raster, std::int32_t)
{
    static_cast<GrTexture*>(texture)->raster = static_cast<GrRaster*>(raster);
    return 1;
}

int GrD3D8SetRasterContext(void*, void* raster, std::int32_t)
{
    // Keeps the pointer without taking ownership. Clears and draws go to this raster, and with
    // null they fail with an error.
    state.context = static_cast<GrRaster*>(raster);
    return 1;
}

int GrD3D8RasterSubRaster(void* rasterWord, void* parentWord, std::int32_t)
{
    auto* raster = static_cast<GrRaster*>(rasterWord);
    auto* parent = static_cast<GrRaster*>(parentWord);
    // Copies what describes the pixels from the parent. The device objects stay with the top
    // raster, and the lock and draw functions find them there.
    raster->stride = parent->stride;
    raster->depth = parent->depth;
    raster->cType = parent->cType;
    raster->cFormat = parent->cFormat;
    raster->cpPixels = nullptr;
    // Taken from the top raster, whose flag was set together with the texture.
    Ext(raster)->alpha = Ext(GrD3D8RasterGetTop(parent))->alpha;
    return 1;
}

// ---- locks ----------------------------------------------------------------

int GrD3D8RasterLock(void* pixelsOut, void* rasterWord, std::int32_t levelAndMode)
{
    // Locks one level for the caller. Texture levels are locked directly; camera and
    // camera-texture rasters go through an image surface that GrD3D8RasterUnlock copies back.
    // While locked, the raster shows the size of the level, and unlocking restores its own.
    auto* raster = static_cast<GrRaster*>(rasterWord);
    GrD3D8RasterExt* ext = Ext(raster);
    // A non-null pixel pointer is the sign of a held lock. A second lock would overwrite the saved
    // size and the surface reference, so it is refused.
    if (raster->cpPixels) {
        Fail(grERRORD3D8LOCKREFUSED);
        return 0;
    }
    // The level is in bits 8 to 15 and the mode in the low byte: 0x0201 means level 2 with mode
    // bits 1.
    const std::uint32_t level = (static_cast<std::uint32_t>(levelAndMode) >> 8) & 0xFF;
    const std::int32_t mode = levelAndMode & 0xFF;
    // Keeps Direct3D from holding its system-wide lock while the surface is locked.
    DWORD lockFlags = D3DLOCK_NOSYSLOCK;
    if (!(mode & grRASTERLOCKWRITE)) {
        // A lock without write access must not mark the texture as changed, or the managed pool
        // would upload it again for nothing.
        lockFlags |= D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE;
    }
    GrRaster* top = GrD3D8RasterGetTop(raster);
    const bool full = IsFull(raster);
    RECT rect = SubRect(raster);
    D3DLOCKED_RECT locked{};

    switch (raster->cType) {
    case grRASTERTYPENORMAL:
    case grRASTERTYPETEXTURE: {
        // A raster without a device texture (do-not-allocate, or its
        // creation failed) has nothing to lock.
        IDirect3DSurface8* surface = LevelSurface(top, level);
        if (!surface) {
            Fail(grERRORD3D8LOCKREFUSED);
            return 0;
        }
        // A sub-raster locks just its own rectangle, so the returned pointer is already at its
        // first pixel.
        if (D3D_FAILED(surface->LockRect(&locked, full ? nullptr : &rect, lockFlags))) {
            surface->Release();
            Fail(grERRORD3D8LOCKREFUSED);
            return 0;
        }
        // The reference is kept until GrD3D8RasterUnlock, which needs the same surface object to
        // unlock it.
        ext->lockedSurface = surface;
        break;
    }
    case grRASTERTYPECAMERA:
    case grRASTERTYPECAMERATEXTURE: {
        // These surfaces cannot in general be locked themselves, so the caller works on a copy in
        // system memory.
        IDirect3DSurface8* source = raster->cType == grRASTERTYPECAMERA ? CameraSurface(top) : LevelSurface(top, level);
        if (!source) {
            Fail(grERRORD3D8LOCKREFUSED);
            return 0;
        }
        D3DSURFACE_DESC desc{};
        source->GetDesc(&desc);
        // A full raster takes the size of the surface itself, which for a lower mip level is
        // smaller than the raster's.
        const UINT w = full ? desc.Width : static_cast<UINT>(raster->width);
        const UINT h = full ? desc.Height : static_cast<UINT>(raster->height);
        IDirect3DSurface8* image = nullptr;
        bool ok = D3D_SUCCEEDED(grD3D8.device->CreateImageSurface(w, h, desc.Format, &image));
        // The old pixels are fetched only for a read. With a write-only lock the image starts with
        // undefined contents and the whole of it is copied back, so the writer has to fill all of
        // it or ask for read access too.
        if (ok && (mode & grRASTERLOCKREAD)) {
            const POINT origin{0, 0};
            ok = D3D_SUCCEEDED(grD3D8.device->CopyRects(source, full ? nullptr : &rect, 1, image, &origin));
        }
        if (ok) {
            // The image holds just the wanted rectangle, so it is locked whole even for a
            // sub-raster.
            ok = D3D_SUCCEEDED(image->LockRect(&locked, nullptr, lockFlags));
        }
        source->Release();
        if (!ok) {
            ReleaseCom(image);
            Fail(grERRORD3D8LOCKREFUSED);
            return 0;
        }
        ext->lockedSurface = image;
        break;
    }
    default: Fail(grERRORD3D8LOCKREFUSED); return 0;
    }

    // Remembered for the unlock, which has to know whether pixels were written.
    if (mode & grRASTERLOCKREAD) {
        raster->privateFlags |= grRASTERPIXELLOCKEDREAD;
    }
    if (mode & grRASTERLOCKWRITE) {
        raster->privateFlags |= grRASTERPIXELLOCKEDWRITE;
    }
    ext->lockedRect = locked;
    raster->cpPixels = static_cast<std::uint8_t*>(locked.pBits);
    // The raster's own size is saved because the next lines replace it with the level's size.
    raster->originalWidth = raster->width;
    raster->originalHeight = raster->height;
    // A side does not go below 1: a 64 x 16 raster at level 5 shows 2 x 1, as 16 >> 5 is 0.
    raster->width = raster->width >> level ? raster->width >> level : 1;
    raster->height = raster->height >> level ? raster->height >> level : 1;
    // Rows have to be stepped by this pitch, which may be larger than the width times the pixel
    // size.
    raster->stride = locked.Pitch;
    ext->lockedMipLevel = level;
    *static_cast<std::uint8_t**>(pixelsOut) = raster->cpPixels;
    return 1;
}

int GrD3D8RasterUnlock(void*, void* rasterWord, std::int32_t)
{
    auto* raster = static_cast<GrRaster*>(rasterWord);
    GrD3D8RasterExt* ext = Ext(raster);
    if (!raster->cpPixels) {
        Fail(grERRORD3D8NOTLOCKED);
        return 0;
    }
    // The mode and level are read first, because the lines below clear them.
    const bool wrote = (raster->privateFlags & grRASTERPIXELLOCKEDWRITE) != 0;
    const std::uint32_t level = ext->lockedMipLevel;
    GrRaster* top = GrD3D8RasterGetTop(raster);
    const bool autoMip = (top->cFormat & (grRASTERFORMATAUTOMIPMAP >> 8)) != 0;
    // Size and pixel pointer are put back before the rest. The copy below uses the raster's own
    // size, and mip generation needs a raster that no longer counts as locked, since
    // GrD3D8RasterLock refuses one that does.
    raster->width = raster->originalWidth;
    raster->height = raster->originalHeight;
    raster->cpPixels = nullptr;
    raster->privateFlags &= static_cast<std::uint8_t>(~(grRASTERPIXELLOCKEDREAD | grRASTERPIXELLOCKEDWRITE));
    ext->lockedMipLevel = kGrD3D8NoMipLevel;
    IDirect3DSurface8* surface = ext->lockedSurface;
    ext->lockedSurface = nullptr;

    switch (raster->cType) {
    case grRASTERTYPENORMAL:
    case grRASTERTYPETEXTURE:
        raster->stride = 0;
        if (surface) {
            surface->UnlockRect();
            surface->Release();
        }
        // Only a write to level 0 makes the lower levels outdated. Starting from a lower level
        // would overwrite what was just written there.
        if (wrote && autoMip && level == 0) {
            RunMipGeneration(raster);
        }
        return 1;
    case grRASTERTYPECAMERA:
    case grRASTERTYPECAMERATEXTURE: {
        bool ok = true;
        if (surface) {
            surface->UnlockRect();
            // After a read-only lock there is nothing to copy back, and the image is simply
            // dropped.
            if (wrote) {
                IDirect3DSurface8* dest =
                    raster->cType == grRASTERTYPECAMERA ? CameraSurface(top) : LevelSurface(top, level);
                if (dest) {
                    const bool full = IsFull(raster);
                    // The image holds only the sub-raster, so the source starts at 0, 0, while the
                    // target point is the sub-raster's offset in the top surface.
                    const RECT rect{0, 0, raster->width, raster->height};
                    const POINT at{raster->nOffsetX, raster->nOffsetY};
                    ok = D3D_SUCCEEDED(
                        grD3D8.device->CopyRects(surface, full ? nullptr : &rect, 1, dest, full ? nullptr : &at));
                    dest->Release();
                } else {
                    ok = false;
                }
            }
            surface->Release();
        }
        if (wrote && raster->cType == grRASTERTYPECAMERATEXTURE && autoMip && level == 0) {
            RunMipGeneration(raster);
        }
        return ok ? 1 : 0;
    }
    default: Fail(grERRORD3D8NOTLOCKED); return 0;
    }
}

int GrD3D8RasterLockPalette(void* paletteOut, void* rasterWord, std::int32_t mode)
{
    auto* raster = static_cast<GrRaster*>(rasterWord);
    const std::uint8_t type = raster->cType;
    // The palette belongs to the top raster, so a sub-raster locks the same entries.
    GrD3D8RasterExt* topExt = Ext(GrD3D8RasterGetTop(raster));
    if ((type != grRASTERTYPENORMAL && type != grRASTERTYPETEXTURE && type != grRASTERTYPECAMERATEXTURE) ||
        !topExt->palette) {
        Fail(grERRORD3D8LOCKREFUSED);
        return 0;
    }
    // The caller gets the driver's own copy of the entries, and no device call is made. The device
    // learns of changes in GrD3D8RasterUnlockPalette.
    raster->palette = reinterpret_cast<std::uint8_t*>(topExt->palette->entries);
    raster->privateFlags |= grRASTERPALETTELOCKED;
    if (mode & grRASTERLOCKWRITE) {
        raster->privateFlags |= grRASTERPALETTELOCKEDWRITE;
    }
    *static_cast<std::uint8_t**>(paletteOut) = raster->palette;
    return 1;
}

int GrD3D8RasterUnlockPalette(void*, void* rasterWord, std::int32_t)
{
    auto* raster = static_cast<GrRaster*>(rasterWord);
    const std::uint8_t type = raster->cType;
    GrD3D8RasterExt* topExt = Ext(GrD3D8RasterGetTop(raster));
    if ((type != grRASTERTYPENORMAL && type != grRASTERTYPETEXTURE && type != grRASTERTYPECAMERATEXTURE) ||
        !(raster->privateFlags & grRASTERPALETTELOCKED)) {
        Fail(grERRORD3D8NOTLOCKED);
        return 0;
    }
    // Only a write lock sends the entries to the device. The copy kept here also serves to send
    // them again after a device reset.
    if ((raster->privateFlags & grRASTERPALETTELOCKEDWRITE) && topExt->palette && grD3D8.device) {
        grD3D8.device->SetPaletteEntries(topExt->palette->number, topExt->palette->entries);
    }
    raster->palette = nullptr;
    raster->privateFlags &= static_cast<std::uint8_t>(~(grRASTERPALETTELOCKED | grRASTERPALETTELOCKEDWRITE));
    return 1;
}

int GrD3D8RasterGetMipLevels(void* countOut, void* rasterWord, std::int32_t)
{
    GrRaster* top = GrD3D8RasterGetTop(static_cast<GrRaster*>(rasterWord));
    GrD3D8RasterExt* ext = Ext(top);
    // Camera and depth rasters have a single level.
    std::int32_t count = 1;
    const std::uint8_t type = top->cType;
    if (type == grRASTERTYPENORMAL || type == grRASTERTYPETEXTURE || type == grRASTERTYPECAMERATEXTURE) {
        if (ext->texture) {
            count = static_cast<std::int32_t>(ext->cube ? ext->cubeTexture->GetLevelCount()
                                                        : ext->texture->GetLevelCount());
        } else {
            // Without a device texture the count is that of a full chain from the longer side: 64
            // gives 7 levels, from 64 down to 1, and an empty raster gives 0.
            const std::int32_t side = top->width > top->height ? top->width : top->height;
            count = 0;
            for (std::int32_t v = side; v > 0; v >>= 1) {
                ++count;
            }
        }
    }
    *static_cast<std::int32_t*>(countOut) = count;
    return 1;
}

// ---- clears ---------------------------------------------------------------

namespace {

// Clear wants a colour as A8R8G8B8. The value of a 32-bit raster already has that form, and one of
// another depth is unpacked from the raster's pixel format and put together again.
std::uint32_t CameraColour(const GrRaster* context, std::int32_t value)
{
    if (context->depth == 32) {
        return static_cast<std::uint32_t>(value);
    }
    GrRGBA c{};
    GrD3D8PixelToRGB(&c, &value, FormatOf(context));
    return static_cast<std::uint32_t>(c.alpha) << 24 | static_cast<std::uint32_t>(c.red) << 16 |
           static_cast<std::uint32_t>(c.green) << 8 | c.blue;
}

// Index of the palette entry nearest the colour in r, g, b, a bytes; the
// first smallest distance wins.
std::uint8_t NearestPaletteIndex(const GrD3D8Palette* palette, std::uint32_t value)
{
    // Red is in the low byte and alpha in the high one: 0xFF0000FF is opaque red.
    const std::int32_t want[4] = {
        static_cast<std::int32_t>(value & 0xFF), static_cast<std::int32_t>((value >> 8) & 0xFF),
        static_cast<std::int32_t>((value >> 16) & 0xFF), static_cast<std::int32_t>((value >> 24) & 0xFF)};
    std::int32_t best = 0;
    std::int64_t bestDistance = -1;
    for (std::int32_t i = 0; i < 256; ++i) {
        const PALETTEENTRY& e = palette->entries[i];
        const std::int32_t d[4] = {e.peRed - want[0], e.peGreen - want[1], e.peBlue - want[2], e.peFlags - want[3]};
        // Squared distance over the four channels, with peFlags as alpha. Two entries that differ
        // by 3 in red and 4 in green are 25 apart.
        const std::int64_t distance = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + d[3] * d[3];
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
            // Nothing can be nearer than an exact match, so the search ends.
            if (distance == 0) {
                break;
            }
        }
    }
    return static_cast<std::uint8_t>(best);
}

bool ClearTarget(IDirect3DSurface8* target, const D3DRECT& r, std::uint32_t colour)
{
    IDirect3DDevice8* device = grD3D8.device;
    IDirect3DSurface8* oldTarget = nullptr;
    IDirect3DSurface8* oldDepth = nullptr;
    // Both getters add references, which are released at the end.
    device->GetRenderTarget(&oldTarget);
    device->GetDepthStencilSurface(&oldDepth);
    // The target is bound without a depth surface, because Direct3D refuses a depth surface
    // smaller than the target.
    bool ok = D3D_SUCCEEDED(device->SetRenderTarget(target, nullptr)) &&
              D3D_SUCCEEDED(device->Clear(1, &r, D3DCLEAR_TARGET, colour, 1.0f, 0));
    // Put back even when the clear failed, so the caller's target is not lost.
    device->SetRenderTarget(oldTarget, oldDepth);
    ReleaseCom(oldTarget);
    ReleaseCom(oldDepth);
    return ok;
}

// Fills a rectangle of a texture raster through a CPU lock. The rectangle is relative to the
// context, and so is the locked pointer, so no offset is added.
bool ClearPixels(GrRaster* context, const GrRect& rect, std::int32_t value)
{
    std::uint8_t* pixels = nullptr;
    if (!GrD3D8RasterLock(&pixels, context, grRASTERLOCKWRITE)) {
        return false;
    }
    // Cuts the rectangle to the raster: x of -4 with a width of 10 leaves columns 0 to 5. A
    // rectangle wholly outside writes nothing and still succeeds.
    const std::int32_t x0 = rect.x < 0 ? 0 : rect.x;
    const std::int32_t y0 = rect.y < 0 ? 0 : rect.y;
    const std::int32_t x1 = rect.x + rect.w < context->width ? rect.x + rect.w : context->width;
    const std::int32_t y1 = rect.y + rect.h < context->height ? rect.y + rect.h : context->height;
    bool ok = true;
    std::uint8_t index = 0;
    if (context->depth == 8) {
        const GrD3D8Palette* palette = Ext(GrD3D8RasterGetTop(context))->palette;
        // For a palettized raster the value is a colour and is matched to an entry once, before
        // the loop. An 8-bit raster without a palette takes the low byte as the pixel.
        if (palette) {
            index = NearestPaletteIndex(palette, static_cast<std::uint32_t>(value));
        } else {
            index = static_cast<std::uint8_t>(value);
        }
    }
    for (std::int32_t y = y0; y < y1 && ok; ++y) {
        std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * context->stride;
        for (std::int32_t x = x0; x < x1; ++x) {
            switch (context->depth) {
            case 32: {
                const auto v = static_cast<std::uint32_t>(value);
                std::memcpy(row + x * 4, &v, 4);
                break;
            }
            case 16: {
                const auto v = static_cast<std::uint16_t>(value);
                std::memcpy(row + x * 2, &v, 2);
                break;
            }
            case 8: row[x] = index; break;
            default:
                // An unknown depth ends the inner loop through x and the outer one through ok, so
                // the unlock below still runs.
                ok = false;
                x = x1;
                break;
            }
        }
    }
    // For a raster with automatic mipmaps this also rebuilds the lower levels from the cleared
    // one.
    GrD3D8RasterUnlock(nullptr, context, 0);
    return ok;
}

} // namespace

int GrD3D8RasterClearRect(void*, void* rectWord, std::int32_t value)
{
    GrRaster* context = state.context;
    if (!context || !grD3D8.device) {
        Fail(grERRORD3D8BADFORMAT);
        return 0;
    }
    const GrRect rect = *static_cast<const GrRect*>(rectWord);
    // Moves the rectangle from the context's coordinates to those of the top surface, with
    // exclusive right and bottom edges. A rectangle 0, 0, 10, 10 in a sub-raster at 32, 16 becomes
    // 32, 16, 42, 26.
    const D3DRECT r{rect.x + context->nOffsetX, rect.y + context->nOffsetY, rect.x + context->nOffsetX + rect.w,
                    rect.y + context->nOffsetY + rect.h};
    IDirect3DDevice8* device = grD3D8.device;
    GrRaster* top = GrD3D8RasterGetTop(context);
    bool ok = false;
    switch (context->cType) {
    case grRASTERTYPEZBUFFER: {
        IDirect3DSurface8* target = nullptr;
        IDirect3DSurface8* oldDepth = nullptr;
        device->GetRenderTarget(&target);
        device->GetDepthStencilSurface(&oldDepth);
        // The raster's depth surface is bound beside the current target for the clear. It is
        // filled with 1.0, the far end of the range; the value argument has no effect on a depth
        // raster.
        ok = Ext(top)->surface && D3D_SUCCEEDED(device->SetRenderTarget(target, Ext(top)->surface)) &&
             D3D_SUCCEEDED(device->Clear(1, &r, D3DCLEAR_ZBUFFER, 0, 1.0f, 0));
        device->SetRenderTarget(target, oldDepth);
        ReleaseCom(target);
        ReleaseCom(oldDepth);
        break;
    }
    case grRASTERTYPECAMERA:
        // Clears whatever render target is bound at the moment, without switching to another.
        ok = D3D_SUCCEEDED(device->Clear(1, &r, D3DCLEAR_TARGET, CameraColour(context, value), 1.0f, 0));
        break;
    case grRASTERTYPECAMERATEXTURE: {
        const std::uint32_t colour = CameraColour(context, value);
        IDirect3DSurface8* level0 = LevelSurface(top, 0);
        if (!level0) {
            break;
        }
        D3DSURFACE_DESC desc{};
        level0->GetDesc(&desc);
        // CreateCameraTexture may have fallen back to a plain texture, which cannot be a target.
        // Then the same rectangle of the back buffer is cleared and copied over, so the back
        // buffer loses its contents there.
        if (desc.Usage & D3DUSAGE_RENDERTARGET) {
            ok = ClearTarget(level0, r, colour);
        } else if (IDirect3DSurface8* back = CameraSurface(top)) {
            const RECT copy{r.x1, r.y1, r.x2, r.y2};
            const POINT at{r.x1, r.y1};
            ok = D3D_SUCCEEDED(device->Clear(1, &r, D3DCLEAR_TARGET, colour, 1.0f, 0)) &&
                 D3D_SUCCEEDED(device->CopyRects(back, &copy, 1, level0, &at));
            back->Release();
        }
        level0->Release();
        break;
    }
    case grRASTERTYPENORMAL:
    case grRASTERTYPETEXTURE: ok = ClearPixels(context, rect, value); break;
    default: break;
    }
    if (!ok) {
        Fail(grERRORD3D8BADFORMAT);
        return 0;
    }
    return 1;
}

int GrD3D8RasterClear(void*, void*, std::int32_t value)
{
    GrRaster* context = state.context;
    if (!context) {
        Fail(grERRORD3D8BADFORMAT);
        return 0;
    }
    // Starts at 0, 0 because GrD3D8RasterClearRect adds the context's offset itself.
    GrRect whole{0, 0, context->width, context->height};
    return GrD3D8RasterClearRect(nullptr, &whole, value);
}

// ---- render into the context ------------------------------------------------

namespace {

// The surface of a raster for a copy: a camera's render target or own back
// buffer, else level 0 of its texture.  A reference the caller releases.
IDirect3DSurface8* CopySurface(GrRaster* raster)
{
    GrRaster* top = GrD3D8RasterGetTop(raster);
    // Differs from CameraSurface for a camera without its own chain: the copy uses the render
    // target bound now, not the device's back buffer.
    if (top->cType == grRASTERTYPECAMERA) {
        GrD3D8RasterExt* ext = Ext(top);
        if (ext->swapChain && ext->surface) {
            ext->surface->AddRef();
            return ext->surface;
        }
        IDirect3DSurface8* target = nullptr;
        return D3D_SUCCEEDED(grD3D8.device->GetRenderTarget(&target)) ? target : nullptr;
    }
    return LevelSurface(top, 0);
}

bool SurfaceCopy(GrRaster* source, GrRaster* context, std::int32_t x, std::int32_t y)
{
    // CopyRects does not convert pixels. The whole format byte is compared, so the palette and
    // mipmap flags have to agree as well as the pixel format.
    if (source->cFormat != context->cFormat) {
        return false;
    }
    IDirect3DSurface8* from = CopySurface(source);
    IDirect3DSurface8* to = CopySurface(context);
    bool ok = false;
    if (from && to) {
        // The source rectangle is in its top raster's coordinates, and the target point adds the
        // context's offset to the position asked for.
        const RECT rect = SubRect(source);
        const POINT at{context->nOffsetX + x, context->nOffsetY + y};
        ok = D3D_SUCCEEDED(grD3D8.device->CopyRects(from, &rect, 1, to, &at));
    }
    ReleaseCom(from);
    ReleaseCom(to);
    return ok;
}

// Library render states read and put back around the quad.
constexpr std::int32_t kSavedStates[] = {10, 11, 12, 14, 9, 3, 4, 1, 2};

// Draws the source as a textured rectangle into the context. States, viewport and target are saved
// first and put back after the draw.
bool TexturedQuad(GrRaster* source, GrRaster* context, const GrRect& dst, bool alpha, bool scaled)
{
    IDirect3DDevice8* device = grD3D8.device;
    GrIm2DRenderPrimitiveFn draw = grEngineInstance->device.im2DRenderPrimitive;
    if (!draw || device->TestCooperativeLevel() != D3D_OK) {
        return true; // nothing can be drawn now; not a refusal
    }
    GrRaster* top = GrD3D8RasterGetTop(source);
    GrRaster* contextTop = GrD3D8RasterGetTop(context);

    // Where to draw: a render-target camera texture directly, else the back
    // buffer with a copy into the texture afterwards.
    IDirect3DSurface8* level0 = nullptr;
    IDirect3DSurface8* oldTarget = nullptr;
    IDirect3DSurface8* oldDepth = nullptr;
    bool switched = false;
    if (context->cType == grRASTERTYPECAMERATEXTURE) {
        level0 = LevelSurface(contextTop, 0);
        D3DSURFACE_DESC desc{};
        if (level0 && D3D_SUCCEEDED(level0->GetDesc(&desc)) && (desc.Usage & D3DUSAGE_RENDERTARGET)) {
            device->GetRenderTarget(&oldTarget);
            device->GetDepthStencilSurface(&oldDepth);
            // If the switch fails, the draw goes to the back buffer and is copied over afterwards,
            // as for a texture that cannot be a target.
            switched = D3D_SUCCEEDED(device->SetRenderTarget(level0, nullptr));
        }
    }
    D3DVIEWPORT8 oldViewport{};
    device->GetViewport(&oldViewport);
    const D3DVIEWPORT8 viewport{static_cast<DWORD>(context->nOffsetX),
                                static_cast<DWORD>(context->nOffsetY),
                                static_cast<DWORD>(context->width),
                                static_cast<DWORD>(context->height),
                                0.0f,
                                1.0f};
    device->SetViewport(&viewport);

    std::uintptr_t saved[sizeof kSavedStates / sizeof kSavedStates[0]] = {};
    // The states are read before the first change below, so what is put back later is the caller's
    // and not the quad's.
    for (std::size_t i = 0; i < sizeof kSavedStates / sizeof kSavedStates[0]; ++i) {
        GrD3D8RenderStateGet(kSavedStates[i], &saved[i]);
    }
    std::uint32_t oldZ = 0, oldCull = 0;
    GrD3D8GetRenderState(D3DRS_ZENABLE, &oldZ);
    GrD3D8GetRenderState(D3DRS_CULLMODE, &oldCull);

    GrD3D8RenderStateTextureRaster(top, 0);
    GrD3D8SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    GrD3D8SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    // Blending needs both the caller's wish and a source with alpha. GrD3D8RasterRenderFast passes
    // false and so draws without it.
    const bool blend = alpha && Ext(top)->alpha;
    GrD3D8RenderStateSet(12, reinterpret_cast<void*>(static_cast<std::uintptr_t>(blend ? 1 : 0)));
    if (blend) {
        GrD3D8RenderStateSet(10, reinterpret_cast<void*>(static_cast<std::uintptr_t>(5)));
        GrD3D8RenderStateSet(11, reinterpret_cast<void*>(static_cast<std::uintptr_t>(6)));
    }
    GrD3D8RenderStateSet(14, nullptr);
    GrD3D8RenderStateSet(9, reinterpret_cast<void*>(static_cast<std::uintptr_t>(scaled ? 2 : 1)));
    GrD3D8RenderStateSet(2, reinterpret_cast<void*>(static_cast<std::uintptr_t>(3)));
    GrD3D8SetRenderState(D3DRS_ZENABLE, 0);
    GrD3D8SetRenderState(D3DRS_CULLMODE, 1);

    const float tw = static_cast<float>(top->width);
    const float th = static_cast<float>(top->height);
    // The whole top texture is bound, so a sub-raster becomes a range of coordinates: offset 64
    // and width 64 in a texture 256 wide give 0.25 to 0.5.
    const float u0 = static_cast<float>(source->nOffsetX) / tw;
    const float v0 = static_cast<float>(source->nOffsetY) / th;
    const float u1 = static_cast<float>(source->nOffsetX + source->width) / tw;
    const float v1 = static_cast<float>(source->nOffsetY + source->height) / th;
    const float x0 = static_cast<float>(dst.x);
    const float y0 = static_cast<float>(dst.y);
    const float x1 = static_cast<float>(dst.x + dst.w);
    const float y1 = static_cast<float>(dst.y + dst.h);
    // Strip order: the two corners at x0 come first, then the two at x1, so the two triangles
    // share the diagonal between the second and third vertex.
    GrIm2DVertex quad[4] = {
        {x0, y0, 0.0f, 1.0f, 0xFFFFFFFFu, u0, v0},
        {x0, y1, 0.0f, 1.0f, 0xFFFFFFFFu, u0, v1},
        {x1, y0, 0.0f, 1.0f, 0xFFFFFFFFu, u1, v0},
        {x1, y1, 0.0f, 1.0f, 0xFFFFFFFFu, u1, v1},
    };
    const bool drawn = draw(grPRIMTYPETRISTRIP, quad, 4) != 0;

    for (std::size_t i = 0; i < sizeof kSavedStates / sizeof kSavedStates[0]; ++i) {
        GrD3D8RenderStateSet(kSavedStates[i], reinterpret_cast<void*>(saved[i]));
    }
    GrD3D8SetRenderState(D3DRS_ZENABLE, oldZ);
    GrD3D8SetRenderState(D3DRS_CULLMODE, oldCull);
    device->SetViewport(&oldViewport);

    bool ok = drawn;
    if (switched) {
        device->SetRenderTarget(oldTarget, oldDepth);
    } else if (level0) {
        // The quad went to the back buffer, so the context's rectangle is copied from there into
        // the texture at the same place.
        if (IDirect3DSurface8* back = CameraSurface(contextTop)) {
            const RECT rect = SubRect(context);
            const POINT at{context->nOffsetX, context->nOffsetY};
            ok = ok && D3D_SUCCEEDED(device->CopyRects(back, &rect, 1, level0, &at));
            back->Release();
        }
    }
    ReleaseCom(oldTarget);
    ReleaseCom(oldDepth);
    ReleaseCom(level0);
    return ok;
}

// Copy moves pixels with CopyRects, Quad draws a textured rectangle, and Refuse makes the call
// fail with an error text.
enum class Route { Copy, Quad, Refuse };

Route RouteFor(std::uint8_t contextType, std::uint8_t sourceType)
{
    const bool sourceTexture = sourceType == grRASTERTYPENORMAL || sourceType == grRASTERTYPETEXTURE;
    switch (contextType) {
    case grRASTERTYPENORMAL:
    // Textures are not drawn into, so the copy is the one way to fill them. Depth pixels are not
    // copied into a texture.
    case grRASTERTYPETEXTURE: return sourceType == grRASTERTYPEZBUFFER ? Route::Refuse : Route::Copy;
    case grRASTERTYPECAMERA:
    case grRASTERTYPECAMERATEXTURE:
        // A camera raster has no texture to bind for a quad, so it is copied.
        if (sourceType == grRASTERTYPECAMERA) {
            return Route::Copy;
        }
        if (sourceTexture || sourceType == grRASTERTYPECAMERATEXTURE) {
            return Route::Quad;
        }
        return Route::Refuse;
    default: return Route::Refuse;
    }
}

int RenderCommon(GrRaster* source, const GrRect& dst, bool scaled, bool alpha)
{
    GrRaster* context = state.context;
    if (source->cType == 3) {
        return 1;
    }
    if (!context || !grD3D8.device) {
        FailText("SRC, DST Raster render combination not supported");
        return 0;
    }
    bool ok = false;
    switch (RouteFor(context->cType, source->cType)) {
    // A copy can neither scale nor blend: a scaled request fails, and the alpha wish has no effect
    // on this route.
    case Route::Copy: ok = !scaled && SurfaceCopy(source, context, dst.x, dst.y); break;
    case Route::Quad: ok = TexturedQuad(source, context, dst, alpha, scaled); break;
    case Route::Refuse: break;
    }
    if (!ok) {
        FailText("SRC, DST Raster render combination not supported");
        return 0;
    }
    return 1;
}

} // namespace

int GrD3D8RasterRender(void* rasterWord, void* positionWord, std::int32_t)
{
    auto* raster = static_cast<GrRaster*>(rasterWord);
    // Two integers, x and y, relative to the context raster. The size drawn is the source's own.
    const auto* p = static_cast<const std::int32_t*>(positionWord);
    return RenderCommon(raster, GrRect{p[0], p[1], raster->width, raster->height}, false, true);
}

int GrD3D8RasterRenderScaled(void* rasterWord, void* rectWord, std::int32_t)
{
    // Here the target size comes from the rectangle, so only the quad route can serve it; pairs
    // that need a copy are refused.
    return RenderCommon(static_cast<GrRaster*>(rasterWord), *static_cast<const GrRect*>(rectWord), true, true);
}

int GrD3D8RasterRenderFast(void* rasterWord, void* positionWord, std::int32_t)
{
    auto* raster = static_cast<GrRaster*>(rasterWord);
    const auto* p = static_cast<const std::int32_t*>(positionWord);
    return RenderCommon(raster, GrRect{p[0], p[1], raster->width, raster->height}, false, false);
}

// ---- device reset ---------------------------------------------------------

int GrD3D8RasterReleaseVideoMemory()
{
    // Has to run before the device is reset, because Direct3D 8 refuses a reset while default-pool
    // objects are still held. The nodes stay on the list, so GrD3D8RasterRestoreVideoMemory finds
    // the same rasters.
    for (VideoRasterNode* node = state.videoRasters; node; node = node->next) {
        GrRaster* raster = node->raster;
        if (!IsFull(raster)) {
            continue;
        }
        GrD3D8RasterExt* ext = Ext(raster);
        switch (raster->cType) {
        case grRASTERTYPEZBUFFER:
            // A raster that shares the device's surface keeps its pointer, while one with its own
            // ends up null. The restore walk uses that difference to tell them apart.
            if (ext->surface != grD3D8.depthSurface) {
                ReleaseCom(ext->surface);
            }
            break;
        case grRASTERTYPECAMERA:
            // The window word stays: it marks the chain for re-creation.
            ReleaseSwapChain(ext);
            break;
        case grRASTERTYPECAMERATEXTURE: ReleaseCom(ext->texture); break;
        // Textures in the managed pool need no release before a reset.
        default: break;
        }
    }
    return 1;
}

// Runs after the reset. A raster that cannot be restored turns the result to 0, but the walk goes
// on so that the others get their objects back.
int GrD3D8RasterRestoreVideoMemory()
{
    int result = 1;
    // The device's depth surface before the reset: rasters that shared it
    // still point at it and take the new one.
    IDirect3DSurface8* fresh = nullptr;
    if (D3D_SUCCEEDED(grD3D8.device->GetDepthStencilSurface(&fresh))) {
        // The reference is given back at once, since the device holds its own. The pointer is used
        // below for comparing and sharing.
        fresh->Release();
    }
    for (VideoRasterNode* node = state.videoRasters; node; node = node->next) {
        GrRaster* raster = node->raster;
        if (!IsFull(raster)) {
            continue;
        }
        GrD3D8RasterExt* ext = Ext(raster);
        switch (raster->cType) {
        case grRASTERTYPENORMAL:
        case grRASTERTYPETEXTURE:
            if (ext->palette) {
                // Sends the entries from the copy kept in the palette, under the same number as
                // before.
                grD3D8.device->SetPaletteEntries(ext->palette->number, ext->palette->entries);
            }
            break;
        case grRASTERTYPEZBUFFER:
            if ((raster->cFlags & grRASTERDONTALLOCATE) || raster->width == 0 || raster->height == 0) {
                break;
            }
            // Null means the raster had a surface of its own, which was released before the reset
            // and is made again here.
            if (!ext->surface) {
                if (!CreateDepthSurface(raster)) {
                    result = 0;
                }
            } else if (ext->surface != fresh) {
                // It shared the device's surface, which the reset replaced.
                ext->surface = fresh;
                // The shared surface is as large as the client area, which may have changed with
                // the reset, so the raster takes that size too.
                std::int32_t cw = 0, ch = 0;
                ClientSize(&cw, &ch);
                raster->width = cw;
                raster->height = ch;
            }
            break;
        case grRASTERTYPECAMERA:
            // A window without a chain is the state the release walk leaves behind. Camera rasters
            // that draw into the device's back buffer have no window here and are passed over.
            if (ext->window && !ext->swapChain) {
                D3DPRESENT_PARAMETERS pp = grD3D8.presentParameters;
                pp.hDeviceWindow = HWND{ext->window};
                RECT client{};
                GetClientRect(pp.hDeviceWindow, &client);
                // A size of 0 lets Direct3D take the window's client size. When the client area
                // itself is empty, 1 is asked for instead: a client area of 800 x 0 gives 0 and 1.
                pp.BackBufferWidth = client.right - client.left == 0 ? 1 : 0;
                pp.BackBufferHeight = client.bottom - client.top == 0 ? 1 : 0;
                pp.EnableAutoDepthStencil = 0;
                IDirect3DSwapChain8* chain = nullptr;
                IDirect3DSurface8* back = nullptr;
                if (D3D_SUCCEEDED(grD3D8.device->CreateAdditionalSwapChain(&pp, &chain)) &&
                    D3D_SUCCEEDED(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back))) {
                    ext->swapChain = chain;
                    ext->surface = back; // the raster keeps this reference
                } else {
                    // The chain may exist even though its back buffer could not be had, so it is
                    // released. The window word stays set, and a later restore can try again.
                    ReleaseCom(chain);
                    result = 0;
                }
            }
            break;
        case grRASTERTYPECAMERATEXTURE:
            // Only textures that existed before are made again. The new texture does not have the
            // old pixels, so its contents have to be rendered anew.
            if (!ext->texture && !(raster->cFlags & grRASTERDONTALLOCATE) && raster->width && raster->height) {
                if (!CreateCameraTexture(raster)) {
                    result = 0;
                }
            }
            break;
        default: break;
        }
    }
    return result;
}
