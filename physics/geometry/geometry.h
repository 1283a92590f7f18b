#pragma once
// Triangle geometry: the container of vertices and 16-bit indexed triangles
// that meshes, convex hulls and the bounding-volume builders share.

#include "physics/base/math.h"
#include "physics/base/object.h"

#include <cstdint>

// A linkable library object (holders hear of its destruction). Vertices are
// 16-byte points; triangles are three 16-bit vertex indices each, kept in a
// block whose first 32-bit word repeats the triangle count. Either array may
// be borrowed (its ownership flag clear), in which case it is never grown or
// freed here.
class phGeometry : public phBroadcasterBase {
public:
    phGeometry() = default;
    phGeometry(const phGeometry&) = delete;
    phGeometry& operator=(const phGeometry&) = delete;
    ~phGeometry() override;

    phMemoryClass memoryClass() const override { return MEMCLASS_GEOMETRY; }

    // Appends n vertices, reallocating the array to exactly count + n.
    // Returns the index of the first new vertex, or -1 (changing nothing)
    // when the vertex storage is borrowed.
    int32_t appendVertices(const phVector4* vertices, uint32_t n);
    // Appends n triangles (3n indices) the same way; -1 when the triangle
    // storage is borrowed.
    int32_t appendTriangles(const uint16_t* triangles, uint32_t n);

    // Uses storage the caller keeps alive and frees; the geometry will not
    // append to it. Any storage the geometry owned is freed first.
    void borrowVertices(phVector4* vertices, uint32_t count);
    void borrowTriangles(uint16_t* triangles, uint32_t count);

    uint32_t getVertexCount() const { return m_vertexCount; }
    const phVector4* getVertices() const { return m_vertices; }
    phVector4* getVertices() { return m_vertices; }
    uint32_t getTriangleCount() const { return m_triangleCount; }
    // 3 x getTriangleCount() indices, or null when there are none.
    const uint16_t* getTriangles() const { return m_triangles; }
    const uint16_t* getTriangle(uint32_t i) const { return m_triangles + 3 * static_cast<size_t>(i); }
    bool ownsVertices() const { return m_ownsVertices != 0; }
    bool ownsTriangles() const { return m_ownsTriangles != 0; }

private:
    void freeVertices();
    void freeTriangles();

    uint32_t m_vertexCount = 0;
    phVector4* m_vertices = nullptr;
    uint8_t m_ownsVertices = 1;
    uint32_t m_triangleCount = 0;
    uint32_t* m_triangleBlock = nullptr; // count word, then the indices (owned storage only)
    uint16_t* m_triangles = nullptr;
    uint8_t m_ownsTriangles = 1;
};
