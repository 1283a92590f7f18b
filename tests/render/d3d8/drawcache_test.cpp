// The dynamic vertex-buffer ring, the one-entry caches, transforms, the
// material and lights: what reaches the device and when.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/render/d3d8/driver_fixture.h"

namespace {

// Lock flags are compared as whole words, so the no-system-lock bit belongs in both constants.
// Discard lets the driver supply fresh memory; no-overwrite promises not to touch bytes that
// earlier draws may still be reading.
constexpr DWORD kDiscard = D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK;
constexpr DWORD kNoOverwrite = D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK;

class DrawCaches : public DriverTest {
protected:
    // Must run before a test touches rec_, which is null until then. Recording begins after the
    // engine has started, so the buffers the ring makes at start are not among the recorded calls.
    // A test that needs another adapter profile sets it before calling this.
    void StartRecording()
    {
        OpenAndStart();
        rec_ = Record();
    }

    // What one lock produced. The offset is in bytes and the base in vertices, so offset equals
    // base times stride.
    struct Lock {
        IDirect3DVertexBuffer8* buffer = nullptr;
        std::uint32_t base = 0;
        std::uint32_t offset = 0;
        std::uint32_t flags = 0;
        std::uint32_t slot = 0;
    };
    // Locks and at once unlocks, writing no vertices, because only the placement matters here.
    // Flags and offset come from the newest lock the recorder holds and stay 0 if it holds none.
    Lock LockRing(std::uint32_t stride, std::uint32_t count)
    {
        Lock l;
        void* data = nullptr;
        EXPECT_EQ(GrD3D8DynamicVertexBufferLock(stride, count, &l.buffer, &data, &l.base), 1);
        if (l.buffer) {
            GrD3D8DynamicVertexBufferUnlock(l.buffer);
        }
        if (!rec_->lockFlags.empty()) {
            l.flags = rec_->lockFlags.back();
            l.offset = rec_->lockOffsets.back();
        }
        // Read after the lock, since the lock itself may move the ring on to another slot.
        l.slot = grD3D8.sharedIndex;
        return l;
    }

