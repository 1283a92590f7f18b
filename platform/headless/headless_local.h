// Inside the headless back end: what it saw, kept for the test interface,
// and the frame captures it makes.
#pragma once

#include <string>
#include <vector>

#include "platform/headless/testing.h"
#include "platform/port/port_local.h"

namespace plat::detail {

// Everything the headless back end logs; wiped with the layer.  Only tests
// read it (platform/headless/testing.h).
struct HeadlessLog {
    FramePtr lastFrame;     // the last frame presented
    bool lastVsync = false; // ... and whether it asked for the vertical blank
    std::vector<test::DisplayModeRecord> displayModes;
    std::vector<test::MessageBoxRecord> messageBoxes;
    std::vector<std::string> shellOpens;
    std::vector<test::FrameCapture> captures;
    std::vector<test::DialogRecord> dialogs;
};

inline HeadlessLog& Log() { return FamilyState<HeadlessLog>(); }

// Makes the captures due for this frame: those the script named, every n-th
// frame (LayerOptions::captureEvery), each hashed and, with a capture folder,
// written as <name>.png.
void CaptureFrame(LayerState& state, HeadlessLog& log, const Frame& frame);
// Captures the last frame presented as "last" (the process is ending); only
// with a capture folder.
void CaptureLastFrame(LayerState& state, HeadlessLog& log);

} // namespace plat::detail
