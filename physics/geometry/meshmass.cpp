/*
 * Computes the volume, centre of mass and inertia tensor of a solid from its surface triangles,
 * which must form a closed, consistently wound surface for the results to hold. Vertices are
 * shifted near the origin, and each face gets a plane equation. Volume integrals are then reduced
 * to integrals over faces, those to integrals over a flat projection, and those to sums over
 * edges. compute scales the totals by density and undoes the shift.
 */
#include "physics/geometry/meshmass.h"

#include "physics/base/system.h"
#include "physics/geometry/geometry.h"

#include <cmath>
#include <limits>

namespace {

// Integrals over a face's projection onto the plane of axes A and B
// (Mirtich's projection integrals), taken edge by edge.
struct Projection {
    // P1 is the signed area of the projection; the others integrate the product of coordinates in
    // their name, so Paab is the integral of a * a * b.
    double P1 = 0, Pa = 0, Pb = 0, Paa = 0, Pab = 0, Pbb = 0, Paaa = 0, Paab = 0, Pabb = 0, Pbbb = 0;
};

struct FaceIntegrals {
    double Fa, Fb, Fc, Faa, Fbb, Fcc, Faaa, Fbbb, Fccc, Faab, Fbbc, Fcca;
};

// Uses Green's theorem to turn each area integral into a sum over the three edges. For the
// triangle (0,0), (1,0), (0,1) only the middle edge adds to P1, with db = 1 and C1 = 1, giving 1 /
// 2 = 0.5.
Projection projectionIntegrals(const double corners[3][3], int A, int B)
{
    Projection p;
    for (int i = 0; i < 3; ++i) {
        const double a0 = corners[i][A], b0 = corners[i][B];
        const double a1 = corners[(i + 1) % 3][A], b1 = corners[(i + 1) % 3][B];
        const double da = a1 - a0, db = b1 - b0;
        const double a0_2 = a0 * a0, a0_3 = a0_2 * a0, a0_4 = a0_3 * a0;
        const double b0_2 = b0 * b0, b0_3 = b0_2 * b0, b0_4 = b0_3 * b0;
        const double a1_2 = a1 * a1, a1_3 = a1_2 * a1;
        const double b1_2 = b1 * b1, b1_3 = b1_2 * b1;

        const double C1 = a1 + a0;
        // Each term reuses the one before it: Ca is a1² + a1 a0 + a0², and Caa carries the same
        // pattern one power higher.
        const double Ca = a1 * C1 + a0_2, Caa = a1 * Ca + a0_3, Caaa = a1 * Caa + a0_4;
        const double Cb = b1 * (b1 + b0) + b0_2, Cbb = b1 * Cb + b0_3, Cbbb = b1 * Cbb + b0_4;
        const double Cab = 3 * a1_2 + 2 * a1 * a0 + a0_2, Kab = a1_2 + 2 * a1 * a0 + 3 * a0_2;
        const double Caab = a0 * Cab + 4 * a1_3, Kaab = a1 * Kab + 4 * a0_3;
        const double Cabb = 4 * b1_3 + 3 * b1_2 * b0 + 2 * b1 * b0_2 + b0_3;
        const double Kabb = b1_3 + 2 * b1_2 * b0 + 3 * b1 * b0_2 + 4 * b0_3;

        p.P1 += db * C1;
        p.Pa += db * Ca;
        p.Paa += db * Caa;
        p.Paaa += db * Caaa;
        p.Pb += da * Cb;
        p.Pbb += da * Cbb;
        p.Pbbb += da * Cbbb;
        p.Pab += db * (b1 * Cab + b0 * Kab);
        p.Paab += db * (b1 * Caab + b0 * Kaab);
        p.Pabb += da * (a1 * Cabb + a0 * Kabb);
    }
    p.P1 /= 2.0;
    p.Pa /= 6.0;
    p.Paa /= 12.0;
    p.Paaa /= 20.0;
    // The sums taken over da run with the opposite sign to those over db, hence the negative
    // divisors.
    p.Pb /= -6.0;
    p.Pbb /= -12.0;
    p.Pbbb /= -20.0;
    p.Pab /= 24.0;
    p.Paab /= 60.0;
    p.Pabb /= -60.0;
    return p;
}

// The third coordinate of the corners is not read; it is replaced by the plane equation, c = -(na
// a + nb b + w) / n[C]. That is where the powers of 1 / n[C] come from.
FaceIntegrals faceIntegrals(const double corners[3][3], const double n[3], double w, int A, int B, int C)
{
    const Projection p = projectionIntegrals(corners, A, B);
    // The caller picks C as the largest component of a unit normal, so the divisor is at least
    // about 0.577 in size. Its sign must be kept, as it cancels the sign of the projected area.
    const double k1 = 1.0 / n[C], k2 = k1 * k1, k3 = k2 * k1, k4 = k3 * k1;
    const double na = n[A], nb = n[B];
    FaceIntegrals f;
    f.Fa = k1 * p.Pa;
    f.Fb = k1 * p.Pb;
    f.Fc = -k2 * (na * p.Pa + nb * p.Pb + w * p.P1);
    f.Faa = k1 * p.Paa;
    f.Fbb = k1 * p.Pbb;
    f.Fcc =
        k3 * (na * na * p.Paa + 2 * na * nb * p.Pab + nb * nb * p.Pbb + w * (2 * (na * p.Pa + nb * p.Pb) + w * p.P1));
    f.Faaa = k1 * p.Paaa;
    f.Fbbb = k1 * p.Pbbb;
    f.Fccc = -k4 * (na * na * na * p.Paaa + 3 * na * na * nb * p.Paab + 3 * na * nb * nb * p.Pabb +
                    nb * nb * nb * p.Pbbb + 3 * w * (na * na * p.Paa + 2 * na * nb * p.Pab + nb * nb * p.Pbb) +
                    w * w * (3 * (na * p.Pa + nb * p.Pb) + w * p.P1));
    f.Faab = k1 * p.Paab;
    f.Fbbc = -k2 * (na * p.Pabb + nb * p.Pbbb + w * p.Pbb);
    f.Fcca = k3 * (na * na * p.Paaa + 2 * na * nb * p.Paab + nb * nb * p.Pabb +
                   w * (2 * (na * p.Paa + nb * p.Pab) + w * p.Pa));
    return f;
}

} // namespace