    RecordingDevice* rec_ = nullptr;
};

TEST_F(DrawCaches, RingLocksAppendWithoutOverwriteThenDiscardOnWrap)
{
    StartRecording();
    IDirect3DVertexBuffer8* slots[4];
    for (int i = 0; i < 4; ++i) {
        slots[i] = grD3D8.shared[i].buffer;
        ASSERT_NE(slots[i], nullptr);
    }
    const std::uint32_t big = 260000; // fits an empty 256 KB slot, never two in one

    struct Step {
        std::uint32_t stride, count;
        std::uint32_t slot, offset, base, flags;
    };
    // The steps depend on their order, each starting from the state the last one left. Step 1 ends
    // at 3216 + 240 = 3456, and 3456 + 260000 exceeds 262144, so step 2 must leave slot 0. In step
    // 5, 260000 / 8 gives base 32500 with no rounding.
    const Step steps[] = {
        {32, 100, 0, 0, 0, kDiscard},         // 3200 bytes
        {24, 10, 0, 3216, 134, kNoOverwrite}, // rounded up to a whole vertex: 134 * 24
        {4, big / 4, 1, 0, 0, kDiscard},      // slot 0 cannot hold it: the empty slot 1
        {4, big / 4, 2, 0, 0, kDiscard},        {4, big / 4, 3, 0, 0, kDiscard},
        {8, 2, 3, 260000, 32500, kNoOverwrite}, // small: still fits the slot in use
        {4, big / 4, 0, 0, 0, kDiscard},        // fits nowhere: the ring wraps to slot 0
    };
    for (std::size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        const Step& s = steps[i];
        const Lock l = LockRing(s.stride, s.count);
        EXPECT_EQ(l.slot, s.slot) << "step " << i;
        EXPECT_EQ(l.buffer, slots[s.slot]) << "step " << i;
        EXPECT_EQ(l.offset, s.offset) << "step " << i;
        EXPECT_EQ(l.base, s.base) << "step " << i;
        EXPECT_EQ(l.flags, s.flags) << "step " << i;
    }
    // Small vertices fit the start of slot 0's free space again; a big one
    // moves the ring on to slot 1, started afresh.
    const Lock small = LockRing(16, 1);
    // The wrap restarted slot 0 and filled it to 260000 bytes. That is 16250 whole vertices of 16
    // bytes, so the offset needs no rounding up.
    EXPECT_EQ(small.slot, 0u);
    EXPECT_EQ(small.offset, 260000u);
    EXPECT_EQ(small.flags, kNoOverwrite);
    const Lock again = LockRing(4, big / 4);
    EXPECT_EQ(again.slot, 1u);
    EXPECT_EQ(again.offset, 0u);
    EXPECT_EQ(again.flags, kDiscard);
    // Moving between slots and wrapping reuse the four existing buffers; discarding a slot does
    // not create a new one.
    EXPECT_TRUE(rec_->Calls("createvb").empty());
}

TEST_F(DrawCaches, OversizeLockReplacesTheSlotWithAnExactBuffer)
{
    StartRecording();
    IDirect3DVertexBuffer8* old = grD3D8.shared[0].buffer;
    // The extra 64 bytes push the request past what a slot can hold, while keeping the size a
    // multiple of the 32-byte stride. With 256 KB slots this is 262208 bytes, or exactly 8194
    // vertices, so the division below loses nothing.
    const std::uint32_t size = kGrD3D8SharedBufferSize + 64;
    const Lock l = LockRing(32, size / 32);
    EXPECT_NE(l.buffer, old);
    EXPECT_EQ(l.buffer, grD3D8.shared[l.slot].buffer);
    EXPECT_EQ(grD3D8.shared[l.slot].size, size);
    // The request fills the new buffer to its last byte, so the slot has no room left for an
    // appended lock.
    EXPECT_EQ(grD3D8.shared[l.slot].offset, size);
    EXPECT_EQ(l.offset, 0u);
    EXPECT_EQ(l.flags, kDiscard);
    const auto created = rec_->Calls("createvb");
    ASSERT_EQ(created.size(), 1u);
    // For a buffer creation the recorder keeps the size in a, the pool in b and the usage in c.
    EXPECT_EQ(created[0].a, size);
    EXPECT_EQ(created[0].b, D3DPOOL_DEFAULT);
    EXPECT_EQ(created[0].c, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC);

    // The old slot's record was the largest free one: it carries the new
    // buffer, so the list still holds one record per slot, all in use.
    int records = 0;
    // A fifth record here would mean the replaced slot's record was left behind in the list
    // instead of being taken over.
    for (const GrD3D8DynamicVertexBuffer* r = grD3D8.dynamicBuffers; r; r = r->next) {
        ++records;
        EXPECT_EQ(r->used, 1u);
    }
    EXPECT_EQ(records, 4);
}

TEST_F(DrawCaches, SoftwareVertexProcessingAlwaysLocksTheOneSlotFromItsStart)
{
    D3D8AdapterProfile p = TestProfile();
    // Clearing the device capabilities removes hardware transform and lighting. The profile has to
    // be in place before the engine starts and sets up its device.
    p.caps.DevCaps = 0;
    D3D8_SetAdapterProfile(p);
    StartRecording();
    EXPECT_EQ(rec_->Calls("createvb").size(), 0u);
    // Three locks of 160 bytes would easily fit one after another, at 0, 160 and 320. Here each
    // one discards and begins at 0 instead, and the ring never leaves slot 0.
    for (int i = 0; i < 3; ++i) {
        const Lock l = LockRing(16, 10);
        EXPECT_EQ(l.slot, 0u);
        EXPECT_EQ(l.offset, 0u);
        EXPECT_EQ(l.base, 0u);
        EXPECT_EQ(l.flags, kDiscard);
    }
}

TEST_F(DrawCaches, DynamicBuffersAreReusedByShapeAndOwnersForgotten)
{
    StartRecording();
    IDirect3DVertexBuffer8* a = nullptr;
    IDirect3DVertexBuffer8* b = nullptr;
    // The address of the owner's variable goes in, not just a place for the result: later calls
    // write through it to clear or refill the pointer. The variable must therefore outlive the
    // buffer's time in use.
    ASSERT_EQ(GrD3D8DynamicVertexBufferCreate(D3DFVF_XYZ, 1200, &a), 1);
    ASSERT_EQ(GrD3D8DynamicVertexBufferDestroy(a), 1);
    ASSERT_EQ(GrD3D8DynamicVertexBufferCreate(D3DFVF_XYZ, 1200, &b), 1);
    // Destroy only marks the record free and keeps its device buffer, so a request with the same
    // format and size gets the same pointer back without a second creation.
    EXPECT_EQ(a, b);
    EXPECT_EQ(rec_->Calls("createvb").size(), 1u);

    // Another shape takes the largest free record and gets a new buffer.
    GrD3D8DynamicVertexBufferDestroy(b);
    IDirect3DVertexBuffer8* c = nullptr;
    ASSERT_EQ(GrD3D8DynamicVertexBufferCreate(D3DFVF_XYZ | D3DFVF_DIFFUSE, 64, &c), 1);
    EXPECT_EQ(rec_->Calls("createvb").size(), 2u);
    // A null buffer is refused with 0 and does no harm to the list.
    EXPECT_EQ(GrD3D8DynamicVertexBufferDestroy(nullptr), 0);

    // Stop gives every buffer back and clears the owner's word.
    ASSERT_EQ(GrEngineStop(), 1);
    // Stop was never handed c; it reached the variable through the address given at creation.
    EXPECT_EQ(c, nullptr);
}

TEST_F(DrawCaches, DefaultPoolBuffersAreGivenBackAndRebuiltAroundAReset)
{
    StartRecording();
    IDirect3DVertexBuffer8* mine = nullptr;
    ASSERT_EQ(GrD3D8DynamicVertexBufferCreate(D3DFVF_XYZ, 480, &mine), 1);
    // The ring gives its slots up first, which returns their buffers to the dynamic list as free
    // records. The release of that list below then covers them together with the test's own
    // buffer.
    GrD3D8SharedVertexBuffersRelease();
    for (const GrD3D8SharedBuffer& slot : grD3D8.shared) {
        EXPECT_EQ(slot.buffer, nullptr);
        EXPECT_EQ(slot.size, 0u);
    }
    GrD3D8DynamicVertexBuffersRelease();
    EXPECT_EQ(mine, nullptr); // the owner's word is cleared with the buffer
    // Emptied here so that the creation counts below cover the rebuilding alone.
    rec_->calls.clear();

    // Restore recreates each buffer from the size and format kept in its record, then writes the
    // new pointer into the owner's variable, so the owner need not ask again.
    ASSERT_EQ(GrD3D8DynamicVertexBuffersRestore(), 1);
    ASSERT_NE(mine, nullptr);
    D3DVERTEXBUFFER_DESC desc{};
    mine->GetDesc(&desc);
    EXPECT_EQ(desc.Size, 480u);
    EXPECT_EQ(desc.FVF, D3DFVF_XYZ);
    // Every record gets a buffer again, the ring's four free ones included,
    // so the ring is then rebuilt from them without new buffers.
    EXPECT_EQ(rec_->Calls("createvb").size(), 5u);
    // This has to follow the restore of the dynamic list. The four free records then already have
    // buffers to hand out, which is why the count stays at 5: one for the test and four for the
    // ring.
    ASSERT_EQ(GrD3D8SharedVertexBuffersCreate(), 1);
    EXPECT_EQ(rec_->Calls("createvb").size(), 5u);
    for (const GrD3D8SharedBuffer& slot : grD3D8.shared) {
        EXPECT_NE(slot.buffer, nullptr);
    }
}

TEST_F(DrawCaches, PixelShaderRefusedByTheDeviceIsNotKept)
{
    StartRecording();
    const DWORD tokens[] = {0xFFFF0200u, 0x0000FFFFu}; // ps 2.0: more than the device offers
    DWORD handle = 0;
    EXPECT_EQ(GrD3D8CreatePixelShader(tokens, &handle), 0);
    // A refused shader leaves no record behind, so a later restore will not try to create it
    // again.
    EXPECT_EQ(grD3D8.pixelShaders, nullptr);
    GrD3D8PixelShadersRelease();
    EXPECT_EQ(grD3D8.vertexShader, 0xFFFFFFFFu);
    // With an empty shader list, restoring has nothing to do and still reports success.
    EXPECT_EQ(GrD3D8PixelShadersRestore(), 1);
}

TEST_F(DrawCaches, ShadersStreamsAndIndicesAreSentOnlyWhenNew)
{
    StartRecording();
    IDirect3DVertexBuffer8* vb = grD3D8.shared[0].buffer;
    EXPECT_EQ(GrD3D8SetVertexShader(D3DFVF_XYZ), 1);
    EXPECT_EQ(GrD3D8SetVertexShader(D3DFVF_XYZ), 1);
    // Of the three stream calls two reach the device: the first, and the one whose stride changes
    // from 12 to 16. The middle call matches the cached buffer and stride, so it is dropped
    // although it names stream 1.
    EXPECT_EQ(GrD3D8SetStreamSource(0, vb, 12), 1);
    EXPECT_EQ(GrD3D8SetStreamSource(1, vb, 12), 1); // the stream number is not compared
    EXPECT_EQ(GrD3D8SetStreamSource(0, vb, 16), 1);
    IDirect3DIndexBuffer8* ib = nullptr;
    ASSERT_EQ(GrD3D8IndexBufferCreate(6, &ib), 1);
    EXPECT_EQ(GrD3D8SetIndices(ib, 0), 1);
    EXPECT_EQ(GrD3D8SetIndices(ib, 0), 1);
    // The base vertex is part of what the index cache compares, so the same buffer with base 4 is
    // sent again.
    EXPECT_EQ(GrD3D8SetIndices(ib, 4), 1);
    EXPECT_EQ(rec_->Calls("vs").size(), 1u);
    EXPECT_EQ(rec_->Calls("stream").size(), 2u);
    EXPECT_EQ(rec_->Calls("indices").size(), 2u);

    // A failed shader call forgets the cached handle, so the next call goes out.
    rec_->failNext = D3DERR_INVALIDCALL;
    EXPECT_EQ(GrD3D8SetVertexShader(D3DFVF_XYZRHW), 0);
    EXPECT_EQ(GrD3D8SetVertexShader(D3DFVF_XYZRHW), 1);
    // One call from the start of the test, the failed one, which is recorded too, and the retry.
    // Had the failed handle stayed cached, the retry would have been dropped and the device left
    // without the shader.
    EXPECT_EQ(rec_->Calls("vs").size(), 3u);

    // Unbinds the buffer before the test lets go of it, so the cache does not go on holding a
    // pointer to a released object.
    GrD3D8SetIndices(nullptr, 0);
    ib->Release();
}

TEST_F(DrawCaches, PrimitiveCountsByType)
{
    // Lists divide by 2 or 3, a line strip gives n - 1, and triangle strips and fans give n - 2.
    // Point lists count 0 when indexed, as Direct3D 8 cannot draw them that way. A strip of one
    // vertex must give 0, not an unsigned wrap from 1 - 2, and the unknown type 7 also gives 0.
    const struct {
        D3DPRIMITIVETYPE type;
        std::uint32_t count;
        std::uint32_t plain, indexed;
    } cases[] = {
        {D3DPT_POINTLIST, 5, 5, 0},     {D3DPT_LINELIST, 6, 3, 3},
        {D3DPT_LINESTRIP, 6, 5, 5},     {D3DPT_TRIANGLELIST, 9, 3, 3},
        {D3DPT_TRIANGLESTRIP, 6, 4, 4}, {D3DPT_TRIANGLEFAN, 6, 4, 4},
        {D3DPT_TRIANGLESTRIP, 1, 0, 0}, {7, 6, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GrD3D8PrimitiveCount(c.type, c.count, false), c.plain) << c.type << " x " << c.count;
        EXPECT_EQ(GrD3D8PrimitiveCount(c.type, c.count, true), c.indexed) << c.type << " x " << c.count;
    }
}

TEST_F(DrawCaches, TransformsAreSentWhenTheyChange)
{
    StartRecording();
    D3DMATRIX m{};
    // The last diagonal element is 2 as well, so the matrix differs from the identity in all four
    // rows.
    for (int i = 0; i < 4; ++i) {
        m.m[i][i] = 2.0f;
    }
    EXPECT_EQ(GrD3D8SetTransform(D3DTS_VIEW, &m), 1);
    EXPECT_EQ(GrD3D8SetTransform(D3DTS_VIEW, &m), 1);
    EXPECT_EQ(GrD3D8SetTransform(D3DTS_WORLD, nullptr), 1); // the cache starts with the identity
    EXPECT_EQ(rec_->Calls("transform").size(), 1u);
    D3DMATRIX back{};
    GrD3D8GetTransform(D3DTS_VIEW, &back);
    EXPECT_EQ(std::memcmp(&back, &m, sizeof m), 0);
    // No projection was set, so this reads back the identity the cache starts with.
    GrD3D8GetTransform(D3DTS_PROJECTION, &back);
    EXPECT_EQ(back.m[3][3], 1.0f);
    EXPECT_EQ(back.m[0][1], 0.0f);

    // World from library rows: the fourth column becomes (0, 0, 0, 1).
    const float rows[16] = {1, 0, 0, 99, 0, 1, 0, 99, 0, 0, 1, 99, 5, 6, 7, 99};
    EXPECT_EQ(GrD3D8SetTransformWorldRows(rows, false), 1);
    EXPECT_EQ(GrD3D8SetTransformWorldRows(rows, false), 1);
    GrD3D8GetTransform(D3DTS_WORLD, &back);
    EXPECT_EQ(back.m[3][0], 5.0f);
    EXPECT_EQ(back.m[3][2], 7.0f);
    EXPECT_EQ(back.m[0][3], 0.0f);
    EXPECT_EQ(back.m[3][3], 1.0f);
    EXPECT_EQ(rec_->Calls("transform").size(), 2u);
    EXPECT_EQ(GrD3D8SetTransformWorldRows(rows, true), 1); // flagged identity
    EXPECT_EQ(GrD3D8SetTransformWorldRows(nullptr, false), 1);
    // The flagged call is sent because the world still held the move by (5, 6, 7). The null that
    // follows means identity too, matches the cache and is dropped, leaving three: the view, the
    // move and the identity.
    EXPECT_EQ(rec_->Calls("transform").size(), 3u);
    EXPECT_EQ(grD3D8.worldIsIdentity, 1u);
}

// Compares within a small tolerance because products such as 128 * 0.8 / 255 can round differently
// depending on the order of the operations.
bool Near(const D3DCOLORVALUE& c, float r, float g, float b, float a)
{
    return std::fabs(c.r - r) < 1e-6f && std::fabs(c.g - g) < 1e-6f && std::fabs(c.b - b) < 1e-6f &&
           std::fabs(c.a - a) < 1e-6f;
}

TEST_F(DrawCaches, MaterialFromSurfacePropertiesAndColour)
{
    StartRecording();
    // Has to come before the materials, since it is a factor in their ambient values: red 0.5
    // times the ambient coefficient 0.5 gives the 0.25 below.
    GrD3D8SetAmbientColor(0.5f, 0.25f, 1.0f);
    // The expected values show the order: ambient 0.5, specular 0.3, diffuse 0.8. The specular
    // coefficient appears in none of the results, where specular stays black.
    const GrD3D8SurfaceProperties props = {0.5f, 0.3f, 0.8f};
    struct Case {
        const char* name;
        std::uint8_t colour[4];
        int modulate;
        float diffuse[4];
        float ambient[4];
    };
    // In the modulated case green diffuse is 128 * 0.8 / 255, about 0.402, and alpha is 51 / 255 =
    // 0.2. The unmodulated case ignores that same alpha and stays at 1. The order matters: white
    // directly follows plain and gives an identical material.
    const Case cases[] = {
        // Not modulated: diffuse grey of kd, ambient colour times ka.
        {"plain", {255, 128, 0, 51}, 0, {0.8f, 0.8f, 0.8f, 1.0f}, {0.25f, 0.125f, 0.5f, 1.0f}},
        // Opaque white counts as not modulated.
        {"white", {255, 255, 255, 255}, 1, {0.8f, 0.8f, 0.8f, 1.0f}, {0.25f, 0.125f, 0.5f, 1.0f}},
        // Modulated: colour / 255 times kd; ambient colour times colour times ka / 255.
        {"modulated",
         {255, 128, 0, 51},
         1,
         {0.8f, 128.0f * 0.8f / 255.0f, 0.0f, 0.2f},
         {0.25f, 128.0f * 0.25f * 0.5f / 255.0f, 0.0f, 0.2f}},
    };
    for (const Case& c : cases) {
        rec_->calls.clear();
        ASSERT_EQ(GrD3D8SetSurfaceProperties(&props, c.colour, c.modulate), 1) << c.name;
        D3DMATERIAL8 m{};
        // Reads what the device holds instead of the recorded call, so the check also works for a
        // case whose material was not sent.
        grD3D8.device->GetMaterial(&m);
        EXPECT_TRUE(Near(m.Diffuse, c.diffuse[0], c.diffuse[1], c.diffuse[2], c.diffuse[3])) << c.name;
        EXPECT_TRUE(Near(m.Ambient, c.ambient[0], c.ambient[1], c.ambient[2], c.ambient[3])) << c.name;
        EXPECT_TRUE(Near(m.Specular, 0, 0, 0, 1)) << c.name;
        EXPECT_TRUE(Near(m.Emissive, 0, 0, 0, 1)) << c.name;
        EXPECT_EQ(m.Power, 0.0f) << c.name;
        // The same material again is not sent.
        GrD3D8SetSurfaceProperties(&props, c.colour, c.modulate);
        // The white case expects no call at all, because the plain case before it left the same
        // material in the cache. The other two send once, and their repeat is dropped.
        EXPECT_EQ(rec_->Calls("material").size(), c.name[0] == 'w' ? 0u : 1u) << c.name;
    }
    GrD3D8SetAmbientColor(0.0f, 0.0f, 0.0f);
}

D3DLIGHT8 SpotLight()
{
    // Specular, ambient and the higher attenuations stay 0, which lets the cases below change them
    // to something different. Theta must not exceed phi for a valid spot cone.
    D3DLIGHT8 l{};
    l.Type = D3DLIGHT_SPOT;
    l.Diffuse = {1, 1, 1, 1};
    l.Position = {1, 2, 3};
    l.Direction = {0, 0, 1};
    l.Range = 10;
    l.Falloff = 1;
    l.Attenuation0 = 1;
    l.Theta = 0.5f;
    l.Phi = 1.0f;
    return l;
}

TEST_F(DrawCaches, ALightIsSentAgainWhenAnyFieldItUsesChanges)
{
    StartRecording();
    const D3DLIGHT8 base = SpotLight();
    ASSERT_EQ(GrD3D8SetLight(0, &base), 1);
    ASSERT_EQ(GrD3D8SetLight(0, &base), 1);
    EXPECT_EQ(rec_->Calls("light").size(), 1u);

    struct Case {
        const char* name;
        void (*change)(D3DLIGHT8&);
    };
    // Each case changes one field to a value different from the base light. A field missing from
    // the comparison would show up as a light that is not sent. The cone changes still keep theta
    // below phi.
    const Case cases[] = {
        {"diffuse", [](D3DLIGHT8& l) { l.Diffuse.g = 0.5f; }},
        {"specular", [](D3DLIGHT8& l) { l.Specular.r = 0.5f; }},
        {"ambient", [](D3DLIGHT8& l) { l.Ambient.b = 0.5f; }},
        {"attenuation 0", [](D3DLIGHT8& l) { l.Attenuation0 = 0.5f; }},
        {"attenuation 1", [](D3DLIGHT8& l) { l.Attenuation1 = 0.5f; }},
        {"attenuation 2", [](D3DLIGHT8& l) { l.Attenuation2 = 0.5f; }},
        {"falloff", [](D3DLIGHT8& l) { l.Falloff = 2.0f; }},
        {"position", [](D3DLIGHT8& l) { l.Position.y = 7.0f; }},
        {"direction", [](D3DLIGHT8& l) { l.Direction.x = 1.0f; }},
        {"range", [](D3DLIGHT8& l) { l.Range = 20.0f; }},
        {"theta", [](D3DLIGHT8& l) { l.Theta = 0.25f; }},
        {"phi", [](D3DLIGHT8& l) { l.Phi = 0.75f; }},
        {"type", [](D3DLIGHT8& l) { l.Type = D3DLIGHT_POINT; }},
    };
    for (const Case& c : cases) {
        rec_->calls.clear();
        D3DLIGHT8 changed = base;
        c.change(changed);
        ASSERT_EQ(GrD3D8SetLight(0, &changed), 1) << c.name;
        EXPECT_EQ(rec_->Calls("light").size(), 1u) << c.name;
        D3DLIGHT8 onDevice{};
        grD3D8.device->GetLight(0, &onDevice);
        // Comparing raw bytes is valid here because the structure consists of four-byte fields
        // without padding, and it also proves the other fields arrived unchanged.
        EXPECT_EQ(std::memcmp(&onDevice, &changed, sizeof changed), 0) << c.name;
        // Puts the base light back in the cache, so the next case differs from it in one field
        // only. The call this sends is wiped by the clear at the top of the loop.
        GrD3D8SetLight(0, &base);
    }

    // A directional light ignores where it sits.
    D3DLIGHT8 sun{};
    sun.Type = D3DLIGHT_DIRECTIONAL;
    sun.Direction = {0, -1, 0};
    GrD3D8SetLight(1, &sun);
    rec_->calls.clear();
    sun.Position = {4, 4, 4};
    GrD3D8SetLight(1, &sun);
    EXPECT_TRUE(rec_->Calls("light").empty());
}

TEST_F(DrawCaches, LightsGrowDisabledAndEnableOnlyOnChange)
{
    StartRecording();
    const D3DLIGHT8 l = SpotLight();
    EXPECT_EQ(GrD3D8EnableLight(0, 1), 0); // no light yet
    ASSERT_EQ(GrD3D8SetLight(2, &l), 1);
    // Setting index 2 in an empty table grows it to 3, so lights 0 and 1 come into being as well
    // without having been set.
    EXPECT_EQ(grD3D8.numLights, 3);
    EXPECT_EQ(GrD3D8EnableLight(2, 0), 1); // new lights start disabled
    EXPECT_EQ(GrD3D8EnableLight(2, 1), 1);
    EXPECT_EQ(GrD3D8EnableLight(2, 1), 1);
    // Index 3 is just past the table. Enabling does not grow it as setting a light does; it fails.
    EXPECT_EQ(GrD3D8EnableLight(3, 1), 0);
    const auto enables = rec_->Calls("lightenable");
    // Of the three accepted enable calls only the change from off to on is sent. The recorder
    // holds the light index in a and the new state in b.
    ASSERT_EQ(enables.size(), 1u);
    EXPECT_EQ(enables[0].a, 2u);
    EXPECT_EQ(enables[0].b, 1u);

    // After a reset every light goes out again with its enable.
    rec_->calls.clear();
    EXPECT_EQ(GrD3D8LightsRestore(), 1);
    // Lights 0 and 1 are included although the test never set them. The enables follow in index
    // order, so the last entry is the one that is on.
    EXPECT_EQ(rec_->Calls("light").size(), 3u);
    const auto again = rec_->Calls("lightenable");
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[2].b, 1u);
    EXPECT_EQ(again[0].b, 0u);
}

