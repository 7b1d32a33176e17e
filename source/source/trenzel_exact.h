/* trenzel_exact.h: the tools that the trenzel~ chunk passes share, each bit for bit what its comment
   says: the size of a chunk and its tables, selects of doubles without branches, rounding to whole
   numbers, and the tests of whether a value lies on a grid where sums are exact. Included only by
   trenzel_chunk.h. */

#ifndef TRENZEL_EXACT_H
#define TRENZEL_EXACT_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "m_pd.h"
#include "trenzel_sample.h"

/* Samples per chunk: the perform routine takes each chunk in passes over stack buffers of this size. */
#define TRENZEL_CHUNK 64

/* Passes that trenzel_phases_from_holds counts at most either way: more than the pass limit and
   one (a count one short is set right), and few enough that a count times a length is exact. */
#define TRENZEL_PASS_REACH 10.0

/* A bit that every flag of trenzel_flag has set: the lowest of the exponent of 1.0. */
#define TRENZEL_FLAG_BIT 52

/* 2^-50: eight times the largest rounding error of a double relative to its magnitude (2^-53). */
#define TRENZEL_SLACK 8.8817841970012523e-16

/* 2^52 and 2: the grid of trenzel_on_grid, on which sums below 2 are exact. */
#define TRENZEL_GRID_SCALE 4503599627370496.0
#define TRENZEL_GRID_LIMIT 2.0

/* 2^-29: floats from here up are whole multiples of 2^-52. */
#define TRENZEL_GRID_FLOAT 1.862645149230957e-09

/* 2^42, 2^11 and 2^-19: the wide grid of trenzel_steady, whole multiples of 2^-42 below 2^11 in
   magnitude, on which sums are exact (53 bits); floats of at least 2^-19 in magnitude, and zero, are
   on it. */
#define TRENZEL_WIDE_SCALE 4398046511104.0
#define TRENZEL_WIDE_LIMIT 2048.0
#define TRENZEL_WIDE_FLOAT 1.9073486328125e-06f

/* 1.5 * 2^52: added and taken away again, it rounds a double below 2^51 in magnitude to a whole
   number. */
#define TRENZEL_ROUNDER 6755399441055744.0

/* The fields of a float's bit pattern. */
#define TRENZEL_SIGN 0x80000000u
#define TRENZEL_MANTISSA 0x007FFFFFu
#define TRENZEL_EXPONENT 0x7F800000u

/* a where the mask is all ones, b where it is 0, bit for bit. */
static inline t_float trenzel_select(uint32_t mask, t_float a, t_float b)
{
    return trenzel_float((trenzel_bits(a) & mask) | (trenzel_bits(b) & ~mask));
}

/* The whole numbers 0 to TRENZEL_CHUNK as doubles: a free run takes its counts of steps from here,
   in a pass that the compiler vectorises with loads, where a conversion of each count would take
   more. */
struct trenzel_count_table
{
    double count[TRENZEL_CHUNK + 1];
};
static constexpr struct trenzel_count_table trenzel_make_count_table()
{
    struct trenzel_count_table t = {};
    for (int k = 0; k <= TRENZEL_CHUNK; k++)
        t.count[k] = k;
    return t;
}
static constexpr struct trenzel_count_table trenzel_counts = trenzel_make_count_table();

/* 1 << j for each sample j of a chunk: the held samples' masks, widened, give their bits by AND and
   OR alone, in a pass that the compiler vectorises, where a shift by j would not. */
struct trenzel_bit_table
{
    uint64_t bit[TRENZEL_CHUNK];
};
static_assert(TRENZEL_CHUNK <= 64, "a chunk's samples are the bits of one 64-bit word");
static constexpr struct trenzel_bit_table trenzel_make_bit_table()
{
    struct trenzel_bit_table t = {};
    for (int j = 0; j < TRENZEL_CHUNK; j++)
        t.bit[j] = (uint64_t)1 << j;
    return t;
}
static constexpr struct trenzel_bit_table trenzel_sample_bits = trenzel_make_bit_table();

/* The samples of a chunk of m, as bits. */
static inline uint64_t trenzel_chunk_bits(int m)
{
    return m < TRENZEL_CHUNK ? ((uint64_t)1 << m) - 1 : ~(uint64_t)0;
}

/* Whether v is a whole multiple of 2^-52 below 2 in magnitude. Sums and differences of such
   numbers, while they stay below 2 in magnitude, are exact: they are whole multiples of 2^-52 below
   2^53 of them, which every double there can hold. Below 2^53 in magnitude, v * 2^52 converts to
   a 64-bit integer, and back to itself only where it is whole. (trenzel_grid_flag is the same test
   for passes side by side.) */
static inline int trenzel_on_grid(double v)
{
    double w = v * TRENZEL_GRID_SCALE;
    return fabs(v) < TRENZEL_GRID_LIMIT && w == (double)(int64_t)w;
}

/* v where c holds, else +0, bit for bit: a select of doubles, which the compiler vectorises with the
   comparison that gives c, even without AVX2. */
