// The Direct3D 8 style device: state storage, targets, clears, presents,
// loss and reset, resource creation and draws (handed to the rasteriser).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

#include "platform/d3d8/d3d8_local.h"
#include "platform/raster/pixel.h"

namespace plat::d3d8 {
namespace {

// Render states are stored as DWORDs, so the float-valued ones (fog start, end and density) keep
// the float's bit pattern, not its rounded value: 1.0f becomes 0x3F800000. Copying the bytes
// avoids reading a float through a DWORD pointer.
DWORD FloatBits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

D3DMATRIX Identity()
{
    D3DMATRIX m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
    return m;
}

bool Contains(const std::vector<D3DFORMAT>& list, D3DFORMAT format)
{
    return std::find(list.begin(), list.end(), format) != list.end();
}

// v & (v - 1) clears the lowest set bit, so nothing is left of a power of two: 8 & 7 is 0, while
// 12 & 11 is 8. Zero would pass that test too, hence the first condition.
bool IsPow2(UINT v) { return v && !(v & (v - 1)); }

// Runs a creation whose memory may run out: E_OUTOFMEMORY instead of an
// exception leaving the device.
template <class Make>
HRESULT Created(Make make)
{
    // The callers assign their out pointer from a new expression inside make, so when the
    // allocation throws, the assignment has not happened and the caller's pointer keeps its old
    // value. Exceptions other than bad_alloc pass through.
    try {
        make();
        return D3D_OK;
    } catch (const std::bad_alloc&) {
        return D3D_E_OUTOFMEMORY;
    }
}

// Bytes of a whole mip chain of `levels` levels (0: down to 1 x 1).
uint64_t ChainBytes(D3DFORMAT format, UINT width, UINT height, UINT levels)
{
    if (levels == 0) levels = plat::d3d8::LevelCount(width, height);
    uint64_t total = 0;
    // Each side halves on its own and stops at 1, so an 8 x 2 chain goes 8 x 2, 4 x 1, 2 x 1, 1 x
    // 1. The 64-bit total keeps the sum from wrapping before it is compared with the profile's
    // memory.
    for (UINT i = 0; i < levels; ++i) {
        total += plat::d3d8::SurfaceBytes(format, width, height);
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
    }
    return total;
}

// Gives null both for a null interface and for an object that is not one of this device's Surface
// class, so callers need a single null test.
Surface* AsSurface(IDirect3DSurface8* s) { return s ? dynamic_cast<Surface*>(s) : nullptr; }

// Vertices needed by primitiveCount primitives of a type, 0 for an unknown type.
UINT VertexCountFor(D3DPRIMITIVETYPE type, UINT primitives)
{
    // A strip or fan shares vertices between neighbours: 4 triangles take 6 vertices as a strip
    // but 12 as a list. With no primitives the answer is 0 rather than the 1 or 2 leading
    // vertices. The same counts serve as index counts for indexed draws.
    switch (type) {
    case D3DPT_POINTLIST: return primitives;
    case D3DPT_LINELIST: return primitives * 2;
    case D3DPT_LINESTRIP: return primitives ? primitives + 1 : 0;
    case D3DPT_TRIANGLELIST: return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return primitives ? primitives + 2 : 0;
    default: return 0;
    }
}

// Whole vertices of this format readable from a buffer with this stride.
UINT ReadableVertices(size_t bytes, UINT stride, DWORD fvf)
{
    // The last vertex needs its own bytes but not a full stride. With 88 bytes, stride 32 and a
    // 24-byte vertex the result is (88 - 24) / 32 + 1 = 3, where 88 / 32 would give 2. The stride
    // must not be zero; both stream draws check that before calling.
    size_t vertex = Rs_FvfStride(fvf);
    if (vertex == 0 || bytes < vertex) return 0;
    return UINT((bytes - vertex) / stride + 1);
}

} // namespace

// The hooks below go through this cast, so a null device or another implementation of the
// interface turns them into no-ops, or makes them answer false or 0.
Device* DeviceFromInterface(IDirect3DDevice8* device) { return device ? dynamic_cast<Device*>(device) : nullptr; }

} // namespace plat::d3d8

using plat::d3d8::Device;
using plat::d3d8::DeviceFromInterface;

// ---- host and test hooks -----------------------------------------------------------

void D3D8_LoseDevice(IDirect3DDevice8* device, int lostCalls)
{
    // This just sets flags; TestCooperativeLevel, Present, Clear, Draw and Reset act on them. A
    // negative count becomes 0, which makes the very first TestCooperativeLevel answer
    // D3DERR_DEVICENOTRESET.
    if (Device* d = DeviceFromInterface(device)) {
        d->lost = true;
        d->lostCalls = std::max(0, lostCalls);
    }
}

void D3D8_FailNextReset(IDirect3DDevice8* device)
{
    // A one-shot flag: the next Reset with non-null parameters clears it as it fails, so the Reset
    // after that runs normally.
    if (Device* d = DeviceFromInterface(device)) d->failNextReset = true;
}

bool D3D8_GetLastFrame(IDirect3DDevice8* device, std::vector<uint32_t>* pixels, UINT* width, UINT* height)
{
    Device* d = DeviceFromInterface(device);
    // Fails before writing anything, so the caller's outputs keep their values when there is no
    // frame yet or a pointer is null. On success the pixels are copied, and later presents do not
    // alter the caller's vector.
    if (!d || !d->lastFrame || !pixels || !width || !height) return false;
    *pixels = d->lastFrame->pixels;
    *width = UINT(d->lastFrame->width);
    *height = UINT(d->lastFrame->height);
    return true;
}

uint32_t D3D8_GetPresentCount(IDirect3DDevice8* device)
{
    Device* d = DeviceFromInterface(device);
    return d ? d->presentCount : 0;
}

void D3D8_SetRasterThreads(IDirect3DDevice8* device, unsigned threads)
{
    if (Device* d = DeviceFromInterface(device)) d->SetRasterThreads(threads);
}

uint32_t D3D8_GetValidationFailures(IDirect3DDevice8* device)
{
    Device* d = DeviceFromInterface(device);
    return d ? d->validationFailures : 0;
}

namespace plat::d3d8 {

// ---- lifetime -------------------------------------------------------------------------

namespace {

// Processors this process may run on: its affinity set, not the machine's
// count, so that a process pinned to a few cores does not start more
// drawing threads than it has cores to run them (they would only take
// turns on the same core, each draw waiting for the slowest band).
unsigned UsableProcessors()
{
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    // A pid of 0 asks about the calling thread. The call can fail, for instance when the kernel's
    // processor mask is larger than cpu_set_t; the general count below then decides.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n >= 1) return unsigned(n);
    }
#endif
    // hardware_concurrency may return 0 when the count is unknown, and the device needs at least
    // one drawing thread.
    return std::max(1u, std::thread::hardware_concurrency());
}

// VOST_RASTER_THREADS threads (1 to kMaxRasterThreads), else one per
// processor the process may use.
unsigned DefaultRasterThreads()
{
    // strtol stops at the first character that is not a digit, so "4x" gives 4 and "abc" gives 0.
    // Zero and negative values fall through to the processor count.
    if (const char* n = std::getenv("VOST_RASTER_THREADS")) {
        const long v = std::strtol(n, nullptr, 10);
        // The limit is applied while the value is still a long; narrowing first could turn a huge
        // number into a small or zero thread count.
        if (v >= 1) return unsigned(std::min<long>(v, kMaxRasterThreads));
    }
    return std::clamp(UsableProcessors(), 1u, kMaxRasterThreads);
}

} // namespace

// Does nothing that can fail. The back buffer, the bound target and the default states come from
// Init, which reports errors as an HRESULT, so the device is usable once Init has succeeded.
Device::Device(HWND focusWindow) : focusWindow_(focusWindow), rasterThreads_(DefaultRasterThreads()) {}

Device::~Device()
{
    // Queued drawing may still read the bound textures and buffers or write to the targets, so it
    // has to finish before the bindings are dropped.
    Rs_Finish();
    for (auto*& t : textures_) Rebind(t, static_cast<IDirect3DBaseTexture8*>(nullptr));
    Rebind(stream_, static_cast<VertexBuffer*>(nullptr));
    Rebind(indices_, static_cast<IndexBuffer*>(nullptr));
    Rebind(renderTarget_, static_cast<Surface*>(nullptr));
    Rebind(depthStencil_, static_cast<Surface*>(nullptr));
    // A full-screen device gives the display and its window back when it goes.
    if (fullScreenShown_) {
        // The display mode goes back before the window does, so the window's old place is restored
        // on the desktop it was measured on.
        HostSetDisplayMode(DeviceWindow(), false, 0, 0, 0);
        GiveWindowBack();
    }
    // Resources the caller still holds outlive the device as plain memory.
    for (Resource* r : resources_) r->device = nullptr;
}

