/*
 * Checks the volume, centre of mass and inertia tensor computed from a closed triangle mesh of
 * given total mass. Boxes are compared with their closed formulas, finer and finer spheres with
 * the solid sphere, and turned or stretched meshes with moments summed by a separate method in
 * double precision. The remaining tests pin what happens with invalid indices, triangles without
 * area and empty meshes. Inertia is expected about the centre of mass, along the coordinate axes.
 */
#include "physics/geometry/meshmass.h"

#include "physics/base/system.h"
#include "physics/geometry/geometry.h"
#include "mesh_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace {

// Holds the outputs of one computation together with its return value. The other fields are
// meaningful as mass properties only when ok is true.
struct Result {
    bool ok;
    phVector4 centre;
    phMatrix3 inertia;
    float volume;
};

// The mass is an input and the density follows from the volume, so scaling the mass scales the
// inertia but leaves volume and centre alone.
Result massOf(const TestMesh& m, float mass)
{
    Result r;
    r.ok = phMeshMassProperties::compute(m.vertices.data(), static_cast<uint32_t>(m.vertices.size()),
                                         m.triangles.data(), m.triangleCount(), mass, r.centre, r.inertia, r.volume);
    return r;
}

// Reference by another route: the mesh as tetrahedra fanned from the origin.
// A tetrahedron (0, a, b, c) has volume det/6, first moment det/24 (a+b+c) and
// second moment det/120 (a a^T + b b^T + c c^T + s s^T) with s = a + b + c.
struct Reference {
    // Sums over the whole mesh for unit density, taken about the origin. The centre of mass and
    // the shift to it are worked out later by expectMatchesReference.
    double volume = 0, first[3] = {}, second[3][3] = {};
};

// The determinants are signed: faces turned away from the origin add and faces turned towards it
// subtract. The origin may therefore lie outside the mesh, but the mesh must be closed and wound
// consistently outward for the sums to describe its interior.
Reference fanReference(const TestMesh& m)
{
    Reference ref;
    for (size_t t = 0; t < m.triangles.size(); t += 3) {
        const phVector4& a = m.vertices[m.triangles[t]];
        const phVector4& b = m.vertices[m.triangles[t + 1]];
        const phVector4& c = m.vertices[m.triangles[t + 2]];
        const double A[3] = {a.x, a.y, a.z}, B[3] = {b.x, b.y, b.z}, C[3] = {c.x, c.y, c.z};
        const double det = A[0] * (B[1] * C[2] - B[2] * C[1]) - A[1] * (B[0] * C[2] - B[2] * C[0]) +
                           A[2] * (B[0] * C[1] - B[1] * C[0]);
        ref.volume += det / 6;
        for (int i = 0; i < 3; ++i) {
            const double si = A[i] + B[i] + C[i];
            ref.first[i] += det / 24 * si;
            for (int j = 0; j < 3; ++j)
                ref.second[i][j] += det / 120 * (A[i] * A[j] + B[i] * B[j] + C[i] * C[j] + si * (A[j] + B[j] + C[j]));
        }
    }
    return ref;
}

// Inertia about the centre of mass from the reference moments.
void expectMatchesReference(const TestMesh& m, float mass, float tolerance, const char* what)
{
    const Reference ref = fanReference(m);
    const Result r = massOf(m, mass);
    ASSERT_TRUE(r.ok) << what;
    EXPECT_NEAR(r.volume, ref.volume, tolerance * std::abs(ref.volume)) << what;
    double com[3];
    for (int i = 0; i < 3; ++i) {
        com[i] = ref.first[i] / ref.volume;
        EXPECT_NEAR(r.centre[i], com[i], tolerance * 10) << what << " axis " << i;
    }
    const double density = mass / ref.volume;
    // Scales the second moment by the density, then moves it from the origin to the centre of mass
    // by subtracting mass * com * com^T.
    double cov[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) cov[i][j] = density * ref.second[i][j] - mass * com[i] * com[j];
    const double trace = cov[0][0] + cov[1][1] + cov[2][2];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Turns second moments into inertia: trace on the diagonal minus the covariance. Ixx
            // thus becomes cov yy + cov zz, and the off-diagonal entries change sign.
            const double expected = (i == j ? trace : 0.0) - cov[i][j];
            // The allowed error scales with the trace, so entries that should be zero are judged
            // against the size of the whole tensor.
            EXPECT_NEAR(r.inertia(i, j), expected, tolerance * trace) << what << " entry " << i << j;
        }
}

