// One frame of a race-like scene at 640x480 through the software device:
// a perspective ground mesh of 3200 textured, lit, depth-tested triangles,
// then a screen of alpha-blended 2D quads.  Reports frames and pixels per
// second on one core.
//
// Where Mesa's EGL and desktop GL are installed, the same scene is drawn by
// Mesa's llvmpipe through the fixed-function pipeline (EGL's surfaceless
// platform, an off-screen framebuffer, glFinish at the end of each frame,
// rasterising on the calling thread), each picture is checked to match ours,
// and the rates and their ratio are printed after the table.  Run it pinned
// to one core, with the two renderers interleaved:
//   taskset -c 2 raster_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/d3d8/capture.h"
#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/d3d8host.h"
#include "platform/port/frame.h"

#if VOST_BENCH_LLVMPIPE
#include "bench/raster/frame_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#endif

namespace {

// ---- the scene, as data both renderers draw --------------------------------

struct MeshVertex {
    float x, y, z, nx, ny, nz;
    DWORD colour;
    float u, v;
};
struct ScreenVertex {
    float x, y, z, rhw;
    DWORD colour;
    float u, v;
};

constexpr UINT kWidth = 640, kHeight = 480;
constexpr int kGrid = 40; // 40 x 40 quads = 3200 triangles
constexpr UINT kTextureSize = 64;
constexpr float kNearZ = 1, kFarZ = 100, kYScale = 4.0f / 3.0f;
constexpr float kLightDirection[3] = {0.3f, -1, 0.5f}; // the way the light travels
constexpr DWORD kAmbient = 0xFF303030, kClear = 0xFF8090A0;

// Texel (x, y) of every mip level: a checker of 4-texel squares, one of
// them partly transparent.
uint32_t Texel(UINT x, UINT y) { return ((x ^ y) & 4) ? 0xC0E0E0E0 : 0xFF406080; }

// A gently rolling ground from x -20 to 20, z 1 to 41, y about -2, lit white.
std::vector<MeshVertex> GroundVertices()
{
    std::vector<MeshVertex> out;
    for (int j = 0; j <= kGrid; ++j)
        for (int i = 0; i <= kGrid; ++i) {
            float x = -20.0f + float(i), z = 1.0f + float(j);
            out.push_back(
                {x, -2.0f + 0.3f * std::sin(x * 0.5f), z, 0, 1, 0, 0xFFFFFFFF, float(i) * 0.25f, float(j) * 0.25f});
        }
    return out;
}

std::vector<uint16_t> GroundIndices()
{
    std::vector<uint16_t> out;
    for (int j = 0; j < kGrid; ++j)
        for (int i = 0; i < kGrid; ++i) {
            uint16_t a = uint16_t(j * (kGrid + 1) + i), b = uint16_t(a + 1), c = uint16_t(a + kGrid + 1),
                     d = uint16_t(c + 1);
            const uint16_t quad[6] = {a, c, b, b, c, d};
            out.insert(out.end(), quad, quad + 6);
        }
    return out;
}

// A screen of 2D quads: 5 x 5 tiles of 128 x 96, each showing the whole
// texture, blended by its alpha.
std::vector<ScreenVertex> OverlayQuads()
{
    std::vector<ScreenVertex> out;
    for (int ty = 0; ty < 5; ++ty)
        for (int tx = 0; tx < 5; ++tx) {
            float x0 = float(tx) * 128.0f, y0 = float(ty) * 96.0f, x1 = x0 + 128, y1 = y0 + 96;
            ScreenVertex v[6] = {{x0, y0, 0, 1, 0x80FFFFFF, 0, 0}, {x1, y0, 0, 1, 0x80FFFFFF, 1, 0},
                                 {x0, y1, 0, 1, 0x80FFFFFF, 0, 1}, {x1, y0, 0, 1, 0x80FFFFFF, 1, 0},
                                 {x1, y1, 0, 1, 0x80FFFFFF, 1, 1}, {x0, y1, 0, 1, 0x80FFFFFF, 0, 1}};
            out.insert(out.end(), v, v + 6);
        }
    return out;
}

// The perspective projection, row-vector convention, depth 0..1 from near
// to far.
D3DMATRIX Projection()
{
    D3DMATRIX proj{};
    proj.m[0][0] = 1.0f, proj.m[1][1] = kYScale;
    proj.m[2][2] = kFarZ / (kFarZ - kNearZ), proj.m[2][3] = 1, proj.m[3][2] = -kNearZ * kFarZ / (kFarZ - kNearZ);
    return proj;
}

// ---- our device ----------------------------------------------------------------

struct Scene {
    IDirect3D8* d3d = nullptr;
    IDirect3DDevice8* dev = nullptr;
    IDirect3DTexture8* tex = nullptr;
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    std::vector<ScreenVertex> quads = OverlayQuads();

