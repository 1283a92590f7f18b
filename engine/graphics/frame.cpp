#include "engine/graphics/frame.h"

#include "engine/core/list.h"

namespace {

constexpr uint32_t kFrameRecordBytes = 168;

// Engine session: Frame_Open .. Frame_Close.
ObjectList* g_frames;

} // namespace

ObjectList* Frame_Open()
{
    Frame_Close();
    g_frames = List_Create(kFrameRecordBytes, 4);
    return g_frames;
}

void Frame_Close()
{
    List_Destroy(&g_frames);
}

void Frame_CompactNames()
{
}
