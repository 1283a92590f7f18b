// Eight lanes in AVX2 (Lanes8) and its helpers: the lane type the AVX2 lane
// rows take and the AVX-512 ones build on.  Included only inside a lane
// row file's target region, in its unnamed namespace, so that each
// instruction set compiles its own copy.
#pragma once

// ---- lane rows ------------------------------------------------------------------
//
// The AVX2 and AVX-512 forms of the four-pixel rows, a group of eight or
// sixteen pixels a step (LaneRow, lane_row.inc): the planes at the group's
// pixels one register a plane (see "row planes"), then every per-pixel
// operation of PerspectiveFour on all the lanes at once, one register a
// channel, with masked loads and stores at the row's end.  Each lane does
// the per-pixel path's operations in its order, so the pixels are the same
// bit for bit whatever the group's width.  A width's operations are its
// lane type's: Lanes8 (AVX2, eight lanes of 256 bits), Lanes8W (the same
// with AVX-512's masks) and Lanes16 (AVX-512, sixteen lanes of 512 bits).

// Eight floats from the lanes of two four-double registers (pixels 0-3, 4-7).
[[gnu::always_inline]] inline __m256 Narrow8(__m256d lo, __m256d hi)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)), _mm256_cvtpd_ps(hi), 1);
}

// The mask of the first `lanes` of eight.
[[gnu::always_inline]] inline __m256i LaneMask8(int lanes)
{
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(lanes), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

[[gnu::always_inline]] inline __m256i BitsMask8(int bits)
{
    const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(bits), bit), bit);
}

// Texel indices i wrapped into 0..n-1 lane by lane (n not a power of two,
// at most kLargestWrappedSide): i - n floor(i / n), in double precision,
// where the quotient's rounding cannot cross an integer, so that each lane
// is the general sampler's remainder.  Lanes already inside need nothing.
inline __m256i Wrap8(__m256i i, __m256i n)
{
    const __m256i inside = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), i), _mm256_cmpgt_epi32(n, i));
    if (_mm256_movemask_epi8(inside) == -1) return i;
    auto half = [](__m128i i4, __m128i n4) {
        const __m256d d = _mm256_cvtepi32_pd(i4), m = _mm256_cvtepi32_pd(n4);
        const __m256d q = _mm256_floor_pd(_mm256_div_pd(d, m));
        return _mm256_cvttpd_epi32(_mm256_sub_pd(d, _mm256_mul_pd(q, m)));
    };
    const __m128i lo = half(_mm256_castsi256_si128(i), _mm256_castsi256_si128(n));
    const __m128i hi = half(_mm256_extracti128_si256(i, 1), _mm256_extracti128_si256(n, 1));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// The texels at `at` and at + 1 of eight lanes (each at + 1 on the same
