/* trenzel_fast.h: the inputs and outlets of a chunk of trenzel~ samples side by side, in passes that
   the compiler vectorises, bit for bit what trenzel_sample.h gives one sample after the other: the
   accepted pairs (trenzel_pairs), the steps (trenzel_steps), the holds (trenzel_holds) and the
   outlets (trenzel_outlets). Each opens with what it assumes and why its result is the same. */

#ifndef TRENZEL_FAST_H
#define TRENZEL_FAST_H

#include "trenzel_sample.h"

/* Samples per chunk: each chunk goes through the passes over stack buffers of this size. */
#define TRENZEL_CHUNK 64

/* 2^-125: from here up, a quotient of two floats is never near a point halfway between two floats
   (see trenzel_product_narrows_alike). */
#define TRENZEL_STEP_PRODUCT_MIN 2.350988701644575e-38f

/* 1.5 * 2^52: added and taken away, it rounds a double below 2^51 in magnitude to a whole number. */
#define TRENZEL_ROUNDER 6755399441055744.0

/* The two grids of trenzel_general: whole multiples of the unit, where every sum and difference
   below 2^53 units in magnitude is exact. A float of at least the least magnitude (2^23 units) is
   on its grid, and so is 0. The fine grid, 2^-51, takes a chunk whose phase and steps together stay
   below 1 (every value then stays below 4 = 2^53 units); the wide one, 2^-42, a chunk whose phase
   and steps stay below 1000 (every value below 2048). */
#define TRENZEL_FINE_UNIT 4.4408920985006262e-16
#define TRENZEL_FINE_LEAST 3.7252902984809875e-09
#define TRENZEL_FINE_REACH 1.0
#define TRENZEL_WIDE_UNIT 2.2737367544323206e-13
#define TRENZEL_WIDE_LEAST 1.9073486328125e-06
#define TRENZEL_WIDE_REACH 1000.0

/* A running sample whose advanced phase lies at most this many lengths from its start takes at most
   TRENZEL_WRAP_PASSES passes (at most as many down or up, and one up after the passes down). */
#define TRENZEL_SURE_PASSES 6.0

/* Beyond TRENZEL_SURE_PASSES, up to this many lengths, a sample may be reduced (trenzel_reduce),
   whose quotient then lies within 2^-47 of the exact one, and so has the exact floor where the
   exact quotient's fraction lies at least 2^-40 from 0 and from 1. */
#define TRENZEL_REDUCE_REACH 32.0
#define TRENZEL_FRACTION_MARGIN 9.094947017729282e-13

/* 2^28: a giant step of fewer loop lengths than this leaves a remainder that is exact (the whole
   lengths, fewer than 2^29, times a length of 24 bits, fit in 53 bits). */
#define TRENZEL_EXACT_LENGTHS 268435456.0

/* A test build (-DTRENZEL_PASS_COUNTS) counts the chunks each way takes, in an exported table that
   the exactness tests read (tests/coverage/way_counts.cpp names them); the shipped module counts
   nothing. */
enum
{
    TRENZEL_WAY_STEADY, TRENZEL_WAY_GENERAL, TRENZEL_WAY_PLAIN, TRENZEL_WAY_PAIRS_IN_ORDER,
    TRENZEL_WAY_GIANT, TRENZEL_WAY_HELD, TRENZEL_WAY_SETTLED, TRENZEL_WAY_LENGTHS, TRENZEL_WAY_PERIODIC,
    TRENZEL_WAYS
};
#ifdef TRENZEL_PASS_COUNTS
extern "C" __attribute__((visibility("default"))) unsigned long trenzel_way_counts[TRENZEL_WAYS];
unsigned long trenzel_way_counts[TRENZEL_WAYS];
#define TRENZEL_COUNT(way) (trenzel_way_counts[way]++)
#else
#define TRENZEL_COUNT(way) ((void)0)
#endif

