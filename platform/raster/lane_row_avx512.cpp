// The lane rows in AVX-512: groups of eight lanes of 256 bits (Lanes8W)
// and of sixteen of 512 bits (Lanes16), the same operations in the same
// order as the AVX2 and SSE2 rows; a common draw's short rows share groups
// of sixteen.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/raster/row4.h"

#if VOST_RS_AVX2
#include <immintrin.h>

namespace rs_draw {

#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512vl,avx512bw,avx512dq")
#pragma GCC optimize("fp-contract=off")
// GCC 12's AVX-512 intrinsics start their unused operands from themselves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

#include "platform/raster/lanes_avx2.h"

// Eight lanes in AVX-512: Lanes8 with masked loads and stores, the texel
// window and the doubles in one register.
struct Lanes8W : Lanes8 {
    // A byte's value over 255 as the per-pixel path divides it: the
    // AVX-512 forms (which have the fused multiply-add) multiply by the
    // reciprocal and correct the quotient by its remainder, which gives the
    // rounded quotient for every byte, without the divider.
    [[gnu::always_inline]] static F OverByte(F bytes)
    {
        const F reciprocal = _mm256_set1_ps(1.0f / 255.0f);
        const F q = _mm256_mul_ps(bytes, reciprocal);
        return _mm256_fmadd_ps(_mm256_fnmadd_ps(q, _mm256_set1_ps(255.0f), bytes), reciprocal, q);
    }
    [[gnu::always_inline]] static __mmask8 First(int lanes) { return __mmask8((1u << lanes) - 1); }
    [[gnu::always_inline]] static F LoadFloats(const float* p, int lanes)
    {
        return _mm256_maskz_loadu_ps(First(lanes), p);
    }
    [[gnu::always_inline]] static I LoadWords(const uint8_t* p, int lanes)
    {
        return _mm256_maskz_loadu_epi32(First(lanes), p);
    }
    [[gnu::always_inline]] static void StoreFloats(float* p, int drawn, F v)
    {
        if (drawn == kAll)
            _mm256_storeu_ps(p, v);
        else
            _mm256_mask_storeu_ps(p, __mmask8(drawn), v);
    }
    [[gnu::always_inline]] static void StoreWords(uint8_t* p, int drawn, I v)
    {
        if (drawn == kAll)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
        else
            _mm256_mask_storeu_epi32(p, __mmask8(drawn), v);
    }
    // The texels at `left` and `right` (indices into a level of `count`
    // texels) of eight lanes, where every drawn one lies within sixteen
    // texels from the first lane's left one less seven (as where a texture
    // is magnified and its rows run along the screen's): one load of those
    // sixteen, then each lane's two picked from them.  False, with nothing
    // read, otherwise.
    [[gnu::always_inline]] static bool TapsInWindow(const int* texels, int32_t count, int drawn, I left, I right,
                                                    I* leftTexels, I* rightTexels)
    {
        if (count < 16) return false;
        const int32_t base = std::clamp(_mm256_cvtsi256_si32(left) - 7, 0, count - 16);
        const __m256i from = _mm256_set1_epi32(base), last = _mm256_set1_epi32(15);
        const __m256i l = _mm256_sub_epi32(left, from), r = _mm256_sub_epi32(right, from);
        if ((_mm256_cmple_epu32_mask(l, last) & _mm256_cmple_epu32_mask(r, last) & drawn) != drawn) return false;
        const __m512i window = _mm512_loadu_si512(texels + base);
        *leftTexels = _mm512_castsi512_si256(_mm512_permutexvar_epi32(_mm512_castsi256_si512(l), window));
        *rightTexels = _mm512_castsi512_si256(_mm512_permutexvar_epi32(_mm512_castsi256_si512(r), window));
        return true;
    }
    [[gnu::always_inline]] static void Bases(const PerspectiveRows& pr, const double* edge, float* bases)
    {
        __m512d sum = _mm512_mul_pd(_mm512_set1_pd(edge[0]), _mm512_load_pd(pr.rowCoef[0]));
        sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_set1_pd(edge[1]), _mm512_load_pd(pr.rowCoef[1])));
        sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_set1_pd(edge[2]), _mm512_load_pd(pr.rowCoef[2])));
        _mm256_store_ps(bases, _mm512_cvtpd_ps(sum));
    }
    [[gnu::always_inline]] static F Depth(double base, double step, F at)
    {
        return _mm512_cvtpd_ps(
            _mm512_add_pd(_mm512_set1_pd(base), _mm512_mul_pd(_mm512_cvtps_pd(at), _mm512_set1_pd(step))));
    }
    // rho of eight lanes (see Lanes8) from their planes as doubles.
    [[gnu::always_inline]] static __m512d Rhos8(const PerspectiveRows& pr, __m512d u, __m512d v, __m512d rhw, __m512d w)
    {
        const __m512d su = _mm512_set1_pd(pr.planeStep[0]), sv = _mm512_set1_pd(pr.planeStep[1]),
                      du = _mm512_set1_pd(pr.downU), dv = _mm512_set1_pd(pr.downV),
                      rx = _mm512_set1_pd(pr.planeStep[2]), ry = _mm512_set1_pd(pr.rhwY),
                      szU = _mm512_set1_pd(pr.sizeU), szV = _mm512_set1_pd(pr.sizeV);
        const __m512d w2 = _mm512_mul_pd(w, w);
        const __m512d dxu =
            _mm512_mul_pd(_mm512_mul_pd(_mm512_sub_pd(_mm512_mul_pd(su, rhw), _mm512_mul_pd(u, rx)), w2), szU);
        const __m512d dxv =
            _mm512_mul_pd(_mm512_mul_pd(_mm512_sub_pd(_mm512_mul_pd(sv, rhw), _mm512_mul_pd(v, rx)), w2), szV);
        const __m512d dyu =
            _mm512_mul_pd(_mm512_mul_pd(_mm512_sub_pd(_mm512_mul_pd(du, rhw), _mm512_mul_pd(u, ry)), w2), szU);
        const __m512d dyv =
            _mm512_mul_pd(_mm512_mul_pd(_mm512_sub_pd(_mm512_mul_pd(dv, rhw), _mm512_mul_pd(v, ry)), w2), szV);
        const __m512d lx = _mm512_add_pd(_mm512_mul_pd(dxu, dxu), _mm512_mul_pd(dxv, dxv));
        const __m512d ly = _mm512_add_pd(_mm512_mul_pd(dyu, dyu), _mm512_mul_pd(dyv, dyv));
        return _mm512_max_pd(ly, lx); // std::max(lx, ly)
    }
    [[gnu::always_inline]] static void Rhos(const PerspectiveRows& pr, F uF, F vF, F rhwF, F wF, double* rhos)
    {
        _mm512_store_pd(
            rhos, Rhos8(pr, _mm512_cvtps_pd(uF), _mm512_cvtps_pd(vF), _mm512_cvtps_pd(rhwF), _mm512_cvtps_pd(wF)));
    }
    [[gnu::always_inline]] static F NarrowRhos(const double* rhos) { return _mm512_cvtpd_ps(_mm512_load_pd(rhos)); }
};