ULONG Device::Release()
{
    // The count is kept in a local because the object, refs_ included, is gone after delete this.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

// resources_ holds plain pointers without owning them. The destructor and DefaultPoolCount walk
// the set, so a resource has to leave it through Unregister before its memory goes.
void Device::Register(Resource* resource) { resources_.insert(resource); }
void Device::Unregister(Resource* resource) { resources_.erase(resource); }

// Counts by adding the comparison's 0 or 1 for each registered resource. Reset refuses to go on
// while the result is above zero.
UINT Device::DefaultPoolCount() const
{
    UINT n = 0;
    for (const Resource* r : resources_) n += r->pool == D3DPOOL_DEFAULT;
    return n;
}

// The one way a bound texture, buffer or target changes, keeping Bind and Unbind calls paired.
// Rebinding the same object does nothing. The value must be null or derive from Resource, because
// the cast's result is used without a test; SetTexture checks this for textures beforehand.
template <class T>
void Device::Rebind(T*& slot, T* value)
{
    if (slot == value) return;
    if (value) dynamic_cast<Resource*>(value)->Bind();
    // The slot takes its new value before the old object is unbound, so if that Unbind was the
    // last thing keeping the object alive, the slot no longer points at it.
    T* old = slot;
    slot = value;
    if (old) dynamic_cast<Resource*>(old)->Unbind();
}

// The order matters: ResetState binds the back buffer and sizes the viewport from it, and it looks
// at autoDepth_ to choose the depth-test default, so the surfaces have to exist first.
HRESULT Device::Init(const D3DPRESENT_PARAMETERS& params)
{
    HRESULT hr = ApplyPresentParameters(params);
    if (D3D_FAILED(hr)) return hr;
    ResetState();
    return D3D_OK;
}

// Checks present parameters against the adapter and (re)sizes the back
// buffer and the automatic depth surface.  Windowed back buffers take the
// desktop format; size 0 means the window's client size.
HRESULT Device::ApplyPresentParameters(const D3DPRESENT_PARAMETERS& p)
{
    // Works in three stages: check everything against the profile, allocate the surfaces, then
    // store the parameters and change the display. A refusal in the first stage leaves the device
    // as it was.
    const D3D8AdapterProfile& profile = D3D8_GetAdapterProfile();
    UINT width = p.BackBufferWidth, height = p.BackBufferHeight;
    D3DFORMAT format = p.BackBufferFormat;
    if (p.Windowed) {
        if (!(profile.caps.Caps2 & D3DCAPS2_CANRENDERWINDOWED)) return D3DERR_INVALIDCALL;
        // An unspecified format becomes the desktop's; any other has to equal it, since a windowed
        // back buffer is not converted to the desktop format.
        if (format == D3DFMT_UNKNOWN) format = profile.desktop.Format;
        if (format != profile.desktop.Format) return D3DERR_INVALIDCALL;
        HWND window = p.hDeviceWindow ? p.hDeviceWindow : focusWindow_;
        UINT cw = 0, ch = 0;
        // A failed query counts as an empty client area. If the caller also left a dimension at 0,
        // the zero test further down refuses the request.
        if (!HostClientSize(window, &cw, &ch)) cw = ch = 0;
        if (width == 0) width = cw;
        if (height == 0) height = ch;
    } else {
        // Full screen needs an exact match of width, height and format with a listed mode; the
        // refresh rate is not compared. A size of 0 is not filled in from the window here, unlike
        // in the windowed case.
        bool found = false;
        for (const D3DDISPLAYMODE& m : profile.modes)
            found |= m.Width == width && m.Height == height && m.Format == format;
        if (!found) return D3DERR_INVALIDCALL;
    }
    if (width == 0 || height == 0 || !Contains(profile.renderTargetFormats, format)) return D3DERR_INVALIDCALL;
    // Types 0 and 1 mean no multisampling and skip the mask. The test against 16 comes first and
    // keeps the shift inside the 32-bit mask. With mask 0x14 (bits 2 and 4), 4 is accepted because
    // 0x14 >> 4 is 1, and 3 is refused because 0x14 >> 3 is 2, whose low bit is clear.
    if (p.MultiSampleType > 16 || (p.MultiSampleType >= 2 && !((profile.multiSampleMask >> p.MultiSampleType) & 1)))
        return D3DERR_INVALIDCALL;
    if (p.EnableAutoDepthStencil && !Contains(profile.depthFormats, p.AutoDepthStencilFormat))
        return D3DERR_INVALIDCALL;
    // A window larger than the device can draw into is refused before any
    // memory is touched.
    if (HRESULT hr = CheckSurfaceSize(format, width, height); D3D_FAILED(hr)) return hr;
    if (p.EnableAutoDepthStencil)
        if (HRESULT hr = CheckSurfaceSize(p.AutoDepthStencilFormat, width, height); D3D_FAILED(hr)) return hr;

    // The storage first: when memory runs out the device keeps its
    // parameters and the display its mode.
    HRESULT hr = Created([&] {
        // The first call creates the surface; later ones resize the same object, so pointers to
        // the back buffer stay valid across a reset. Allocate reports failure by returning false,
        // which is turned into bad_alloc so that Created maps both routes to one error code.
        if (!backBuffer_)
            backBuffer_ = std::make_unique<Surface>(this, nullptr, true, format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT,
                                                    D3DRTYPE_SURFACE, width, height);
        else if (!backBuffer_->Allocate(format, width, height))
            throw std::bad_alloc();
        if (p.EnableAutoDepthStencil) {
            if (!autoDepth_)
                autoDepth_ =
                    std::make_unique<Surface>(this, nullptr, true, p.AutoDepthStencilFormat, D3DUSAGE_DEPTHSTENCIL,
                                              D3DPOOL_DEFAULT, D3DRTYPE_SURFACE, width, height);
            else if (!autoDepth_->Allocate(p.AutoDepthStencilFormat, width, height))
                throw std::bad_alloc();
        }
    });
    if (D3D_FAILED(hr)) return hr;
    if (!p.EnableAutoDepthStencil) autoDepth_.reset();

    // Keeps what the caller asked for, apart from the resolved format. In windowed mode the stored
    // width and height may therefore still be 0; the real size is in backBuffer_->desc.
    params_ = p;
    params_.BackBufferFormat = format;
    // Full screen takes the display in the mode asked for, and its window
    // with it; a windowed device following a full-screen one gives both back.
    if (!p.Windowed) {
        HostSetDisplayMode(DeviceWindow(), true, width, height, p.FullScreen_RefreshRateInHz);
        CoverDisplay(width, height);
    } else if (fullScreenShown_) {
        HostSetDisplayMode(DeviceWindow(), false, width, height, 0);
        GiveWindowBack();
    }
    // Set last because CoverDisplay reads the old value to tell a first switch to full screen from
    // a change between two full-screen modes.
    fullScreenShown_ = !p.Windowed;
    // Multisampling: an ordered grid of n x n samples a pixel, n the
    // smallest whole number whose square holds the samples asked for.
    sampleScale_ = 1;
    // 2 or 4 samples give a 2 x 2 grid, 5 gives 3 x 3 (4 is less than 5, 9 is not) and 16 gives 4
    // x 4. The pixel therefore gets at least the samples asked for and sometimes more.
    if (p.MultiSampleType >= 2)
        while (sampleScale_ * sampleScale_ < p.MultiSampleType) ++sampleScale_;
    // Needs the final back buffer size, format and sampleScale_, so it comes after all of them.
    AllocateSamples();
    return D3D_OK;
}

void Device::AllocateSamples()
{
    // The depth memory is about to be replaced or refilled, so what earlier clears left in it is
    // no longer known.
    ForgetClearedDepth();
    samplesNewer_ = backBufferNewer_ = false;
    // Without supersampling the sample arrays are emptied and drawing goes straight to the
    // surfaces.
    if (sampleScale_ <= 1) {
        sampleBits_.clear();
        sampleDepth_.clear();
        sampleStencil_.clear();
        samplePitch_ = 0;
        return;
    }
    // The samples form one larger image: 640 x 480 at scale 2 becomes 1280 x 960, with a pitch of
    // 5120 bytes at 4 bytes a pixel.
    const size_t w = size_t(backBuffer_->desc.Width) * sampleScale_,
                 h = size_t(backBuffer_->desc.Height) * sampleScale_;
    samplePitch_ = uint32_t(w * RsFormat_Info(backBuffer_->desc.Format)->bytesPerPixel);
    sampleBits_.assign(samplePitch_ * h, 0);
    sampleDepth_.assign(w * h, 0.0f);
    // Stencil samples exist only if the automatic depth surface has a stencil; an empty array is
    // how SampleDepthView knows to pass none on.
    if (autoDepth_ && !autoDepth_->stencil.empty())
        sampleStencil_.assign(w * h, 0);
    else
        sampleStencil_.clear();
    // The back buffer's first contents: the samples of each pixel alike.
    backBufferNewer_ = true;
    // FillSamples copies only when backBufferNewer_ is set, which is why the flag is raised just
    // before this call.
    FillSamples();
}

// Presents the sample grid to the rasteriser as an ordinary target that is sampleScale_ times
// wider and higher. The view borrows sampleBits_, so it must not be kept across AllocateSamples,
// which may move that memory.
RsTarget Device::SampleView()
{
    RsTarget t;
    t.format = backBuffer_->desc.Format;
    t.width = backBuffer_->desc.Width * sampleScale_;
    t.height = backBuffer_->desc.Height * sampleScale_;
    t.pitch = samplePitch_;
    t.bits = sampleBits_.data();
    return t;
}

// The depth counterpart of SampleView, with the same size and the same borrowed lifetime. Its
// stencil pointer is null when the automatic depth surface has no stencil.
RsDepthTarget Device::SampleDepthView()
{
    RsDepthTarget t;
    t.width = backBuffer_->desc.Width * sampleScale_;
    t.height = backBuffer_->desc.Height * sampleScale_;
    t.depth = sampleDepth_.data();
    t.stencil = sampleStencil_.empty() ? nullptr : sampleStencil_.data();
    return t;
}

// Draws and clears go to the samples while the back buffer is the target
// with the automatic depth surface (or none); another depth surface, of
// the back buffer's own size, takes the pixels themselves.
bool Device::DrawsToSamples() const
{
    // When this is false while the back buffer is still the target, Clear and Draw resolve the
    // samples first and then mark the back buffer as the newer copy.
    return Supersampled(renderTarget_) && (!depthStencil_ || depthStencil_ == autoDepth_.get());
}

// Each pixel's samples take its colour.
void Device::FillSamples()
{
    // Two flags say which copy of the picture is ahead: samplesNewer_ after drawing to the
    // samples, backBufferNewer_ after writing the pixels. Calling this when the back buffer is not
    // ahead costs nothing, so Clear and Draw call it each time they use the samples.
    if (!backBufferNewer_ || sampleScale_ <= 1) return;
    // Queued work may still be writing the back buffer, so it must finish before the pixels are
    // read.
    Rs_Finish();
    backBufferNewer_ = false;
    const uint32_t n = sampleScale_, bpp = RsFormat_Info(backBuffer_->desc.Format)->bytesPerPixel;
    const uint32_t w = backBuffer_->desc.Width, h = backBuffer_->desc.Height;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* from = backBuffer_->bits.data() + size_t(y) * backBuffer_->pitch;
        for (uint32_t sy = 0; sy < n; ++sy) {
            uint8_t* to = sampleBits_.data() + (size_t(y) * n + sy) * samplePitch_;
            // With n = 2, pixel (3, 1) is written to sample columns 6 and 7 of sample rows 2 and
            // 3.
            for (uint32_t x = 0; x < w; ++x)
                for (uint32_t sx = 0; sx < n; ++sx) std::memcpy(to + (size_t(x) * n + sx) * bpp, from + x * bpp, bpp);
        }
    }
}

