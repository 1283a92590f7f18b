/*
 * Keeps the transform hierarchy and updates its cached world matrices lazily. Attaching, detaching
 * or marking a frame only sets flag bits and puts the root in the engine's dirty list;
 * GrFrameSyncDirty later drains that list, recomputes stale LTMs from the root down and calls the
 * attached objects' sync callbacks. GrFrameGetLTM can do the matrix half early and leave the
 * callbacks owed. Lists are circular and their links sit inside the frames and objects, which are
 * found from the link's address. Frames come from a free list that GrFrameModuleOpen creates and
 * GrFrameModuleClose destroys.
 */
#include "render/core/frame.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "render/core/core_local.h"
#include "render/core/engine.h"
#include "render/core/error.h"

namespace {

constexpr std::size_t kFramesPerBlock = 50;

struct FrameModule {
    GrFreeList* freeList;
};

// Session lifetime (Init to Term): the frame class's registry.
GrPluginRegistry frameRegistry = GrPluginRegistryMake(static_cast<std::int32_t>(sizeof(GrFrame)));
// Set from engine start to stop.
FrameModule* gFrames = nullptr;

// ---- Links ------------------------------------------------------------------

void linkInit(GrLink* link) { link->next = link->prev = link; }
bool listEmpty(const GrLink* head) { return head->next == head; }

// Inserts at the front, so lists run newest first. The old first entry is reached through
// head->next, which is therefore overwritten last.
void linkInsertAfter(GrLink* head, GrLink* link)
{
    link->next = head->next;
    link->prev = head;
    head->next->prev = link;
    head->next = link;
}

// Leaves the link pointing at itself, so removing it a second time changes nothing. An object that
// was released and later gets a new frame relies on this.
void linkRemove(GrLink* link)
{
    link->prev->next = link->next;
    link->next->prev = link->prev;
    linkInit(link);
}

GrLink* dirtyList() { return &grEngineInstance->dirtyFrameList; }

// Steps back from the embedded link to the start of its frame. The list head must not be passed,
// as it lies in no frame.
GrFrame* frameFromDirtyLink(GrLink* link)
{
    return reinterpret_cast<GrFrame*>(reinterpret_cast<std::uint8_t*>(link) - offsetof(GrFrame, inDirtyListLink));
}

GrObjectHasFrame* objectFromLink(GrLink* link)
{
    return reinterpret_cast<GrObjectHasFrame*>(reinterpret_cast<std::uint8_t*>(link) -
                                               offsetof(GrObjectHasFrame, lFrame));
}

// ---- Hierarchy helpers --------------------------------------------------------

void setRoot(GrFrame* frame, GrFrame* root)
{
    frame->root = root;
    // Visits the whole subtree, because every frame stores its root and GrFrameUpdateObjects reads
    // that field instead of walking up.
    for (GrFrame* child = frame->child; child; child = child->next) {
        setRoot(child, root);
    }
}

// A root leaves the dirty list and forgets that its hierarchy was dirty.
void leaveDirtyList(GrFrame* frame)
{
    if (frame->object.privateFlags & grFRAMEHIERARCHYDIRTY) {
        linkRemove(&frame->inDirtyListLink);
        frame->object.privateFlags &= ~grFRAMEHIERARCHYDIRTY;
    }
}

// Takes the frame out of its parent's child list and makes it the root of its
// own subtree, marked so that its new place in the world gets synchronised.
void detach(GrFrame* frame)
{
    GrFrame* parent = frame->parent;
    // The slot is the pointer that leads to the current frame, first parent->child and then each
    // sibling's next, so unlinking the first child needs no special case.
    for (GrFrame** slot = &parent->child; *slot; slot = &(*slot)->next) {
        if (*slot == frame) {
            *slot = frame->next;
            break;
        }
    }
    frame->parent = nullptr;
    frame->next = nullptr;
    // The root must change before the marking, which lists frame->root. In the other order the old
    // hierarchy's root would be listed and this one missed.
    setRoot(frame, frame);
    GrFrameUpdateObjects(frame);
}

void syncObjects(GrFrame* frame)
{
    GrLink* head = &frame->objectList;
    for (GrLink* link = head->next; link != head;) {
        GrLink* next = link->next; // a callback may move its own object
        GrObjectHasFrame* object = objectFromLink(link);
        if (object->sync) {
            object->sync(object);
        }
        link = next;
    }
}

// Children of `parent`, depth first; `inherited` carries the parent's stale-LTM bit.
void syncChildren(GrFrame* parent, std::uint8_t inherited, bool callObjects)
{
    for (GrFrame* child = parent->child; child; child = child->next) {
        // Staleness flows downwards. With inherited 0x04 and a child's own bits 0x08, flags is
        // 0x0C, so the child is recomputed although only its parent's matrix was stale. The
        // recursion below passes on bit 0x04 alone.
        const std::uint8_t flags = child->object.privateFlags | inherited;
        if (flags & grFRAMESUBTREESYNCLTM) {
            GrMatrixMultiply(&child->ltm, &child->modelling, &parent->ltm);
        }
        // Callbacks run for each visited frame whether or not its object bit is set, after its own
        // LTM is final and before its children's are computed. When they are skipped, the object
        // bit is kept.
        if (callObjects) {
            syncObjects(child);
            child->object.privateFlags &= ~(grFRAMESUBTREESYNCLTM | grFRAMESUBTREESYNCOBJ);
        } else {
            child->object.privateFlags &= ~grFRAMESUBTREESYNCLTM;
        }
        syncChildren(child, flags & grFRAMESUBTREESYNCLTM, callObjects);
    }
}

void syncAllObjects(GrFrame* frame)
{
    for (GrFrame* child = frame->child; child; child = child->next) {
        syncObjects(child);
        child->object.privateFlags &= ~grFRAMESUBTREESYNCOBJ;
        syncAllObjects(child);
    }
}

void syncRoot(GrFrame* root)
{
    // Marking the root itself gives it 0x0F and leads into this branch. If GrFrameGetLTM has run
    // since, 0x0A remains: the matrices are current and only the callbacks are owed.
    if (root->object.privateFlags & grFRAMEHIERARCHYSYNCLTM) {
        // A root may be listed only because of a descendant. Its bits are then 0x03, its own LTM
        // stays as it is and the children inherit nothing.
        if (root->object.privateFlags & grFRAMESUBTREESYNCLTM) {
            root->ltm = root->modelling;
        }
        syncObjects(root);
        syncChildren(root, root->object.privateFlags & grFRAMESUBTREESYNCLTM, true);
    } else {
        syncObjects(root);
        syncAllObjects(root);
    }
    root->object.privateFlags &= ~grFRAMESYNCBITS;
}

bool isAncestorOrSelf(const GrFrame* candidate, const GrFrame* frame)
{
    for (const GrFrame* f = frame; f; f = f->parent) {
        if (f == candidate) {
            return true;
        }
    }
    return false;
}

// Frees one frame whose links to others are already dealt with.
void release(GrFrame* frame)
{
    // Plugin destructors run first, while the frame is still intact and linked.
    GrPluginRegistryDeInitObject(&frameRegistry, frame);
    // A listed root must be unlinked before its memory is given back, or the engine's dirty list
    // would run through a freed frame.
    leaveDirtyList(frame);
    GrLink* head = &frame->objectList;
    // Each object's link ends up pointing at itself, so a later GrObjectHasFrameSetFrame can
    // unlink the object again without touching this frame's memory.
    while (!listEmpty(head)) {
        linkRemove(head->next);
    }
    GrFreeListFree(gFrames->freeList, frame);
}

void destroySubtree(GrFrame* frame)
{
    GrFrame* child = frame->child;
    while (child) {
        // The sibling pointer is read first because the recursive call gives the child's memory
        // back.
        GrFrame* next = child->next;
        destroySubtree(child);
        child = next;
    }
    release(frame);
}

} // namespace

