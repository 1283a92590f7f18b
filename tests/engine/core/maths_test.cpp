// The engine's maths helpers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/maths.h"
#include "render/plugin/random.h"
#include "tests/render/core/math_fixture.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kEps = 1e-5f;
constexpr float kTable = 3e-4f; // results through the library's table roots

// EXPECT_NEAR accepts a difference equal to eps, so callers pass 0 to demand exact components. The
// checks do not stop at the first failure, so one bad vector reports each wrong component under
// the same label.
void ExpectV3(const GrV3d& got, const GrV3d& want, float eps, const char* what)
{
    EXPECT_NEAR(got.x, want.x, eps) << what;
    EXPECT_NEAR(got.y, want.y, eps) << what;
    EXPECT_NEAR(got.z, want.z, eps) << what;
}

// Taking the expected values as a reference to a 4 by 4 array lets callers write them as a braced
// list. Indices are row then column, matching got.m, and an eps of 0 demands exact elements.
void ExpectMatrix(const Matrix4& got, const float (&want)[4][4], float eps, const char* what)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(got.m[r][c], want[r][c], eps) << what << " [" << r << "][" << c << "]";
}

// The copy is a plain byte copy of 16 floats, so it holds only while Matrix4 keeps its elements in
// m as rows of four. A change to that layout would break the matrix tests that build their input
// here.
Matrix4 FromRows(const float (&rows)[4][4])
{
    Matrix4 m;
    std::memcpy(m.m, rows, sizeof(rows));
    return m;
}

class MathsTest : public MathFixture {};

// ---- Angles and scalars -----------------------------------------------------

TEST_F(MathsTest, AngleDifference)
{
    // The expected value is b - a with whole turns removed. Signed results lie from -180 up to but
    // not including 180, so 90 to -90 gives -180. Unsigned results are the size of that, from 0 to
    // 180. For -45 degrees to 540 in radians, 13pi/4 less one turn is 5pi/4, which is 3pi/4 the
    // short way.
    struct Case {
        float a, b;
        int signedResult, radians;
        float want;
    } cases[] = {
        {350, 10, 1, 0, 20},         {10, 350, 1, 0, -20},         {0, 180, 1, 0, -180}, // half a turn goes down
        {350, 10, 0, 0, 20},         {10, 350, 0, 0, 20},          {0, 180, 0, 0, 180},
        {-10, 10, 1, 0, 20},         {730, -350, 1, 0, 0},         {90, -90, 1, 0, -180},
        {0, kPi / 2, 1, 1, kPi / 2}, {kPi / 2, 0, 1, 1, -kPi / 2}, {-kPi / 4, 3 * kPi, 0, 1, 3 * kPi / 4},
    };
    for (const Case& k : cases) {
        EXPECT_NEAR(Maths_AngleDifference(k.a, k.b, k.signedResult, k.radians), k.want, 1e-4f)
            << k.a << " -> " << k.b << (k.signedResult ? " signed" : " unsigned") << (k.radians ? " rad" : " deg");
    }
}

TEST_F(MathsTest, Approach)
{
    // The direction comes from where the target lies, not from the step: 5 toward 0 by 2 gives 3,
    // and -1 toward -4 by 1.5 gives -2.5. The result must not pass the target.
    struct Case {
        float value, target, step, want;
    } cases[] = {
        {1, 1.05f, 0.1f, 1.05f}, // closer than a step: lands on the target
        {1, 2, -0.25f, 1.25f},   // the step's sign does not matter
        {1, 2, 0, 1},            // no step, no move
        {5, 0, 2, 3},
        {-1, -4, 1.5f, -2.5f},
        {3, 3, 0.5f, 3},
    };
    for (const Case& k : cases) {
        EXPECT_FLOAT_EQ(Maths_Approach(k.value, k.target, k.step), k.want)
            << k.value << " toward " << k.target << " by " << k.step;
    }
}

