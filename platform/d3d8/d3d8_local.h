// Implementation classes of the Direct3D 8 style device (library-internal).
// The interfaces and entry points stay in the global namespace, as the
// Windows headers declare them; what implements them lives in plat::d3d8.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/d3d8/capture.h"
#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/d3d8host.h"
#include "platform/port/frame.h"
#include "platform/port/port_local.h"
#include "platform/raster/raster.h"
#include "platform/raster/shader.h"

namespace plat::d3d8 {

class Device;

// Shared lifetime logic.  refs counts the caller's references, binds the
// device's own (bound textures, streams, targets).  The object goes when
// both are zero.  A resource with a container (a texture's level, a swap
// chain's buffer) forwards both counts to it; one owned by the device itself
// (back buffer, automatic depth surface) forwards references to the device.
class Resource {
public:
    Resource(Device* device, Resource* container, D3DPOOL pool, bool deviceOwned);
    virtual ~Resource();
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    ULONG AddRefImpl();
    ULONG ReleaseImpl();
    void Bind();
    void Unbind();
    void Delete();

    Device* device; // null once the device is gone
    Resource* container;
    uint64_t serial; // unique over the process's life: names the resource in recorded frames
    D3DPOOL pool;
    bool deviceOwned;
    ULONG refs = 1;
    ULONG binds = 0;
};

class Surface final : public IDirect3DSurface8, public Resource {
public:
    Surface(Device* device, Resource* container, bool deviceOwned, D3DFORMAT format, DWORD usage, D3DPOOL pool,
            D3DRESOURCETYPE type, UINT width, UINT height);

    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(); }
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

    // Re-sizes the storage (device back buffer and depth surface at reset);
    // false, with the surface as it was, when the memory cannot be had.  The
    // constructor throws std::bad_alloc in that case.
    bool Allocate(D3DFORMAT format, UINT width, UINT height);
    bool IsDepth() const;
    // The device's multisampled back buffer.
    bool IsBackBuffer() const;
    RsTarget ColourView();
    RsDepthTarget DepthView();
    // Decoded 0xAARRGGBB copy for sampling; P8 decodes through palette.
    const uint32_t* Decoded(const uint32_t* palette, uint64_t paletteKey);

    D3DSURFACE_DESC desc{};
    uint32_t pitch = 0;
    std::vector<uint8_t> bits;    // colour, palette-index or DXT bytes
    std::vector<float> depth;     // depth formats
    std::vector<uint8_t> stencil; // depth formats with stencil
    bool locked = false;
    uint32_t version = 1; // bumped by every unlock that may have written

private:
    std::vector<uint32_t> decoded_;
    bool depthWriteBack_ = false; // a lockable depth surface's lock may have written
    bool lockWrites_ = false;     // the lock held may write
    uint32_t decodedVersion_ = 0;
    uint64_t decodedPaletteKey_ = ~0ull;
};

class Texture final : public IDirect3DTexture8, public Resource {
public:
    Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);

    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(); }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override { return DWORD(levels.size()); }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;

    std::vector<std::unique_ptr<Surface>> levels;
    std::vector<RsTexLevel> view;
};

class CubeTexture final : public IDirect3DCubeTexture8, public Resource {
public:
    CubeTexture(Device* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);

    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(); }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
    DWORD GetLevelCount() override { return levelCount; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface8** surface) override;
    HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;

    Surface* Face(UINT face, UINT level) { return faces[face * levelCount + level].get(); }

    DWORD levelCount = 0;
    std::vector<std::unique_ptr<Surface>> faces; // face-major
    std::vector<RsTexLevel> view;
};

class Buffer : public Resource {
public:
    Buffer(Device* device, D3DPOOL pool, UINT length, DWORD usage)
        : Resource(device, nullptr, pool, false), bytes(length), usage(usage)
    {
    }
    HRESULT LockImpl(UINT offset, UINT size, BYTE** data, DWORD flags);
    HRESULT UnlockImpl();

    std::vector<uint8_t> bytes;
    DWORD usage;
    int lockDepth = 0;
    // Bumped by each unlock of a lock that could write; the bytes locked
    // for writing since a recorded frame last took the buffer's contents.
    uint32_t version = 1;
    size_t dirtyBegin = 0, dirtyEnd = 0;
};

class VertexBuffer final : public IDirect3DVertexBuffer8, public Buffer {
public:
    VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
        : Buffer(device, pool, length, usage), fvf(fvf)
    {
    }
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(); }
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override
    {
        return LockImpl(offset, size, data, flags);
    }
    HRESULT Unlock() override { return UnlockImpl(); }
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

    DWORD fvf;
};