    Scene()
    {
        d3d = Direct3DCreate8(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = kWidth, pp.BackBufferHeight = kHeight;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_COPY;
        pp.Windowed = 1;
        pp.EnableAutoDepthStencil = 1;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        pp.hDeviceWindow = HWND{1};
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, HWND{1}, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev);
        D3D8_SetRasterThreads(dev, 1); // compared with llvmpipe on one core

        dev->CreateTexture(kTextureSize, kTextureSize, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex);
        for (DWORD level = 0; level < tex->GetLevelCount(); ++level) {
            D3DSURFACE_DESC d;
            tex->GetLevelDesc(level, &d);
            D3DLOCKED_RECT lr;
            tex->LockRect(level, &lr, nullptr, 0);
            for (UINT y = 0; y < d.Height; ++y)
                for (UINT x = 0; x < d.Width; ++x)
                    reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = Texel(x, y);
            tex->UnlockRect(level);
        }

        const std::vector<MeshVertex> verts = GroundVertices();
        dev->CreateVertexBuffer(UINT(verts.size() * sizeof(MeshVertex)), D3DUSAGE_WRITEONLY,
                                D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1, D3DPOOL_MANAGED, &vb);
        BYTE* p = nullptr;
        vb->Lock(0, 0, &p, 0);
        std::memcpy(p, verts.data(), verts.size() * sizeof(MeshVertex));
        vb->Unlock();
        const std::vector<uint16_t> indices = GroundIndices();
        dev->CreateIndexBuffer(UINT(indices.size() * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib);
        ib->Lock(0, 0, &p, 0);
        std::memcpy(p, indices.data(), indices.size() * 2);
        ib->Unlock();
    }
    ~Scene()
    {
        dev->SetTexture(0, nullptr);
        dev->SetStreamSource(0, nullptr, 0);
        dev->SetIndices(nullptr, 0);
        ib->Release();
        vb->Release();
        tex->Release();
        dev->Release();
        d3d->Release();
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // The back buffer, top row first, as 0xAARRGGBB words.
    std::vector<uint32_t> Pixels()
    {
        std::vector<uint32_t> out;
        IDirect3DSurface8* back = nullptr;
        dev->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
        D3DLOCKED_RECT lr;
        if (back && back->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            for (UINT y = 0; y < kHeight; ++y) {
                const uint32_t* row =
                    reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch);
                out.insert(out.end(), row, row + kWidth);
            }
            back->UnlockRect();
        }
        if (back) back->Release();
        return out;
    }

    // FNV-1a of the back buffer's bytes, to check that a change to the
    // rasteriser leaves the picture as it was.
    uint32_t FrameHash()
    {
        uint32_t h = 2166136261u;
        for (uint32_t p : Pixels())
            for (int k = 0; k < 4; ++k) h = (h ^ ((p >> (8 * k)) & 255)) * 16777619u;
        return h;
    }

    // ground: the lit 3D mesh; overlay: the blended 2D quads.
    void Frame(bool ground = true, bool overlay = true)
    {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
        dev->BeginScene();

        // 3D: perspective camera, one directional light, the nearest mip level.
        D3DMATRIX proj = Projection();
        dev->SetTransform(D3DTS_PROJECTION, &proj);
        D3DLIGHT8 light{};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {1, 1, 1, 1};
        light.Direction = {kLightDirection[0], kLightDirection[1], kLightDirection[2]};
        dev->SetLight(0, &light);
        dev->LightEnable(0, 1);
        D3DMATERIAL8 mat{};
        mat.Diffuse = {1, 1, 1, 1};
        mat.Ambient = {1, 1, 1, 1};
        dev->SetMaterial(&mat);
        dev->SetRenderState(D3DRS_LIGHTING, 1);
        dev->SetRenderState(D3DRS_AMBIENT, kAmbient);
        dev->SetRenderState(D3DRS_ZENABLE, 1);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        dev->SetTexture(0, tex);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
        dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        dev->SetStreamSource(0, vb, sizeof(MeshVertex));
        dev->SetIndices(ib, 0);
        if (ground) dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, (kGrid + 1) * (kGrid + 1), 0, kGrid * kGrid * 2);

        // 2D: alpha-blended textured quads over the whole screen (alpha
        // from the texture: the first stage's default alpha operation).
        dev->SetRenderState(D3DRS_LIGHTING, 0);
        dev->SetRenderState(D3DRS_ZENABLE, 0);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        if (overlay)
            dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(quads.size() / 3), quads.data(), sizeof(ScreenVertex));