TEST_F(DrawCaches, DrawsFlushFirstAndCountPrimitives)
{
    StartRecording();
    GrD3D8SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    IDirect3DVertexBuffer8* vb = nullptr;
    void* data = nullptr;
    std::uint32_t base = 0;
    // Six vertices of 20 bytes make the 120 bytes cleared below: 16 for the transformed position
    // and 4 for the diffuse colour, matching the shader format set afterwards.
    ASSERT_EQ(GrD3D8DynamicVertexBufferLock(20, 6, &vb, &data, &base), 1);
    std::memset(data, 0, 120);
    GrD3D8DynamicVertexBufferUnlock(vb);
    GrD3D8SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    GrD3D8SetStreamSource(0, vb, 20);
    // The base from the lock serves as the start vertex, since the ring may have placed the data
    // anywhere in the buffer.
    EXPECT_EQ(GrD3D8DrawPrimitive(D3DPT_TRIANGLESTRIP, base, 6), 1);
    ASSERT_GE(rec_->calls.size(), 2u);
    std::size_t rs = 0, draw = 0;
    // Keeps the position of the last call of each kind, so a render state sent after the draw
    // would fail the comparison.
    for (std::size_t i = 0; i < rec_->calls.size(); ++i) {
        if (rec_->calls[i].what == "rs") {
            rs = i;
        }
        if (rec_->calls[i].what == "draw") {
            draw = i;
        }
    }
    EXPECT_LT(rs, draw);
    // The recorder's b holds the primitive count, not the vertex count: a strip of 6 vertices
    // gives 6 - 2 = 4 triangles.
    EXPECT_EQ(rec_->calls[draw].b, 4u);
}

} // namespace

