// A recorded frame through Mesa's fixed-function GL.  What has a GL form
// is translated call by call: targets become framebuffer objects, surfaces
// textures (depth a renderbuffer), each draw its vertices (pre-transformed
// positions turned into clip coordinates once, before timing) and indices
// in buffer objects, and its states (transforms, vertex fog, texture stages
// as texture-environment combiners, samplers, alpha test, blending, depth,
// stencil, culling, shading, colour mask) set before it.  What has no GL
// form here (lighting, texture transforms, generated coordinates, table fog
// and the stage operations GL's combiners lack) makes the frame fail with
// the reason, so that a picture is never compared against a different one.
#include "bench/raster/frame_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <type_traits>

#include "platform/raster/pixel.h"

namespace {

// GL entry points past 1.1, looked up through EGL.
struct Gl {
    PFNGLACTIVETEXTUREPROC ActiveTexture = nullptr;
    PFNGLCLIENTACTIVETEXTUREARBPROC ClientActiveTexture = nullptr;
    PFNGLGENFRAMEBUFFERSPROC GenFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC FramebufferRenderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus = nullptr;
    PFNGLGENRENDERBUFFERSPROC GenRenderbuffers = nullptr;
    PFNGLDELETERENDERBUFFERSPROC DeleteRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC BindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC RenderbufferStorage = nullptr;
    PFNGLBLITFRAMEBUFFERPROC BlitFramebuffer = nullptr;
    PFNGLGENBUFFERSPROC GenBuffers = nullptr;
    PFNGLDELETEBUFFERSPROC DeleteBuffers = nullptr;
    PFNGLBINDBUFFERPROC BindBuffer = nullptr;
    PFNGLBUFFERDATAPROC BufferData = nullptr;
    PFNGLSECONDARYCOLORPOINTERPROC SecondaryColorPointer = nullptr;
    PFNGLFOGCOORDPOINTERPROC FogCoordPointer = nullptr;
    PFNGLPROVOKINGVERTEXPROC ProvokingVertex = nullptr;

    // The lookups are chained with &&, so the first missing entry point ends the chain and leaves
    // the later pointers null. The table is usable only after this returned true, and Start calls
    // it once the context is current.
    bool Load()
    {
        // The cast takes its type from the field being filled, so a pointer and its signature
        // cannot drift apart when an entry is added.
        auto get = [](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(eglGetProcAddress(name));
            return fn != nullptr;
        };
        return get(ActiveTexture, "glActiveTexture") && get(ClientActiveTexture, "glClientActiveTexture") &&
               get(GenFramebuffers, "glGenFramebuffers") && get(DeleteFramebuffers, "glDeleteFramebuffers") &&
               get(BindFramebuffer, "glBindFramebuffer") && get(FramebufferTexture2D, "glFramebufferTexture2D") &&
               get(FramebufferRenderbuffer, "glFramebufferRenderbuffer") &&
               get(CheckFramebufferStatus, "glCheckFramebufferStatus") && get(GenRenderbuffers, "glGenRenderbuffers") &&
               get(DeleteRenderbuffers, "glDeleteRenderbuffers") && get(BindRenderbuffer, "glBindRenderbuffer") &&
               get(RenderbufferStorage, "glRenderbufferStorage") && get(BlitFramebuffer, "glBlitFramebuffer") &&
               get(GenBuffers, "glGenBuffers") && get(DeleteBuffers, "glDeleteBuffers") &&
               get(BindBuffer, "glBindBuffer") && get(BufferData, "glBufferData") &&
               get(SecondaryColorPointer, "glSecondaryColorPointer") && get(FogCoordPointer, "glFogCoordPointer") &&
               get(ProvokingVertex, "glProvokingVertex");
    }
};

// Some render states, such as the fog range, carry a float's bit pattern in a DWORD. Copying the
// bytes keeps the pattern, where a conversion would change it: 0x3F800000 gives 1.0, not
// 1065353216.0.
float FloatOf(DWORD bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Turns 0xAARRGGBB into GL's red, green, blue, alpha order in 0..1. For example 0x80FF0000 gives
// {1, 0, 0, 0.502}.
void ColourOf(D3DCOLOR c, GLfloat out[4])
{
    out[0] = float((c >> 16) & 255) / 255.0f;
    out[1] = float((c >> 8) & 255) / 255.0f;
    out[2] = float(c & 255) / 255.0f;
    out[3] = float(c >> 24) / 255.0f;
}

// Both APIs number the eight comparisons consecutively in the same order, so an offset is enough:
// D3DCMP_LESSEQUAL is three past D3DCMP_NEVER, and GL_NEVER + 3 is GL_LEQUAL. A value outside the
// range passes everything.
GLenum CompareOf(DWORD f)
{
    return f >= D3DCMP_NEVER && f <= D3DCMP_ALWAYS ? GL_NEVER + (f - D3DCMP_NEVER) : GL_ALWAYS;
}

// Factors without a case become GL_ONE. The two source values that set both factors at once are
// handled in ApplyState before this is reached.
GLenum BlendOf(DWORD b)
{
    switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    default: return GL_ONE;
    }
}

// The SAT operations stop at the ends of the range while the plain ones wrap: at 255 in an 8-bit
// stencil, INCRSAT stays at 255 and INCR goes to 0. Values without a case keep the stored stencil.
GLenum StencilOpOf(DWORD op)
{
    switch (op) {
    case D3DSTENCILOP_ZERO: return GL_ZERO;
    case D3DSTENCILOP_REPLACE: return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT: return GL_INCR;
    case D3DSTENCILOP_DECRSAT: return GL_DECR;
    case D3DSTENCILOP_INVERT: return GL_INVERT;
    case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
    }
}

// GL_CLAMP_TO_EDGE is used because plain GL_CLAMP lets linear filtering mix border colour into the
// edge texels.
GLenum WrapOf(DWORD a)
{
    switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    default: return GL_REPEAT;
    }
}

// The GL storage of a colour format (the device writes alpha 255 into X
// formats, so they are stored without alpha).
GLenum InternalFormatOf(D3DFORMAT f)
{
    switch (f) {
    case D3DFMT_X8R8G8B8: return GL_RGB8;
    case D3DFMT_R5G6B5: return GL_RGB565;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: return GL_RGB5_A1;
    case D3DFMT_A4R4G4B4: return GL_RGBA4;
    default: return GL_RGBA8;
    }
}

// Byte offsets of a vertex's parts as its FVF code describes them. An offset of -1 means the part
// is absent; texSize counts floats, not bytes.
struct FvfLayout {
    bool rhw = false;
    UINT position = 12;
    int normal = -1, diffuse = -1, specular = -1;
    int texOffset[8] = {};
    int texSize[8] = {};
    UINT texCount = 0;
    UINT stride = 0;
};

// The parts follow one another in a fixed order, so a running offset places them. XYZRHW with
// diffuse and one two-float texture set gives position 0..15, diffuse at 16, the set at 20 and a
// stride of 28. The result is written only on success.
bool LayoutOf(DWORD fvf, FvfLayout* out)
{
    FvfLayout l;
    switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ: l.position = 12; break;
    case D3DFVF_XYZRHW: l.position = 16, l.rhw = true; break;
    default: return false; // blended positions: no GL form here
    }
    UINT at = l.position;
    if (fvf & D3DFVF_NORMAL) l.normal = int(at), at += 12;
    // The point size is not recorded, but its four bytes must be stepped over or the offsets after
    // it would be wrong.
    if (fvf & D3DFVF_PSIZE) at += 4;
    if (fvf & D3DFVF_DIFFUSE) l.diffuse = int(at), at += 4;
    if (fvf & D3DFVF_SPECULAR) l.specular = int(at), at += 4;
    l.texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // The count field can hold more than eight, and the offset arrays have eight entries.
    if (l.texCount > 8) return false;
    // Each texture set has a two-bit size code from bit 16 upwards. Code 0 means two floats, so a
    // format that says nothing about sizes gets ordinary 2D coordinates, and code 3 means one
    // float.
    static constexpr int kSizeByCode[4] = {2, 3, 4, 1};
    for (UINT i = 0; i < l.texCount; ++i) {
        l.texOffset[i] = int(at);
        l.texSize[i] = kSizeByCode[(fvf >> (16 + 2 * i)) & 3];
        at += 4 * UINT(l.texSize[i]);
    }
    l.stride = at;
    *out = l;
    return true;
}

