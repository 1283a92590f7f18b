#pragma once
// The 2D toolkit's state: resolution-independent 2D graphics (text, stroked
// paths) drawn into a 3D camera through 3D immediate mode.  It holds the
// device camera it draws into, the device matrix that maps a metric
// rectangle onto the camera's view, a 32-deep stack of transformation
// matrices, the matrices derived from them, and the pixel step and
// tolerance queries.
//
// The base 2D space (identity device and top matrices) has its origin at the
// bottom-left corner of the view, y upwards, and one unit equal to the
// shorter side of the view.  Every transform operation pre-concatenates, so
// the operation applied last acts first on the points drawn afterwards.
//
// The font, path and brush modules open and close with the toolkit.

#include <cstdint>

#include "render/core/camera.h"
#include "render/core/matrix.h"

inline constexpr std::int32_t kGt2dTransformStackDepth = 32;

// Opens the toolkit with its font, path and brush modules and makes
// `camera` its device camera (as Gt2dDeviceSetCamera).  1 on success, 0
// when a module or the first stack matrix cannot be made.  An open toolkit
// is closed first.  The toolkit must be closed before the engine stops.
std::int32_t Gt2dOpen(GrCamera* camera);
// Closes it: stack matrices destroyed, modules closed (their fonts, paths
// and brushes with them), and the device camera given back the end-update
// callback the hook replaced.  Returns 1.
std::int32_t Gt2dClose();

// Makes `camera` the device camera.  Null clears the device camera and
// returns 0; a camera without a frame buffer returns 0 and changes nothing.
// Otherwise takes the raster size and twice the view window, installs
// Gt2dCameraEndUpdateHook in the camera once (saving the callback it
// replaces) and returns 1.
std::int32_t Gt2dDeviceSetCamera(GrCamera* camera);
GrCamera* Gt2dDeviceGetCamera();
// The end-update hook: calls the saved end-update callback.
GrCamera* Gt2dCameraEndUpdateHook(GrCamera* camera);

// Maps the rectangle (x, y, w, h) onto the whole view: (x, y) lands on its
// bottom-left corner and (x + w, y + h) on its top-right.  Returns 1.
std::int32_t Gt2dDeviceSetMetric(float x, float y, float w, float h);
// The 2D size of one pixel across and of one pixel up, and the 2D position
// of the view's bottom-left corner.  Returns 1.
std::int32_t Gt2dDeviceGetStep(GrV2d* xstep, GrV2d* ystep, GrV2d* origin);
// The squared 2D length of half a pixel (the curve-flattening tolerance).
float Gt2dDeviceGetPixelTolerance();
// The 2D-to-world matrix of the current transforms, device matrix and
// device camera's frame; valid until the next call.  Null while the
// toolkit is closed (every other call then returns 0 and does nothing).
GrMatrix* Gt2dDeviceGetTransform();

// The transformation stack.  Push copies the top into the next slot (0 when
// the top is the last slot); pop returns to the previous slot (0 at slot 0).
std::int32_t Gt2dTransformPush();
std::int32_t Gt2dTransformPop();
std::int32_t Gt2dTransformSetIdentity();
std::int32_t Gt2dTransformScale(float sx, float sy);
std::int32_t Gt2dTransformTranslate(float tx, float ty);
// The top matrix and its slot (for inspection).
const GrMatrix* Gt2dTransformGetTop();
std::int32_t Gt2dTransformGetTopIndex();

// The camera-space depth of the 2D plane (1.0) and the transform flags the
// stroke passes to immediate mode (0).
float Gt2dGetLayerDepth();
std::uint32_t Gt2dGetTransformFlags();
// How deeply curves are flattened (7).
std::int32_t Gt2dGetFlatteningDepth();

// The font free list's entries per block and preallocated blocks (8 and 1
// unless set); a change takes effect at the next Gt2dOpen.
void Gt2dFontSetFreeListCreateParams(std::int32_t blockSize, std::int32_t preallocBlocks);
void Gt2dFontGetFreeListCreateParams(std::int32_t* blockSize, std::int32_t* preallocBlocks);

// The index list of stroked triangle strips: 0..255.
const std::uint16_t* Gt2dGetStripIndices();
