// The material effects' six pixel shaders and their fixed-function
// fallbacks, drawn by the software device on a screen-space quad and held
// against Mesa's llvmpipe drawing the same quad with GLSL written from each
// path's meaning (skipped where Mesa's EGL and GL are missing).  Also: bad
// token streams are refused with their reason, and the caps switch turns
// shaders off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/d3d8host.h"
#include "platform/raster/shader.h"
#include "render/plugin/matfxd3d8.h"
#include "tests/platform/d3d8/device_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#if VOST_TEST_GL
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#endif

namespace {

// Draws the same quad through two renderers and compares the pictures pixel by pixel. Paths()
// describes each drawing as a list of passes that carry both the device state and an equivalent
// GLSL body; SoftScene turns a path into device calls, GlScene into GL calls, and both return 4096
// colours from the top row down without alpha. Compare() reduces two such pictures to a largest
// channel difference and a count of differing pixels. The later tests leave the pictures aside:
// they feed hand-built token streams to the compiler and the device, and switch shaders off
// through an environment variable.
constexpr int kSize = 64;                      // the target, pixels square
// At 64 pixels for 16 texels a texel covers four pixels, so pixel centres fall at 1/8, 3/8, 5/8
// and 7/8 of a texel. Point sampling therefore does not land on a texel's edge, where two
// renderers might round differently.
constexpr int kTexels = 16;                    // each texture, texels square
constexpr float kCoef = 0.6f;                  // reflection strength
constexpr std::uint32_t kStrength = 153;       // round(0.6 x 255)
// Half a texel, or two pixels on the screen. Centres stay clear of texel edges after the shift,
// while about half the pixels read the neighbouring texel.
constexpr float kShift = 1.0f / 32;            // the bump's shifted coordinates
constexpr int kTolerance = 2;                  // levels of 255, per channel

// Three textures whose colour and alpha change texel by texel: the base,
// the bumped texture (a ring in its alpha) and the environment.
std::uint32_t Texel(int which, int x, int y)
{
    // The values wrap at 256 instead of saturating: red in the bumped texture at x = 13 is 208 +
    // 60 = 268, which becomes 12.
    const std::uint32_t r = (x * 16 + which * 60) & 255, g = (y * 16 + which * 30) & 255;
    const std::uint32_t b = ((x ^ y) * 16 + which * 90) & 255;
    std::uint32_t a = 255;
    if (which == 1) {
        // Squared distances of 13 to 39 from texel (8, 8) form the ring. Texel (12, 8) has d = 16
        // and gets 230, the centre has d = 0 and gets 20. Neither value is 0 or 255, so both terms
        // of the bump formula show everywhere.
        const int dx = x - 8, dy = y - 8, d = dx * dx + dy * dy;
        a = d > 12 && d < 40 ? 230 : 20;
    } else if (which == 2) {
        a = (x * 17 + y * 5) & 255;
    }
    // Packed as 0xAARRGGBB, the layout of D3DFMT_A8R8G8B8; the GL upload reads the same words with
    // a matching format.
    return a << 24 | r << 16 | g << 8 | b;
}

// The quad's corners: pixel position (edges), diffuse colour and three
// coordinate sets (the third, the environment's, turned about).
struct Corner {
    // Positions are pixel edges, with y running down. Each renderer applies its own convention for
    // pixel centres when it draws.
    float x, y;
    std::uint32_t colour;
    float uv[3][2];
};
// Listed in triangle strip order: top left, top right, bottom left, bottom right. The third
// coordinate set follows u = 1 - y and v = x, so swapped axes in the environment lookup would show
// up.
constexpr Corner kCorners[4] = {
    {0, 0, 0xFFFFFFFFu, {{0, 0}, {kShift, kShift}, {1, 0}}},
    {kSize, 0, 0xFFFF8040u, {{1, 0}, {1 + kShift, kShift}, {1, 1}}},
    {0, kSize, 0xFF40C8FFu, {{0, 1}, {kShift, 1 + kShift}, {0, 0}}},
    {kSize, kSize, 0xFFC8C8C8u, {{1, 1}, {1 + kShift, 1 + kShift}, {0, 1}}},
};

// The names give the source and destination factors. kInvSrcAlphaZero replaces the target with
// source x (1 - alpha); kSrcAlphaOne adds source x alpha to what is there.
enum class Blend { kOff, kInvSrcAlphaZero, kSrcAlphaOne };

// The textures a pass puts on stages, by name.
enum Tex { kBase = 0, kBump = 1, kEnv = 2, kNone = 3 };

// One pass: a pixel shader slot (-1: the stages), what each stage samples
// and with which coordinate set, the stages' operations (for passes without
// a shader), the blend; and the same pass in GLSL: a body that sets `c`
// from B (base at set 0), P0 and P1 (bumped at sets 0 and 1), E
// (environment at set 2), v0 and c0, f being the strength byte over 255.
struct Stage {
    Tex texture = kNone;
    int set = 0;
    // The defaults describe a switched-off stage, so a Stage{} can be applied to unused stages and
    // a shader pass needs to name just texture and coordinate set.
    DWORD colourOp = D3DTOP_DISABLE, colourArg0 = D3DTA_CURRENT, colourArg1 = D3DTA_TEXTURE,
          colourArg2 = D3DTA_DIFFUSE;
    DWORD alphaOp = D3DTOP_DISABLE, alphaArg1 = D3DTA_TEXTURE, alphaArg2 = D3DTA_CURRENT;
};
struct Pass {
    // The slot picks a handle out of SoftScene::shaders; -1 leaves the pass to the stage
    // operations.
    int shader = -1;
    std::vector<Stage> stages;
    Blend blend = Blend::kOff;
    bool alphaTest = false;
    // The body may leave values outside 0..1 in c, as Program() clamps them afterwards. Where a
    // shader clamps between its steps, the body has to do so itself.
    std::string glsl;
};
struct Path {
    // Passes are drawn in order onto one target without clearing in between, so a later pass
    // blends with the earlier ones.
    const char* name;
    std::vector<Pass> passes;
};

// ps.1.1 keeps registers within -1..1 after every instruction.
const char* kBumpGlsl = "vec4 lit = P1 * v0;"
                        "c = P0 * v0 * (1.0 - P0.a);"
                        "c = clamp(lit * P1.a + c, -1.0, 1.0);";

std::vector<Stage> BumpStages(int slot)
{
    // The bumped texture sits on two stages with different coordinate sets, since the effect needs
    // two samples of it, one of them shifted. Slots 3 to 5 also read the environment on the third
    // stage.
    std::vector<Stage> s = {{kBump, 0}, {kBump, 1}};
    if (slot >= 3) s.push_back({kEnv, 2});
    return s;
}

// The shaders' paths, and the fallbacks the material effects take without
// them (the same stages and blends as matfxd3d8.cpp's two-pass bump map,
// its multiply-add environment map and its added environment pass).
std::vector<Path> Paths()
{
    // The colour is texture times diffuse, the alpha is the texture's own. The diffuse alpha does
    // not enter.
    const Stage baseLit{kBase, 0, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1};
    // No texture is bound here. Both operations select their second argument, the diffuse colour,
    // so the texture argument is not used.
    const Stage diffuseOnly{kNone, 0, D3DTOP_SELECTARG2, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2,
                            D3DTA_TEXTURE, D3DTA_DIFFUSE};
    // Multiply-add yields argument 0 + argument 1 x argument 2, here the previous stage's colour
    // plus environment times texture factor. The alpha is passed on from the previous stage.
    const Stage envMultiplyAdd{kEnv,          2,           D3DTOP_MULTIPLYADD, D3DTA_CURRENT,
                               D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_SELECTARG2};
    // Leaves P0 x v0 x (1 - P0.a) in the target and discards what was there, because the
    // destination factor is zero. The second pass then adds P1 x v0 x P1.a, and together they make
    // the bump shader's sum.
    const Pass bumpFirst{-1,
                         {{kBump, 0, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1}},
                         Blend::kInvSrcAlphaZero, false, "c = vec4(P0.rgb * v0.rgb, P0.a);"};
    // The alpha test drops pixels whose alpha is 0. With the alphas 20 and 230 of this texture
    // they all pass it.
    const Pass bumpSecond{-1,
                          {{kBump, 1, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1}},
                          Blend::kSrcAlphaOne, true, "c = vec4(P1.rgb * v0.rgb, P1.a);"};
    // The factor multiplies the alpha as well as the colour and the blend multiplies the two
    // again, so the strength enters squared: 0.6 x 0.6 = 0.36 times the environment and its alpha.
    const Pass envAdded{-1,
                        {{kEnv, 2, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_MODULATE,
                          D3DTA_TEXTURE, D3DTA_TFACTOR}},
                        Blend::kSrcAlphaOne, false, "c = vec4(E.rgb * f, E.a * f);"};
    // The order matters to the tests. Entries 0 to 5 stand at the index of their shader, and entry
    // 6 is the two-pass bump map that the first picture is compared with.
    std::vector<Path> paths = {
        {"shader 0, bump map", {{0, BumpStages(0), Blend::kOff, false, kBumpGlsl}}},
        {"shader 1, environment with alpha over a base",
         {{1, {{kBase, 0}, {kEnv, 2}}, Blend::kOff, false,
           "c = B * v0; c.rgb = clamp(E.rgb * c0.rgb * E.a + c.rgb, -1.0, 1.0);"}}},
        {"shader 2, environment with alpha alone",
         {{2, {{kEnv, 2}}, Blend::kOff, false, "c = v0; c.rgb = clamp(E.rgb * c0.rgb * E.a + c.rgb, -1.0, 1.0);"}}},
        {"shader 3, bump and environment",
         {{3, BumpStages(3), Blend::kOff, false,
           std::string(kBumpGlsl) + "c.rgb = clamp(E.rgb * c0.rgb + c.rgb, -1.0, 1.0);"}}},
        {"shader 4, bump and environment by its alpha into the framebuffer's alpha",
         {{4, BumpStages(4), Blend::kOff, false,
           std::string(kBumpGlsl) + "vec4 r = E * c0; c.rgb = clamp(r.rgb * E.a + c.rgb, -1.0, 1.0); c.a = E.a * c0.a;"}}},
        {"shader 5, bump and opaque environment, strength into the framebuffer's alpha",
         {{5, BumpStages(5), Blend::kOff, false,
           std::string(kBumpGlsl) + "c.rgb = clamp(E.rgb * c0.rgb + c.rgb, -1.0, 1.0); c.a = c0.a;"}}},
        {"fallback of 0: bump map in two passes", {bumpFirst, bumpSecond}},
        {"fallback of 1: multiply-added environment over the base",
         {{-1, {baseLit, envMultiplyAdd}, Blend::kOff, false,
           "c = vec4(B.rgb * v0.rgb, B.a); c.rgb = clamp(c.rgb + E.rgb * f, 0.0, 1.0);"}}},
        {"fallback of 2: multiply-added environment over the lit colour",
         {{-1, {diffuseOnly, envMultiplyAdd}, Blend::kOff, false, "c = v0; c.rgb = clamp(c.rgb + E.rgb * f, 0.0, 1.0);"}}},
        {"fallback of 3, 4 and 5: bump map, then the environment added", {bumpFirst, bumpSecond, envAdded}},
    };
    return paths;
}

// ---- the software device ---------------------------------------------------------------------

struct SoftScene {
    TinyDevice device{kSize, kSize, false};
    // Indexed by Tex. The pointers start out null so that the destructor can pass over a texture
    // that was not created.
    IDirect3DTexture8* textures[3] = {};
    DWORD shaders[kGpMatFXShaderCount] = {};