// Converts a primitive count into the number of vertices or indices read. Strips and fans share
// the last case: four triangles in a strip take six vertices.
UINT VertexCountFor(D3DPRIMITIVETYPE type, UINT n)
{
    switch (type) {
    case D3DPT_POINTLIST: return n;
    case D3DPT_LINELIST: return 2 * n;
    case D3DPT_LINESTRIP: return n + 1;
    case D3DPT_TRIANGLELIST: return 3 * n;
    default: return n + 2;
    }
}

GLenum ModeOf(D3DPRIMITIVETYPE type)
{
    switch (type) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLELIST: return GL_TRIANGLES;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    default: return GL_TRIANGLE_FAN;
    }
}

// The stages a draw uses: up to the first whose colour operation is off.
uint32_t StageCount(const D3D8CaptureState& s)
{
    // The count may be 0, when the first stage is already off; ApplyState then disables texturing
    // on the units and the vertex colour passes through. The bound ends the scan when no stage is
    // off.
    uint32_t n = 0;
    while (n < D3D_MAX_STAGES && s.stageStates[n][D3DTSS_COLOROP] != D3DTOP_DISABLE) ++n;
    return n;
}

// Why a draw's state has no GL form here; empty when it has one.
std::string Untranslatable(const D3D8CaptureState& s, const FvfLayout& layout, const D3D8Capture::Call& draw,
                           const std::set<uint32_t>& targetTextures)
{
    // The checks run in order and the first that applies gives the reason. ApplyState, CombineOf
    // and DrawCall rely on what is refused here, so widening a check means adding the matching
    // case there.
    const DWORD* rs = s.renderStates;
    if (s.pixelShader) return "pixel shaders";
    // Pre-transformed vertices bypass lighting on the device, so the state does not matter for
    // them.
    if (rs[D3DRS_LIGHTING] && !layout.rhw) return "lighting";
    if (rs[D3DRS_FOGENABLE] && rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE) return "table fog";
    if (rs[D3DRS_FOGENABLE] && !layout.rhw && rs[D3DRS_FOGVERTEXMODE] != D3DFOG_LINEAR &&
        rs[D3DRS_FOGVERTEXMODE] != D3DFOG_NONE)
        return "exponential vertex fog";
    // With no fog computed from depth, the device takes the factor from the specular colour's
    // alpha. A vertex without specular has no factor to take, and ApplyState leaves such a draw
    // unfogged.
    if (rs[D3DRS_FOGENABLE] && layout.specular >= 0 && (layout.rhw || rs[D3DRS_FOGVERTEXMODE] == D3DFOG_NONE))
        return "fog from specular alpha";
    // Range fog measures the distance from the eye, while ApplyState sets up fog by depth along
    // the view axis.
    if (rs[D3DRS_RANGEFOGENABLE] && rs[D3DRS_FOGENABLE]) return "range fog";
    if (rs[D3DRS_FILLMODE] != 3) return "fill mode";
    // ApplyState and DrawCall set up four texture units, so this limit has to change together with
    // theirs.
    if (StageCount(s) > 4) return "more than four stages";
    for (uint32_t st = 0; st < StageCount(s); ++st) {
        const DWORD* ts = s.stageStates[st];
        // The high half of this state selects generated coordinates. The low half is the number of
        // the coordinate set, which DrawCall reads.
        if (ts[D3DTSS_TEXCOORDINDEX] & 0xFFFF0000u) return "generated texture coordinates";
        if ((ts[D3DTSS_TEXTURETRANSFORMFLAGS] & 0xFF) != D3DTTFF_DISABLE && !layout.rhw) return "texture transforms";
        // The accepted operations are the ones CombineOf has a case for. One let through without a
        // case would run with the sources an earlier draw left in the texture environment.
        for (DWORD op : {ts[D3DTSS_COLOROP], ts[D3DTSS_ALPHAOP]}) {
            switch (op) {
            case D3DTOP_DISABLE:
            case D3DTOP_SELECTARG1:
            case D3DTOP_SELECTARG2:
            case D3DTOP_MODULATE:
            case D3DTOP_MODULATE2X:
            case D3DTOP_MODULATE4X:
            case D3DTOP_ADD:
            case D3DTOP_ADDSIGNED:
            case D3DTOP_ADDSIGNED2X:
            case D3DTOP_SUBTRACT:
            case D3DTOP_BLENDDIFFUSEALPHA:
            case D3DTOP_BLENDTEXTUREALPHA:
            case D3DTOP_BLENDFACTORALPHA:
            case D3DTOP_BLENDCURRENTALPHA:
            case D3DTOP_MULTIPLYADD: break;
            default: return "stage operation " + std::to_string(op);
            }
        }
        // Arguments up to the texture factor have a combiner source in SourceOf; those above it,
        // such as specular, have none. All six are checked, including ones the stage's operation
        // does not read.
        for (DWORD a : {ts[D3DTSS_COLORARG0], ts[D3DTSS_COLORARG1], ts[D3DTSS_COLORARG2], ts[D3DTSS_ALPHAARG0],
                        ts[D3DTSS_ALPHAARG1], ts[D3DTSS_ALPHAARG2]})
            if ((a & D3DTA_SELECTMASK) > D3DTA_TFACTOR) return "stage argument " + std::to_string(a);
        if (draw.textures[st]) {
            // A target is held with its rows upside down (see OrderForUpload), so sampling it with
            // the draw's own coordinates would read it mirrored vertically.
            if (targetTextures.count(draw.textures[st])) return "sampling a render target";
            if (ts[D3DTSS_MINFILTER] == D3DTEXF_ANISOTROPIC || ts[D3DTSS_MAGFILTER] == D3DTEXF_ANISOTROPIC)
                return "anisotropic filtering";
        }
    }
    if (rs[D3DRS_SPECULARENABLE] && layout.specular < 0 && !layout.rhw) return "specular";
    return {};
}

} // namespace

// ---- the frame's GL objects ------------------------------------------------------

struct MesaFrame::Impl {
    // The GL side of one captured surface. The levels of a texture share one texture name and
    // differ in level, which is why Stop deletes a name only at level 0.
    struct Surface {
        GLuint texture = 0;      // colour surfaces that are not texture levels, and texture levels' texture
        GLuint renderbuffer = 0; // depth surfaces
        GLint level = 0;         // a texture level: which
        GLenum face = GL_TEXTURE_2D;
    };
    // What one draw call needs at play time. A name of 0 means that no such buffer was made;
    // entries for calls that are not draws keep these defaults.
    struct Draw {
        GLenum mode = GL_TRIANGLES;
        GLuint vertices = 0, indices = 0;
        GLsizei count = 0;
        GLenum indexType = 0; // 0: not indexed
        FvfLayout layout;
    };

    // Held by reference, so the capture has to outlive the frame.
    const D3D8Capture& c;
    // Empty as long as all went well. Once set, the constructor's walk stops and Play and Picture
    // return without doing anything.
    std::string failure;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    Gl gl;
    GLuint white = 0; // the texture of a stage without one: reads white
    // Indexed by surface id minus one, since ids start at 1 and 0 means none.
    std::vector<Surface> surfaces;
    std::vector<GLuint> textures;                         // by texture id
    std::map<std::pair<uint32_t, uint32_t>, GLuint> fbos; // (colour, depth) -> framebuffer
    std::vector<Draw> draws;                              // by call index
    std::vector<std::vector<uint32_t>> decoded;           // by call index: contents decoded (colour), in upload order
    std::vector<std::pair<uint32_t, size_t>> restore; // (surface, call of its first contents) given back before a play
    std::vector<bool> initial;                        // by call: applied once before timing
    // Filled and read while the constructor walks the calls. A play needs no palettes, as its
    // contents are already decoded.
    std::map<uint32_t, std::vector<uint32_t>> palettes; // number -> 0xAARRGGBB entries
    // Size of the colour target bound last. PrepareDraw bakes it into pre-transformed vertices,
    // and Clear and ApplyState use the height to turn rows counted from the top into GL's rows
    // counted from the bottom.
    uint32_t targetHeight = 0, targetWidth = 0;
    // Ids of the bound target pair, kept so that Copy and Picture can bind it again. A depth of 0
    // means no depth surface, and depth and stencil work is then skipped.
    uint32_t colour = 0, depth = 0;

    explicit Impl(const D3D8Capture& capture) : c(capture) {}