// Returns what to add to each vertex to centre the bounding box on the origin: a box from (10, 0,
// 0) to (12, 2, 2) gives (-11, -1, -1). Far from the origin the integrals would be large numbers
// that nearly cancel, losing precision.
phVector4 phMeshMassProperties::referenceOffset(const phVector4* vertices, uint32_t vertexCount)
{
    if (vertexCount == 0) return {};
    phAabb box;
    box.setEmpty();
    for (uint32_t i = 0; i < vertexCount; ++i) box.includePoint(vertices[i]);
    return (box.min + box.max) * -0.5f;
}

bool phMeshMassProperties::buildFaces(const phVector4* vertices, uint32_t vertexCount, const uint16_t* triangles,
                                      uint32_t triangleCount, const phVector4& offset, FaceList& faces)
{
    faces.clear();
    faces.reserve(triangleCount);
    for (uint32_t t = 0; t < triangleCount; ++t) {
        const uint16_t* tri = triangles + 3 * static_cast<size_t>(t);
        // Only faces with checked indices enter the list, which lets volumeIntegrals look up
        // vertices without testing again.
        if (tri[0] >= vertexCount || tri[1] >= vertexCount || tri[2] >= vertexCount) {
            phWarningHook("Mass properties", "Invalid vertext index in Intertia Tensor computation", __FILE__,
                          __LINE__);
            return false;
        }
        const phVector4 p0 = vertices[tri[0]] + offset;
        const phVector4 p1 = vertices[tri[1]] + offset;
        const phVector4 p2 = vertices[tri[2]] + offset;
        const phVector4 cross = phCross(p1 - p0, p2 - p0);
        const float length = phLength(cross);
        Face face{};
        face.vertex[0] = tri[0];
        face.vertex[1] = tri[1];
        face.vertex[2] = tri[2];
        // Triangles without area, or whose cross product overflows or is NaN, have no usable
        // normal.
        if (length > 0.0f && std::isfinite(length)) {
            const phVector4 n = cross * (1.0f / length);
            face.normal[0] = n.x;
            face.normal[1] = n.y;
            face.normal[2] = n.z;
            // Chosen so that dot(n, x) + w is 0 on the plane, in shifted coordinates.
            face.w = -phDot(n, p0);
        } else {
            // Still added to the list, so face numbers keep matching triangle numbers.
            face.degenerate = 1;
        }
        faces.push_back(face);
    }
    return true;
}

