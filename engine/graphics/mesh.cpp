#include "engine/graphics/mesh.h"

#include "engine/core/namedlist.h"

namespace {

constexpr uint32_t kMeshRecordBytes = 64;

// Engine session: Mesh_Open .. Mesh_Close.
struct MeshModule {
    ObjectList* meshes;
    NamedList* shared;
};

MeshModule g_mesh;

} // namespace

int32_t Mesh_RegisterPlugin()
{
    return 1;
}

void Mesh_Open()
{
    Mesh_Close();
    g_mesh.meshes = List_Create(kMeshRecordBytes, 4);
    g_mesh.shared = NamedList_Create();
}

void Mesh_Close()
{
    NamedList_Destroy(&g_mesh.shared);
    List_Destroy(&g_mesh.meshes);
}

int32_t Mesh_Render(SubCamera*, Frame*, Mesh*, Frame*)
{
    return 1;
}