    bool Start();
    bool MakeObjects();
    bool PrepareDraw(size_t index, const std::vector<std::vector<uint8_t>>& buffers);
    void OrderForUpload(uint32_t surface, std::vector<uint32_t>& argb) const;
    void Upload(uint32_t surface, const std::vector<uint32_t>& ordered);
    std::vector<uint32_t> Decode(uint32_t surface, const std::vector<uint8_t>& bytes, uint32_t palette);
    GLuint Framebuffer(uint32_t colourId, uint32_t depthId);
    void BindTarget(uint32_t colourId, uint32_t depthId);
    void Clear(const D3D8Capture::Call& call);
    void ApplyState(const D3D8CaptureState& s, const Draw& d, const D3D8Capture::Call& call);
    void DrawCall(const D3D8Capture::Call& call, const Draw& d);
    void Copy(const D3D8Capture::Call& call);
    void Stop();
};

// The order is fixed: display, API, configuration, context, make current, and only then the GL
// queries, which need a current context. Failures leave their reason in failure, and Stop releases
// whatever was reached.
bool MesaFrame::Impl::Start()
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return failure = "EGL has no platform displays", false;
    display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        // Stop terminates any display that is set, so one that failed to initialize is forgotten
        // here.
        display = EGL_NO_DISPLAY;
        return failure = "no surfaceless EGL display", false;
    }
    // No pbuffer is ever made. The bit is named because the default asks for window support, which
    // configurations of a surfaceless display do not offer.
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config;
    EGLint configs = 0;
    // EGL starts out bound to OpenGL ES. Without this bind the context would be an ES one, lacking
    // the fixed-function calls used below.
    if (!eglBindAPI(EGL_OPENGL_API) || !eglChooseConfig(display, attributes, &config, 1, &configs) || configs < 1)
        return failure = "no EGL configuration for desktop GL", false;
    // No attributes are given, so no core profile is requested; a core profile would drop
    // matrices, fog and texture environments.
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    // With no surface there is no default framebuffer to draw into, so all rendering goes to the
    // framebuffer objects made by Framebuffer.
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
        return failure = "no GL context without a surface", false;
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // Timings and pictures are meant for this one software rasterizer, so a frame on any other
    // driver fails instead of being measured by mistake.
    if (!renderer || std::string(renderer).find("llvmpipe") == std::string::npos)
        return failure = std::string("the GL renderer is not llvmpipe: ") + (renderer ? renderer : "none"), false;
    if (!gl.Load()) return failure = "GL lacks an entry point the frame needs", false;
    // The extension provides GL_MODULATE_ADD_ATI, which CombineOf uses for D3DTOP_MULTIPLYADD. It
    // is required up front, whether or not the frame has such a stage.
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!extensions || !std::strstr(extensions, "GL_ATI_texture_env_combine3"))
        return failure = "GL lacks GL_ATI_texture_env_combine3", false;
    return true;
}

// Expands captured bytes of the surface's own format into tightly packed 0xAARRGGBB words. The id
// is 1-based, and the bytes must hold the rows at the pitch the format gives for that width.
std::vector<uint32_t> MesaFrame::Impl::Decode(uint32_t id, const std::vector<uint8_t>& bytes, uint32_t palette)
{
    const D3D8Capture::Surface& s = c.surfaces[id - 1];
    std::vector<uint32_t> out(size_t(s.width) * s.height);
    auto it = palettes.find(palette);
    // An unknown palette number gives a null table. Using find instead of the index operator keeps
    // the lookup from adding an empty palette to the map.
    const uint32_t* entries = it == palettes.end() ? nullptr : it->second.data();
    RsImage_Decode(s.format, bytes.data(), RsFormat_Pitch(s.format, s.width), s.width, s.height, entries, out.data());
    return out;
}

// Words 0xAARRGGBB, top row first, in the order a surface's texture level
// takes them: a texture's row 0 is where v = 0 samples in both, while a
// target keeps its top row last, as GL draws with rows counted from the
// bottom.  Done once while the frame is set up, so that a play hands GL
// ready rows as the device's own replay copies its saved bytes back.
void MesaFrame::Impl::OrderForUpload(uint32_t id, std::vector<uint32_t>& argb) const
{
    const D3D8Capture::Surface& s = c.surfaces[id - 1];
    // Surfaces that are not targets already have their rows in the order GL samples them.
    if (!(s.usage & D3DUSAGE_RENDERTARGET)) return;
    // Rows are swapped in pairs from the outside in, with bottom one past the lower row. A height
    // of 5 swaps rows 0 and 4, then 1 and 3, and stops at top 2, bottom 3 with the middle row in
    // place. Heights of 0 and 1 swap nothing.
    for (UINT top = 0, bottom = s.height; top + 1 < bottom; ++top, --bottom)
        std::swap_ranges(argb.begin() + ptrdiff_t(size_t(top) * s.width),
                         argb.begin() + ptrdiff_t(size_t(top + 1) * s.width),
                         argb.begin() + ptrdiff_t(size_t(bottom - 1) * s.width));
}

// Words as OrderForUpload left them into the surface's texture level.
void MesaFrame::Impl::Upload(uint32_t id, const std::vector<uint32_t>& ordered)
{
    const D3D8Capture::Surface& s = c.surfaces[id - 1];
    const Surface& g = surfaces[id - 1];
    // This replaces the binding of whichever unit is active. That does no harm to later draws,
    // because ApplyState binds a texture on each stage it uses.
    glBindTexture(GL_TEXTURE_2D, g.texture);
    // GL_BGRA with the reversed 32-bit type reads each word as 0xAARRGGBB whatever the byte order,
    // and four-byte pixels never need row padding. The storage must already exist from
    // MakeObjects.
    glTexSubImage2D(g.face, g.level, 0, 0, GLsizei(s.width), GLsizei(s.height), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    ordered.data());
}

// Textures go first, so that their levels fill the surface table; the second loop then makes
// objects for the surfaces that belong to no texture. Contents come later, through Upload.
bool MesaFrame::Impl::MakeObjects()
{
    surfaces.assign(c.surfaces.size(), {});
    glGenTextures(1, &white);
    glBindTexture(GL_TEXTURE_2D, white);
    const uint32_t opaque = 0xFFFFFFFFu;
    // A single texel reads the same at any coordinate. ApplyState leaves the sampler settings of
    // this shared texture alone, so what is set here holds for the whole frame.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &opaque);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    for (const D3D8Capture::Texture& t : c.textures) {
        if (t.cube) return failure = "cube textures", false;
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // A target keeps the precision of its own format, so that blending rounds as in the
        // captured format. Other textures are filled with decoded 32-bit words and are stored that
        // way.
        const GLenum internal = (t.usage & D3DUSAGE_RENDERTARGET) ? InternalFormatOf(t.format) : GL_RGBA8;
        for (UINT level = 0; level < t.levels; ++level) {
            const D3D8Capture::Surface& s = c.surfaces[t.surfaces[level] - 1];
            glTexImage2D(GL_TEXTURE_2D, GLint(level), GLint(internal), GLsizei(s.width), GLsizei(s.height), 0, GL_BGRA,
                         GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
            // Each level's surface records the shared name and its level number, which is how
            // Upload and Framebuffer address a single level.
            surfaces[s.id - 1] = {name, 0, GLint(level), GL_TEXTURE_2D};
        }
        // GL otherwise expects a chain down to 1x1 and treats a shorter one as incomplete when a
        // mipmap filter is set. A 256x256 texture with three levels gets a maximum level of 2.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(t.levels - 1));
        // ApplyState finds a texture at its id minus one, so this relies on the capture listing
        // textures in id order.
        textures.push_back(name);
    }
    for (const D3D8Capture::Surface& s : c.surfaces) {
        if (s.texture) continue;
        Surface& g = surfaces[s.id - 1];
        if (s.depth) {
            gl.GenRenderbuffers(1, &g.renderbuffer);
            gl.BindRenderbuffer(GL_RENDERBUFFER, g.renderbuffer);
            // The captured depth format is not consulted: depth surfaces all get 24 bits of depth
            // and 8 of stencil, which also lets Framebuffer attach them to both points at once.
            gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, GLsizei(s.width), GLsizei(s.height));
        } else {
            glGenTextures(1, &g.texture);
            glBindTexture(GL_TEXTURE_2D, g.texture);
            glTexImage2D(GL_TEXTURE_2D, 0, GLint(InternalFormatOf(s.format)), GLsizei(s.width), GLsizei(s.height), 0,
                         GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
            // There is one level only, so the texture counts as complete without mipmaps.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        }
    }
    // GL keeps an error until it is asked, so one query here covers the object creation above.
    return glGetError() == GL_NO_ERROR || (failure = "GL refused a surface", false);
}

// Returns the framebuffer for a pair of surface ids, making it on first use; 0 leaves that
// attachment out. Making one changes the current binding while finding one does not, so callers
// bind the result themselves.
GLuint MesaFrame::Impl::Framebuffer(uint32_t colourId, uint32_t depthId)
{
    auto key = std::make_pair(colourId, depthId);
    auto it = fbos.find(key);
    if (it != fbos.end()) return it->second;
    GLuint fbo = 0;
    gl.GenFramebuffers(1, &fbo);
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    if (colourId) {
        const Surface& g = surfaces[colourId - 1];
        // Attaching a single level lets a mipmap level serve as target or copy surface without
        // touching its siblings.
        gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, g.face, g.texture, g.level);
    }
    if (depthId)
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                   surfaces[depthId - 1].renderbuffer);
    // The problem is reported through failure and not through the return value. The name is cached
    // and returned all the same, so it is not built again.
    if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) failure = "an incomplete framebuffer";
    fbos[key] = fbo;
    return fbo;
}