    SoftScene()
    {
        IDirect3DDevice8* d = device.dev;
        for (int which = 0; which < 3; ++which) {
            EXPECT_EQ(d->CreateTexture(kTexels, kTexels, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[which]),
                      D3D_OK);
            D3DLOCKED_RECT lr;
            textures[which]->LockRect(0, &lr, nullptr, 0);
            // Rows are stepped by the pitch the lock returned, which may be wider than 16 texels x
            // 4 bytes.
            for (int y = 0; y < kTexels; ++y)
                for (int x = 0; x < kTexels; ++x)
                    reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
                        Texel(which, x, y);
            textures[which]->UnlockRect(0);
        }
        // Handles are stored at their slot's index, which is what Pass::shader refers to.
        for (int i = 0; i < kGpMatFXShaderCount; ++i)
            EXPECT_EQ(d->CreatePixelShader(GpMatFXShaderTokens(i), &shaders[i]), D3D_OK) << "shader " << i;
    }
    ~SoftScene()
    {
        // The body of a destructor runs before the members are destroyed, so the textures are
        // released while the device still exists.
        for (IDirect3DTexture8* t : textures)
            if (t) t->Release();
    }

    // The path's picture, rows from the top, 0x00RRGGBB.
    std::vector<std::uint32_t> Draw(const Path& path)
    {
        IDirect3DDevice8* d = device.dev;
        // Each path starts from opaque black, so nothing of the previous path's picture remains
        // for the blended passes to add to.
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        d->BeginScene();
        struct Vertex {
            float x, y, z, rhw;
            DWORD colour;
            float uv[3][2];
        };
        Vertex v[4];
        for (int i = 0; i < 4; ++i) {
            const Corner& c = kCorners[i];
            // Direct3D 8 puts pixel centres at whole coordinates. Moving the quad by half a pixel
            // makes its edges meet the pixel edges, so pixel 0 is sampled at 0.5 / 64 of the
            // width, as in GL. The rhw of 1 rules out perspective.
            v[i] = {c.x - 0.5f, c.y - 0.5f, 0.5f, 1.0f, c.colour, {}};
            std::memcpy(v[i].uv, c.uv, sizeof c.uv);
        }
        const float c0[4] = {kCoef, kCoef, kCoef, kCoef};
        // The strength is set twice: as a float constant for the shaders and as a texture factor
        // for the stages. 153 is 0x99, so the factor becomes 0x99999999, the same in its four
        // channels.
        d->SetPixelShaderConstant(0, c0, 1);
        d->SetRenderState(D3DRS_TEXTUREFACTOR, kStrength * 0x01010101u);
        d->SetRenderState(D3DRS_LIGHTING, FALSE);
        // Greater than 0 means that any visible alpha passes; passes switch the test itself on or
        // off below.
        d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        d->SetRenderState(D3DRS_ALPHAREF, 0);
        // The flags have to match Vertex field by field: position with rhw, colour, then three
        // coordinate sets, which have two floats unless said otherwise.
        d->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | (3 << D3DFVF_TEXCOUNT_SHIFT));
        for (const Pass& pass : path.passes) {
            // Three stages are set for every pass, used or not. Otherwise a texture or operation
            // from an earlier pass would carry over into this one.
            for (DWORD s = 0; s < 3; ++s) {
                const bool used = s < pass.stages.size();
                const Stage st = used ? pass.stages[s] : Stage{};
                d->SetTexture(s, st.texture == kNone ? nullptr : textures[st.texture]);
                d->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, DWORD(st.set));
                // Point sampling without mip levels matches the GL_NEAREST filters on the other
                // side.
                for (auto state : {D3DTSS_MINFILTER, D3DTSS_MAGFILTER}) d->SetTextureStageState(s, state, D3DTEXF_POINT);
                d->SetTextureStageState(s, D3DTSS_MIPFILTER, D3DTEXF_NONE);
                // Stages listed for a shader carry the default operation, which is off. They get
                // an enabled one here in its place, while stages beyond the list stay disabled.
                d->SetTextureStageState(s, D3DTSS_COLOROP, pass.shader >= 0 && used ? D3DTOP_MODULATE : st.colourOp);
                d->SetTextureStageState(s, D3DTSS_COLORARG0, st.colourArg0);
                d->SetTextureStageState(s, D3DTSS_COLORARG1, st.colourArg1);
                d->SetTextureStageState(s, D3DTSS_COLORARG2, st.colourArg2);
                d->SetTextureStageState(s, D3DTSS_ALPHAOP, st.alphaOp);
                d->SetTextureStageState(s, D3DTSS_ALPHAARG1, st.alphaArg1);
                d->SetTextureStageState(s, D3DTSS_ALPHAARG2, st.alphaArg2);
            }
            d->SetRenderState(D3DRS_ALPHABLENDENABLE, pass.blend != Blend::kOff);
            // The factors are written for unblended passes too, where they have no effect because
            // blending is off.
            d->SetRenderState(D3DRS_SRCBLEND, pass.blend == Blend::kSrcAlphaOne ? D3DBLEND_SRCALPHA : D3DBLEND_INVSRCALPHA);
            d->SetRenderState(D3DRS_DESTBLEND, pass.blend == Blend::kSrcAlphaOne ? D3DBLEND_ONE : D3DBLEND_ZERO);
            d->SetRenderState(D3DRS_ALPHATESTENABLE, pass.alphaTest);
            // Handle 0 returns the device to its fixed-function stages.
            d->SetPixelShader(pass.shader >= 0 ? shaders[pass.shader] : 0);
            d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex));
        }
        d->SetPixelShader(0);
        d->EndScene();
        std::vector<std::uint32_t> out;
        // The mask drops the alpha byte. What shaders 4 and 5 put into the framebuffer's alpha is
        // therefore not part of the comparison.
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) out.push_back(device.Pixel(x, y) & 0xFFFFFFu);
        return out;
    }
};

