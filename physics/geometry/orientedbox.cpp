/*
 * Fits a frame to triangles by summing area-weighted surface moments, turning the sums into a
 * covariance and taking its eigenvectors. Both public functions share the summing and the final
 * division; the box fit adds index checks and optional jitter, while the plain covariance reads
 * its indices unchecked. The jitter generator is state shared by all calls, so a jittered result
 * depends on the draws made before it.
 */
#include "physics/geometry/orientedbox.h"

#include <cmath>

namespace {

// The box-fitting disturbance: a linear congruential generator whose low 15
// bits give r in [0, 1] (r = bits / 32767). Seeded once for the program.
uint32_t jitterState = 367;

// The state wraps modulo 2^32. The first draw turns 367 into 1624784898, whose low 15 bits are
// 16386, giving about 0.5.
float nextJitter()
{
    jitterState = 1664525u * jitterState + 1013904223u;
    return static_cast<float>(jitterState & 0x7fff) * 3.0518509e-05f;
}

// Raw sums, not yet divided by the area; finish does that once all triangles are in.
struct Moments {
    double area = 0.0;
    double first[3] = {};
    double second[3][3] = {};
};

// Surface moments of one triangle (Gottschalk, Lin and Manocha): with area A
// and centroid m, the integral of x x^T over it is
// A / 12 (9 m m^T + p p^T + q q^T + r r^T).
void addTriangle(Moments& sum, const phVector4& p, const phVector4& q, const phVector4& r, float area)
{
    // Written as a negation so that a NaN area is turned away along with zero.
    if (!(area > 0.0f)) return;
    const phVector4 m = (p + q + r) * (1.0f / 3.0f);
    sum.area += area;
    for (int i = 0; i < 3; ++i) {
        sum.first[i] += double(area) * m[i];
        for (int j = 0; j < 3; ++j) {
            const double outer = 9.0 * m[i] * m[j] + double(p[i]) * p[j] + double(q[i]) * q[j] + double(r[i]) * r[j];
            sum.second[i][j] += area / 12.0 * outer;
        }
    }
}

bool finish(const Moments& sum, phMatrix3& covariance, phVector4& mean)
{
    covariance.setZero();
    mean = {};
    if (!(sum.area > 0.0)) return false;
    double mu[3];
    for (int i = 0; i < 3; ++i) mu[i] = sum.first[i] / sum.area;
    // Moving the second moments to the mean: corners (0,0,0), (3,0,0), (0,3,0) have area 4.5, mean
    // x 1 and second moment 6.75 in x, so the entry is 6.75 / 4.5 - 1 = 0.5.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) covariance(i, j) = static_cast<float>(sum.second[i][j] / sum.area - mu[i] * mu[j]);
    mean = {static_cast<float>(mu[0]), static_cast<float>(mu[1]), static_cast<float>(mu[2])};
    return true;
}

Moments gather(const phVector4* vertices, uint32_t vertexCount, const uint16_t* triangles, uint32_t triangleCount,
               bool jitter)
{
    Moments sum;
    for (uint32_t t = 0; t < triangleCount; ++t) {
        const uint16_t* tri = triangles + 3 * static_cast<size_t>(t);
        if (tri[0] >= vertexCount || tri[1] >= vertexCount || tri[2] >= vertexCount) continue;
        const phVector4& p = vertices[tri[0]];
        const phVector4& q = vertices[tri[1]];
        const phVector4& r = vertices[tri[2]];
        phVector4 e10 = p - q;
        // Only the area sees the disturbed edge; addTriangle still gets the true corners, so
        // jitter changes a triangle's weight and not its place.
        if (jitter) {
            e10.x += nextJitter() * 0.01f;
            e10.y += nextJitter() * 0.01f;
            e10.z += nextJitter() * 0.01f;
        }
        const float area = 0.5f * phLength(phCross(e10, r - q));
        addTriangle(sum, p, q, r, area);
    }
    return sum;
}

} // namespace

bool phComputeTriangleCovariance(const phVector4* vertices, const uint16_t* triangles, uint32_t triangleCount,
                                 phMatrix3& covariance, phVector4& mean)
{
    Moments sum;
    for (uint32_t t = 0; t < triangleCount; ++t) {
        const uint16_t* tri = triangles + 3 * static_cast<size_t>(t);
        const phVector4& p = vertices[tri[0]];
        const phVector4& q = vertices[tri[1]];
        const phVector4& r = vertices[tri[2]];
        addTriangle(sum, p, q, r, 0.5f * phLength(phCross(q - p, r - p)));
    }
    return finish(sum, covariance, mean);
}

void phOrientedBox::fitAxes(const phVector4* vertices, uint32_t vertexCount, uint32_t triangleCount,
                            phMatrix3& rotation, const uint16_t* triangles, bool jitter)
{
    rotation.setIdentity();
    phMatrix3 covariance;
    phVector4 mean;
    // The identity is already in place, so each early return from here on leaves a usable
    // rotation.
    if (!finish(gather(vertices, vertexCount, triangles, triangleCount, jitter), covariance, mean)) return;
    phMatrix3 eigenvalues, axes;
    if (!phSymmetricEigen(covariance, 64, eigenvalues, axes)) return;
    // The axes are checked in full before the copy, so a NaN or infinity in one entry cannot leave
    // a half-written rotation.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            if (!std::isfinite(axes(r, c))) return;
    rotation = axes;
}
