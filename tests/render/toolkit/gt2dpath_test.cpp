// Paths and brushes of the 2D toolkit without a device: normals, mitres and
// distances of built paths, closing, lone moves, compact and editable
// forms, curve flattening against the Bezier formula, and the brush's
// colour flags, edge colours and reference count.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/toolkit/gt2dbrush.h"
#include "render/toolkit/gt2dpath.h"
#include "tests/render/toolkit/toolkit_fixture.h"

namespace {

// Table square roots are good to about 1 part in 4000.
constexpr float kRel = 1e-3f;

struct Point {
    float x, y;
};

std::vector<Gt2dPathSegment> SegmentsOf(const Gt2dPath* sub)
{
    std::int32_t n = 0;
    Gt2dPathSegment* s = Gt2dPathGetSegments(sub, &n);
    return std::vector<Gt2dPathSegment>(s, s + n);
}

// The unit normal of the piece from a to b: the right-hand side walking
// forward with y upwards.
Point PieceNormal(const Gt2dPathSegment& a, const Gt2dPathSegment& b)
{
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float l = std::sqrt(dx * dx + dy * dy);
    return {dy / l, -dx / l};
}

float Dot(Point a, float x, float y) { return a.x * x + a.y * y; }

// At a joint the point's vector projects to 1 onto the normal of each piece
// meeting there: the band keeps its width on both sides.
void ExpectMitre(const Gt2dPathSegment& joint, Point arriving, Point leaving, const std::string& what)
{
    EXPECT_NEAR(Dot(arriving, joint.nx, joint.ny), 1.0f, 2 * kRel) << what << " (arriving piece)";
    EXPECT_NEAR(Dot(leaving, joint.nx, joint.ny), 1.0f, 2 * kRel) << what << " (leaving piece)";
}

Point Bezier(Point p0, Point p1, Point p2, Point p3, float t)
{
    const float u = 1 - t;
    const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y};
}

class Paths : public ToolkitTest {
protected:
    void SetUp() override
    {
        ToolkitTest::SetUp();
        ASSERT_EQ(Gt2dDeviceSetMetric(0, 0, 640, 480), 1);
        path_ = Gt2dPathCreate();
        ASSERT_NE(path_, nullptr);
    }
    void TearDown() override
    {
        Gt2dPathDestroy(path_);
        ToolkitTest::TearDown();
    }
    Gt2dPath* path_ = nullptr;
};

TEST_F(Paths, StraightPiecesTakeTheirRightHandNormalAndLength)
{
    struct Case {
        Point to;
        Point normal;
    };
    const Case cases[] = {
        {{10, 0}, {0, -1}}, {{0, 10}, {1, 0}}, {{-10, 0}, {0, 1}}, {{-3, 4}, {0.8f, 0.6f}}, {{6, -8}, {-0.8f, -0.6f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.to.x) + ", " + std::to_string(c.to.y));
        Gt2dPath* p = Gt2dPathCreate();
        ASSERT_NE(p, nullptr);
        Gt2dPathMoveto(p, 0, 0);
        Gt2dPathLineto(p, c.to.x, c.to.y);
        const std::vector<Gt2dPathSegment> s = SegmentsOf(p);
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[0].type, gt2dPATHMOVE);
        EXPECT_EQ(s[1].type, gt2dPATHLINE);
        for (const Gt2dPathSegment& seg : s) {
            EXPECT_NEAR(seg.nx, c.normal.x, kRel);
            EXPECT_NEAR(seg.ny, c.normal.y, kRel);
        }
        EXPECT_EQ(s[0].distance, 0.0f);
        EXPECT_NEAR(s[1].distance, std::hypot(c.to.x, c.to.y), kRel * 10);
        Gt2dPathDestroy(p);
    }
}

