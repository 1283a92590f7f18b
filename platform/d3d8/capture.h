// Recorded frames: every device call of one frame that draws or changes
// what draws (targets, clears, draws, copies, the state each of them sees
// and the contents of each surface and buffer they read) kept in a file,
// read back and played again on a device.  The device writes one when the
// platform layer asks for it (VOST_CAPTURE_DRAWS, docs/headless.md); the
// benchmarks and tests read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d8/d3d8.h"

// Most enabled lights a recorded state holds (the device reports 8 active
// lights); a frame that enables more is not recorded.
constexpr uint32_t kCaptureLights = 8;

// What a draw or a clear sees, as one record of 32-bit words (a recorded
// state is kept as the words that differ from the one before).  The lights
// are the enabled ones, in slot order.
struct D3D8CaptureState {
    DWORD renderStates[D3DRS_COUNT];
    DWORD stageStates[D3D_MAX_STAGES][D3DTSS_COUNT];
    D3DMATRIX world, view, projection;
    D3DMATRIX texture[D3D_MAX_STAGES];
    D3DMATERIAL8 material;
    D3DVIEWPORT8 viewport;
    DWORD fvf;
    DWORD palette; // the current texture palette
    DWORD lightCount;
    D3DLIGHT8 lights[kCaptureLights];
    // The pixel shader (its id in the file, 0: the texture stages) and the
    // device's eight shader constants.  Last, so that the words before
    // them are numbered as in files without shaders.
    DWORD pixelShader;
    float shaderConstants[8][4];
};
static_assert(sizeof(D3D8CaptureState) % 4 == 0);
constexpr uint32_t kCaptureStateWords = sizeof(D3D8CaptureState) / 4;

// A recorded frame read from a file.  Ids are numbers from 1 the file gives
// its surfaces, textures and buffers.
struct D3D8Capture {
    struct Surface {
        uint32_t id = 0;
        D3DFORMAT format = D3DFMT_UNKNOWN;
        UINT width = 0, height = 0;
        DWORD usage = 0;
        uint32_t texture = 0; // the texture it is a level of, 0 standalone
        bool depth = false;   // a depth/stencil surface
    };
    struct Texture {
        uint32_t id = 0;
        bool cube = false;
        D3DFORMAT format = D3DFMT_UNKNOWN;
        DWORD usage = 0;
        UINT width = 0, height = 0, levels = 0;
        std::vector<uint32_t> surfaces; // levels (a cube: face-major, six faces of `levels` each)
    };
    // A pixel shader: its token stream, end token included.
    struct Shader {
        uint32_t id = 0;
        std::vector<DWORD> tokens;
    };
    struct Buffer {
        uint32_t id = 0;
        bool index = false;
        DWORD format = 0; // vertex format, or D3DFMT_INDEX16 / D3DFMT_INDEX32
        DWORD usage = 0;
        UINT length = 0;
    };
    // Where a draw's vertices and indices come from.
    enum class Source : uint8_t { kStream, kIndexedStream, kUser, kIndexedUser };
    struct Call {
        enum Kind : uint8_t { kContents, kBufferData, kPalette, kTarget, kState, kClear, kDraw, kCopy };
        Kind kind = kContents;
        // kContents: surface; kBufferData: buffer and byte offset; kPalette:
        // palette number; kTarget: colour and depth surfaces (0 none); kCopy:
        // source and destination surfaces.
        uint32_t a = 0, b = 0;
        // kContents: the surface's stored bytes (colour: pitch x rows as
        // RsFormat_Pitch and RsFormat_Rows lay them out; depth: width x
        // height floats, then width x height stencil bytes when the format
        // has stencil); kBufferData: the bytes at the offset; kPalette: 256
        // PALETTEENTRY; kDraw from user memory: the vertices, then the indices.
        std::vector<uint8_t> bytes;
        uint32_t state = 0; // kState, kClear, kDraw: index into states of the state in effect
        std::vector<uint32_t> changed; // kState: the words of the state that changed
        // kClear
        DWORD flags = 0;
        D3DCOLOR colour = 0;
        float z = 0;
        DWORD stencil = 0;
        std::vector<D3DRECT> rects;
        // kDraw
        D3DPRIMITIVETYPE type = 0;
        UINT primitives = 0;
        uint32_t textures[D3D_MAX_STAGES] = {}; // texture ids, 0 none
        Source source = Source::kStream;
        uint32_t vertexBuffer = 0, indexBuffer = 0;
        UINT stride = 0, startVertex = 0, baseVertex = 0, minIndex = 0, vertexCount = 0, startIndex = 0;
        D3DFORMAT indexFormat = 0;
        UINT vertexBytes = 0; // user memory: how many of `bytes` are vertices
        // kCopy
        std::vector<RECT> copyRects;
        std::vector<POINT> copyPoints; // empty: each rectangle to where it is
    };

