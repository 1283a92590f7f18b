#include "render/toolkit/gt2d.h"

#include <cmath>

#include "render/core/frame.h"
#include "render/toolkit/gt2d_local.h"

namespace {

constexpr std::int32_t kStripIndices = 256;

// The toolkit's state; Gt2dOpen to Gt2dClose (the saved end-update callback
// and the font free-list parameters outlive a close).
struct Gt2dState {
    std::uint16_t stripIndices[kStripIndices];
    GrMatrix deviceMatrix;                     // metric -> base 2D space
    GrMatrix* stack[kGt2dTransformStackDepth]; // slot 0 made at open, others on first push
    std::int32_t top;
    float viewWidth, viewHeight;     // twice the view window
    float rasterWidth, rasterHeight; // frame-buffer pixels
    GrMatrix toCamera;               // 2D -> camera space
    GrMatrix toCameraInverse;
    bool toCameraValid;
    GrMatrix toWorld; // 2D -> world, rebuilt by every Gt2dDeviceGetTransform
    std::uint32_t transformFlags;
    float layerDepth;
    float tolerancePixels;
    float tolerance2d; // squared 2D length of tolerancePixels
    bool toleranceValid;
    std::int32_t flatteningDepth;
    float metric[4]; // x, y, w, h
    GrCamera* camera;
};

Gt2dState g_state;
GrCameraUpdateFunction g_savedEndUpdate = nullptr;
std::int32_t g_fontBlockSize = 8;
std::int32_t g_fontPreallocBlocks = 1;

void SetIdentity(GrMatrix* m)
{
    m->right = {1, 0, 0};
    m->up = {0, 1, 0};
    m->at = {0, 0, 1};
    m->pos = {0, 0, 0};
    m->flags |= grMATRIXINTERNALFLAGS;
}

void InvalidateCaches()
{
    g_state.toCameraValid = false;
    g_state.toleranceValid = false;
}

// The 2D plane's camera depth; a parallel camera has no perspective to
// undo and draws at depth 1.
float Depth()
{
    if (g_state.camera && g_state.camera->projectionType == grPARALLEL) {
        return 1.0f;
    }
    return g_state.layerDepth;
}

// Rebuilds the 2D-to-camera matrix and its inverse when stale.
//
// The top matrix acts first, then the device matrix.  The result is scaled
// by the depth (the plane lies at z = depth, where the view is depth times
// the window wide) and by the shorter side of the view, then moved so that
// the 2D origin sits on the view's bottom-left corner.  Camera-space +x is
// the screen's left unless the view window's x is negative (a mirrored
// view), so the x scale takes the sign of the view width: 2D x always runs
// to the screen's right and 2D y upwards, in a mirrored camera too.
void RefreshToCamera()
{
    if (g_state.toCameraValid) {
        return;
    }
    const float d = Depth();
    const float vw = g_state.viewWidth;
    const float vh = g_state.viewHeight;
    const float m = std::fmin(std::fabs(vw), std::fabs(vh));
    const float mx = vw < 0.0f ? m : -m;
    GrMatrix* t = &g_state.toCamera;
    GrMatrixMultiply(t, g_state.stack[g_state.top], &g_state.deviceMatrix);
    const GrV3d depthScale = {d, d, 1};
    GrMatrixScale(t, &depthScale, grCOMBINEPOSTCONCAT);
    const GrV3d viewScale = {mx, m, 1};
    GrMatrixScale(t, &viewScale, grCOMBINEPOSTCONCAT);
    const GrV3d corner = {vw * d * 0.5f, -(vh * d * 0.5f), 0};
    GrMatrixTranslate(t, &corner, grCOMBINEPOSTCONCAT);
    GrMatrixInvert(&g_state.toCameraInverse, t);
    g_state.toCameraValid = true;
}

GrMatrix* Top() { return g_state.stack[g_state.top]; }

// Slot 0 exists from Gt2dOpen to Gt2dClose.
bool IsOpen() { return g_state.stack[0] != nullptr; }

void CloseModules()
{
    Gt2dFontModuleClose();
    Gt2dBrushModuleClose();
    Gt2dPathModuleClose();
}

} // namespace