        dev->EndScene();
        dev->Present(nullptr, nullptr, HWND{}, nullptr);
    }
};

// The three ways a frame is drawn: whole, and each half alone.
struct Part {
    const char* name;
    bool ground, overlay;
};
constexpr Part kParts[] = {{"RaceViewFrame", true, true}, {"GroundOnly", true, false}, {"OverlayOnly", false, true}};

void Frames(benchmark::State& state, const Part& part)
{
    Scene scene;
    for (auto _ : state) scene.Frame(part.ground, part.overlay);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    if (part.ground && part.overlay) {
        // Pixels shaded: the ground covers about half the screen, the 2D layer all of it.
        state.counters["pixels/s"] =
            benchmark::Counter(double(state.iterations()) * kWidth * kHeight * 1.5, benchmark::Counter::kIsRate);
    }
    char label[32];
    std::snprintf(label, sizeof label, "picture %08X", scene.FrameHash());
    state.SetLabel(label);
}

// ---- Mesa llvmpipe through EGL and fixed-function GL --------------------------

#if VOST_BENCH_LLVMPIPE
// GL entry points past 1.1, looked up through EGL.
struct GlFunctions {
    PFNGLGENFRAMEBUFFERSPROC GenFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC FramebufferRenderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus = nullptr;
    PFNGLGENRENDERBUFFERSPROC GenRenderbuffers = nullptr;
    PFNGLDELETERENDERBUFFERSPROC DeleteRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC BindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC RenderbufferStorage = nullptr;
    PFNGLGENBUFFERSPROC GenBuffers = nullptr;
    PFNGLDELETEBUFFERSPROC DeleteBuffers = nullptr;
    PFNGLBINDBUFFERPROC BindBuffer = nullptr;
    PFNGLBUFFERDATAPROC BufferData = nullptr;

    bool Load()
    {
        auto get = [](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(eglGetProcAddress(name));
            return fn != nullptr;
        };
        return get(GenFramebuffers, "glGenFramebuffers") && get(DeleteFramebuffers, "glDeleteFramebuffers") &&
               get(BindFramebuffer, "glBindFramebuffer") && get(FramebufferRenderbuffer, "glFramebufferRenderbuffer") &&
               get(CheckFramebufferStatus, "glCheckFramebufferStatus") && get(GenRenderbuffers, "glGenRenderbuffers") &&
               get(DeleteRenderbuffers, "glDeleteRenderbuffers") && get(BindRenderbuffer, "glBindRenderbuffer") &&
               get(RenderbufferStorage, "glRenderbufferStorage") && get(GenBuffers, "glGenBuffers") &&
               get(DeleteBuffers, "glDeleteBuffers") && get(BindBuffer, "glBindBuffer") &&
               get(BufferData, "glBufferData");
    }
};