// A draw's vertices (the range its indices reach) and indices in buffer
// objects; pre-transformed positions become clip coordinates: pixel (x, y)
// of the device, whose centre is at integer coordinates counted from the
// top, lands where GL samples pixel centres, at half coordinates counted
// from the bottom (the picture is upside down, see Picture); depth z and
// 1/w as given.
bool MesaFrame::Impl::PrepareDraw(size_t index, const std::vector<std::vector<uint8_t>>& buffers)
{
    const D3D8Capture::Call& call = c.calls[index];
    // The render state is fixed per call, so whether this draw has a GL form can be settled here,
    // before any buffer is made.
    const D3D8CaptureState& s = c.states[call.state];
    Draw d;
    if (!LayoutOf(s.fvf, &d.layout)) return failure = "a vertex format without a GL form", false;
    std::set<uint32_t> targetTextures;
    for (const D3D8Capture::Texture& t : c.textures)
        if (t.usage & D3DUSAGE_RENDERTARGET) targetTextures.insert(t.id);
    const std::string why = Untranslatable(s, d.layout, call, targetTextures);
    if (!why.empty()) return failure = "no GL form for " + why, false;
    d.mode = ModeOf(call.type);

    // Where the vertices and indices are.
    const uint8_t* vertexBytes = nullptr;
    size_t vertexLength = 0;
    const uint8_t* indexBytes = nullptr;
    bool wide = false;
    // Stays 0 for indexed draws and for vertices passed with the call, whose data begins at vertex
    // 0.
    uint32_t first = 0; // first vertex, when not indexed
    int64_t base = 0;   // added to each index
    const UINT n = VertexCountFor(call.type, call.primitives);
    switch (call.source) {
    // Buffer ids are 1-based too. The bytes are those the buffer holds at this point of the walk,
    // not at the end of the frame.
    case D3D8Capture::Source::kStream:
        vertexBytes = buffers[call.vertexBuffer - 1].data(), vertexLength = buffers[call.vertexBuffer - 1].size();
        first = call.startVertex;
        break;
    case D3D8Capture::Source::kIndexedStream: {
        vertexBytes = buffers[call.vertexBuffer - 1].data(), vertexLength = buffers[call.vertexBuffer - 1].size();
        const D3D8Capture::Buffer& ib = c.buffers[call.indexBuffer - 1];
        wide = ib.format == D3DFMT_INDEX32;
        const std::vector<uint8_t>& ibytes = buffers[call.indexBuffer - 1];
        // The start is counted in indices and becomes bytes here: start 6 is byte 12 with 16-bit
        // indices and byte 24 with 32-bit ones.
        const size_t at = size_t(call.startIndex) * (wide ? 4 : 2);
        if (at + size_t(n) * (wide ? 4 : 2) > ibytes.size()) return failure = "indices past their buffer", false;
        indexBytes = ibytes.data() + at;
        base = call.baseVertex;
        break;
    }
    case D3D8Capture::Source::kUser: vertexBytes = call.bytes.data(), vertexLength = call.vertexBytes; break;
    // Here the call's bytes hold the vertices followed directly by the indices.
    case D3D8Capture::Source::kIndexedUser:
        vertexBytes = call.bytes.data(), vertexLength = call.vertexBytes;
        indexBytes = call.bytes.data() + call.vertexBytes;
        wide = call.indexFormat == D3DFMT_INDEX32;
        break;
    }
    // The vertex number behind each element, with the base vertex already added. The range, the
    // packed copy and the new indices are all derived from this list.
    std::vector<uint32_t> order(n);
    for (UINT i = 0; i < n; ++i) {
        int64_t v = first + i;
        if (indexBytes) {
            // Starting from zero lets a 16-bit index fill the low half of the word on a
            // little-endian machine. The copy also avoids an unaligned read, since indices may
            // start at any byte.
            uint32_t k = 0;
            std::memcpy(&k, indexBytes + size_t(i) * (wide ? 4 : 2), wide ? 4 : 2);
            v = base + k;
        }
        // A negative base vertex can take the sum below 0. The upper check asks only for the bytes
        // the format describes: with stride 32, a 28-byte layout and 92 bytes of data, vertex 2
        // ends exactly at 64 + 28 = 92 and passes.
        if (v < 0 || size_t(v) * call.stride + d.layout.stride > vertexLength)
            return failure = "a vertex past its buffer", false;
        order[i] = uint32_t(v);
    }
    // An empty draw has no minimum to take, so its range becomes 0..0.
    const uint32_t lo = n ? *std::min_element(order.begin(), order.end()) : 0;
    const uint32_t hi = n ? *std::max_element(order.begin(), order.end()) : 0;

    // The copy is packed to the layout's own stride, which drops bytes between vertices that the
    // format does not describe and vertices outside the range. DrawCall therefore uses the
    // layout's stride, not the call's.
    std::vector<uint8_t> vertices(size_t(hi - lo + 1) * d.layout.stride);
    // Testing n keeps an empty draw from reading vertex 0, which may not exist.
    for (uint32_t v = lo; v <= hi && n; ++v) {
        uint8_t* out = vertices.data() + size_t(v - lo) * d.layout.stride;
        std::memcpy(out, vertexBytes + size_t(v) * call.stride, d.layout.stride);
        if (d.layout.rhw) {
            float p[4];
            std::memcpy(p, out, 16);
            // The fourth component is 1/w. Zero, negative and non-finite values have no usable
            // reciprocal and fall back to w = 1.
            const float w = p[3] > 0.0f && std::isfinite(p[3]) ? 1.0f / p[3] : 1.0f;
            // On a target 640 wide, x = 0 gives 2 x 0.5 / 640 - 1 = -0.9984375, which the
            // whole-target viewport maps back to 0.5, the centre of the first pixel. The target
            // must have been bound earlier in the walk, as its size is used here.
            const float x = (2.0f * (p[0] + 0.5f) / float(targetWidth)) - 1.0f;
            // On a target 480 high, y = 0 gives 1 - 1/480, which lands at 479.5 from the bottom,
            // the centre of GL's top row.
            const float y = 1.0f - (2.0f * (p[1] + 0.5f) / float(targetHeight));
            // GL divides by the last component, so the others are multiplied by w to come out
            // unchanged, and w itself survives for perspective-correct interpolation. Depth goes
            // from 0..1 to GL's -1..1; the full depth range in ApplyState turns it back.
            const float clip[4] = {x * w, y * w, (2.0f * p[2] - 1.0f) * w, w};
            std::memcpy(out, clip, 16);
        }
    }
    // The checks that can refuse the draw all come before this point, so a refused draw leaves no
    // buffer behind.
    gl.GenBuffers(1, &d.vertices);
    gl.BindBuffer(GL_ARRAY_BUFFER, d.vertices);
    gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size()), vertices.data(), GL_STATIC_DRAW);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    d.count = GLsizei(n);
    // Packing moved the lowest vertex to 0, so a plain run of vertices can be drawn from 0 without
    // indices, while indexed draws need theirs rebased.
    if (indexBytes || lo != first) {
        // The size follows from the range reached, not from the captured index format: 32-bit
        // indices 70000..70010 become 0..10 and fit in 16 bits. The widest range that still fits
        // has 65535 as its last index.
        const bool narrow = hi - lo < 65536;
        std::vector<uint8_t> ids(size_t(n) * (narrow ? 2 : 4));
        for (UINT i = 0; i < n; ++i) {
            const uint32_t k = order[i] - lo;
            if (narrow) {
                const uint16_t k16 = uint16_t(k);
                std::memcpy(ids.data() + 2 * size_t(i), &k16, 2);
            } else {
                std::memcpy(ids.data() + 4 * size_t(i), &k, 4);
            }
        }
        d.indexType = narrow ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
        gl.GenBuffers(1, &d.indices);
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.indices);
        gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(ids.size()), ids.data(), GL_STATIC_DRAW);
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    draws[index] = d;
    return true;
}