// texel row) into `left` and `right`: four lanes' pairs to a 64-bit gather,
// half the loads of one gather a texel, the lanes taken in the order 0, 1,
// 4, 5 and 2, 3, 6, 7 so that the even and the odd words of the two
// gathers come out in order.
[[gnu::always_inline]] inline void PairsOnRow8(const int* texels, __m256i at, __m256i* left, __m256i* right)
{
    const __m256i order = _mm256_permute4x64_epi64(at, _MM_SHUFFLE(3, 1, 2, 0));
    const long long* base = reinterpret_cast<const long long*>(texels);
    const __m256 a = _mm256_castsi256_ps(_mm256_i32gather_epi64(base, _mm256_castsi256_si128(order), 4));
    const __m256 b = _mm256_castsi256_ps(_mm256_i32gather_epi64(base, _mm256_extracti128_si256(order, 1), 4));
    *left = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    *right = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Eight lanes in AVX2: F eight floats, I eight 32-bit integers, a set of
// lanes as the low eight bits of an int.
struct Lanes8 {
    using F = __m256;
    using I = __m256i;
    static constexpr int kN = 8, kAll = 0xFF;

    [[gnu::always_inline]] static F Set1(float v) { return _mm256_set1_ps(v); }
    [[gnu::always_inline]] static F Zero() { return _mm256_setzero_ps(); }
    [[gnu::always_inline]] static F LaneAt() { return _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f); }
    [[gnu::always_inline]] static F Add(F a, F b) { return _mm256_add_ps(a, b); }
    [[gnu::always_inline]] static F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
    [[gnu::always_inline]] static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
    [[gnu::always_inline]] static F Div(F a, F b) { return _mm256_div_ps(a, b); }
    // The second operand where either is not a number.
    [[gnu::always_inline]] static F Min(F a, F b) { return _mm256_min_ps(a, b); }
    [[gnu::always_inline]] static F Max(F a, F b) { return _mm256_max_ps(a, b); }
    [[gnu::always_inline]] static F Floor(F a) { return _mm256_floor_ps(a); }
    [[gnu::always_inline]] static I Truncate(F a) { return _mm256_cvttps_epi32(a); }
    [[gnu::always_inline]] static F ToFloat(I a) { return _mm256_cvtepi32_ps(a); }
    [[gnu::always_inline]] static I Bits(F a) { return _mm256_castps_si256(a); }
    [[gnu::always_inline]] static I Set1I(int32_t v) { return _mm256_set1_epi32(v); }
    [[gnu::always_inline]] static I ZeroI() { return _mm256_setzero_si256(); }
    [[gnu::always_inline]] static I AddI(I a, I b) { return _mm256_add_epi32(a, b); }
    [[gnu::always_inline]] static I SubI(I a, I b) { return _mm256_sub_epi32(a, b); }
    [[gnu::always_inline]] static I AndI(I a, I b) { return _mm256_and_si256(a, b); }
    [[gnu::always_inline]] static I OrI(I a, I b) { return _mm256_or_si256(a, b); }
    [[gnu::always_inline]] static I MinI(I a, I b) { return _mm256_min_epi32(a, b); }
    [[gnu::always_inline]] static I MulI(I a, I b) { return _mm256_mullo_epi32(a, b); }
    template <int kBits>
    [[gnu::always_inline]] static I Srl(I a)
    {
        return _mm256_srli_epi32(a, kBits);
    }
    template <int kBits>
    [[gnu::always_inline]] static I Sll(I a)
    {
        return _mm256_slli_epi32(a, kBits);
    }
    template <int kBits>
    [[gnu::always_inline]] static I Sra(I a)
    {
        return _mm256_srai_epi32(a, kBits);
    }
    [[gnu::always_inline]] static I ShiftLeft(I a, int bits) { return _mm256_slli_epi32(a, bits); }
    [[gnu::always_inline]] static I LoadI(const int32_t* p)
    {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
    }
    [[gnu::always_inline]] static void StoreI(int32_t* p, I a) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), a); }

    // The lanes where the comparison kPredicate of a and b holds.
    template <int kPredicate>
    [[gnu::always_inline]] static int Cmp(F a, F b)
    {
        return _mm256_movemask_ps(_mm256_cmp_ps(a, b, kPredicate));
    }
    [[gnu::always_inline]] static bool AllEqual(I a, I b)
    {
        return _mm256_movemask_epi8(_mm256_cmpeq_epi32(a, b)) == -1;
    }
    [[gnu::always_inline]] static bool AnyEqual(I a, I b)
    {
        return _mm256_movemask_epi8(_mm256_cmpeq_epi32(a, b)) != 0;
    }
    [[gnu::always_inline]] static bool AllLikeFirst(I a)
    {
        return AllEqual(a, _mm256_permutevar8x32_epi32(a, _mm256_setzero_si256()));
    }
    // v where a > b, else 0.
    [[gnu::always_inline]] static I ZeroUnlessAbove(I v, F a, F b)
    {
        return _mm256_and_si256(v, _mm256_castps_si256(_mm256_cmp_ps(a, b, _CMP_GT_OQ)));
    }
    // u and v both 0 in the lanes where either is not finite.
    [[gnu::always_inline]] static void ZeroUnlessFinite(F* u, F* v)
    {
        const F infinity = _mm256_set1_ps(INFINITY), signBit = _mm256_set1_ps(-0.0f);
        const F finite = _mm256_and_ps(_mm256_cmp_ps(_mm256_andnot_ps(signBit, *u), infinity, _CMP_LT_OQ),
                                       _mm256_cmp_ps(_mm256_andnot_ps(signBit, *v), infinity, _CMP_LT_OQ));
        *u = _mm256_and_ps(finite, *u), *v = _mm256_and_ps(finite, *v);
    }
    [[gnu::always_inline]] static I Wrap(I i, I n) { return Wrap8(i, n); }
    // The wrapped index after each wrapped index c (0..n-1): c + 1, or 0 at n.
    [[gnu::always_inline]] static I NextWrapped(I c, I n)
    {
        const I next = _mm256_add_epi32(c, _mm256_set1_epi32(1));
        return _mm256_andnot_si256(_mm256_cmpeq_epi32(next, n), next);
    }
    [[gnu::always_inline]] static I Gather(const int* texels, I at) { return _mm256_i32gather_epi32(texels, at, 4); }
    [[gnu::always_inline]] static void PairsOnRow(const int* texels, I at, I* left, I* right)
    {
        PairsOnRow8(texels, at, left, right);
    }
    // AVX2 has no window read (see Lanes8W).
    [[gnu::always_inline]] static bool TapsInWindow(const int*, int32_t, int, I, I, I*, I*) { return false; }
    // Channel k (b, g, r, a) of B8G8R8A8 words as floats: the byte moved to
    // the bottom of its word, the rest cleared.
    [[gnu::always_inline]] static F Channel(I words, int k)
    {
        if (k == 0) return _mm256_cvtepi32_ps(_mm256_and_si256(words, _mm256_set1_epi32(255)));
        if (k == 3) return _mm256_cvtepi32_ps(_mm256_srli_epi32(words, 24));
        const __m256i pick = k == 1 ? _mm256_set1_epi32(int(0x80808001u)) : _mm256_set1_epi32(int(0x80808002u));
        return _mm256_cvtepi32_ps(
            _mm256_shuffle_epi8(words, _mm256_add_epi32(pick, _mm256_setr_epi32(0, 4, 8, 12, 0, 4, 8, 12))));
    }
    // A byte's value over 255 as the per-pixel path divides it.
    [[gnu::always_inline]] static F OverByte(F bytes) { return _mm256_div_ps(bytes, _mm256_set1_ps(255.0f)); }

    // The first `lanes` floats, 32-bit words or 16-bit words from p (the
    // others 0), and the `drawn` lanes stored to p.
    [[gnu::always_inline]] static F LoadFloats(const float* p, int lanes)
    {
        return _mm256_maskload_ps(p, LaneMask8(lanes));
    }
    [[gnu::always_inline]] static I LoadWords(const uint8_t* p, int lanes)
    {
        return _mm256_maskload_epi32(reinterpret_cast<const int*>(p), LaneMask8(lanes));
    }
    [[gnu::always_inline]] static I LoadShorts(const uint8_t* p, int lanes)
    {
        alignas(16) uint16_t stored[8] = {};
        if (lanes == 8)
            _mm_store_si128(reinterpret_cast<__m128i*>(stored), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        else
            std::memcpy(stored, p, size_t(lanes) * 2);
        return _mm256_cvtepu16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(stored)));
    }
    [[gnu::always_inline]] static void StoreFloats(float* p, int drawn, F v)
    {
        if (drawn == kAll)
            _mm256_storeu_ps(p, v);
        else
            _mm256_maskstore_ps(p, BitsMask8(drawn), v);
    }
    [[gnu::always_inline]] static void StoreWords(uint8_t* p, int drawn, I v)
    {
        if (drawn == kAll)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
        else
            _mm256_maskstore_epi32(reinterpret_cast<int*>(p), BitsMask8(drawn), v);
    }
    // Words below 65536, of which the low 16 bits are stored.
    [[gnu::always_inline]] static void StoreShorts(uint8_t* p, int drawn, int lanes, I words)
    {
        if (lanes == 8) {
            // The eight 16-bit words in order (the pack works within each
            // half), over what is there in the lanes not drawn.
            const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m256i packed16 =
                _mm256_permute4x64_epi64(_mm256_packus_epi32(words, words), _MM_SHUFFLE(3, 1, 2, 0));
            const __m256i drawMask = BitsMask8(drawn);
            const __m128i keep =
                _mm_packs_epi32(_mm256_castsi256_si128(drawMask), _mm256_extracti128_si256(drawMask, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                             _mm_blendv_epi8(stored, _mm256_castsi256_si128(packed16), keep));
        } else {
            alignas(32) uint32_t each[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(each), words);
            for (int i = 0; i < 8; ++i)
                if (drawn & (1 << i)) p[2 * i] = uint8_t(each[i]), p[2 * i + 1] = uint8_t(each[i] >> 8);
        }
    }

    // The row's eight single-precision planes at its first pixel from its
    // edge values there, as RowBases works them out, four to a register.
    [[gnu::always_inline]] static void Bases(const PerspectiveRows& pr, const double* edge, float* bases)
    {
        const __m256d e0 = _mm256_set1_pd(edge[0]), e1 = _mm256_set1_pd(edge[1]), e2 = _mm256_set1_pd(edge[2]);
        for (int h = 0; h < 2; ++h) {
            __m256d sum = _mm256_mul_pd(e0, _mm256_load_pd(pr.rowCoef[0] + 4 * h));
            sum = _mm256_add_pd(sum, _mm256_mul_pd(e1, _mm256_load_pd(pr.rowCoef[1] + 4 * h)));
            sum = _mm256_add_pd(sum, _mm256_mul_pd(e2, _mm256_load_pd(pr.rowCoef[2] + 4 * h)));
            _mm_store_ps(bases + 4 * h, _mm256_cvtpd_ps(sum));
        }
    }
    // Depth at the pixels `at` (counted from the row's first) of a row
    // whose depth is `base` there, stepping by `step`, in double precision.
    [[gnu::always_inline]] static F Depth(double base, double step, F at)
    {
        const __m256d b = _mm256_set1_pd(base), s = _mm256_set1_pd(step);
        const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(at)),
                      hi = _mm256_cvtps_pd(_mm256_extractf128_ps(at, 1));
        return Narrow8(_mm256_add_pd(b, _mm256_mul_pd(lo, s)), _mm256_add_pd(b, _mm256_mul_pd(hi, s)));
    }
    // rho = max(lx, ly) of each lane, as the per-pixel path works it out
    // from the pixel's planes u, v, 1/w and its w, in double precision.
    [[gnu::always_inline]] static void Rhos(const PerspectiveRows& pr, F uF, F vF, F rhwF, F wF, double* rhos)
    {
        for (int h = 0; h < 2; ++h) {
            const auto part = [h](__m256 x) {
                return _mm256_cvtps_pd(h == 0 ? _mm256_castps256_ps128(x) : _mm256_extractf128_ps(x, 1));
            };
            _mm256_store_pd(rhos + 4 * h, Rhos4(pr, part(uF), part(vF), part(rhwF), part(wF)));
        }
    }
    // rho of four lanes from their planes as doubles.
    [[gnu::always_inline]] static __m256d Rhos4(const PerspectiveRows& pr, __m256d u, __m256d v, __m256d rhw,
                                                __m256d wh)
    {
        const __m256d su = _mm256_set1_pd(pr.planeStep[0]), sv = _mm256_set1_pd(pr.planeStep[1]),
                      du = _mm256_set1_pd(pr.downU), dv = _mm256_set1_pd(pr.downV),
                      rx = _mm256_set1_pd(pr.planeStep[2]), ry = _mm256_set1_pd(pr.rhwY),
                      szU = _mm256_set1_pd(pr.sizeU), szV = _mm256_set1_pd(pr.sizeV);
        const __m256d w2 = _mm256_mul_pd(wh, wh);
        const __m256d dxu =
            _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(su, rhw), _mm256_mul_pd(u, rx)), w2), szU);
        const __m256d dxv =
            _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(sv, rhw), _mm256_mul_pd(v, rx)), w2), szV);
        const __m256d dyu =
            _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(du, rhw), _mm256_mul_pd(u, ry)), w2), szU);
        const __m256d dyv =
            _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(dv, rhw), _mm256_mul_pd(v, ry)), w2), szV);
        const __m256d lx = _mm256_add_pd(_mm256_mul_pd(dxu, dxu), _mm256_mul_pd(dxv, dxv));
        const __m256d ly = _mm256_add_pd(_mm256_mul_pd(dyu, dyu), _mm256_mul_pd(dyv, dyv));
        return _mm256_max_pd(ly, lx); // std::max(lx, ly)
    }
    [[gnu::always_inline]] static F NarrowRhos(const double* rhos)
    {
        return Narrow8(_mm256_load_pd(rhos), _mm256_load_pd(rhos + 4));
    }
};
