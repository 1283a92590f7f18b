// What the device needs from around it, and what tests may steer:
// - the adapter profile (modes, formats, multisample levels, caps) that
//   Direct3DCreate8 reports; a few named profiles force the callers'
//   fallback paths;
// - the window hooks (client size, minimised) a back end installs;
// - the present sink that receives every presented frame;
// - loss simulation and read-back of the last presented frame.
#pragma once

#include <string>
#include <vector>

#include "platform/d3d8/d3d8.h"

struct D3D8AdapterProfile {
    std::string name;
    std::string description; // adapter identifier's Description
    D3DDISPLAYMODE desktop{};
    std::vector<D3DDISPLAYMODE> modes; // full-screen modes, in enumeration order
    D3DCAPS8 caps{};
    std::vector<D3DFORMAT> depthFormats;        // accepted depth/stencil formats
    std::vector<D3DFORMAT> textureFormats;      // accepted texture formats
    std::vector<D3DFORMAT> renderTargetFormats; // accepted render-target formats
    uint32_t multiSampleMask = 0;               // bit n set: n samples accepted
    UINT textureMemory = 0;                     // bytes reported as available
};

// The named profiles: "full" (the default), "min-multitexture", "soft-tnl",
// "table-fog", "small-device", "16-bit desktop", "multisample",
// "no-windowed".  Returns false (out untouched) for an unknown name.
bool D3D8_GetNamedProfile(const char* name, D3D8AdapterProfile* out);

// The profile every Direct3D object and device reads.  Changing it affects
// objects already created (the desktop mode is a property of the machine).
void D3D8_SetAdapterProfile(const D3D8AdapterProfile& profile);
const D3D8AdapterProfile& D3D8_GetAdapterProfile();
// Restores the "full" profile.
void D3D8_ResetAdapterProfile();

// Window queries.  Without hooks the platform's GetClientRect and IsIconic
// answer (an unknown window has no client area).
struct D3D8WindowHooks {
    bool (*getClientSize)(HWND window, UINT* width, UINT* height) = nullptr;
    bool (*isMinimised)(HWND window) = nullptr;
};
void D3D8_SetWindowHooks(const D3D8WindowHooks& hooks);

// Receives each presented frame instead of the platform's back end (which
// gets them through plat::PresentFrame when no sink is set): pixels are
// 0xFFRRGGBB words, pitch in bytes; vsync tells whether the presentation
// asked to wait for the vertical blank.  The pixels are valid only during
// the call.
struct D3D8PresentSink {
    void (*present)(void* user, HWND window, const uint32_t* pixels, UINT width, UINT height, UINT pitch,
                    bool vsync) = nullptr;
    void* user = nullptr;
};
void D3D8_SetPresentSink(const D3D8PresentSink& sink);

// ---- test hooks on a device created by this module ----

// The next Present returns D3DERR_DEVICELOST; TestCooperativeLevel returns
// D3DERR_DEVICELOST for lostCalls calls and then D3DERR_DEVICENOTRESET until
// a Reset succeeds.
void D3D8_LoseDevice(IDirect3DDevice8* device, int lostCalls);
// The next Reset fails with D3DERR_INVALIDCALL.
void D3D8_FailNextReset(IDirect3DDevice8* device);
// The last presented frame (0xFFRRGGBB, width x height, tightly packed);
// false before the first present.
bool D3D8_GetLastFrame(IDirect3DDevice8* device, std::vector<uint32_t>* pixels, UINT* width, UINT* height);
// Presents so far.
uint32_t D3D8_GetPresentCount(IDirect3DDevice8* device);
// How many threads the device draws with (1: on the caller's alone); the
// pictures are the same whatever the count.  A device starts with
// VOST_RASTER_THREADS threads, else one per processor.
void D3D8_SetRasterThreads(IDirect3DDevice8* device, unsigned threads);
// A frame's hash and PNG file: plat::FrameHash and plat::WriteFramePng
// (platform/port/frame.h), the same for every path that captures frames.
// Draw-time checks that failed so far (built with VOST_VALIDATE; always 0
// otherwise): a draw outside BeginScene/EndScene, a stream stride shorter
// than the vertex format, a draw from a locked buffer, indices outside the
// range the draw declared.  Each failure is also reported on stderr.
uint32_t D3D8_GetValidationFailures(IDirect3DDevice8* device);