TEST(MeshMassProperties, BoxesMatchTheClosedForm)
{
    struct Case {
        const char* name;
        phVector4 half, centre;
        float mass;
    };
    // The distant cube tests the shift to the centre of mass. Its centre is 1600 + 625 + 169 =
    // 2394 squared units from the origin, against an inertia of only 1/6 about its own centre, so
    // lost precision would show at once.
    const Case cases[] = {
        {"unit cube at the origin", {0.5f, 0.5f, 0.5f}, {0, 0, 0}, 1.0f},
        {"unit cube far away", {0.5f, 0.5f, 0.5f}, {40, -25, 13}, 1.0f},
        {"2 x 1 x 1 box of mass 6", {1, 0.5f, 0.5f}, {0.3f, 0, -2}, 6.0f},
        {"flat plate", {3, 0.05f, 1}, {1, 1, 1}, 2.5f},
    };
    for (const Case& c : cases) {
        const Result r = massOf(makeBoxMesh(c.half, c.centre), c.mass);
        ASSERT_TRUE(r.ok) << c.name;
        const float x = 2 * c.half.x, y = 2 * c.half.y, z = 2 * c.half.z;
        EXPECT_NEAR(r.volume, x * y * z, 1e-5f * x * y * z) << c.name;
        EXPECT_NEAR(r.centre.x, c.centre.x, 1e-5f) << c.name;
        EXPECT_NEAR(r.centre.y, c.centre.y, 1e-5f) << c.name;
        EXPECT_NEAR(r.centre.z, c.centre.z, 1e-5f) << c.name;
        // A solid box has m (b^2 + c^2) / 12 about each axis, where b and c are the full side
        // lengths across that axis, hence the doubled half sizes above.
        const float expected[3] = {c.mass * (y * y + z * z) / 12, c.mass * (z * z + x * x) / 12,
                                   c.mass * (x * x + y * y) / 12};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(r.inertia(i, j), i == j ? expected[i] : 0.0f, 1e-5f * (1 + expected[i])) << c.name;
    }
    // The worked cases: 2 x 1 x 1 of mass 6 gives Ixx = 1, Iyy = Izz = 2.5.
    const Result r = massOf(makeBoxMesh({1, 0.5f, 0.5f}), 6.0f);
    EXPECT_NEAR(r.inertia(0, 0), 1.0f, 1e-5f);
    EXPECT_NEAR(r.inertia(1, 1), 2.5f, 1e-5f);
    EXPECT_NEAR(r.inertia(2, 2), 2.5f, 1e-5f);
}

TEST(MeshMassProperties, SphereMeshApproachesTheSolidSphere)
{
    // A subdivided sphere of radius 2 and mass 3: its volume and inertia
    // approach 4/3 pi r^3 and 2/5 m r^2 from below as it gets finer.
    float previousError = 1e9f;
    for (int level = 1; level <= 4; ++level) {
        const TestMesh sphere = makeSphereMesh(2.0f, level, {1, 2, 3});
        const Result r = massOf(sphere, 3.0f);
        ASSERT_TRUE(r.ok);
        // The mesh vertices lie on the sphere and its flat faces cut inside it, so the mesh always
        // has less volume. The error must stay positive and shrink at each level.
        const float volumeError = 4.0f / 3 * phPi * 8 - r.volume;
        EXPECT_GT(volumeError, 0.0f) << level;
        EXPECT_LT(volumeError, previousError) << level;
        previousError = volumeError;
        EXPECT_NEAR(r.centre.x, 1.0f, 1e-4f);
        EXPECT_NEAR(r.centre.z, 3.0f, 1e-4f);
        // Four subdivisions give 8 * 4^4 = 2048 triangles, enough for 1 percent on the volume and
        // 2 percent on the inertia, whose limit is 0.4 * 3 * 2^2 = 4.8.
        if (level == 4) {
            EXPECT_NEAR(r.volume, 4.0f / 3 * phPi * 8, 0.01f * 4 / 3 * phPi * 8);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.inertia(i, i), 0.4f * 3 * 4, 0.02f * 4.8f) << i;
        }
    }
}

TEST(MeshMassProperties, TurnedBoxesAndSpheresMatchATetrahedronFan)
{
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int round = 0; round < 20; ++round) {
        TestMesh m = round % 2 ? makeSphereMesh(1.0f + u(rng) * 0.5f, 2) : makeBoxMesh({1.5f, 0.4f, 0.8f});
        // Stretch, turn and move it.
        phQuaternion q(u(rng), u(rng), u(rng), u(rng));
        // Four random components rarely have unit length, and only a unit quaternion stands for a
        // pure turn.
        q.normalize();
        const phVector4 move{u(rng) * 5, u(rng) * 5, u(rng) * 5};
        for (phVector4& v : m.vertices) {
            // The stretch comes before the turn, so it follows the shape's own x axis. Turning the
            // now elongated shape gives the tensor off-diagonal entries, which the axis-aligned
            // boxes above never have.
            v.x *= 1.5f;
            v = q.rotate(v) + move;
        }
        expectMatchesReference(m, 2.0f + u(rng), 2e-4f, round % 2 ? "sphere" : "box");
    }
}