TEST_F(MathsTest, YawPitchAndRotatedYaw)
{
    // Yaw is measured from +z toward +x and kept from 0 up to a full turn, so (-1, 0, 0) is 3pi/2
    // and not -pi/2. The y part is ignored: (2, 9, 0) is still pi/2, and (0, 7, 0), with no
    // horizontal direction, gives 0.
    struct YawCase {
        GrV3d v;
        float want;
    } yaws[] = {
        {{0, 0, 1}, 0},       {{1, 0, 0}, kPi / 2},      {{0, 0, -1}, kPi},          {{-1, 0, 0}, 3 * kPi / 2},
        {{1, 0, 1}, kPi / 4}, {{1, 0, -1}, 3 * kPi / 4}, {{-1, 0, -1}, 5 * kPi / 4}, {{-1, 0, 1}, 7 * kPi / 4},
        {{0, 7, 0}, 0},       {{2, 9, 0}, kPi / 2},      {{0, -3, -2}, kPi},
    };
    for (const YawCase& k : yaws) {
        EXPECT_NEAR(Maths_Vec3Yaw(&k.v), k.want, 1e-5f) << k.v.x << "," << k.v.y << "," << k.v.z;
    }

    // Pitch is the angle from +y, the arc cosine of y for a unit vector: y = 0.5 gives pi/3.
    // Rounding can push y slightly past 1, where the arc cosine is undefined, so 1.0001 and
    // -1.0001 must give 0 and pi instead of NaN.
    struct PitchCase {
        GrV3d v;
        float want;
    } pitches[] = {{{0, 1, 0}, 0},          {{0, 1.0001f, 0}, 0}, {{0, -1, 0}, kPi},
                   {{0, -1.0001f, 0}, kPi}, {{1, 0, 0}, kPi / 2}, {{0, 0.5f, 0.8660254f}, kPi / 3}};
    for (const PitchCase& k : pitches) {
        EXPECT_NEAR(Maths_Vec3Pitch(&k.v), k.want, 1e-5f) << k.v.y;
    }

    // Turning the observer by +angle turns what it sees by -angle.
    struct RotatedCase {
        float angle;
        GrV3d v;
        float want;
    } rotated[] = {
        {kPi / 2, {0, 0, 1}, 3 * kPi / 2}, {kPi / 4, {1, 0, 0}, kPi / 4},
        {-kPi / 2, {1, 0, 0}, kPi},        {1.0f, {0, 0, 0}, 0},
        {0.3f, {0, 0, -1}, kPi - 0.3f},
    };
    // The result is the vector's yaw less the angle, wrapped to a positive turn: 0 - pi/2 becomes
    // 3pi/2, and pi/2 + pi/2 is pi. A zero vector has no yaw and gives 0 whatever the angle.
    for (const RotatedCase& k : rotated) {
        EXPECT_NEAR(Maths_RotatedYaw(k.angle, &k.v), k.want, 1e-5f) << k.angle;
    }
}

TEST_F(MathsTest, ScalarHelpers)
{
    EXPECT_FLOAT_EQ(Maths_Lerp(2, 6, 0.25f), 3);
    EXPECT_FLOAT_EQ(Maths_InverseLerp(2, 6, 3), 0.25f);
    // The parameter is not clamped to the range: (10 - 2) / (6 - 2) = 2.
    EXPECT_FLOAT_EQ(Maths_InverseLerp(2, 6, 10), 2);
    // An empty range would divide by zero, so 0 is returned in its place.
    EXPECT_FLOAT_EQ(Maths_InverseLerp(4, 4, 10), 0);
    EXPECT_FLOAT_EQ(Maths_Pow(2, 10), 1024);
    EXPECT_FLOAT_EQ(Maths_Pow(9, 0.5f), 3);
}

// ---- Vectors ---------------------------------------------------------------