namespace {

// A matrix with rows right (0, 1, 0), up (-1, 0, 0), at (0, 0, 2), pos (1, 2, 3):
// a quarter turn about z, z doubled, then a move.
GrMatrix Turn()
{
    // The flags stay 0, so the matrix is not taken for an identity. Its turn is not symmetric, so
    // swapped rows and columns would change the results.
    GrMatrix m{};
    m.right = {0, 1, 0};
    m.up = {-1, 0, 0};
    m.at = {0, 0, 2};
    m.pos = {1, 2, 3};
    return m;
}

TEST(MathsRoutines, PointsAndVectorsByHand)
{
    const GrMatrix m = Turn();
    const GrV3d in[2] = {{1, 0, 0}, {2, 3, 4}};
    GrV3d out[2];
    // (2, 3, 4): 2 * right + 3 * up + 4 * at = (-3, 2, 8); plus pos (1, 2, 3).
    GrD3D8X87TransformPoints(out, in, 2, &m);
    // The point (1, 0, 0) picks out the right row, (0, 1, 0), and adding pos gives (1, 3, 3).
    // Exact comparison works because these are small whole numbers.
    EXPECT_EQ(out[0].x, 1.0f);
    EXPECT_EQ(out[0].y, 3.0f);
    EXPECT_EQ(out[0].z, 3.0f);
    EXPECT_EQ(out[1].x, -2.0f);
    EXPECT_EQ(out[1].y, 4.0f);
    EXPECT_EQ(out[1].z, 11.0f);
    // Vectors go through the same rows but leave out pos, so the second one stays at (-3, 2, 8).
    GrD3D8X87TransformVectors(out, in, 2, &m);
    EXPECT_EQ(out[1].x, -3.0f);
    EXPECT_EQ(out[1].y, 2.0f);
    EXPECT_EQ(out[1].z, 8.0f);
    // In place, and a count of 0 touches nothing.
    GrV3d same[1] = {{2, 3, 4}};
    // With source and destination the same, the routine has to read all three components of a
    // point before it writes any.
    GrD3D8X87TransformPoints(same, same, 1, &m);
    EXPECT_EQ(same[0].z, 11.0f);
    GrD3D8X87TransformPoints(same, in, 0, &m);
    // Had a point been processed, the first input would have left 3 here instead of 11.
    EXPECT_EQ(same[0].z, 11.0f);
}

TEST(MathsRoutines, ProductAppliesAThenBAndKeepsTheFlagsWord)
{
    const GrMatrix a = Turn();
    GrMatrix b{};
    b.right = {2, 0, 0};
    b.up = {0, 1, 0};
    b.at = {0, 0, 1};
    b.pos = {10, 0, 0};
    GrMatrix out{};
    // Set beforehand to show that the product writes the rows and leaves the destination's flags
    // alone.
    out.flags = 0x1234;
    GrD3D8X87MatrixMultiply(&out, &a, &b);
    // Rows of a through b's 3x3 part (x doubled); a's pos also gets b's pos.
    EXPECT_EQ(out.right.x, 0.0f);
    EXPECT_EQ(out.right.y, 1.0f);
    EXPECT_EQ(out.up.x, -2.0f);
    EXPECT_EQ(out.at.z, 2.0f);
    // The pos of a, (1, 2, 3), becomes (2, 2, 3) through b and then (12, 2, 3) with b's move.
    // Multiplying the other way round would give (1, 12, 3), so this pins down the order.
    EXPECT_EQ(out.pos.x, 12.0f);
    EXPECT_EQ(out.pos.y, 2.0f);
    EXPECT_EQ(out.pos.z, 3.0f);
    EXPECT_EQ(out.flags, 0x1234u);
}

TEST_F(DrawCaches, WorldFromALibraryMatrix)
{
    StartRecording();
    GrMatrix m = Turn();
    EXPECT_EQ(GrD3D8SetTransformWorld(&m), 1);
    D3DMATRIX back{};
    GrD3D8GetTransform(D3DTS_WORLD, &back);
    EXPECT_EQ(back.m[1][0], -1.0f);
    EXPECT_EQ(back.m[3][1], 2.0f);
    EXPECT_EQ(back.m[0][3], 0.0f);
    EXPECT_EQ(back.m[3][3], 1.0f);
    // The rows still hold the turn, so reading back an identity shows that the flag alone decided.
    m.flags = grMATRIXIDENTITY; // the flag wins over the contents
    EXPECT_EQ(GrD3D8SetTransformWorld(&m), 1);
    GrD3D8GetTransform(D3DTS_WORLD, &back);
    EXPECT_EQ(back.m[1][0], 0.0f);
    EXPECT_EQ(back.m[1][1], 1.0f);
    EXPECT_EQ(GrD3D8SetTransformWorld(nullptr), 1);
    // The turn and the flagged identity are sent; the null matrix means identity again and is
    // dropped.
    EXPECT_EQ(rec_->Calls("transform").size(), 2u);
}

} // namespace

