#pragma once
// Paths of the 2D toolkit: chains of sub-paths built from moveto, lineto,
// curveto and closepath commands, flattened into line segments within half
// a device pixel, and stroked as bands of triangle strips through 3D
// immediate mode in the toolkit's 2D space.
//
// Each point of a sub-path keeps the unit normal of the segment ending at
// it (the right-hand side when walking forward with y upwards), except at
// joints, where it holds the mitre vector: the sum of the two normals scaled
// so that its projection onto each of them is 1.  A stroke offsets every
// point by its normal times the brush's half-width, so the band keeps its
// width on both legs of a corner.

#include <cstdint>

#include "render/core/slist.h"
#include "render/toolkit/gt2dbrush.h"

enum : std::uint32_t {
    gt2dPATHMOVE = 0,
    gt2dPATHLINE = 1,
    gt2dPATHCURVE = 2, // one of the three control points of a cubic curve
};

struct Gt2dPathSegment {
    std::uint32_t type; // gt2dPATH*
    float x, y;
    float nx, ny;   // normal or mitre vector
    float distance; // length along the sub-path up to this point
};
static_assert(sizeof(Gt2dPathSegment) == 24);

// One record per sub-path; the head record stands for the whole path.
struct Gt2dPath {
    GrSList* list;          // the segments while editable, else null
    Gt2dPathSegment* block; // the segments while compact, else null
    std::int32_t count;     // -1 while editable, else the entries of `block`
    std::uint32_t closed;
    std::uint32_t flat; // 1 while the sub-path has no curve segments
    float inset;        // the band's shift against the normal (0)
    Gt2dPath* next;     // the following sub-path
    Gt2dPath* tail;     // (head only) the sub-path the next command extends
};

// An empty editable path; null when out of records or memory.
Gt2dPath* Gt2dPathCreate();
// Frees every sub-path of the chain.  Returns whether `path` was non-null.
std::int32_t Gt2dPathDestroy(Gt2dPath* path);
// Makes every compact sub-path editable; null (when a list cannot be made).
Gt2dPath* Gt2dPathLock(Gt2dPath* path);
// Makes every editable sub-path compact.  Returns the path.
Gt2dPath* Gt2dPathUnlock(Gt2dPath* path);

// The commands; each needs an editable path and returns it.  A moveto on a
// sub-path with points starts a new sub-path.  A lineto or curveto on a
// sub-path without points starts it there with a move.
Gt2dPath* Gt2dPathMoveto(Gt2dPath* path, float x, float y);
Gt2dPath* Gt2dPathLineto(Gt2dPath* path, float x, float y);
Gt2dPath* Gt2dPathCurveto(Gt2dPath* path, float x1, float y1, float x2, float y2, float x3, float y3);
// Closes the tail sub-path: a line back to its first point unless it is
// already there, and a mitred joint at the first point.
Gt2dPath* Gt2dPathClose(Gt2dPath* path);
// Frees every sub-path that holds only a move; returns the new head (null
// when nothing was left).
Gt2dPath* Gt2dPathRemoveLoneMoves(Gt2dPath* path);
// Replaces the curves of every curved sub-path by line segments within the
// pixel tolerance.  Returns the path.
Gt2dPath* Gt2dPathFlatten(Gt2dPath* path);
// Flattens sub-path `source` into `dest` (appended to its tail), closing the
// result when the source is closed.  Returns dest.
Gt2dPath* Gt2dPathFlattenInto(Gt2dPath* dest, const Gt2dPath* source);
// Appends a cubic curve from p0 to p3 as line points to the tail of `dest`,
// halving the curve while a control point lies further than the tolerance
// from the chord and `depth` allows.
void Gt2dBezierFlatten(Gt2dPath* dest, GrV2d p0, GrV2d p1, GrV2d p2, GrV2d p3, std::int32_t depth);
// Draws every sub-path of the chain as a band coloured by the brush.
// Returns the path.
Gt2dPath* Gt2dPathStroke(Gt2dPath* path, const Gt2dBrush* brush);

// The segments of one sub-path (editable or compact) and their number.
Gt2dPathSegment* Gt2dPathGetSegments(const Gt2dPath* subPath, std::int32_t* count);
// The shared scratch path used to flatten curved sub-paths before stroking,
// emptied: its followers destroyed, no segments, open and flat.
Gt2dPath* Gt2dScratchPathReset();