// Used by the walk as well as by a play: the walk needs the target's size for PrepareDraw, and the
// framebuffer is built then instead of during timing. A colour surface is required; depth may be
// 0.
void MesaFrame::Impl::BindTarget(uint32_t colourId, uint32_t depthId)
{
    colour = colourId, depth = depthId;
    gl.BindFramebuffer(GL_FRAMEBUFFER, Framebuffer(colourId, depthId));
    targetWidth = c.surfaces[colourId - 1].width;
    targetHeight = c.surfaces[colourId - 1].height;
}

// The device clears the viewport (or each rectangle within it) whatever
// the write masks say.
void MesaFrame::Impl::Clear(const D3D8Capture::Call& call)
{
    const D3DVIEWPORT8& vp = c.states[call.state].viewport;
    GLbitfield mask = 0;
    if (call.flags & D3DCLEAR_TARGET) {
        GLfloat rgba[4];
        ColourOf(call.colour, rgba);
        glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
        // GL's clear obeys the write masks the last draw left, so they are opened first.
        // ApplyState sets the colour mask again for the next draw.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    // Without a depth surface there is nothing to clear, whatever the flags ask for.
    if ((call.flags & D3DCLEAR_ZBUFFER) && depth) {
        glClearDepth(std::clamp(call.z, 0.0f, 1.0f));
        glDepthMask(GL_TRUE);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if ((call.flags & D3DCLEAR_STENCIL) && depth) {
        glClearStencil(GLint(call.stencil));
        glStencilMask(0xFF);
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    // glClear ignores the viewport but obeys the scissor, so the scissor is what confines the
    // clear.
    glEnable(GL_SCISSOR_TEST);
    // With no rectangles, one pass clears the whole viewport.
    const size_t n = call.rects.empty() ? 1 : call.rects.size();
    for (size_t i = 0; i < n; ++i) {
        int32_t x1 = int32_t(vp.X), y1 = int32_t(vp.Y), x2 = int32_t(vp.X + vp.Width), y2 = int32_t(vp.Y + vp.Height);
        if (!call.rects.empty()) {
            // Each rectangle is cut down to the viewport. One that lies outside ends up with
            // crossed edges and is skipped below, as glScissor rejects negative sizes.
            x1 = std::max(x1, call.rects[i].x1), y1 = std::max(y1, call.rects[i].y1);
            x2 = std::min(x2, call.rects[i].x2), y2 = std::min(y2, call.rects[i].y2);
        }
        if (x1 >= x2 || y1 >= y2) continue;
        // The scissor wants the lower edge counted from the bottom: on a target 480 high, rows 10
        // to 110 start at 480 - 110 = 370 and are 100 high.
        glScissor(x1, GLint(targetHeight) - y2, x2 - x1, y2 - y1);
        glClear(mask);
    }
}

// The stage's combiner source and operand of a D3D argument.
void SourceOf(DWORD arg, bool alpha, GLenum* source, GLenum* operand)
{
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: *source = GL_PRIMARY_COLOR; break;
    // On the first unit GL_PREVIOUS reads the primary colour, which matches the device, where the
    // current value of the first stage is the diffuse colour.
    case D3DTA_CURRENT: *source = GL_PREVIOUS; break;
    case D3DTA_TEXTURE: *source = GL_TEXTURE; break;
    // Only the texture factor arrives here, since Untranslatable refuses the arguments above it.
    // ApplyState loads it as the unit's environment colour.
    default: *source = GL_CONSTANT; break;
    }
    // Alpha combiners accept only alpha operands, so alpha replicates whatever the argument says.
    // A complemented texture argument gives GL_ONE_MINUS_SRC_COLOR for colour and
    // GL_ONE_MINUS_SRC_ALPHA for alpha.
    const bool replicate = alpha || (arg & D3DTA_ALPHAREPLICATE);
    const bool complement = (arg & D3DTA_COMPLEMENT) != 0;
    *operand = replicate ? (complement ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA)
                         : (complement ? GL_ONE_MINUS_SRC_COLOR : GL_SRC_COLOR);
}

// One stage's operation on colour or alpha as a texture-environment combine.
void CombineOf(DWORD op, DWORD arg0, DWORD arg1, DWORD arg2, bool alpha)
{
    const GLenum combine = alpha ? GL_COMBINE_ALPHA : GL_COMBINE_RGB;
    const GLenum scale = alpha ? GL_ALPHA_SCALE : GL_RGB_SCALE;
    const GLenum sources[3] = {GLenum(alpha ? GL_SOURCE0_ALPHA : GL_SOURCE0_RGB),
                               GLenum(alpha ? GL_SOURCE1_ALPHA : GL_SOURCE1_RGB),
                               GLenum(alpha ? GL_SOURCE2_ALPHA : GL_SOURCE2_RGB)};
    const GLenum operands[3] = {GLenum(alpha ? GL_OPERAND0_ALPHA : GL_OPERAND0_RGB),
                                GLenum(alpha ? GL_OPERAND1_ALPHA : GL_OPERAND1_RGB),
                                GLenum(alpha ? GL_OPERAND2_ALPHA : GL_OPERAND2_RGB)};
    // Source and operand are written together because the texture environment persists between
    // draws; a complement left from an earlier draw would otherwise stay in force.
    auto set = [&](int slot, DWORD arg) {
        GLenum source, operand;
        SourceOf(arg, alpha, &source, &operand);
        glTexEnvi(GL_TEXTURE_ENV, sources[slot], GLint(source));
        glTexEnvi(GL_TEXTURE_ENV, operands[slot], GLint(operand));
    };
    // The blend factor's alpha as a third source: (source, operand).
    auto setAlphaOf = [&](int slot, GLenum source) {
        glTexEnvi(GL_TEXTURE_ENV, sources[slot], GLint(source));
        glTexEnvi(GL_TEXTURE_ENV, operands[slot], GL_SRC_ALPHA);
    };
    // Replace with a scale of 1 is the starting point. Both are written at the end for each
    // operation, so a doubled scale never carries over to the next draw.
    GLfloat factor = 1.0f;
    GLenum mode = GL_REPLACE;
    switch (op) {
    // Colour never gets here disabled, since StageCount ends at the first such stage.
    case D3DTOP_DISABLE: // alpha only: the alpha so far
        set(0, D3DTA_CURRENT);
        break;
    case D3DTOP_SELECTARG1: set(0, arg1); break;
    case D3DTOP_SELECTARG2: set(0, arg2); break;
    case D3DTOP_MODULATE4X: factor = 2.0f; [[fallthrough]]; // and x 2 again below
    case D3DTOP_MODULATE2X: factor *= 2.0f; [[fallthrough]];
    case D3DTOP_MODULATE:
        mode = GL_MODULATE;
        set(0, arg1), set(1, arg2);
        break;
    case D3DTOP_ADD:
        mode = GL_ADD;
        set(0, arg1), set(1, arg2);
        break;
    // Signed addition is arg1 + arg2 - 0.5 and the scale follows it: 0.75 and 0.5 give 0.75,
    // doubled to 1.5 and clamped to 1.
    case D3DTOP_ADDSIGNED2X: factor = 2.0f; [[fallthrough]];
    case D3DTOP_ADDSIGNED:
        mode = GL_ADD_SIGNED;
        set(0, arg1), set(1, arg2);
        break;
    case D3DTOP_SUBTRACT:
        mode = GL_SUBTRACT;
        set(0, arg1), set(1, arg2);
        break;
    case D3DTOP_BLENDDIFFUSEALPHA:
    case D3DTOP_BLENDTEXTUREALPHA:
    case D3DTOP_BLENDFACTORALPHA:
    case D3DTOP_BLENDCURRENTALPHA:
        // GL computes source 0 x a + source 1 x (1 - a), with a from source 2. With arg1 = 1, arg2
        // = 0 and an alpha of 0.25 the result is 0.25, so arg1 is the one weighted by the alpha.
        mode = GL_INTERPOLATE;
        set(0, arg1), set(1, arg2);
        setAlphaOf(2, op == D3DTOP_BLENDDIFFUSEALPHA   ? GL_PRIMARY_COLOR
                      : op == D3DTOP_BLENDTEXTUREALPHA ? GL_TEXTURE
                      : op == D3DTOP_BLENDFACTORALPHA  ? GL_CONSTANT
                                                       : GL_PREVIOUS);
        break;
    case D3DTOP_MULTIPLYADD: // arg0 + arg1 x arg2: GL's (source 0 x source 2) + source 1
        mode = GL_MODULATE_ADD_ATI;
        set(0, arg1), set(1, arg0), set(2, arg2);
        break;
    default: break;
    }
    glTexEnvi(GL_TEXTURE_ENV, combine, GLint(mode));
    glTexEnvf(GL_TEXTURE_ENV, scale, factor);
}

// Sets the state for one draw from the captured snapshot without comparing it with the previous
// draw, so features an earlier draw used are switched off here when this one does not want them.
// BindTarget must have run, as the target's height and the presence of depth are read.
void MesaFrame::Impl::ApplyState(const D3D8CaptureState& s, const Draw& d, const D3D8Capture::Call& call)
{
    const DWORD* rs = s.renderStates;
    const D3DVIEWPORT8& vp = s.viewport;
    const bool rhw = d.layout.rhw;

    // Where it lands: the viewport (pre-transformed vertices are already
    // in target pixels: the whole target, clipped to the viewport).
    glEnable(GL_SCISSOR_TEST);
    // The viewport's rows count from the top, so its lower edge in GL is the target height minus
    // the viewport's bottom.
    glScissor(GLint(vp.X), GLint(targetHeight - (vp.Y + vp.Height)), GLsizei(vp.Width), GLsizei(vp.Height));
    glMatrixMode(GL_PROJECTION);
    if (rhw) {
        // PrepareDraw already turned these positions into clip coordinates of the whole target, so
        // both matrices must be identity and the viewport must cover the target.
        glViewport(0, 0, GLsizei(targetWidth), GLsizei(targetHeight));
        glDepthRange(0.0, 1.0);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    } else {
        glViewport(GLint(vp.X), GLint(targetHeight - (vp.Y + vp.Height)), GLsizei(vp.Width), GLsizei(vp.Height));
        glDepthRange(vp.MinZ, vp.MaxZ);
        // The projection as a column-vector matrix, depth 0..w remapped to
        // GL's -w..w and x, y shifted by half a pixel of the viewport.
        GLfloat m[16];
        // D3D multiplies row vectors and stores rows; GL multiplies column vectors and stores
        // columns. The same sixteen values in the same order therefore describe the same
        // transform.
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column) m[column * 4 + row] = s.projection.m[column][row];
        for (int column = 0; column < 4; ++column) {
            const float x = m[column * 4 + 0], y = m[column * 4 + 1], z = m[column * 4 + 2], w = m[column * 4 + 3];
            // The viewport's width spans 2 in normalized coordinates, so 1/width is half a pixel.
            // Adding that fraction of w survives the division by w: at width 640 points move right
            // by 1/640, which is 0.5 pixel. The y line moves them down likewise.
            m[column * 4 + 0] = x + w / float(vp.Width);
            m[column * 4 + 1] = y - w / float(vp.Height);
            // Depth 0 becomes -w, w/2 becomes 0 and w stays w, so the near and far planes clip
            // where they did on the device.
            m[column * 4 + 2] = 2 * z - w;
        }
        glLoadMatrixf(m);
        // World then view, row vectors: the product as stored is GL's
        // column-major model-view matrix.
        float wv[4][4];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                wv[i][j] = s.world.m[i][0] * s.view.m[0][j] + s.world.m[i][1] * s.view.m[1][j] +
                           s.world.m[i][2] * s.view.m[2][j] + s.world.m[i][3] * s.view.m[3][j];
        // World and view stay apart from the projection because GL's fog takes its depth from eye
        // space, after the model-view matrix alone.
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(&wv[0][0]);
    }

    // Fog on vertices, linear in eye depth (without a factor from the
    // vertex the device leaves the colour unfogged).
    if (rs[D3DRS_FOGENABLE] && !rhw && rs[D3DRS_FOGVERTEXMODE] == D3DFOG_LINEAR) {
        glEnable(GL_FOG);
        GLfloat fc[4];
        ColourOf(rs[D3DRS_FOGCOLOR], fc);
        glFogfv(GL_FOG_COLOR, fc);
        glFogi(GL_FOG_MODE, GL_LINEAR);
        // Fog takes the eye depth GL computes itself, so no fog coordinate array is needed.
        glFogi(GL_FOG_COORD_SRC, GL_FRAGMENT_DEPTH);
        // The two distances are stored as float bits in the states and have to be reinterpreted,
        // not converted.
        glFogf(GL_FOG_START, FloatOf(rs[D3DRS_FOGSTART]));
        glFogf(GL_FOG_END, FloatOf(rs[D3DRS_FOGEND]));
    } else {
        glDisable(GL_FOG);
    }

    // Texture stages.
    const uint32_t stages = StageCount(s);
    // The device has one texture factor for all stages, while GL keeps a constant per unit, so it
    // is loaded into each unit in use.
    GLfloat factor[4];
    ColourOf(rs[D3DRS_TEXTUREFACTOR], factor);
    // Units past the ones in use are visited too, to switch off texturing an earlier draw left
    // enabled.
    for (uint32_t st = 0; st < D3D_MAX_STAGES && st < 8; ++st) {
        gl.ActiveTexture(GL_TEXTURE0 + st);
        if (st >= stages || st >= 4) {
            glDisable(GL_TEXTURE_2D);
            continue;
        }
        const DWORD* ts = s.stageStates[st];
        // A unit with texturing disabled skips its combiner altogether, so a stage without a
        // texture still gets one bound, the white one.
        glEnable(GL_TEXTURE_2D);
        const GLuint texture = call.textures[st] ? textures[call.textures[st] - 1] : white;
        glBindTexture(GL_TEXTURE_2D, texture);
        if (texture != white) {
            // GL folds the device's minification and mip filters into one value. Linear
            // minification with point mips becomes GL_LINEAR_MIPMAP_NEAREST; with no mip filter
            // the plain filter reads the base level alone.
            const DWORD mag = ts[D3DTSS_MAGFILTER], min = ts[D3DTSS_MINFILTER], mip = ts[D3DTSS_MIPFILTER];
            const bool linearMin = min == D3DTEXF_LINEAR;
            GLenum minFilter = linearMin ? GL_LINEAR : GL_NEAREST;
            if (mip == D3DTEXF_POINT) minFilter = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
            if (mip == D3DTEXF_LINEAR) minFilter = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
            // In GL these settings belong to the texture object, not to the stage, so they are
            // written again for each draw that binds the texture.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(minFilter));
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag == D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(WrapOf(ts[D3DTSS_ADDRESSU])));
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(WrapOf(ts[D3DTSS_ADDRESSV])));
            GLfloat border[4];
            ColourOf(ts[D3DTSS_BORDERCOLOR], border);
            glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
        }
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, factor);
        CombineOf(ts[D3DTSS_COLOROP], ts[D3DTSS_COLORARG0], ts[D3DTSS_COLORARG1], ts[D3DTSS_COLORARG2], false);
        CombineOf(ts[D3DTSS_ALPHAOP], ts[D3DTSS_ALPHAARG0], ts[D3DTSS_ALPHAARG1], ts[D3DTSS_ALPHAARG2], true);
    }

    // Per pixel.
    if (rs[D3DRS_ALPHATESTENABLE]) {
        glEnable(GL_ALPHA_TEST);
        // Only the low eight bits of the reference count: 128 becomes 128/255, about 0.502, on the
        // scale GL compares alpha in.
        glAlphaFunc(CompareOf(rs[D3DRS_ALPHAFUNC]), float(rs[D3DRS_ALPHAREF] & 255) / 255.0f);
    } else {
        glDisable(GL_ALPHA_TEST);
    }
    if (rs[D3DRS_ALPHABLENDENABLE]) {
        glEnable(GL_BLEND);
        DWORD src = rs[D3DRS_SRCBLEND], dst = rs[D3DRS_DESTBLEND];
        // These two source values choose both factors, and the destination state is ignored.
        if (src == 12) // both source alpha
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        else if (src == 13)
            glBlendFunc(GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA);
        else
            glBlendFunc(BlendOf(src), BlendOf(dst));
    } else {
        glDisable(GL_BLEND);
    }
    if (rs[D3DRS_ZENABLE] && depth) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(CompareOf(rs[D3DRS_ZFUNC]));
        glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    } else {
        // GL writes no depth while the test is disabled, so the depth mask can keep its old value.
        glDisable(GL_DEPTH_TEST);
    }
    // Stencil lives in the depth surface, so without one the test is off whatever the state says.
    if (rs[D3DRS_STENCILENABLE] && depth) {
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(CompareOf(rs[D3DRS_STENCILFUNC]), GLint(rs[D3DRS_STENCILREF] & 255),
                      GLuint(rs[D3DRS_STENCILMASK] & 255));
        glStencilMask(GLuint(rs[D3DRS_STENCILWRITEMASK] & 255));
        // Both APIs distinguish the same three outcomes: stencil failed, depth failed, both
        // passed.
        glStencilOp(StencilOpOf(rs[D3DRS_STENCILFAIL]), StencilOpOf(rs[D3DRS_STENCILZFAIL]),
                    StencilOpOf(rs[D3DRS_STENCILPASS]));
    } else {
        glDisable(GL_STENCIL_TEST);
    }
    // Culling by the winding seen on screen (the same in both pictures).
    switch (rs[D3DRS_CULLMODE]) {
    // The device names the winding to drop, whereas GL names the front and drops the back.
    // Dropping clockwise triangles therefore means calling counter-clockwise ones the front.
    case D3DCULL_CW:
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CCW);
        glCullFace(GL_BACK);
        break;
    case D3DCULL_CCW:
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CW);
        glCullFace(GL_BACK);
        break;
    default: glDisable(GL_CULL_FACE); break;
    }
    // Flat shading takes its colour from a triangle's first vertex, which depends on the
    // convention the constructor sets.
    glShadeModel(rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT ? GL_FLAT : GL_SMOOTH);
    const DWORD mask = rs[D3DRS_COLORWRITEENABLE];
    // The bits from lowest to highest are red, green, blue and alpha, the order glColorMask takes
    // them in.
    glColorMask(mask & 1 ? GL_TRUE : GL_FALSE, mask & 2 ? GL_TRUE : GL_FALSE, mask & 4 ? GL_TRUE : GL_FALSE,
                mask & 8 ? GL_TRUE : GL_FALSE);
    if (rs[D3DRS_SPECULARENABLE])
        glEnable(GL_COLOR_SUM);
    else
        glDisable(GL_COLOR_SUM);
}