// Each pixel becomes the average of its samples, channel by channel.
void Device::ResolveSamples()
{
    // The opposite of FillSamples, run before anything reads or partly overwrites the back
    // buffer's own pixels. It returns at once when nothing has been drawn to the samples since the
    // last resolve.
    if (!samplesNewer_ || sampleScale_ <= 1) return;
    Rs_Finish();
    samplesNewer_ = false;
    const D3DFORMAT format = backBuffer_->desc.Format;
    const uint32_t n = sampleScale_, count = n * n, bpp = RsFormat_Info(format)->bytesPerPixel;
    const uint32_t w = backBuffer_->desc.Width, h = backBuffer_->desc.Height;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* to = backBuffer_->bits.data() + size_t(y) * backBuffer_->pitch;
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t sum[4] = {};
            for (uint32_t sy = 0; sy < n; ++sy) {
                const uint8_t* row = sampleBits_.data() + (size_t(y) * n + sy) * samplePitch_;
                for (uint32_t sx = 0; sx < n; ++sx) {
                    // The 32-bit targets hold 0xAARRGGBB words as they are.
                    uint32_t argb;
                    // Both branches give the same 0xAARRGGBB layout; the direct copy spares the
                    // 32-bit formats a conversion for each sample.
                    if (bpp == 4)
                        std::memcpy(&argb, row + (size_t(x) * n + sx) * 4, 4);
                    else
                        argb = RsPixel_Read(format, row + (size_t(x) * n + sx) * bpp);
                    // Channels are summed separately, blue in sum[0] up to alpha in sum[3], so
                    // that a carry in one cannot spill into the next.
                    for (int c = 0; c < 4; ++c) sum[c] += (argb >> (8 * c)) & 0xFF;
                }
            }
            uint32_t argb = 0;
            // Adding half the count rounds to nearest: samples of 255, 255, 0 and 0 sum to 510,
            // and (510 + 2) / 4 gives 128, where plain division would give 127.
            for (int c = 0; c < 4; ++c) argb |= ((sum[c] + count / 2) / count) << (8 * c);
            RsPixel_Write(format, to + size_t(x) * bpp, argb);
        }
    }
    // The surface's pixels have changed, so its version moves on, as it does after a draw, a clear
    // or a copy.
    ++backBuffer_->version;
}

// Declares the back buffer's pixels the current copy and discards whatever the samples held.
// Callers must have resolved the samples before writing, or drawing that exists only in the
// samples would be lost; CopyRects, Clear and Draw all do so.
void Device::BackBufferWritten()
{
    if (sampleScale_ <= 1) return;
    backBufferNewer_ = true;
    samplesNewer_ = false;
}