// The same scene through Mesa: the same vertices, indices and texture, the
// same projection, light, material and states in their GL form.
struct GlScene {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GlFunctions gl;
    GLuint framebuffer = 0, colour = 0, depth = 0, texture = 0, vertexBuffer = 0, indexBuffer = 0;
    GLsizei indexCount = 0;
    std::vector<ScreenVertex> quads = OverlayQuads();
    std::string failure; // empty when the scene is ready

    GlScene()
    {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay) {
            failure = "EGL has no platform displays";
            return;
        }
        display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
            display = EGL_NO_DISPLAY;
            failure = "no surfaceless EGL display";
            return;
        }
        const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLConfig config;
        EGLint configs = 0;
        if (!eglBindAPI(EGL_OPENGL_API) || !eglChooseConfig(display, attributes, &config, 1, &configs) || configs < 1) {
            failure = "no EGL configuration for desktop GL";
            return;
        }
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
        if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
            failure = "no GL context without a surface";
            return;
        }
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        if (!renderer || std::string(renderer).find("llvmpipe") == std::string::npos) {
            failure = std::string("the GL renderer is not llvmpipe: ") + (renderer ? renderer : "none");
            return;
        }
        if (!gl.Load()) {
            failure = "GL lacks framebuffer or buffer objects";
            return;
        }

        // The off-screen framebuffer: colour and depth/stencil renderbuffers.
        gl.GenFramebuffers(1, &framebuffer);
        gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.GenRenderbuffers(1, &colour);
        gl.BindRenderbuffer(GL_RENDERBUFFER, colour);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kWidth, kHeight);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        gl.GenRenderbuffers(1, &depth);
        gl.BindRenderbuffer(GL_RENDERBUFFER, depth);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kWidth, kHeight);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
        if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            failure = "the off-screen framebuffer is incomplete";
            return;
        }
        glViewport(0, 0, kWidth, kHeight);

        // The texture with every level, words 0xAARRGGBB.
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        std::vector<uint32_t> texels;
        for (GLint level = 0; (kTextureSize >> level) > 0; ++level) {
            const UINT size = kTextureSize >> level;
            texels.clear();
            for (UINT y = 0; y < size; ++y)
                for (UINT x = 0; x < size; ++x) texels.push_back(Texel(x, y));
            glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, GLsizei(size), GLsizei(size), 0, GL_BGRA,
                         GL_UNSIGNED_INT_8_8_8_8_REV, texels.data());
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        // Colour: texture x vertex colour; alpha: the texture's.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PRIMARY_COLOR);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_TEXTURE);

        // The ground in buffer objects, as our vertex and index buffers.
        const std::vector<MeshVertex> verts = GroundVertices();
        const std::vector<uint16_t> indices = GroundIndices();
        indexCount = GLsizei(indices.size());
        gl.GenBuffers(1, &vertexBuffer);
        gl.BindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(verts.size() * sizeof(MeshVertex)), verts.data(), GL_STATIC_DRAW);
        gl.GenBuffers(1, &indexBuffer);
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
        gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 2), indices.data(), GL_STATIC_DRAW);
        gl.BindBuffer(GL_ARRAY_BUFFER, 0);
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        if (glGetError() != GL_NO_ERROR) failure = "GL refused the scene's set-up";
    }
    ~GlScene()
    {
        if (context != EGL_NO_CONTEXT && failure.empty()) {
            gl.DeleteBuffers(1, &vertexBuffer);
            gl.DeleteBuffers(1, &indexBuffer);
            glDeleteTextures(1, &texture);
            gl.DeleteRenderbuffers(1, &colour);
            gl.DeleteRenderbuffers(1, &depth);
            gl.DeleteFramebuffers(1, &framebuffer);
        }
        if (display != EGL_NO_DISPLAY) {
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
            eglTerminate(display);
        }
    }
    GlScene(const GlScene&) = delete;
    GlScene& operator=(const GlScene&) = delete;

    // GL samples pixel (x, y) at its centre (x + 0.5, y + 0.5) counted from
    // the bottom; our device at (x, y) counted from the top.  Clip space is
    // shifted by that half pixel so that both sample the scene at the same
    // points (the picture is read back upside down, see Pixels).
    void Frame(bool ground = true, bool overlay = true)
    {
        const float clear[4] = {float((kClear >> 16) & 255) / 255, float((kClear >> 8) & 255) / 255,
                                float(kClear & 255) / 255, 1};
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

        // 3D.  Our projection (x, y, z 0..w, w) as a column-vector matrix,
        // depth remapped to GL's -w..w (2 z - w) and x, y shifted by the
        // half pixel (x + w / width, y - w / height).
        const D3DMATRIX p = Projection();
        GLfloat m[16] = {}; // column-major: m[column * 4 + row]
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column) m[column * 4 + row] = p.m[column][row];
        for (int column = 0; column < 4; ++column) {
            float x = m[column * 4 + 0], y = m[column * 4 + 1], z = m[column * 4 + 2], w = m[column * 4 + 3];
            m[column * 4 + 0] = x + w / float(kWidth);
            m[column * 4 + 1] = y - w / float(kHeight);
            m[column * 4 + 2] = 2 * z - w;
        }
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(m);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        const GLfloat toLight[4] = {-kLightDirection[0], -kLightDirection[1], -kLightDirection[2], 0};
        const GLfloat white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
        const GLfloat ambient[4] = {float(kAmbient & 255) / 255, float(kAmbient & 255) / 255,
                                    float(kAmbient & 255) / 255, 1};
        glLightfv(GL_LIGHT0, GL_POSITION, toLight);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
        glLightfv(GL_LIGHT0, GL_AMBIENT, black);
        glLightfv(GL_LIGHT0, GL_SPECULAR, black);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, white);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
        glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE); // the vertex colour is the diffuse material
        glEnable(GL_COLOR_MATERIAL);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        if (ground) {
            glEnableClientState(GL_NORMAL_ARRAY);
            gl.BindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
            gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
            const GLsizei stride = sizeof(MeshVertex);
            glVertexPointer(3, GL_FLOAT, stride, reinterpret_cast<const void*>(offsetof(MeshVertex, x)));
            glNormalPointer(GL_FLOAT, stride, reinterpret_cast<const void*>(offsetof(MeshVertex, nx)));
            glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, stride,
                           reinterpret_cast<const void*>(offsetof(MeshVertex, colour)));
            glTexCoordPointer(2, GL_FLOAT, stride, reinterpret_cast<const void*>(offsetof(MeshVertex, u)));
            glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_SHORT, nullptr);
            gl.BindBuffer(GL_ARRAY_BUFFER, 0);
            gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            glDisableClientState(GL_NORMAL_ARRAY);
        }

        // 2D: pixel coordinates, pixel (x, y) of ours at GL's (x + 0.5,
        // height - y - 0.5), from user memory as our DrawPrimitiveUP.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-0.5, kWidth - 0.5, kHeight - 0.5, -0.5, -1, 1);
        glDisable(GL_LIGHTING);
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        if (overlay) {
            const GLsizei stride = sizeof(ScreenVertex);
            const ScreenVertex* q = quads.data();
            glVertexPointer(3, GL_FLOAT, stride, &q->x);
            glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, stride, &q->colour);
            glTexCoordPointer(2, GL_FLOAT, stride, &q->u);
            glDrawArrays(GL_TRIANGLES, 0, GLsizei(quads.size()));
        }
        glFinish();
    }

    // The picture, top row first, as 0xAARRGGBB words.
    std::vector<uint32_t> Pixels()
    {
        std::vector<uint32_t> bottomUp(size_t(kWidth) * kHeight), out;
        glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, bottomUp.data());
        for (UINT y = kHeight; y-- > 0;)
            out.insert(out.end(), bottomUp.begin() + ptrdiff_t(y) * kWidth,
                       bottomUp.begin() + ptrdiff_t(y + 1) * kWidth);
        return out;
    }
};

