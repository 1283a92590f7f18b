/*
 * Keeps one ordered log of Direct3D 8 calls as small tagged records, passes the calls on to a real
 * device, and lets a test make chosen ones fail. A test sets the failure fields, runs the driver
 * against the device, then reads the public vectors. The failure counters stop a call before it
 * reaches the real device, while failNext replaces a result after the real call has run. Vertex
 * buffers go out as wrappers that append to vectors owned by the device, so the device must
 * outlive every Lock made through them. When a wrapper comes back in SetStreamSource it is swapped
 * for the real buffer, so the real device sees only its own object.
 */
#pragma once
// A device that forwards every call to the software device and writes down
// the state-changing ones, so tests can see what the driver actually sends.
// Vertex buffers it creates are wrapped too, to record their lock flags.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/d3d8/d3d8.h"

// One logged call. The meaning of a, b and c depends on the tag and does not always follow the
// argument order of the API: a draw stores type, count, start, although DrawPrimitive takes type,
// start, count. ValidateDevice is logged too, under "validate".
struct DeviceCall {
    std::string what;    // "rs", "tss", "texture", "transform", "material", "light", "lightenable",
                         // "vs", "ps", "stream", "indices", "draw", "drawindexed", "palette", "createvb",
                         // "reset", "clear", "present", "drawup", "drawindexedup"
    std::uint32_t a = 0; // state / stage / index / primitive type
    std::uint32_t b = 0; // type / value / count
    std::uint32_t c = 0; // value (texture-stage states)
    // Holds the texture, buffer, index buffer or user vertex pointer of the call, and null for
    // other tags. No reference is taken, so after the call use it to compare identity, not to read
    // through.
    const void* p = nullptr;
};

class RecordingVertexBuffer final : public IDirect3DVertexBuffer8 {
public:
    // Takes over the single reference that CreateVertexBuffer returned for the real buffer, which
    // is why there is no AddRef here. The two vectors are borrowed.
    RecordingVertexBuffer(IDirect3DVertexBuffer8* real, std::vector<std::uint32_t>* lockFlags,
                          std::vector<std::uint32_t>* lockOffsets)
        : real_(real), lockFlags_(lockFlags), lockOffsets_(lockOffsets)
    {
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        // The count is copied to a local because refs_ no longer exists after delete this, yet the
        // result must still be returned.
        ULONG left = --refs_;
        if (left == 0) {
            real_->Release();
            delete this;
        }
        return left;
    }
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override
    {
        // Logged before forwarding, so a Lock that the real buffer refuses still leaves an entry.
        // The size is not kept.
        lockFlags_->push_back(flags);
        lockOffsets_->push_back(offset);
        return real_->Lock(offset, size, data, flags);
    }
    HRESULT Unlock() override { return real_->Unlock(); }
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override { return real_->GetDesc(desc); }
    // Returns the pointer without adding a reference, so it is good only while the wrapper is
    // alive.
    IDirect3DVertexBuffer8* Real() const { return real_; }

private:
    // Private, so the wrapper can only be destroyed through Release and has to be created with
    // new.
    ~RecordingVertexBuffer() override = default;
    IDirect3DVertexBuffer8* real_;
    std::vector<std::uint32_t>* lockFlags_;
    std::vector<std::uint32_t>* lockOffsets_;
    // Starts at one: the creator of the wrapper owns that reference and gives it up with Release.
    ULONG refs_ = 1;
};

class RecordingDevice final : public IDirect3DDevice8 {
public:
    // Takes over the caller's reference to `real`.
    explicit RecordingDevice(IDirect3DDevice8* real) : real_(real) {}

    // Grows in call order and is never emptied here. Compare positions in this vector to check the
    // order of calls with different tags.
    std::vector<DeviceCall> calls;
    // Entry i here and entry i of lockOffsets come from the same Lock call. Locks of all wrapped
    // buffers share these two vectors, so an entry does not say which buffer it belongs to.
    std::vector<std::uint32_t> lockFlags;
    std::vector<std::uint32_t> lockOffsets;
    // Wrappers in creation order, held without a reference. An entry may be dereferenced only
    // while someone else still holds that wrapper; nothing removes it on release.
    std::vector<RecordingVertexBuffer*> created;
    // Maps each wrapper to the real buffer behind it, for Unwrap. The pointers own nothing.
    std::map<const IDirect3DVertexBuffer8*, IDirect3DVertexBuffer8*> wrapped;
    // D3D_OK means nothing is armed. The real device still receives the call, because its result
    // is computed before Result swaps in this value. Draws that are forwarded use it up as well,
    // so set it right before the call that should fail.
    HRESULT failNext = D3D_OK; // returned (once) by the next state call instead of forwarding
    // With 2 here, the first two draws return D3DERR_INVALIDCALL and the third goes through, and
    // all three appear in calls. The UP draws neither check nor reduce this counter.
    int failDraws = 0;         // the next n DrawPrimitive/DrawIndexedPrimitive calls are refused
    int failValidations = 0;   // the next n ValidateDevice calls answer "unsupported"