// ---- Creation and destruction -------------------------------------------------

GrFrame* GrFrameCreate()
{
    auto* frame = static_cast<GrFrame*>(GrFreeListAlloc(gFrames->freeList));
    if (!frame) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    // Clears the fixed part only; plugin data behind it is left to the constructors run below.
    std::memset(frame, 0, sizeof(GrFrame));
    frame->object.type = grFRAMETYPE;
    linkInit(&frame->inDirtyListLink);
    for (GrMatrix* m : {&frame->modelling, &frame->ltm}) {
        m->right = {1, 0, 0};
        m->up = {0, 1, 0};
        m->at = {0, 0, 1};
        m->flags = grMATRIXINTERNALFLAGS;
    }
    linkInit(&frame->objectList);
    // The new frame starts unmarked: its identity LTM already matches its identity modelling
    // matrix.
    frame->root = frame;
    if (!GrPluginRegistryInitObject(&frameRegistry, frame)) {
        GrFreeListFree(gFrames->freeList, frame);
        return nullptr;
    }
    return frame;
}

int GrFrameDestroy(GrFrame* frame)
{
    // Detaching also lists the frame as a root of its own; release takes it off the dirty list
    // again.
    if (frame->parent) {
        detach(frame);
    }
    // Each child becomes a root; marking it gives it an LTM of its own
    // modelling matrix at the next synchronisation.
    GrFrame* child = frame->child;
    frame->child = nullptr;
    while (child) {
        GrFrame* next = child->next;
        child->parent = nullptr;
        child->next = nullptr;
        setRoot(child, child);
        GrFrameUpdateObjects(child);
        child = next;
    }
    release(frame);
    return 1;
}