// Mean difference of the red, green and blue bytes, in 1/255 steps.
double MeanDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    if (a.size() != b.size() || a.empty()) return 255.0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < 3; ++k) sum += std::abs(int((a[i] >> (8 * k)) & 255) - int((b[i] >> (8 * k)) & 255));
    return sum / double(3 * a.size());
}

void MesaFrames(benchmark::State& state, const Part& part)
{
    GlScene scene;
    if (!scene.failure.empty()) {
        state.SkipWithError(scene.failure.c_str());
        return;
    }
    scene.Frame(part.ground, part.overlay); // compiles the shaders for these states
    for (auto _ : state) scene.Frame(part.ground, part.overlay);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Registers the llvmpipe runs when Mesa can draw here, after checking that
// both renderers draw the same pictures (mean difference under one step);
// prints why not otherwise.  Returns the mean difference of each part.
std::map<std::string, double> RegisterMesa()
{
    std::map<std::string, double> differences;
    GlScene probe;
    if (!probe.failure.empty()) {
        std::printf("llvmpipe comparison skipped: %s\n", probe.failure.c_str());
        return differences;
    }
    Scene ours;
    for (const Part& part : kParts) {
        ours.Frame(part.ground, part.overlay);
        probe.Frame(part.ground, part.overlay);
        differences[part.name] = MeanDifference(ours.Pixels(), probe.Pixels());
        benchmark::RegisterBenchmark((std::string("Mesa_") + part.name).c_str(), MesaFrames, part)
            ->Unit(benchmark::kMillisecond);
    }
    return differences;
}
#endif

// ---- recorded game frames ----------------------------------------------------------

// A frame the program drew, recorded into the build tree (the
// raster_frames target): its calls and what the program showed.
struct Recorded {
    std::string name;
    D3D8Capture capture;
};

std::vector<std::unique_ptr<Recorded>> LoadRecorded(const std::string& dir)
{
    std::vector<std::unique_ptr<Recorded>> out;
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        if (entry.path().extension() == ".draws") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        auto r = std::make_unique<Recorded>();
        r->name = file.stem().string();
        std::string why;
        if (!D3D8_ReadCapture(file.string(), &r->capture, &why)) {
            std::printf("recorded frame %s skipped: %s\n", file.string().c_str(), why.c_str());
            continue;
        }
        out.push_back(std::move(r));
    }
    return out;
}