    // Returns copies of the matching records in call order. The tag must match in full, so "draw"
    // does not pick up "drawindexed" or "drawup".
    std::vector<DeviceCall> Calls(const std::string& what) const
    {
        std::vector<DeviceCall> out;
        for (const DeviceCall& c : calls) {
            if (c.what == what) {
                out.push_back(c);
            }
        }
        return out;
    }

    ULONG AddRef() override { return ++refs_; }
    // The last Release also gives back the reference to the real device that the constructor took
    // over.
    ULONG Release() override
    {
        ULONG left = --refs_;
        if (left == 0) {
            real_->Release();
            delete this;
        }
        return left;
    }

    HRESULT TestCooperativeLevel() override { return real_->TestCooperativeLevel(); }
    UINT GetAvailableTextureMem() override { return real_->GetAvailableTextureMem(); }
    HRESULT ResourceManagerDiscardBytes(DWORD bytes) override { return real_->ResourceManagerDiscardBytes(bytes); }
    HRESULT GetDirect3D(IDirect3D8** d3d) override { return real_->GetDirect3D(d3d); }
    HRESULT GetDeviceCaps(D3DCAPS8* caps) override { return real_->GetDeviceCaps(caps); }
    HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override { return real_->GetDisplayMode(mode); }
    HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params, IDirect3DSwapChain8** chain) override
    {
        return real_->CreateAdditionalSwapChain(params, chain);
    }
    HRESULT Reset(D3DPRESENT_PARAMETERS* params) override
    {
        // Reads params before forwarding, so it must not be null, and the log keeps the size as
        // the caller requested it.
        calls.push_back({"reset", params->BackBufferWidth, params->BackBufferHeight, params->SwapEffect, nullptr});
        return real_->Reset(params);
    }
    HRESULT Present(const RECT* src, const RECT* dst, HWND window, const void* dirty) override
    {
        calls.push_back({"present", 0, 0, 0, nullptr});
        return real_->Present(src, dst, window, dirty);
    }
    HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** surface) override
    {
        return real_->GetBackBuffer(index, type, surface);
    }
    HRESULT CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture8** texture) override
    {
        return real_->CreateTexture(w, h, levels, usage, format, pool, texture);
    }
    HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture8** texture) override
    {
        return real_->CreateCubeTexture(edge, levels, usage, format, pool, texture);
    }
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer8** buffer) override
    {
        // Logged before the attempt, so a failed creation appears in calls but not in created.
        // Pool comes before usage in the record.
        calls.push_back({"createvb", length, pool, usage, nullptr});
        IDirect3DVertexBuffer8* real = nullptr;
        HRESULT hr = real_->CreateVertexBuffer(length, usage, fvf, pool, &real);
        // On failure no wrapper is made and *buffer is left untouched.
        if (D3D_FAILED(hr)) {
            return hr;
        }
        auto* w = new RecordingVertexBuffer(real, &lockFlags, &lockOffsets);
        created.push_back(w);
        // Assigning through the index overwrites an old entry, so if a new wrapper lands at the
        // address of a released one, it maps to its own real buffer.
        wrapped[w] = real;
        *buffer = w;
        return hr;
    }
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer8** buffer) override
    {
        return real_->CreateIndexBuffer(length, usage, format, pool, buffer);
    }
    HRESULT CreateRenderTarget(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, BOOL lockable,
                               IDirect3DSurface8** surface) override
    {
        return real_->CreateRenderTarget(w, h, format, ms, lockable, surface);
    }
    HRESULT CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                      IDirect3DSurface8** surface) override
    {
        return real_->CreateDepthStencilSurface(w, h, format, ms, surface);
    }
    HRESULT CreateImageSurface(UINT w, UINT h, D3DFORMAT format, IDirect3DSurface8** surface) override
    {
        return real_->CreateImageSurface(w, h, format, surface);
    }
    HRESULT CopyRects(IDirect3DSurface8* src, const RECT* rects, UINT count, IDirect3DSurface8* dst,
                      const POINT* points) override
    {
        return real_->CopyRects(src, rects, count, dst, points);
    }
    HRESULT SetRenderTarget(IDirect3DSurface8* target, IDirect3DSurface8* depth) override
    {
        return real_->SetRenderTarget(target, depth);
    }
    HRESULT GetRenderTarget(IDirect3DSurface8** target) override { return real_->GetRenderTarget(target); }
    HRESULT GetDepthStencilSurface(IDirect3DSurface8** depth) override { return real_->GetDepthStencilSurface(depth); }
    HRESULT BeginScene() override { return real_->BeginScene(); }
    HRESULT EndScene() override { return real_->EndScene(); }
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override
    {
        // The rectangles and the depth value are not part of the record.
        calls.push_back({"clear", flags, color, stencil, nullptr});
        return real_->Clear(count, rects, flags, color, z, stencil);
    }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override
    {
        // Only the transform slot is logged, not the matrix; a test that needs the values can ask
        // for them with GetTransform.
        calls.push_back({"transform", state, 0, 0, nullptr});
        return Result(real_->SetTransform(state, matrix));
    }
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override
    {
        return real_->GetTransform(state, matrix);
    }
    HRESULT SetViewport(const D3DVIEWPORT8* viewport) override { return real_->SetViewport(viewport); }
    HRESULT GetViewport(D3DVIEWPORT8* viewport) override { return real_->GetViewport(viewport); }
    HRESULT SetMaterial(const D3DMATERIAL8* material) override
    {
        calls.push_back({"material", 0, 0, 0, nullptr});
        return Result(real_->SetMaterial(material));
    }
    HRESULT GetMaterial(D3DMATERIAL8* material) override { return real_->GetMaterial(material); }
    HRESULT SetLight(DWORD index, const D3DLIGHT8* light) override
    {
        calls.push_back({"light", index, 0, 0, nullptr});
        return Result(real_->SetLight(index, light));
    }
    HRESULT GetLight(DWORD index, D3DLIGHT8* light) override { return real_->GetLight(index, light); }
    HRESULT LightEnable(DWORD index, BOOL enable) override
    {
        // The cast is needed because BOOL is a signed int and brace initialisation rejects a
        // narrowing conversion to an unsigned field.
        calls.push_back({"lightenable", index, static_cast<std::uint32_t>(enable), 0, nullptr});
        return Result(real_->LightEnable(index, enable));
    }
    HRESULT GetLightEnable(DWORD index, BOOL* enable) override { return real_->GetLightEnable(index, enable); }
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override
    {
        calls.push_back({"rs", state, value, 0, nullptr});
        return Result(real_->SetRenderState(state, value));
    }
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override
    {
        return real_->GetRenderState(state, value);
    }
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) override
    {
        calls.push_back({"texture", stage, 0, 0, texture});
        return Result(real_->SetTexture(stage, texture));
    }
    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture8** texture) override
    {
        return real_->GetTexture(stage, texture);
    }
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override
    {
        calls.push_back({"tss", stage, type, value, nullptr});
        return Result(real_->SetTextureStageState(stage, type, value));
    }
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override
    {
        return real_->GetTextureStageState(stage, type, value);
    }
    HRESULT ValidateDevice(DWORD* passes) override
    {
        calls.push_back({"validate", 0, 0, 0, nullptr});
        // A refused validation is logged but not forwarded, and *passes is not written. This path
        // does not touch failNext.
        if (failValidations > 0) {
            --failValidations;
            return D3DERR_UNSUPPORTEDCOLOROPERATION;
        }
        return real_->ValidateDevice(passes);
    }
    HRESULT SetPaletteEntries(UINT palette, const PALETTEENTRY* entries) override
    {
        return real_->SetPaletteEntries(palette, entries);
    }
    HRESULT GetPaletteEntries(UINT palette, PALETTEENTRY* entries) override
    {
        return real_->GetPaletteEntries(palette, entries);
    }
    HRESULT SetCurrentTexturePalette(UINT palette) override
    {
        // Returns the real result directly, so an armed failNext stays armed across palette
        // changes.
        calls.push_back({"palette", palette, 0, 0, nullptr});
        return real_->SetCurrentTexturePalette(palette);
    }
    HRESULT GetCurrentTexturePalette(UINT* palette) override { return real_->GetCurrentTexturePalette(palette); }
    HRESULT SetVertexShader(DWORD fvf) override
    {
        calls.push_back({"vs", fvf, 0, 0, nullptr});
        return Result(real_->SetVertexShader(fvf));
    }
    HRESULT GetVertexShader(DWORD* fvf) override { return real_->GetVertexShader(fvf); }
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override
    {
        // The log keeps the pointer the driver passed, which is the wrapper, so it can be compared
        // with the entries in created. Only the forwarded call gets the real buffer.
        calls.push_back({"stream", stream, stride, 0, buffer});
        return Result(real_->SetStreamSource(stream, Unwrap(buffer), stride));
    }
    HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer8** buffer, UINT* stride) override
    {
        return real_->GetStreamSource(stream, buffer, stride);
    }
    HRESULT SetIndices(IDirect3DIndexBuffer8* indices, UINT baseVertex) override
    {
        calls.push_back({"indices", baseVertex, 0, 0, indices});
        return Result(real_->SetIndices(indices, baseVertex));
    }
    HRESULT GetIndices(IDirect3DIndexBuffer8** indices, UINT* baseVertex) override
    {
        return real_->GetIndices(indices, baseVertex);
    }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override
    {
        calls.push_back({"draw", type, count, start, nullptr});
        // Checked before Result, so a refused draw leaves failNext armed for a later call.
        if (failDraws > 0) {
            --failDraws;
            return D3DERR_INVALIDCALL;
        }
        return Result(real_->DrawPrimitive(type, start, count));
    }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT startIndex,
                                 UINT count) override
    {
        calls.push_back({"drawindexed", type, count, startIndex, nullptr});
        if (failDraws > 0) {
            --failDraws;
            return D3DERR_INVALIDCALL;
        }
        return Result(real_->DrawIndexedPrimitive(type, minIndex, vertexCount, startIndex, count));
    }
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* vertices, UINT stride) override
    {
        // Here c is the vertex stride, not a start position as in the other draws. The vertices
        // stay in the caller's memory and are not copied.
        calls.push_back({"drawup", type, count, stride, vertices});
        return real_->DrawPrimitiveUP(type, count, vertices, stride);
    }
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT count,
                                   const void* indices, D3DFORMAT format, const void* vertices, UINT stride) override
    {
        calls.push_back({"drawindexedup", type, count, stride, vertices});
        return real_->DrawIndexedPrimitiveUP(type, minIndex, vertexCount, count, indices, format, vertices, stride);
    }
    HRESULT CreatePixelShader(const DWORD* tokens, DWORD* handle) override
    {
        return real_->CreatePixelShader(tokens, handle);
    }
    HRESULT SetPixelShader(DWORD handle) override
    {
        calls.push_back({"ps", handle, 0, 0, nullptr});
        return Result(real_->SetPixelShader(handle));
    }
    HRESULT GetPixelShader(DWORD* handle) override { return real_->GetPixelShader(handle); }
    HRESULT DeletePixelShader(DWORD handle) override { return real_->DeletePixelShader(handle); }
    HRESULT SetPixelShaderConstant(DWORD reg, const void* data, DWORD count) override
    {
        return real_->SetPixelShaderConstant(reg, data, count);
    }

private:
    ~RecordingDevice() override = default;

    // Every call that failNext can affect passes its real result through here. With failNext set
    // to D3DERR_INVALIDCALL, a SetRenderState that worked still reports that error, failNext goes
    // back to D3D_OK, and the next call reports its real result. A real failure is replaced in the
    // same way.
    HRESULT Result(HRESULT real)
    {
        if (failNext != D3D_OK) {
            HRESULT f = failNext;
            failNext = D3D_OK;
            return f;
        }
        return real;
    }
    // A pointer that is not in the map, including null, is passed on unchanged, so unbinding a
    // stream still works.
    IDirect3DVertexBuffer8* Unwrap(IDirect3DVertexBuffer8* buffer) const
    {
        auto it = wrapped.find(buffer);
        return it == wrapped.end() ? buffer : it->second;
    }

    IDirect3DDevice8* real_;
    ULONG refs_ = 1;
};