// The largest channel difference, and how many pixels differ at all.
struct Difference {
    int largest = 0;
    int pixels = 0;
};
Difference Compare(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    Difference d;
    // Stops at the shorter picture; the two scenes each return 64 x 64 entries.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        int most = 0;
        // The three shifts pick blue, green and red. Comparing 0x102030 with 0x122030 gives
        // differences of 0, 0 and 2, so the pixel counts with 2.
        for (int shift : {0, 8, 16})
            most = std::max(most, std::abs(int((a[i] >> shift) & 255) - int((b[i] >> shift) & 255)));
        d.largest = std::max(d.largest, most);
        // The comparison yields 0 or 1 and so counts the pixel once, however many channels differ.
        d.pixels += most > 0;
    }
    return d;
}

TEST(MatFXShaders, EveryShaderCompilesAndDrawsSomethingOfItsOwn)
{
    SoftScene scene;
    std::vector<std::vector<std::uint32_t>> pictures;
    // One picture per path in the order of Paths(), so the indices below are path indices.
    for (const Path& path : Paths()) pictures.push_back(scene.Draw(path));
    // Every shader lights the quad, and each with a reflection shows more
    // than the bump map alone.
    for (int i = 0; i < kGpMatFXShaderCount; ++i) {
        int lit = 0;
        for (std::uint32_t p : pictures[i]) lit += p != 0;
        // 4096 x 9 / 10 is 3686 in whole numbers. Some black pixels are allowed, because texels
        // near zero can round to black.
        EXPECT_GT(lit, kSize * kSize * 9 / 10) << Paths()[i].name;
        if (i > 0) {
            // More than 1024 pixels must differ from the bump map's picture. A reflection term
            // that had dropped out of one of the bump shaders would leave the pictures equal.
            EXPECT_GT(Compare(pictures[i], pictures[0]).pixels, kSize * kSize / 4) << Paths()[i].name;
        }
    }
    // The bump shader and the two-pass bump agree within rounding: the
    // shader keeps full precision between its steps, the passes a byte.
    const Difference bump = Compare(pictures[0], pictures[6]);
    EXPECT_LE(bump.largest, 3) << "bump shader against its fallback";
}