// A full-screen device makes its window a topmost popup covering the display
// at the mode's size, as Direct3D does, so that the window's client area is
// the back buffer: whoever measures the window (the caller's resize checks,
// its camera rasters) finds the mode's size.  The window's own style and
// place are kept for the way back.
void Device::CoverDisplay(UINT width, UINT height)
{
    const HWND window = DeviceWindow();
    if (!IsWindow(window)) return;
    // Saved only on the way from windowed to full screen. On a change from one full-screen mode to
    // another the window is already a popup, and saving again would overwrite the style and place
    // to return to.
    if (!fullScreenShown_) {
        windowedStyle_ = GetWindowLongA(window, GWL_STYLE);
        windowedExStyle_ = GetWindowLongA(window, GWL_EXSTYLE);
        GetWindowRect(window, &windowedFrame_);
    }
    const DWORD style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
    // Takes away the frame, caption, system menu and maximised state and adds the popup style, so
    // that no border takes room from the client area. The other style bits, such as visibility,
    // stay.
    SetWindowLongA(window, GWL_STYLE,
                   static_cast<LONG>((style & ~(WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MAXIMIZE)) | WS_POPUP));
    SetWindowLongA(window, GWL_EXSTYLE,
                   static_cast<LONG>(static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)) | WS_EX_TOPMOST));
    // SWP_FRAMECHANGED makes the window recompute its frame from the new style, which
    // SetWindowLongA alone does not do. With SWP_NOZORDER the second argument is ignored.
    SetWindowPos(window, HWND{}, 0, 0, static_cast<int>(width), static_cast<int>(height),
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// The window's style and place as they were before full screen took it; it
// stays shown or hidden as it is now.
void Device::GiveWindowBack()
{
    const HWND window = DeviceWindow();
    if (!IsWindow(window)) return;
    // The visible bit comes from the window as it is now and replaces the saved one: a window that
    // was visible before full screen but has been hidden since stays hidden.
    const DWORD visible = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & WS_VISIBLE;
    SetWindowLongA(window, GWL_STYLE, static_cast<LONG>((static_cast<DWORD>(windowedStyle_) & ~WS_VISIBLE) | visible));
    SetWindowLongA(window, GWL_EXSTYLE, windowedExStyle_);
    const RECT& f = windowedFrame_;
    // SetWindowPos takes a size, not a far corner: a saved frame from left 100 to right 740 gives
    // a width of 640.
    SetWindowPos(window, HWND{}, f.left, f.top, f.right - f.left, f.bottom - f.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// The documented defaults of every state, as after creation or a reset.
void Device::ResetState()
{
    // States not named below default to 0, so clearing the whole array first means that just the
    // others need listing.
    std::fill(std::begin(renderStates_), std::end(renderStates_), 0u);
    DWORD* rs = renderStates_;
    // Depth testing starts on only when the device has an automatic depth surface, so autoDepth_
    // must already be settled when this runs.
    rs[D3DRS_ZENABLE] = autoDepth_ ? D3DZB_TRUE : D3DZB_FALSE;
    rs[D3DRS_FILLMODE] = 3;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = 1;
    rs[D3DRS_LASTPIXEL] = 1;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    // The fog values are floats kept in DWORD slots, so they go in as bit patterns; storing a
    // plain 1 would read back as a tiny number.
    rs[D3DRS_FOGSTART] = FloatBits(0.0f);
    rs[D3DRS_FOGEND] = FloatBits(1.0f);
    rs[D3DRS_FOGDENSITY] = FloatBits(1.0f);
    rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
    rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
    rs[D3DRS_CLIPPING] = 1;
    rs[D3DRS_LIGHTING] = 1;
    rs[D3DRS_COLORVERTEX] = 1;
    rs[D3DRS_LOCALVIEWER] = 1;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs[D3DRS_COLORWRITEENABLE] = 0xF;

    for (DWORD s = 0; s < D3D_MAX_STAGES; ++s) {
        DWORD* ts = stageStates_[s];
        std::fill(ts, ts + D3DTSS_COUNT, 0u);
        // Just stage 0 starts active, multiplying its texture with the current colour and taking
        // alpha from the texture. The other stages are disabled, which ends the chain at stage 1.
        ts[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        ts[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        ts[D3DTSS_COLORARG1] = ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_COLORARG2] = ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        ts[D3DTSS_COLORARG0] = ts[D3DTSS_ALPHAARG0] = ts[D3DTSS_RESULTARG] = D3DTA_CURRENT;
        // Each stage starts out reading the texture coordinate set with its own number.
        ts[D3DTSS_TEXCOORDINDEX] = s;
        ts[D3DTSS_ADDRESSU] = ts[D3DTSS_ADDRESSV] = ts[D3DTSS_ADDRESSW] = D3DTADDRESS_WRAP;
        ts[D3DTSS_MAGFILTER] = ts[D3DTSS_MINFILTER] = D3DTEXF_POINT;
        ts[D3DTSS_MIPFILTER] = D3DTEXF_NONE;
        ts[D3DTSS_MAXANISOTROPY] = 1;
    }
    transforms_.fill(Identity());
    material_ = {};
    lights_.clear();
    for (auto*& t : textures_) Rebind(t, static_cast<IDirect3DBaseTexture8*>(nullptr));
    Rebind(stream_, static_cast<VertexBuffer*>(nullptr));
    Rebind(indices_, static_cast<IndexBuffer*>(nullptr));
    streamStride_ = 0;
    baseVertex_ = 0;
    // Zero means no vertex format has been chosen, and Draw refuses to run until SetVertexShader
    // sets one.
    fvf_ = 0;
    // This and the palette are selections. The contents of pixelShaders_, shaderConstants_ and
    // palettes_ are not touched here, so shader handles and palettes stay usable after a reset.
    pixelShader_ = 0;
    currentPalette_ = 0;
    Rebind(renderTarget_, backBuffer_.get());
    Rebind(depthStencil_, autoDepth_.get());
    // Sized from the surface rather than from params_, whose width and height may be 0 for a
    // windowed device.
    viewport_ = {0, 0, backBuffer_->desc.Width, backBuffer_->desc.Height, 0.0f, 1.0f};
    inScene_ = false;
}

// ---- device, presentation, loss -----------------------------------------------------

HRESULT Device::TestCooperativeLevel()
{
    if (!lost) return D3D_OK;
    // After D3D8_LoseDevice with a count of 2 the answers are D3DERR_DEVICELOST twice and then
    // D3DERR_DEVICENOTRESET each time, until a successful Reset clears lost.
    if (lostCalls > 0) {
        --lostCalls;
        return D3DERR_DEVICELOST;
    }
    return D3DERR_DEVICENOTRESET;
}

// Reports the profile's fixed figure; creating or releasing resources does not change it.
UINT Device::GetAvailableTextureMem() { return D3D8_GetAdapterProfile().textureMemory; }

// Accepts the request and discards nothing.
HRESULT Device::ResourceManagerDiscardBytes(DWORD) { return D3D_OK; }

HRESULT Device::GetDirect3D(IDirect3D8** d3d)
{
    if (!d3d) return D3DERR_INVALIDCALL;
    *d3d = Direct3DCreate8(D3D_SDK_VERSION);
    return D3D_OK;
}

// Read from the profile on each call, so a later D3D8_SetAdapterProfile also changes what an
// existing device reports.
HRESULT Device::GetDeviceCaps(D3DCAPS8* caps)
{
    if (!caps) return D3DERR_INVALIDCALL;
    *caps = D3D8_GetAdapterProfile().caps;
    return D3D_OK;
}

HRESULT Device::GetDisplayMode(D3DDISPLAYMODE* mode)
{
    if (!mode) return D3DERR_INVALIDCALL;
    // A windowed device runs in the desktop's mode. For a full-screen one the stored parameters
    // are the mode, and their size cannot be 0 because it matched a listed mode.
    if (params_.Windowed)
        *mode = D3D8_GetAdapterProfile().desktop;
    else
        *mode = {params_.BackBufferWidth, params_.BackBufferHeight, params_.FullScreen_RefreshRateInHz,
                 params_.BackBufferFormat};
    return D3D_OK;
}

HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* p, IDirect3DSwapChain8** out)
{
    // Extra swap chains need both the device and the new chain to be windowed, as a full-screen
    // device has the display to itself.
    if (!p || !out || !p->Windowed || !params_.Windowed) return D3DERR_INVALIDCALL;
    // Worked on as a copy, so filling in the format does not change the caller's structure.
    D3DPRESENT_PARAMETERS q = *p;
    const D3D8AdapterProfile& profile = D3D8_GetAdapterProfile();
    if (q.BackBufferFormat == D3DFMT_UNKNOWN) q.BackBufferFormat = profile.desktop.Format;
    if (!Contains(profile.renderTargetFormats, q.BackBufferFormat)) return D3DERR_INVALIDCALL;
    UINT w = q.BackBufferWidth, h = q.BackBufferHeight, cw = 0, ch = 0;
    // The size starts at 0 x 0, and the window's client size stands in for whichever dimension the
    // caller left at 0.
    HostClientSize(q.hDeviceWindow, &cw, &ch);
    if (w == 0) w = cw;
    if (h == 0) h = ch;
    if (HRESULT hr = CheckSurfaceSize(q.BackBufferFormat, w, h); D3D_FAILED(hr)) return hr;
    return Created([&] { *out = new SwapChain(this, q, w, h); });
}

// A reset refuses while the caller still holds any default-pool resource,
// so a missing release shows up here rather than as stale video memory.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* p)
{
    if (!p) return D3DERR_INVALIDCALL;
    // Tested before any binding is dropped, so a simulated failure leaves the device's bindings
    // and states as they were.
    if (failNextReset) {
        failNextReset = false;
        return D3DERR_INVALIDCALL;
    }
    // Queued drawing may still use the targets and textures that are about to be unbound or
    // resized.
    Rs_Finish();
    // The device's own bindings go first: a reset forgets them anyway.
    for (auto*& t : textures_) Rebind(t, static_cast<IDirect3DBaseTexture8*>(nullptr));
    Rebind(stream_, static_cast<VertexBuffer*>(nullptr));
    Rebind(indices_, static_cast<IndexBuffer*>(nullptr));
    // Going back to the device's own surfaces drops its hold on a target or depth surface the
    // caller created, so that the count below reflects what the caller still holds.
    Rebind(renderTarget_, backBuffer_.get());
    Rebind(depthStencil_, autoDepth_.get());
    // A refusal here comes after the unbinding above: the textures, stream and indices stay
    // unbound and the target is the back buffer again, while render states and the lost flag are
    // unchanged.
    if (DefaultPoolCount() > 0) return D3DERR_INVALIDCALL;
    DropRecording();
    HRESULT hr = ApplyPresentParameters(*p);
    if (D3D_FAILED(hr)) return hr;
    ResetState();
    // Cleared only once everything has succeeded. After a failed Reset, TestCooperativeLevel goes
    // on reporting the loss and the caller can try again.
    lost = false;
    lostCalls = 0;
    return D3D_OK;
}

// The one copy a present makes: the surface converted into a frame the back
// end and this device's last-frame hook then share.
void Device::PresentSurface(Surface* surface, HWND window, bool vsync)
{
    // The surface's bits are read below, so drawing still in the queue has to land first.
    Rs_Finish();
    UINT w = surface->desc.Width, h = surface->desc.Height;
    std::shared_ptr<Frame> frame = NewFrame(int(w), int(h));
    const RsFormatInfo* info = RsFormat_Info(surface->desc.Format);
    for (UINT y = 0; y < h; ++y) {
        const uint8_t* row = surface->bits.data() + size_t(y) * surface->pitch;
        // The frame is tightly packed at w words a row, while the surface steps by its own pitch;
        // the two row offsets are therefore worked out separately.
        uint32_t* out = frame->pixels.data() + size_t(y) * w;
        if (info->bytesPerPixel == 4) {
            // Copied and made opaque in one pass over the row.
            for (UINT x = 0; x < w; ++x) {
                uint32_t v;
                std::memcpy(&v, row + size_t(x) * 4, 4);
                // Frames are promised as 0xFFRRGGBB, so whatever alpha the surface holds is
                // replaced by 255: 0x00123456 becomes 0xFF123456.
                out[x] = v | 0xFF000000u;
            }
        } else {
            for (UINT x = 0; x < w; ++x)
                out[x] = RsPixel_Read(surface->desc.Format, row + size_t(x) * info->bytesPerPixel) | 0xFF000000u;
        }
    }
    // A second shared reference, not a second copy of the pixels. It has to be taken before
    // HostPresent below, since moving frame into that call leaves the local empty.
    lastFrame = frame;
    ++presentCount;
    RecordPresent(surface, *frame);
    HostPresent(window, std::move(frame), vsync);
}

// Shows the whole back buffer: the source and destination rectangles and the dirty region are
// accepted but not used. While the device is lost nothing is shown and the present count does not
// move.
HRESULT Device::Present(const RECT*, const RECT*, HWND overrideWindow, const void*)
{
    if (lost) return D3DERR_DEVICELOST;
    // Windowed presents wait for the blank with the COPY_VSYNC swap effect;
    // full-screen ones unless the interval is IMMEDIATE (the default
    // interval waits, as interval ONE does).
    bool vsync = params_.Windowed ? params_.SwapEffect == D3DSWAPEFFECT_COPY_VSYNC
                                  : params_.FullScreen_PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE;
    HWND window = overrideWindow ? overrideWindow : DeviceWindow();
    // The back buffer is what gets shown, so drawing that so far exists only in the samples must
    // be averaged into it first.
    ResolveSamples();
    PresentSurface(backBuffer_.get(), window, vsync);
    return D3D_OK;
}

HRESULT Device::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface8** out)
{
    // There is a single back buffer, so index 0 is the only one accepted.
    if (index != 0 || !out) return D3DERR_INVALIDCALL;
    // The device owns the back buffer through backBuffer_, so the reference handed to the caller
    // is counted on the device itself.
    AddRef();
    *out = backBuffer_.get();
    return D3D_OK;
}

// ---- resources --------------------------------------------------------------------------

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture8** out)
{
    const D3D8AdapterProfile& profile = D3D8_GetAdapterProfile();
    const D3DCAPS8& caps = profile.caps;
    if (!out || width == 0 || height == 0 || width > caps.MaxTextureWidth || height > caps.MaxTextureHeight)
        return D3DERR_INVALIDCALL;
    // A level count of 0 passes this test and asks for the whole chain down to 1 x 1; more levels
    // than the size allows are refused.
    if (levels > LevelCount(width, height)) return D3DERR_INVALIDCALL;
    if ((caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) && width != height) return D3DERR_INVALIDCALL;
    // Sizes that are not powers of two are refused only if the caps demand powers of two without
    // the conditional exception.
    if ((caps.TextureCaps & D3DPTEXTURECAPS_POW2) && !(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) &&
        (!IsPow2(width) || !IsPow2(height)))
        return D3DERR_INVALIDCALL;
    // Textures to be drawn into must live in the default pool and use a render-target format; the
    // others are checked against the texture list instead.
    if (usage & D3DUSAGE_RENDERTARGET) {
        if (pool != D3DPOOL_DEFAULT || !Contains(profile.renderTargetFormats, format)) return D3DERR_INVALIDCALL;
    } else if (!Contains(profile.textureFormats, format)) {
        return D3DERR_INVALIDCALL;
    }
    if (pool > D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
    // Compares this one texture with the profile's whole figure, not with what is left after
    // earlier ones. A full 256 x 256 chain at 4 bytes a pixel, without padding, comes to 349,524
    // bytes.
    if (ChainBytes(format, width, height, levels) > profile.textureMemory) return D3DERR_OUTOFVIDEOMEMORY;
    return Created([&] { *out = new Texture(this, width, height, levels, usage, format, pool); });
}

HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DCubeTexture8** out)
{
    const D3D8AdapterProfile& profile = D3D8_GetAdapterProfile();
    // The faces are square, so a single edge length is checked, against the maximum texture width.
    // The caps must also offer cube maps.
    if (!out || edge == 0 || edge > profile.caps.MaxTextureWidth || levels > LevelCount(edge, edge) ||
        !(profile.caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP) || pool > D3DPOOL_SYSTEMMEM)
        return D3DERR_INVALIDCALL;
    if (usage & D3DUSAGE_RENDERTARGET) {
        if (pool != D3DPOOL_DEFAULT || !Contains(profile.renderTargetFormats, format)) return D3DERR_INVALIDCALL;
    } else if (!Contains(profile.textureFormats, format)) {
        return D3DERR_INVALIDCALL;
    }
    // Each of the six faces carries its own mip chain.
    if (6 * ChainBytes(format, edge, edge, levels) > profile.textureMemory) return D3DERR_OUTOFVIDEOMEMORY;
    return Created([&] { *out = new CubeTexture(this, edge, levels, usage, format, pool); });
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer8** out)
{
    // The vertex format is passed on unchecked. Draws use the format set by SetVertexShader, not
    // the one given here.
    if (!out || length == 0 || pool > D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
    if (length > D3D8_GetAdapterProfile().textureMemory) return D3DERR_OUTOFVIDEOMEMORY;
    return Created([&] { *out = new VertexBuffer(this, length, usage, fvf, pool); });
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer8** out)
{
    // Just the two index formats are allowed, because DrawIndexedPrimitive reads any format other
    // than D3DFMT_INDEX32 as 16-bit indices.
    if (!out || length == 0 || pool > D3DPOOL_SYSTEMMEM || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    if (length > D3D8_GetAdapterProfile().textureMemory) return D3DERR_OUTOFVIDEOMEMORY;
    return Created([&] { *out = new IndexBuffer(this, length, usage, format, pool); });
}

HRESULT Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE, BOOL,
                                   IDirect3DSurface8** out)
{
    // The multisample type and the lockable flag are accepted but have no effect; the surface gets
    // one sample a pixel, since the sample grid belongs to the back buffer.
    if (!out || !Contains(D3D8_GetAdapterProfile().renderTargetFormats, format)) return D3DERR_INVALIDCALL;
    if (HRESULT hr = CheckSurfaceSize(format, width, height); D3D_FAILED(hr)) return hr;
    return Created([&] {
        *out = new Surface(this, nullptr, false, format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, D3DRTYPE_SURFACE,
                           width, height);
    });
}

HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE,
                                          IDirect3DSurface8** out)
{
    // As with render targets, the multisample type is ignored. The format has to be on the
    // profile's depth list.
    if (!out || !Contains(D3D8_GetAdapterProfile().depthFormats, format)) return D3DERR_INVALIDCALL;
    if (HRESULT hr = CheckSurfaceSize(format, width, height); D3D_FAILED(hr)) return hr;
    return Created([&] {
        *out = new Surface(this, nullptr, false, format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, D3DRTYPE_SURFACE,
                           width, height);
    });
}

HRESULT Device::CreateImageSurface(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface8** out)
{
    // Takes any known colour format, whether or not the profile lists it. The surface lives in
    // system memory, so holding one does not block a Reset.
    const RsFormatInfo* info = RsFormat_Info(format);
    if (!out || !info || info->depth) return D3DERR_INVALIDCALL;
    if (HRESULT hr = CheckSurfaceSize(format, width, height); D3D_FAILED(hr)) return hr;
    return Created([&] {
        *out = new Surface(this, nullptr, false, format, 0, D3DPOOL_SYSTEMMEM, D3DRTYPE_SURFACE, width, height);
    });
}

HRESULT Device::CopyRects(IDirect3DSurface8* srcIface, const RECT* rects, UINT count, IDirect3DSurface8* dstIface,
                          const POINT* points)
{
    Surface* src = AsSurface(srcIface);
    Surface* dst = AsSurface(dstIface);
    // The copy moves raw bytes, so the formats must be equal. Depth surfaces, locked surfaces and
    // a copy from a surface to itself are refused.
    if (!src || !dst || src == dst || src->IsDepth() || dst->IsDepth() || src->desc.Format != dst->desc.Format ||
        src->locked || dst->locked)
        return D3DERR_INVALIDCALL;
    Rs_Finish();
    // A source must hold current pixels before it is read. A destination must too, because the
    // copy may cover only part of it, and BackBufferWritten below then discards the samples for
    // the whole picture.
    if (Supersampled(src) || Supersampled(dst)) ResolveSamples();
    RECT whole{0, 0, int32_t(src->desc.Width), int32_t(src->desc.Height)};
    if (!rects) count = 1;
    const RsFormatInfo* info = RsFormat_Info(src->desc.Format);
    // Block-compressed formats are addressed in blocks of 4 x 4 pixels, so positions and sizes are
    // divided by unit to get block columns and block rows.
    uint32_t unit = info->blockBytes ? 4 : 1; // pixels per addressable unit
    uint32_t unitBytes = info->blockBytes ? info->blockBytes : info->bytesPerPixel;
    // Check every rectangle first so that a bad one copies nothing.
    for (UINT pass = 0; pass < 2; ++pass)
        for (UINT i = 0; i < count; ++i) {
            // Recorded once, after every rectangle has passed its check and before the first byte
            // moves, so a refused copy leaves no record.
            if (pass == 1 && i == 0) RecordCopy(src, dst, rects, count, points);
            RECT r = rects ? rects[i] : whole;
            // Without points, a rectangle lands at the same position it came from.
            POINT at = points ? points[i] : POINT{r.left, r.top};
            int32_t w = r.right - r.left, h = r.bottom - r.top;
            if (pass == 0) {
                // Rectangles are not clipped: an empty one, or one reaching outside either
                // surface, fails the whole call.
                if (r.left < 0 || r.top < 0 || w <= 0 || h <= 0 || r.right > whole.right || r.bottom > whole.bottom ||
                    at.x < 0 || at.y < 0 || at.x + w > int32_t(dst->desc.Width) || at.y + h > int32_t(dst->desc.Height))
                    return D3DERR_INVALIDCALL;
                // Blocks can only start on multiples of 4. Combining the coordinates tests them at
                // once: 4, 8, 12 and 2 combine to 14, whose low two bits are not zero, so the copy
                // is refused.
                if (unit == 4 && ((r.left | r.top | at.x | at.y) & 3)) return D3DERR_INVALIDCALL;
                continue;
            }
            // Partial blocks count as whole ones: a width of 6 is (6 + 3) / 4 = 2 blocks, or 16
            // bytes when a block has 8. For ordinary formats unit is 1 and this is just the width
            // times the pixel size.
            uint32_t rowBytes = (uint32_t(w) + unit - 1) / unit * unitBytes;
            for (uint32_t row = 0; row < (uint32_t(h) + unit - 1) / unit; ++row)
                std::memcpy(dst->bits.data() + size_t(at.y / unit + row) * dst->pitch + size_t(at.x / unit) * unitBytes,
                            src->bits.data() + size_t(r.top / unit + row) * src->pitch +
                                size_t(r.left / unit) * unitBytes,
                            rowBytes);
        }
    ++dst->version;
    RecordWritten(dst);
    if (Supersampled(dst)) BackBufferWritten();
    return D3D_OK;
}

// ---- targets, scene, clear ---------------------------------------------------------------

HRESULT Device::SetRenderTarget(IDirect3DSurface8* targetIface, IDirect3DSurface8* depthIface)
{
    // The two null arguments differ: a null target keeps the current one, while a null depth
    // surface leaves the device without depth.
    Surface* target = targetIface ? AsSurface(targetIface) : renderTarget_;
    Surface* depth = AsSurface(depthIface);
    if (!target || !(target->desc.Usage & D3DUSAGE_RENDERTARGET) || target->IsDepth()) return D3DERR_INVALIDCALL;
    // The depth surface may be larger than the target but not smaller in either direction, so that
    // each pixel of the target has a depth value.
    if (depthIface && (!depth || !depth->IsDepth() || depth->desc.Width < target->desc.Width ||
                       depth->desc.Height < target->desc.Height))
        return D3DERR_INVALIDCALL;
    Rebind(renderTarget_, target);
    Rebind(depthStencil_, depth);
    // Choosing a target resets the viewport to all of it. A viewport kept from a larger target
    // could otherwise reach outside the new one.
    viewport_ = {0, 0, target->desc.Width, target->desc.Height, 0.0f, 1.0f};
    return D3D_OK;
}

HRESULT Device::GetRenderTarget(IDirect3DSurface8** out)
{
    if (!out) return D3DERR_INVALIDCALL;
    // The caller receives its own reference and has to release it.
    renderTarget_->AddRef();
    *out = renderTarget_;
    return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface8** out)
{
    if (!out) return D3DERR_INVALIDCALL;
    if (!depthStencil_) return D3DERR_NOTFOUND;
    depthStencil_->AddRef();
    *out = depthStencil_;
    return D3D_OK;
}

HRESULT Device::BeginScene()
{
    // Scenes do not nest. The flag is otherwise used by ValidateDraw, which reports a draw outside
    // a scene but does not stop it.
    if (inScene_) return D3DERR_INVALIDCALL;
    inScene_ = true;
    return D3D_OK;
}

HRESULT Device::EndScene()
{
    if (!inScene_) return D3DERR_INVALIDCALL;
    inScene_ = false;
    return D3D_OK;
}

// Clears the viewport, or each rectangle clipped to the viewport.
HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil)
{
    // Asking to clear depth or stencil that the bound surface does not have fails the whole call,
    // before the colour is touched.
    if ((flags & D3DCLEAR_ZBUFFER) && !depthStencil_) return D3DERR_INVALIDCALL;
    if ((flags & D3DCLEAR_STENCIL) && (!depthStencil_ || depthStencil_->stencil.empty())) return D3DERR_INVALIDCALL;
    if (count > 0 && !rects) return D3DERR_INVALIDCALL;
    // A lost device accepts clears and does nothing; a call with bad arguments still fails first.
    if (lost) return D3D_OK;
    RecordClear(count, rects, flags, color, z, stencil);
    D3DRECT vp{int32_t(viewport_.X), int32_t(viewport_.Y), int32_t(viewport_.X + viewport_.Width),
               int32_t(viewport_.Y + viewport_.Height)};
    UINT n = count ? count : 1;
    // A supersampled back buffer clears its samples, every rectangle scaled.
    const bool samples = DrawsToSamples();
    // The clear may cover just part of the picture, so whichever copy it writes to has to be
    // brought up to date first; the rest would otherwise show old contents.
    if (samples) {
        FillSamples();
    } else if (Supersampled(renderTarget_)) {
        ResolveSamples();
    }
    const int32_t k = samples ? int32_t(sampleScale_) : 1;
    RsClear clear;
    // A part that was not asked for keeps an empty view.
    if (flags & D3DCLEAR_TARGET) clear.target = samples ? SampleView() : renderTarget_->ColourView();
    if (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))
        clear.depth = samples ? SampleDepthView() : depthStencil_ ? depthStencil_->DepthView() : RsDepthTarget{};
    clear.flags = flags;
    clear.colour = color;
    clear.z = std::clamp(z, 0.0f, 1.0f);
    // Keeps the low 8 bits: 0x1FF clears the stencil to 0xFF.
    clear.stencil = uint8_t(stencil);
    clear.threads = rasterThreads_;
    for (UINT i = 0; i < n; ++i) {
        D3DRECT r = count ? rects[i] : vp;
        // Cuts the rectangle down to the viewport: 50 to 150 against a viewport of 100 to 300
        // leaves 100 to 150. One that lies wholly outside ends up with its edges crossed or equal
        // and is skipped.
        r.x1 = std::max(r.x1, vp.x1), r.y1 = std::max(r.y1, vp.y1);
        r.x2 = std::min(r.x2, vp.x2), r.y2 = std::min(r.y2, vp.y2);
        if (r.x1 >= r.x2 || r.y1 >= r.y2) continue;
        // Clipping happens in pixels and scaling comes after, so 100 to 150 at scale 2 clears
        // sample columns 200 to 299.
        clear.x0 = r.x1 * k, clear.y0 = r.y1 * k, clear.x1 = r.x2 * k, clear.y1 = r.y2 * k;
        // A copy for each rectangle, because the flags removed below apply to this rectangle
        // alone.
        RsClear c = clear;
        if (c.depth.depth) {
            // Must be asked before DepthCleared, which adds a record for this very rectangle;
            // afterwards the clear would look as if it had already been made, and it would be
            // skipped.
            const DWORD already = AlreadyCleared(c);
            DepthCleared(c, already);
            c.flags &= ~already;
        }
        // Nothing is left to do when the depth and stencil already hold the wanted values and no
        // colour was asked for.
        if (c.flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) Rs_Clear(c);
    }
    if (samples)
        samplesNewer_ = true;
    else if (Supersampled(renderTarget_))
        BackBufferWritten();
    ++renderTarget_->version;
    RecordWritten(renderTarget_);
    return D3D_OK;
}