TEST_F(Paths, JointsHoldTheMitreOfTheirTwoPieces)
{
    struct Case {
        const char* what;
        Point a, b, c;
        float mitreLength; // 1 / cos(half the turn)
    };
    const Case cases[] = {
        {"right angle", {0, 0}, {10, 0}, {10, 10}, std::sqrt(2.0f)},
        {"left right angle", {0, 0}, {10, 0}, {10, -10}, std::sqrt(2.0f)},
        {"60 degree turn", {0, 0}, {10, 0}, {15, 8.660254f}, 1.0f / std::cos(0.5235988f)},
        {"straight on", {0, 0}, {10, 0}, {20, 0}, 1.0f},
        {"135 degree turn", {0, 0}, {10, 0}, {0, 10}, 1.0f / std::cos(1.1780972f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gt2dPath* p = Gt2dPathCreate();
        Gt2dPathMoveto(p, c.a.x, c.a.y);
        Gt2dPathLineto(p, c.b.x, c.b.y);
        Gt2dPathLineto(p, c.c.x, c.c.y);
        const std::vector<Gt2dPathSegment> s = SegmentsOf(p);
        ASSERT_EQ(s.size(), 3u);
        ExpectMitre(s[1], PieceNormal(s[0], s[1]), PieceNormal(s[1], s[2]), c.what);
        EXPECT_NEAR(std::hypot(s[1].nx, s[1].ny), c.mitreLength, 2 * kRel * c.mitreLength);
        // The ends keep the plain normals of their pieces.
        const Point first = PieceNormal(s[0], s[1]);
        const Point last = PieceNormal(s[1], s[2]);
        EXPECT_NEAR(s[0].nx, first.x, kRel);
        EXPECT_NEAR(s[0].ny, first.y, kRel);
        EXPECT_NEAR(s[2].nx, last.x, kRel);
        EXPECT_NEAR(s[2].ny, last.y, kRel);
        EXPECT_NEAR(s[2].distance, s[1].distance + std::hypot(c.c.x - c.b.x, c.c.y - c.b.y), 0.05f);
        Gt2dPathDestroy(p);
    }
}

// A square closed by a closepath from its last corner adds the closing
// side; one whose last point is already the first adds nothing.  Both mitre
// the start joint and share the vector between the first and last point.
TEST_F(Paths, ClosingMitresTheStartJoint)
{
    for (bool explicitLastSide : {false, true}) {
        SCOPED_TRACE(explicitLastSide ? "last side drawn" : "last side added by the close");
        Gt2dPath* p = Gt2dPathCreate();
        Gt2dPathMoveto(p, 0, 0);
        Gt2dPathLineto(p, 10, 0);
        Gt2dPathLineto(p, 10, 10);
        Gt2dPathLineto(p, 0, 10);
        if (explicitLastSide) {
            Gt2dPathLineto(p, 0, 0);
        }
        ASSERT_EQ(Gt2dPathClose(p), p);
        EXPECT_EQ(p->closed, 1u);
        const std::vector<Gt2dPathSegment> s = SegmentsOf(p);
        ASSERT_EQ(s.size(), 5u);
        EXPECT_EQ(s[4].x, 0.0f);
        EXPECT_EQ(s[4].y, 0.0f);
        EXPECT_NEAR(s[4].distance, 40.0f, 0.05f);
        EXPECT_EQ(s[0].nx, s[4].nx);
        EXPECT_EQ(s[0].ny, s[4].ny);
        ExpectMitre(s[0], PieceNormal(s[3], s[4]), PieceNormal(s[0], s[1]), "start joint");
        for (int i = 1; i < 4; ++i) {
            ExpectMitre(s[i], PieceNormal(s[i - 1], s[i]), PieceNormal(s[i], s[i + 1]), "corner " + std::to_string(i));
        }
        Gt2dPathDestroy(p);
    }
}

// Repeated points give pieces of no length: every normal stays finite and
// the corner after them is still mitred by the pieces that have a length.
TEST_F(Paths, ZeroLengthPiecesGiveNoNaN)
{
    Gt2dPathMoveto(path_, 0, 0);
    Gt2dPathLineto(path_, 0, 0);
    Gt2dPathLineto(path_, 10, 0);
    Gt2dPathLineto(path_, 10, 0);
    Gt2dPathLineto(path_, 10, 10);
    Gt2dPathLineto(path_, 0, 10);
    Gt2dPathLineto(path_, 10, 10); // straight back: no finite mitre
    Gt2dPathCurveto(path_, 10, 10, 10, 10, 10, 10);
    Gt2dPathClose(path_);
    const std::vector<Gt2dPathSegment> s = SegmentsOf(path_);
    ASSERT_EQ(s.size(), 11u);
    for (std::size_t i = 0; i < s.size(); ++i) {
        EXPECT_TRUE(std::isfinite(s[i].nx) && std::isfinite(s[i].ny) && std::isfinite(s[i].distance))
            << "segment " << i << ": " << s[i].nx << ", " << s[i].ny << ", " << s[i].distance;
    }
    ExpectMitre(s[3], {0, -1}, {1, 0}, "corner after the repeated point");
    EXPECT_NEAR(s[3].distance, 10.0f, 0.01f);
    Gt2dPathFlatten(path_);
    for (const Gt2dPathSegment& f : SegmentsOf(path_)) {
        EXPECT_TRUE(std::isfinite(f.nx) && std::isfinite(f.ny) && std::isfinite(f.distance));
    }
}

TEST_F(Paths, MovetoStartsSubPathsAndLoneMovesGo)
{
    Gt2dPathMoveto(path_, 0, 0); // lone
    Gt2dPathMoveto(path_, 5, 5); // kept: a line follows
    Gt2dPathLineto(path_, 6, 5);
    Gt2dPathMoveto(path_, 7, 7); // lone
    Gt2dPathMoveto(path_, 8, 8); // kept
    Gt2dPathLineto(path_, 9, 8);
    Gt2dPathMoveto(path_, 9, 9); // lone, at the end
    int subPaths = 0;
    for (Gt2dPath* sub = path_; sub; sub = sub->next) {
        ++subPaths;
    }
    EXPECT_EQ(subPaths, 5);
    path_ = Gt2dPathRemoveLoneMoves(path_);
    ASSERT_NE(path_, nullptr);
    ASSERT_NE(path_->next, nullptr);
    EXPECT_EQ(path_->next->next, nullptr);
    EXPECT_EQ(SegmentsOf(path_)[0].x, 5.0f);
    EXPECT_EQ(SegmentsOf(path_->next)[0].x, 8.0f);
    // Commands extend the last sub-path that is left.
    Gt2dPathLineto(path_, 20, 8);
    EXPECT_EQ(SegmentsOf(path_->next).size(), 3u);
    EXPECT_EQ(SegmentsOf(path_).size(), 2u);

    Gt2dPath* lone = Gt2dPathCreate();
    Gt2dPathMoveto(lone, 1, 1);
    EXPECT_EQ(Gt2dPathRemoveLoneMoves(lone), nullptr) << "a path of lone moves leaves nothing";
}

TEST_F(Paths, UnlockAndLockKeepTheSegments)
{
    Gt2dPathMoveto(path_, 0, 0);
    Gt2dPathLineto(path_, 10, 0);
    Gt2dPathMoveto(path_, 0, 5);
    Gt2dPathLineto(path_, 10, 5);
    Gt2dPathLineto(path_, 10, 15);
    const std::vector<Gt2dPathSegment> first = SegmentsOf(path_);
    const std::vector<Gt2dPathSegment> second = SegmentsOf(path_->next);
    ASSERT_EQ(Gt2dPathUnlock(path_), path_);
    EXPECT_EQ(path_->count, 2);
    EXPECT_EQ(path_->next->count, 3);
    EXPECT_EQ(Gt2dPathLineto(path_, 1, 1), nullptr) << "a compact path takes no commands";
    ASSERT_EQ(Gt2dPathLock(path_), path_);
    EXPECT_EQ(path_->count, -1);
    const std::vector<Gt2dPathSegment> relocked = SegmentsOf(path_->next);
    ASSERT_EQ(relocked.size(), second.size());
    for (std::size_t i = 0; i < second.size(); ++i) {
        EXPECT_EQ(relocked[i].x, second[i].x);
        EXPECT_EQ(relocked[i].nx, second[i].nx);
        EXPECT_EQ(relocked[i].distance, second[i].distance);
    }
    EXPECT_EQ(SegmentsOf(path_).size(), first.size());
    EXPECT_EQ(Gt2dPathLineto(path_, 20, 15), path_);
}

// Flattening replaces a curve by points on it, close enough that the curve
// never strays further than half a pixel from the polyline (tolerance 0.25
// squared units at one unit a pixel), with no more than 2^7 pieces.
TEST_F(Paths, FlattenedCurvesFollowTheBezierWithinHalfAPixel)
{
    struct Case {
        const char* what;
        Point p0, p1, p2, p3;
    };
    const Case cases[] = {
        {"quarter arc", {0, 0}, {0, 55.23f}, {44.77f, 100}, {100, 100}},
        {"s bend", {0, 0}, {200, 0}, {-100, 50}, {100, 50}},
        {"tiny", {0, 0}, {0.2f, 0.3f}, {0.4f, 0.3f}, {0.6f, 0}},
        {"straight", {0, 0}, {10, 10}, {20, 20}, {30, 30}},
        // The chord has no length: the first test cannot pass and the curve
        // is split, after which its halves flatten as any other.
        {"loop back to the start", {0, 0}, {40, 40}, {-40, 40}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gt2dPath* p = Gt2dPathCreate();
        Gt2dPathMoveto(p, c.p0.x, c.p0.y);
        Gt2dPathCurveto(p, c.p1.x, c.p1.y, c.p2.x, c.p2.y, c.p3.x, c.p3.y);
        EXPECT_EQ(p->flat, 0u);
        ASSERT_EQ(Gt2dPathFlatten(p), p);
        EXPECT_EQ(p->flat, 1u);
        const std::vector<Gt2dPathSegment> s = SegmentsOf(p);
        ASSERT_GE(s.size(), 2u);
        EXPECT_LE(s.size(), 129u);
        EXPECT_EQ(s.back().x, c.p3.x);
        EXPECT_EQ(s.back().y, c.p3.y);
        float length = 0;
        for (std::size_t i = 1; i < s.size(); ++i) {
            EXPECT_EQ(s[i].type, gt2dPATHLINE);
            length += std::hypot(s[i].x - s[i - 1].x, s[i].y - s[i - 1].y);
            EXPECT_NEAR(s[i].distance, length, 1e-3f * length + 1e-3f);
        }
        // Every sample of the curve lies within half a pixel of the polyline.
        float worst = 0;
        for (int k = 0; k <= 1000; ++k) {
            const Point b = Bezier(c.p0, c.p1, c.p2, c.p3, k / 1000.0f);
            float best = 1e30f;
            for (std::size_t i = 1; i < s.size(); ++i) {
                const float ax = s[i - 1].x, ay = s[i - 1].y, dx = s[i].x - ax, dy = s[i].y - ay;
                const float l2 = dx * dx + dy * dy;
                float t = l2 > 0 ? ((b.x - ax) * dx + (b.y - ay) * dy) / l2 : 0;
                t = std::fmin(1, std::fmax(0, t));
                best = std::fmin(best, std::hypot(b.x - ax - t * dx, b.y - ay - t * dy));
            }
            worst = std::fmax(worst, best);
        }
        EXPECT_LE(worst, 0.5f * 1.01f);
        Gt2dPathDestroy(p);
    }
}

// After flattening, every joint holds the mitre of the pieces that meet
// there in the flattened result, lines and curve pieces alike, the start
// joint of a closed sub-path included.
TEST_F(Paths, FlattenedJointsAreMitredOnce)
{
    Gt2dPathMoveto(path_, 0, 0);
    Gt2dPathLineto(path_, 100, 0);
    Gt2dPathCurveto(path_, 150, 0, 150, 100, 100, 100);
    Gt2dPathLineto(path_, 0, 100);
    Gt2dPathClose(path_);
    Gt2dPathFlatten(path_);
    EXPECT_EQ(path_->closed, 1u);
    const std::vector<Gt2dPathSegment> s = SegmentsOf(path_);
    ASSERT_GT(s.size(), 6u);
    const std::size_t n = s.size();
    for (std::size_t i = 1; i + 1 < n; ++i) {
        ExpectMitre(s[i], PieceNormal(s[i - 1], s[i]), PieceNormal(s[i], s[i + 1]), "joint " + std::to_string(i));
    }
    ExpectMitre(s[0], PieceNormal(s[n - 2], s[n - 1]), PieceNormal(s[0], s[1]), "start joint");
}

// ---- Brushes ----------------------------------------------------------------------------------

TEST_F(Paths, BrushColourFlagFollowsTheCorners)
{
    Gt2dBrush* brush = Gt2dBrushCreate();
    ASSERT_NE(brush, nullptr);
    EXPECT_EQ(brush->refCount, 1);
    EXPECT_EQ(brush->halfWidth, 0.5f);
    EXPECT_EQ(brush->flags, 0u);
    EXPECT_EQ(Gt2dBrushSingleColour(brush), 0xFFFFFFFFu);
    struct Case {
        const char* what;
        GrRGBA bl, br, tr, tl;
        bool many;
    };
    const GrRGBA red = {255, 0, 0, 255};
    const GrRGBA blue = {0, 0, 255, 255};
    const GrRGBA seeThrough = {255, 0, 0, 128};
    const Case cases[] = {
        {"all equal", red, red, red, red, false},
        {"top runs to blue", red, red, blue, red, true},
        {"bottom differs from top", blue, blue, red, red, true},
        {"alpha differs", red, red, red, seeThrough, true},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Gt2dBrushSetRGBA(brush, &c.bl, &c.br, &c.tr, &c.tl), brush);
        EXPECT_EQ((brush->flags & gt2dBRUSHMANYCOLOURS) != 0, c.many) << c.what;
        EXPECT_EQ(brush->colour.alpha, c.tl.alpha) << c.what;
    }
    // Half way along a black-to-white top edge: 127.5 rounds to 128.
    const GrRGBA black = {0, 0, 0, 255};
    const GrRGBA white = {255, 255, 255, 255};
    Gt2dBrushSetRGBA(brush, &white, &black, &white, &black);
    EXPECT_EQ(Gt2dBrushTopColour(brush, 0.5f), 0xFF808080u);
    EXPECT_EQ(Gt2dBrushTopColour(brush, 1.0f), 0xFFFFFFFFu);
    EXPECT_EQ(Gt2dBrushBottomColour(brush, 0.0f), 0xFFFFFFFFu);
    EXPECT_EQ(Gt2dBrushBottomColour(brush, 1.0f), 0xFF000000u);

    const GrV2d zero = {0, 0};
    const GrV2d one = {1, 0};
    Gt2dBrushSetUV(brush, &zero, &one, &one, &zero);
    EXPECT_NE(brush->flags & gt2dBRUSHVARYINGUV, 0u);
    Gt2dBrushSetUV(brush, &one, &one, &zero, &zero);
    EXPECT_EQ(brush->flags & gt2dBRUSHVARYINGUV, 0u) << "only the deltas count";
    EXPECT_EQ(Gt2dBrushDestroy(brush), 1);
}

TEST_F(Paths, BrushIsFreedWithItsLastReference)
{
    Gt2dBrush* brush = Gt2dBrushCreate();
    ASSERT_NE(brush, nullptr);
    brush->refCount = 2;
    EXPECT_EQ(Gt2dBrushDestroy(brush), 0);
    EXPECT_EQ(brush->refCount, 1);
    EXPECT_EQ(Gt2dBrushDestroy(brush), 1);
    EXPECT_EQ(Gt2dBrushDestroy(nullptr), 0);
}

} // namespace