int GrFrameDestroyHierarchy(GrFrame* frame)
{
    if (frame->parent) {
        detach(frame);
    }
    destroySubtree(frame);
    return 1;
}

// ---- Hierarchy ----------------------------------------------------------------

GrFrame* GrFrameAddChild(GrFrame* parent, GrFrame* child)
{
    // Attaching an ancestor would close a loop, and setRoot would never end. With root A and its
    // child B, adding A under B walks B, then A, and is refused before anything changes.
    if (isAncestorOrSelf(child, parent)) {
        GrErrorRecord(grERRORBADARGUMENT);
        return nullptr;
    }
    if (child->parent) {
        detach(child);
    }
    child->next = parent->child;
    parent->child = child;
    child->parent = parent;
    setRoot(child, parent->root);
    // The child was a root until now and may be listed, and detach above lists it too. Only roots
    // belong in the list, so its entry goes; subtree bits on it and its descendants stay for the
    // new root's pass.
    leaveDirtyList(child);
    GrFrameUpdateObjects(child);
    return parent;
}

GrFrame* GrFrameRemoveChild(GrFrame* child)
{
    if (child->parent) {
        detach(child);
    }
    return child;
}

GrFrame* GrFrameUpdateObjects(GrFrame* frame)
{
    GrFrame* root = frame->root;
    // Either hierarchy bit means that the root is already linked, and a second insertion would
    // corrupt the list. After GrFrameGetLTM the root still holds 0x02, so it is not linked again
    // and only regains 0x01.
    if (!(root->object.privateFlags & grFRAMEHIERARCHYDIRTY)) {
        linkInsertAfter(dirtyList(), &root->inDirtyListLink);
    }
    root->object.privateFlags |= grFRAMEHIERARCHYDIRTY;
    frame->object.privateFlags |= grFRAMESUBTREESYNCLTM | grFRAMESUBTREESYNCOBJ;
    return frame;
}

std::uint32_t GrFrameDirty(const GrFrame* frame) { return frame->root->object.privateFlags & grFRAMEHIERARCHYDIRTY; }

GrMatrix* GrFrameGetLTM(GrFrame* frame)
{
    GrFrame* root = frame->root;
    // Updates the whole hierarchy, not just the path to this frame, so further calls on its frames
    // return at once until something is marked.
    if (root->object.privateFlags & grFRAMEHIERARCHYSYNCLTM) {
        if (root->object.privateFlags & grFRAMESUBTREESYNCLTM) {
            root->ltm = root->modelling;
        }
        syncChildren(root, root->object.privateFlags & grFRAMESUBTREESYNCLTM, false);
        // The root stays listed for the object sync still owed.
        root->object.privateFlags &= ~(grFRAMEHIERARCHYSYNCLTM | grFRAMESUBTREESYNCLTM);
    }
    return &frame->ltm;
}

// Roots are taken off the list one at a time, so a root that a sync callback
// marks again is listed afresh and synchronised in the same pass.
int GrFrameSyncDirty()
{
    GrLink* head = dirtyList();
    while (!listEmpty(head)) {
        GrLink* link = head->next;
        // The loop ends only because the link is removed here; syncRoot unlinks nothing itself.
        linkRemove(link);
        GrFrame* root = frameFromDirtyLink(link);
        syncRoot(root);
    }
    return 1;
}

// ---- Objects on frames ----------------------------------------------------------

GrObjectHasFrame* GrObjectHasFrameSetFrame(GrObjectHasFrame* object, GrFrame* frame)
{
    // A new object must arrive with a null frame, as its link is not initialised here. Setting the
    // same frame again moves the object to the front of the list and marks the frame.
    if (object->frame) {
        linkRemove(&object->lFrame);
    }
    object->frame = frame;
    if (frame) {
        linkInsertAfter(&frame->objectList, &object->lFrame);
        GrFrameUpdateObjects(frame);
    }
    return object;
}

