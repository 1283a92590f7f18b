// Resources of the Direct3D 8 style device: surfaces, textures, cube
// textures, vertex and index buffers, swap chains.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/d3d8/d3d8_local.h"
#include "platform/raster/pixel.h"

namespace plat::d3d8 {

// ---- shared lifetime --------------------------------------------------------

namespace {
uint64_t g_lastSerial = 0;
}

Resource::Resource(Device* device, Resource* container, D3DPOOL pool, bool deviceOwned)
    : device(device), container(container), serial(++g_lastSerial), pool(pool), deviceOwned(deviceOwned)
{
    if (device && !container && !deviceOwned) device->Register(this);
}

Resource::~Resource()
{
    if (device && !container && !deviceOwned) device->Unregister(this);
}

ULONG Resource::AddRefImpl()
{
    if (container) return container->AddRefImpl();
    if (deviceOwned) return device ? device->AddRef() : 0;
    return ++refs;
}

ULONG Resource::ReleaseImpl()
{
    if (container) return container->ReleaseImpl();
    if (deviceOwned) return device ? device->Release() : 0;
    if (refs == 0) return 0;
    ULONG left = --refs;
    if (left == 0 && binds == 0) Delete();
    return left;
}

void Resource::Bind()
{
    if (container)
        container->Bind();
    else if (!deviceOwned)
        ++binds;
}

void Resource::Unbind()
{
    if (container) {
        container->Unbind();
    } else if (!deviceOwned && binds > 0) {
        if (--binds == 0 && refs == 0) Delete();
    }
}

// Queued draws may still read or write the resource's memory.
void Resource::Delete()
{
    Rs_Finish();
    delete this;
}

UINT LevelCount(UINT width, UINT height)
{
    UINT levels = 1;
    while (width > 1 || height > 1) {
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
        ++levels;
    }
    return levels;
}

// ---- surfaces -------------------------------------------------------------

Surface::Surface(Device* device, Resource* container, bool deviceOwned, D3DFORMAT format, DWORD usage, D3DPOOL pool,
                 D3DRESOURCETYPE type, UINT width, UINT height)
    : Resource(device, container, pool, deviceOwned)
{
    desc.Type = type;
    desc.Usage = usage;
    desc.Pool = pool;
    // The creating call checked the size against the caps; memory can still
    // run out, and that ends the creation.
    if (!Allocate(format, width, height)) throw std::bad_alloc();
}

uint64_t SurfaceBytes(D3DFORMAT format, UINT width, UINT height)
{
    const RsFormatInfo* info = RsFormat_Info(format);
    if (!info) return 0;
    const uint64_t pixels = uint64_t(width) * height;
    if (info->depth) return pixels * (sizeof(float) + (info->stencil ? 1 : 0));
    if (info->blockBytes) return (uint64_t(width) + 3) / 4 * ((uint64_t(height) + 3) / 4) * info->blockBytes;
    return pixels * info->bytesPerPixel;
}

HRESULT CheckSurfaceSize(D3DFORMAT format, UINT width, UINT height)
{
    const D3D8AdapterProfile& profile = D3D8_GetAdapterProfile();
    if (width == 0 || height == 0 || width > profile.caps.MaxTextureWidth || height > profile.caps.MaxTextureHeight)
        return D3DERR_INVALIDCALL;
    return SurfaceBytes(format, width, height) > profile.textureMemory ? D3DERR_OUTOFVIDEOMEMORY : D3D_OK;
}

bool Surface::Allocate(D3DFORMAT format, UINT width, UINT height)
{
    const RsFormatInfo* info = RsFormat_Info(format);
    const uint64_t rowBytes = !info              ? 0
                              : info->blockBytes ? (uint64_t(width) + 3) / 4 * info->blockBytes
                                                 : uint64_t(width) * info->bytesPerPixel;
    const uint64_t rows = RsFormat_IsBlock(format) ? (uint64_t(height) + 3) / 4 : height;
    const uint64_t bytes = rowBytes * rows;
    // Sizes the device refuses never get here; these are the bounds of the
    // records that hold them.
    if (rowBytes > UINT32_MAX || bytes > UINT32_MAX || bytes > SIZE_MAX) return false;
    Rs_Finish(); // queued draws may hold the storage this replaces
    if (device) device->ForgetClearedDepth();
    try {
        if (info && info->depth) {
            std::vector<float> newDepth(size_t(width) * height, 1.0f);
            std::vector<uint8_t> newStencil(info->stencil ? size_t(width) * height : 0, 0);
            depth.swap(newDepth);
            stencil.swap(newStencil);
            bits.clear();
        } else {
            std::vector<uint8_t> newBits(size_t(bytes), 0);
            // A texture's level gets the room of its decoded copy with its
            // bits: the first draw that samples it, perhaps long after the
            // texture was made, then decodes without taking memory.
            std::vector<uint32_t> newDecoded;
            if (container) newDecoded.reserve(size_t(width) * height);
            bits.swap(newBits);
            decoded_.swap(newDecoded);
            decodedVersion_ = 0;
            depth.clear();
            stencil.clear();
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    desc.Format = format;
    desc.Width = width;
    desc.Height = height;
    desc.Size = UINT(bytes);
    pitch = uint32_t(rowBytes);
    ++version;
    return true;
}

bool Surface::IsDepth() const { return !depth.empty(); }

bool Surface::IsBackBuffer() const { return deviceOwned && !container && device && device->Supersampled(this); }

HRESULT Surface::GetDesc(D3DSURFACE_DESC* out)
{
    if (!out) return D3DERR_INVALIDCALL;
    *out = desc;
    return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* out, const RECT* rect, DWORD flags)
{
    if (!out || locked) return D3DERR_INVALIDCALL;
    // Queued draws finish first: they may write these pixels, or read them.
    Rs_Finish();
    // A multisampled back buffer shows its pixels as its samples stand (the
    // back buffer is the device's own, in no container; the levels of
    // textures may outlive their device).
    if (IsBackBuffer()) device->ResolveSamples();
    lockWrites_ = !(flags & D3DLOCK_READONLY);
    // Of the depth formats only the lockable 16-bit one hands out bytes.
    if (IsDepth() && desc.Format != D3DFMT_D16_LOCKABLE) return D3DERR_INVALIDCALL;
    RECT whole{0, 0, int32_t(desc.Width), int32_t(desc.Height)};
    RECT r = rect ? *rect : whole;
    if (r.left < 0 || r.top < 0 || r.right > whole.right || r.bottom > whole.bottom || r.left >= r.right ||
        r.top >= r.bottom)
        return D3DERR_INVALIDCALL;
    if (IsDepth()) {
        // The rasteriser keeps depth as floats in [0, 1]; the lock shows it
        // as 16-bit fixed point (0 near, 0xFFFF far), rounded to nearest,
        // and the unlock reads it back unless the lock was read-only.
        bits.resize(desc.Size);
        for (size_t i = 0; i < depth.size(); ++i) {
            uint16_t v = uint16_t(std::clamp(depth[i], 0.0f, 1.0f) * 65535.0f + 0.5f);
            std::memcpy(bits.data() + 2 * i, &v, 2);
        }
        depthWriteBack_ = !(flags & D3DLOCK_READONLY);
    }
    const RsFormatInfo* info = RsFormat_Info(desc.Format);
    size_t offset;
    if (info->blockBytes) {
        if ((r.left & 3) || (r.top & 3)) return D3DERR_INVALIDCALL;
        offset = size_t(r.top / 4) * pitch + size_t(r.left / 4) * info->blockBytes;
    } else {
        offset = size_t(r.top) * pitch + size_t(r.left) * info->bytesPerPixel;
    }
    out->Pitch = INT(pitch);
    out->pBits = bits.data() + offset;
    locked = true;
    if (!(flags & D3DLOCK_READONLY)) ++version;
    return D3D_OK;
}

HRESULT Surface::UnlockRect()
{
    if (!locked) return D3DERR_INVALIDCALL;
    locked = false;
    if (lockWrites_ && IsBackBuffer()) device->BackBufferWritten();
    if (IsDepth()) {
        if (depthWriteBack_ && device) device->ForgetClearedDepth();
        if (depthWriteBack_)
            for (size_t i = 0; i < depth.size(); ++i) {
                uint16_t v;
                std::memcpy(&v, bits.data() + 2 * i, 2);
                depth[i] = float(v) / 65535.0f;
            }
        bits.clear();
        bits.shrink_to_fit();
        return D3D_OK;
    }
    // Writes through the lock pointer land at any time before the unlock.
    ++version;
    return D3D_OK;
}

RsTarget Surface::ColourView()
{
    RsTarget t;
    t.format = desc.Format;
    t.width = desc.Width;
    t.height = desc.Height;
    t.pitch = pitch;
    t.bits = bits.data();
    return t;
}

RsDepthTarget Surface::DepthView()
{
    RsDepthTarget t;
    t.width = desc.Width;
    t.height = desc.Height;
    t.depth = depth.data();
    t.stencil = stencil.empty() ? nullptr : stencil.data();
    return t;
}

const uint32_t* Surface::Decoded(const uint32_t* palette, uint64_t paletteKey)
{
    bool paletted = desc.Format == D3DFMT_P8;
    if (decodedVersion_ != version || (paletted && decodedPaletteKey_ != paletteKey) || decoded_.empty()) {
        Rs_Finish(); // queued draws may read the copy this replaces
        decoded_.resize(size_t(desc.Width) * desc.Height);
        if (!RsImage_Decode(desc.Format, bits.data(), pitch, desc.Width, desc.Height, palette, decoded_.data()))
            std::fill(decoded_.begin(), decoded_.end(), 0u);
        decodedVersion_ = version;
        decodedPaletteKey_ = paletteKey;
    }
    return decoded_.data();
}

// ---- textures ---------------------------------------------------------------

Texture::Texture(Device* device, UINT width, UINT height, UINT levelCount, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : Resource(device, nullptr, pool, false)
{
    if (levelCount == 0) levelCount = LevelCount(width, height);
    for (UINT i = 0; i < levelCount; ++i) {
        levels.push_back(
            std::make_unique<Surface>(device, this, false, format, usage, pool, D3DRTYPE_SURFACE, width, height));
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
    }
    view.resize(levelCount);
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* out)
{
    if (level >= levels.size() || !out) return D3DERR_INVALIDCALL;
    *out = levels[level]->desc;
    return D3D_OK;
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface8** out)
{
    if (level >= levels.size() || !out) return D3DERR_INVALIDCALL;
    AddRefImpl();
    *out = levels[level].get();
    return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* out, const RECT* rect, DWORD flags)
{
    if (level >= levels.size()) return D3DERR_INVALIDCALL;
    return levels[level]->LockRect(out, rect, flags);
}

HRESULT Texture::UnlockRect(UINT level)
{
    if (level >= levels.size()) return D3DERR_INVALIDCALL;
    return levels[level]->UnlockRect();
}

CubeTexture::CubeTexture(Device* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : Resource(device, nullptr, pool, false)
{
    levelCount = levels == 0 ? LevelCount(edge, edge) : levels;
    for (UINT face = 0; face < 6; ++face) {
        UINT size = edge;
        for (UINT i = 0; i < levelCount; ++i) {
            faces.push_back(
                std::make_unique<Surface>(device, this, false, format, usage, pool, D3DRTYPE_SURFACE, size, size));
            size = std::max(1u, size / 2);
        }
    }
    view.resize(size_t(6) * levelCount);
}

HRESULT CubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* out)
{
    if (level >= levelCount || !out) return D3DERR_INVALIDCALL;
    *out = Face(0, level)->desc;
    return D3D_OK;
}

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface8** out)
{
    if (face > 5 || level >= levelCount || !out) return D3DERR_INVALIDCALL;
    AddRefImpl();
    *out = Face(face, level);
    return D3D_OK;
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* out, const RECT* rect, DWORD flags)
{
    if (face > 5 || level >= levelCount) return D3DERR_INVALIDCALL;
    return Face(face, level)->LockRect(out, rect, flags);
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level)
{
    if (face > 5 || level >= levelCount) return D3DERR_INVALIDCALL;
    return Face(face, level)->UnlockRect();
}

// ---- buffers ------------------------------------------------------------------

// NOOVERWRITE and plain locks hand back the same memory, keeping what draws
// already read from; DISCARD may hand back fresh memory, and since every draw
// here reads its vertices and indices before it returns (its pixels may be
// drawn later), the same block is just as correct.
HRESULT Buffer::LockImpl(UINT offset, UINT size, BYTE** data, DWORD flags)
{
    if (!data || offset > bytes.size()) return D3DERR_INVALIDCALL;
    if (size == 0) size = UINT(bytes.size()) - offset;
    if (size > bytes.size() - offset) return D3DERR_INVALIDCALL;
    *data = bytes.data() + offset;
    ++lockDepth;
    if (!(flags & D3DLOCK_READONLY) && size > 0) {
        if (dirtyBegin == dirtyEnd) dirtyBegin = dirtyEnd = offset;
        dirtyBegin = std::min<size_t>(dirtyBegin, offset);
        dirtyEnd = std::max<size_t>(dirtyEnd, size_t(offset) + size);
    }
    return D3D_OK;
}

HRESULT Buffer::UnlockImpl()
{
    if (lockDepth == 0) return D3DERR_INVALIDCALL;
    --lockDepth;
    if (dirtyEnd > dirtyBegin) ++version;
    return D3D_OK;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* out)
{
    if (!out) return D3DERR_INVALIDCALL;
    *out = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage, pool, UINT(bytes.size()), fvf};
    return D3D_OK;
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* out)
{
    if (!out) return D3DERR_INVALIDCALL;
    *out = {format, D3DRTYPE_INDEXBUFFER, usage, pool, UINT(bytes.size())};
    return D3D_OK;
}

// ---- swap chains ----------------------------------------------------------------

SwapChain::SwapChain(Device* device, const D3DPRESENT_PARAMETERS& p, UINT width, UINT height)
    : Resource(device, nullptr, D3DPOOL_DEFAULT, false), params(p)
{
    backBuffer = std::make_unique<Surface>(device, this, false, p.BackBufferFormat, D3DUSAGE_RENDERTARGET,
                                           D3DPOOL_DEFAULT, D3DRTYPE_SURFACE, width, height);
}

HRESULT SwapChain::Present(const RECT*, const RECT*, HWND overrideWindow, const void*)
{
    if (!device) return D3DERR_INVALIDCALL;
    if (device->lost) return D3DERR_DEVICELOST;
    bool vsync = params.SwapEffect == D3DSWAPEFFECT_COPY_VSYNC ||
                 (!params.Windowed && params.FullScreen_PresentationInterval == D3DPRESENT_INTERVAL_ONE);
    device->PresentSurface(backBuffer.get(), overrideWindow ? overrideWindow : params.hDeviceWindow, vsync);
    return D3D_OK;
}

HRESULT SwapChain::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface8** out)
{
    if (index != 0 || !out) return D3DERR_INVALIDCALL;
    AddRefImpl();
    *out = backBuffer.get();
    return D3D_OK;
}

} // namespace plat::d3d8
