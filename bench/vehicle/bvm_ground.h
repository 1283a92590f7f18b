// The ground the vehicle benchmarks drive on: a triangle mesh compiled to
// BVM code with the vehicle kit's ray query over it, and (when Bullet is
// built in) the same triangles as Bullet's indexed mesh.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "physics/bvm/bvmcompiler.h"
#include "physics/bvm/bvmmachine.h"
#include "physics/geometry/geometry.h"
#include "physics/vehicle/vehicle.h"
#include "physics/vehicle/wheels.h"

#if VOST_BENCH_BULLET
#include <btBulletDynamicsCommon.h>
#endif

struct BvmGround {
    std::vector<phVector4> vertices;
    std::vector<uint16_t> indices;
    std::vector<int> indices32;
    phGeometry mesh;
    phBvmCode* code = nullptr;

    // `triangles` holds three vertex numbers a triangle.
    BvmGround(std::vector<phVector4> points, const std::vector<int>& triangles) : vertices(std::move(points))
    {
        for (int v : triangles) {
            indices.push_back(static_cast<uint16_t>(v));
            indices32.push_back(v);
        }
        mesh.appendVertices(vertices.data(), static_cast<uint32_t>(vertices.size()));
        mesh.appendTriangles(indices.data(), static_cast<uint32_t>(indices.size() / 3));
        const phGeometry* list[1] = {&mesh};
        phBvmMeshSource source(list, 1);
        code = phBvmCompiler::compile(phBvmCompilerParams(0), source);
    }
    ~BvmGround()
    {
        if (code) phBvmFreeCode(code);
    }
    BvmGround(const BvmGround&) = delete;
    BvmGround& operator=(const BvmGround&) = delete;
};

// The wheels' rays cast one by one with the BVM long ray cast.
class BvmGroundQuery : public phVehicleWorldQuery {
public:
    explicit BvmGroundQuery(const BvmGround& ground) : ground_(ground) {}
    bool castRay(phRayQuery& q) override { return cast(q); }
    bool castRayBatch(phVehicleRayBatch& batch) override
    {
        bool hit = false;
        for (phVehicleWheelRay* ray : batch.toCast) hit = cast(*ray) || hit;
        return hit;
    }

private:
    bool cast(phRayQuery& q)
    {
        phBvmRayHit found;
        if (!phBvmLongRayCast().cast(&ground_.mesh, ground_.code, q.fullRay.start, q.fullRay.end, &found)) return false;
        phRayHit h;
        h.distance = found.fraction * q.fullRay.length;
        h.normal = {found.normal[0], found.normal[1], found.normal[2]};
        h.friction = 1.0f;
        q.addHit(h);
        return true;
    }
    const BvmGround& ground_;
};

#if VOST_BENCH_BULLET
// The same triangles for Bullet's triangle mesh shapes (the ground must
// outlive it).
struct BulletGroundMesh {
    std::vector<btScalar> verts;
    btTriangleIndexVertexArray array;

    explicit BulletGroundMesh(const BvmGround& ground)
    {
        for (const phVector4& v : ground.vertices) verts.insert(verts.end(), {v.x, v.y, v.z});
        btIndexedMesh m;
        m.m_numTriangles = static_cast<int>(ground.indices32.size() / 3);
        m.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(ground.indices32.data());
        m.m_triangleIndexStride = 3 * sizeof(int);
        m.m_numVertices = static_cast<int>(ground.vertices.size());
        m.m_vertexBase = reinterpret_cast<const unsigned char*>(verts.data());
        m.m_vertexStride = 3 * sizeof(btScalar);
        array.addIndexedMesh(m, PHY_INTEGER);
    }
};
#endif