GrObjectHasFrame* GrObjectHasFrameReleaseFrame(GrObjectHasFrame* object)
{
    if (object->frame) {
        linkRemove(&object->lFrame);
    }
    return object;
}

int GrFrameListFindFrame(const GrFrameList* frameList, const GrFrame* frame, std::int32_t* index)
{
    // The index is written only on a match, so the caller's value survives a result of 0.
    for (std::int32_t i = 0; i < frameList->numFrames; ++i) {
        if (frameList->frames[i] == frame) {
            *index = i;
            return 1;
        }
    }
    return 0;
}

// ---- Plugins ------------------------------------------------------------------------

std::int32_t GrFrameRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                   GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB)
{
    return GrPluginRegistryAddPlugin(&frameRegistry, size, pluginID, constructCB, destructCB, copyCB);
}

std::int32_t GrFrameRegisterPluginStream(std::uint32_t pluginID, GrPluginDataChunkReadCallBack readCB,
                                         GrPluginDataChunkWriteCallBack writeCB,
                                         GrPluginDataChunkGetSizeCallBack getSizeCB)
{
    return GrPluginRegistryAddPluginStream(&frameRegistry, pluginID, readCB, writeCB, getSizeCB);
}

std::int32_t GrFrameGetPluginOffset(std::uint32_t pluginID)
{
    return GrPluginRegistryGetPluginOffset(&frameRegistry, pluginID);
}

GrPluginRegistry* GrFrameGetRegistry() { return &frameRegistry; }

// ---- Engine plugin ---------------------------------------------------------------------

std::int32_t GrFrameModuleDataSize() { return sizeof(FrameModule); }

void* GrFrameModuleOpen(void* instance, std::int32_t offset, std::int32_t /*size*/)
{
    // The slot size is read from the registry once, here, so plugins that enlarge the frame have
    // to be registered before the engine starts.
    auto* module = reinterpret_cast<FrameModule*>(static_cast<std::uint8_t*>(instance) + offset);
    module->freeList =
        GrFreeListCreate(static_cast<std::size_t>(frameRegistry.sizeOfStruct), kFramesPerBlock, alignof(GrFrame));
    // On failure gFrames is not set, and GrFrameModuleClose accepts the null free list left
    // behind.
    if (!module->freeList) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    linkInit(&static_cast<GrEngineInstance*>(instance)->dirtyFrameList);
    gFrames = module;
    return instance;
}

void* GrFrameModuleClose(void* instance, std::int32_t offset, std::int32_t /*size*/)
{
    auto* module = reinterpret_cast<FrameModule*>(static_cast<std::uint8_t*>(instance) + offset);
    if (module->freeList) {
        GrFreeListDestroy(module->freeList);
        module->freeList = nullptr;
    }
    if (gFrames == module) {
        gFrames = nullptr;
    }
    return instance;
}

#ifdef VOST_VALIDATE
namespace {
void validateSubtree(const GrFrame* frame, const GrFrame* root)
{
    GR_VALIDATE(frame->root == root);
    // A child may hold subtree bits, so 0x0C passes, while 0x01 or 0x02 would mean that it still
    // counts as a listed root.
    GR_VALIDATE(frame == root || !(frame->object.privateFlags & grFRAMEHIERARCHYDIRTY));
    GR_VALIDATE(frame->objectList.next->prev == &frame->objectList);
    for (const GrFrame* child = frame->child; child; child = child->next) {
        GR_VALIDATE(child->parent == frame);
        GR_VALIDATE(child != frame);
        validateSubtree(child, root);
    }
}
} // namespace

void GrFrameValidate(const GrFrame* root)
{
    GR_VALIDATE(root->parent == nullptr);
    GR_VALIDATE(root->next == nullptr);
    validateSubtree(root, root);
    std::int32_t listed = 0;
    const GrLink* head = &grEngineInstance->dirtyFrameList;
    // Walks the entire list, so a root that is marked but not listed is caught as well as one that
    // is listed but unmarked.
    for (const GrLink* link = head->next; link != head; link = link->next) {
        GR_VALIDATE(link->next->prev == link);
        if (link == &root->inDirtyListLink) {
            ++listed;
        }
    }
    const bool dirty = (root->object.privateFlags & grFRAMEHIERARCHYDIRTY) != 0;
    GR_VALIDATE(listed == (dirty ? 1 : 0));
}
#endif
