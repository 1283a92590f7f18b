// A recorded frame (platform/d3d8/capture.h) drawn by Mesa's llvmpipe: the
// same calls through desktop GL's fixed-function pipeline (EGL's surfaceless
// platform, off-screen framebuffer objects), each draw's vertices, indices
// and states in their GL form, glFinish at the end of the frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d8/capture.h"

class MesaFrame {
public:
    // Makes the context and every GL object of the frame; Failure() says
    // why the frame cannot be drawn when it cannot (no EGL display, a
    // renderer other than llvmpipe, a state GL has no form for).
    explicit MesaFrame(const D3D8Capture& capture);
    ~MesaFrame();
    MesaFrame(const MesaFrame&) = delete;
    MesaFrame& operator=(const MesaFrame&) = delete;

    const std::string& Failure() const;
    // Draws the whole frame and waits for it.
    void Play();
    // The presented surface as 0xAARRGGBB words, top row first, each pixel
    // read back as the device reads its format (alpha 255 without alpha).
    std::vector<uint32_t> Picture();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Sets the environment so that Mesa draws with llvmpipe, with
// LP_NUM_THREADS left as the caller set it (0 when unset: rasterising on the
// calling thread); must run before the driver loads.
void ChooseLlvmpipe();