std::int32_t Gt2dOpen(GrCamera* camera)
{
    // Opening again starts afresh: what the last open made goes first.
    if (IsOpen()) {
        Gt2dClose();
    }
    g_state.transformFlags = 0;
    if (!Gt2dPathModuleOpen() || !Gt2dBrushModuleOpen() || !Gt2dFontModuleOpen()) {
        CloseModules();
        return 0;
    }

    for (GrMatrix*& slot : g_state.stack) {
        slot = nullptr;
    }
    g_state.top = 0;
    g_state.stack[0] = GrMatrixCreate();
    if (!g_state.stack[0]) {
        CloseModules();
        return 0;
    }
    g_state.tolerancePixels = 0.5f;
    g_state.deviceMatrix = GrMatrix{};
    SetIdentity(&g_state.deviceMatrix);
    g_state.layerDepth = 1.0f;
    InvalidateCaches();
    g_state.flatteningDepth = 7;
    for (std::int32_t i = 0; i < kStripIndices; ++i) {
        g_state.stripIndices[i] = static_cast<std::uint16_t>(i);
    }
    g_state.camera = nullptr;
    g_state.metric[0] = 0;
    g_state.metric[1] = 0;
    g_state.metric[2] = 1;
    g_state.metric[3] = 1;
    Gt2dDeviceSetCamera(camera);
    return 1;
}

std::int32_t Gt2dClose()
{
    for (GrMatrix*& slot : g_state.stack) {
        if (slot) {
            GrMatrixDestroy(slot);
            slot = nullptr;
        }
    }
    g_state.top = 0;
    CloseModules();
    // The device camera gets its own end-update callback back, so that it
    // does not run the toolkit's hook after the toolkit has gone.
    if (g_state.camera && g_state.camera->endUpdate == Gt2dCameraEndUpdateHook) {
        g_state.camera->endUpdate = g_savedEndUpdate;
    }
    g_state.camera = nullptr;
    return 1;
}

std::int32_t Gt2dDeviceSetCamera(GrCamera* camera)
{
    if (!camera) {
        g_state.camera = nullptr;
        return 0;
    }
    const GrRaster* frameBuffer = camera->frameBuffer;
    if (!frameBuffer) {
        return 0;
    }
    g_state.rasterWidth = static_cast<float>(frameBuffer->width);
    g_state.rasterHeight = static_cast<float>(frameBuffer->height);
    g_state.viewWidth = camera->viewWindow.x * 2.0f;
    g_state.viewHeight = camera->viewWindow.y * 2.0f;
    if (camera->endUpdate != Gt2dCameraEndUpdateHook && camera != g_state.camera) {
        g_savedEndUpdate = camera->endUpdate;
        camera->endUpdate = Gt2dCameraEndUpdateHook;
    }
    g_state.camera = camera;
    InvalidateCaches();
    return 1;
}

GrCamera* Gt2dDeviceGetCamera() { return g_state.camera; }

GrCamera* Gt2dCameraEndUpdateHook(GrCamera* camera) { return g_savedEndUpdate ? g_savedEndUpdate(camera) : camera; }

std::int32_t Gt2dDeviceSetMetric(float x, float y, float w, float h)
{
    if (!IsOpen()) {
        return 0;
    }
    SetIdentity(&g_state.deviceMatrix);
    if (g_state.top < kGt2dTransformStackDepth - 1) {
        Gt2dTransformPush();
    }
    Gt2dTransformSetIdentity();

    GrV2d xstep, ystep, origin;
    Gt2dDeviceGetStep(&xstep, &ystep, &origin);
    xstep.x *= g_state.rasterWidth / w;
    xstep.y *= g_state.rasterWidth / w;
    ystep.x *= g_state.rasterHeight / h;
    ystep.y *= g_state.rasterHeight / h;
    const float a = GrSqrt(xstep.x * xstep.x + xstep.y * xstep.y);
    const float b = GrSqrt(ystep.x * ystep.x + ystep.y * ystep.y);

    const GrV3d toOrigin = {origin.x, origin.y, 0};
    GrMatrixTranslate(&g_state.deviceMatrix, &toOrigin, grCOMBINEPRECONCAT);
    const GrV3d scale = {a, b, 1};
    GrMatrixScale(&g_state.deviceMatrix, &scale, grCOMBINEPRECONCAT);
    const GrV3d fromCorner = {-x, -y, 0};
    GrMatrixTranslate(&g_state.deviceMatrix, &fromCorner, grCOMBINEPRECONCAT);

    g_state.metric[0] = x;
    g_state.metric[1] = y;
    g_state.metric[2] = w;
    g_state.metric[3] = h;
    g_state.toCameraValid = false;
    if (g_state.top > 0) {
        Gt2dTransformPop();
    }
    return 1;
}