static inline double trenzel_keep(bool c, double v)
{
    return c ? v : 0.0;
}

/* Not 0 where c holds, else 0: the bits of a double select, which a loop of doubles can gather with
   OR (a 64-bit integer from the comparison would keep the baseline build from vectorising it). */
static inline uint64_t trenzel_flag(bool c)
{
    double v = trenzel_keep(c, 1.0);
    uint64_t u;
    memcpy(&u, &v, sizeof u);
    return u;
}

/* All ones where c holds, else 0: a select of doubles, as trenzel_flag. */
static inline uint64_t trenzel_mask(bool c)
{
    const uint64_t ones = ~(uint64_t)0;
    double all;
    memcpy(&all, &ones, sizeof all);
    double v = c ? all : 0.0;
    uint64_t u;
    memcpy(&u, &v, sizeof u);
    return u;
}

static inline uint64_t trenzel_double_bits(double v)
{
    uint64_t u;
    memcpy(&u, &v, sizeof u);
    return u;
}

static inline double trenzel_double(uint64_t u)
{
    double v;
    memcpy(&v, &u, sizeof v);
    return v;
}

/* v rounded to a whole number, for |v| below 2^51. */
static inline double trenzel_round(double v)
{
    return (v + TRENZEL_ROUNDER) - TRENZEL_ROUNDER;
}

/* a where the mask is all ones, b where it is 0, bit for bit (doubles). */
static inline double trenzel_pick(uint64_t mask, double a, double b)
{
    return trenzel_double((trenzel_double_bits(a) & mask) | (trenzel_double_bits(b) & ~mask));
}

/* v where the mask is all ones, else +0, bit for bit: a select that the compiler takes as one, where
   "c ? v : 0" may become a branch around the arithmetic that gives v. */
static inline double trenzel_masked(uint64_t mask, double v)
{
    return trenzel_double(trenzel_double_bits(v) & mask);
}

/* Whether v is zero or at least "least" (a power of two) in magnitude: a float that is, is a whole
   multiple of least * 2^-23 (of 2^-50 from TRENZEL_COARSE up, of 2^-42, the wide grid, from
   TRENZEL_WIDE_FLOAT up). Without a branch, which keeps a loop vectorisable. */
static inline int trenzel_zero_or_from(double v, double least)
{
    return (v == 0) | (fabs(v) >= least);
}

/* The passes that take a phase back over a bound: a count k found from the rounded quotient of its
   distance by the length, one more where k leaves it beyond the bound, and none where it is not
   beyond (selects, which the compiler vectorises). */
static inline double trenzel_passes(double k, bool beyond)
{
    k += trenzel_masked(trenzel_mask(beyond), 1.0);
    return trenzel_pick(trenzel_mask(k > 0), k, 0.0);
}

/* Whether v is on the wide grid: a whole multiple of 2^-42 below 2^11 in magnitude. */
static inline int trenzel_on_wide_grid(double v)
{
    double w = v * TRENZEL_WIDE_SCALE;
    return fabs(v) < TRENZEL_WIDE_LIMIT && w == trenzel_floor(w);
}

/* A flag, not 0 where v is zero or a float of 2^-29 or more below 2 in magnitude: then a whole
   multiple of 2^-52 below 2, as trenzel_on_grid asks. */
static inline uint64_t trenzel_on_grid_flag(double v)
{
    return trenzel_flag(v == 0) | (trenzel_flag(fabs(v) >= TRENZEL_GRID_FLOAT) &
        trenzel_flag(fabs(v) < TRENZEL_GRID_LIMIT));
}

/* A flag, not 0 where v is on the grid of trenzel_on_grid: the same test without its conversion to
   an integer, which does not vectorise. From 1 up every double below 2 is on the grid; below 1,
   |v| * 2^52 is below 2^52, where adding 2^52 rounds it to a whole number, and taking 2^52 away again
   gives it back only where it was whole. */
static inline uint64_t trenzel_grid_flag(double v)
{
    double a = fabs(v), w = a * TRENZEL_GRID_SCALE;
    return trenzel_flag(a < TRENZEL_GRID_LIMIT) &
        (trenzel_flag(a >= 1.0) | trenzel_flag((w + TRENZEL_GRID_SCALE) - TRENZEL_GRID_SCALE == w));
}

/* All ones where a flag (trenzel_flag) is not 0, else 0 (integer steps, which vectorise where the
   comparison behind the flag, negated, would not). */
static inline uint64_t trenzel_flag_mask(uint64_t flag)
{
    return 0 - (flag >> TRENZEL_FLAG_BIT & 1);
}

/* v limited to -TRENZEL_PASS_REACH ... TRENZEL_PASS_REACH (selects). */
static inline double trenzel_reach(double v)
{
    v = trenzel_pick(trenzel_mask(v > TRENZEL_PASS_REACH), TRENZEL_PASS_REACH, v);
    return trenzel_pick(trenzel_mask(v < -TRENZEL_PASS_REACH), -TRENZEL_PASS_REACH, v);
}

#endif