TEST_F(MathsTest, VectorArithmetic)
{
    const GrV3d a{1, 2, 3}, b{4, -5, 6};
    GrV3d out;
    // These functions return the output pointer, which is what allows the call to be checked in
    // place. The inputs are small integers and halves, exact in a float, so the tolerance can be
    // 0.
    ExpectV3(*Maths_Vec3Add(&out, &a, &b), {5, -3, 9}, 0, "add");
    ExpectV3(*Maths_Vec3Sub(&out, &a, &b), {-3, 7, -3}, 0, "sub");
    EXPECT_FLOAT_EQ(Maths_Vec3Dot(&a, &b), 12);
    // Worked out: (2*6 - 3*(-5), 3*4 - 1*6, 1*(-5) - 2*4) = (27, 6, -13). Swapping the operands
    // would flip each sign.
    ExpectV3(*Maths_Vec3Cross(&out, &a, &b), {27, 6, -13}, 0, "cross");
    ExpectV3(*Maths_Vec3Scale(&out, &a, -2), {-2, -4, -6}, 0, "scale");
    ExpectV3(*Maths_Vec3Lerp(&out, &a, &b, 0.5f), {2.5f, -1.5f, 4.5f}, 0, "lerp");
    EXPECT_FLOAT_EQ(Maths_Vec3LengthSquared(&b), 77);
    EXPECT_FLOAT_EQ(Maths_Vec3DistanceSquared(&a, &b), 67);

    const GrV3d p{2, 3, 6}; // length 7
    // The table root has a relative error, so the allowance grows with the length: 7 * 3e-4 =
    // 0.0021.
    EXPECT_NEAR(Maths_Vec3Length(&p), 7, 7 * kTable);
    // q - o is (2, 3, 6), the same length 7 as p.
    const GrV3d o{1, 1, 1}, q{3, 4, 7};
    EXPECT_NEAR(Maths_Vec3Distance(&o, &q), 7, 7 * kTable);
    GrV3d n = p;
    // Normalizing works in place and returns the length from before the change, so a copy is used
    // and p stays intact.
    EXPECT_NEAR(Maths_Vec3Normalize(&n), 7, 7 * kTable);
    ExpectV3(n, {2.0f / 7, 3.0f / 7, 6.0f / 7}, kTable, "normalize");

    const GrV2d u{3, 4}, w{6, 8};
    GrV2d out2;
    EXPECT_FLOAT_EQ(Maths_Vec2Length(&u), 5);
    EXPECT_FLOAT_EQ(Maths_Vec2Distance(&u, &w), 5);
    EXPECT_FLOAT_EQ(Maths_Vec2Dot(&u, &w), 50);
    Maths_Vec2Sub(&out2, &w, &u);
    EXPECT_FLOAT_EQ(out2.x, 3);
    EXPECT_FLOAT_EQ(out2.y, 4);
    Maths_Vec2Scale(&out2, &u, 2);
    EXPECT_FLOAT_EQ(out2.y, 8);
    Maths_Vec2Lerp(&out2, &u, &w, 0.5f);
    EXPECT_FLOAT_EQ(out2.x, 4.5f);
    GrV2d unit = w;
    Maths_Vec2Normalize(&unit);
    EXPECT_FLOAT_EQ(unit.x, 0.6f);
    EXPECT_FLOAT_EQ(unit.y, 0.8f);
    // A zero vector has no direction. It must stay zero, where dividing by its length would give
    // NaN.
    GrV2d zero{0, 0};
    Maths_Vec2Normalize(&zero);
    EXPECT_EQ(zero.x, 0);
}

TEST_F(MathsTest, MoveTowardAndRotate)
{
    const GrV3d from{0, 0, 0}, to{3, 4, 0};
    GrV3d out;
    // The target is 5 away, so a step of 2 covers 2/5 of the way: 0.4 * (3, 4, 0) = (1.2, 1.6, 0).
    // The tolerance is scaled by that distance because the table root enters the result.
    ExpectV3(*Maths_Vec3MoveToward(&out, &from, &to, 2), {1.2f, 1.6f, 0}, kTable * 5, "part way");
    ExpectV3(*Maths_Vec3MoveToward(&out, &from, &to, 10), to, kTable * 5, "never past");
    // With no distance to cover there is no direction to divide out, and the point must come back
    // exactly.
    ExpectV3(*Maths_Vec3MoveToward(&out, &to, &to, 1), to, 0, "already there");

    const GrV3d z{0, 0, 1}, x{1, 0, 0};
    // A positive angle takes +x to +y about +z. Maths_Matrix4FromAxisAngle turns the opposite way
    // for row vectors: its quarter turn about z has first row (0, -1, 0). The two cannot be
    // exchanged without negating the angle.
    ExpectV3(*Maths_Vec3RotateAxisAngle(&out, &x, &z, kPi / 2), {0, 1, 0}, kEps, "x about z");
    // The axis has unit length, since (1 + 4 + 4) / 9 = 1, which the half-turn formula below
    // depends on.
    const GrV3d diag{1.0f / 3, 2.0f / 3, 2.0f / 3};
    const GrV3d v{4, -1, 2};
    // A vector along the axis is unchanged; a full turn returns any vector.
    ExpectV3(*Maths_Vec3RotateAxisAngle(&out, &diag, &diag, 1.1f), diag, kEps, "along axis");
    ExpectV3(*Maths_Vec3RotateAxisAngle(&out, &v, &diag, 2 * kPi), v, 1e-4f, "full turn");
    // Half a turn: v -> 2 (k . v) k - v, with k . v = 2.
    ExpectV3(*Maths_Vec3RotateAxisAngle(&out, &v, &diag, kPi), {4.0f / 3 - 4, 8.0f / 3 + 1, 8.0f / 3 - 2}, 1e-4f,
             "half turn");
}

