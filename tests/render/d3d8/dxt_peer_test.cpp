// The driver's DXT block decoders held against another reading of the same
// blocks: Mesa's, through GL's compressed textures on llvmpipe (skipped
// where Mesa's EGL and GL, or its S3TC formats, are missing). The two
// differ by design in how a 5-6-5 colour widens to 8 bits (ours keeps the
// top bits, GL repeats them into the low ones), so colours are compared
// within that; alpha is compared exactly (explicit) or within a step of
// rounding (interpolated). Inside DXT3 and DXT5 blocks the three-colour mode
// is where the readings part on purpose (GL always takes four colours
// there), so those blocks keep colour0 above colour1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/d3d8/nativetex.h"

#if VOST_TEST_GL
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#endif

namespace {

constexpr int kSide = 32; // 8 x 8 blocks

struct Format {
    const char* name;
    int blockBytes;
    unsigned glFormat;
    void (*decode)(std::int32_t, std::int32_t, void*, const void*);
    int alphaSlack;
};

// Blocks from a fixed sequence: every byte pseudo-random, so that every
// index and both colour modes of DXT1 and both alpha modes of DXT5 occur.
std::vector<std::uint8_t> Blocks(const Format& f)
{
    std::vector<std::uint8_t> bytes(size_t(kSide / 4) * (kSide / 4) * f.blockBytes);
    std::uint32_t state = 12345;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = std::uint8_t(state >> 24);
    }
    if (f.blockBytes == 16) {
        // The colour block's four-colour mode: colour0 above colour1.
        for (size_t at = 8; at < bytes.size(); at += 16) {
            std::uint16_t c0 = std::uint16_t(bytes[at] | bytes[at + 1] << 8);
            std::uint16_t c1 = std::uint16_t(bytes[at + 2] | bytes[at + 3] << 8);
            if (c0 < c1) std::swap(c0, c1);
            if (c0 == c1) {
                if (c0 == 0) {
                    c0 = 1;
                } else {
                    c1 = std::uint16_t(c0 - 1);
                }
            }
            bytes[at] = std::uint8_t(c0), bytes[at + 1] = std::uint8_t(c0 >> 8);
            bytes[at + 2] = std::uint8_t(c1), bytes[at + 3] = std::uint8_t(c1 >> 8);
        }
    }
    return bytes;
}

#if VOST_TEST_GL

// A desktop GL context on Mesa's surfaceless display, or why there is none.
struct GlContext {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    PFNGLCOMPRESSEDTEXIMAGE2DPROC compressedTexImage2D = nullptr;
    std::string failure;

    GlContext()
    {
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
        compressedTexImage2D =
            reinterpret_cast<PFNGLCOMPRESSEDTEXIMAGE2DPROC>(eglGetProcAddress("glCompressedTexImage2D"));
        const char* extensions = nullptr;
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        auto getStringi = reinterpret_cast<PFNGLGETSTRINGIPROC>(eglGetProcAddress("glGetStringi"));
        bool s3tc = false;
        for (GLint i = 0; getStringi && i < count; ++i) {
            extensions = reinterpret_cast<const char*>(getStringi(GL_EXTENSIONS, GLuint(i)));
            s3tc = s3tc || (extensions && std::string(extensions) == "GL_EXT_texture_compression_s3tc");
        }
        if (!s3tc) {
            const char* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
            s3tc = all && std::string(all).find("GL_EXT_texture_compression_s3tc") != std::string::npos;
        }
        if (!compressedTexImage2D || !s3tc) failure = "GL has no S3TC textures";
    }
    ~GlContext()
    {
        if (display != EGL_NO_DISPLAY) {
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
            eglTerminate(display);
        }
    }

    // GL's reading of the blocks, r, g, b, a a pixel.
    std::vector<std::uint8_t> Decode(const Format& f, const std::vector<std::uint8_t>& blocks)
    {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        compressedTexImage2D(GL_TEXTURE_2D, 0, f.glFormat, kSide, kSide, 0, GLsizei(blocks.size()), blocks.data());
        std::vector<std::uint8_t> out(size_t(kSide) * kSide * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        glDeleteTextures(1, &texture);
        if (glGetError() != GL_NO_ERROR) out.clear();
        return out;
    }
};

// Mesa's driver keeps a few blocks for the life of the process; they are
// not ours to free, so the leak checker is told to look away from them.
struct MesaAllocations {
#if defined(__SANITIZE_ADDRESS__)
    MesaAllocations() { __lsan_disable(); }
    ~MesaAllocations() { __lsan_enable(); }
#endif
};

TEST(DxtPeer, DecodersAgreeWithMesasReading)
{
    MesaAllocations mesa;
    GlContext gl;
    if (!gl.failure.empty()) GTEST_SKIP() << gl.failure;
    // Colours: GL widens 5 bits to 8 by repeating the top 3 (up to 7 more
    // than ours), and an interpolated colour carries that a third or a half
    // of the way, plus a rounding step.
    const Format formats[] = {
        {"DXT1", 8, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GrD3D8DecompressDXT1, 0},
        {"DXT3", 16, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GrD3D8DecompressDXT3, 0},
        {"DXT5", 16, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GrD3D8DecompressDXT5, 1},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        const std::vector<std::uint8_t> blocks = Blocks(f);
        const std::vector<std::uint8_t> theirs = gl.Decode(f, blocks);
        ASSERT_EQ(theirs.size(), size_t(kSide) * kSide * 4) << "GL refused the blocks";
        std::vector<std::uint8_t> ours(theirs.size());
        f.decode(kSide, kSide, ours.data(), blocks.data());
        int worstColour = 0, worstAlpha = 0, reported = 0;
        for (size_t p = 0; p < ours.size() / 4; ++p) {
            int colour = 0;
            for (int c = 0; c < 3; ++c)
                colour = std::max(colour, std::abs(int(ours[p * 4 + c]) - int(theirs[p * 4 + c])));
            // A transparent DXT1 texel's colour is black in both, but GL may
            // leave it as it likes: only its alpha counts.
            if (f.blockBytes == 8 && theirs[p * 4 + 3] == 0) colour = 0;
            const int alpha = std::abs(int(ours[p * 4 + 3]) - int(theirs[p * 4 + 3]));
            worstColour = std::max(worstColour, colour);
            worstAlpha = std::max(worstAlpha, alpha);
            if ((colour > 10 || alpha > f.alphaSlack) && reported++ < 5) {
                ADD_FAILURE() << "texel " << p % kSide << "," << p / kSide << ": ours " << int(ours[p * 4]) << " "
                              << int(ours[p * 4 + 1]) << " " << int(ours[p * 4 + 2]) << " " << int(ours[p * 4 + 3])
                              << ", GL's " << int(theirs[p * 4]) << " " << int(theirs[p * 4 + 1]) << " "
                              << int(theirs[p * 4 + 2]) << " " << int(theirs[p * 4 + 3]);
            }
        }
        EXPECT_LE(worstColour, 10);
        EXPECT_LE(worstAlpha, f.alphaSlack);
    }
}

#else

TEST(DxtPeer, DecodersAgreeWithMesasReading) { GTEST_SKIP() << "built without Mesa's EGL and GL"; }

#endif

} // namespace