// The parts of a clear (D3DCLEAR_ZBUFFER, D3DCLEAR_STENCIL) that would
// write what its rectangle already holds from earlier clears.
DWORD Device::AlreadyCleared(const RsClear& c) const
{
    DWORD already = 0;
    const bool stencil = (c.flags & D3DCLEAR_STENCIL) && c.depth.stencil;
    for (const ClearedDepth& d : clearedDepth_) {
        // A record helps only if it is for the same depth memory and contains the whole rectangle.
        // A record of 0 to 640 covers a clear of 100 to 200 but not one of 600 to 700.
        if (d.depth != c.depth.depth || c.x0 < d.x0 || c.y0 < d.y0 || c.x1 > d.x1 || c.y1 > d.y1) continue;
        // The bits are compared, not the values, so 0.0 and -0.0 count as different. A mismatch
        // costs a repeated clear and nothing else.
        if ((c.flags & D3DCLEAR_ZBUFFER) && d.zKnown && std::memcmp(&d.z, &c.z, sizeof d.z) == 0)
            already |= D3DCLEAR_ZBUFFER;
        if (stencil && d.stencilKnown && d.stencil == c.stencil) already |= D3DCLEAR_STENCIL;
    }
    return already;
}

// A clear's depth and stencil parts about to be made, those in `already`
// left out: what it writes is no longer known in the rectangles it
// overlaps, and its rectangle holds what it clears to.
void Device::DepthCleared(const RsClear& c, DWORD already)
{
    const bool stencil = (c.flags & D3DCLEAR_STENCIL) && c.depth.stencil;
    // Parts already in place are not written, so records that overlap this rectangle keep what
    // they know about them.
    DepthDrawn(c.depth, c.x0, c.y0, c.x1, c.y1, c.flags & ~already);
    // A colour-only clear says nothing about depth, so it adds no record.
    if (!(c.flags & D3DCLEAR_ZBUFFER) && !stencil) return;
    // A few views' worth; the oldest goes first.
    constexpr size_t kMostCleared = 16;
    if (clearedDepth_.capacity() < kMostCleared) clearedDepth_.reserve(kMostCleared); // once: frames allocate nothing
    // New records go to the back, so the front is the oldest. Forgetting one loses no correctness;
    // a later clear is merely made in full.
    if (clearedDepth_.size() >= kMostCleared) clearedDepth_.erase(clearedDepth_.begin());
    ClearedDepth d;
    d.depth = c.depth.depth;
    d.x0 = c.x0, d.y0 = c.y0, d.x1 = c.x1, d.y1 = c.y1;
    // Marked as known even if this part was skipped as already cleared, since the rectangle holds
    // the value either way.
    d.zKnown = (c.flags & D3DCLEAR_ZBUFFER) != 0;
    d.z = c.z;
    d.stencilKnown = stencil;
    d.stencil = c.stencil;
    clearedDepth_.push_back(d);
}