// ---- Geometry --------------------------------------------------------------

TEST_F(MathsTest, TriangleNormalAndSegments)
{
    // The corner order fixes the side the normal points to. Taking the same triangle as c, b, a
    // gives (0, 0, 3) x (-2, 0, 0) = (0, -6, 0), the opposite normal.
    GrV3d n;
    const GrV3d a{0, 0, 0}, b{2, 0, 0}, c{2, 0, -3};
    // (b - a) x (c - b) = (2,0,0) x (0,0,-3) = (0, 6, 0).
    ExpectV3(*Maths_TriangleNormal(&n, &a, &b, &c), {0, 1, 0}, kTable, "normal");

    const GrV3d start{1, 1, 0}, end{5, 1, 0};
    // The projection onto the segment is limited to its ends. The point (-2, 5, 0) projects to
    // -0.75 of the length and is held at the start, 3 and 4 away, so 5. The point (8, 1, 4)
    // projects to 1.75 and is held at the end, again 5 away.
    struct Case {
        const char* name;
        GrV3d point, closest;
        float distance;
    } cases[] = {
        {"behind the start", {-2, 5, 0}, {1, 1, 0}, 5}, {"beside the middle", {3, 4, 0}, {3, 1, 0}, 3},
        {"past the end", {8, 1, 4}, {5, 1, 0}, 5},      {"on the segment", {2, 1, 0}, {2, 1, 0}, 0},
        {"at the start", {1, 1, 0}, {1, 1, 0}, 0},
    };
    for (const Case& k : cases) {
        GrV3d closest;
        EXPECT_NEAR(Maths_ClosestPointOnSegment(&k.point, &start, &end, &closest), k.distance, 2e-3f) << k.name;
        ExpectV3(closest, k.closest, 2e-3f, k.name);
        // The variant without an output point must agree with the one above.
        EXPECT_NEAR(Maths_DistancePointToSegment(&k.point, &start, &end), k.distance, 2e-3f) << k.name;
    }

    const GrV3d origin{1, 1, 1}, dir{2, 0, 0}, point{5, 3, 1}, none{0, 0, 0};
    // The parameter counts lengths of dir, not units of distance: (4, 2, 0) . (2, 0, 0) / (2 * 2)
    // = 8 / 4 = 2.
    EXPECT_FLOAT_EQ(Maths_LineClosestParam(&origin, &dir, &point), 2);
    // A zero direction leaves nothing to divide by, and -1 is returned.
    EXPECT_FLOAT_EQ(Maths_LineClosestParam(&origin, &none, &point), -1);
}

