#include "render/toolkit/intersection.h"

namespace {

GrV3d sub(const GrV3d& a, const GrV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(const GrV3d& a, const GrV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Whole triangle beyond the sphere's box on one axis: every vertex at or past
// +r, or every vertex below -r.
bool outsideOnAxis(float a, float b, float c, float r)
{
    const bool allAbove = a >= 0.0f && b >= 0.0f && c >= 0.0f && a >= r && b >= r && c >= r;
    const bool allBelow = a < 0.0f && b < 0.0f && c < 0.0f && a < -r && b < -r && c < -r;
    return allAbove || allBelow;
}

// The line through x and y has all of the triangle on the far side from the
// centre (the origin) when its nearest point q lies outside the sphere and the
// third vertex lies farther along q than q itself.
bool beyondEdge(const GrV3d& x, const GrV3d& y, const GrV3d& third, float r2)
{
    const GrV3d e = sub(y, x);
    const float ee = dot(e, e);
    if (!(ee > 0.0f)) {
        return false;
    }
    const float t = dot(e, x) / ee;
    const GrV3d q{x.x - e.x * t, x.y - e.y * t, x.z - e.z * t};
    const float qq = dot(q, q);
    return qq > r2 && qq < dot(q, third);
}

} // namespace

// Works relative to the centre: a, b, c are the vertices seen from it, so a
// point is inside the sphere when its squared length is at most r^2.
int GtIntersectionSphereTriangle(const GrSphere* sphere, const GrV3d* p0, const GrV3d* p1, const GrV3d* p2,
                                 GrV3d* normal, float* distance)
{
    const float r = sphere->radius;
    const float r2 = r * r;
    const GrV3d a = sub(*p0, sphere->center);
    const GrV3d b = sub(*p1, sphere->center);
    const GrV3d c = sub(*p2, sphere->center);

    if (outsideOnAxis(a.x, b.x, c.x, r) || outsideOnAxis(a.y, b.y, c.y, r) || outsideOnAxis(a.z, b.z, c.z, r)) {
        return 0;
    }

    // Plane of the triangle.
    const GrV3d e1 = sub(*p1, *p0), e2 = sub(*p2, *p0);
    GrV3d n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    *normal = n;
    const float nn = dot(n, n);
    if (!(nn > 0.0f)) {
        return 0;
    }
    const float inv = GrInvSqrt(nn);
    n = {n.x * inv, n.y * inv, n.z * inv};
    *normal = n;
    const float s = dot(n, a);
    if (s < -r || s > r) {
        return 0;
    }
    *distance = -s;

    // A vertex inside the sphere.
    const float aa = dot(a, a), bb = dot(b, b), cc = dot(c, c);
    if (aa <= r2 || bb <= r2 || cc <= r2) {
        return 1;
    }

    // Nearest vertex with both edges from it leading away from the centre.
    const GrV3d* nearest = &a;
    const GrV3d* others[2] = {&b, &c};
    float nearestSquared = aa;
    if (bb <= aa && bb <= cc) {
        nearest = &b, others[0] = &a, others[1] = &c, nearestSquared = bb;
    } else if (cc < (aa < bb ? aa : bb)) {
        nearest = &c, others[0] = &a, others[1] = &b, nearestSquared = cc;
    }
    if (dot(*nearest, *others[0]) > nearestSquared && dot(*nearest, *others[1]) > nearestSquared) {
        return 0;
    }

    // Edge lines with the whole triangle beyond them.
    if (beyondEdge(a, b, c, r2) || beyondEdge(b, c, a, r2) || beyondEdge(c, a, b, r2)) {
        return 0;
    }
    return 1;
}