// Pixels x0 <= x < x1, y0 <= y < y1 of a depth buffer may have had their
// depth (D3DCLEAR_ZBUFFER in `written`) or stencil (D3DCLEAR_STENCIL)
// written.
void Device::DepthDrawn(const RsDepthTarget& depth, int32_t x0, int32_t y0, int32_t x1, int32_t y1, DWORD written)
{
    for (ClearedDepth& d : clearedDepth_) {
        // The ranges leave out their far edge, so rectangles that only touch do not overlap: a
        // record ending at x = 100 survives a draw starting at x = 100.
        if (d.depth != depth.depth || d.x0 >= x1 || x0 >= d.x1 || d.y0 >= y1 || y0 >= d.y1) continue;
        // One overlapping pixel is enough to lose the value for the whole rectangle, because a
        // record cannot describe a rectangle with a hole in it.
        if (written & D3DCLEAR_ZBUFFER) d.zKnown = false;
        if (written & D3DCLEAR_STENCIL) d.stencilKnown = false;
    }
    // Records that know neither depth nor stencil can never match again, so they make room for new
    // ones.
    std::erase_if(clearedDepth_, [](const ClearedDepth& d) { return !d.zKnown && !d.stencilKnown; });
}

// ---- fixed-function state -----------------------------------------------------------------

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix)
{
    if (state >= D3DTS_COUNT || !matrix) return D3DERR_INVALIDCALL;
    // The matrix is copied, and Draw copies it again into the state of each draw, so a change
    // applies to later draws only.
    transforms_[state] = *matrix;
    return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix)
{
    if (state >= D3DTS_COUNT || !matrix) return D3DERR_INVALIDCALL;
    *matrix = transforms_[state];
    return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT8* vp)
{
    // The sums are made in 64 bits because X + Width could wrap: 0xFFFFFFFF + 2 is 1 in 32 bits
    // and would pass. The depth limits are written as negated comparisons so that a NaN is refused
    // as well.
    if (!vp || vp->Width == 0 || vp->Height == 0 || uint64_t(vp->X) + vp->Width > renderTarget_->desc.Width ||
        uint64_t(vp->Y) + vp->Height > renderTarget_->desc.Height || !(vp->MinZ >= 0.0f) || !(vp->MaxZ <= 1.0f) ||
        vp->MinZ > vp->MaxZ)
        return D3DERR_INVALIDCALL;
    viewport_ = *vp;
    return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT8* vp)
{
    if (!vp) return D3DERR_INVALIDCALL;
    *vp = viewport_;
    return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL8* material)
{
    if (!material) return D3DERR_INVALIDCALL;
    material_ = *material;
    return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL8* material)
{
    if (!material) return D3DERR_INVALIDCALL;
    *material = material_;
    return D3D_OK;
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT8* light)
{
    // The limit on the index also bounds how far lights_ can grow, as the vector has a slot for
    // each number up to the highest used.
    if (!light || light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL || index > 0xFFFF)
        return D3DERR_INVALIDCALL;
    if (index >= lights_.size()) lights_.resize(index + 1);
    // Replaces the light's description and leaves its enabled flag alone; LightEnable switches it.
    lights_[index].light = *light;
    return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT8* light)
{
    if (!light || index >= lights_.size()) return D3DERR_INVALIDCALL;
    *light = lights_[index].light;
    return D3D_OK;
}

