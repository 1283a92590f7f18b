// The cache of device render states and texture-stage states with their
// change queues, and the library's render states mapped onto them.
#include <cstring>

#include "render/core/camera.h"
#include "render/core/engine.h"
#include "render/d3d8/d3d8_local.h"

namespace {

// Marks a cache entry whose device value is not known. A flush sends whatever differs from it, so
// the first real value given to a forgotten state reaches the device.
constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;
// Stage states lie in one flat array at stage * D3DTSS_COUNT + type; the flush divides the index
// back into stage and type.
constexpr std::uint32_t kStageStates = D3D_MAX_STAGES * D3DTSS_COUNT;

// One cached value: what the next flush should leave in the device, whether
// it waits in the queue, and what the device was last given.
struct CachedState {
    std::uint32_t pending;
    std::uint32_t queued;
    std::uint32_t sent;
};

// What the library last asked for on one texture stage, in library numbers: `filter` is an index
// into kFilterTable, not a D3DTEXF value, and may be kUnknown to force the next filter to be sent.
// `raster` is only compared and handed back, never owned.
struct StageCache {
    const void* raster;
    std::uint32_t filter;
    std::uint32_t addressU;
    std::uint32_t addressV;
    std::uint32_t borderColour;
    std::uint32_t anisotropy;
};

// Device lifetime (start to stop, refilled after a reset): the shadow of the
// device's states and the library's own render-state values.
struct RenderStateCache {
    CachedState render[D3DRS_COUNT];
    // Holds the numbers of the states waiting for a flush. The `queued` flag lets a state in only
    // once, so one slot per state is enough and the queue cannot overflow.
    std::uint32_t renderQueue[D3DRS_COUNT];
    std::uint32_t renderQueued;
    CachedState stage[kStageStates];
    std::uint32_t stageQueue[kStageStates];
    std::uint32_t stageQueued;