// State first, then the arrays, then the draw. Arrays the format lacks are switched off
// explicitly, since an array left enabled by an earlier draw would read this draw's buffer with
// stale offsets.
void MesaFrame::Impl::DrawCall(const D3D8Capture::Call& call, const Draw& d)
{
    const D3D8CaptureState& s = c.states[call.state];
    ApplyState(s, d, call);
    const FvfLayout& l = d.layout;
    const GLsizei stride = GLsizei(l.stride);
    // While a buffer is bound, GL reads the pointer arguments as byte offsets into it.
    auto at = [](int offset) { return reinterpret_cast<const void*>(uintptr_t(offset)); };
    // The pointer calls below capture the buffer bound at that moment, so the bind has to come
    // first.
    gl.BindBuffer(GL_ARRAY_BUFFER, d.vertices);
    glEnableClientState(GL_VERTEX_ARRAY);
    // Pre-transformed vertices carry the four clip coordinates made by PrepareDraw; the others
    // have three and get w = 1 from GL.
    glVertexPointer(l.rhw ? 4 : 3, GL_FLOAT, stride, at(0));
    if (l.diffuse >= 0) {
        glEnableClientState(GL_COLOR_ARRAY);
        // GL_BGRA as the size tells GL that the bytes lie blue, green, red, alpha, which is how a
        // 0xAARRGGBB word sits in little-endian memory.
        glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, stride, at(l.diffuse));
    } else {
        glDisableClientState(GL_COLOR_ARRAY);
        // A vertex without a diffuse colour counts as opaque white on the device.
        glColor4f(1, 1, 1, 1);
    }
    if (l.specular >= 0 && s.renderStates[D3DRS_SPECULARENABLE]) {
        glEnableClientState(GL_SECONDARY_COLOR_ARRAY);
        gl.SecondaryColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, stride, at(l.specular));
    } else {
        glDisableClientState(GL_SECONDARY_COLOR_ARRAY);
    }
    const uint32_t stages = StageCount(s);
    for (uint32_t st = 0; st < 4; ++st) {
        gl.ClientActiveTexture(GL_TEXTURE0 + st);
        // A stage names the coordinate set it reads, so two stages may share set 0. A set the
        // vertex does not have leaves the array off.
        const uint32_t set = s.stageStates[st][D3DTSS_TEXCOORDINDEX] & 0xFFFF;
        if (st < stages && set < l.texCount) {
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(l.texSize[set], GL_FLOAT, stride, at(l.texOffset[set]));
        } else {
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
    }
    if (d.indexType) {
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.indices);
        // The null pointer is offset 0 in the bound index buffer.
        glDrawElements(d.mode, d.count, d.indexType, nullptr);
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    } else {
        glDrawArrays(d.mode, 0, d.count);
    }
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
}

