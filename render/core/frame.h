#pragma once
// Frames: the nodes of the transform hierarchy.  Each frame holds a modelling
// matrix relative to its parent and a cached local-to-world matrix (LTM).
// Changing a frame only marks it; the root of its hierarchy joins the
// engine's dirty-frame list, and GrFrameSyncDirty (run by every camera begin
// update) recomputes the stale LTMs and calls the sync callbacks of the
// objects hung on the changed frames.

#include <cstdint>

#include "render/core/freelist.h"
#include "render/core/matrix.h"
#include "render/core/plugin.h"

// The 4-byte head of every library object.
struct GrObject {
    std::uint8_t type; // grFRAMETYPE, grCAMERATYPE, ...
    std::uint8_t subType;
    std::uint8_t flags;
    std::uint8_t privateFlags;
};

enum : std::uint8_t {
    grFRAMETYPE = 0,
    grCAMERATYPE = 4,
};

// Private flags of a frame.  On a root: its hierarchy's LTMs or objects wait
// for synchronisation (the root is then in the dirty-frame list).  On any
// frame: its own LTM is stale, or its objects wait for their sync callbacks.
enum : std::uint8_t {
    grFRAMEHIERARCHYSYNCLTM = 0x01,
    grFRAMEHIERARCHYSYNCOBJ = 0x02,
    grFRAMESUBTREESYNCLTM = 0x04,
    grFRAMESUBTREESYNCOBJ = 0x08,
    grFRAMEHIERARCHYDIRTY = 0x03,
    grFRAMESYNCBITS = 0x0F,
};

struct GrFrame {
    GrObject object;
    GrFrame* parent;
    GrLink inDirtyListLink; // used only while this frame is a root in the dirty list
    GrMatrix modelling;     // relative to the parent
    GrMatrix ltm;           // local to world; current after synchronisation
    GrLink objectList;      // head of the attached objects (GrObjectHasFrame::lFrame)
    GrFrame* child;         // first child
    GrFrame* next;          // next sibling
    GrFrame* root;          // root of the hierarchy; the frame itself for a root
};

struct GrObjectHasFrame;
// Rebuilds an object's view of its frame after the frame moved; returns the object.
using GrObjectHasFrameSyncFunction = GrObjectHasFrame* (*)(GrObjectHasFrame* object);

// Common head of the objects hung on frames (cameras, lights, atomics).
struct GrObjectHasFrame {
    GrObject object;
    GrFrame* frame; // null when the object hangs on no frame
    GrLink lFrame;  // link in the frame's object list
    GrObjectHasFrameSyncFunction sync;
};

// A list of frames as some callers hold them.
struct GrFrameList {
    GrFrame** frames;
    std::int32_t numFrames;
};

// A new root frame: no parent or children, both matrices identity, no objects,
// plugin data constructed.  Null when out of memory or a plugin constructor fails.
GrFrame* GrFrameCreate();

// Destroys one frame: it leaves its parent, its children become roots of their
// own subtrees (marked for synchronisation), objects still hung on it are
// unlinked from it (their frame pointer stays, as after
// GrObjectHasFrameReleaseFrame).  Returns 1.
int GrFrameDestroy(GrFrame* frame);
// Destroys the frame and all its descendants, children before their parent.
// A frame that still has a parent is first taken out of the parent's child
// list.  Returns 1.
int GrFrameDestroyHierarchy(GrFrame* frame);

// Makes `child` the first child of `parent`, taking it from any previous
// parent.  Returns the parent, or null (0x80000016 pending) when `child` is
// `parent` or one of its ancestors.
GrFrame* GrFrameAddChild(GrFrame* parent, GrFrame* child);
// Takes a frame out of its parent's child list; it becomes the root of its
// subtree and is marked.  Returns the frame.
GrFrame* GrFrameRemoveChild(GrFrame* child);

// Marks the frame changed: its LTM and its objects will be synchronised.
GrFrame* GrFrameUpdateObjects(GrFrame* frame);
// The frame's LTM, brought up to date first when its hierarchy has stale
// matrices (object sync callbacks are left for GrFrameSyncDirty).
GrMatrix* GrFrameGetLTM(GrFrame* frame);
// The modelling matrix, for the caller to change (then GrFrameUpdateObjects).
inline GrMatrix* GrFrameGetMatrix(GrFrame* frame) { return &frame->modelling; }
// Non-zero when the frame's hierarchy waits for synchronisation.
std::uint32_t GrFrameDirty(const GrFrame* frame);
// Synchronises every hierarchy in the dirty-frame list and empties it.
int GrFrameSyncDirty();

// Hangs the object on `frame` (null: on none), first unlinking it from its
// previous frame.  The new frame is marked.
GrObjectHasFrame* GrObjectHasFrameSetFrame(GrObjectHasFrame* object, GrFrame* frame);
// Unlinks the object from its frame's object list; the frame pointer stays.
GrObjectHasFrame* GrObjectHasFrameReleaseFrame(GrObjectHasFrame* object);

// 1 and the index of the first entry equal to `frame`, else 0.
int GrFrameListFindFrame(const GrFrameList* frameList, const GrFrame* frame, std::int32_t* index);

std::int32_t GrFrameRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                   GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB);
std::int32_t GrFrameRegisterPluginStream(std::uint32_t pluginID, GrPluginDataChunkReadCallBack readCB,
                                         GrPluginDataChunkWriteCallBack writeCB,
                                         GrPluginDataChunkGetSizeCallBack getSizeCB);
std::int32_t GrFrameGetPluginOffset(std::uint32_t pluginID);
// The frame class's plugin registry (object size and plugin entries).
GrPluginRegistry* GrFrameGetRegistry();

// Engine-plugin callbacks of the frame module (0x403): the frame free list
// and the empty dirty-frame list.
std::int32_t GrFrameModuleDataSize();
void* GrFrameModuleOpen(void* instance, std::int32_t offset, std::int32_t size);
void* GrFrameModuleClose(void* instance, std::int32_t offset, std::int32_t size);

#ifdef VOST_VALIDATE
// Walks the hierarchy under `root` and the dirty-frame list and aborts on a
// broken invariant: parent and sibling links agree, every frame names the
// root, a root is in the dirty list exactly when it has a hierarchy bit.
void GrFrameValidate(const GrFrame* root);
#endif
