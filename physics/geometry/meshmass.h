#pragma once
// Volume, centre of mass and inertia tensor of a closed triangle mesh, by
// reducing the volume integrals to face integrals and those to integrals over
// the faces' projections (B. Mirtich's polyhedral mass properties).

#include "physics/base/math.h"
#include "physics/base/memory.h"

#include <cstdint>
#include <vector>

class phGeometry;

struct phMeshMassProperties {
    // One triangle of the mesh: unit normal n and offset w with n . p + w = 0
    // on the face; `degenerate` is 1 when the triangle has no usable normal.
    struct Face {
        float normal[3];
        float w;
        uint16_t vertex[3];
        uint8_t degenerate;
    };

    using FaceList = std::vector<Face, phStlAllocator<Face, MEMCLASS_MASS>>;

    // Integrals over the enclosed volume: T0 the volume, T1 the first
    // moments (x, y, z), T2 the second moments (x^2, y^2, z^2), TP the
    // products (xy, yz, zx).
    struct Integrals {
        double T0 = 0.0;
        double T1[3] = {};
        double T2[3] = {};
        double TP[3] = {};
    };

    // Volume, centre of mass (in the mesh's frame) and inertia tensor about
    // the centre of mass for total `mass`, of the closed, consistently wound
    // (counter-clockwise seen from outside) mesh. At the first triangle with
    // a vertex index not below vertexCount a warning is reported and the
    // faces before it are used. Returns false when the mesh encloses no
    // volume; the centre of mass is then not finite (callers test it) and the
    // inertia zero.
    static bool compute(const phVector4* vertices, uint32_t vertexCount, const uint16_t* triangles,
                        uint32_t triangleCount, float mass, phVector4& centreOfMass, phMatrix3& inertia, float& volume);
    static bool compute(const phGeometry& mesh, float mass, phVector4& centreOfMass, phMatrix3& inertia, float& volume);

    // Minus the centre of the vertices' bounding box (zero without vertices).
    static phVector4 referenceOffset(const phVector4* vertices, uint32_t vertexCount);
    // The face records with the vertices shifted by `offset`; stops at the
    // first bad index (reporting it) and returns false then.
    static bool buildFaces(const phVector4* vertices, uint32_t vertexCount, const uint16_t* triangles,
                           uint32_t triangleCount, const phVector4& offset, FaceList& faces);
    static Integrals volumeIntegrals(const FaceList& faces, const phVector4* vertices, const phVector4& offset);
};

// The form the shapes call: `mass` is the total mass (1.0 gives the
// properties per unit mass).
inline bool phComputeGeometryInertia(const phGeometry& mesh, float mass, phVector4& centreOfMass, phMatrix3& inertia,
                                     float& volume)
{
    return phMeshMassProperties::compute(mesh, mass, centreOfMass, inertia, volume);
}