class IndexBuffer final : public IDirect3DIndexBuffer8, public Buffer {
public:
    IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
        : Buffer(device, pool, length, usage), format(format)
    {
    }
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(); }
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override
    {
        return LockImpl(offset, size, data, flags);
    }
    HRESULT Unlock() override { return UnlockImpl(); }
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;

    D3DFORMAT format;
};

class SwapChain final : public IDirect3DSwapChain8, public Resource {
public:
    SwapChain(Device* device, const D3DPRESENT_PARAMETERS& params, UINT width, UINT height);

    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(); }
    HRESULT Present(const RECT* src, const RECT* dst, HWND overrideWindow, const void* dirty) override;
    HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** surface) override;

    D3DPRESENT_PARAMETERS params;
    std::unique_ptr<Surface> backBuffer;
};

class Direct3D final : public IDirect3D8 {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override;
    UINT GetAdapterCount() override { return 1; }
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER8* id) override;
    UINT GetAdapterModeCount(UINT adapter) override;
    HRESULT EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* out) override;
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) override;
    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT backBufferFormat,
                            BOOL windowed) override;
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE resource, D3DFORMAT format) override;
    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                       D3DMULTISAMPLE_TYPE samples) override;
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT targetFormat,
                                   D3DFORMAT depthFormat) override;
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps) override;
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND window, DWORD behaviour, D3DPRESENT_PARAMETERS* params,
                         IDirect3DDevice8** device) override;

private:
    ULONG refs_ = 1;
};

// Where a draw's vertices and indices came from, as the recorded frame
// keeps it.
struct DrawSource {
    D3D8Capture::Source kind = D3D8Capture::Source::kStream;
    UINT startVertex = 0, minIndex = 0, vertexCount = 0, startIndex = 0;
    UINT userStride = 0;                // user memory: the stride, bytes of vertices and of indices
    const void* userVertices = nullptr;
    size_t userVertexBytes = 0;
    const void* userIndices = nullptr;
    size_t userIndexBytes = 0;
    D3DFORMAT indexFormat = 0;
};

// One frame being recorded (capture.cpp): the file's bytes so far and what
// the file already holds of each resource.
struct Recording {
    std::string dir;
    std::vector<std::string> names;
    std::vector<uint8_t> out;
    std::unordered_map<uint64_t, uint32_t> ids;      // resource serial -> id in the file
    std::unordered_map<uint64_t, uint32_t> versions; // surface or buffer serial -> version the file holds
    std::unordered_map<UINT, uint64_t> palettes;     // palette -> generation the file holds
    uint32_t surfaces = 0, textures = 0, buffers = 0, shaders = 0; // ids handed out
    // Pixel shaders by program, each kept alive while the frame is recorded
    // so that no later one takes its place.
    std::unordered_map<const RsShaderProgram*, uint32_t> shaderIds;
    std::vector<std::shared_ptr<const RsShaderProgram>> shadersKept;
    D3D8CaptureState state{};                         // as the file last set it
    bool stateWritten = false;
    uint64_t target = 0, depth = 0; // serials of the targets the file last set
    bool targetWritten = false;
    uint32_t calls = 0;
    std::string failure; // what the file cannot hold: the frame is not written
};

struct LightSlot {
    D3DLIGHT8 light{};
    bool enabled = false;
};

class Device final : public IDirect3DDevice8 {
public:
    explicit Device(HWND focusWindow);
    ~Device() override;
    HRESULT Init(const D3DPRESENT_PARAMETERS& params);

    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override;