// Sixteen lanes in AVX-512: F sixteen floats, I sixteen 32-bit integers, a
// set of lanes as the low sixteen bits of an int.
struct Lanes16 {
    using F = __m512;
    using I = __m512i;
    static constexpr int kN = 16, kAll = 0xFFFF;

    [[gnu::always_inline]] static F Set1(float v) { return _mm512_set1_ps(v); }
    [[gnu::always_inline]] static F Zero() { return _mm512_setzero_ps(); }
    [[gnu::always_inline]] static F LaneAt()
    {
        return _mm512_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f, 12.0f, 13.0f,
                              14.0f, 15.0f);
    }
    [[gnu::always_inline]] static F Add(F a, F b) { return _mm512_add_ps(a, b); }
    [[gnu::always_inline]] static F Sub(F a, F b) { return _mm512_sub_ps(a, b); }
    [[gnu::always_inline]] static F Mul(F a, F b) { return _mm512_mul_ps(a, b); }
    [[gnu::always_inline]] static F Div(F a, F b) { return _mm512_div_ps(a, b); }
    [[gnu::always_inline]] static F Min(F a, F b) { return _mm512_min_ps(a, b); }
    [[gnu::always_inline]] static F Max(F a, F b) { return _mm512_max_ps(a, b); }
    [[gnu::always_inline]] static F Floor(F a)
    {
        return _mm512_roundscale_ps(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    }
    [[gnu::always_inline]] static I Truncate(F a) { return _mm512_cvttps_epi32(a); }
    [[gnu::always_inline]] static F ToFloat(I a) { return _mm512_cvtepi32_ps(a); }
    [[gnu::always_inline]] static I Bits(F a) { return _mm512_castps_si512(a); }
    [[gnu::always_inline]] static I Set1I(int32_t v) { return _mm512_set1_epi32(v); }
    [[gnu::always_inline]] static I ZeroI() { return _mm512_setzero_si512(); }
    [[gnu::always_inline]] static I AddI(I a, I b) { return _mm512_add_epi32(a, b); }
    [[gnu::always_inline]] static I SubI(I a, I b) { return _mm512_sub_epi32(a, b); }
    [[gnu::always_inline]] static I AndI(I a, I b) { return _mm512_and_si512(a, b); }
    [[gnu::always_inline]] static I OrI(I a, I b) { return _mm512_or_si512(a, b); }
    [[gnu::always_inline]] static I MinI(I a, I b) { return _mm512_min_epi32(a, b); }
    [[gnu::always_inline]] static I MulI(I a, I b) { return _mm512_mullo_epi32(a, b); }
    template <int kBits>
    [[gnu::always_inline]] static I Srl(I a)
    {
        return _mm512_srli_epi32(a, kBits);
    }
    template <int kBits>
    [[gnu::always_inline]] static I Sll(I a)
    {
        return _mm512_slli_epi32(a, kBits);
    }
    template <int kBits>
    [[gnu::always_inline]] static I Sra(I a)
    {
        return _mm512_srai_epi32(a, kBits);
    }
    [[gnu::always_inline]] static I ShiftLeft(I a, int bits) { return _mm512_slli_epi32(a, unsigned(bits)); }
    [[gnu::always_inline]] static I LoadI(const int32_t* p) { return _mm512_load_si512(p); }
    [[gnu::always_inline]] static void StoreI(int32_t* p, I a) { _mm512_store_si512(p, a); }

    template <int kPredicate>
    [[gnu::always_inline]] static int Cmp(F a, F b)
    {
        return int(_mm512_cmp_ps_mask(a, b, kPredicate));
    }
    [[gnu::always_inline]] static bool AllEqual(I a, I b) { return _mm512_cmpeq_epi32_mask(a, b) == 0xFFFF; }
    [[gnu::always_inline]] static bool AnyEqual(I a, I b) { return _mm512_cmpeq_epi32_mask(a, b) != 0; }
    [[gnu::always_inline]] static bool AllLikeFirst(I a)
    {
        return AllEqual(a, _mm512_broadcastd_epi32(_mm512_castsi512_si128(a)));
    }
    [[gnu::always_inline]] static I ZeroUnlessAbove(I v, F a, F b)
    {
        return _mm512_maskz_mov_epi32(_mm512_cmp_ps_mask(a, b, _CMP_GT_OQ), v);
    }
    [[gnu::always_inline]] static void ZeroUnlessFinite(F* u, F* v)
    {
        const F infinity = _mm512_set1_ps(INFINITY), signBit = _mm512_set1_ps(-0.0f);
        const __mmask16 finite = _mm512_cmp_ps_mask(_mm512_andnot_ps(signBit, *u), infinity, _CMP_LT_OQ) &
                                 _mm512_cmp_ps_mask(_mm512_andnot_ps(signBit, *v), infinity, _CMP_LT_OQ);
        *u = _mm512_maskz_mov_ps(finite, *u), *v = _mm512_maskz_mov_ps(finite, *v);
    }
    // As Wrap8, eight lanes to a register of doubles.
    [[gnu::always_inline]] static I Wrap(I i, I n)
    {
        const __mmask16 inside = _mm512_cmpge_epi32_mask(i, _mm512_setzero_si512()) & _mm512_cmplt_epi32_mask(i, n);
        if (inside == 0xFFFF) return i;
        const __m256i lo = WrapHalf(_mm512_castsi512_si256(i), _mm512_castsi512_si256(n));
        const __m256i hi = WrapHalf(_mm512_extracti64x4_epi64(i, 1), _mm512_extracti64x4_epi64(n, 1));
        return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
    }
    [[gnu::always_inline]] static __m256i WrapHalf(__m256i i, __m256i n)
    {
        const __m512d d = _mm512_cvtepi32_pd(i), m = _mm512_cvtepi32_pd(n);
        const __m512d q = _mm512_roundscale_pd(_mm512_div_pd(d, m), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        return _mm512_cvttpd_epi32(_mm512_sub_pd(d, _mm512_mul_pd(q, m)));
    }
    [[gnu::always_inline]] static I NextWrapped(I c, I n)
    {
        const I next = _mm512_add_epi32(c, _mm512_set1_epi32(1));
        return _mm512_maskz_mov_epi32(_mm512_cmpneq_epi32_mask(next, n), next);
    }
    [[gnu::always_inline]] static I Gather(const int* texels, I at) { return _mm512_i32gather_epi32(at, texels, 4); }
    // The texels at `at` and at + 1 (on the same texel row): eight lanes'
    // pairs to a 64-bit gather, then the even and the odd words of the two.
    [[gnu::always_inline]] static void PairsOnRow(const int* texels, I at, I* left, I* right)
    {
        const __m512i a = _mm512_i32gather_epi64(_mm512_castsi512_si256(at), texels, 4);
        const __m512i b = _mm512_i32gather_epi64(_mm512_extracti64x4_epi64(at, 1), texels, 4);
        const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        *left = _mm512_permutex2var_epi32(a, even, b);
        *right = _mm512_permutex2var_epi32(a, _mm512_add_epi32(even, _mm512_set1_epi32(1)), b);
    }
    // As Lanes8W's, from a window of 32 texels from the first lane's left
    // one less fifteen, two registers picked from with two-source permutes.
    [[gnu::always_inline]] static bool TapsInWindow(const int* texels, int32_t count, int drawn, I left, I right,
                                                    I* leftTexels, I* rightTexels)
    {
        if (count < 32) return false;
        const int32_t base = std::clamp(_mm_cvtsi128_si32(_mm512_castsi512_si128(left)) - 15, 0, count - 32);
        const __m512i from = _mm512_set1_epi32(base), last = _mm512_set1_epi32(31);
        const __m512i l = _mm512_sub_epi32(left, from), r = _mm512_sub_epi32(right, from);
        if ((_mm512_cmple_epu32_mask(l, last) & _mm512_cmple_epu32_mask(r, last) & drawn) != drawn) return false;
        const __m512i low = _mm512_loadu_si512(texels + base), high = _mm512_loadu_si512(texels + base + 16);
        *leftTexels = _mm512_permutex2var_epi32(low, l, high);
        *rightTexels = _mm512_permutex2var_epi32(low, r, high);
        return true;
    }
    [[gnu::always_inline]] static F Channel(I words, int k)
    {
        if (k == 0) return _mm512_cvtepi32_ps(_mm512_and_si512(words, _mm512_set1_epi32(255)));
        if (k == 3) return _mm512_cvtepi32_ps(_mm512_srli_epi32(words, 24));
        const __m512i pick = k == 1 ? _mm512_set1_epi32(int(0x80808001u)) : _mm512_set1_epi32(int(0x80808002u));
        const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12);
        return _mm512_cvtepi32_ps(_mm512_shuffle_epi8(words, _mm512_add_epi32(pick, order)));
    }
    [[gnu::always_inline]] static F OverByte(F bytes)
    {
        const F reciprocal = _mm512_set1_ps(1.0f / 255.0f);
        const F q = _mm512_mul_ps(bytes, reciprocal);
        return _mm512_fmadd_ps(_mm512_fnmadd_ps(q, _mm512_set1_ps(255.0f), bytes), reciprocal, q);
    }
    [[gnu::always_inline]] static __mmask16 First(int lanes) { return __mmask16((1u << lanes) - 1); }
    [[gnu::always_inline]] static F LoadFloats(const float* p, int lanes)
    {
        return _mm512_maskz_loadu_ps(First(lanes), p);
    }
    [[gnu::always_inline]] static I LoadWords(const uint8_t* p, int lanes)
    {
        return _mm512_maskz_loadu_epi32(First(lanes), p);
    }
    [[gnu::always_inline]] static I LoadShorts(const uint8_t* p, int lanes)
    {
        return _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(First(lanes), p));
    }
    [[gnu::always_inline]] static void StoreFloats(float* p, int drawn, F v)
    {
        if (drawn == kAll)
            _mm512_storeu_ps(p, v);
        else
            _mm512_mask_storeu_ps(p, __mmask16(drawn), v);
    }
    [[gnu::always_inline]] static void StoreWords(uint8_t* p, int drawn, I v)
    {
        if (drawn == kAll)
            _mm512_storeu_si512(p, v);
        else
            _mm512_mask_storeu_epi32(p, __mmask16(drawn), v);
    }
    [[gnu::always_inline]] static void StoreShorts(uint8_t* p, int drawn, int, I words)
    {
        _mm256_mask_storeu_epi16(p, __mmask16(drawn), _mm512_cvtepi32_epi16(words));
    }
    [[gnu::always_inline]] static void Bases(const PerspectiveRows& pr, const double* edge, float* bases)
    {
        Lanes8W::Bases(pr, edge, bases);
    }
    [[gnu::always_inline]] static F Depth(double base, double step, F at)
    {
        const __m512d b = _mm512_set1_pd(base), s = _mm512_set1_pd(step);
        const __m256 near = _mm512_cvtpd_ps(_mm512_add_pd(b, _mm512_mul_pd(Low(at), s)));
        const __m256 far = _mm512_cvtpd_ps(_mm512_add_pd(b, _mm512_mul_pd(High(at), s)));
        return _mm512_insertf32x8(_mm512_castps256_ps512(near), far, 1);
    }
    [[gnu::always_inline]] static void Rhos(const PerspectiveRows& pr, F uF, F vF, F rhwF, F wF, double* rhos)
    {
        _mm512_store_pd(rhos, Lanes8W::Rhos8(pr, Low(uF), Low(vF), Low(rhwF), Low(wF)));
        _mm512_store_pd(rhos + 8, Lanes8W::Rhos8(pr, High(uF), High(vF), High(rhwF), High(wF)));
    }
    // Lanes 0-7 and 8-15 as doubles.
    [[gnu::always_inline]] static __m512d Low(F x) { return _mm512_cvtps_pd(_mm512_castps512_ps256(x)); }
    [[gnu::always_inline]] static __m512d High(F x) { return _mm512_cvtps_pd(_mm512_extractf32x8_ps(x, 1)); }
    [[gnu::always_inline]] static F NarrowRhos(const double* rhos)
    {
        return _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(_mm512_load_pd(rhos))),
                                  _mm512_cvtpd_ps(_mm512_load_pd(rhos + 8)), 1);
    }

    [[gnu::always_inline]] static F Floats(I a) { return _mm512_castsi512_ps(a); }

    // Rows packed side by side (see HeldRows), each lane as Lanes8W's
    // would be in its own row's group: each lane's row, and its pixel's
    // place from the row's first.
    [[gnu::always_inline]] static void PackedLanes(const HeldRows& h, I* rows, F* at)
    {
        I r = _mm512_setzero_si512();
        F a = _mm512_setzero_ps();
        const F lane = LaneAt();
        for (int k = 0; k < h.count; ++k) {
            const __mmask16 mine = __mmask16(h.Mask(k));
            r = _mm512_mask_mov_epi32(r, mine, _mm512_set1_epi32(k));
            a = _mm512_mask_add_ps(a, mine, lane, _mm512_set1_ps(float(h.skip[k] - h.start[k])));
        }
        *rows = r, *at = a;
    }
    // The planes' values at each lane's row's first pixel: RowBases for
    // every row at once, row r in lane r, then picked lane by lane.
    [[gnu::always_inline]] static void PackedBases(const PerspectiveRows& pr, const HeldRows& h, I rows, F* bases)
    {
        const __m512d e0 = _mm512_load_pd(h.edge[0]), e1 = _mm512_load_pd(h.edge[1]), e2 = _mm512_load_pd(h.edge[2]);
        for (int k = 0; k < 8; ++k) {
            __m512d sum = _mm512_mul_pd(e0, _mm512_set1_pd(pr.rowCoef[0][k]));
            sum = _mm512_add_pd(sum, _mm512_mul_pd(e1, _mm512_set1_pd(pr.rowCoef[1][k])));
            sum = _mm512_add_pd(sum, _mm512_mul_pd(e2, _mm512_set1_pd(pr.rowCoef[2][k])));
            bases[k] = _mm512_permutexvar_ps(rows, _mm512_castps256_ps512(_mm512_cvtpd_ps(sum)));
        }
    }
    // Depth at each lane's pixel: RowDepth for every row, then as Depth.
    [[gnu::always_inline]] static F PackedDepth(const PerspectiveRows& pr, const HeldRows& h, I rows, double step, F at)
    {
        const __m512d e0 = _mm512_load_pd(h.edge[0]), e1 = _mm512_load_pd(h.edge[1]), e2 = _mm512_load_pd(h.edge[2]);
        __m512d z = _mm512_mul_pd(e0, _mm512_set1_pd(pr.zCoef[0]));
        z = _mm512_add_pd(z, _mm512_mul_pd(e1, _mm512_set1_pd(pr.zCoef[1])));
        z = _mm512_add_pd(z, _mm512_mul_pd(e2, _mm512_set1_pd(pr.zCoef[2])));
        const __m512d low = _mm512_permutexvar_pd(_mm512_cvtepi32_epi64(_mm512_castsi512_si256(rows)), z);
        const __m512d high = _mm512_permutexvar_pd(_mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(rows, 1)), z);
        const __m512d s = _mm512_set1_pd(step);
        const __m256 near = _mm512_cvtpd_ps(_mm512_add_pd(low, _mm512_mul_pd(Low(at), s)));
        const __m256 far = _mm512_cvtpd_ps(_mm512_add_pd(high, _mm512_mul_pd(High(at), s)));
        return _mm512_insertf32x8(_mm512_castps256_ps512(near), far, 1);
    }
    // Each row's pixels of `rowAt` (the target's or the depth buffer's
    // words) into its lanes, 0 in the others.
    [[gnu::always_inline]] static F LoadPacked(const HeldRows& h, void* const* rowAt)
    {
        F v = _mm512_setzero_ps();
        for (int r = 0; r < h.count; ++r) {
            const __m256 row = _mm256_maskz_loadu_ps(__mmask8((1u << h.n[r]) - 1), rowAt[r]);
            v = _mm512_mask_expand_ps(v, __mmask16(h.Mask(r)), _mm512_castps256_ps512(row));
        }
        return v;
    }
    // The drawn lanes of each row back to its pixels.
    [[gnu::always_inline]] static void StorePacked(const HeldRows& h, void* const* rowAt, int drawn, F v)
    {
        for (int r = 0; r < h.count; ++r) {
            const uint32_t lanes = h.Mask(r);
            const __mmask8 mine = __mmask8((unsigned(drawn) & lanes) >> h.start[r]);
            if (mine == 0) continue;
            _mm256_mask_storeu_ps(rowAt[r], mine,
                                  _mm512_castps512_ps256(_mm512_maskz_compress_ps(__mmask16(lanes), v)));
        }
    }
};