TEST_F(MathsTest, OrientedBoxTests)
{
    // Half sizes (1, 2, 3); the first axis pairs with the third size.
    const GrV3d centre{10, 0, 0}, size{2, 4, 6};
    const GrV3d ax{1, 0, 0}, ay{0, 1, 0}, az{0, 0, 1};
    // The smallest half size, 1, is the radius of the inscribed sphere, so a point 0.9 away needs
    // no axis check. Outside it each axis decides: 2.5 is within 3 on the first axis, 1.5 is
    // beyond 1 on the third, and the second changes from inside to outside at 2.
    struct PointCase {
        const char* name;
        GrV3d point;
        int inside;
    } points[] = {
        {"inside the inscribed sphere", {10.9f, 0, 0}, 1},
        {"along the first axis, half size 3", {12.5f, 0, 0}, 1},
        {"along the third axis, half size 1", {10, 0, 1.5f}, 0},
        {"along the second axis", {10, 1.9f, 0}, 1},
        {"beyond the second axis", {10, 2.1f, 0}, 0},
    };
    for (const PointCase& k : points) {
        EXPECT_EQ(Maths_PointInOrientedBox(&k.point, &centre, &size, &ax, &ay, &az), k.inside) << k.name;
    }
    // The inscribed sphere wins whatever the axes say.
    const GrV3d junk{0, 0, 0};
    // This point is sqrt(0.25 + 0.25) = 0.71 from the centre, below the smallest half size 1, so
    // it is inside for any orientation of the box.
    const GrV3d near{10.5f, 0.5f, 0};
    EXPECT_EQ(Maths_PointInOrientedBox(&near, &centre, &size, &junk, &junk, &junk), 1);

    // The x face is at 13, so a sphere at 14 reaches it with radius 1.1 but not with 0.9. At z =
    // 2.5 with radius 1 the centre is nearer than 3 + 1, yet the thin face at z = 1 is still 1.5
    // away. The corner case with radius 0.8 overlaps the box on each axis taken alone, so separate
    // axis checks would accept it; only the combined gap rejects it.
    struct SphereCase {
        const char* name;
        GrV3d centre;
        float radius;
        int touches;
    } spheres[] = {
        {"touching the x face", {14, 0, 0}, 1.1f, 1},
        {"beyond the largest half size plus radius", {14, 0, 0}, 0.9f, 0},
        {"off the thin z face", {10, 0, 2.5f}, 1, 0},
        {"touching the z face", {10, 0, 1.9f}, 1, 1},
        // Corner (10, 2, 1) of the y-z face: gap sqrt(0.36 + 0.36) = 0.85.
        {"off a corner", {10, 2.6f, 1.6f}, 0.8f, 0},
        {"touching a corner", {10, 2.6f, 1.6f}, 0.9f, 1},
        {"centre inside", {10.2f, 0.1f, 0.3f}, 0.01f, 1},
    };
    for (const SphereCase& k : spheres) {
        EXPECT_EQ(Maths_SphereIntersectsOrientedBox(&k.centre, k.radius, &centre, &size, &ax, &ay, &az), k.touches)
            << k.name;
    }
}

// ---- Matrices and quaternions -----------------------------------------------