// A device of its own with the frame's resources, drawing with `threads`
// threads.
struct DeviceFrame {
    IDirect3D8* d3d = nullptr;
    IDirect3DDevice8* dev = nullptr;
    std::unique_ptr<D3D8CapturePlayer> player;
    std::string failure;

    DeviceFrame(const D3D8Capture& capture, unsigned threads)
    {
        d3d = Direct3DCreate8(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 16, pp.BackBufferHeight = 16;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_COPY;
        pp.Windowed = 1;
        pp.hDeviceWindow = HWND{1};
        if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, HWND{1}, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev) != D3D_OK) {
            failure = "no device";
            return;
        }
        D3D8_SetRasterThreads(dev, threads);
        player = std::make_unique<D3D8CapturePlayer>();
        if (!player->Prepare(dev, capture, &failure)) return;
        if (player->Play() != 0) failure = player->Refusal();
    }
    ~DeviceFrame()
    {
        player.reset();
        if (dev) dev->Release();
        d3d->Release();
    }
    DeviceFrame(const DeviceFrame&) = delete;
    DeviceFrame& operator=(const DeviceFrame&) = delete;
};

// The processors this process may run on (a pinned run counts its own).
unsigned AllCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// llvmpipe rasterises on threads of its own unless LP_NUM_THREADS is 0.
bool MesaThreads()
{
    const char* n = std::getenv("LP_NUM_THREADS");
    return n && std::atoi(n) != 0;
}