void MesaFrame::Impl::Copy(const D3D8Capture::Call& call)
{
    // Both are fetched before binding, because Framebuffer rebinds when it has to make a new one.
    // Neither has a depth attachment, as a copy moves colour only.
    const GLuint read = Framebuffer(call.a, 0), draw = Framebuffer(call.b, 0);
    const D3D8Capture::Surface& src = c.surfaces[call.a - 1];
    const D3D8Capture::Surface& dst = c.surfaces[call.b - 1];
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, read);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
    // A blit obeys the scissor, which would clip the copy to the last viewport. Clear and
    // ApplyState enable it again.
    glDisable(GL_SCISSOR_TEST);
    const size_t n = call.copyRects.empty() ? 1 : call.copyRects.size();
    for (size_t i = 0; i < n; ++i) {
        RECT r = call.copyRects.empty() ? RECT{0, 0, int32_t(src.width), int32_t(src.height)} : call.copyRects[i];
        // Without destination points a rectangle lands at its own position in the destination.
        POINT p = call.copyPoints.empty() ? POINT{r.left, r.top} : call.copyPoints[i];
        const int32_t w = r.right - r.left, h = r.bottom - r.top;
        // Rows are flipped on both sides, each by its own height. Rows 0..64 of a source 256 high
        // are GL's 192..256; placed at y = 10 in a target 128 high they go to 54..118. Both spans
        // run upwards, so the picture is not mirrored.
        gl.BlitFramebuffer(r.left, int32_t(src.height) - r.bottom, r.right, int32_t(src.height) - r.top, p.x,
                           int32_t(dst.height) - (p.y + h), p.x + w, int32_t(dst.height) - p.y, GL_COLOR_BUFFER_BIT,
                           GL_NEAREST);
    }
    // The calls that follow expect the frame's own target to be bound again.
    gl.BindFramebuffer(GL_FRAMEBUFFER, Framebuffer(colour, depth));
}

// Releases objects by name only after a successful set-up. After a failure the entry points may
// not be loaded, and destroying the context frees its objects anyway.
void MesaFrame::Impl::Stop()
{
    if (context != EGL_NO_CONTEXT && failure.empty()) {
        for (const Draw& d : draws) {
            if (d.vertices) gl.DeleteBuffers(1, &d.vertices);
            if (d.indices) gl.DeleteBuffers(1, &d.indices);
        }
        for (auto& [key, fbo] : fbos) gl.DeleteFramebuffers(1, &fbo);
        for (const Surface& s : surfaces) {
            if (s.renderbuffer) gl.DeleteRenderbuffers(1, &s.renderbuffer);
            // The levels of a texture share its name, so deleting at level 0 frees it once.
            if (s.texture && s.level == 0) glDeleteTextures(1, &s.texture);
        }
        glDeleteTextures(1, &white);
    }
    if (display != EGL_NO_DISPLAY) {
        // The context is released first, since a context that is still current is only marked for
        // destruction.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
        eglTerminate(display);
    }
}

// ---- the frame --------------------------------------------------------------------