TEST_F(MathsTest, MatrixProductsAndInverses)
{
    // Points are row vectors, so the translation sits in the last row and the left operand of a
    // product is applied first.
    const Matrix4 move = FromRows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}});
    const Matrix4 scale = FromRows({{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 1}});
    Matrix4 out;
    Maths_Matrix4Multiply(&out, &move, &scale); // move first, then scale
    ExpectMatrix(out, {{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {2, 6, 12, 1}}, 0, "move x scale");
    // The output is also the second operand, so the product must not overwrite elements it still
    // has to read. Moving last leaves the translation unscaled at (1, 2, 3), against (2, 6, 12) in
    // the other order.
    Matrix4 aliased = move;
    Maths_Matrix4Multiply(&aliased, &scale, &aliased); // scale first, then move
    ExpectMatrix(aliased, {{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {1, 2, 3, 1}}, 0, "scale x move");

    // A projective matrix: w = z + 1.
    const Matrix4 projective = FromRows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 1}, {0, 0, 0, 1}});
    // Here w = 1 + 1 = 2, so (2, 4, 1) is halved.
    const GrV3d p{2, 4, 1};
    GrV3d q;
    ExpectV3(*Maths_Matrix4TransformPoint(&q, &projective, &p), {1, 2, 0.5f}, kEps, "divide by w");

    // diag(2, 3, 4, 5): cofactors are the products of the other three.
    Matrix4 adj;
    const Matrix4 diag = FromRows({{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 5}});
    // The return value is the determinant, 2 * 3 * 4 * 5 = 120. Dividing the adjugate by it gives
    // the inverse, for example 60 / 120 = 1/2.
    EXPECT_FLOAT_EQ(Maths_Matrix4Adjugate(&adj, &diag), 120);
    ExpectMatrix(adj, {{60, 0, 0, 0}, {0, 40, 0, 0}, {0, 0, 30, 0}, {0, 0, 0, 24}}, 0, "adjugate");

    const Matrix4 general = FromRows({{2, 1, 0, 0.5f}, {0, 3, 1, 0}, {1, 0, 4, 0.25f}, {2, -1, 3, 1}});
    Matrix4 inverse, product;
    ASSERT_EQ(Maths_Matrix4Invert(&inverse, &general), 1);
    Maths_Matrix4Multiply(&product, &general, &inverse);
    ExpectMatrix(product, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, 1e-5f, "m x inverse");

    // Affine: diag(2, 4, 0.5) then move by (2, 4, 1).
    const Matrix4 affine = FromRows({{2, 0, 0, 7}, {0, 4, 0, 7}, {0, 0, 0.5f, 7}, {2, 4, 1, 7}});
    // The sevens in the last column must have no effect: the affine form takes that column as (0,
    // 0, 0, 1) and writes it so. The inverse translation is -(2 * 0.5, 4 * 0.25, 1 * 2) = (-1, -1,
    // -2).
    ASSERT_EQ(Maths_Matrix4InvertAffine(&inverse, &affine), 1);
    ExpectMatrix(inverse, {{0.5f, 0, 0, 0}, {0, 0.25f, 0, 0}, {0, 0, 2, 0}, {-1, -1, -2, 1}}, kEps, "affine");

    // Singular: refused, output untouched.
    const Matrix4 flat = FromRows({{1, 2, 3, 0}, {2, 4, 6, 0}, {0, 0, 1, 0}, {1, 1, 1, 1}});
    // The second row of flat is twice the first, which makes both the full and the upper 3 by 3
    // determinant zero. Starting from diag gives known contents, so a partial write before the
    // refusal would show in the byte comparison.
    Matrix4 untouched = diag;
    EXPECT_EQ(Maths_Matrix4Invert(&untouched, &flat), 0);
    EXPECT_EQ(Maths_Matrix4InvertAffine(&untouched, &flat), 0);
    EXPECT_EQ(std::memcmp(&untouched, &diag, sizeof(diag)), 0);
}

TEST_F(MathsTest, AxisAngleMatrixAndFrames)
{
    Matrix4 m;
    // The axis has length 2 on purpose: the expected matrix is a pure rotation, so the function
    // has to normalize it.
    const GrV3d z{0, 0, 2}, pos{1, 2, 3};
    Maths_Matrix4FromAxisAngle(&m, &z, kPi / 2, &pos);
    ExpectMatrix(m, {{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}}, kTable, "quarter turn about z");
    // Without a position the translation row becomes (0, 0, 0, 1). The matrix still holds the
    // previous result, so the zero proves that the row is written.
    Maths_Matrix4FromAxisAngle(&m, &z, kPi / 2, nullptr);
    EXPECT_EQ(m.m[3][0], 0);
    EXPECT_EQ(m.m[3][3], 1);

    const GrV3d at{2, 0, 0}, upHint{0, 5, 0.5f};
    Matrix4 frame;
    Maths_MatrixFromAtUpPos(&frame, &pos, &at, &upHint);
    // right = unit(upHint x at) = unit(0, 0.5, -5); up = at x right.
    const float k = 1.0f / std::sqrt(1.01f);
    // The rows are right, up, at and position. The vector (0, 0.5, -5) has length 5 * sqrt(1.01),
    // giving right = (0, 0.1k, -k). The hint is not perpendicular to at, so up is rebuilt from the
    // other two and differs from it.
    ExpectMatrix(frame, {{0, 0.1f * k, -k, 0}, {0, k, 0.1f * k, 0}, {1, 0, 0, 0}, {1, 2, 3, 1}}, kTable,
                 "from at and up");
    // The result points into the matrix itself, so it lives only as long as the matrix, and
    // writing through it changes the third row.
    EXPECT_EQ(Maths_MatrixGetAt(&frame), reinterpret_cast<GrV3d*>(&frame.m[2][0]));

    GrV3d gotAt, gotUp;
    // The up row has length 3 and the at row length 4, and both must come out as unit vectors.
    const Matrix4 scaled = FromRows({{1, 0, 0, 0}, {0, 0, 3, 0}, {0, 4, 0, 0}, {0, 0, 0, 1}});
    Maths_MatrixGetAtUp(&scaled, &gotAt, &gotUp);
    ExpectV3(gotAt, {0, 1, 0}, kTable, "at");
    ExpectV3(gotUp, {0, 0, 1}, kTable, "up");
}

