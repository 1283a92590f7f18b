/*
 * Manages the two arrays of a geometry, each of which is either owned or borrowed. Appending
 * builds a larger block, copies old and new data into it, and only then releases the old one. The
 * free functions reset pointers and counts, so the new values must be stored after calling them.
 */
#include "physics/geometry/geometry.h"

#include <cstring>

namespace {

// Used for both allocating and freeing, so the two sizes agree: two triangles take 4 + 12 = 16
// bytes.
uint32_t triangleBlockBytes(uint32_t count)
{
    return static_cast<uint32_t>(sizeof(uint32_t) + 3 * sizeof(uint16_t) * static_cast<size_t>(count));
}

} // namespace

phGeometry::~phGeometry()
{
    freeVertices();
    freeTriangles();
}

void phGeometry::freeVertices()
{
    // The size is worked out from the current count, which therefore must not change before the
    // free.
    if (m_ownsVertices && m_vertices)
        phDeallocate(m_vertices, static_cast<uint32_t>(m_vertexCount * sizeof(phVector4)), MEMCLASS_GEOMETRY);
    m_vertices = nullptr;
    m_vertexCount = 0;
}

void phGeometry::freeTriangles()
{
    if (m_ownsTriangles && m_triangleBlock)
        phDeallocate(m_triangleBlock, triangleBlockBytes(m_triangleCount), MEMCLASS_GEOMETRY);
    m_triangleBlock = nullptr;
    m_triangles = nullptr;
    m_triangleCount = 0;
}

int32_t phGeometry::appendVertices(const phVector4* vertices, uint32_t n)
{
    if (!m_ownsVertices) return -1;
    const uint32_t first = m_vertexCount;
    if (n == 0) return static_cast<int32_t>(first);
    const uint32_t count = first + n;
    auto* grown =
        static_cast<phVector4*>(phAllocate(static_cast<uint32_t>(count * sizeof(phVector4)), MEMCLASS_GEOMETRY));
    if (first) std::memcpy(grown, m_vertices, first * sizeof(phVector4));
    std::memcpy(grown + first, vertices, n * sizeof(phVector4));
    // Freed only after both copies, so the input may point into this geometry's own array.
    freeVertices();
    m_vertices = grown;
    m_vertexCount = count;
    return static_cast<int32_t>(first);
}

int32_t phGeometry::appendTriangles(const uint16_t* triangles, uint32_t n)
{
    if (!m_ownsTriangles) return -1;
    const uint32_t first = m_triangleCount;
    if (n == 0) return static_cast<int32_t>(first);
    const uint32_t count = first + n;
    auto* block = static_cast<uint32_t*>(phAllocate(triangleBlockBytes(count), MEMCLASS_GEOMETRY));
    block[0] = count;
    auto* indices = reinterpret_cast<uint16_t*>(block + 1);
    if (first) std::memcpy(indices, m_triangles, 3 * sizeof(uint16_t) * first);
    std::memcpy(indices + 3 * static_cast<size_t>(first), triangles, 3 * sizeof(uint16_t) * n);
    // As with vertices, the old block must outlive the copies.
    freeTriangles();
    m_triangleBlock = block;
    m_triangles = indices;
    m_triangleCount = count;
    return static_cast<int32_t>(first);
}

void phGeometry::borrowVertices(phVector4* vertices, uint32_t count)
{
    freeVertices();
    m_vertices = vertices;
    m_vertexCount = count;
    // Nothing here sets the flag back, so appends are refused from now on.
    m_ownsVertices = 0;
}

void phGeometry::borrowTriangles(uint16_t* triangles, uint32_t count)
{
    // Also clears the block pointer, which stays null while the indices are borrowed.
    freeTriangles();
    m_triangles = triangles;
    m_triangleCount = count;
    m_ownsTriangles = 0;
}