namespace {

// The unit cube around the origin as a frustum: six outward planes at distance 1.
GrCamera CubeFrustum()
{
    GrCamera c{};
    const GrV3d normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // A plane's inner side is where the dot product with its normal is at most 1. Each closest
    // flag records the sign of the normal on that axis, with a zero component counted as positive;
    // they must agree with the normals, as the box test relies on them to choose a corner.
    for (int i = 0; i < 6; ++i) {
        GrFrustumPlane& p = c.frustumPlanes[i];
        p.plane.normal = normals[i];
        p.plane.distance = 1.0f;
        p.closestX = normals[i].x >= 0 ? 1 : 0;
        p.closestY = normals[i].y >= 0 ? 1 : 0;
        p.closestZ = normals[i].z >= 0 ? 1 : 0;
    }
    return c;
}

TEST(Frustum, SpheresAndBoxesWhollyInside)
{
    const GrCamera cam = CubeFrustum();
    // A sphere is inside when centre distance plus radius does not pass the plane: 0.5 + 0.5 = 1
    // still counts, 0.6 + 0.5 = 1.1 does not. Crossing and wholly outside both give 0.
    const struct {
        const char* name;
        GrSphere sphere;
        int inside;
    } spheres[] = {
        {"small at centre", {{0, 0, 0}, 0.5f}, 1},
        {"touching a face", {{0.5f, 0, 0}, 0.5f}, 1},
        {"crossing a face", {{0.6f, 0, 0}, 0.5f}, 0},
        {"outside", {{3, 0, 0}, 0.5f}, 0},
    };
    for (const auto& s : spheres) {
        EXPECT_EQ(GrD3D8CameraIsSphereFullyInsideFrustum(&cam, &s.sphere), s.inside) << s.name;
    }
    // The first corner holds the maxima and the second the minima. The +x case fails on its
    // maximum of 1.5, the -y case on its minimum of -1.5, so both corners get tested.
    const struct {
        const char* name;
        GrBBox box;
        int inside;
    } boxes[] = {
        {"inside", {{0.5f, 0.5f, 0.5f}, {-0.5f, -0.5f, -0.5f}}, 1},
        {"straddling +x", {{1.5f, 0.5f, 0.5f}, {0.5f, -0.5f, -0.5f}}, 0},
        {"straddling -y", {{0.5f, 0.5f, 0.5f}, {-0.5f, -1.5f, -0.5f}}, 0},
        {"outside", {{5, 5, 5}, {4, 4, 4}}, 0},
    };
    for (const auto& b : boxes) {
        EXPECT_EQ(GrD3D8CameraIsBBoxFullyInsideFrustum(&cam, &b.box), b.inside) << b.name;
    }
}

} // namespace
