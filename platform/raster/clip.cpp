// Clipping a polygon against the clip-space planes.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/raster/clip.h"

namespace rs_draw {

// Cuts the polygon by one plane after another, reading corners from one buffer and writing to the
// other, and copies the result back if it ended in the local one. A polygon that loses all its
// corners ends the loop early and comes back with n at 0.
void ClipPolygon(Polygon& poly, int attrCount)
{
    Polygon out;
    Polygon* from = &poly;
    Polygon* to = &out;
    for (int plane = 0; plane < 7 && from->n > 0; ++plane) {
        // A plane every corner lies inside of leaves the polygon as it is.
        float d[Polygon::kMost];
        bool allInside = true;
        for (int i = 0; i < from->n; ++i) {
            d[i] = PlaneDistance(plane, from->v[i]);
            allInside = allInside && d[i] >= 0;
        }
        if (allInside) continue;
        to->n = 0;
        for (int i = 0; i < from->n; ++i) {
            const int j = i + 1 == from->n ? 0 : i + 1;
            const RsVtx& cur = from->v[i];
            const RsVtx& next = from->v[j];
            const float dc = d[i], dn = d[j];
            if (dc >= 0) to->v[to->n++] = cur;
            // The edge crosses the plane here: distances 3 and -1 put the new corner at t = 3 / 4.
            if ((dc >= 0) != (dn >= 0)) to->v[to->n++] = Lerp(cur, next, dc / (dc - dn), attrCount);
        }
        std::swap(from, to);
    }
    if (from != &poly) {
        poly.n = from->n;
        std::copy(from->v, from->v + from->n, poly.v);
    }
}

} // namespace rs_draw