void OurRecorded(benchmark::State& state, const Recorded* r, unsigned threads)
{
    DeviceFrame f(r->capture, threads);
    if (!f.failure.empty()) {
        state.SkipWithError(f.failure.c_str());
        return;
    }
    for (auto _ : state) f.player->Play();
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    const std::vector<uint32_t> picture = f.player->Picture();
    const uint64_t hash =
        plat::FrameHash(picture.data(), int(f.player->Width()), int(f.player->Height()), int(f.player->Width() * 4));
    char label[64];
    std::snprintf(label, sizeof label, "picture %016llx%s", static_cast<unsigned long long>(hash),
                  hash == r->capture.presentedHash ? " (as shown)" : " (NOT as shown)");
    state.SetLabel(label);
}

// Mean difference of the colour channels, in steps of the target's stored
// precision (1/255 for 8-bit channels, 1/31 for 5-bit ones).
double MeanSteps(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, D3DFORMAT format)
{
    if (a.size() != b.size() || a.empty()) return 255.0;
    const double step = format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5 || format == D3DFMT_A1R5G5B5 ? 255.0 / 31
                        : format == D3DFMT_A4R4G4B4                                                       ? 255.0 / 15
                                                                                                          : 1.0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < 3; ++k) sum += std::abs(int((a[i] >> (8 * k)) & 255) - int((b[i] >> (8 * k)) & 255));
    return sum / double(3 * a.size()) / step;
}

#if VOST_BENCH_LLVMPIPE
void MesaRecorded(benchmark::State& state, const Recorded* r)
{
    MesaFrame f(r->capture);
    if (!f.Failure().empty()) {
        state.SkipWithError(f.Failure().c_str());
        return;
    }
    f.Play(); // compiles the shaders for the frame's states
    for (auto _ : state) f.Play();
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
#endif

// One line of the summary: our run, llvmpipe's, and what the pictures say.
struct Row {
    std::string label, ours, mesa, pictures;
    bool counted = true; // false: the pictures differ, so no ratio is given
};

// The console table, then for each row our rate, llvmpipe's and the ratio
// of the times (above 1: we are slower), from the mean CPU time per frame
// over every repetition (wall time for runs on several threads).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // Every repetition when they are reported, else the mean over them
        // (--benchmark_report_aggregates_only): its accumulated time over its
        // iteration count is the mean time of a frame as well.
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0) continue;
            const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if (run.run_type == Run::RT_Iteration || mean) {
                Sum& s = (mean ? means_ : sums_)[run.run_name.function_name];
                const bool wall = run.run_name.function_name.find("Threads") != std::string::npos ||
                                  (run.run_name.function_name.find("Mesa") != std::string::npos && MesaThreads());
                s.seconds += wall ? run.real_accumulated_time : run.cpu_accumulated_time;
                s.frames += double(run.iterations);
            }
        }
    }

    void Summarise(const std::vector<Row>& rows) const
    {
        auto rate = [&](const std::string& name) {
            auto it = sums_.find(name);
            if (it == sums_.end() && (it = means_.find(name)) == means_.end()) return 0.0;
            return it->second.seconds <= 0 ? 0.0 : it->second.frames / it->second.seconds;
        };
        if (rows.empty()) return;
        std::printf("\nAgainst Mesa llvmpipe (LP_NUM_THREADS=%s; frames per second of CPU time on one thread, of wall "
                    "time on several; ratio = our time / llvmpipe's):\n",
                    std::getenv("LP_NUM_THREADS") ? std::getenv("LP_NUM_THREADS") : "unset");
        for (const Row& row : rows) {
            const double ours = rate(row.ours), mesa = rate(row.mesa);
            if (ours <= 0 && mesa <= 0) continue;
            if (!row.counted) {
                std::printf("  %-24s ours %8.1f  llvmpipe %8.1f  ratio  none  %s\n", row.label.c_str(), ours, mesa,
                            row.pictures.c_str());
                continue;
            }
            std::printf("  %-24s ours %8.1f  llvmpipe %8.1f  ratio %5.2f  %s\n", row.label.c_str(), ours, mesa,
                        ours > 0 && mesa > 0 ? mesa / ours : 0.0, row.pictures.c_str());
        }
    }