// Captures the warnings reported while alive.
struct WarningCapture {
    // Static because the hook below is a lambda without captures and has no object to write to.
    // All captures share this list, and each new one clears it.
    static inline std::vector<std::string> messages;
    phReportHook saved;
    WarningCapture() : saved(phWarningHook)
    {
        messages.clear();
        phWarningHook = [](const char*, const char* message, const char*, int32_t) { messages.push_back(message); };
    }
    // Putting the old hook back in the destructor also covers a failed ASSERT, which returns from
    // the test early.
    ~WarningCapture() { phWarningHook = saved; }
};

TEST(MeshMassProperties, BadIndexReportsOnceAndKeepsEarlierFaces)
{
    const TestMesh box = makeBoxMesh({0.5f, 0.5f, 0.5f});
    const Result whole = massOf(box, 1.0f);

    {
        WarningCapture capture;
        TestMesh bad = box;
        // Both added triangles are invalid: 8 is the first index past the eight corners, and 900
        // is far beyond them. A single warning is still expected, and the valid faces before them
        // keep their full effect.
        bad.triangles.insert(bad.triangles.end(), {0, 8, 1, 2, 3, 900});
        const Result r = massOf(bad, 1.0f);
        ASSERT_EQ(WarningCapture::messages.size(), 1u);
        // The text is compared letter for letter, so this string and the reported message have to
        // change together.
        EXPECT_EQ(WarningCapture::messages[0], "Invalid vertext index in Intertia Tensor computation");
        EXPECT_TRUE(r.ok);
        EXPECT_FLOAT_EQ(r.volume, whole.volume);
        EXPECT_FLOAT_EQ(r.inertia(0, 0), whole.inertia(0, 0));
    }
    {
        // A bad index after the first two faces: only those two count (an
        // open surface: its signed volume is not the box's).
        WarningCapture capture;
        TestMesh bad = box;
        // Six indices are two triangles, so the bad one comes third. The ten valid faces behind it
        // must be ignored, which shows that the computation stops at the first bad index and does
        // not merely skip it.
        bad.triangles.insert(bad.triangles.begin() + 6, {0, 1, 8});
        const Result r = massOf(bad, 1.0f);
        EXPECT_EQ(WarningCapture::messages.size(), 1u);
        TestMesh firstTwo = box;
        firstTwo.triangles.resize(6);
        const Result two = massOf(firstTwo, 1.0f);
        EXPECT_FLOAT_EQ(r.volume, two.volume);
        EXPECT_NE(r.volume, whole.volume);
    }
}

TEST(MeshMassProperties, DegenerateTrianglesAddNothingAndEmptyMeshesFail)
{
    const TestMesh box = makeBoxMesh({1, 2, 3}, {4, 5, 6});
    const Result whole = massOf(box, 2.0f);
    TestMesh extra = box;
    // Three triangles that repeat a corner, once in each of two ways and once with all corners
    // equal. They have no area, and their indices are valid, so they must change nothing.
    extra.triangles.insert(extra.triangles.end(), {0, 0, 5, 3, 7, 3, 6, 6, 6});
    const Result r = massOf(extra, 2.0f);
    EXPECT_FLOAT_EQ(r.volume, whole.volume);
    EXPECT_FLOAT_EQ(r.centre.y, whole.centre.y);
    EXPECT_FLOAT_EQ(r.inertia(1, 1), whole.inertia(1, 1));

    phVector4 centre;
    phMatrix3 inertia;
    float volume = -1;
    // An empty mesh returns false with volume 0, zero inertia and a centre that is not finite.
    // Callers must check the return value before using the centre.
    EXPECT_FALSE(phMeshMassProperties::compute(nullptr, 0, nullptr, 0, 1.0f, centre, inertia, volume));
    EXPECT_EQ(volume, 0.0f);
    EXPECT_FALSE(std::isfinite(centre.x));
    EXPECT_EQ(inertia(0, 0), 0.0f);

    // Through the geometry container.
    phGeometry* g = box.toGeometry();
    ASSERT_TRUE(phMeshMassProperties::compute(*g, 2.0f, centre, inertia, volume));
    // The half sizes 1, 2 and 3 give sides of 2, 4 and 6, so the volume is 48.
    EXPECT_NEAR(volume, 48.0f, 1e-4f);
    EXPECT_NEAR(centre.z, 6.0f, 1e-5f);
    delete g;
}

} // namespace