// Applies the divergence theorem: each volume integral becomes a sum of face integrals weighted by
// a component of the normal. The offset must be the one given to buildFaces, since each face's w
// depends on it.
phMeshMassProperties::Integrals phMeshMassProperties::volumeIntegrals(const FaceList& faces, const phVector4* vertices,
                                                                      const phVector4& offset)
{
    Integrals T;
    for (const Face& face : faces) {
        if (face.degenerate) continue;
        const double n[3] = {face.normal[0], face.normal[1], face.normal[2]};
        double corners[3][3];
        for (int k = 0; k < 3; ++k) {
            const phVector4 p = vertices[face.vertex[k]] + offset;
            corners[k][0] = p.x;
            corners[k][1] = p.y;
            corners[k][2] = p.z;
        }
        // Project along the normal's largest component.
        const double nx = std::fabs(n[0]), ny = std::fabs(n[1]), nz = std::fabs(n[2]);
        // Ties fall through to a later axis that is equally large: (0.7, 0.7, 0) picks 1 and (0.7,
        // 0, 0.7) picks 2.
        const int C = (nx > ny && nx > nz) ? 0 : (ny > nz ? 1 : 2);
        // A, B and C stay in cyclic order, which keeps the projection's orientation in step with
        // the sign of the normal's C component.
        const int A = (C + 1) % 3;
        const int B = (A + 1) % 3;
        const FaceIntegrals f = faceIntegrals(corners, n, face.w, A, B, C);

        // The volume is taken from the x direction alone, so this picks whichever face integral
        // stands for x under the current axis naming.
        T.T0 += n[0] * (A == 0 ? f.Fa : (B == 0 ? f.Fb : f.Fc));
        T.T1[A] += n[A] * f.Faa;
        T.T1[B] += n[B] * f.Fbb;
        T.T1[C] += n[C] * f.Fcc;
        T.T2[A] += n[A] * f.Faaa;
        T.T2[B] += n[B] * f.Fbbb;
        T.T2[C] += n[C] * f.Fccc;
        // Entry 0 collects the integral of xy, entry 1 of yz and entry 2 of zx, whichever way the
        // face was projected.
        T.TP[A] += n[A] * f.Faab;
        T.TP[B] += n[B] * f.Fbbc;
        T.TP[C] += n[C] * f.Fcca;
    }
    for (int i = 0; i < 3; ++i) {
        // These divisors come from integrating x to x²/2 and x² to x³/3; the products take the 1/2
        // as well.
        T.T1[i] /= 2.0;
        T.T2[i] /= 3.0;
        T.TP[i] /= 2.0;
    }
    return T;
}

bool phMeshMassProperties::compute(const phVector4* vertices, uint32_t vertexCount, const uint16_t* triangles,
                                   uint32_t triangleCount, float mass, phVector4& centreOfMass, phMatrix3& inertia,
                                   float& volume)
{
    const phVector4 offset = referenceOffset(vertices, vertexCount);
    FaceList faces;
    buildFaces(vertices, vertexCount, triangles, triangleCount, offset, faces);
    const Integrals T = volumeIntegrals(faces, vertices, offset);

    volume = static_cast<float>(T.T0);
    inertia.setZero();
    // Without a finite, nonzero volume there is no density. A mesh with no faces ends here too,
    // with zero inertia and a NaN centre.
    if (!(T.T0 != 0.0) || !std::isfinite(T.T0)) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        centreOfMass = {nan, nan, nan};
        return false;
    }
    // With inward winding the volume, the density and the integrals are all negative, so the signs
    // cancel in the centre and inertia, while the returned volume stays negative.
    const double density = mass / T.T0;
    const double r[3] = {T.T1[0] / T.T0, T.T1[1] / T.T0, T.T1[2] / T.T0};

    // About the origin of the shifted frame, then moved to the centre of mass
    // by the parallel-axis rule.
    double I[3][3];
    // For a cube of side 2 and mass 8 centred on the origin, density is 1 and each T2 is 8/3, so
    // the diagonal is 16/3, the same as 8 * (4 + 4) / 12.
    I[0][0] = density * (T.T2[1] + T.T2[2]) - mass * (r[1] * r[1] + r[2] * r[2]);
    I[1][1] = density * (T.T2[2] + T.T2[0]) - mass * (r[2] * r[2] + r[0] * r[0]);
    I[2][2] = density * (T.T2[0] + T.T2[1]) - mass * (r[0] * r[0] + r[1] * r[1]);
    // Off-diagonal entries are negated products of inertia, so their parallel-axis term is added
    // instead of subtracted.
    I[0][1] = I[1][0] = -density * T.TP[0] + mass * r[0] * r[1];
    I[1][2] = I[2][1] = -density * T.TP[1] + mass * r[1] * r[2];
    I[2][0] = I[0][2] = -density * T.TP[2] + mass * r[2] * r[0];
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) inertia(row, col) = static_cast<float>(I[row][col]);

    // Only the centre needs the shift undone; the inertia is already about the centre of mass and
    // does not depend on where the mesh lies.
    centreOfMass = phVector4{static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2])} - offset;
    return true;
}

bool phMeshMassProperties::compute(const phGeometry& mesh, float mass, phVector4& centreOfMass, phMatrix3& inertia,
                                   float& volume)
{
    return compute(mesh.getVertices(), mesh.getVertexCount(), mesh.getTriangles(), mesh.getTriangleCount(), mass,
                   centreOfMass, inertia, volume);
}
