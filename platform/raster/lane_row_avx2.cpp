// The lane rows in AVX2: the four-pixel rows' operations on groups of
// eight pixels (lane_row.inc over Lanes8), compiled for AVX2 alone and
// chosen at run time where the processor has it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/raster/row4.h"

#if VOST_RS_AVX2
#include <immintrin.h>

namespace rs_draw {

#pragma GCC push_options
#pragma GCC target("avx2")
// The intrinsics' products and sums stay apart (never fused), as in the
// per-pixel path, whatever the target offers.
#pragma GCC optimize("fp-contract=off")

namespace {

#include "platform/raster/lanes_avx2.h"

namespace avx2 {
#include "platform/raster/lane_row.inc"
} // namespace avx2

} // namespace

// A row in groups of eight; a common draw's (see PerspectiveRows::common)
// and a row of one group each in their own form.
template <bool kBlend, bool kDepth>
void PerspectiveAvx2(const PerspectiveRows& pr, int32_t y, int32_t px, int32_t x1, const double* edge)
{
    const bool one = x1 - px < 8;
    if (pr.common)
        one ? avx2::LaneRow<Lanes8, kBlend, kDepth, true, true>(pr, y, px, x1, edge)
            : avx2::LaneRow<Lanes8, kBlend, kDepth, true, false>(pr, y, px, x1, edge);
    else
        one ? avx2::LaneRow<Lanes8, kBlend, kDepth, false, true>(pr, y, px, x1, edge)
            : avx2::LaneRow<Lanes8, kBlend, kDepth, false, false>(pr, y, px, x1, edge);
}

template void PerspectiveAvx2<false, false>(const PerspectiveRows&, int32_t, int32_t, int32_t, const double*);
template void PerspectiveAvx2<false, true>(const PerspectiveRows&, int32_t, int32_t, int32_t, const double*);
template void PerspectiveAvx2<true, false>(const PerspectiveRows&, int32_t, int32_t, int32_t, const double*);
template void PerspectiveAvx2<true, true>(const PerspectiveRows&, int32_t, int32_t, int32_t, const double*);

#pragma GCC pop_options

} // namespace rs_draw
#endif