TEST_F(MathsTest, QuaternionFromAxisAngleMatrices)
{
    // For the rows of Maths_Matrix4FromAxisAngle the quaternion works out as
    // (-n sin(a/2), cos(a/2)), up to an overall sign.
    struct Case {
        GrV3d axis;
        float angle;
    } cases[] = {
        {{0, 0, 1}, 0.6f}, {{1, 2, 2}, 1.2f}, {{0, 1, 0}, kPi * 150 / 180}, // trace below zero
        {{1, 0, 0}, kPi},  {{0, 0, 1}, kPi},  {{3, 0, 4}, 2.8f},
        {{0, 1, 0}, 0},
    };
    for (const Case& k : cases) {
        Matrix4 m;
        Maths_Matrix4FromAxisAngle(&m, &k.axis, k.angle, nullptr);
        Quaternion q;
        Maths_QuatFromMatrix(&q, &m);
        // The axes are not all of unit length, so the half-angle sine is divided by the length.
        // For (1, 2, 2) and 1.2 this is sin(0.6) / 3 = 0.188, giving x = -0.188, y = z = -0.376
        // and w = 0.825.
        const float len = std::sqrt(k.axis.x * k.axis.x + k.axis.y * k.axis.y + k.axis.z * k.axis.z);
        const float s = std::sin(k.angle / 2) / len;
        const float want[4] = {-k.axis.x * s, -k.axis.y * s, -k.axis.z * s, std::cos(k.angle / 2)};
        const float got[4] = {q.x, q.y, q.z, q.w};
        // A quaternion and its negative stand for the same rotation, so the overall sign is read
        // from the result first. Components near zero are passed over because rounding could flip
        // them. A unit quaternion has a component of at least 0.5 in size, so the sign does not
        // stay 0.
        float sign = 0;
        for (int i = 0; i < 4; ++i)
            if (std::fabs(want[i]) > 0.1f) sign = (got[i] * want[i] > 0) ? 1.0f : -1.0f;
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(got[i], sign * want[i], 2e-3f) << "axis " << k.axis.x << "," << k.axis.y << "," << k.axis.z
                                                       << " angle " << k.angle << " component " << i;
        }
    }
}

// ---- Random values ------------------------------------------------------------

TEST_F(MathsTest, RandomValuesFollowTheirFormulas)
{
    // The raw draws are recorded before the restart, and the calls below then consume the same
    // sequence in order: one for the unit value, one for the range, three for the vector. Adding
    // or reordering a call here shifts the index each expectation uses.
    std::vector<std::uint32_t> draws;
    for (int i = 0; i < 6; ++i) draws.push_back(GpRandomNext());
    RestartEngine(); // the generator replays from its fixed seed
    EXPECT_FLOAT_EQ(Maths_RandomUnit(), static_cast<float>(draws[0] % 20000) * 0.0001f - 1);
    EXPECT_FLOAT_EQ(Maths_RandomRange(2, 4), 2 + static_cast<float>(draws[1] % 20000) * 0.00005f * 2);
    GrV3d v;
    Maths_RandomVector(&v);
    EXPECT_FLOAT_EQ(v.x, static_cast<float>(draws[2] % 20000) * 0.0001f - 1);
    EXPECT_FLOAT_EQ(v.z, static_cast<float>(draws[4] % 20000) * 0.0001f - 1);
    // A range of zero width returns its bound whatever is drawn.
    EXPECT_FLOAT_EQ(Maths_RandomRange(-1, -1), -1);

    for (int i = 0; i < 20000; ++i) {
        const float u = Maths_RandomUnit();
        ASSERT_GE(u, -1.0f);
        // The remainder is at most 19999, so the largest unit value is 0.9999; the bound leaves a
        // little room for float rounding. In the same way the range from 5 to 6 ends at 5.99995,
        // which is why its upper check is strict.
        ASSERT_LE(u, 0.99991f);
        const float r = Maths_RandomRange(5, 6);
        ASSERT_GE(r, 5.0f);
        ASSERT_LT(r, 6.0f);
    }
}

} // namespace
