// Feeds arbitrary bytes as a LightWave object: reads it whole and layer by
// layer and walks everything the record holds, so that an index the reader
// let through would be caught reading past an array; then builds its corner
// normals and reads every corner's values as the model converter does.
#include <cstdint>

#include "engine/graphics/lwo.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Storing each sum in a volatile keeps the compiler from dropping the reads that feed it.
volatile float g_sink;

void Walk(const LwoObject* o)
{
    float sum = 0;
    for (uint32_t p = 0; p < o->polygonCount; ++p) {
        const LwoPolygon& polygon = o->polygons[p];
        // Two lookups are tested here: with firstIndex 4 and vertexCount 3, entries 4 to 6 of
        // indices are read, and each value found there then indexes points.
        for (uint32_t c = 0; c < polygon.vertexCount; ++c) sum += o->points[o->indices[polygon.firstIndex + c]].x;
        if (polygon.surface != LWO_NONE) sum += o->surfaces[polygon.surface].diffuse;
    }
    for (uint32_t m = 0; m < o->uvMapCount; ++m)
        for (uint32_t i = 0; i < o->uvMaps[m].count; ++i) {
            const LwoUVValue& v = o->uvMaps[m].values[i];
            sum += o->points[v.point].y;
            // LWO_NONE marks a value tied to no polygon, so it must not be used as an index; the
            // point has no such marker and is always followed.
            if (v.polygon != LWO_NONE) sum += float(o->polygons[v.polygon].vertexCount);
        }
    for (uint32_t s = 0; s < o->surfaceCount; ++s) {
        const LwoSurface& surface = o->surfaces[s];
        if (surface.uvMap != LWO_NONE) sum += float(o->uvMaps[surface.uvMap].count);
        if (surface.colourMap != LWO_NONE) sum += float(o->colourMaps[surface.colourMap].count);
        for (uint32_t b = 0; b < surface.blockCount; ++b) {
            uint32_t frames = 0;
            char name[64];
            Lwo_GetClipFrameCount(o, s, b, &frames);
            // Asks for the last frame, such as 2 of 3; with no frames it asks for 0, since an
            // unsigned 0 - 1 would wrap.
            Lwo_GetClipImageName(o, s, b, frames ? frames - 1 : 0, name, sizeof name);
        }
        Lwo_GetSurfaceImage(o, s, nullptr, nullptr);
        Lwo_FindSurface(o, surface.name, nullptr);
    }
    g_sink = sum;
}

void Convert(LwoObject* o)
{
    // The corner getters below run only once the geometry is built.
    if (!Lwo_BuildGeometry(o)) return;
    float sum = 0;
    for (uint32_t p = 0; p < o->polygonCount; ++p) {
        const LwoPolygon& polygon = o->polygons[p];
        const LwoSurface* surface = polygon.surface != LWO_NONE ? &o->surfaces[polygon.surface] : nullptr;
        for (uint32_t c = 0; c < polygon.vertexCount; ++c) {
            GrV3d position{}, normal{};
            float u = 0, v = 0;
            uint32_t colour = 0;
            Lwo_GetCornerPosition(o, p, c, &position);
            Lwo_GetCornerNormal(o, p, c, &normal);
            // A corner without its own UV gets one projected from its position, so the position is
            // fetched first; surface is null here when the polygon names none.
            if (!Lwo_GetCornerUV(o, p, c, &u, &v)) Lwo_GetProjectionUV(surface, 0x434F4C52u, &position, &u, &v);
            Lwo_GetCornerColour(o, p, c, &colour);
            sum += normal.x + u + v + float(colour & 1);
        }
    }
    g_sink = sum;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::Setup(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    fuzz::PutFile("DATA/input.lwo", data, size);
    fuzz::InstallPlatformFileFunctions();
    for (uint32_t layer : {LWO_ALL_LAYERS, 0u, 1u}) {
        LwoObject* o = Lwo_Load("input", layer);
        if (o) {
            // Walk comes first, to see the record as loaded, before Convert builds geometry on it.
            Walk(o);
            Convert(o);
        }
        // Reached after a failed load too, with o null.
        Lwo_Free(&o);
    }
    return 0;
}
