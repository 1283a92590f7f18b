#pragma once
// The BVM machine: walkers that answer box, sphere and ray queries against a
// BVM code without touching the mesh (the long ray cast excepted, which
// tests the triangles it reaches).
//
// Every walker reads only inside the block's stated size: an instruction
// that does not fit ends its subtree, an opcode outside the set (and the
// 32-bit jump and terminal) is reported as "unknown command %i" on the error
// report stream and ends its subtree, and a walk stops after as many
// instructions as the code has bytes (a compiled tree never needs more, as
// no instruction is reached twice) or beyond 1024 nested subtrees.

#include <cstdint>

#include "physics/base/math.h"
#include "physics/base/memory.h"
#include "physics/bvm/bvmcode.h"

class phGeometry;

// A key reached by a collecting query: primitive base + terminal id, with
// property 0 of the terminal's frame.
struct phBvmCollectedKey {
    uint32_t key;
    uint32_t property0;
};

// Nearest crossing of a long ray cast.  `fraction` is along the segment
// given to the cast; `normal` is (b - a) x (c - a), not normalised.
struct phBvmRayHit {
    uint32_t key = 0;
    float fraction = 3.40282347e38f;
    float point[4] = {};
    float normal[4] = {};
};

// Oriented box: rotation as three columns, then the translation (the box
// centre).
struct phBvmBoxTransform {
    float column[3][3];
    float translation[3];
};

class phBvmBoxQuery {
public:
    // Appends a key for every terminal whose cells the box (half extents
    // grown by *tolerance; null means 0) may touch.
    void collectKeys(const phBvmCode* code, const phBvmBoxTransform& box, const float halfExtents[3],
                     const float* tolerance, phArray<phBvmCollectedKey>* result);
    // True as soon as one terminal is reached.
    bool anyHit(const phBvmCode* code, const phBvmBoxTransform& box, const float halfExtents[3],
                const float* tolerance);
};

class phBvmSphereQuery {
public:
    // sphere = centre x, y, z and radius.
    void collectKeys(const phBvmCode* code, const float sphere[4], phArray<phBvmCollectedKey>* result);
};

class phBvmShortRayCast {
public:
    // Keys of every terminal the segment, thickened by `radius`, may touch.
    void collectKeys(const phBvmCode* code, const float start[3], const float end[3], float radius,
                     phArray<phBvmCollectedKey>* result);
};

class phBvmLongRayCast {
public:
    // Tests the triangles of `mesh` (keys are triangle indices) that the walk
    // reaches against the segment start -> end.  True when any was crossed;
    // `hit` then holds the nearest crossing.  The hit record's fraction is set
    // to the largest float first.
    bool cast(const phGeometry* mesh, const phBvmCode* code, const phVector4& start, const phVector4& end,
              phBvmRayHit* hit);
};

// The triangle test of the long ray cast: crossing of the segment with
// triangle `key` of `mesh`; updates `hit` when nearer.  True when crossed.
bool phBvmTestTriangle(const phGeometry* mesh, uint32_t key, const phVector4& start, const phVector4& end,
                       phBvmRayHit* hit);