namespace avx512 {
#include "platform/raster/lane_row.inc"
} // namespace avx512

} // namespace

// The rows a common draw's triangle holds (see PerspectiveAvx512): a row
// alone as any short row, two or more side by side in one group.
template <bool kBlend, bool kDepth>
void DrawHeldAvx512(const PerspectiveRows& pr)
{
    HeldRows& h = pr.held;
    if (h.count == 1 && h.skip[0] == 0) {
        const double edge[3] = {h.edge[0][0], h.edge[1][0], h.edge[2][0]};
        avx512::LaneRow<Lanes8W, kBlend, kDepth, true, true>(pr, h.y[0], h.px[0], h.px[0] + h.n[0] - 1, edge);
    } else {
        avx512::LaneRow<Lanes16, kBlend, kDepth, true, true, true>(pr, 0, 0, 0, nullptr, &h);
    }
    h.count = 0, h.lanes = 0;
    pr.drawHeld = nullptr;
}

// A row of more than eight pixels in groups of sixteen, a shorter one in a
// group of eight; a common draw's (see PerspectiveRows::common) in its own
// form, where a triangle's short rows, and the last one to eight pixels of
// rows longer than sixteen, share groups of sixteen: each is held until the
// group is full, or until the triangle's end (DrawHeldRow).
template <bool kBlend, bool kDepth>
void PerspectiveAvx512(const PerspectiveRows& pr, int32_t y, int32_t px, int32_t x1, const double* edge)
{
    const bool wide = x1 - px >= 8;
    if (pr.common) {
        const int32_t length = x1 - px + 1, tail = length > 16 ? length % 16 : 0;
        if (wide && (tail == 0 || tail > 8)) {
            avx512::LaneRow<Lanes16, kBlend, kDepth, true, false>(pr, y, px, x1, edge);
            return;
        }
        // The row's first groups now (their pixels as in the whole row's).
        const int32_t skip = wide ? length - tail : 0;
        if (skip > 0) avx512::LaneRow<Lanes16, kBlend, kDepth, true, false>(pr, y, px, px + skip - 1, edge);
        HeldRows& h = pr.held;
        const int n = length - skip;
        if (h.lanes + n > HeldRows::kLanes || h.count == HeldRows::kRows) DrawHeldAvx512<kBlend, kDepth>(pr);
        const int r = h.count++, first = h.lanes;
        const Context& ctx = *pr.ctx;
        h.y[r] = y, h.px[r] = px, h.skip[r] = skip, h.n[r] = n, h.start[r] = first;
        h.colour[r] = ctx.state.target.bits + size_t(y) * ctx.state.target.pitch + size_t(px + skip) * 4;
        h.depth[r] = kDepth ? ctx.state.depth.depth + size_t(y) * ctx.state.depth.width + (px + skip) : nullptr;
        h.edge[0][r] = edge[0], h.edge[1][r] = edge[1], h.edge[2][r] = edge[2];
        h.lanes += n;
        pr.drawHeld = DrawHeldAvx512<kBlend, kDepth>;
        return;
    }
    wide ? avx512::LaneRow<Lanes16, kBlend, kDepth, false, false>(pr, y, px, x1, edge)
         : avx512::LaneRow<Lanes8W, kBlend, kDepth, false, true>(pr, y, px, x1, edge);
}

template void PerspectiveAvx512<false, false>(const PerspectiveRows&, int32_t, int32_t, int32_t, const double*);
template void PerspectiveAvx512<false, true>(const PerspectiveRows&, int32_t, int32_t, int32_t, const double*);
template void PerspectiveAvx512<true, false>(const PerspectiveRows&, int32_t, int32_t, int32_t, const double*);
template void PerspectiveAvx512<true, true>(const PerspectiveRows&, int32_t, int32_t, int32_t, const double*);

#pragma GCC diagnostic pop
#pragma GCC pop_options

} // namespace rs_draw
#endif
