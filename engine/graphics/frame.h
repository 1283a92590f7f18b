// Engine frames: the scene graph every placed model, scene object, camera
// rig, kart part and interface visual hangs from.
//
// A frame keeps a local matrix relative to its parent and a cached world
// matrix (world = local x parent world) that is brought up to date lazily:
// moving a frame only marks its subtree stale, and the getters and the
// render walk recompute what is stale on demand. A root frame's world matrix
// is its local matrix; a frame taken off its parent (detached, or orphaned
// by its parent's destruction) is marked stale, so that it becomes a root
// in its world matrix too.
//
// Matrices are Matrix4 (rows right, up, at, position; row vectors). Names
// are hashed (String_Hash, no white-space skipping, upper-case folding) and
// their texts live in one shared buffer that grows as names are set and is
// compacted from the frames still alive.
//
// Destroying a frame never destroys its children: they become roots and
// their owners destroy them. All frames live in one pool; a null frame
// handed to any operation is ignored (getters give zero or null).
#pragma once

#include <cstdint>

#include "engine/core/maths.h"

struct GrMatrix;
struct Mesh;
struct ObjectList;
struct SubCamera;

// Frame flags.
enum : uint32_t {
    kFrameFlagObjectHidden = 1,  // own object not drawn (children still are)
    kFrameFlagStale = 2,         // world matrix out of date
    kFrameFlagCulled = 4,        // the object was culled in the last render walk
    kFrameFlagSubtreeHidden = 8, // the render walk skips the frame and all below it
    kFrameFlagSceneHidden = 16,  // own object not drawn (scene objects not to be shown)
};

inline constexpr uint32_t kFrameUnnamed = 0xFFFFFFFFu;

// Pooled record; every stale frame's descendants are stale too.
struct Frame {
    uint32_t nameOffset; // into the shared name buffer; kFrameUnnamed for none
    uint32_t nameHash;   // meaningless when unnamed
    uint32_t flags;      // kFrameFlag*
    float opacity;       // 0 .. 255
    Matrix4 local;       // relative to the parent
    Matrix4 world;       // cached local x parent world
    Mesh* object;        // attached mesh instance, or null
    uintptr_t userValue; // free for the owner (game objects keep a pointer here)
    Frame* parent;       // null for a root
    Frame* firstChild;
    Frame* previous; // siblings
    Frame* next;
};

// ---- Module --------------------------------------------------------------------

// Creates the frame pool at engine start (an open module is closed first);
// returns it.
ObjectList* Frame_Open();
// Destroys every frame still alive (children of a destroyed frame become
// roots and are destroyed in their turn), then the pool. The name buffer
// stays; it serves the next open.
void Frame_Close();
ObjectList* Frame_GetPool();

// Rebuilds the shared name buffer from the names of the frames still alive
// and restarts the count of named destroys (the state stack calls it
// whenever a state is freed).
void Frame_CompactNames();
// Bytes of the shared name buffer in use; `capacity` (optional) receives
// its size.
uint32_t Frame_GetNameBufferUsed(uint32_t* capacity);

// ---- Creation and the hierarchy ------------------------------------------------

// New frame under `parent` (null: a root), at the head of its child list:
// identity local and world matrices, stale, unnamed, opacity 255. Null when
// the pool is exhausted or closed.
Frame* Frame_Create(Frame* parent);
// Frame_DestroyHierarchy on *frame when both are non-null; clears *frame.
void Frame_Destroy(Frame** frame);
// The frame's children become roots (still linked to each other as
// siblings, their subtrees marked stale), the frame is unnamed, detached and
// returned to the pool.
// Every 1002nd named frame destroyed since the last compaction compacts the
// names first. Returns the frames left in the pool.
uint32_t Frame_DestroyHierarchy(Frame* frame);

Frame* Frame_GetParent(const Frame* frame);
// Frame_Detach, then Frame_AddChild under `parent` (null leaves a root).
void Frame_SetParent(Frame* frame, Frame* parent);
// Puts the frame at the head of the parent's child list (a null parent adds
// it nowhere) and marks its subtree stale. The frame must not be in another
// child list: callers detach it first.
void Frame_AddChild(Frame* frame, Frame* parent);
// Unlinks a frame from its parent's child list and marks its subtree stale;
// a root is left alone.
void Frame_Detach(Frame* frame);

// Calls `callback` on the frame and then, depth first, on every frame below
// it. Each child's next sibling is read before its subtree is visited, so a
// callback may detach the frame it is given.
using FrameCallback = void (*)(Frame* frame, void* data);
void Frame_ForAll(Frame* frame, FrameCallback callback, void* data);

// ---- Names, object, flags, opacity ---------------------------------------------

// Names the frame (null: unnamed). The text is appended to the shared
// buffer; when the buffer cannot grow the frame keeps its old name.
void Frame_SetName(Frame* frame, const char* name);
// Copies the name into `buffer` (at most size - 1 characters, always
// terminated when size > 0) and returns 1; an unnamed frame gives an empty
// text and 0.
int32_t Frame_GetName(const Frame* frame, char* buffer, uint32_t size);
// First frame at or below `root`, depth first in child-list order, whose
// name hashes to the hash of `name`; null when none. An empty name (hash 0)
// finds nothing.
Frame* Frame_FindByName(Frame* root, const char* name);
Frame* Frame_FindByHash(Frame* root, uint32_t hash);

Mesh* Frame_GetObject(const Frame* frame);
// Attaches the object in place of any other (null detaches).
void Frame_SetObject(Frame* frame, Mesh* object);
void Frame_SetUserValue(Frame* frame, uintptr_t value);
uintptr_t Frame_GetUserValue(const Frame* frame);