// Enabling a light that was never set gives it the default: a white
// directional light shining along +z.
HRESULT Device::LightEnable(DWORD index, BOOL enable)
{
    if (index > 0xFFFF) return D3DERR_INVALIDCALL;
    if (index >= lights_.size()) {
        size_t old = lights_.size();
        lights_.resize(index + 1);
        // Growing the vector creates each slot from the old end up to index, and all of these new
        // slots get the default light, not just the one being enabled.
        for (size_t i = old; i < lights_.size(); ++i) {
            D3DLIGHT8& l = lights_[i].light;
            l.Type = D3DLIGHT_DIRECTIONAL;
            l.Diffuse = {1, 1, 1, 0};
            l.Direction = {0, 0, 1};
        }
    }
    lights_[index].enabled = enable != 0;
    return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable)
{
    if (!enable || index >= lights_.size()) return D3DERR_INVALIDCALL;
    *enable = lights_[index].enabled;
    return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    if (state >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
    // Any value is stored as it is, without checking it against the state's meaning. Draw hands
    // the array to the rasteriser.
    renderStates_[state] = value;
    return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value)
{
    if (state >= D3DRS_COUNT || !value) return D3DERR_INVALIDCALL;
    *value = renderStates_[state];
    return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture8* texture)
{
    // The texture already bound there was checked when it was bound.
    if (stage < D3D_MAX_STAGES && texture == textures_[stage]) return D3D_OK;
    // Null is allowed and unbinds the stage. The cast is checked here because Rebind uses the
    // result of its own cast untested.
    if (stage >= D3D_MAX_STAGES || (texture && !dynamic_cast<Resource*>(texture))) return D3DERR_INVALIDCALL;
    Rebind(textures_[stage], texture);
    return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture8** texture)
{
    if (stage >= D3D_MAX_STAGES || !texture) return D3DERR_INVALIDCALL;
    // An empty stage succeeds with a null texture; otherwise the caller gets a reference of its
    // own to release.
    if (textures_[stage]) textures_[stage]->AddRef();
    *texture = textures_[stage];
    return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    if (stage >= D3D_MAX_STAGES || type >= D3DTSS_COUNT) return D3DERR_INVALIDCALL;
    stageStates_[stage][type] = value;
    return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value)
{
    if (stage >= D3D_MAX_STAGES || type >= D3DTSS_COUNT || !value) return D3DERR_INVALIDCALL;
    *value = stageStates_[stage][type];
    return D3D_OK;
}

// One pass whenever the enabled stages fit the stage count and use only the
// operations the caps list.
HRESULT Device::ValidateDevice(DWORD* passes)
{
    if (!passes) return D3DERR_INVALIDCALL;
    const D3DCAPS8& caps = D3D8_GetAdapterProfile().caps;
    for (DWORD s = 0; s < D3D_MAX_STAGES; ++s) {
        DWORD colourOp = stageStates_[s][D3DTSS_COLOROP], alphaOp = stageStates_[s][D3DTSS_ALPHAOP];
        // A disabled colour operation ends the chain, so later stages are not looked at, whatever
        // they contain.
        if (colourOp == D3DTOP_DISABLE) break;
        if (s >= caps.MaxTextureBlendStages) return D3DERR_TOOMANYOPERATIONS;
        // The operation's number is checked for range before D3DTEXOPCAPS_BIT turns it into a caps
        // bit.
        if (colourOp == 0 || colourOp > 26 || !(caps.TextureOpCaps & D3DTEXOPCAPS_BIT(colourOp)))
            return D3DERR_UNSUPPORTEDCOLOROPERATION;
        if (alphaOp == 0 || alphaOp > 26 || !(caps.TextureOpCaps & D3DTEXOPCAPS_BIT(alphaOp)))
            return D3DERR_UNSUPPORTEDCOLOROPERATION;
    }
    *passes = 1;
    return D3D_OK;
}

HRESULT Device::SetPaletteEntries(UINT palette, const PALETTEENTRY* entries)
{
    if (!entries || palette > 0xFFFF) return D3DERR_INVALIDCALL;
    // The flags byte is read as alpha only if the caps offer palettes with alpha; otherwise each
    // entry is opaque.
    bool alpha = D3D8_GetAdapterProfile().caps.TextureCaps & D3DPTEXTURECAPS_ALPHAPALETTE;
    Palette& p = palettes_[palette];
    for (int i = 0; i < 256; ++i) {
        // The entries are kept in two forms: as given, for GetPaletteEntries, and as packed words,
        // for decoding textures. Red 0x12, green 0x34 and blue 0x56 pack to 0xFF123456 when
        // opaque.
        p.entries[i] = entries[i];
        uint32_t a = alpha ? entries[i].peFlags : 255;
        p.argb[i] = a << 24 | uint32_t(entries[i].peRed) << 16 | uint32_t(entries[i].peGreen) << 8 | entries[i].peBlue;
    }
    // The counter belongs to the device, not to the palette, so each change to any palette gets a
    // new number. BuildTextureView puts it into the key it passes with the palette.
    p.generation = ++paletteGeneration_;
    return D3D_OK;
}

HRESULT Device::GetPaletteEntries(UINT palette, PALETTEENTRY* entries)
{
    auto it = palettes_.find(palette);
    if (!entries || it == palettes_.end()) return D3DERR_INVALIDCALL;
    // Writes the palette's full 256 entries, so the caller's array must have room for them.
    std::copy(it->second.entries.begin(), it->second.entries.end(), entries);
    return D3D_OK;
}

HRESULT Device::SetCurrentTexturePalette(UINT palette)
{
    // A palette has to be set before it can be selected.
    if (palettes_.find(palette) == palettes_.end()) return D3DERR_INVALIDCALL;
    currentPalette_ = palette;
    return D3D_OK;
}

HRESULT Device::GetCurrentTexturePalette(UINT* palette)
{
    if (!palette) return D3DERR_INVALIDCALL;
    *palette = currentPalette_;
    return D3D_OK;
}

const uint32_t* Device::PaletteArgb(UINT palette, uint64_t* key)
{
    // An unknown palette gives null and key 0 instead of an error. That can happen with the
    // default selection, palette 0, before anyone has set it.
    auto it = palettes_.find(palette);
    if (it == palettes_.end()) {
        *key = 0;
        return nullptr;
    }
    *key = it->second.generation;
    return it->second.argb.data();
}

// ---- vertex input and draws ------------------------------------------------------------------

HRESULT Device::SetVertexShader(DWORD fvf)
{
    // A stride of 0 marks a format the rasteriser cannot read. Refusing it here means that a
    // non-zero fvf_ always has a usable vertex size.
    if (Rs_FvfStride(fvf) == 0) return D3DERR_INVALIDCALL;
    fvf_ = fvf;
    return D3D_OK;
}

HRESULT Device::GetVertexShader(DWORD* fvf)
{
    if (!fvf) return D3DERR_INVALIDCALL;
    *fvf = fvf_;
    return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride)
{
    // The buffer bound already was checked when it was bound.
    VertexBuffer* vb = stream == 0 && buffer && buffer == static_cast<IDirect3DVertexBuffer8*>(stream_)
                           ? stream_
                           : (buffer ? dynamic_cast<VertexBuffer*>(buffer) : nullptr);
    // Only stream 0 exists. A null buffer is allowed and unbinds the stream, while a buffer of
    // another class is refused.
    if (stream != 0 || (buffer && !vb)) return D3DERR_INVALIDCALL;
    Rebind(stream_, vb);
    // Not checked here: a stride of 0 is stored, and the stream draws refuse it later.
    streamStride_ = stride;
    return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer8** buffer, UINT* stride)
{
    if (stream != 0 || !buffer || !stride) return D3DERR_INVALIDCALL;
    if (stream_) stream_->AddRef();
    *buffer = stream_;
    *stride = streamStride_;
    return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer8* buffer, UINT baseVertex)
{
    // The buffer bound already was checked when it was bound.
    IndexBuffer* ib = buffer && buffer == static_cast<IDirect3DIndexBuffer8*>(indices_)
                          ? indices_
                          : (buffer ? dynamic_cast<IndexBuffer*>(buffer) : nullptr);
    if (buffer && !ib) return D3DERR_INVALIDCALL;
    Rebind(indices_, ib);
    // The base vertex is stored with the buffer and applied by DrawIndexedPrimitive; the
    // user-memory draws pass 0 instead.
    baseVertex_ = baseVertex;
    return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer8** buffer, UINT* baseVertex)
{
    if (!buffer || !baseVertex) return D3DERR_INVALIDCALL;
    if (indices_) indices_->AddRef();
    *buffer = indices_;
    *baseVertex = baseVertex_;
    return D3D_OK;
}

bool Device::BuildTextureView(DWORD stage, RsTexture* out)
{
    IDirect3DBaseTexture8* t = textures_[stage];
    if (!t) return false;
    uint64_t key = 0;
    const uint32_t* palette = PaletteArgb(currentPalette_, &key);
    // The palette number fills the top 16 bits, which it fits because SetPaletteEntries accepts
    // nothing above 0xFFFF. Palette 3 at generation 7 gives 0x0003000000000007, so changing either
    // the selection or the contents changes the key.
    key |= uint64_t(currentPalette_) << 48;
    if (auto* tex = dynamic_cast<Texture*>(t)) {
        // The level views are written into the texture's own array, and the result points there,
        // so the view is good only while the texture stays alive and is overwritten by the next
        // call for it.
        for (size_t i = 0; i < tex->levels.size(); ++i) {
            Surface* s = tex->levels[i].get();
            tex->view[i] = {s->desc.Width, s->desc.Height, s->Decoded(palette, key)};
        }
        *out = {uint32_t(tex->levels.size()), false, tex->view.data()};
        return true;
    }
    if (auto* cube = dynamic_cast<CubeTexture*>(t)) {
        // The cube keeps the levels of all its faces in one flat list, while the view reports the
        // level count of a single face.
        for (size_t i = 0; i < cube->faces.size(); ++i) {
            Surface* s = cube->faces[i].get();
            cube->view[i] = {s->desc.Width, s->desc.Height, s->Decoded(palette, key)};
        }
        *out = {cube->levelCount, true, cube->view.data()};
        return true;
    }
    return false;
}

HRESULT Device::Draw(D3DPRIMITIVETYPE type, const RsVertices& vertices, uint32_t first, UINT primitiveCount,
                     const void* indices, bool indices32, int32_t baseVertex, const DrawSource& source)
{
    // The type is checked here for all four draw calls; VertexCountFor gives 0 for an unknown
    // type, so their own range checks do not catch it.
    if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN || fvf_ == 0) return D3DERR_INVALIDCALL;
    // Drawing on a lost device, or drawing nothing, succeeds without effect and is not recorded.
    if (lost || primitiveCount == 0) return D3D_OK;
    RecordDraw(type, primitiveCount, source);
    RsState state;
    state.renderStates = renderStates_;
    state.stageStates = stageStates_;
    state.world = transforms_[D3DTS_WORLD];
    state.view = transforms_[D3DTS_VIEW];
    state.projection = transforms_[D3DTS_PROJECTION];
    for (DWORD s = 0; s < D3D_MAX_STAGES; ++s) state.texture[s] = transforms_[D3DTS_TEXTURE0 + s];
    state.material = material_;
    // The list is a member so that its memory is reused from draw to draw. Its address goes into
    // the state only after the last push_back, which might have moved it.
    enabledLights_.clear();
    for (const LightSlot& slot : lights_)
        if (slot.enabled) enabledLights_.push_back(slot.light);
    state.lights = enabledLights_.data();
    state.lightCount = uint32_t(enabledLights_.size());
    state.threads = rasterThreads_;
    state.viewport = viewport_;
    const bool samples = DrawsToSamples();
    // As in Clear, the copy about to be drawn on is brought up to date first, since the draw will
    // cover only part of it.
    if (samples) {
        FillSamples();
        state.target = SampleView();
        if (depthStencil_) state.depth = SampleDepthView();
        state.sampleScale = sampleScale_;
    } else {
        if (Supersampled(renderTarget_)) ResolveSamples();
        state.target = renderTarget_->ColourView();
        if (depthStencil_) state.depth = depthStencil_->DepthView();
    }
    // A draw writes depth and stencil within its viewport at most.
    const DWORD written = (renderStates_[D3DRS_ZWRITEENABLE] != 0 ? DWORD(D3DCLEAR_ZBUFFER) : 0) |
                          (renderStates_[D3DRS_STENCILENABLE] != 0 ? DWORD(D3DCLEAR_STENCIL) : 0);
    if (state.depth.depth && !clearedDepth_.empty() && written) {
        const int32_t k = int32_t(std::max<uint32_t>(state.sampleScale, 1));
        // The remembered clears are kept in the coordinates of the depth memory, so the viewport
        // is scaled by the sample grid. Without this a later clear could be skipped over depth
        // that this draw has changed.
        DepthDrawn(state.depth, int32_t(viewport_.X) * k, int32_t(viewport_.Y) * k,
                   int32_t(viewport_.X + viewport_.Width) * k, int32_t(viewport_.Y + viewport_.Height) * k, written);
    }
    // These views live in this call's stack frame, so the texture pointers in state are valid only
    // until Draw returns.
    RsTexture views[D3D_MAX_STAGES];
    for (DWORD s = 0; s < D3D_MAX_STAGES; ++s)
        if (BuildTextureView(s, &views[s])) state.textures[s] = &views[s];
    // With handle 0 the state gets no program, and the texture stages describe the shading.
    if (pixelShader_ != 0) {
        if (const auto* program = pixelShaders_.Get(pixelShader_)) state.pixelShader = program->get();
        state.shaderConstants = shaderConstants_;
    }
    Rs_Draw(state, type, vertices, first, primitiveCount, indices, indices32, baseVertex);
    // Tells the next FillSamples or ResolveSamples which copy holds this draw.
    if (samples)
        samplesNewer_ = true;
    else if (Supersampled(renderTarget_))
        BackBufferWritten();
    ++renderTarget_->version;
    RecordWritten(renderTarget_);
    return D3D_OK;
}