#if VOST_TEST_GL

// GL entry points past 1.1, looked up through EGL.
struct Gl {
// The list below is expanded twice with different meanings of VOST_GL. Here it declares one null
// pointer per entry; in Load() it fills them. An entry point is thus added in a single place.
#define VOST_GL(type, name) type name = nullptr;
#define VOST_GL_LIST                                                                                                   \
    VOST_GL(PFNGLCREATESHADERPROC, CreateShader)                                                                       \
    VOST_GL(PFNGLSHADERSOURCEPROC, ShaderSource)                                                                       \
    VOST_GL(PFNGLCOMPILESHADERPROC, CompileShader)                                                                     \
    VOST_GL(PFNGLGETSHADERIVPROC, GetShaderiv)                                                                         \
    VOST_GL(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                                                               \
    VOST_GL(PFNGLDELETESHADERPROC, DeleteShader)                                                                       \
    VOST_GL(PFNGLCREATEPROGRAMPROC, CreateProgram)                                                                     \
    VOST_GL(PFNGLATTACHSHADERPROC, AttachShader)                                                                       \
    VOST_GL(PFNGLLINKPROGRAMPROC, LinkProgram)                                                                         \
    VOST_GL(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                                                       \
    VOST_GL(PFNGLUSEPROGRAMPROC, UseProgram)                                                                           \
    VOST_GL(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                                                     \
    VOST_GL(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                                                           \
    VOST_GL(PFNGLUNIFORM1IPROC, Uniform1i)                                                                             \
    VOST_GL(PFNGLUNIFORM4FPROC, Uniform4f)                                                                             \
    VOST_GL(PFNGLUNIFORM1FPROC, Uniform1f)                                                                             \
    VOST_GL(PFNGLACTIVETEXTUREPROC, ActiveTexture)                                                                     \
    VOST_GL(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                                                                 \
    VOST_GL(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                                                                 \
    VOST_GL(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)                                                               \
    VOST_GL(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                                                               \
    VOST_GL(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)                                                         \
    VOST_GL(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)                                                 \
    VOST_GL(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)
    VOST_GL_LIST
#undef VOST_GL
    bool Load()
    {
        bool ok = true;
// The entry name is glued to the prefix, so CreateShader is looked up as glCreateShader. The &&
// stops at the first one missing and leaves the rest null, so the object is usable only when
// Load() returns true.
#define VOST_GL(type, name) ok = ok && (name = reinterpret_cast<type>(eglGetProcAddress("gl" #name))) != nullptr;
        VOST_GL_LIST
#undef VOST_GL
        return ok;
    }
#undef VOST_GL_LIST
};

// Mesa's llvmpipe on a surfaceless display, drawing into a 64 x 64
// framebuffer with the three textures.
struct GlScene {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    Gl gl;
    GLuint textures[3] = {};
    // Empty means that the scene can draw. The constructor stores the first obstacle here and
    // returns, and the caller has to look before calling Draw().
    std::string failure;

    GlScene()
    {
        // Set before the first EGL call, because Mesa reads them when it picks its driver. They
        // stay set for the rest of the process.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        auto platformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!platformDisplay) {
            failure = "EGL has no platform displays";
            return;
        }
        display = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
            // Cleared on this path too, so that the destructor does not terminate a display that
            // was not initialised.
            display = EGL_NO_DISPLAY;
            failure = "no surfaceless EGL display";
            return;
        }
        const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLConfig config;
        EGLint configs = 0;
        // EGL creates contexts for OpenGL ES unless another API is bound first, so the binding has
        // to come before eglCreateContext.
        if (!eglBindAPI(EGL_OPENGL_API) || !eglChooseConfig(display, attributes, &config, 1, &configs) || configs < 1) {
            failure = "no EGL configuration for desktop GL";
            return;
        }
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
        // The context is made current without any surface. It then has no default framebuffer to
        // draw into, which is why one is built below.
        if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
            failure = "no GL context without a surface";
            return;
        }
        // Done with the context current, before the first use of any of these functions.
        if (!gl.Load()) {
            failure = "GL lacks shaders or framebuffer objects";
            return;
        }
        GLuint framebuffer = 0, colour = 0;
        gl.GenFramebuffers(1, &framebuffer);
        // Stays bound from here on, so Draw() renders into it and reads its pixels back without
        // binding anything.
        gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.GenRenderbuffers(1, &colour);
        gl.BindRenderbuffer(GL_RENDERBUFFER, colour);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            failure = "the off-screen framebuffer is incomplete";
            return;
        }
        glViewport(0, 0, kSize, kSize);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, kSize, kSize, 0, -1, 1); // y down, as the device's pixels
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glGenTextures(3, textures);
        for (int which = 0; which < 3; ++which) {
            std::vector<std::uint32_t> texels;
            for (int y = 0; y < kTexels; ++y)
                for (int x = 0; x < kTexels; ++x) texels.push_back(Texel(which, x, y));
            glBindTexture(GL_TEXTURE_2D, textures[which]);
            // This format and type read each 32-bit word as 0xAARRGGBB, so Texel() serves both
            // renderers unchanged.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTexels, kTexels, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                         texels.data());
            // A filter without mip levels is required: only level 0 is loaded, and with GL's
            // default minifying filter the texture would be incomplete.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            // The shifted coordinates reach 1 + 1/32 and have to wrap round, as they do under the
            // device's default addressing.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        }
        // GL keeps an error until it is asked for, so one query here covers the calls above.
        if (glGetError() != GL_NO_ERROR) failure = "GL refused the scene's set-up";
    }
    ~GlScene()
    {
        if (display != EGL_NO_DISPLAY) {
            // The context is released before it is destroyed, and the display is terminated last.
            // Framebuffer and textures go with the context.
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
            eglTerminate(display);
        }
    }

    // Wraps the pass's body in a complete program: the textures are sampled into the names the
    // body uses, the body sets c, and the result is clamped to 0..1. Compile messages go to error,
    // which stays untouched on success.
    GLuint Program(const Pass& pass, std::string* error)
    {
        const std::string vertex = "#version 120\n"
                                   "varying vec4 v0; varying vec2 uv0, uv1, uv2;\n"
                                   "void main() { gl_Position = ftransform(); v0 = gl_Color;\n"
                                   "  uv0 = gl_MultiTexCoord0.xy; uv1 = gl_MultiTexCoord1.xy; uv2 = gl_MultiTexCoord2.xy; }\n";
        // The alpha test is imitated on the rounded byte: an alpha below 0.5 / 255 rounds to 0 and
        // is discarded, as the device's test against a reference of 0 would do.
        const std::string fragment = std::string("#version 120\n"
                                                 "uniform sampler2D base, bump, env; uniform vec4 c0; uniform float f;\n"
                                                 "varying vec4 v0; varying vec2 uv0, uv1, uv2;\n"
                                                 "void main() {\n"
                                                 "  vec4 B = texture2D(base, uv0), P0 = texture2D(bump, uv0);\n"
                                                 "  vec4 P1 = texture2D(bump, uv1), E = texture2D(env, uv2);\n"
                                                 "  vec4 c;\n") +
                                     pass.glsl + "\n  c = clamp(c, 0.0, 1.0);\n" +
                                     (pass.alphaTest ? "  if (floor(c.a * 255.0 + 0.5) <= 0.0) discard;\n" : "") +
                                     "  gl_FragColor = c;\n}\n";
        GLuint program = gl.CreateProgram();
        for (auto [kind, text] : {std::pair{GL_VERTEX_SHADER, &vertex}, std::pair{GL_FRAGMENT_SHADER, &fragment}}) {
            GLuint s = gl.CreateShader(kind);
            const char* source = text->c_str();
            // A null length array tells GL that the source ends with a zero byte.
            gl.ShaderSource(s, 1, &source, nullptr);
            gl.CompileShader(s);
            GLint ok = 0;
            gl.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
            if (!ok) {
                char log[1024] = {};
                gl.GetShaderInfoLog(s, sizeof log, nullptr, log);
                *error = log;
            }
            gl.AttachShader(program, s);
            // Deleting an attached shader only marks it; it goes when the program is deleted.
            gl.DeleteShader(s);
        }
        gl.LinkProgram(program);
        return program;
    }

    // Returns the picture in the same form as SoftScene::Draw, so the two can be compared index by
    // index.
    std::vector<std::uint32_t> Draw(const Path& path, std::string* error)
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        for (int which = 0; which < 3; ++which) {
            // Texture units 0 to 2 hold base, bump and environment, the numbers given to the
            // samplers below. The device side instead binds textures stage by stage.
            gl.ActiveTexture(GL_TEXTURE0 + which);
            glBindTexture(GL_TEXTURE_2D, textures[which]);
        }
        for (const Pass& pass : path.passes) {
            const GLuint program = Program(pass, error);
            // Uniforms are written to the program in use, so it has to be selected before they are
            // set.
            gl.UseProgram(program);
            gl.Uniform1i(gl.GetUniformLocation(program, "base"), 0);
            gl.Uniform1i(gl.GetUniformLocation(program, "bump"), 1);
            gl.Uniform1i(gl.GetUniformLocation(program, "env"), 2);
            gl.Uniform4f(gl.GetUniformLocation(program, "c0"), kCoef, kCoef, kCoef, kCoef);
            // 153 / 255 = 0.6, the value the device gets as its texture factor.
            gl.Uniform1f(gl.GetUniformLocation(program, "f"), float(kStrength) / 255.0f);
            if (pass.blend == Blend::kOff) {
                glDisable(GL_BLEND);
            } else {
                glEnable(GL_BLEND);
                if (pass.blend == Blend::kSrcAlphaOne)
                    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
                else
                    glBlendFunc(GL_ONE_MINUS_SRC_ALPHA, GL_ZERO);
            }
            glBegin(GL_TRIANGLE_STRIP);
            for (const Corner& c : kCorners) {
                // Splits 0xAARRGGBB into the red, green, blue, alpha order that GL expects.
                glColor4ub(GLubyte(c.colour >> 16), GLubyte(c.colour >> 8), GLubyte(c.colour), GLubyte(c.colour >> 24));
                // The vertex takes over the colour and coordinates current at the time of
                // glVertex2f, so that call must come last.
                for (int set = 0; set < 3; ++set) glMultiTexCoord2f(GL_TEXTURE0 + set, c.uv[set][0], c.uv[set][1]);
                glVertex2f(c.x, c.y);
            }
            glEnd();
            gl.UseProgram(0);
            gl.DeleteProgram(program);
        }
        // A row is 64 x 4 = 256 bytes, a multiple of GL's default row alignment of 4, so the rows
        // come back without gaps.
        std::vector<std::uint8_t> rgba(kSize * kSize * 4);
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        std::vector<std::uint32_t> out;
        for (int y = 0; y < kSize; ++y) {
            const std::uint8_t* row = &rgba[std::size_t(kSize - 1 - y) * kSize * 4]; // GL rows run upwards
            // Puts the bytes together as 0x00RRGGBB and leaves out the alpha, as the device's
            // picture does.
            for (int x = 0; x < kSize; ++x)
                out.push_back(std::uint32_t(row[4 * x]) << 16 | std::uint32_t(row[4 * x + 1]) << 8 | row[4 * x + 2]);
        }
        return out;
    }
};

// Mesa's driver keeps a few blocks for the life of the process; they are
// not ours to free, so the leak checker is told to look away from them.
struct MesaAllocations {
#if defined(__SANITIZE_ADDRESS__)
    // Covers blocks allocated between construction and destruction, so the object's lifetime
    // decides what the leak checker ignores.
    MesaAllocations() { __lsan_disable(); }
    ~MesaAllocations() { __lsan_enable(); }
#endif
};

TEST(MatFXShaders, EachShaderAndEachFallbackMatchesMesa)
{
    // Declared first and therefore destroyed last: the leak checker stays off while the GL scene
    // is built, used and torn down.
    MesaAllocations mesa;
    GlScene gl;
    // A machine without a usable Mesa skips the comparison and does not fail it.
    if (!gl.failure.empty()) GTEST_SKIP() << "Mesa's llvmpipe is not usable here: " << gl.failure;
    SoftScene soft;
    for (const Path& path : Paths()) {
        std::string error;
        const std::vector<std::uint32_t> reference = gl.Draw(path, &error);
        // A body that does not compile ends the test here, before a meaningless picture is
        // compared.
        ASSERT_TRUE(error.empty()) << path.name << ": " << error;
        const Difference d = Compare(soft.Draw(path), reference);
        // Each blended pass rounds to a byte once more.
        const int tolerance = kTolerance + int(path.passes.size()) - 1;
        // The three-pass fallback may differ by 2 + 3 - 1 = 4 levels, a shader path by 2.
        EXPECT_LE(d.largest, tolerance) << path.name << ": " << d.pixels << " pixels differ";
    }
}

#endif

// ---- refusals and the switch -------------------------------------------------------------------

constexpr DWORD kPs11 = 0xFFFF0101u, kEnd = 0xFFFFu;
// Parameter tokens have the top bit set, which tells them from instructions. The register type
// goes in from bit 28 and its number in the low bits: Src(1, 0), colour v0, is 0x90E40000.
constexpr DWORD Reg(DWORD type, DWORD n, DWORD extra) { return 0x80000000u | type << 28 | extra | n; }
// The four mask bits let the instruction write red, green, blue and alpha; Dst(0, 0) is
// 0x800F0000.
constexpr DWORD Dst(DWORD type, DWORD n) { return Reg(type, n, 0xFu << 16); }
// 0xE4 is 11 10 01 00 in binary: each channel reads itself, so nothing is swizzled.
constexpr DWORD Src(DWORD type, DWORD n) { return Reg(type, n, 0xE4u << 16); }

TEST(MatFXShaders, BadTokenStreamsAreRefusedWithTheirReason)
{
    // The stream is one token longer than the limit and has no end token. The compiler must stop
    // counting by itself, as nothing in the data tells it where to stop.
    std::vector<DWORD> unended = {kPs11};
    for (int i = 0; i < kRsShaderMaxTokens; ++i) unended.push_back(0); // nop after nop
    std::vector<DWORD> tooMany = {kPs11};
    // Nine moves from v0 to r0, one more than the eight arithmetic instructions that ps.1.1
    // allows.
    for (int i = 0; i < 9; ++i) tooMany.insert(tooMany.end(), {1, Dst(0, 0), Src(1, 0)});
    tooMany.push_back(kEnd);
    // Each stream breaks one rule and is otherwise well formed, so the reason reported can be
    // pinned down. For example 0xE1 swaps the first two channels of the identity 0xE4, and 7 in
    // bits 24 and up asks for a doubled source.
    const struct {
        const char* what;
        std::vector<DWORD> tokens;
        RsShaderError why;
    } cases[] = {
        {"a vertex shader's version", {0xFFFE0101u, kEnd}, RsShaderError::kVersion},
        {"ps.1.4", {0xFFFF0104u, kEnd}, RsShaderError::kVersion},
        {"an unknown instruction", {kPs11, 0x77, Dst(0, 0), Src(1, 0), kEnd}, RsShaderError::kInstruction},
        {"texbem", {kPs11, 66, Dst(3, 0), 67, Dst(3, 1), Src(3, 0), kEnd}, RsShaderError::kInstruction},
        {"a parameter where an instruction belongs", {kPs11, Src(1, 0), kEnd}, RsShaderError::kInstruction},
        {"temporary r2", {kPs11, 1, Dst(0, 2), Src(1, 0), kEnd}, RsShaderError::kRegister},
        {"constant c8", {kPs11, 1, Dst(0, 0), Src(2, 8), kEnd}, RsShaderError::kRegister},
        {"colour v2", {kPs11, 1, Dst(0, 0), Src(1, 2), kEnd}, RsShaderError::kRegister},
        {"a register type past the texture's", {kPs11, 1, Dst(0, 0), Src(5, 0), kEnd}, RsShaderError::kRegister},
        {"writing a constant", {kPs11, 1, Dst(2, 0), Src(1, 0), kEnd}, RsShaderError::kRegister},
        {"t0 read before its stage", {kPs11, 1, Dst(0, 0), Src(3, 0), kEnd}, RsShaderError::kRegister},
        {"tex into a temporary", {kPs11, 66, Dst(0, 0), kEnd}, RsShaderError::kRegister},
        {"tex after arithmetic", {kPs11, 1, Dst(0, 0), Src(1, 0), 66, Dst(3, 0), kEnd}, RsShaderError::kInstruction},
        {"a .rg write mask", {kPs11, 1, Reg(0, 0, 0x3u << 16), Src(1, 0), kEnd}, RsShaderError::kModifier},
        {"a .yx swizzle", {kPs11, 1, Dst(0, 0), Reg(1, 0, 0xE1u << 16), kEnd}, RsShaderError::kModifier},
        {"a x2 source", {kPs11, 1, Dst(0, 0), Src(1, 0) | 7u << 24, kEnd}, RsShaderError::kModifier},
        {"nine arithmetic instructions", tooMany, RsShaderError::kTooLong},
        {"no end token", unended, RsShaderError::kNoEnd},
    };
    TinyDevice device(8, 8, false);
    for (const auto& c : cases) {
        // Starts as kNone, so a refusal that gives no reason is caught.
        RsShaderError why = RsShaderError::kNone;
        EXPECT_EQ(RsShader_Compile(c.tokens.data(), &why), nullptr) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        // The marker 99 shows that a failed creation writes 0 to the handle and does not leave the
        // old value.
        DWORD handle = 99;
        EXPECT_EQ(device.dev->CreatePixelShader(c.tokens.data(), &handle), D3DERR_INVALIDCALL) << c.what;
        EXPECT_EQ(handle, 0u) << c.what;
    }
    // A good one, for contrast; its handle goes stale once deleted.
    const DWORD good[] = {kPs11, 1, Dst(0, 0), Src(1, 0), kEnd};
    DWORD handle = 0;
    ASSERT_EQ(device.dev->CreatePixelShader(good, &handle), D3D_OK);
    EXPECT_EQ(device.dev->SetPixelShader(handle), D3D_OK);
    // The shader is still the current one when it is deleted. Deleting has to succeed, and setting
    // the same handle again has to be refused.
    EXPECT_EQ(device.dev->DeletePixelShader(handle), D3D_OK);
    EXPECT_EQ(device.dev->SetPixelShader(handle), D3DERR_INVALIDCALL);
}

// A constant, colour or texture value that is not a number counts as 0,
// both where the stage runs alone and where the device draws with it (the
// colour written stays a colour); an infinite one stops at the end of the
// range.  Each program adds one input to another: x + 0 gives the other
// input back.
TEST(MatFXShaders, ValuesThatAreNotNumbersCountAsZero)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // Opcodes of the Direct3D token format. texcoord takes the coordinates themselves as a colour,
    // tex samples the stage's texture, and def puts a constant into the program.
    constexpr DWORD kAdd = 2, kTexCoord = 64, kTex = 66, kDef = 81;
    const std::vector<DWORD> constantPlusColour = {kPs11, kAdd, Dst(0, 0), Src(2, 0), Src(1, 0), kEnd};
    // Uses constant 1, which is 0.25 in the run below, so a colour that counts as 0 gives a result
    // different from black.
    const std::vector<DWORD> colourPlusConstant = {kPs11, kAdd, Dst(0, 0), Src(1, 0), Src(2, 1), kEnd};
    const std::vector<DWORD> coordinatesPlusColour = {kPs11, kTexCoord, Dst(3, 0), kAdd, Dst(0, 0),
                                                      Src(3, 0), Src(1, 0), kEnd};
    const std::vector<DWORD> samplePlusColour = {kPs11, kTex, Dst(3, 0), kAdd, Dst(0, 0), Src(3, 0), Src(1, 0), kEnd};
    // Builds def c0 with four equal values followed by c0 + v0. The values follow as raw float
    // bits, so what is not a number reaches the compiler inside the program and not through the
    // device's constants.
    auto defined = [](float value) {
        std::vector<DWORD> t = {kPs11, kDef, Dst(2, 0)};
        for (int k = 0; k < 4; ++k) t.push_back(FloatBits(value));
        t.insert(t.end(), {kAdd, Dst(0, 0), Src(2, 0), Src(1, 0), kEnd});
        return t;
    };
    const float colour[4] = {0x40 / 255.0f, 0x80 / 255.0f, 0xC0 / 255.0f, 1.0f}; // the quad's diffuse 0xFF4080C0
    // Infinite values stop at different ends. Coordinates are held to 0..1, so -infinity becomes 0
    // and the colour comes through; a constant or sample is held to -1..1, so -infinity becomes -1
    // and any colour added to it ends at 0. +infinity becomes 1, and the sum is cut to 1.
    const struct {
        const char* what;
        std::vector<DWORD> tokens;
        float c0, v0, t0; // every channel of constant 0, colour 0 (the quad's when 0) and stage 0's input
        float expected;   // -1: the quad's colour; else every channel (constant 1 is a quarter)
    } cases[] = {
        {"a constant of 0", constantPlusColour, 0, 0, 0, -1},
        {"a constant set as not a number", constantPlusColour, kNaN, 0, 0, -1},
        {"a constant defined as not a number", defined(kNaN), 0, 0, 0, -1},
        {"a constant set as +infinity", constantPlusColour, kInf, 0, 0, 1},
        {"a constant defined as -infinity", defined(-kInf), 0, 0, 0, 0},
        {"a colour that is not a number", colourPlusConstant, 0, kNaN, 0, 0.25f},
        {"a colour of +infinity", colourPlusConstant, 0, kInf, 0, 1},
        {"coordinates that are not numbers", coordinatesPlusColour, 0, 0, kNaN, -1},
        {"coordinates of -infinity", coordinatesPlusColour, 0, 0, -kInf, -1},
        {"coordinates of +infinity", coordinatesPlusColour, 0, 0, kInf, 1},
        {"a sample that is not a number", samplePlusColour, 0, 0, kNaN, -1},
        {"a sample of -infinity", samplePlusColour, 0, 0, -kInf, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RsShaderError why = RsShaderError::kNone;
        const auto program = RsShader_Compile(c.tokens.data(), &why);
        ASSERT_NE(program, nullptr);
        float device[kRsShaderConstants][4] = {}, constants[kRsShaderConstants][4];
        for (int k = 0; k < 4; ++k) device[0][k] = c.c0, device[1][k] = 0.25f;
        // Merges the device's constants with those the program defines; the run below reads the
        // merged table, so this step has to come first.
        RsShader_Constants(*program, device, constants);
        RsShaderPixel in{};
        for (int k = 0; k < 4; ++k) {
            // 0 stands for the quad's colour. A value that is not a number compares unequal to 0,
            // so it is passed on as intended.
            in.v[0][k] = c.v0 == 0 ? colour[k] : c.v0;
            // Depending on the program this is the stage's coordinates, for texcoord, or its
            // sampled colour, for tex.
            in.t[0][k] = c.t0;
        }
        // -7 lies outside any result, so a channel that was not written shows.
        float out[4] = {-7, -7, -7, -7};
        ASSERT_TRUE(RsShader_Run(*program, in, constants, out));
        for (int k = 0; k < 4; ++k) {
            const float want = c.expected >= 0 ? c.expected : std::min(1.0f, colour[k]);
            EXPECT_NEAR(out[k], want, 1e-6f) << "channel " << k;
        }
    }

    // The device draws with them: the pixels are what 0 gives (the quad's
    // colour), never whatever a value that is not a number converts to.
    TinyDevice t(8, 8, false);
    struct Vertex {
        float x, y, z, rhw;
        DWORD colour;
        float u, v;
    };
    // Expected values are 0xRRGGBB. The textured case adds the texture's red of 0x10 to the quad's
    // 0x40, giving 0x50; the other two channels add 0.
    const struct {
        const char* what;
        std::vector<DWORD> tokens;
        float constant, u;
        DWORD expected;
    } draws[] = {
        {"a constant set as not a number", constantPlusColour, kNaN, 0, 0x4080C0},
        {"a constant defined as not a number", defined(kNaN), 0, 0, 0x4080C0},
        {"a constant set as +infinity", constantPlusColour, kInf, 0, 0xFFFFFF},
        {"coordinates that are not numbers", coordinatesPlusColour, 0, kNaN, 0x4080C0},
        {"a texture sampled at coordinates that are not numbers", samplePlusColour, 0, kNaN, 0x5080C0},
    };
    IDirect3DTexture8* texture = nullptr;
    ASSERT_EQ(t.dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // Every texel is the same, so the result does not depend on which texel the bad coordinates
    // end up at.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0x00100000u;
    texture->UnlockRect(0);
    for (const auto& d : draws) {
        SCOPED_TRACE(d.what);
        DWORD handle = 0;
        ASSERT_EQ(t.dev->CreatePixelShader(d.tokens.data(), &handle), D3D_OK);
        const float c0[4] = {d.constant, d.constant, d.constant, d.constant};
        t.dev->SetPixelShaderConstant(0, c0, 1);
        // Bound for all draws, including those whose program reads no texture.
        t.dev->SetTexture(0, texture);
        t.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        t.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        t.dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        t.dev->SetPixelShader(handle);
        t.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        // Edges from -0.5 to 7.5 cover the 8 x 8 target exactly. Colour and coordinates are equal
        // at the four corners, so every pixel should get the same result.
        const Vertex quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFF4080C0u, d.u, d.u},
                                {7.5f, -0.5f, 0.5f, 1, 0xFF4080C0u, d.u, d.u},
                                {-0.5f, 7.5f, 0.5f, 1, 0xFF4080C0u, d.u, d.u},
                                {7.5f, 7.5f, 0.5f, 1, 0xFF4080C0u, d.u, d.u}};
        t.dev->BeginScene();
        EXPECT_EQ(t.dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
        t.dev->EndScene();
        // Shader and texture are taken off the device before the handle is deleted and, after the
        // loop, the texture released.
        t.dev->SetPixelShader(0);
        t.dev->SetTexture(0, nullptr);
        // The first and last pixel lie in different triangles of the strip, and (4, 3) lies on the
        // diagonal they share.
        for (auto [x, y] : {std::pair{0, 0}, std::pair{4, 3}, std::pair{7, 7}})
            EXPECT_EQ(t.Pixel(x, y) & 0xFFFFFF, d.expected) << "at " << x << ", " << y;
        EXPECT_EQ(t.dev->DeletePixelShader(handle), D3D_OK);
    }
    texture->Release();
}

// Checks the capabilities with the switch off, then on. The two devices live in separate blocks,
// so the first is gone before the environment changes.
TEST(MatFXShaders, TheSwitchReportsNoShadersAndRefusesToMakeThem)
{
    D3DCAPS8 caps{};
    {
        TinyDevice device(8, 8, false);
        device.dev->GetDeviceCaps(&caps);
        EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(1, 1));
        EXPECT_EQ(caps.MaxPixelShaderValue, 1.0f);
    }
    setenv("VOST_NO_PIXEL_SHADERS", "1", 1);
    // The adapter profile has to be reset after the variable changes, so that the next device is
    // described with the new setting.
    D3D8_ResetAdapterProfile();
    {
        TinyDevice device(8, 8, false);
        device.dev->GetDeviceCaps(&caps);
        EXPECT_EQ(caps.PixelShaderVersion, 0u);
        DWORD handle = 0;
        // These tokens are the bump map's, which compile on an ordinary device, so the refusal
        // comes from the switch and not from the program.
        EXPECT_EQ(device.dev->CreatePixelShader(GpMatFXShaderTokens(0), &handle), D3DERR_INVALIDCALL);
    }
    // Undone in the same two steps, because the variable and the profile outlive this test and
    // later ones in the process need shaders again.
    unsetenv("VOST_NO_PIXEL_SHADERS");
    D3D8_ResetAdapterProfile();
}

} // namespace