/* One chunk of samples, worked through in passes. */
struct trenzel_chunk
{
    t_float start[TRENZEL_CHUNK]; /* the accepted pairs */
    t_float length[TRENZEL_CHUNK];
    double step[TRENZEL_CHUNK];
    uint32_t held[TRENZEL_CHUNK]; /* all ones for a held sample, else 0 */
    uint64_t held_mask[TRENZEL_CHUNK]; /* the same, for selects of doubles */
    double phase[TRENZEL_CHUNK];
    double rest[TRENZEL_CHUNK]; /* trenzel_general: each phase less its start */
};

/* A flag, not 0 where c holds: the bits of a select of doubles, which passes of doubles gather with
   AND and OR (the bits of 1.0 have the lowest bit of the exponent set, which every flag shares). */
static inline uint64_t trenzel_flag_bits(bool c)
{
    return trenzel_double_to_bits(c ? 1.0 : 0.0);
}

/* v rounded to a whole number, for |v| below 2^51. */
static inline double trenzel_round(double v)
{
    return (v + TRENZEL_ROUNDER) - TRENZEL_ROUNDER;
}

/* Whether the run, start and length inputs keep the bit pattern of their first sample through m
   samples, and whether the frequency does, and the length: one pass without branches. */
static inline int trenzel_constant(const t_sample *in_freq, const t_sample *in_run,
    const t_sample *in_start, const t_sample *in_length, int m, int *freq_constant,
    int *length_constant)
{
    uint32_t f = trenzel_float_to_bits(in_freq[0]), r = trenzel_float_to_bits(in_run[0]);
    uint32_t s = trenzel_float_to_bits(in_start[0]), l = trenzel_float_to_bits(in_length[0]);
    uint32_t freq_differs = 0, length_differs = 0, others_differ = 0;
    for (int j = 0; j < m; j++)
    {
        freq_differs |= trenzel_float_to_bits(in_freq[j]) ^ f;
        length_differs |= trenzel_float_to_bits(in_length[j]) ^ l;
        others_differ |= (trenzel_float_to_bits(in_run[j]) ^ r) |
            (trenzel_float_to_bits(in_start[j]) ^ s);
    }
    *freq_constant = freq_differs == 0;
    *length_constant = length_differs == 0;
    return (others_differ | length_differs) == 0;
}

/* Clip(value, 0, bound) for a value already limited to the unit range (0 or more, -0, or NaN) and a
   bound of 0 or more (or NaN): a select. */
static inline t_float trenzel_limited(t_float value, t_float bound)
{
    return value > bound ? bound : value;
}

/* Whether the pair of constant inputs is settled: the unit-range pair limited against the pair
   before gives (s, l), which limited against itself gives itself back, so that every sample of the
   chunk accepts it. */
static int trenzel_settled(t_sample in_start, t_sample in_length, t_float prev_start,
    t_float prev_length, t_float *s, t_float *l)
{
    t_float unit_start = Clip(in_start, 0.f, 1.f), unit_length = Clip(in_length, 0.f, 1.f);
    *s = trenzel_limited(unit_start, trenzel_bound(prev_length));
    *l = trenzel_limited(unit_length, trenzel_bound(prev_start));
    return trenzel_float_to_bits(trenzel_limited(unit_start, trenzel_bound(*l))) ==
        trenzel_float_to_bits(*s) &&
        trenzel_float_to_bits(trenzel_limited(unit_length, trenzel_bound(*s))) ==
        trenzel_float_to_bits(*l);
}

/* The accepted pairs of constant inputs, from the pair before: each pair follows from the one before
   alone, so once a pair equals the one two samples before, the two alternate to the end. */