private:
    struct Sum {
        double seconds = 0, frames = 0;
    };
    std::map<std::string, Sum> sums_, means_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::vector<Row> rows;
    for (const Part& part : kParts)
        benchmark::RegisterBenchmark((std::string("BM_") + part.name).c_str(), Frames, part)
            ->Unit(benchmark::kMillisecond);
#if VOST_BENCH_LLVMPIPE
    ChooseLlvmpipe();
    for (const auto& [name, d] : RegisterMesa()) {
        char text[96];
        std::snprintf(text, sizeof text, "picture %s (mean difference %.3f/255)", d < 1.0 ? "same" : "DIFFERENT", d);
        rows.push_back({name, "BM_" + name, "Mesa_" + name, text, d < 1.0});
    }
#else
    std::printf("llvmpipe comparison not built: no EGL and GL development files\n");
#endif

    // The recorded frames: ours on one thread and on every core, llvmpipe's.
    const std::vector<std::unique_ptr<Recorded>> recorded = LoadRecorded(VOST_BENCH_FRAMES);
    if (recorded.empty())
        std::printf("no recorded frames in %s: build the raster_frames target to record them\n", VOST_BENCH_FRAMES);
    const unsigned cores = AllCores();
    for (const auto& r : recorded) {
        const std::string one = "Frame/" + r->name, all = "FrameThreads/" + r->name, mesa = "Mesa/" + r->name;
        benchmark::RegisterBenchmark(one.c_str(), OurRecorded, r.get(), 1u)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(all.c_str(), OurRecorded, r.get(), cores)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        std::string pictures = "no llvmpipe";
        bool same = false;
#if VOST_BENCH_LLVMPIPE
        {
            DeviceFrame ours(r->capture, 1);
            MesaFrame theirs(r->capture);
            if (!ours.failure.empty()) {
                pictures = "ours failed: " + ours.failure;
            } else if (!theirs.Failure().empty()) {
                pictures = "llvmpipe skipped: " + theirs.Failure();
            } else {
                theirs.Play();
                const D3DFORMAT format = r->capture.surfaces[r->capture.presented - 1].format;
                const std::vector<uint32_t> a = ours.player->Picture(), b = theirs.Picture();
                const double d = MeanSteps(a, b, format);
                if (const char* dir = std::getenv("VOST_BENCH_PICTURES")) {
                    const int w = int(ours.player->Width()), h = int(ours.player->Height());
                    plat::WriteFramePng(std::string(dir) + "/" + r->name + ".ours.png", a.data(), w, h, w * 4);
                    plat::WriteFramePng(std::string(dir) + "/" + r->name + ".llvmpipe.png", b.data(), w, h, w * 4);
                }
                char text[96];
                same = d < 1.0;
                std::snprintf(text, sizeof text, "picture %s (mean difference %.3f steps)%s",
                              same ? "same" : "DIFFERENT", d, same ? "" : ": not counted");
                pictures = text;
                auto* run = benchmark::RegisterBenchmark(mesa.c_str(), MesaRecorded, r.get());
                run->Unit(benchmark::kMillisecond);
                if (MesaThreads()) run->UseRealTime();
            }
        }
#endif
        rows.push_back({one, one, mesa, pictures, same});
        rows.push_back({all, all, mesa, "", same});
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Summarise(rows);
    benchmark::Shutdown();
    return 0;
}