MesaFrame::MesaFrame(const D3D8Capture& capture) : impl_(std::make_unique<Impl>(capture))
{
    Impl& m = *impl_;
    // The object stays valid after a failed start; callers learn of it through Failure.
    if (!m.Start() || !m.MakeObjects()) return;

    // Walk the frame once: decode contents, follow the buffers' bytes and
    // the targets, and make each draw's GL buffers from what the buffers
    // hold at that draw.
    const D3D8Capture& c = capture;
    std::vector<std::vector<uint8_t>> buffers(c.buffers.size());
    // Running copies of the vertex and index buffers. A frame may rewrite a buffer between draws,
    // so each draw is prepared from the bytes as they stand at its place in the call order.
    for (size_t b = 0; b < c.buffers.size(); ++b) buffers[b].assign(c.buffers[b].length, 0);
    // Seen marks surfaces that have had their first contents; written marks colour surfaces that
    // the frame changes after that.
    std::vector<bool> seen(c.surfaces.size(), false), written(c.surfaces.size(), false);
    m.draws.assign(c.calls.size(), {});
    m.decoded.assign(c.calls.size(), {});
    m.initial.assign(c.calls.size(), false);
    // The palette number follows the state calls, so contents are decoded with the palette
    // selected at that point.
    uint32_t palette = 0;
    // Stopping at the first failure keeps its reason from being overwritten and avoids work on a
    // frame that will not be played.
    for (size_t i = 0; i < c.calls.size() && m.failure.empty(); ++i) {
        const D3D8Capture::Call& call = c.calls[i];
        switch (call.kind) {
        case D3D8Capture::Call::kContents: {
            const D3D8Capture::Surface& s = c.surfaces[call.a - 1];
            // First depth contents are not uploaded; marking the call as initial keeps Play from
            // trying. A second set for the same surface fails the frame.
            if (s.depth) {
                if (seen[call.a - 1]) m.failure = "depth contents written during the frame";
                seen[call.a - 1] = true;
                m.initial[i] = true;
                break;
            }
            m.decoded[i] = m.Decode(call.a, call.bytes, palette);
            m.OrderForUpload(call.a, m.decoded[i]);
            if (!seen[call.a - 1]) {
                seen[call.a - 1] = true;
                // First contents belong to the state before the frame and are uploaded here,
                // outside the timing. Later ones are part of the frame, and Play uploads them in
                // their place.
                m.initial[i] = true;
                m.Upload(call.a, m.decoded[i]);
                m.restore.emplace_back(call.a, i);
            } else {
                written[call.a - 1] = true;
            }
            break;
        }
        case D3D8Capture::Call::kBufferData:
            // Writes the call's bytes at offset call.b of the running copy. Play has no
            // counterpart, because the draws own finished buffers.
            std::memcpy(buffers[call.a - 1].data() + call.b, call.bytes.data(), call.bytes.size());
            break;
        case D3D8Capture::Call::kPalette: {
            std::vector<uint32_t>& p = m.palettes[call.a];
            p.resize(256);
            for (int k = 0; k < 256; ++k) {
                const uint8_t* e = call.bytes.data() + 4 * k;
                // Entries are stored red, green, blue, alpha and repacked: bytes 10 20 30 FF (hex)
                // become 0xFF102030. A palette set again under the same number replaces the old
                // entries for later contents.
                p[size_t(k)] = uint32_t(e[3]) << 24 | uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2];
            }
            break;
        }
        case D3D8Capture::Call::kTarget:
            m.BindTarget(call.a, call.b);
            // Binding as target is taken as a change, so draws and clears need no marking of their
            // own.
            written[call.a - 1] = true;
            break;
        case D3D8Capture::Call::kState: palette = c.states[call.state].palette; break;
        // The return value can be ignored, since a refused draw sets failure and ends the loop.
        case D3D8Capture::Call::kDraw: m.PrepareDraw(i, buffers); break;
        case D3D8Capture::Call::kCopy: written[call.b - 1] = true; break;
        default: break;
        }
    }
    // Only the surfaces the frame changes get their first contents again.
    std::vector<std::pair<uint32_t, size_t>> keep;
    // A surface in the list that is not marked still holds its upload from the walk, so giving it
    // back would only add to the measured time.
    for (auto& r : m.restore)
        if (written[r.first - 1]) keep.push_back(r);
    m.restore.swap(keep);
    if (m.failure.empty() && glGetError() != GL_NO_ERROR) m.failure = "GL refused the frame's set-up";
    if (m.failure.empty()) {
        // Picture reads rows without padding. With the default alignment of 4, a 16-bit row three
        // pixels wide would take 8 bytes instead of 6 and shift the rows after it.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glHint(GL_FOG_HINT, GL_NICEST);
        // GL's default takes a flat colour from the last vertex, the device from the first.
        m.gl.ProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
        // Dithering is on by default in GL and would alter colours written to 16-bit targets.
        // These settings are made once, as nothing in a play changes them.
        glDisable(GL_DITHER);
        glDisable(GL_LIGHTING);
    }
}

MesaFrame::~MesaFrame() { impl_->Stop(); }

// Empty when the frame can be played; callers should ask before trusting a timing or a picture.
const std::string& MesaFrame::Failure() const { return impl_->failure; }

// Can be called repeatedly: the changed colour surfaces get their first contents back, then the
// calls run in captured order. Depth surfaces are not restored.
void MesaFrame::Play()
{
    Impl& m = *impl_;
    if (!m.failure.empty()) return;
    const D3D8Capture& c = m.c;
    for (auto& [surface, call] : m.restore) m.Upload(surface, m.decoded[call]);
    for (size_t i = 0; i < c.calls.size(); ++i) {
        const D3D8Capture::Call& call = c.calls[i];
        switch (call.kind) {
        case D3D8Capture::Call::kContents:
            // Initial contents were uploaded during set-up or by the restore above.
            if (!m.initial[i]) m.Upload(call.a, m.decoded[i]);
            break;
        case D3D8Capture::Call::kTarget: m.BindTarget(call.a, call.b); break;
        case D3D8Capture::Call::kClear: m.Clear(call); break;
        // Prepared draws share the index of their call, so no lookup is needed.
        case D3D8Capture::Call::kDraw: m.DrawCall(call, m.draws[i]); break;
        case D3D8Capture::Call::kCopy: m.Copy(call); break;
        // State, palette and buffer calls need nothing here; set-up already worked them into the
        // draws and the decoded contents.
        default: break;
        }
    }
    // GL may return before the rendering is done. Waiting here makes a timing around Play include
    // all of it.
    glFinish();
}

// Returns the presented surface as 0xAARRGGBB words, top row first, or nothing when the frame
// failed. It reads what the last play left, so Play has to come first.
std::vector<uint32_t> MesaFrame::Picture()
{
    Impl& m = *impl_;
    std::vector<uint32_t> out;
    if (!m.failure.empty()) return out;
    const D3D8Capture::Surface& s = m.c.surfaces[m.c.presented - 1];
    m.gl.BindFramebuffer(GL_FRAMEBUFFER, m.Framebuffer(s.id, 0));
    const RsFormatInfo* info = RsFormat_Info(s.format);
    // Four bytes per pixel are enough for either read below; the 16-bit one fills half of it.
    std::vector<uint8_t> raw(size_t(s.width) * s.height * 4);
    // This format is read as raw 16-bit pixels, so that RsPixel_Read widens them and not GL, whose
    // rounding could differ.
    if (info->bytesPerPixel == 2 && s.format == D3DFMT_R5G6B5)
        glReadPixels(0, 0, GLsizei(s.width), GLsizei(s.height), GL_RGB, GL_UNSIGNED_SHORT_5_6_5, raw.data());
    else
        glReadPixels(0, 0, GLsizei(s.width), GLsizei(s.height), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, raw.data());
    const size_t unit = s.format == D3DFMT_R5G6B5 ? 2 : 4;
    // The target holds the top row last, so rows are taken from height - 1 down to 0.
    for (UINT y = s.height; y-- > 0;)
        for (UINT x = 0; x < s.width; ++x) {
            const uint8_t* p = raw.data() + (size_t(y) * s.width + x) * unit;
            uint32_t argb;
            if (unit == 2) {
                argb = RsPixel_Read(D3DFMT_R5G6B5, p);
            } else {
                std::memcpy(&argb, p, 4);
                // Formats without alpha report it as 255, whatever GL returned for it.
                if (!info->alpha) argb |= 0xFF000000u;
            }
            out.push_back(argb);
        }
    // Puts the frame's target back, so reading the picture leaves the binding as it was.
    m.gl.BindFramebuffer(GL_FRAMEBUFFER, m.Framebuffer(m.colour, m.depth));
    return out;
}

// Mesa reads these variables when it loads its driver, so this has to run before the first
// MesaFrame is constructed.
void ChooseLlvmpipe()
{
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    // The last argument leaves a value the caller has already set alone, unlike the two above. The
    // default of 0 makes llvmpipe rasterize on the calling thread without workers.
    setenv("LP_NUM_THREADS", "0", 0);
}