static void trenzel_pairs_constant(int m, t_float prev_start, t_float prev_length,
    struct trenzel_chunk *c)
{
    t_float unit_start = c->start[0], unit_length = c->length[0];
    t_float s = prev_start, l = prev_length;
    int j = 0;
    for (; j < m; j++)
    {
        t_float next_s = trenzel_limited(unit_start, trenzel_bound(l));
        l = c->length[j] = trenzel_limited(unit_length, trenzel_bound(s));
        s = c->start[j] = next_s;
        if (j >= 2 && trenzel_float_to_bits(s) == trenzel_float_to_bits(c->start[j - 2]) &&
            trenzel_float_to_bits(l) == trenzel_float_to_bits(c->length[j - 2]))
            break;
    }
    if (j < m)
        TRENZEL_COUNT(TRENZEL_WAY_PERIODIC);
    for (j++; j < m; j++)
    {
        c->start[j] = c->start[j - 2];
        c->length[j] = c->length[j - 2];
    }
}

/* One guess at the accepted pairs: the values of one kind ("limited": the starts, or the lengths)
   each limited by the other kind's unit-range value of the sample before, the other kind as it is.
   It holds, by induction over the samples, where no value of the other kind is limited by the guess
   of the sample before it: then each pair is the guess limited against the pair before, as the
   samples one by one take it. Two passes without branches, the guess and its check; returns whether
   it holds. */
static int trenzel_guess_pairs(const t_float *unit_limited, const t_float *unit_other,
    t_float prev_limited, t_float prev_other, int m, t_float *guess)
{
    guess[0] = trenzel_limited(unit_limited[0], trenzel_bound(prev_other));
    for (int j = 1; j < m; j++)
        guess[j] = trenzel_limited(unit_limited[j], trenzel_bound(unit_other[j - 1]));
    int limited = unit_other[0] > trenzel_bound(prev_limited);
    for (int j = 1; j < m; j++)
        limited |= unit_other[j] > trenzel_bound(guess[j - 1]);
    return !limited;
}

/* The accepted pairs of m samples from the pair before (constant inputs: trenzel_pairs_constant):
   the unit-range pairs, with the starts limited by the lengths before them, or the lengths by the
   starts (trenzel_guess_pairs): one of the two holds for inputs within the unit range and for one
   input that jumps against a constant one. Returns 0 where neither holds. */
static int trenzel_pairs(const t_sample *in_start, const t_sample *in_length, int m, int constant,
    t_float prev_start, t_float prev_length, struct trenzel_chunk *c)
{
    for (int j = 0; j < m; j++)
    {
        c->start[j] = Clip(in_start[j], 0.f, 1.f);
        c->length[j] = Clip(in_length[j], 0.f, 1.f);
    }
    if (constant)
    {
        trenzel_pairs_constant(m, prev_start, prev_length, c);
        return 1;
    }
    t_float guess[TRENZEL_CHUNK];
    if (trenzel_guess_pairs(c->start, c->length, prev_start, prev_length, m, guess))
    {
        memcpy(c->start, guess, (size_t)m * sizeof *guess);
        return 1;
    }
    if (trenzel_guess_pairs(c->length, c->start, prev_length, prev_start, m, guess))
    {
        TRENZEL_COUNT(TRENZEL_WAY_LENGTHS);
        memcpy(c->length, guess, (size_t)m * sizeof *guess);
        return 1;
    }
    return 0;
}

/* The step from one multiplication by 1 / sr narrows to the same float as the exact form whenever it
   is at least 2^-125 in magnitude and finite. f / sr lies more than 2^-49 (relative) away from every
   point halfway between two normal floats: such a point has 25 significant bits, f and sr have 24, so
   f / sr never equals it and misses it by at least one unit in a product of a 24-bit and a 25-bit
   integer. The product, rounded twice, and the exact form, rounded three times, are both within
   3.01 * 2^-53 of f / sr, so they cannot fall on different sides of such a point, and narrow to the
   same float (both to infinity beyond the float range). Smaller steps can come from quotients exactly
   halfway between two subnormal floats, and zero, infinite or NaN ones (a frequency of 0, an infinite
   or NaN input, a sample rate of 0) need the exact form as well. Tested on the narrowed product, a
   32-bit test, which the compiler vectorises with the rest of the pass. */
static inline int trenzel_product_narrows_alike(t_float step)
{
    t_float m = fabsf(step);
    return (m >= TRENZEL_STEP_PRODUCT_MIN) & (m <= FLT_MAX);
}

