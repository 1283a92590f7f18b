#include "physics/geometry/pairgrouping.h"

#include <algorithm>

int32_t phPairGrouping::findRoot(int32_t element)
{
    int32_t root = element;
    while (m_parent[root] >= 0) root = m_parent[root];
    // Path compression: every element on the way now points at the root.
    while (m_parent[element] >= 0) {
        const int32_t next = m_parent[element];
        m_parent[element] = root;
        element = next;
    }
    return root;
}

// Unites the sets of a and b and returns the smaller of the two roots as they
// were before uniting. Union by size; on equal sizes the second root is
// attached to the first.
int32_t phPairGrouping::unite(int32_t a, int32_t b)
{
    const int32_t ra = findRoot(a);
    const int32_t rb = findRoot(b);
    const int32_t smaller = std::min(ra, rb);
    if (ra != rb) {
        // Parent values of roots are minus the set sizes: the larger value is
        // the smaller set.
        if (m_parent[rb] > m_parent[ra]) {
            m_parent[ra] += m_parent[rb];
            m_parent[rb] = ra;
        } else if (m_parent[ra] > m_parent[rb]) {
            m_parent[rb] += m_parent[ra];
            m_parent[ra] = rb;
        } else {
            m_parent[ra] += m_parent[rb];
            m_parent[rb] = ra;
        }
    }
    return smaller;
}

void phPairGrouping::build(std::span<const Pair> pairs, int32_t elementCount)
{
    int32_t count = std::max<int32_t>(elementCount, 0);
    for (const Pair& p : pairs) count = std::max({count, p.a + 1, p.b + 1});

    m_parent.assign(static_cast<size_t>(count), -1);
    m_group.clear();
    m_group.reserve(pairs.size());
    for (const Pair& p : pairs) {
        if (p.a < 0 || p.b < 0) {
            m_group.push_back(-1);
            continue;
        }
        m_group.push_back(unite(p.a, p.b));
    }

    // Flatten: every parent and every group entry becomes its final root.
    IndexList roots(m_parent.size());
    for (int32_t i = 0; i < count; ++i) roots[static_cast<size_t>(i)] = findRoot(i);
    for (int32_t& g : m_group)
        if (g >= 0) g = roots[static_cast<size_t>(g)];
    m_parent = std::move(roots);
    m_cursor = 0;
}

bool phPairGrouping::nextGroup(IndexList& pairIndices)
{
    pairIndices.clear();
    const auto size = static_cast<int32_t>(m_group.size());
    while (m_cursor < size && m_group[static_cast<size_t>(m_cursor)] == -1) ++m_cursor;
    if (m_cursor >= size) return false;

    const int32_t group = m_group[static_cast<size_t>(m_cursor)];
    pairIndices.push_back(m_cursor);
    m_group[static_cast<size_t>(m_cursor)] = -1;
    ++m_cursor;
    for (int32_t i = m_cursor; i < size; ++i) {
        if (m_group[static_cast<size_t>(i)] == group) {
            pairIndices.push_back(i);
            m_group[static_cast<size_t>(i)] = -1;
        }
    }
    return true;
}