std::int32_t Gt2dDeviceGetStep(GrV2d* xstep, GrV2d* ystep, GrV2d* origin)
{
    if (!IsOpen()) {
        return 0;
    }
    RefreshToCamera();
    const float d = Depth();
    const GrV3d across = {-d * g_state.viewWidth / g_state.rasterWidth, 0, 0};
    const GrV3d up = {0, d * g_state.viewHeight / g_state.rasterHeight, 0};
    const GrV3d corner = {d * g_state.viewWidth * 0.5f, -d * g_state.viewHeight * 0.5f, 0};
    GrV3d out;
    GrV3dTransformVectors(&out, &across, 1, &g_state.toCameraInverse);
    *xstep = {out.x, out.y};
    GrV3dTransformVectors(&out, &up, 1, &g_state.toCameraInverse);
    *ystep = {out.x, out.y};
    GrV3dTransformPoints(&out, &corner, 1, &g_state.toCameraInverse);
    *origin = {out.x, out.y};
    return 1;
}

float Gt2dDeviceGetPixelTolerance()
{
    if (!IsOpen()) {
        return 0.0f;
    }
    if (g_state.toleranceValid) {
        return g_state.tolerance2d;
    }
    RefreshToCamera();
    const GrV3d half = {g_state.viewWidth / g_state.rasterWidth * g_state.tolerancePixels * g_state.layerDepth, 0, 0};
    GrV3d out;
    GrV3dTransformVectors(&out, &half, 1, &g_state.toCameraInverse);
    g_state.tolerance2d = out.x * out.x + out.y * out.y + out.z * out.z;
    g_state.toleranceValid = true;
    return g_state.tolerance2d;
}

GrMatrix* Gt2dDeviceGetTransform()
{
    if (!IsOpen()) {
        return nullptr;
    }
    RefreshToCamera();
    GrFrame* frame = g_state.camera ? GrCameraGetFrame(g_state.camera) : nullptr;
    if (frame) {
        GrMatrixMultiply(&g_state.toWorld, &g_state.toCamera, GrFrameGetLTM(frame));
    } else {
        g_state.toWorld = g_state.toCamera;
    }
    return &g_state.toWorld;
}

std::int32_t Gt2dTransformPush()
{
    if (!IsOpen()) {
        return 0;
    }
    if (g_state.top >= kGt2dTransformStackDepth - 1) {
        return 0;
    }
    GrMatrix*& next = g_state.stack[g_state.top + 1];
    if (!next) {
        next = GrMatrixCreate();
        if (!next) {
            return 0;
        }
    }
    *next = *g_state.stack[g_state.top];
    ++g_state.top;
    return 1;
}

std::int32_t Gt2dTransformPop()
{
    if (g_state.top <= 0) {
        return 0;
    }
    --g_state.top;
    InvalidateCaches();
    return 1;
}

std::int32_t Gt2dTransformSetIdentity()
{
    if (!IsOpen()) {
        return 0;
    }
    SetIdentity(Top());
    InvalidateCaches();
    return 1;
}

std::int32_t Gt2dTransformScale(float sx, float sy)
{
    if (!IsOpen()) {
        return 0;
    }
    const GrV3d scale = {sx, sy, 1};
    GrMatrixScale(Top(), &scale, grCOMBINEPRECONCAT);
    InvalidateCaches();
    return 1;
}

std::int32_t Gt2dTransformTranslate(float tx, float ty)
{
    if (!IsOpen()) {
        return 0;
    }
    const GrV3d translation = {tx, ty, 0};
    GrMatrixTranslate(Top(), &translation, grCOMBINEPRECONCAT);
    InvalidateCaches();
    return 1;
}

const GrMatrix* Gt2dTransformGetTop() { return g_state.stack[g_state.top]; }

std::int32_t Gt2dTransformGetTopIndex() { return g_state.top; }

float Gt2dGetLayerDepth() { return g_state.layerDepth; }

std::uint32_t Gt2dGetTransformFlags() { return g_state.transformFlags; }

std::int32_t Gt2dGetFlatteningDepth() { return g_state.flatteningDepth; }

void Gt2dFontSetFreeListCreateParams(std::int32_t blockSize, std::int32_t preallocBlocks)
{
    g_fontBlockSize = blockSize;
    g_fontPreallocBlocks = preallocBlocks;
}

void Gt2dFontGetFreeListCreateParams(std::int32_t* blockSize, std::int32_t* preallocBlocks)
{
    *blockSize = g_fontBlockSize;
    *preallocBlocks = g_fontPreallocBlocks;
}

const std::uint16_t* Gt2dGetStripIndices() { return g_state.stripIndices; }