// Sets (on != 0) or clears the given kFrameFlag* bits.
void Frame_SetFlags(Frame* frame, uint32_t bits, int32_t on);
// Sets or clears kFrameFlagObjectHidden.
void Frame_SetObjectHidden(Frame* frame, int32_t on);
// Opacity = fraction x 255 for the frame and every frame below it,
// overriding what was set lower down.
void Frame_SetOpacity(Frame* frame, float fraction);

// ---- Local placement (each setter marks the subtree stale) ---------------------

// Marks the frame and its subtree stale; marking stops descending at a frame
// that is already stale.
void Frame_MarkDirty(Frame* frame);
void Frame_GetMatrix(const Frame* frame, Matrix4* out);
void Frame_CopyLocalMatrix(const Frame* frame, Matrix4* out);
void Frame_SetMatrix(Frame* frame, const Matrix4* matrix);
void Frame_SetLocalMatrix(Frame* frame, const Matrix4* matrix);
void Frame_GetPosition(const Frame* frame, GrV3d* out);
void Frame_SetPosition(Frame* frame, const GrV3d* position);
// S = diagonal (sx, sy, sz, 1); pre != 0: local = S x local (scales in the
// frame's own space), else local = local x S (the position scales too).
void Frame_Scale(Frame* frame, float sx, float sy, float sz, int32_t pre);
// R = rotation about the axis (normalised here) by `angle` radians
// (Maths_Matrix4FromAxisAngle); pre != 0: local = R x local, else
// local = local x R.
void Frame_Rotate(Frame* frame, const GrV3d* axis, float angle, int32_t pre);
// Replaces the local rotation by R, keeping the position.
void Frame_SetRotation(Frame* frame, const GrV3d* axis, float angle);
// Rebuilds the local 3 x 3 part from `at` and the `up` hint
// (Maths_MatrixFromAtUpPos), keeping the position.
void Frame_SetOrientation(Frame* frame, const GrV3d* at, const GrV3d* up);
// Normalised at and up rows of the local matrix; either output may be null.
void Frame_GetAxes(const Frame* frame, GrV3d* at, GrV3d* up);

// ---- World placement ------------------------------------------------------------

// Recomputes the world matrices of the frame and of its stale ancestors,
// from the top-most stale one (below an up-to-date frame, or the root
// itself, whose world matrix is its local one) down to the frame. Chains of
// any depth are handled.
void Frame_UpdateWorldMatrix(Frame* frame);
// Each brings the world matrix up to date first.
void Frame_GetWorldMatrix(Frame* frame, Matrix4* out);
void Frame_GetWorldPosition(Frame* frame, GrV3d* out);
void Frame_GetWorldAxes(Frame* frame, GrV3d* at, GrV3d* up);
// Copies the world matrix's rows into a rendering-library matrix and lets the
// library renew its flags.
void Frame_GetGrMatrix(Frame* frame, GrMatrix* out);
// Moves the frame so that its world position is `position`, keeping its
// world orientation: the local matrix is recomputed from the new world
// matrix and the parent's. On a root (whose parent space is the world) the
// local position is set.
void Frame_SetWorldPosition(Frame* frame, const GrV3d* position);
// Turns the frame to the world orientation built from `at` and the `up`
// hint, keeping its world position; on a root the local orientation is set.
void Frame_SetWorldOrientation(Frame* frame, const GrV3d* at, const GrV3d* up);
// Position row of a.world x inverse(b.world): where a is as seen from b.
void Frame_GetPositionRelativeTo(Frame* a, Frame* b, GrV3d* out);
// out = in x world (divided by w).
void Frame_TransformPointToWorld(Frame* frame, GrV3d* out, const GrV3d* in);
// out = in x a.world x inverse(b.world) (divided by w): a point of a's
// space in b's space.
void Frame_TransformPointBetween(Frame* a, Frame* b, GrV3d* out, const GrV3d* in);

// ---- Rendering ------------------------------------------------------------------

// Draws the hierarchy from `root` (whose parent matrix is taken as the
// identity) depth first in child-list order: a frame with
// kFrameFlagSubtreeHidden is skipped with everything below it; stale world
// matrices are recomputed on the way; each frame's culled flag is cleared and
// its object, unless hidden by kFrameFlagObjectHidden or
// kFrameFlagSceneHidden, is drawn by the object draw step (Mesh_Render).
// An object that the draw step reports culled marks its frame culled and
// its children are not visited. Returns 1 when the root was visited, 0 when
// it was skipped or culled. Runs inside the camera's update.
int32_t Frame_Render(SubCamera* camera, Frame* cameraFrame, Frame* root);
// 1 when any frame at or below `root` carries kFrameFlagCulled, else 0.
int32_t Frame_AnyCulled(const Frame* root);

// The render walk's per-object draw step: 0 when the object was culled, else
// 1. Mesh_Render unless replaced; null puts Mesh_Render back. For tools and
// tests that render frames without models.
using FrameObjectRenderer = int32_t (*)(SubCamera* camera, Frame* cameraFrame, Mesh* object, Frame* frame);
void Frame_SetObjectRenderer(FrameObjectRenderer renderer);

#ifdef VOST_VALIDATE
// Checks the hierarchy at and below `root`: child lists agree with the
// parent and sibling links, stale frames have stale children, names lie
// inside the buffer. Aborts naming the broken rule.
void Frame_Validate(const Frame* root);
#endif