    HRESULT TestCooperativeLevel() override;
    UINT GetAvailableTextureMem() override;
    HRESULT ResourceManagerDiscardBytes(DWORD bytes) override;
    HRESULT GetDirect3D(IDirect3D8** d3d) override;
    HRESULT GetDeviceCaps(D3DCAPS8* caps) override;
    HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override;
    HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params, IDirect3DSwapChain8** chain) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
    HRESULT Present(const RECT* src, const RECT* dst, HWND overrideWindow, const void* dirty) override;
    HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** surface) override;

    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture8** texture) override;
    HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture8** texture) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer8** buffer) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer8** buffer) override;
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, BOOL lockable,
                               IDirect3DSurface8** surface) override;
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                      IDirect3DSurface8** surface) override;
    HRESULT CreateImageSurface(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface8** surface) override;
    HRESULT CopyRects(IDirect3DSurface8* src, const RECT* rects, UINT count, IDirect3DSurface8* dst,
                      const POINT* points) override;

    HRESULT SetRenderTarget(IDirect3DSurface8* target, IDirect3DSurface8* depth) override;
    HRESULT GetRenderTarget(IDirect3DSurface8** target) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface8** depth) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;

    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
    HRESULT SetViewport(const D3DVIEWPORT8* viewport) override;
    HRESULT GetViewport(D3DVIEWPORT8* viewport) override;
    HRESULT SetMaterial(const D3DMATERIAL8* material) override;
    HRESULT GetMaterial(D3DMATERIAL8* material) override;
    HRESULT SetLight(DWORD index, const D3DLIGHT8* light) override;
    HRESULT GetLight(DWORD index, D3DLIGHT8* light) override;
    HRESULT LightEnable(DWORD index, BOOL enable) override;
    HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) override;
    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture8** texture) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
    HRESULT ValidateDevice(DWORD* passes) override;
    HRESULT SetPaletteEntries(UINT palette, const PALETTEENTRY* entries) override;
    HRESULT GetPaletteEntries(UINT palette, PALETTEENTRY* entries) override;
    HRESULT SetCurrentTexturePalette(UINT palette) override;
    HRESULT GetCurrentTexturePalette(UINT* palette) override;

    HRESULT SetVertexShader(DWORD fvf) override;
    HRESULT GetVertexShader(DWORD* fvf) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override;
    HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer8** buffer, UINT* stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer8* indices, UINT baseVertex) override;
    HRESULT GetIndices(IDirect3DIndexBuffer8** indices, UINT* baseVertex) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT startIndex,
                                 UINT primitiveCount) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices, UINT stride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT primitiveCount,
                                   const void* indices, D3DFORMAT indexFormat, const void* vertices,
                                   UINT stride) override;

    HRESULT CreatePixelShader(const DWORD* tokens, DWORD* handle) override;
    HRESULT SetPixelShader(DWORD handle) override;
    HRESULT GetPixelShader(DWORD* handle) override;
    HRESULT DeletePixelShader(DWORD handle) override;
    HRESULT SetPixelShaderConstant(DWORD reg, const void* data, DWORD count) override;

    // ---- used by resources and the host hooks ----
    void Register(Resource* resource);
    void Unregister(Resource* resource);
    void PresentSurface(Surface* surface, HWND window, bool vsync);
    void SetRasterThreads(unsigned threads);
    UINT DefaultPoolCount() const;
    // A multisampled back buffer is drawn at several samples a pixel into a
    // buffer of its own; the surface itself holds the pixels (the average of
    // each pixel's samples) whenever anyone reads or writes it.
    bool Supersampled(const Surface* surface) const { return sampleScale_ > 1 && surface == backBuffer_.get(); }
    // The back buffer's pixels made current from the samples.
    void ResolveSamples();
    // The back buffer was written directly: the samples follow it before
    // the next draw.
    void BackBufferWritten();
    // Depth (or stencil) storage was replaced or written other than by a
    // draw or a clear: no rectangle is known to hold its cleared value.
    void ForgetClearedDepth() { clearedDepth_.clear(); }

    bool lost = false; // a present failed; waiting for a reset
    int lostCalls = 0; // cooperative-level calls still answering DEVICELOST
    bool failNextReset = false;
    FramePtr lastFrame; // shared with the back end, not copied
    uint32_t presentCount = 0;
    uint32_t validationFailures = 0;