    // Both are kept as exactly 0 or 1, because the handlers compare them with a normalised
    // argument. D3DRS_ZENABLE is derived from the pair and has no field of its own.
    std::uint32_t zWrite, zTest;
    std::uint32_t stencil[8]; // enable, fail, Z-fail, pass, function, reference, mask, write mask
    // `vertexAlpha` is what the caller asked for; `textureAlpha` follows the raster bound to stage
    // 0. Blending and alpha test are on while at least one of them is 1.
    std::uint32_t vertexAlpha, textureAlpha;
    std::uint32_t cullMode;
    std::uint32_t fogEnable, fogType;
    float fogDensity;
    std::uint32_t fogColour;
    std::uint32_t shadeMode;
    std::uint32_t srcBlend, destBlend;
    StageCache stages[D3D_MAX_STAGES];
};

// The single copy shared by every function below. GrD3D8RenderStateOpen has to fill it before the
// handlers are used, since they skip a value that equals the one stored here.
RenderStateCache cache;
// While this is null, Binding fails for every raster, so stages are set up as untextured.
GrD3D8RasterBindingQuery rasterQuery = nullptr;
std::int32_t anisotropyOffset = 0;

// States whose legal values include 0xFFFFFFFF use 0 as "unknown".
std::uint32_t UnknownValue(std::uint32_t state)
{
    // Example: SendMaterialSources sets D3DRS_AMBIENT to 0xFFFFFFFF. With kUnknown as the marker
    // that request would look unchanged and be dropped; with 0 as the marker it is queued and
    // sent.
    switch (state) {
    case D3DRS_FOGCOLOR:
    case D3DRS_STENCILMASK:
    case D3DRS_STENCILWRITEMASK:
    case D3DRS_AMBIENT: return 0;
    default: return kUnknown;
    }
}

// ---- mapping tables (library value -> device value) ----

constexpr std::uint32_t kAddressMax = 4; // identity 0..4
// For the identity ranges the library number is passed to the device as it is, and these limits
// only reject numbers beyond the device's enumeration.
constexpr std::uint32_t kBlendMax = 11;  // identity 0..11
constexpr std::uint32_t kShadeMax = 2;
constexpr std::uint32_t kCullMax = 3;
constexpr std::uint32_t kStencilOpMax = 8;
constexpr std::uint32_t kStencilFuncMax = 8;
// Indexed by the library's fog type. This one is not an identity mapping: type 1 is linear fog,
// which Direct3D numbers 3.
constexpr std::uint32_t kFogTable[] = {D3DFOG_NONE, D3DFOG_LINEAR, D3DFOG_EXP, D3DFOG_EXP2};
struct FilterPair {
    std::uint32_t minMag;
    std::uint32_t mip;
};
// Indexed by the library's filter mode; minification and magnification share one value. Modes 0 to
// 2 use no mip levels. Mode 4, for example, is linear within a level and picks the nearest level,
// and mode 6 is linear in both.
constexpr FilterPair kFilterTable[] = {
    {D3DTEXF_NONE, D3DTEXF_NONE},     {D3DTEXF_POINT, D3DTEXF_NONE},   {D3DTEXF_LINEAR, D3DTEXF_NONE},
    {D3DTEXF_POINT, D3DTEXF_POINT},   {D3DTEXF_LINEAR, D3DTEXF_POINT}, {D3DTEXF_POINT, D3DTEXF_LINEAR},
    {D3DTEXF_LINEAR, D3DTEXF_LINEAR},
};
constexpr std::uint32_t kFilterCount = sizeof kFilterTable / sizeof kFilterTable[0];

// Shorthand that only queues: the device sees the value at the next GrD3D8RenderStateFlush.
void RS(D3DRENDERSTATETYPE state, std::uint32_t value) { GrD3D8SetRenderState(state, value); }

void TSS(std::uint32_t stage, D3DTEXTURESTAGESTATETYPE type, std::uint32_t value)
{
    GrD3D8SetTextureStageState(stage, type, value);
}

void SendFilters(std::uint32_t stage, std::uint32_t filter)
{
    // Covers both kUnknown and the unchecked filter byte that GrD3D8SetTextureDesc may have
    // stored; the device then keeps the filters it has.
    if (filter >= kFilterCount) {
        return;
    }
    TSS(stage, D3DTSS_MINFILTER, kFilterTable[filter].minMag);
    TSS(stage, D3DTSS_MAGFILTER, kFilterTable[filter].minMag);
    TSS(stage, D3DTSS_MIPFILTER, kFilterTable[filter].mip);
}

// Table fog is chosen only when the device also has W-based fog; with either capability absent,
// SendFogMode falls back to vertex fog.
bool TableFog()
{
    const DWORD caps = grD3D8.caps.RasterCaps;
    return (caps & D3DPRASTERCAPS_FOGTABLE) && (caps & D3DPRASTERCAPS_WFOG);
}

// Gives the mode to one of the two fog units and turns the other off, so that fog is not worked
// out by both. A type beyond the table counts as no fog.
void SendFogMode(std::uint32_t type)
{
    const std::uint32_t mode = type < 4 ? kFogTable[type] : D3DFOG_NONE;
    if (TableFog()) {
        RS(D3DRS_FOGTABLEMODE, mode);
        RS(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
    } else {
        RS(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
        RS(D3DRS_FOGVERTEXMODE, mode);
    }
}

// Direct3D takes float render states as the raw bits in a DWORD, so the value must not be
// converted to an integer: 1.0f has to arrive as 0x3F800000, not as 1.
std::uint32_t FloatBits(float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Drops all knowledge of the device but leaves the library values (fog, Z, stencil, blend, stages)
// alone, because GrD3D8RenderStateReset replays them afterwards.
void ForgetEverything()
{
    for (std::uint32_t s = 0; s < D3DRS_COUNT; ++s) {
        const std::uint32_t unknown = UnknownValue(s);
        cache.render[s] = {unknown, 0, unknown};
    }
    for (CachedState& s : cache.stage) {
        s = {kUnknown, 0, kUnknown};
    }
    // The counts must be cleared together with the `queued` flags above. A flag left set without a
    // queue entry would keep that state from ever being queued again.
    cache.renderQueued = 0;
    cache.stageQueued = 0;
}

// Fixed states that no handler below changes, sent on both open and reset. Material colours come
// from the material, not from the vertices.
void SendMaterialSources()
{
    RS(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    RS(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
    RS(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    // The capability bit itself serves as the value: non-zero turns dithering on, and a device
    // without it gets 0.
    RS(D3DRS_DITHERENABLE, grD3D8.caps.RasterCaps & D3DPRASTERCAPS_DITHER);
    RS(D3DRS_SPECULARENABLE, 0);
    RS(D3DRS_LOCALVIEWER, 0);
    RS(D3DRS_AMBIENT, 0xFFFFFFFFu);
    RS(D3DRS_NORMALIZENORMALS, 0);
}

// Direct3D stops the texture cascade at the first stage whose colour operation is disabled, so
// this also cuts off the stages after it.
void DisableUpperStage(std::uint32_t stage)
{
    TSS(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    TSS(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// Rebuilds all three Z states from the two library flags, for use after a reset. With test 0 and
// write 1 it yields Z enabled, write 1 and compare ALWAYS; with both 0, Z is off altogether.
void SendZState()
{
    const bool any = cache.zTest || cache.zWrite;
    RS(D3DRS_ZENABLE, any ? D3DZB_TRUE : D3DZB_FALSE);
    RS(D3DRS_ZWRITEENABLE, cache.zWrite);
    RS(D3DRS_ZFUNC, cache.zTest ? D3DCMP_LESSEQUAL : D3DCMP_ALWAYS);
}

// The order has to match cache.stencil and the library's state numbers 21 to 28, because
// SetStencil and GrD3D8RenderStateGet use the same index for all three.
constexpr D3DRENDERSTATETYPE kStencilStates[8] = {
    D3DRS_STENCILENABLE, D3DRS_STENCILFAIL, D3DRS_STENCILZFAIL, D3DRS_STENCILPASS,
    D3DRS_STENCILFUNC,   D3DRS_STENCILREF,  D3DRS_STENCILMASK,  D3DRS_STENCILWRITEMASK,
};

// True only when there is a raster, a query is installed, the query succeeds and it yields a
// texture. The result is cleared first, so a failed lookup leaves no stale fields behind.
bool Binding(const void* raster, GrD3D8RasterBinding* b)
{
    *b = GrD3D8RasterBinding{};
    return raster && rasterQuery && rasterQuery(raster, b) && b->texture;
}

// The two go together: with the GREATER compare and reference 0 set at open and reset, the test
// discards pixels whose alpha is 0 while blending handles the rest.
void SetAlphaBlendAndTest(std::uint32_t on)
{
    RS(D3DRS_ALPHABLENDENABLE, on);
    RS(D3DRS_ALPHATESTENABLE, on);
}

// `which` indexes cache.stencil and kStencilStates. A value above `tableMax` returns 0 and changes
// nothing; 0xFFFFFFFF as the limit accepts everything.
int SetStencil(int which, std::uint32_t value, std::uint32_t tableMax)
{
    if (value > tableMax) {
        return 0;
    }
    if (cache.stencil[which] != value) {
        RS(kStencilStates[which], value);
        cache.stencil[which] = value;
    }
    return 1;
}

// Works on stage 0 only. A bad mode is refused before either direction changes, so U and V cannot
// end up half updated.
int SetStageAddress(std::uint32_t value, bool u, bool v)
{
    if (value > kAddressMax) {
        return 0;
    }
    StageCache& s = cache.stages[0];
    if (u && s.addressU != value) {
        TSS(0, D3DTSS_ADDRESSU, value);
        s.addressU = value;
    }
    if (v && s.addressV != value) {
        TSS(0, D3DTSS_ADDRESSV, value);
        s.addressV = value;
    }
    return 1;
}

int FogEnable(std::uint32_t on)
{
    // Any non-zero request becomes 1, so that the comparison with the cached 0 or 1 holds.
    on = on ? 1 : 0;
    if (on == cache.fogEnable) {
        return 1;
    }
    if (on && !(grD3D8.caps.RasterCaps & (D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE))) {
        return 1; // no fog on this device: the state stays off
    }
    RS(D3DRS_FOGENABLE, on);
    cache.fogEnable = on;
    return 1;
}

int FogType(std::uint32_t type)
{
    if (type >= 4) {
        return 0;
    }
    if (type != cache.fogType) {
        SendFogMode(type);
        cache.fogType = type;
    }
    // Linear fog runs from the current camera's fog distance to its far
    // plane, also when the type stays linear: the camera may be another one
    // or have moved its planes (unchanged values are not sent again).
    const auto* camera = static_cast<const GrCamera*>(GrEngine()->curCamera);
    // With no current camera the start and end keep their previous values; types other than linear
    // do not use them.
    if (type == 1 && camera) {
        RS(D3DRS_FOGSTART, FloatBits(camera->fogPlane));
        RS(D3DRS_FOGEND, FloatBits(camera->farPlane));
    }
    return 1;
}

// Density comes by pointer, since the integer route of GrD3D8RenderStateSet cannot carry a float.
// A null pointer returns 0 and keeps the old density.
int FogDensity(const float* density)
{
    if (!density) {
        return 0;
    }
    if (*density != cache.fogDensity) {
        RS(D3DRS_FOGDENSITY, FloatBits(*density));
        cache.fogDensity = *density;
    }
    return 1;
}

// `libraryValue` is a reference into the cache, so the shadow and the queued device value change
// together. The result is always 1, as an unchanged value counts as success.
int PassThrough(std::uint32_t& libraryValue, D3DRENDERSTATETYPE state, std::uint32_t value)
{
    if (libraryValue != value) {
        RS(state, value);
        libraryValue = value;
    }
    return 1;
}

// PassThrough with a range check in front; an out-of-range value leaves cache and device
// untouched.
int Mapped(std::uint32_t& libraryValue, D3DRENDERSTATETYPE state, std::uint32_t value, std::uint32_t tableMax)
{
    if (value > tableMax) {
        return 0;
    }
    return PassThrough(libraryValue, state, value);
}

// Takes back a small integer that the caller passed in a void*. Only the low 32 bits survive, so
// it must not be used on real pointers.
std::uint32_t IntOf(const void* value) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(value)); }

} // namespace

// ---- Device-state cache ------------------------------------------------------------------

int GrD3D8SetRenderState(D3DRENDERSTATETYPE state, std::uint32_t value)
{
    if (state >= D3DRS_COUNT) {
        return 0;
    }
    CachedState& s = cache.render[state];
    // Compares with the pending value, not the sent one: a later request replaces an earlier one
    // that has not been flushed yet.
    if (s.pending == value) {
        return 1;
    }
    s.pending = value;
    if (!s.queued) {
        s.queued = 1;
        cache.renderQueue[cache.renderQueued++] = state;
    }
    return 1;
}

// Returns the value the next flush will leave in the device, which the device may not have yet. A
// state not set since the last open or reset gives its unknown marker.
int GrD3D8GetRenderState(D3DRENDERSTATETYPE state, std::uint32_t* value)
{
    if (state >= D3DRS_COUNT) {
        return 0;
    }
    *value = cache.render[state].pending;
    return 1;
}

// The same scheme as the render states, keyed by stage and type. A stage or type out of range
// returns 0.
int GrD3D8SetTextureStageState(std::uint32_t stage, D3DTEXTURESTAGESTATETYPE type, std::uint32_t value)
{
    if (stage >= D3D_MAX_STAGES || type >= D3DTSS_COUNT) {
        return 0;
    }
    const std::uint32_t index = stage * D3DTSS_COUNT + type;
    CachedState& s = cache.stage[index];
    if (s.pending == value) {
        return 1;
    }
    s.pending = value;
    if (!s.queued) {
        s.queued = 1;
        cache.stageQueue[cache.stageQueued++] = index;
    }
    return 1;
}

// Sends queued changes, render states first and then stage states. Until this runs, draws use the
// old states, although textures and palettes set by GrD3D8RenderStateTextureRaster are already in
// place.
void GrD3D8RenderStateFlush()
{
    IDirect3DDevice8* device = grD3D8.device;
    for (std::uint32_t i = 0; i < cache.renderQueued; ++i) {
        const std::uint32_t state = cache.renderQueue[i];
        CachedState& s = cache.render[state];
        s.queued = 0;
        // A state that went from 1 to 2 and back to 1 between flushes is still queued, but its
        // pending value equals the sent one and no device call is made.
        if (s.pending != s.sent) {
            device->SetRenderState(state, s.pending);
            s.sent = s.pending;
        }
    }
    cache.renderQueued = 0;
    for (std::uint32_t i = 0; i < cache.stageQueued; ++i) {
        const std::uint32_t index = cache.stageQueue[i];
        CachedState& s = cache.stage[index];
        s.queued = 0;
        if (s.pending != s.sent) {
            device->SetTextureStageState(index / D3DTSS_COUNT, index % D3DTSS_COUNT, s.pending);
            s.sent = s.pending;
        }
    }
    cache.stageQueued = 0;
}

// Sets library values and device states to the same starting point. It needs a created device and
// filled capabilities, and must forget first, or leftovers from an earlier device would suppress
// the sends.
void GrD3D8RenderStateOpen()
{
    ForgetEverything();

    cache.fogEnable = 0;
    // Type 1 is linear fog. The mode is prepared here, though fog itself stays off until it is
    // enabled.
    cache.fogType = 1;
    cache.fogDensity = 1.0f;
    cache.fogColour = 0;
    RS(D3DRS_FOGENABLE, 0);
    SendFogMode(1);
    RS(D3DRS_FOGCOLOR, 0);

    RS(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    cache.shadeMode = D3DSHADE_GOURAUD;
    RS(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    RS(D3DRS_ZWRITEENABLE, 1);
    RS(D3DRS_ZENABLE, D3DZB_TRUE);
    cache.zWrite = 1;
    cache.zTest = 1;
    for (std::uint32_t& s : cache.stencil) {
        s = 0;
    }

    // Falls back to point sampling when the device cannot minify linearly. The library filter
    // recorded below matches: 2 is linear and 1 is point, both without mip levels.
    const bool linear = (grD3D8.caps.TextureFilterCaps & D3DPTFILTERCAPS_MINFLINEAR) != 0;
    const std::uint32_t filterMode = linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    for (std::uint32_t stage = 0; stage < D3D_MAX_STAGES; ++stage) {
        // Goes to the device at once, not through the queue, so the cleared `raster` below is true
        // from here on.
        grD3D8.device->SetTexture(stage, nullptr);
        StageCache& s = cache.stages[stage];
        s.raster = nullptr;
        TSS(stage, D3DTSS_MINFILTER, filterMode);
        TSS(stage, D3DTSS_MAGFILTER, filterMode);
        s.filter = linear ? 2 : 1;
        TSS(stage, D3DTSS_MIPFILTER, D3DTEXF_NONE);
        TSS(stage, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
        TSS(stage, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
        s.addressU = s.addressV = D3DTADDRESS_WRAP;
        TSS(stage, D3DTSS_BORDERCOLOR, 0xFF000000u);
        s.borderColour = 0xFF000000u;
        TSS(stage, D3DTSS_MAXANISOTROPY, 1);
        s.anisotropy = 1;
        // Stage 0 is left out because it gets its untextured setup further down: colour from the
        // vertices, no alpha operation.
        if (stage > 0) {
            DisableUpperStage(stage);
        }
    }

    // The usual source-over factors are set in advance, so turning alpha on later needs only the
    // two enable states.
    RS(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    RS(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    cache.srcBlend = D3DBLEND_SRCALPHA;
    cache.destBlend = D3DBLEND_INVSRCALPHA;
    RS(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    RS(D3DRS_ALPHAREF, 0);
    SetAlphaBlendAndTest(0);
    RS(D3DRS_LIGHTING, 0);
    cache.vertexAlpha = 0;
    cache.textureAlpha = 0;
    RS(D3DRS_CULLMODE, D3DCULL_CW);
    cache.cullMode = D3DCULL_CW;

    // Without a texture, stage 0 passes on argument 2, the diffuse vertex colour.
    TSS(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    TSS(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    TSS(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    TSS(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);

    SendMaterialSources();
    GrD3D8RenderStateFlush();
}

// Brings a reset device, which has fallen back to its defaults, to the library's current values.
// Unlike open it keeps what callers have set, except textures, texture alpha and anisotropy, which
// start afresh.
void GrD3D8RenderStateReset()
{
    // Fog start and end have no library copy, so they exist only in the device shadow and must be
    // read before ForgetEverything wipes it.
    const std::uint32_t fogStart = cache.render[D3DRS_FOGSTART].pending;
    const std::uint32_t fogEnd = cache.render[D3DRS_FOGEND].pending;
    ForgetEverything();

    RS(D3DRS_FOGDENSITY, FloatBits(cache.fogDensity));
    RS(D3DRS_FOGENABLE, cache.fogEnable);
    SendFogMode(cache.fogType);
    // An unknown value means no linear fog range was ever set, so there is nothing to replay.
    if (fogStart != kUnknown) {
        RS(D3DRS_FOGSTART, fogStart);
    }
    if (fogEnd != kUnknown) {
        RS(D3DRS_FOGEND, fogEnd);
    }
    RS(D3DRS_FOGCOLOR, cache.fogColour);
    RS(D3DRS_SHADEMODE, cache.shadeMode);
    SendZState();
    for (int i = 0; i < 8; ++i) {
        RS(kStencilStates[i], cache.stencil[i]);
    }
    for (std::uint32_t stage = 0; stage < D3D_MAX_STAGES; ++stage) {
        grD3D8.device->SetTexture(stage, nullptr);
        StageCache& s = cache.stages[stage];
        // Without this, binding the same raster again would match the cache and return early,
        // leaving the stage without its texture.
        s.raster = nullptr;
        // Resends the library's filter. Anisotropy returns to 1 below, so the next
        // GrD3D8SetTextureDesc that asks for more sees a difference and sets the anisotropic
        // filters again.
        SendFilters(stage, s.filter);
        TSS(stage, D3DTSS_ADDRESSU, s.addressU);
        TSS(stage, D3DTSS_ADDRESSV, s.addressV);
        TSS(stage, D3DTSS_BORDERCOLOR, s.borderColour);
        TSS(stage, D3DTSS_MAXANISOTROPY, 1);
        s.anisotropy = 1;
        if (stage > 0) {
            DisableUpperStage(stage);
        }
    }
    RS(D3DRS_SRCBLEND, cache.srcBlend);
    RS(D3DRS_DESTBLEND, cache.destBlend);
    RS(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    RS(D3DRS_ALPHAREF, 0);
    // No raster is bound now, so texture alpha is 0 and vertex alpha alone decides about blending
    // and the stage-0 alpha operation.
    SetAlphaBlendAndTest(cache.vertexAlpha);
    cache.textureAlpha = 0;
    RS(D3DRS_LIGHTING, 0);
    RS(D3DRS_CULLMODE, cache.cullMode);
    TSS(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    TSS(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    TSS(0, D3DTSS_ALPHAOP, cache.vertexAlpha ? D3DTOP_SELECTARG2 : D3DTOP_DISABLE);
    TSS(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    SendMaterialSources();
    GrD3D8RenderStateFlush();
}

// ---- Library handlers --------------------------------------------------------------------------

// Z test and Z write share D3DRS_ZENABLE: Z stays enabled while either is on,
// so writing without testing runs with an always-passing test.
int GrD3D8RenderStateZTestEnable(std::uint32_t on)
{
    on = on ? 1 : 0;
    if (on == cache.zTest) {
        return 1;
    }
    // With Z writes on, Z is already enabled and has to stay so; switching it off here would stop
    // the writes as well. Only the compare function then changes.
    if (!cache.zWrite) {
        RS(D3DRS_ZENABLE, on ? D3DZB_TRUE : D3DZB_FALSE);
    }
    RS(D3DRS_ZFUNC, on ? D3DCMP_LESSEQUAL : D3DCMP_ALWAYS);
    cache.zTest = on;
    return 1;
}

int GrD3D8RenderStateZWriteEnable(std::uint32_t on)
{
    on = on ? 1 : 0;
    if (on == cache.zWrite) {
        return 1;
    }
    // The mirror of the test handler: while testing is on, Z stays enabled whatever happens to
    // writing. Turning writes on with testing off enables Z, and the compare is already ALWAYS.
    if (!cache.zTest) {
        RS(D3DRS_ZENABLE, on ? D3DZB_TRUE : D3DZB_FALSE);
    }
    RS(D3DRS_ZWRITEENABLE, on);
    cache.zWrite = on;
    return 1;
}

// Sets the stage-0 filter. A mode outside kFilterTable returns 0 before anything changes,
// anisotropy included.
int GrD3D8RenderStateTextureFilter(std::uint32_t filter)
{
    if (filter >= kFilterCount) {
        return 0;
    }
    StageCache& s = cache.stages[0];
    if (s.anisotropy >= 2) {
        TSS(0, D3DTSS_MAXANISOTROPY, 1);
        s.anisotropy = 1;
        // The device still has anisotropic filters, so even a request equal to the recorded one
        // must be sent; kUnknown makes the comparison below fail.
        s.filter = kUnknown;
    }
    if (filter != s.filter) {
        SendFilters(0, filter);
        s.filter = filter;
    }
    return 1;
}

int GrD3D8RenderStateSetSrcBlend(std::uint32_t blend)
{
    return Mapped(cache.srcBlend, D3DRS_SRCBLEND, blend, kBlendMax);
}

int GrD3D8RenderStateSetDestBlend(std::uint32_t blend)
{
    return Mapped(cache.destBlend, D3DRS_DESTBLEND, blend, kBlendMax);
}

int GrD3D8RenderStateShadeMode(std::uint32_t mode) { return Mapped(cache.shadeMode, D3DRS_SHADEMODE, mode, kShadeMax); }

int GrD3D8RenderStateCullMode(std::uint32_t mode) { return Mapped(cache.cullMode, D3DRS_CULLMODE, mode, kCullMax); }

int GrD3D8RenderStateBorderColor(std::uint32_t colour)
{
    StageCache& s = cache.stages[0];
    if (s.borderColour != colour) {
        TSS(0, D3DTSS_BORDERCOLOR, colour);
        s.borderColour = colour;
    }
    return 1;
}

// The operation and function handlers accept numbers up to 8. Enable, reference and the masks take
// any 32-bit value, and enable is stored as given, not reduced to 0 or 1.
int GrD3D8RenderStateStencilEnable(std::uint32_t on) { return SetStencil(0, on, 0xFFFFFFFFu); }
int GrD3D8RenderStateStencilFail(std::uint32_t op) { return SetStencil(1, op, kStencilOpMax); }
int GrD3D8RenderStateStencilZFail(std::uint32_t op) { return SetStencil(2, op, kStencilOpMax); }
int GrD3D8RenderStateStencilPass(std::uint32_t op) { return SetStencil(3, op, kStencilOpMax); }
int GrD3D8RenderStateStencilFunction(std::uint32_t function) { return SetStencil(4, function, kStencilFuncMax); }
int GrD3D8RenderStateStencilFunctionRef(std::uint32_t ref) { return SetStencil(5, ref, 0xFFFFFFFFu); }
int GrD3D8RenderStateStencilFunctionMask(std::uint32_t mask) { return SetStencil(6, mask, 0xFFFFFFFFu); }
int GrD3D8RenderStateStencilFunctionWriteMask(std::uint32_t mask) { return SetStencil(7, mask, 0xFFFFFFFFu); }

// Vertex alpha and the stage-0 raster's alpha both need blending; with both
// on, stage 0 modulates texture alpha by vertex alpha.
int GrD3D8RenderStateVertexAlphaEnable(std::uint32_t on)
{
    on = on ? 1 : 0;
    if (on == cache.vertexAlpha) {
        return 1;
    }
    if (on) {
        // If texture alpha is already on, blending is on too and only the alpha operation has to
        // change, from texture alone to texture times vertex.
        if (!cache.textureAlpha) {
            SetAlphaBlendAndTest(1);
            TSS(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        } else {
            TSS(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            TSS(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        }
        TSS(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    } else if (cache.textureAlpha) {
        // Vertex alpha goes off but the texture still has alpha: blending stays on and the
        // texture's alpha is used alone.
        TSS(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        TSS(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    } else {
        SetAlphaBlendAndTest(0);
        TSS(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    cache.vertexAlpha = on;
    return 1;
}

int GrD3D8RenderStateIsVertexAlphaEnable() { return static_cast<int>(cache.vertexAlpha); }

// One slot: a later call replaces the query. It is how this cache learns a raster's texture, alpha
// and palette without knowing the raster's layout.
void GrD3D8SetRasterBindingQuery(GrD3D8RasterBindingQuery query) { rasterQuery = query; }

const void* GrD3D8GetCurrentRaster(std::uint32_t stage)
{
    return stage < D3D_MAX_STAGES ? cache.stages[stage].raster : nullptr;
}

// Binds a raster to a stage and picks the colour and alpha operations that suit it. A null raster,
// or one without a texture, sets the stage to untextured.
int GrD3D8RenderStateTextureRaster(const void* raster, std::uint32_t stage)
{
    if (stage >= D3D_MAX_STAGES) {
        return 0;
    }
    GrD3D8RasterBinding b;
    const bool bound = Binding(raster, &b);
    // Runs before the same-raster shortcut below, so blending follows the raster's alpha even if
    // that changed while it stayed bound. Only stage 0 decides about blending.
    if (stage == 0) {
        const bool alpha = bound && b.hasAlpha;
        if (alpha && !cache.textureAlpha) {
            cache.textureAlpha = 1;
            if (!cache.vertexAlpha) {
                SetAlphaBlendAndTest(1);
            }
        } else if (!alpha && cache.textureAlpha) {
            cache.textureAlpha = 0;
            // Vertex alpha still needs blending, so it is switched off only when neither source of
            // alpha remains.
            if (!cache.vertexAlpha) {
                SetAlphaBlendAndTest(0);
            }
        }
    }
    StageCache& s = cache.stages[stage];
    if (raster == s.raster) {
        return 1;
    }
    IDirect3DDevice8* device = grD3D8.device;
    HRESULT hr = D3D_OK;
    if (!bound) {
        hr = device->SetTexture(stage, nullptr);
        if (stage == 0) {
            TSS(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
            TSS(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
            if (cache.vertexAlpha) {
                TSS(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
                TSS(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
            } else {
                TSS(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
            }
        } else {
            DisableUpperStage(stage);
        }
    } else {
        hr = device->SetTexture(stage, b.texture);
        // Direct3D 8 has one current texture palette for the whole device, so the last palettised
        // raster bound decides it for every stage.
        if (b.hasPalette) {
            device->SetCurrentTexturePalette(b.palette);
        }
        if (stage == 0) {
            TSS(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
            TSS(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            TSS(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
            // Stage-0 alpha has four cases: texture only takes argument 1, both multiply the two,
            // vertex only takes argument 2, and neither disables the operation. textureAlpha was
            // brought up to date above, so it describes this raster.
            if (cache.textureAlpha && !cache.vertexAlpha) {
                TSS(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
                TSS(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            } else if (cache.textureAlpha) {
                TSS(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
                TSS(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
                TSS(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
            } else if (cache.vertexAlpha) {
                TSS(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
                TSS(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
            } else {
                TSS(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
            }
        } else {
            // Upper stages multiply their texture onto the result of the stage before (CURRENT),
            // not onto the vertex colour, which stage 0 has already applied.
            TSS(stage, D3DTSS_COLOROP, D3DTOP_MODULATE);
            TSS(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            TSS(stage, D3DTSS_COLORARG2, D3DTA_CURRENT);
            if (!cache.textureAlpha && !cache.vertexAlpha) {
                TSS(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
            } else if (cache.textureAlpha && b.hasAlpha) {
                TSS(stage, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
                TSS(stage, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
                TSS(stage, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
            } else {
                TSS(stage, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
                TSS(stage, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
            }
        }
    }
    s.raster = raster;
    return D3D_SUCCEEDED(hr) ? 1 : 0;
}

// The offset is only stored for GrD3D8GetAnisotropyPluginOffset to return; nothing in the cache
// depends on it.
void GrD3D8SetAnisotropyPluginOffset(std::int32_t offset) { anisotropyOffset = offset; }

std::int32_t GrD3D8GetAnisotropyPluginOffset() { return anisotropyOffset; }

// Applies a whole texture to a stage: raster, addressing, anisotropy and filter. The result is
// that of binding the raster, and the sampling states are set even if the binding failed.
int GrD3D8SetTextureDesc(const GrD3D8TextureDesc* texture, std::uint32_t stage)
{
    if (stage >= D3D_MAX_STAGES) {
        return 0;
    }
    StageCache& s = cache.stages[stage];
    if (!texture) {
        const int result = GrD3D8RenderStateTextureRaster(nullptr, stage);
        // Unbinding also ends anisotropic sampling and puts back the recorded filter; the address
        // modes stay as they are.
        if (s.anisotropy > 1) {
            TSS(stage, D3DTSS_MAXANISOTROPY, 1);
            SendFilters(stage, s.filter);
            s.anisotropy = 1;
        }
        return result;
    }
    // Filter in the low byte, then four bits each for U and V. For example 0x1106 gives filter 6
    // (linear with linear mips) and address mode 1 (wrap) in both directions.
    const std::uint32_t filter = texture->filterAddressing & 0xFF;
    const std::uint32_t addressU = (texture->filterAddressing >> 8) & 0xF;
    const std::uint32_t addressV = (texture->filterAddressing >> 12) & 0xF;
    const int result = GrD3D8RenderStateTextureRaster(texture->raster, stage);

    // A mode above kAddressMax is ignored and the stage keeps its previous addressing.
    if (addressU != s.addressU && addressU <= kAddressMax) {
        TSS(stage, D3DTSS_ADDRESSU, addressU);
        s.addressU = addressU;
    }
    if (addressV != s.addressV && addressV <= kAddressMax) {
        TSS(stage, D3DTSS_ADDRESSV, addressV);
        s.addressV = addressV;
    }
    // Values below 1 count as 1, which means no anisotropy; from 2 upwards the anisotropic filters
    // take over.
    const std::uint32_t anisotropy = texture->anisotropy >= 1 ? texture->anisotropy : 1;
    if (anisotropy != s.anisotropy) {
        TSS(stage, D3DTSS_MAXANISOTROPY, anisotropy);
        // Going from 4 to 1 must send the normal filters even if `filter` equals the recorded one,
        // since the device still holds the anisotropic ones. Going from 1 to 4 overrides all
        // three.
        if (anisotropy < 2) {
            SendFilters(stage, filter);
            s.filter = filter;
        } else {
            TSS(stage, D3DTSS_MINFILTER, D3DTEXF_ANISOTROPIC);
            TSS(stage, D3DTSS_MAGFILTER, D3DTEXF_ANISOTROPIC);
            TSS(stage, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);
        }
        s.anisotropy = anisotropy;
    } else if (filter != s.filter) {
        // While anisotropy stays at 2 or more, a new filter is only recorded. Sending it would
        // overwrite the anisotropic filters; it is used once anisotropy ends.
        if (anisotropy < 2) {
            SendFilters(stage, filter);
        }
        s.filter = filter;
    }
    return result;
}

// ---- The engine's render-state hooks -----------------------------------------------------------

enum : std::int32_t {
    // State numbers of the engine's set and get hooks. The stencil block has to stay consecutive,
    // as GrD3D8RenderStateGet computes an array index from it.
    grRSTEXTURERASTER = 1,
    grRSTEXTUREADDRESS = 2,
    grRSTEXTUREADDRESSU = 3,
    grRSTEXTUREADDRESSV = 4,
    grRSTEXTUREPERSPECTIVE = 5,
    grRSZTESTENABLE = 6,
    grRSSHADEMODE = 7,
    grRSZWRITEENABLE = 8,
    grRSTEXTUREFILTER = 9,
    grRSSRCBLEND = 10,
    grRSDESTBLEND = 11,
    grRSVERTEXALPHAENABLE = 12,
    grRSBORDERCOLOR = 13,
    grRSFOGENABLE = 14,
    grRSFOGCOLOR = 15,
    grRSFOGTYPE = 16,
    grRSFOGDENSITY = 17,
    grRSCULLMODE = 20,
    grRSSTENCILENABLE = 21,
    grRSSTENCILFAIL = 22,
    grRSSTENCILZFAIL = 23,
    grRSSTENCILPASS = 24,
    grRSSTENCILFUNCTION = 25,
    grRSSTENCILFUNCTIONREF = 26,
    grRSSTENCILFUNCTIONMASK = 27,
    grRSSTENCILFUNCTIONWRITEMASK = 28,
};

// The engine's entry for setting a state: 1 when accepted, 0 when the number or value is refused.
// `value` is an integer in pointer form, except for the raster and the fog density, where it is a
// real pointer.
int GrD3D8RenderStateSet(std::int32_t state, void* value)
{
    const std::uint32_t v = IntOf(value);
    switch (state) {
    case grRSTEXTURERASTER: return GrD3D8RenderStateTextureRaster(value, 0);
    case grRSTEXTUREADDRESS: return SetStageAddress(v, true, true);
    case grRSTEXTUREADDRESSU: return SetStageAddress(v, true, false);
    case grRSTEXTUREADDRESSV: return SetStageAddress(v, false, true);
    // No device state stands behind this one: a request to turn it on succeeds and a request to
    // turn it off is refused.
    case grRSTEXTUREPERSPECTIVE: return v != 0 ? 1 : 0;
    case grRSZTESTENABLE: return GrD3D8RenderStateZTestEnable(v);
    case grRSSHADEMODE: return GrD3D8RenderStateShadeMode(v);
    case grRSZWRITEENABLE: return GrD3D8RenderStateZWriteEnable(v);
    case grRSTEXTUREFILTER: return GrD3D8RenderStateTextureFilter(v);
    case grRSSRCBLEND: return GrD3D8RenderStateSetSrcBlend(v);
    case grRSDESTBLEND: return GrD3D8RenderStateSetDestBlend(v);
    case grRSVERTEXALPHAENABLE: return GrD3D8RenderStateVertexAlphaEnable(v);
    case grRSBORDERCOLOR: return GrD3D8RenderStateBorderColor(v);
    case grRSFOGENABLE: return FogEnable(v);
    case grRSFOGCOLOR: return PassThrough(cache.fogColour, D3DRS_FOGCOLOR, v);
    case grRSFOGTYPE: return FogType(v);
    case grRSFOGDENSITY: return FogDensity(static_cast<const float*>(value));
    case grRSCULLMODE: return GrD3D8RenderStateCullMode(v);
    case grRSSTENCILENABLE: return GrD3D8RenderStateStencilEnable(v);
    case grRSSTENCILFAIL: return GrD3D8RenderStateStencilFail(v);
    case grRSSTENCILZFAIL: return GrD3D8RenderStateStencilZFail(v);
    case grRSSTENCILPASS: return GrD3D8RenderStateStencilPass(v);
    case grRSSTENCILFUNCTION: return GrD3D8RenderStateStencilFunction(v);
    case grRSSTENCILFUNCTIONREF: return GrD3D8RenderStateStencilFunctionRef(v);
    case grRSSTENCILFUNCTIONMASK: return GrD3D8RenderStateStencilFunctionMask(v);
    case grRSSTENCILFUNCTIONWRITEMASK: return GrD3D8RenderStateStencilFunctionWriteMask(v);
    default: // 18, 19 and unknown numbers
        return 0;
    }
}

// Answers from the library values, without asking the device, so a change is visible before it is
// flushed. The caller's storage must fit the state: a pointer for the raster, a float for fog
// density, a 32-bit integer for the rest.
int GrD3D8RenderStateGet(std::int32_t state, void* value)
{
    auto* out = static_cast<std::int32_t*>(value);
    auto put = [out](std::uint32_t v) {
        *out = static_cast<std::int32_t>(v);
        return 1;
    };
    const StageCache& s0 = cache.stages[0];
    switch (state) {
    case grRSTEXTURERASTER: *static_cast<const void**>(value) = s0.raster; return 1;
    case grRSTEXTUREADDRESS:
        // U and V may be set apart; then no single mode describes both, and the query fails with 0
        // written.
        if (s0.addressU != s0.addressV) {
            *out = 0;
            return 0;
        }
        return put(s0.addressU);
    case grRSTEXTUREADDRESSU: return put(s0.addressU);
    case grRSTEXTUREADDRESSV: return put(s0.addressV);
    case grRSZTESTENABLE: return put(cache.zTest);
    case grRSSHADEMODE: return put(cache.shadeMode);
    case grRSZWRITEENABLE: return put(cache.zWrite);
    case grRSTEXTUREFILTER: return put(s0.filter);
    case grRSSRCBLEND: return put(cache.srcBlend);
    case grRSDESTBLEND: return put(cache.destBlend);
    case grRSVERTEXALPHAENABLE: return put(cache.vertexAlpha);
    case grRSBORDERCOLOR: return put(s0.borderColour);
    case grRSFOGENABLE: return put(cache.fogEnable);
    case grRSFOGCOLOR: return put(cache.fogColour);
    case grRSFOGTYPE: return put(cache.fogType);
    case grRSFOGDENSITY: *static_cast<float*>(value) = cache.fogDensity; return 1;
    case grRSCULLMODE: return put(cache.cullMode);
    case grRSSTENCILENABLE:
    case grRSSTENCILFAIL:
    case grRSSTENCILZFAIL:
    case grRSSTENCILPASS:
    case grRSSTENCILFUNCTION:
    case grRSSTENCILFUNCTIONREF:
    case grRSSTENCILFUNCTIONMASK:
    // State 24, for example, gives index 3, the stencil-pass operation.
    case grRSSTENCILFUNCTIONWRITEMASK: return put(cache.stencil[state - grRSSTENCILENABLE]);
    // For these the output is left unwritten. State 5 can be set but not read, since no value is
    // kept for it.
    default: // 5, 18, 19 and unknown numbers
        return 0;
    }
}