static inline t_float trenzel_step(t_float f, double sr, double inv_sr)
{
    t_float step = (t_float)((double)f * inv_sr);
    return trenzel_product_narrows_alike(step) ? step : trenzel_step_exact(f, sr);
}

/* The steps of m samples: the products for all of them first (a pass without branches), then the
   exact form for the few that need it, once for a run of equal frequencies; for a constant frequency
   (constant), the first one alone (trenzel_spread_step gives it to the others). */
static void trenzel_steps(const t_sample *in_freq, int m, int constant, double sr, double inv_sr,
    struct trenzel_chunk *c)
{
    if (constant)
    {
        c->step[0] = trenzel_step(in_freq[0], sr, inv_sr);
        return;
    }
    int exact = 0;
    for (int j = 0; j < m; j++)
    {
        t_float step = (t_float)((double)in_freq[j] * inv_sr);
        exact |= !trenzel_product_narrows_alike(step);
        c->step[j] = step;
    }
    if (exact)
        for (int j = 0; j < m; j++)
            if (!trenzel_product_narrows_alike((t_float)c->step[j]))
                c->step[j] = j > 0 && trenzel_float_to_bits(in_freq[j]) ==
                        trenzel_float_to_bits(in_freq[j - 1])
                    ? c->step[j - 1]
                    : trenzel_step_exact(in_freq[j], sr);
}

static inline void trenzel_spread_step(int m, struct trenzel_chunk *c)
{
    for (int j = 1; j < m; j++)
        c->step[j] = c->step[0];
}

/* Which of m samples are held: those whose length is not above 0 (NaN included) and those whose run
   value is 0 (a NaN runs). Returns how many are. */
static int trenzel_holds(const t_sample *in_run, int m, struct trenzel_chunk *c)
{
    int count = 0;
    for (int j = 0; j < m; j++)
    {
        uint32_t held = 0u - (uint32_t)(!(c->length[j] > 0) | (in_run[j] == 0));
        c->held[j] = held;
        c->held_mask[j] = (uint64_t)(int64_t)(int32_t)held;
        count += (int)(held & 1);
    }
    return count;
}

/* The sums of the steps of m samples: sums[k] = step[0] + ... + step[k]. Past the first eight, each
   is the one eight samples before it plus the eight steps since (two sums of four), so that eight
   lines of sums go side by side where one would wait for the sum before it on every sample. Where
   every partial sum is exact (trenzel_general), the order does not matter. */
static void trenzel_running_sums(const double *step, int m, double *sums)
{
    double fours[TRENZEL_CHUNK]; /* fours[k]: step[k - 3] + ... + step[k] */
    double sum = 0;
    for (int k = 0; k < m && k < 8; k++)
        sums[k] = sum += step[k];
    for (int k = 4; k < m; k++)
        fours[k] = (step[k] + step[k - 1]) + (step[k - 2] + step[k - 3]);
    for (int k = 8; k < m; k++)
        sums[k] = sums[k - 8] + (fours[k] + fours[k - 4]);
}

/* Both outlets of m samples from their phases (step 6), side by side: a quotient of four doubles
   at once costs about what a product and a test of how it narrows would. */
static void trenzel_outlets(const struct trenzel_chunk *c, int m, t_sample *phase_out,
    t_sample *loop_out)
{
    for (int j = 0; j < m; j++)
        trenzel_sample_outlets(c->phase[j], c->start[j], c->length[j], c->held[j] != 0,
            phase_out + j, loop_out + j);
}

/* Both outlets of m running samples in one loop (s, l). */
static void trenzel_outlets_steady(const double *phase, int m, t_float s, t_float l,
    t_sample *phase_out, t_sample *loop_out)
{
    double start = s, length = l;
    for (int j = 0; j < m; j++)
    {
        phase_out[j] = (t_sample)phase[j];
        loop_out[j] = (t_sample)((phase[j] - start) / length);
    }
}

#endif