private:
    void Validate(bool ok, const char* what);
    void ValidateDraw(UINT stride, bool bufferLocked);
    void ResetState();
    HRESULT ApplyPresentParameters(const D3DPRESENT_PARAMETERS& params);
    const uint32_t* PaletteArgb(UINT palette, uint64_t* key);
    bool BuildTextureView(DWORD stage, RsTexture* out);
    HRESULT Draw(D3DPRIMITIVETYPE type, const RsVertices& vertices, uint32_t first, UINT primitiveCount,
                 const void* indices, bool indices32, int32_t baseVertex, const DrawSource& source);
    DWORD AlreadyCleared(const RsClear& clear) const;
    void DepthCleared(const RsClear& clear, DWORD already);
    void DepthDrawn(const RsDepthTarget& depth, int32_t x0, int32_t y0, int32_t x1, int32_t y1, DWORD written);

    // Recording a frame (capture.cpp): the recording of this frame, started
    // at the frame's first recorded call when the platform layer asks for
    // it, else null.
    Recording* RecordingDue();
    void RecordTarget(Recording& r);
    void RecordState(Recording& r);
    void RecordSurface(Recording& r, Surface* surface);
    void RecordClear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil);
    void RecordDraw(D3DPRIMITIVETYPE type, UINT primitiveCount, const DrawSource& source);
    void RecordCopy(Surface* src, Surface* dst, const RECT* rects, UINT count, const POINT* points);
    void RecordWritten(Surface* surface); // after a recorded call changed it
    void RecordPresent(Surface* surface, const Frame& shown);
    void DropRecording();
    template <class T>
    void Rebind(T*& slot, T* value);
    HWND DeviceWindow() const { return params_.hDeviceWindow ? params_.hDeviceWindow : focusWindow_; }
    void CoverDisplay(UINT width, UINT height);
    void GiveWindowBack();

    ULONG refs_ = 1;
    HWND focusWindow_;
    unsigned rasterThreads_; // threads each draw may use
    D3DPRESENT_PARAMETERS params_{};
    std::unique_ptr<Surface> backBuffer_;
    std::unique_ptr<Surface> autoDepth_;
    Surface* renderTarget_ = nullptr;
    Surface* depthStencil_ = nullptr;
    bool inScene_ = false;
    bool fullScreenShown_ = false; // the display was switched to full screen for this device
    // The device window's own style, extended style and frame while full
    // screen has taken it over.
    LONG windowedStyle_ = 0;
    LONG windowedExStyle_ = 0;
    RECT windowedFrame_{};

    // The multisampled back buffer's samples: sampleScale_ x sampleScale_ a
    // pixel in the back buffer's format, with depth and stencil of their own
    // (standing in for the automatic depth surface).
    uint32_t sampleScale_ = 1;
    uint32_t samplePitch_ = 0;
    std::vector<uint8_t> sampleBits_;
    std::vector<float> sampleDepth_;
    std::vector<uint8_t> sampleStencil_;
    bool samplesNewer_ = false;    // drawn since the back buffer was last resolved
    bool backBufferNewer_ = false; // written directly since the samples were last filled
    void AllocateSamples();
    void FillSamples();
    bool DrawsToSamples() const;
    RsTarget SampleView();
    RsDepthTarget SampleDepthView();

    DWORD renderStates_[D3DRS_COUNT] = {};
    DWORD stageStates_[D3D_MAX_STAGES][D3DTSS_COUNT] = {};
    std::array<D3DMATRIX, D3DTS_COUNT> transforms_{};
    D3DVIEWPORT8 viewport_{};
    D3DMATERIAL8 material_{};
    std::vector<LightSlot> lights_;
    std::vector<D3DLIGHT8> enabledLights_; // the enabled ones, gathered at each draw
    IDirect3DBaseTexture8* textures_[D3D_MAX_STAGES] = {};
    VertexBuffer* stream_ = nullptr;
    UINT streamStride_ = 0;
    IndexBuffer* indices_ = nullptr;
    UINT baseVertex_ = 0;
    DWORD fvf_ = 0;
    DWORD pixelShader_ = 0;
    plat::detail::HandleTable<std::shared_ptr<const RsShaderProgram>> pixelShaders_;
    float shaderConstants_[kRsShaderConstants][4] = {};

    struct Palette {
        std::array<PALETTEENTRY, 256> entries{};
        std::array<uint32_t, 256> argb{};
        uint64_t generation = 0;
    };
    std::unordered_map<UINT, Palette> palettes_;
    UINT currentPalette_ = 0;
    uint64_t paletteGeneration_ = 0;

    std::unordered_set<Resource*> resources_;

    // Rectangles of depth buffers (the surfaces' or the samples') that hold
    // one cleared depth, or one cleared stencil value, or both, with
    // nothing written to that part since: clearing one to the same value
    // again is left out.
    struct ClearedDepth {
        const float* depth = nullptr;
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool zKnown = false, stencilKnown = false;
        float z = 0.0f;
        uint8_t stencil = 0;
    };
    std::vector<ClearedDepth> clearedDepth_;

    std::unique_ptr<Recording> recording_;
    bool recordingChecked_ = false; // this frame was looked at for a recording
};

Device* DeviceFromInterface(IDirect3DDevice8* device);
// Bytes the storage of a surface of this format and size takes (colour,
// palette index or DXT bytes; float depth and stencil bytes), in 64 bits.
uint64_t SurfaceBytes(D3DFORMAT format, UINT width, UINT height);
// Whether the adapter can hold a surface of this size: D3DERR_INVALIDCALL
// for a side of 0 or beyond the caps' MaxTextureWidth / MaxTextureHeight
// (the largest surface of any kind the device makes, back buffers
// included), D3DERR_OUTOFVIDEOMEMORY when it takes more bytes than the
// adapter's texture memory, else D3D_OK.
HRESULT CheckSurfaceSize(D3DFORMAT format, UINT width, UINT height);
// Levels of a full mip-map chain down to 1 x 1.
UINT LevelCount(UINT width, UINT height);

// What the device asks of its host (direct3d.cpp): the window hooks tests
// install or else the platform's windows, and the present path (the sink
// tests install or else the platform's back end).
bool HostClientSize(HWND window, UINT* width, UINT* height);
bool HostIsMinimised(HWND window);
void HostPresent(HWND window, FramePtr frame, bool vsync);
void HostSetDisplayMode(HWND window, bool fullScreen, UINT width, UINT height, UINT refreshHz);

} // namespace plat::d3d8