void Device::Validate(bool ok, const char* what)
{
#if VOST_VALIDATE
    // Counts and reports a failed check without stopping the draw; D3D8_GetValidationFailures
    // returns the count.
    if (!ok) {
        ++validationFailures;
        std::fprintf(stderr, "d3d8 validation: %s\n", what);
    }
#else
    (void)ok, (void)what;
#endif
}

void Device::ValidateDraw(UINT stride, bool bufferLocked)
{
    Validate(inScene_, "draw outside BeginScene/EndScene");
    Validate(stride >= Rs_FvfStride(fvf_), "stream stride shorter than the vertex format");
    Validate(!bufferLocked, "draw from a locked buffer");
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount)
{
    if (!stream_ || streamStride_ == 0) return D3DERR_INVALIDCALL;
    ValidateDraw(streamStride_, stream_->lockDepth > 0);
    RsVertices v{stream_->bytes.data(), streamStride_, fvf_,
                 ReadableVertices(stream_->bytes.size(), streamStride_, fvf_)};
    // 10 triangles as a list from vertex 5 need 5 + 30 = 35 readable vertices. The sum is made in
    // 64 bits so that a large start cannot wrap past the check.
    if (uint64_t(startVertex) + VertexCountFor(type, primitiveCount) > v.count) return D3DERR_INVALIDCALL;
    DrawSource source;
    source.kind = D3D8Capture::Source::kStream;
    source.startVertex = startVertex;
    return Draw(type, v, startVertex, primitiveCount, nullptr, false, 0, source);
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT startIndex,
                                     UINT primitiveCount)
{
    if (!stream_ || streamStride_ == 0 || !indices_) return D3DERR_INVALIDCALL;
    bool wide = indices_->format == D3DFMT_INDEX32;
    uint64_t indexBytes = wide ? 4 : 2;
    // The byte just past the last index used: 4 listed triangles from index 6 with 16-bit indices
    // end at (6 + 12) * 2 = 36.
    uint64_t end = (uint64_t(startIndex) + VertexCountFor(type, primitiveCount)) * indexBytes;
    if (end > indices_->bytes.size()) return D3DERR_INVALIDCALL;
    ValidateDraw(streamStride_, stream_->lockDepth > 0 || indices_->lockDepth > 0);
#if VOST_VALIDATE
    for (uint64_t i = startIndex; i < end / indexBytes; ++i) {
        uint32_t index = 0;
        std::memcpy(&index, indices_->bytes.data() + i * indexBytes, size_t(indexBytes));
        if (index < minIndex || index >= uint64_t(minIndex) + vertexCount) {
            Validate(false, "index outside the declared vertex range");
            // One bad index is enough, so a broken draw is reported once and not for each index.
            break;
        }
    }
#else
    (void)minIndex, (void)vertexCount;
#endif
    // The vertex count covers the whole buffer, not the range the caller declared; that range is
    // recorded, and compared with the indices in validating builds.
    RsVertices v{stream_->bytes.data(), streamStride_, fvf_,
                 ReadableVertices(stream_->bytes.size(), streamStride_, fvf_)};
    DrawSource source;
    source.kind = D3D8Capture::Source::kIndexedStream;
    source.minIndex = minIndex, source.vertexCount = vertexCount, source.startIndex = startIndex;
    // The index pointer already includes startIndex, so the first element is passed as 0. The base
    // vertex becomes signed, which lets a caller store a negative offset in it.
    return Draw(type, v, 0, primitiveCount, indices_->bytes.data() + startIndex * indexBytes, wide,
                int32_t(baseVertex_), source);
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices, UINT stride)
{
    if (!vertices || stride == 0) return D3DERR_INVALIDCALL;
    ValidateDraw(stride, false);
    // A stride shorter than one vertex would read past the caller's memory.
    if (stride < Rs_FvfStride(fvf_)) return D3DERR_INVALIDCALL;
    // The caller gives no vertex count, so it is derived from the primitives; the caller's memory
    // must hold that many vertices.
    RsVertices v{static_cast<const uint8_t*>(vertices), stride, fvf_, VertexCountFor(type, primitiveCount)};
    DrawSource source;
    source.kind = D3D8Capture::Source::kUser;
    source.userStride = stride;
    source.userVertices = vertices;
    // The last vertex counts with its own size, not a full stride: 3 vertices of 24 bytes at
    // stride 32 take 2 * 32 + 24 = 88 bytes.
    source.userVertexBytes = v.count ? size_t(v.count - 1) * stride + Rs_FvfStride(fvf_) : 0;
    HRESULT hr = Draw(type, v, 0, primitiveCount, nullptr, false, 0, source);
    // User-memory draws leave no stream bound, as the caller's memory may go.
    Rebind(stream_, static_cast<VertexBuffer*>(nullptr));
    streamStride_ = 0;
    return hr;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT primitiveCount,
                                       const void* indices, D3DFORMAT indexFormat, const void* vertices, UINT stride)
{
    if (!vertices || !indices || stride == 0 || (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    ValidateDraw(stride, false);
    if (stride < Rs_FvfStride(fvf_)) return D3DERR_INVALIDCALL;
    // The caller's pointer is to vertex 0, not to minIndex, so the readable range ends at their
    // sum: minIndex 10 with 20 vertices gives 30.
    RsVertices v{static_cast<const uint8_t*>(vertices), stride, fvf_, minIndex + vertexCount};
    DrawSource source;
    source.kind = D3D8Capture::Source::kIndexedUser;
    source.userStride = stride;
    source.minIndex = minIndex, source.vertexCount = vertexCount;
    source.userVertices = vertices;
    source.userVertexBytes = v.count ? size_t(v.count - 1) * stride + Rs_FvfStride(fvf_) : 0;
    source.userIndices = indices;
    // 4 listed triangles use 12 indices, which is 24 bytes with 16-bit indices and 48 with 32-bit
    // ones.
    source.userIndexBytes = size_t(VertexCountFor(type, primitiveCount)) * (indexFormat == D3DFMT_INDEX32 ? 4 : 2);
    source.indexFormat = indexFormat;
    HRESULT hr = Draw(type, v, 0, primitiveCount, indices, indexFormat == D3DFMT_INDEX32, 0, source);
    // As after DrawPrimitiveUP the stream is unbound, and here the index buffer too, so the caller
    // must set both again before the next buffer draw. This happens even when Draw fails, but not
    // after the refusals above.
    Rebind(stream_, static_cast<VertexBuffer*>(nullptr));
    streamStride_ = 0;
    Rebind(indices_, static_cast<IndexBuffer*>(nullptr));
    return hr;
}

void Device::SetRasterThreads(unsigned threads)
{
    // Work already queued finishes under the old thread count before the new one is set. A request
    // for 0 threads becomes 1.
    Rs_Finish();
    rasterThreads_ = std::clamp(threads, 1u, kMaxRasterThreads);
}

// ---- pixel shaders ----------------------------------------------------------------------------

// A token stream the raster's shader stage refuses (platform/raster/shader.h
// says why it may) is refused here with D3DERR_INVALIDCALL, as it is when the
// caps offer no pixel shaders.  Handles are slot numbers with a generation:
// a deleted shader's handle no longer names anything.
HRESULT Device::CreatePixelShader(const DWORD* tokens, DWORD* handle)
{
    if (!tokens || !handle) return D3DERR_INVALIDCALL;
    *handle = 0;
    if (D3D8_GetAdapterProfile().caps.PixelShaderVersion == 0) return D3DERR_INVALIDCALL;
    RsShaderError why = RsShaderError::kNone;
    std::shared_ptr<const RsShaderProgram> program = RsShader_Compile(tokens, &why);
    if (!program) return D3DERR_INVALIDCALL;
    // The table shares ownership of the compiled program and returns a handle, with 0 meaning that
    // it could not be added. No valid shader has handle 0, which is why 0 can stand for no shader.
    const DWORD added = pixelShaders_.Add(std::move(program));
    if (added == 0) return D3D_E_OUTOFMEMORY;
    *handle = added;
    return D3D_OK;
}

HRESULT Device::SetPixelShader(DWORD handle)
{
    // Handle 0 switches back to the texture stages. Any other handle has to name a live shader, so
    // a deleted one is refused.
    if (handle != 0 && !pixelShaders_.Get(handle)) return D3DERR_INVALIDCALL;
    pixelShader_ = handle;
    return D3D_OK;
}

HRESULT Device::GetPixelShader(DWORD* handle)
{
    if (!handle) return D3DERR_INVALIDCALL;
    *handle = pixelShader_;
    return D3D_OK;
}

HRESULT Device::DeletePixelShader(DWORD handle)
{
    Rs_Finish(); // queued draws may still run it
    if (handle == 0 || !pixelShaders_.Remove(handle)) return D3DERR_INVALIDCALL;
    // Deleting the shader in use deselects it, so pixelShader_ does not keep a handle that names
    // nothing.
    if (pixelShader_ == handle) pixelShader_ = 0;
    return D3D_OK;
}

HRESULT Device::SetPixelShaderConstant(DWORD reg, const void* data, DWORD count)
{
    // The count is compared with the room left after reg, not added to reg, so a huge count cannot
    // wrap past the check. The test on reg comes first and keeps that subtraction from going below
    // zero.
    if (!data || reg >= kRsShaderConstants || count > kRsShaderConstants - reg) return D3DERR_INVALIDCALL;
    // Each constant is four floats, so a count of 2 copies 32 bytes from the caller.
    std::memcpy(shaderConstants_[reg], data, sizeof(float) * 4 * count);
    return D3D_OK;
}

} // namespace plat::d3d8