    std::vector<Surface> surfaces; // surfaces[id - 1]
    std::vector<Texture> textures; // textures[id - 1]
    std::vector<Buffer> buffers;   // buffers[id - 1]
    std::vector<Shader> shaders;   // shaders[id - 1]
    std::vector<Call> calls;
    std::vector<D3D8CaptureState> states; // the whole state after each kState call
    uint32_t presented = 0;               // the surface the frame presented
    uint64_t presentedHash = 0;           // plat::FrameHash of the picture it showed
};

// Reads a recorded frame; false with a reason (and *out untouched) for a
// file that cannot be read, is not a recorded frame, or is cut short or
// inconsistent.
bool D3D8_ReadCapture(const std::string& path, D3D8Capture* out, std::string* why);

// Plays a recorded frame on a device of this module (a device of its own is
// best: the player sets its state, targets, textures and streams as it
// goes).  Prepare creates the frame's surfaces, textures and buffers and
// fills them with what they held when the frame began; Play then replays the
// calls from the start of the frame, any number of times (the surfaces the
// frame changes are given their first contents again each time).
class D3D8CapturePlayer {
public:
    D3D8CapturePlayer() = default;
    ~D3D8CapturePlayer();
    D3D8CapturePlayer(const D3D8CapturePlayer&) = delete;
    D3D8CapturePlayer& operator=(const D3D8CapturePlayer&) = delete;

    // False with a reason when the device refuses a resource.  The capture
    // must outlive the player.
    bool Prepare(IDirect3DDevice8* device, const D3D8Capture& capture, std::string* why);
    // Replays every call; returns how many the device refused.
    uint32_t Play();
    // Which call the device refused first in the last play, empty if none.
    std::string Refusal() const;
    // The presented surface as 0xAARRGGBB words, row by row (alpha 255 for
    // formats without alpha).
    std::vector<uint32_t> Picture() const;
    UINT Width() const;
    UINT Height() const;

private:
    void ApplyState(const D3D8CaptureState& state, const std::vector<uint32_t>* changed);
    bool Upload(uint32_t surface, const std::vector<uint8_t>& bytes);
    void PlayBytes(const D3D8Capture::Call& call);

    IDirect3DDevice8* device_ = nullptr;
    const D3D8Capture* capture_ = nullptr;
    std::vector<IDirect3DSurface8*> surfaces_;
    std::vector<IDirect3DBaseTexture8*> textures_;
    std::vector<IDirect3DVertexBuffer8*> vertexBuffers_; // by buffer id, null for index buffers
    std::vector<IDirect3DIndexBuffer8*> indexBuffers_;
    std::vector<DWORD> shaders_; // the device's handles by shader id
    std::vector<const std::vector<uint8_t>*> restore_; // by surface: first contents to give back before each play
    std::vector<const D3D8Capture::Call*> bufferRestore_; // first bytes of the buffers, given back likewise
    std::vector<bool> initial_;                          // by call: applied by Prepare, not by Play
    D3D8CaptureState applied_{};
    std::vector<uint32_t> differing_; // words of applied_ a state changes
    bool appliedValid_ = false;
    uint32_t lightsEnabled_ = 0;
    size_t firstRefused_ = SIZE_MAX;
};
