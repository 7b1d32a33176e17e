/* trenzel_chunk.h: the trenzel~ kernel a chunk of samples at a time. Included only by trenzel~.cpp,
   after trenzel_sample.h, whose per-sample steps every pass here computes bit for bit. Each pass
   opens with what it assumes and why its result is the same; the general passes (trenzel_limits,
   trenzel_holds, where a chunk held throughout ends, trenzel_steps, trenzel_phases or, where holds
   come and go, trenzel_phases_from_holds, trenzel_outlets) assume nothing. */

#ifndef TRENZEL_CHUNK_H
#define TRENZEL_CHUNK_H

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "m_pd.h"
#include "utility.inline"
#include "trenzel_sample.h"


/* 2^-125: from here up, a quotient of two floats is never near a point halfway between two floats
   (see trenzel_product_narrows_alike). */
#define TRENZEL_STEP_PRODUCT_MIN 2.350988701644575e-38f

/* Samples per chunk: the perform routine takes each chunk in passes over stack buffers of this size. */
#define TRENZEL_CHUNK 64
/* Limit passes over a chunk side by side before its accepted pairs go sample by sample
   (trenzel_limits). */
#define TRENZEL_LIMIT_PASSES 6
/* Passes that trenzel_phases_from_holds counts at most either way: more than the pass limit and
   one (a count one short is set right), and few enough that a count times a length is exact. */
#define TRENZEL_PASS_REACH 10.0
/* A bit that every flag of trenzel_flag has set: the lowest of the exponent of 1.0. */
#define TRENZEL_FLAG_BIT 52
/* Rounds of trenzel_phases_from_holds before the samples still unknown go one by one (a third costs
   about what it saves). */
#define TRENZEL_WRAP_ROUNDS 2
/* trenzel_phases_from_holds takes its running samples one by one while at most about one in this
   many leaves its loop, and a round whose advanced phases leave their loops on at most one sample
   in this many takes those one by one. */
#define TRENZEL_FEW_OUTSIDE 4
/* Where at least one running sample in this many follows a held one, the phases go by
   trenzel_phases_from_holds. */
#define TRENZEL_SEEDS_FROM 8
/* Guesses at the phases of a chunk at most before the rest goes sample by sample (trenzel_phases)... */
#define TRENZEL_GUESSES 3
/* ... and a guess right on fewer samples than this ends them. */
#define TRENZEL_GUESSED_RIGHT 8
/* A wrap surely takes more passes than the limit where the phase lies more than the limit's lengths
   away from the loop, that distance taken 2^-40 short and less (|phase| + |bound|) * 2^-44: the
   passes round by less than (|phase| + limit * length) * 2^-50 together. */
#define TRENZEL_SURE_SHORT 0.99999999999909050530
#define TRENZEL_SURE_MARGIN 5.6843418860808015e-14
/* 2^51: below it in magnitude, trenzel_floor_near gives floor. */
#define TRENZEL_NEAR_LIMIT 2251799813685248.0
/* A constant step of more than this many loop lengths leaves runs free of wraps of sixteen samples or
   fewer: too short for trenzel_ramp's free runs to pay. */
#define TRENZEL_SHORT_RUNS 0.0625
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
/* 2^-40: a reduction's quotient below 2^5 rounds by less than 2^-47 (twice 2^-53 of it), so its floor
   is exact where its fraction lies at least this far from 0 and from 1. */
#define TRENZEL_FRACTION_MARGIN 9.094947017729282e-13

/* Floats of at least 2^-27 in magnitude, and zero, are whole multiples of 2^-50. */
#define TRENZEL_COARSE 7.450580596923828e-9f
/* 1.5 * 2^52: added and taken away again, it rounds a double below 2^51 in magnitude to a whole
   number. */
#define TRENZEL_ROUNDER 6755399441055744.0
/* How far, in lengths less the step, the start may move in one sample in trenzel_sliding: the phase
   then moves by fewer than six lengths, one pass more where a last pass down falls below the start,
   which stays below the pass limit. */
#define TRENZEL_SLIDING_LENGTHS 5.0

/* 1 - 2^-20: a reach narrowed to 32 bits after this is below itself by more than the rounding of a
   32-bit difference, 2^-24 of it. */
#define TRENZEL_REACH_SHORT 0.99999904632568359375
/* 2^-24: the most a 32-bit sum below 2 rounds by. */
#define TRENZEL_END_ROUNDING 5.9604644775390625e-8

/* 2^-49: sixteen times the largest rounding error of a double relative to its magnitude, more than
   four units in the last place (see trenzel_product_unsure). */
#define TRENZEL_LOOP_MARGIN 1.7763568394002505e-15
/* The fields of a float's bit pattern. */
#define TRENZEL_SIGN 0x80000000u
#define TRENZEL_MANTISSA 0x007FFFFFu
#define TRENZEL_EXPONENT 0x7F800000u

/* The step from one multiplication by 1 / sr narrows to the same float as the exact form whenever it
   is at least 2^-125 in magnitude and finite. f / sr lies more than 2^-49 (relative) away from every
   point halfway between two normal floats: such a point has 25 significant bits, f and sr have 24, so
   f / sr never equals it and misses it by at least one unit in a product of a 24-bit and a 25-bit
   integer. The product, rounded twice, and the exact form, rounded three times, are both within
   3.01 * 2^-53 of f / sr, so they cannot fall on different sides of such a point, and narrow to the
   same float (both to infinity beyond the float range). Smaller steps can come from quotients exactly
   halfway between two subnormal floats, and zero, infinite or NaN ones (a frequency of 0, an infinite
   or NaN input, a sample rate of 0) need the exact form as well. Tested on the narrowed product, so
   that the test is a 32-bit one, which the compiler vectorises with the rest of the pass. */
static inline int trenzel_product_narrows_alike(t_float step)
{
    t_float m = fabsf(step);
    return (m >= TRENZEL_STEP_PRODUCT_MIN) & (m <= FLT_MAX);
}

/* a where the mask is all ones, b where it is 0, bit for bit. */
static inline t_float trenzel_select(uint32_t mask, t_float a, t_float b)
{
    return trenzel_float((trenzel_bits(a) & mask) | (trenzel_bits(b) & ~mask));
}

/* The loop position is taken as the difference times the reciprocal of the length where the length
   stays: the product lies within three units in the last place of the quotient (one rounding more,
   and the reciprocal's), so both narrow to the same float unless a float's rounding boundary lies
   between them. A product that moved up and down by TRENZEL_LOOP_MARGIN of itself (more than that
   distance) narrows to the same float both ways has no boundary near it; the others take the
   quotient. A NaN product comes from a NaN phase or start, whose bits the quotient carries alike. */
static inline uint32_t trenzel_product_unsure(double q)
{
    return trenzel_bits((t_float)(q * (1.0 + TRENZEL_LOOP_MARGIN))) ^
        trenzel_bits((t_float)(q * (1.0 - TRENZEL_LOOP_MARGIN)));
}

/* One chunk of samples, worked through in passes. */
struct trenzel_chunk
{
    t_float start[TRENZEL_CHUNK]; /* the accepted pairs */
    t_float length[TRENZEL_CHUNK];
    double step[TRENZEL_CHUNK];
    uint32_t held[TRENZEL_CHUNK]; /* all ones for a held sample, else 0 */
    double phase[TRENZEL_CHUNK];
};

/* Whether the run, start and length inputs keep the bit pattern of their first sample through m
   samples, and whether the frequency does, and the run and the length (the start aside): one pass
   over all four without branches, which the compiler vectorises. */
static inline int trenzel_constant(const t_sample *in_freq, const t_sample *in_run,
    const t_sample *in_start, const t_sample *in_length, int m, int *freq_constant,
    int *run_length_constant)
{
    uint32_t f = trenzel_bits(in_freq[0]), r = trenzel_bits(in_run[0]);
    uint32_t s = trenzel_bits(in_start[0]), l = trenzel_bits(in_length[0]);
    uint32_t freq_differs = 0, start_differs = 0, run_length_differs = 0;
    for (int j = 0; j < m; j++)
    {
        freq_differs |= trenzel_bits(in_freq[j]) ^ f;
        start_differs |= trenzel_bits(in_start[j]) ^ s;
        run_length_differs |= (trenzel_bits(in_run[j]) ^ r) | (trenzel_bits(in_length[j]) ^ l);
    }
    *freq_constant = freq_differs == 0;
    *run_length_constant = run_length_differs == 0;
    return (start_differs | run_length_differs) == 0;
}

/* Clip(value, 0, bound) for a value already limited to the unit range (0 or more, -0, or NaN) and a
   bound of 0 or more (or NaN): a select, which keeps branches out of the passes and out of a line of
   dependent pairs. */
static inline t_float trenzel_limited(t_float value, t_float bound)
{
    return value > bound ? bound : value;
}

/* The pairs of m samples, each limited against the pair that "from" holds for the sample before it
   (from_start[-1] and from_length[-1] being the pair accepted before the chunk, passed apart): one
   pass without branches, which the compiler vectorises. Returns how many pairs differ, bit for bit,
   from the one in "from" at the same place. */
static inline int trenzel_limit_pass(const t_float *unit_start, const t_float *unit_length,
    t_float prev_start, t_float prev_length, const t_float *from_start, const t_float *from_length,
    t_float *to_start, t_float *to_length, int m)
{
    to_start[0] = trenzel_limited(unit_start[0], trenzel_bound(prev_length));
    to_length[0] = trenzel_limited(unit_length[0], trenzel_bound(prev_start));
    int changed = ((trenzel_bits(to_start[0]) ^ trenzel_bits(from_start[0])) |
        (trenzel_bits(to_length[0]) ^ trenzel_bits(from_length[0]))) != 0;
    for (int j = 1; j < m; j++)
    {
        t_float s = trenzel_limited(unit_start[j], trenzel_bound(from_length[j - 1]));
        t_float l = trenzel_limited(unit_length[j], trenzel_bound(from_start[j - 1]));
        to_start[j] = s;
        to_length[j] = l;
        changed += ((trenzel_bits(s) ^ trenzel_bits(from_start[j])) |
            (trenzel_bits(l) ^ trenzel_bits(from_length[j]))) != 0;
    }
    return changed;
}

/* The accepted pairs of m samples, from the pair accepted before them (updated to the last one).
   Each input is limited to the unit range first; where no bound can limit any pair, those are the
   accepted pairs, and where no bound can limit any start, the starts are, with each length limited
   by the start before it. Otherwise each pair depends on the one before, but seldom
   for long: each unit-range pair limited against itself, as the pair before would limit it where
   it is the same (the length first, then the start against it), is taken as a first guess (a guess
   that inputs moving smoothly across a bound, or a length that a start holds below its own, leave
   right but for a few samples, where the unit-range pairs would be wrong on every sample beyond the
   bound, and take a pass each to mend), and each limit pass
   (trenzel_limit_pass) limits every sample against the guess for the sample before it, side by side.
   A guess that a pass gives back unchanged is the accepted one: its first pair is limited against
   the pair accepted before the chunk, and each pair after it against the one before it, as the
   samples one by one would have it. Each pass settles at least one more pair of every chain of
   limits, so where a pass changes more than half as many pairs as the one before, the chains are
   long; there, and after TRENZEL_LIMIT_PASSES passes, the pairs go on sample by sample from where the
   last pass first changed one; so do
   constant inputs that some bound limits, where each pair follows from the one before alone, so that
   a pair that comes back after two samples alternates with the one between them to the end of the
   chunk. */
static void trenzel_limits(const t_sample *in_start, const t_sample *in_length, int m, int constant,
    t_float *prev_start, t_float *prev_length, struct trenzel_chunk *c)
{
    /* The unit-range pairs go straight into the chunk, where they stay as the accepted ones (the
       starts, or both) in the first two ways below; the other ways take them from a copy. */
    for (int j = 0; j < m; j++)
    {
        c->start[j] = Clip(in_start[j], 0.f, 1.f);
        c->length[j] = Clip(in_length[j], 0.f, 1.f);
    }
    /* The largest of each, from the bit patterns, which order as integers for floats of 0 or more
       (-0 below them all, NaN above); a pass of its own, which the compiler vectorises. */
    int32_t top_start = 0, top_length = 0;
    for (int j = 0; j < m; j++)
    {
        int32_t s = (int32_t)trenzel_bits(c->start[j]), l = (int32_t)trenzel_bits(c->length[j]);
        top_start = s > top_start ? s : top_start;
        top_length = l > top_length ? l : top_length;
    }
    /* No bound reached: where the largest start is within the bound that the largest length sets,
       and the other way round, and the first pair within the previous pair's bounds, every pair is
       accepted as it is (each bound falls as the value that sets it grows, and a pair accepted as it
       is sets bounds no lower than the largest ones). A NaN makes the comparisons fail. */
    t_float most_start = trenzel_float((uint32_t)top_start);
    t_float most_length = trenzel_float((uint32_t)top_length);
    int first_start_fits = c->start[0] <= trenzel_bound(*prev_length);
    if (most_start <= trenzel_bound(most_length) && most_length <= trenzel_bound(most_start) &&
        first_start_fits && c->length[0] <= trenzel_bound(*prev_start))
    {
        *prev_start = c->start[m - 1];
        *prev_length = c->length[m - 1];
        return;
    }
    /* No start limited: a start after the first is limited by the bound that the length before it
       sets, and that length at most by the bound that the start before it sets, so the start's
       bound is at least trenzel_bound twice of the start two samples before (each bound falls as
       the value that sets it grows), and so at least that of the least start. Where the largest
       start is within it, and the first two starts within their own bounds (the first against the
       previous pair, the second against the first length), every start is accepted as it is, and
       each length is limited by the start before it alone. Such a chunk's starts lie within the
       rounding of 1 - x of each other, as where the start stays and the length moves. -0 as the
       least start sets back 0; a NaN makes the comparisons fail. */
    int32_t least_start = INT32_MAX;
    for (int j = 0; j < m; j++)
    {
        int32_t s = (int32_t)trenzel_bits(c->start[j]);
        least_start = s < least_start ? s : least_start;
    }
    t_float first_length = trenzel_limited(c->length[0], trenzel_bound(*prev_start));
    if (most_start <= trenzel_bound(trenzel_bound(trenzel_float((uint32_t)least_start))) &&
        first_start_fits && (m < 2 || c->start[1] <= trenzel_bound(first_length)))
    {
        c->length[0] = first_length;
        for (int j = 1; j < m; j++)
            c->length[j] = trenzel_limited(c->length[j], trenzel_bound(c->start[j - 1]));
        *prev_start = c->start[m - 1];
        *prev_length = c->length[m - 1];
        return;
    }
    t_float unit_start[TRENZEL_CHUNK], unit_length[TRENZEL_CHUNK];
    t_float other_start[TRENZEL_CHUNK], other_length[TRENZEL_CHUNK];
    memcpy(unit_start, c->start, (size_t)m * sizeof *unit_start);
    memcpy(unit_length, c->length, (size_t)m * sizeof *unit_length);
    /* A pass of its own, which the compiler vectorises where it would not with the limits above. */
    for (int j = 0; j < m; j++)
    {
        other_length[j] = trenzel_limited(unit_length[j], trenzel_bound(unit_start[j]));
        other_start[j] = trenzel_limited(unit_start[j], trenzel_bound(other_length[j]));
    }
    /* Each pass limits the pairs in "from" into "to"; then "to" becomes "from". */
    const t_float *from_start = other_start, *from_length = other_length;
    t_float *to_start = c->start, *to_length = c->length;
    const t_float *given_start = other_start, *given_length = other_length; /* the last pass's guess */
    int settled = 0, changed = m, before = 2 * m;
    for (int pass = 0; pass < (constant ? 1 : TRENZEL_LIMIT_PASSES) && !settled &&
         2 * changed <= before;
         pass++)
    {
        before = changed;
        changed = trenzel_limit_pass(unit_start, unit_length, *prev_start, *prev_length, from_start,
            from_length, to_start, to_length, m);
        settled = changed == 0;
        given_start = from_start;
        given_length = from_length;
        from_start = to_start;
        from_length = to_length;
        to_start = to_start == c->start ? other_start : c->start;
        to_length = to_length == c->length ? other_length : c->length;
    }
    /* Unsettled, the samples up to the first pair that the last pass changed are accepted: their
       guesses came back. */
    int from = 0;
    if (settled)
        from = m;
    else
        while (trenzel_bits(from_start[from]) == trenzel_bits(given_start[from]) &&
            trenzel_bits(from_length[from]) == trenzel_bits(given_length[from]))
            from++;
    if (from_start != c->start)
        for (int j = 0; j < m; j++)
        {
            c->start[j] = from_start[j];
            c->length[j] = from_length[j];
        }
    if (from < m)
    {
        t_float s = from > 0 ? c->start[from - 1] : *prev_start;
        t_float l = from > 0 ? c->length[from - 1] : *prev_length;
        int j = from;
        for (; j < m; j++)
        {
            t_float bound_s = trenzel_bound(l), bound_l = trenzel_bound(s);
            s = c->start[j] = trenzel_limited(unit_start[j], bound_s);
            l = c->length[j] = trenzel_limited(unit_length[j], bound_l);
            if (constant && j >= 2 && trenzel_bits(s) == trenzel_bits(c->start[j - 2]) &&
                trenzel_bits(l) == trenzel_bits(c->length[j - 2]))
                break;
        }
        for (j++; j < m; j++)
        {
            c->start[j] = c->start[j - 2];
            c->length[j] = c->length[j - 2];
        }
    }
    *prev_start = c->start[m - 1];
    *prev_length = c->length[m - 1];
}

static inline t_float trenzel_step(t_float f, double sr, double inv_sr)
{
    t_float step = (t_float)((double)f * inv_sr);
    return trenzel_product_narrows_alike(step) ? step : trenzel_step_exact(f, sr);
}

/* The steps of m samples: the products for all of them first (a pass without branches, which the
   compiler vectorises), then the exact form for the few that need it, once for a run of equal
   frequencies; for a constant frequency (constant), one step for them all. */
static void trenzel_steps(const t_sample *in_freq, int m, int constant, double sr, double inv_sr,
    struct trenzel_chunk *c)
{
    if (constant)
    {
        double step = trenzel_step(in_freq[0], sr, inv_sr);
        for (int j = 0; j < m; j++)
            c->step[j] = step;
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
                c->step[j] = j > 0 && trenzel_bits(in_freq[j]) == trenzel_bits(in_freq[j - 1])
                    ? c->step[j - 1]
                    : trenzel_step_exact(in_freq[j], sr);
}

/* The largest step of samples from up to m - 1 up and down, for the free runs: found from the steps'
   bit patterns (each step is a float, and the bit pattern of a float's magnitude orders as an
   integer, NaN above infinity), in a pass without branches that the compiler vectorises. Returns
   whether every step is zero or at least TRENZEL_GRID_FLOAT in magnitude, a whole multiple of 2^-52
   (trenzel_running_sums). */
static int trenzel_step_bounds(const double *step, int from, int m, double *largest_up,
    double *largest_down)
{
    const uint32_t grid = trenzel_bits((t_float)TRENZEL_GRID_FLOAT);
    int32_t up = 0, down = 0;
    uint32_t off_grid = 0;
    for (int j = from; j < m; j++)
    {
        uint32_t u = trenzel_bits((t_float)step[j]);
        int32_t magnitude = (int32_t)(u & ~TRENZEL_SIGN);
        int32_t up_here = u & TRENZEL_SIGN ? 0 : magnitude;
        int32_t down_here = u & TRENZEL_SIGN ? magnitude : 0;
        up = up_here > up ? up_here : up;
        down = down_here > down ? down_here : down;
        off_grid |= (uint32_t)magnitude - 1 < grid - 1; /* above 0 and below the grid's float */
    }
    *largest_up = trenzel_float((uint32_t)up);
    *largest_down = trenzel_float((uint32_t)down);
    return !off_grid;
}

/* The sums of the steps of m samples: sums[k + 1] = step[0] + ... + step[k], and sums[0] = 0. Past
   the first eight, each is the one eight samples before it plus the eight steps since (two sums of
   four, fours[]), so that two lines of four sums each go side by side, which the compiler vectorises,
   where one line of sums would wait for the sum before it on every sample. Where every step is a
   whole multiple of 2^-52 (trenzel_step_bounds) and m times the largest is below 2, every partial
   sum is exact, in whatever order it is taken. */
static void trenzel_running_sums(const double *step, int m, double *sums)
{
    double fours[TRENZEL_CHUNK]; /* fours[k]: step[k - 3] + ... + step[k] */
    sums[0] = 0;
    for (int k = 0; k < m && k < 8; k++)
        sums[k + 1] = sums[k] + step[k];
    for (int k = 4; k < m; k++)
        fours[k] = (step[k] + step[k - 1]) + (step[k - 2] + step[k - 3]);
    for (int k = 8; k < m; k++)
        sums[k + 1] = sums[k - 7] + (fours[k] + fours[k - 4]);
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

/* How far a free run from sample j has moved the phase by sample k: by the running sums since j
   (trenzel_running_sums), or for a constant step (sums null) by k - j + 1 steps. */
static inline double trenzel_moved(const double *sums, double step, int j, int k)
{
    return sums ? sums[k + 1] - sums[j] : trenzel_counts.count[k - j + 1] * step;
}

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

/* Which of m samples are held: those whose length is not above 0 (NaN included) and those whose run
   value is 0 (a NaN runs). Returns how many are. */
static int trenzel_holds(const t_sample *in_run, int m, struct trenzel_chunk *c)
{
    int count = 0;
    for (int j = 0; j < m; j++)
    {
        c->held[j] = 0u - (uint32_t)(!(c->length[j] > 0) | (in_run[j] == 0));
        count += (int)(c->held[j] & 1);
    }
    return count;
}

/* The samples of a chunk of m, as bits. */
static inline uint64_t trenzel_chunk_bits(int m)
{
    return m < TRENZEL_CHUNK ? ((uint64_t)1 << m) - 1 : ~(uint64_t)0;
}

/* The held samples of m as bits of a word, sample j in bit j (a pass without branches). */
static inline uint64_t trenzel_held_bits(const struct trenzel_chunk *c, int m)
{
    uint64_t held = 0;
    for (int j = 0; j < m; j++)
        held |= (uint64_t)(int64_t)(int32_t)c->held[j] & trenzel_sample_bits.bit[j];
    return held;
}

/* How many running samples of m follow a held one, from the held bits. */
static inline int trenzel_seeds(uint64_t held, int m)
{
    return __builtin_popcountll(held << 1 & ~held & trenzel_chunk_bits(m));
}

/* How many of the next samples surely stay inside the loop, up to limit, when the phase moves by at
   most 1 / per_up a sample up and 1 / per_down down, from where it stands: so many skip the
   comparisons with the loop's bounds, whose branches cost more than the sums themselves. Each sum
   rounds by at most half a unit in the last place of a value no greater than the end, less than
   end * TRENZEL_SLACK, which the bounds include: the estimate, rounded three times, is short by one
   sample at most, and one more is taken off. */
static inline int trenzel_free_run(double phase, double per_up, double per_down, double start,
    double end, int limit)
{
    if (!(phase >= start && phase <= end))
        return 0;
    double up = (end - phase) * per_up, down = (phase - start) * per_down;
    if (!(up >= 2 && down >= 2))
        return 0; /* NaN included: a NaN step has a NaN bound */
    double samples = up < down ? up : down;
    return samples < limit + 1 ? (int)samples - 1 : limit;
}

/* The phases of running samples from up to m - 1, none held, each in its own loop, from the phase
   before them: free runs (trenzel_free_run), each followed by one sample that may wrap, as in
   trenzel_ramp, inside the part that every loop of those samples shares, from the highest start to
   the lowest end. A phase that stays there stays inside each sample's own loop, where
   trenzel_advance only adds the step; each sample that a run leaves goes by trenzel_advance in its
   own loop. The loops' bounds come from the bit patterns of the starts and the ends, which order as
   integers for floats of one sign: -0 is left out (it bounds as 0 does) and so is a NaN end (a NaN
   start, whose loop never wraps), while a NaN start, the highest of all, leaves no free run, as a NaN
   step does (trenzel_step_bounds). */
static double trenzel_shared_runs(double phase, int from, int m, struct trenzel_chunk *c)
{
    int32_t top = 0, bottom = INT32_MAX;
    for (int j = from; j < m; j++)
    {
        int32_t s = (int32_t)trenzel_bits(c->start[j]);
        int32_t e = (int32_t)trenzel_bits(c->start[j] + c->length[j]);
        top = s > top ? s : top;
        bottom = e < bottom ? e : bottom;
    }
    double low = trenzel_float((uint32_t)top), high = trenzel_float((uint32_t)bottom);
    double largest_up, largest_down;
    trenzel_step_bounds(c->step, from, m, &largest_up, &largest_down);
    double per_up = 1.0 / (largest_up + high * TRENZEL_SLACK);
    double per_down = 1.0 / (largest_down + high * TRENZEL_SLACK);
    for (int j = from; j < m;)
    {
        int stop = j + trenzel_free_run(phase, per_up, per_down, low, high, m - j);
        for (; j < stop; j++)
        {
            phase += c->step[j];
            c->phase[j] = phase;
        }
        if (j < m)
        {
            phase = trenzel_advance(phase, c->step[j], c->start[j], c->length[j],
                (double)(c->start[j] + c->length[j]));
            c->phase[j++] = phase;
        }
    }
    return phase;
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

/* v where the mask is all ones, else +0, bit for bit: a select that the compiler takes as one, where
   "c ? v : 0" may become a branch around the arithmetic that gives v. */
static inline double trenzel_masked(uint64_t mask, double v)
{
    uint64_t u;
    memcpy(&u, &v, sizeof u);
    u &= mask;
    memcpy(&v, &u, sizeof v);
    return v;
}

static inline uint64_t trenzel_double_bits(double v)
{
    uint64_t u;
    memcpy(&u, &v, sizeof u);
    return u;
}

/* v rounded to a whole number, for |v| below 2^51. */
static inline double trenzel_round(double v)
{
    return (v + TRENZEL_ROUNDER) - TRENZEL_ROUNDER;
}

/* a where the mask is all ones, b where it is 0, bit for bit (doubles). */
static inline double trenzel_pick(uint64_t mask, double a, double b)
{
    uint64_t u = (trenzel_double_bits(a) & mask) | (trenzel_double_bits(b) & ~mask);
    double v;
    memcpy(&v, &u, sizeof v);
    return v;
}

/* floor(v) as trenzel_floor gives it, for |v| below 2^51: v rounded to a whole number, less one
   where that is above v (a pass without branches; the caller takes other values one by one). */
static inline double trenzel_floor_near(double v)
{
    double whole = trenzel_round(v);
    return whole - trenzel_masked(trenzel_mask(whole > v), 1.0);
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

/* Whether a phase is one that the passes into a loop may leave: from the start up to the end, or up
   to less than a length above the start (where a pass up leaves it above an end rounded down). */
static inline int trenzel_within_passes(double phase, double start, double length, double end)
{
    return phase >= start && (phase <= end || phase < start + length);
}

/* The phases of running samples from up to m - 1, for one step, not zero, and one loop that stays
   through the chunk, from the phase before them, in passes without branches; returns whether they
   are surely the phases that the samples one by one give (otherwise they are a guess, which
   trenzel_check takes).
   Where the phase before, the step, the start and the length are on the wide grid, with the step
   TRENZEL_GIANT_STEP lengths at most, every sum here and in the samples one by one is exact, and so
   is each whole number of lengths taken away (a multiple of the length's last place). Each
   sample's phase is then its free phase x (the phase before plus a step a sample) moved by whole
   lengths, and the passes decide how many:
   - a step up wraps down while above the end: the least number of lengths that leaves x at or below
     the end, n = ceil((x - end) / length), or none where x is not above it; where the end was rounded
     down, that may leave it below the start, and one pass up takes it above the end, where it stays
     (wrap down does not run again after wrap up);
   - a step down wraps up while below the start: n = ceil((start - x) / length), or none.
   n is the quotient rounded to a whole number (within a half and a little of the exact one), one
   more where that leaves x beyond the bound. As x moves one way, the count that a sample needs is at
   least that of the sample before it, whose phase (its own x moved by its count, and by the pass up
   where one followed) the sample's passes start from, so they stop at the same value. A sample whose
   passes would be more than TRENZEL_WRAP_PASSES is reduced in one step instead (trenzel_reduce):
   that lands on the same value, the one from the start to less than a length above it, where the
   floor of its quotient is exact (its fraction, the value's distance from the start in lengths, at
   least TRENZEL_FRACTION_MARGIN from 0 and from 1) and the value is not above the end (where the
   reduction keeps it at the end); where a step may reach the reduction, every sample is held to
   that. The phase before has to be one that the passes may leave
   (trenzel_within_passes). No value here is -0: x is not zero where its step is not, and a
   difference that is zero is +0, as in the samples one by one. */
static int trenzel_steady(double phase, double step, const struct trenzel_chunk *c, int from, int m,
    double *guess)
{
    double start = c->start[0], length = c->length[0], recip = 1.0 / length;
    double end = (double)(c->start[0] + c->length[0]);
    /* The passes take the phase back over the end (a step up) or the start (a step down). */
    double way = step < 0 ? -1.0 : 1.0, bound = step < 0 ? start : end;
    /* A product by way (1 or -1) only sets the sign, so way * (a * b) and a * (way * b) are the same
       bits: the products by way are taken once, outside the passes. */
    double way_recip = way * recip, way_length = way * length;
    double count[TRENZEL_CHUNK]; /* the lengths taken away (added, a step down) */
    for (int j = from; j < m; j++)
    {
        double x = guess[j] = phase + trenzel_counts.count[j - from + 1] * step;
        double n = trenzel_round((x - bound) * way_recip);
        count[j] = trenzel_passes(n, way * (x - n * way_length - bound) > 0);
    }
    for (int j = from; j < m; j++)
        guess[j] -= count[j] * way_length;
    for (int j = from; j < m; j++)
        guess[j] += trenzel_masked(trenzel_mask(guess[j] < start), length);
    /* A sample's passes are the lengths its count grows by, at most ceil(|step| / length), and the
       passes up of the sample before and its own, so a step of TRENZEL_WRAP_PASSES - 2 lengths or less
       never reaches the reduction. */
    uint64_t unsure = 0;
    if (fabs(step) > (TRENZEL_WRAP_PASSES - 2) * length)
        for (int j = from; j < m; j++)
        {
            double fraction = (guess[j] - start) * recip;
            unsure |= trenzel_flag(guess[j] > end) | trenzel_flag(fraction < TRENZEL_FRACTION_MARGIN) |
                trenzel_flag(fraction > 1 - TRENZEL_FRACTION_MARGIN);
        }
    /* The phase (below 2, as trenzel_within_passes has it), the chunk's steps (TRENZEL_GIANT_STEP
       lengths at most, a length being 1 at most), the bound and a length more (below 2 each) keep
       every value here below 2^11. */
    int exact = trenzel_on_wide_grid(phase) && trenzel_zero_or_from(step, TRENZEL_WIDE_FLOAT) &&
        trenzel_zero_or_from(start, TRENZEL_WIDE_FLOAT) && length >= TRENZEL_WIDE_FLOAT &&
        fabs(step) <= TRENZEL_GIANT_STEP * length;
    return exact && trenzel_within_passes(phase, start, length, end) && !unsure;
}
static_assert(TRENZEL_CHUNK * TRENZEL_GIANT_STEP + 3 * TRENZEL_GRID_LIMIT < TRENZEL_WIDE_LIMIT,
    "a chunk of steady steps stays on the wide grid");

/* The phases of running samples from up to m - 1 as the samples one by one give them
   (trenzel_advance), each from the phase that before[j] gives for the sample before it, side by side,
   in passes without branches:
   - each pass down or up moves every sample still above its end, or below its start, by one length
     (the others stay, +0 taken away, which leaves every value, -0 included, as it is), so a sample
     makes the passes that its own wrap would make, in the same order, rounded alike;
   - a sample still outside after the pass limit, or surely so (it lies more than the limit's
     lengths and the rounding of the passes away), is reduced in one step (trenzel_reduce), with
     floor taken as the quotient rounded to a whole number, less one where that is above it; the few
     where that does not hold (a quotient of 2^51 or more, or NaN) go one by one.
   The samples have one step, no giant one, and one length (trenzel_phases guesses only there). The
   values go to phase[]; returns the first sample whose value differs, bit for bit, from
   before[j + 1], or m. Where before[j] is the phase of sample j - 1 for every sample up to that one,
   so are the values up to it and it. */
static int trenzel_check(const struct trenzel_chunk *c, const double *before, int from, int m,
    double *phase)
{
    double recip = 1.0 / (double)c->length[0]; /* the chunk has one length */
    double low[TRENZEL_CHUNK], high[TRENZEL_CHUNK], passes[TRENZEL_CHUNK], length[TRENZEL_CHUNK];
    double ends[TRENZEL_CHUNK];
    uint64_t own[TRENZEL_CHUNK];
    const double limit = TRENZEL_WRAP_PASSES;
    for (int j = from; j < m; j++)
    {
        double p = before[j], start = c->start[j], step = c->step[j];
        double end = (double)(c->start[j] + c->length[j]);
        double q = p + step;
        length[j] = c->length[j];
        ends[j] = end;
        double reach = limit * length[j];
        bool beyond = ((q - end) * TRENZEL_SURE_SHORT > reach + (fabs(q) + fabs(end)) * TRENZEL_SURE_MARGIN) |
            ((start - q) * TRENZEL_SURE_SHORT > reach + (fabs(q) + fabs(start)) * TRENZEL_SURE_MARGIN);
        own[j] = trenzel_mask(beyond);
        /* Samples taken on their own make no passes. */
        low[j] = start - trenzel_masked(own[j], HUGE_VAL);
        high[j] = end + trenzel_masked(own[j], HUGE_VAL);
        phase[j] = q;
        passes[j] = 0;
    }
    uint64_t moved = 1;
    for (int pass = 0; moved && pass < TRENZEL_WRAP_PASSES; pass++)
    {
        moved = 0;
        for (int j = from; j < m; j++)
        {
            uint64_t down = trenzel_mask(phase[j] > high[j]);
            phase[j] -= trenzel_masked(down, length[j]);
            passes[j] += trenzel_masked(down, 1.0);
            moved |= down;
        }
    }
    /* Still above the end: more passes than the limit. (Wrap down does not run again after wrap up,
       which may leave a sample above the end where the end was rounded down.) */
    for (int j = from; j < m; j++)
        own[j] |= trenzel_mask(phase[j] > high[j]);
    moved = 1;
    for (int pass = 0; moved && pass < TRENZEL_WRAP_PASSES; pass++)
    {
        moved = 0;
        for (int j = from; j < m; j++)
        {
            uint64_t up = trenzel_mask((phase[j] < low[j]) & (passes[j] < limit));
            phase[j] -= trenzel_masked(up, -length[j]);
            passes[j] += trenzel_masked(up, 1.0);
            moved |= up;
        }
    }
    /* Still below the start: more passes than the limit. */
    uint64_t alone = 0;
    for (int j = from; j < m; j++)
        own[j] |= trenzel_mask(phase[j] < low[j]);
    for (int j = from; j < m; j++)
        alone |= own[j];
    if (alone)
    {
        /* Every candidate is computed and kept for every sample, and picked from afterwards (a value
           needed on one side only would become a branch that keeps the loops from being
           vectorised). ratio: the quotient of the reduction; whole: it rounded; below: one less;
           reduced: the phase reduced. */
        double ratio[TRENZEL_CHUNK], whole[TRENZEL_CHUNK], below[TRENZEL_CHUNK];
        double reduced[TRENZEL_CHUNK];
        uint64_t restarts[TRENZEL_CHUNK];
        for (int j = from; j < m; j++)
        {
            double q = before[j] + c->step[j];
            /* An infinite phase restarts at the start. */
            restarts[j] = trenzel_mask(fabs(q) == HUGE_VAL);
            ratio[j] = (q - (double)c->start[j]) * recip;
            whole[j] = trenzel_round(ratio[j]);
            below[j] = whole[j] - 1.0;
        }
        for (int j = from; j < m; j++)
        {
            double p = before[j], step = c->step[j];
            /* floor, as trenzel_floor gives it below 2^51 */
            double w = trenzel_pick(trenzel_mask(whole[j] > ratio[j]), below[j], whole[j]);
            reduced[j] = (p + step) - w * length[j];
        }
        uint64_t lost = 0;
        for (int j = from; j < m; j++)
        {
            double start = c->start[j], end = ends[j];
            double v = reduced[j];
            v = trenzel_pick(trenzel_mask(v < start), start, v);
            v = trenzel_pick(trenzel_mask(v > end), end, v);
            v = trenzel_pick(restarts[j], start, v);
            phase[j] = trenzel_pick(own[j], v, phase[j]);
        }
        for (int j = from; j < m; j++)
            own[j] &= trenzel_mask(!(fabs(ratio[j]) < TRENZEL_NEAR_LIMIT)) & ~restarts[j];
        for (int j = from; j < m; j++)
            lost |= own[j];
        if (lost)
            for (int j = from; j < m; j++)
                if (own[j])
                    phase[j] = trenzel_advance(before[j], c->step[j], c->start[j], c->length[j],
                        (double)(c->start[j] + c->length[j]));
    }
    uint64_t differs = 0;
    for (int j = from; j < m; j++)
        differs |= trenzel_double_bits(phase[j]) ^ trenzel_double_bits(before[j + 1]);
    if (!differs)
        return m;
    int j = from;
    while (trenzel_double_bits(phase[j]) == trenzel_double_bits(before[j + 1]))
        j++;
    return j;
}

/* The phases of m samples. For one finite step and one length (steady) they are found side by side
   (trenzel_steady); where that is not sure, its values are a guess, checked side by side
   (trenzel_check), which gives the phases up to and with the first sample guessed wrong; from there
   they are found again, a few times at most. What is left goes by free runs inside the part that
   every loop shares (trenzel_shared_runs), or, where any of the chunk's samples is held (held
   counts them), one by one. */
static double trenzel_phases(double phase, int m, int steady, int held, struct trenzel_chunk *c)
{
    int from = 0;
    if (steady && fabs(c->step[0]) <= DBL_MAX)
        for (int guesses = 0, right = m; from < m && guesses < TRENZEL_GUESSES &&
             right >= TRENZEL_GUESSED_RIGHT;
             guesses++)
        {
            if (trenzel_steady(phase, c->step[0], c, from, m, c->phase))
                return c->phase[m - 1];
            /* The guess, after the phase before it, for the check. */
            double before[TRENZEL_CHUNK + 1];
            before[from] = phase;
            for (int j = from; j < m; j++)
                before[j + 1] = c->phase[j];
            int wrong = trenzel_check(c, before, from, m, c->phase);
            if (wrong == m)
                return c->phase[m - 1];
            phase = c->phase[wrong];
            right = wrong - from;
            from = wrong + 1;
        }
    if (!held)
        return trenzel_shared_runs(phase, from, m, c);
    for (int j = from; j < m; j++)
    {
        double start = c->start[j];
        if (c->held[j])
            phase = start;
        else
            phase = trenzel_advance(phase, c->step[j], start, c->length[j],
                (double)(c->start[j] + c->length[j]));
        c->phase[j] = phase;
    }
    return phase;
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

/* trenzel_advance for n running samples side by side, each from the phase before[i] (which
   before_fit[i], a flag, marks as a whole multiple of 2^-52 below 2 in magnitude), in passes without
   branches. Where that phase, the step, the start, the length, the end and the advanced phase are
   on that grid (the grid of trenzel_on_grid), with the length 2^-29 or more, every sum and
   difference of the wrap is exact, so k passes down are one difference, advanced - k * length, and
   k passes up one sum. k is the quotient of the distance by the length rounded to a whole number,
   which lies within a half of the exact quotient, one more where that leaves the phase beyond the
   bound, and no pass at all where the phase is not beyond it; more than TRENZEL_WRAP_PASSES passes
   take trenzel_reduce's one step instead, with the same operations. Each such sample thus gets the
   bits that trenzel_advance gives, and taken[i] all ones, and its phase lies on the grid again,
   from the start up to the end or a length above the start (a reduced phase too: its product of a
   whole number and the length is exact, or at least 1 and below 4, and so on the grid). Samples
   off the grid, and giant steps that trenzel_advance's inline passes do not settle, get taken[i] 0.
   The values come in doubles: the compiler vectorises these passes only where they mix no floats
   with their selects, and each is a pass of its own where a select would pick from a sum made in
   the same pass, which the compiler would make a branch. */
static void trenzel_wrap_side_by_side(int n, const double *before, const uint64_t *before_fit,
    const double *step, const double *start, const double *length, const double *end, double *phase,
    uint64_t *taken)
{
    /* The passes down, kd of them: the quotient, rounded, one more where that leaves the phase above
       the end, and none where it is not above. fit: a flag, not 0 where the sums are exact. */
    double advanced[TRENZEL_CHUNK], recip[TRENZEL_CHUNK], over[TRENZEL_CHUNK], kd[TRENZEL_CHUNK];
    uint64_t fit[TRENZEL_CHUNK];
    for (int i = 0; i < n; i++)
    {
        advanced[i] = before[i] + step[i];
        recip[i] = 1.0 / length[i];
        over[i] = trenzel_round((advanced[i] - end[i]) * recip[i]);
        /* The advanced phase, the sum of two values on the grid, is on it wherever it is below 2. */
        fit[i] = before_fit[i] & trenzel_on_grid_flag(step[i]) & trenzel_on_grid_flag(start[i]) &
            trenzel_on_grid_flag(end[i]) & trenzel_on_grid_flag(advanced[i]) &
            trenzel_flag(length[i] >= TRENZEL_GRID_FLOAT);
    }
    for (int i = 0; i < n; i++)
    {
        double k = trenzel_reach(over[i]);
        kd[i] = trenzel_passes(k, advanced[i] - k * length[i] > end[i]);
    }
    /* The passes up after them, ku, the same way; and the reduction, with floor as trenzel_floor
       gives it below 2^51 (the ratio is below 2^31 on the grid). */
    double lowered[TRENZEL_CHUNK], ku[TRENZEL_CHUNK], reduced[TRENZEL_CHUNK];
    double ratio[TRENZEL_CHUNK], whole[TRENZEL_CHUNK], below[TRENZEL_CHUNK];
    for (int i = 0; i < n; i++)
    {
        lowered[i] = advanced[i] - kd[i] * length[i];
        ratio[i] = (advanced[i] - start[i]) * recip[i];
        whole[i] = trenzel_round(ratio[i]);
        below[i] = whole[i] - 1.0;
    }
    for (int i = 0; i < n; i++)
    {
        lowered[i] = trenzel_pick(trenzel_mask(kd[i] > 0), lowered[i], advanced[i]);
        over[i] = trenzel_round((start[i] - lowered[i]) * recip[i]);
        double floor = trenzel_pick(trenzel_mask(whole[i] > ratio[i]), below[i], whole[i]);
        reduced[i] = advanced[i] - floor * length[i];
    }
    for (int i = 0; i < n; i++)
    {
        double k = trenzel_reach(over[i]);
        ku[i] = trenzel_passes(k, lowered[i] + k * length[i] < start[i]);
    }
    double raised[TRENZEL_CHUNK];
    for (int i = 0; i < n; i++)
        raised[i] = lowered[i] + ku[i] * length[i];
    for (int i = 0; i < n; i++)
    {
        double wrapped = trenzel_pick(trenzel_mask(ku[i] > 0), raised[i], lowered[i]);
        double r = reduced[i];
        r = trenzel_pick(trenzel_mask(r < start[i]), start[i], r);
        r = trenzel_pick(trenzel_mask(r > end[i]), end[i], r);
        phase[i] = trenzel_pick(trenzel_mask(kd[i] + ku[i] > TRENZEL_WRAP_PASSES), r, wrapped);
        /* trenzel_advance settles a giant step by its inline passes (none, up to two down with no
           pass up, or one up), or else by trenzel_giant, which is left to it. */
        uint64_t inline_passes = (trenzel_flag(kd[i] <= 2) & trenzel_flag(ku[i] == 0)) |
            (trenzel_flag(kd[i] == 0) & trenzel_flag(ku[i] <= 1));
        uint64_t giant = trenzel_flag(before[i] >= start[i]) & trenzel_flag(before[i] <= end[i]) &
            trenzel_flag(fabs(step[i]) > TRENZEL_GIANT_STEP * length[i]);
        taken[i] = trenzel_flag_mask(fit[i] & ~(giant & ~inline_passes));
    }
}

/* Whether an advanced phase lies outside [start, end], where trenzel_advance wraps it (a NaN does
   not: its comparisons fail, and trenzel_advance gives it back as it is). */
static inline int trenzel_leaves(double advanced, double start, double end)
{
    return (advanced > end) | (advanced < start);
}

/* The phases of m samples where holds come and go (trenzel_block takes this where at least one
   running sample in TRENZEL_SEEDS_FROM follows a held one). A held sample's phase is its start.
   The running samples go first one by one, in order, each from the phase before it, which is a held
   sample's start, the phase carried in or the one just found: their branch on whether the sum leaves
   the loop is predictable while few do, and the samples, listed as the bits of a word, need no
   branch on whether they are held, which samples running and held at random cannot predict. Where
   more than about one in TRENZEL_FEW_OUTSIDE leave their loops, the rest go in rounds instead: a
   round takes the running samples left whose phase before is known, and advances them side by side;
   those that stay inside their loops keep the sum, which is what trenzel_advance gives (a NaN too);
   where at most one in TRENZEL_FEW_OUTSIDE leaves, those few go by trenzel_advance, and else every
   sample of the round goes through the passes side by side (trenzel_wrap_side_by_side), which take
   all but those off the grid or with giant steps. The next round takes the running samples after
   those taken; what is left after the rounds goes one by one in order. */
static double trenzel_phases_from_holds(double phase, int m, uint64_t held, struct trenzel_chunk *c)
{
    double ends[TRENZEL_CHUNK]; /* each sample's end, in one pass */
    for (int j = 0; j < m; j++)
    {
        c->phase[j] = c->start[j];
        ends[j] = (double)(c->start[j] + c->length[j]);
    }
    /* The samples as bits of a word, sample j in bit j (held, from trenzel_held_bits): those left,
       and those of a round. */
    uint64_t left = trenzel_chunk_bits(m) & ~held;
    for (int done = 0, outside = 0; left; left &= left - 1, done++)
    {
        int j = __builtin_ctzll(left);
        double before = j > 0 ? c->phase[j - 1] : phase, start = c->start[j], end = ends[j];
        double advanced = before + c->step[j];
        if (trenzel_leaves(advanced, start, end))
        {
            if (++outside * TRENZEL_FEW_OUTSIDE > done + TRENZEL_FEW_OUTSIDE)
                break;
            advanced = trenzel_advance(before, c->step[j], start, c->length[j], end);
        }
        c->phase[j] = advanced;
    }
    /* The first round: the samples left whose sample before is not (every sample before the first
       one left is known), or which open the chunk. */
    uint64_t round_bits = left & (~left << 1 | 1);
    for (int round = 0; round < TRENZEL_WRAP_ROUNDS && round_bits; round++)
    {
        int list[TRENZEL_CHUNK], count = 0;
        for (uint64_t b = round_bits; b; b &= b - 1)
            list[count++] = __builtin_ctzll(b);
        double before[TRENZEL_CHUNK], step[TRENZEL_CHUNK], start[TRENZEL_CHUNK];
        double length[TRENZEL_CHUNK], end[TRENZEL_CHUNK], wrapped[TRENZEL_CHUNK];
        uint64_t before_fit[TRENZEL_CHUNK], taken[TRENZEL_CHUNK];
        for (int i = 0; i < count; i++)
        {
            int j = list[i];
            before[i] = j > 0 ? c->phase[j - 1] : phase;
            step[i] = c->step[j];
            start[i] = c->start[j];
            length[i] = c->length[j];
            end[i] = ends[j];
        }
        int outside = 0;
        for (int i = 0; i < count; i++)
        {
            wrapped[i] = before[i] + step[i];
            outside += trenzel_leaves(wrapped[i], start[i], end[i]);
        }
        uint64_t taken_bits = round_bits;
        if (outside * TRENZEL_FEW_OUTSIDE > count)
        {
            /* The phase before: a held sample's start, the phase carried in, or one found one by one
               or by a round before, each tested for the grid. */
            for (int i = 0; i < count; i++)
                before_fit[i] = trenzel_grid_flag(before[i]);
            trenzel_wrap_side_by_side(count, before, before_fit, step, start, length, end, wrapped,
                taken);
            taken_bits = 0;
            for (int i = 0; i < count; i++)
                taken_bits |= (uint64_t)(taken[i] != 0) << list[i];
        }
        else if (outside)
            for (int i = 0; i < count; i++)
                if (trenzel_leaves(wrapped[i], start[i], end[i]))
                    wrapped[i] = trenzel_advance(before[i], step[i], start[i], length[i], end[i]);
        for (int i = 0; i < count; i++)
            c->phase[list[i]] = wrapped[i];
        left &= ~taken_bits;
        round_bits = taken_bits << 1 & left;
    }
    for (uint64_t b = left; b; b &= b - 1)
    {
        int j = __builtin_ctzll(b);
        c->phase[j] = trenzel_advance(j > 0 ? c->phase[j - 1] : phase, c->step[j], c->start[j],
            c->length[j], ends[j]);
    }
    return c->phase[m - 1];
}

/* The phases of m giant steps (trenzel_giant_run) from an offset first from the start (a pass without
   branches, which the compiler vectorises). Returns whether some offset lies above the span, where
   the phase is kept at the start instead. */
static uint64_t trenzel_giant_offsets(double first, double remainder, double start, double length,
    double excess, double span, int m, struct trenzel_chunk *c)
{
    double recip = 1.0 / length;
    uint64_t kept = 0;
    for (int j = 0; j < m; j++)
    {
        double free_offset = first + trenzel_counts.count[j + 1] * remainder;
        /* The rest modulo the length: the product rounded to a whole number of lengths, within one
           half and a little of the quotient, leaves it within about half a length of 0, and one
           length up sets it right. */
        double whole = trenzel_round(free_offset * recip);
        double rest = free_offset - whole * length;
        rest += trenzel_keep(rest < 0, length);
        /* Once the offset has reached a length, the largest value up to the span: a length more
           where the end was rounded up by at least the rest. */
        rest += trenzel_keep(rest <= excess, trenzel_keep(free_offset >= length, length));
        kept |= trenzel_flag(rest > span);
        c->phase[j] = start + rest;
    }
    return kept;
}

/* The phases of m giant steps (trenzel_giant) of one remainder from a phase inside a loop that
   stays, where every sum is exact: the remainder from 0 to the length, and the phase, the remainder,
   the start, the length and the end on the grid of trenzel_on_grid, with the phase less the start
   plus m remainders and a length, and the end less the start (the span) plus a length, below 2, or
   all of them on the wide grid (where those sums, below m + 3 lengths, stay below 2^11). Each
   step adds the remainder to the phase's offset from the start, and takes a length away where that
   passes the span: the offset after sample j is the first one plus (j + 1) remainders (the free
   offset) where that has not passed the span, and otherwise, as it only ever moves up, the largest
   value up to the span that lies whole lengths from the free offset. So every sample is found at
   once (trenzel_giant_offsets) instead of in a line of dependent sums, as long as no offset falls
   below 0 on the way: with the end rounded down, an offset that passes the span but not a length
   is kept at the start, and the samples from there are taken one by one. Returns 0 where the sums
   could round, for trenzel_ramp's steps one by one. */
static int trenzel_giant_run(double phase, double remainder, double start, double length, double end,
    int m, struct trenzel_chunk *c)
{
    double first = phase - start, span = end - start, excess = span - length;
    /* One branch for all the conditions, which keeps the compiler from taking the pass for a cold
       path. */
    int fine = trenzel_on_grid(phase) & trenzel_on_grid(remainder) & trenzel_on_grid(start) &
        trenzel_on_grid(length) & trenzel_on_grid(end) &
        (first + (double)m * remainder + length < TRENZEL_GRID_LIMIT) &
        (span + length < TRENZEL_GRID_LIMIT);
    int wide = trenzel_on_wide_grid(phase) & trenzel_on_wide_grid(remainder) &
        trenzel_zero_or_from(start, TRENZEL_WIDE_FLOAT) & (length >= TRENZEL_WIDE_FLOAT) &
        trenzel_zero_or_from(end, TRENZEL_WIDE_FLOAT);
    int exact = (fine | wide) & (remainder >= 0) & (remainder <= length) & (first >= 0) &
        (first <= span);
    if (!exact)
        return 0;
    if (!trenzel_giant_offsets(first, remainder, start, length, excess, span, m, c))
        return 1;
    /* From the first phase kept at the start on, the steps one by one. */
    int j = 0;
    while (j < m && c->phase[j] - start <= span)
        j++;
    for (phase = j > 0 ? c->phase[j - 1] : phase; j < m; j++)
        c->phase[j] = phase = trenzel_giant(phase, remainder, start, length, end);
    return 1;
}

/* The phases of m running samples in a loop that stays: free runs, each followed by one sample that
   may wrap, for steps of at most largest_up up and largest_down down. With a constant step
   (c->step[0]), and the phase, the step, the start, the length and the end on the grid of
   trenzel_on_grid, with the end plus the step below 2, every sum and every wrap of the chunk is exact
   (a reduction or a giant step moves by whole lengths, or ends on the start or the end): a free run's
   phases are then the phase plus whole multiples of the step, computed side by side, and the run
   goes on exactly as far as the loop reaches. Steps that move, each a whole multiple of 2^-52
   (steps_on_grid, from trenzel_step_bounds), m of them below 2 together, do the same by their running
   sums, exact (trenzel_running_sums), from each run's phase on the grid: the phases that the samples
   one by one give along the run, inside the loop and so below 2, are then exact, and the same. */
static double trenzel_ramp(double phase, double start, double length, double end, int m,
    struct trenzel_chunk *c, int constant_step, double largest_up, double largest_down,
    int steps_on_grid)
{
    double step = c->step[0];
    if (isnan(phase) || (constant_step && !(fabs(step) <= DBL_MAX)))
    {
        /* An infinite step takes the phase at once to a point that it keeps: the start, or an
           infinite phase where the start is NaN, or NaN. A NaN step makes the phase NaN at once,
           and a NaN phase stays as it is: plus a step that is a number it is itself, and plus a
           NaN step it is a NaN too (IEEE 754 leaves open which of two NaNs a sum gives). Every
           sample puts out the first one's. */
        phase = trenzel_advance(phase, step, start, length, end);
        for (int j = 0; j < m; j++)
            c->phase[j] = phase;
        return phase;
    }
    if (isnan(start))
    {
        /* A NaN start, and so a NaN end, fails every comparison: the loop never wraps, and each
           sample only adds its step. */
        for (int j = 0; j < m; j++)
        {
            phase += c->step[constant_step ? 0 : j];
            c->phase[j] = phase;
        }
        return phase;
    }
    if (constant_step && trenzel_is_giant(start, step, start, length, end))
    {
        /* A constant step that is giant from anywhere in the loop: its remainder once for the chunk;
           a phase that the loop has left comes back the long way first. */
        double remainder = trenzel_remainder(step, length);
        if (trenzel_giant_run(phase, remainder, start, length, end, m, c))
            return c->phase[m - 1];
        for (int j = 0; j < m; j++)
        {
            phase = trenzel_is_giant(phase, step, start, length, end)
                ? trenzel_giant(phase, remainder, start, length, end)
                : trenzel_advance(phase, step, start, length, end);
            c->phase[j] = phase;
        }
        return phase;
    }
    if (constant_step && fabs(step) > length * TRENZEL_SHORT_RUNS)
    {
        /* Runs too short for the free runs to pay: the phases side by side (trenzel_phases). */
        for (int j = 0; j < m; j++)
        {
            c->start[j] = (t_float)start;
            c->length[j] = (t_float)length;
            c->step[j] = step;
            c->held[j] = 0;
        }
        return trenzel_phases(phase, m, 1, 0, c);
    }
    double per_up = 1.0 / (largest_up + end * TRENZEL_SLACK);
    double per_down = 1.0 / (largest_down + end * TRENZEL_SLACK);
    int exact = constant_step && trenzel_on_grid(phase) && trenzel_on_grid(step) &&
        trenzel_on_grid(start) && trenzel_on_grid(length) && trenzel_on_grid(end) &&
        end + fabs(step) < TRENZEL_GRID_LIMIT;
    double sums_buf[TRENZEL_CHUNK + 1];
    const double *sums = NULL; /* the running sums of moving steps, where they are exact */
    /* Both ways are tested: a NaN among the steps makes its way's largest NaN, which fails the test
       and leaves the sums out (a larger of the two, taken first, could have dropped the NaN). */
    if (!constant_step && steps_on_grid && (double)m * largest_up < TRENZEL_GRID_LIMIT &&
        (double)m * largest_down < TRENZEL_GRID_LIMIT)
    {
        trenzel_running_sums(c->step, m, sums_buf);
        sums = sums_buf;
    }
    for (int j = 0; j < m;)
    {
        int stop = j + trenzel_free_run(phase, per_up, per_down, start, end, m - j);
        /* A run of sums starts from a phase on the grid, not -0: -0 plus steps of -0 stays -0 one
           by one, where the sums (+0 less +0) would give +0. */
        if (exact || (sums && trenzel_on_grid(phase) && !(phase == 0 && signbit(phase))))
        {
            double from = phase;
            while (stop < m && from + trenzel_moved(sums, step, j, stop) <= end &&
                from + trenzel_moved(sums, step, j, stop) >= start)
                stop++;
            for (int k = j; k < stop; k++)
                c->phase[k] = from + trenzel_moved(sums, step, j, k);
            if (stop > j)
                phase = c->phase[stop - 1];
            j = stop;
        }
        for (; j < stop; j++)
        {
            phase += c->step[constant_step ? 0 : j];
            c->phase[j] = phase;
        }
        if (j < m)
        {
            phase = trenzel_advance(phase, c->step[constant_step ? 0 : j], start, length, end);
            c->phase[j++] = phase;
        }
    }
    return phase;
}

/* The phases of m samples of one step (not zero), one run value and one length input (the caller
   checks them over the chunk), running, in a loop whose start moves, where every sum is exact: the
   phase a whole multiple of 2^-52 below 2 in magnitude, the step, the length and every start zero
   or at least 2^-27 in magnitude (whole multiples of 2^-50), the steps of the chunk below 1
   together, every end plus the step and every free phase less its start (below) below 2. Every pass
   of trenzel_advance is then exact (each value a multiple of 2^-52 below 2) and moves the phase by
   a whole length, so after sample j the phase is phase + (j + 1) * step less a whole number of
   lengths, whatever the wraps before it: the one such value from the start to less than one length
   above it, start + offset, with offset the free phase less the start, modulo the length. The
   passes reach that value from either side: from above, a last pass down that falls below the start
   is taken back by a pass up, which lands on it again. Only where the loop holds two such values
   (its end rounded up by at least the offset) would the way matter, and only a start that moves by
   more than five lengths less the step from one sample to the next could take more than the pass
   limit (the number of lengths between two phases is less than one plus their distance over the
   length); such chunks are left to the general passes. Each phase needs nothing from the sample
   before it, so the chunk is one pass without branches, which the compiler vectorises, where the
   wraps would make a line of dependent sums and branches that no predictor can guess.
   The accepted pairs are found here too, for a chunk where no bound limits the length (as in
   trenzel_limits): every length is then the first one, so each start is limited by the bound that
   length sets (the first start by the previous pair's length), in one pass, and the bounds the
   starts set for the length are checked at once against the largest of them, as the bound falls
   while the start grows. The starts go to c->start, the offsets to offset[]; returns 0, with the
   previous pair untouched, where the chunk is left to the general passes. */
static int trenzel_sliding(double phase, double step, t_sample run, const t_sample *in_start,
    t_float length_in, int m, t_float *prev_start, t_float *prev_length, struct trenzel_chunk *c,
    double *offset)
{
    t_float l = Clip(length_in, 0.f, 1.f);
    t_float s0 = trenzel_limited(Clip(in_start[0], 0.f, 1.f), trenzel_bound(*prev_length));
    double length = l, reach = TRENZEL_SLIDING_LENGTHS * length - fabs(step);
    if (run == 0 || !trenzel_on_grid(phase) || !(length >= TRENZEL_COARSE) ||
        !(fabs(step) >= TRENZEL_COARSE) || !(fabs(step) * m < 1) ||
        !(fabs(phase + step) < TRENZEL_GRID_LIMIT) || !(fabs(s0 - phase) <= reach) ||
        l > trenzel_bound(*prev_start))
        return 0;
    t_float bound = trenzel_bound(l);
    c->start[0] = s0;
    for (int j = 1; j < m; j++)
        c->start[j] = trenzel_limited(Clip(in_start[j], 0.f, 1.f), bound);
    /* A start below 2^-27 other than 0 (or NaN) leaves the chunk to the general way, and so does a
       move of the start beyond the reach, found in 32 bits against a reach taken a little short: the
       difference of two coarse starts is 0 or at least 2^-50, and within 2^-24 of itself once
       rounded. */
    uint32_t lost = (uint32_t)!((s0 == 0) | (s0 >= TRENZEL_COARSE));
    t_float reach_short = (t_float)(reach * TRENZEL_REACH_SHORT);
    for (int j = 1; j < m; j++)
    {
        t_float s = c->start[j];
        lost |= (uint32_t)!((s == 0) | (s >= TRENZEL_COARSE)) |
            (uint32_t)!(fabsf(s - c->start[j - 1]) <= reach_short);
    }
    /* Each start but the last bounds the next length, and each length (l) the next start. The bit
       patterns of the starts, not below 0 or NaN here but for -0 (which bounds as 0 does), order as
       integers. */
    int32_t top_bits = 0;
    for (int j = 0; j < m - 1; j++)
    {
        int32_t u = (int32_t)trenzel_bits(c->start[j]);
        top_bits = u > top_bits ? u : top_bits;
    }
    t_float top = trenzel_float((uint32_t)top_bits), last = c->start[m - 1];
    double highest = top > last ? top : last;
    /* The free phases lie between those of the first and the last sample, less a start from 0 to
       the highest. */
    double first = phase + step, final = phase + (double)m * step;
    if (lost || l > trenzel_bound(top) || !(highest + length + fabs(step) < TRENZEL_GRID_LIMIT) ||
        !(fabs(final) < TRENZEL_GRID_LIMIT) ||
        !((first < final ? first : final) - highest > -TRENZEL_GRID_LIMIT))
        return 0;
    double recip = 1.0 / length;
    uint64_t close = 0;
    for (int j = 0; j < m; j++)
    {
        double start = c->start[j];
        double free_offset = phase + (trenzel_counts.count[j + 1] * step - start);
        /* The whole lengths in it: the product rounded to a whole number, within one half and a
           little of the quotient, so the rest lies within about half a length of 0, and one length
           up sets it right. */
        double ratio = free_offset * recip;
        double whole = trenzel_round(ratio);
        double rest = free_offset - whole * length;
        rest += trenzel_keep(rest < 0, length);
        close |= trenzel_flag(rest <= TRENZEL_END_ROUNDING);
        c->phase[j] = start + rest;
        offset[j] = rest;
    }
    /* The loop holds two values only where its end was rounded up, by no more than
       TRENZEL_END_ROUNDING, and by at least the rest: the end less the start and the length. */
    if (close)
        for (int j = 0; j < m; j++)
        {
            t_float s = c->start[j];
            if (offset[j] <= ((double)(s + l) - (double)s) - length)
                return 0;
        }
    *prev_start = c->start[m - 1];
    *prev_length = l;
    return 1;
}

/* Both outlets' values of m samples (a pass without branches, which the compiler vectorises). A held
   sample puts out its start, bit for bit, and loop position 0. */
static void trenzel_outlets(const struct trenzel_chunk *c, int m, t_sample *phase_buf,
    t_sample *loop_buf)
{
    for (int j = 0; j < m; j++)
    {
        t_sample phase = (t_sample)c->phase[j];
        t_sample loop = (t_sample)((c->phase[j] - (double)c->start[j]) / (double)c->length[j]);
        phase_buf[j] = trenzel_select(c->held[j], c->start[j], phase);
        loop_buf[j] = trenzel_select(c->held[j], 0, loop);
    }
}

/* Whether l is a power of two (a normal one), whose reciprocal is exact. */
static inline int trenzel_power_of_two(t_float l)
{
    return (trenzel_bits(l) & TRENZEL_MANTISSA) == 0 && (trenzel_bits(l) & TRENZEL_EXPONENT) != 0;
}

/* Both outlets' values of m running samples of one length l, whose phases lie values[j] - origin
   above their starts: the loop position from the reciprocal of the length (passes without branches,
   which the compiler vectorises); the samples where that may narrow otherwise take the quotient. The
   reciprocal of a power of two is exact, and so is the product then. A loop that stays passes its
   phases and its start; trenzel_sliding passes the offsets it found and 0. */
static void trenzel_outlets_steady(const struct trenzel_chunk *c, const double *values, double origin,
    int m, t_float l, t_sample *phase_buf, t_sample *loop_buf)
{
    double length = l, recip = 1.0 / length;
    if (trenzel_power_of_two(l))
    {
        for (int j = 0; j < m; j++)
        {
            phase_buf[j] = (t_sample)c->phase[j];
            loop_buf[j] = (t_sample)((values[j] - origin) * recip);
        }
        return;
    }
    uint32_t unsure = 0;
    for (int j = 0; j < m; j++)
    {
        double q = (values[j] - origin) * recip;
        phase_buf[j] = (t_sample)c->phase[j];
        loop_buf[j] = (t_sample)q;
        unsure |= trenzel_product_unsure(q);
    }
    if (unsure)
        for (int j = 0; j < m; j++)
            if (trenzel_product_unsure((values[j] - origin) * recip))
                loop_buf[j] = (t_sample)((values[j] - origin) / length);
}

/* trenzel_advance, where the phase is a whole multiple of 2^-52 below 2 in magnitude, the step and
   the end below 2, and the step, the start and the length whole multiples of 2^-50
   (trenzel_zero_or_from): where the advanced phase stays below 2 in magnitude, each pass is exact
   (a multiple of 2^-52 below 2), and the phase after up to two passes down or one up is one sum
   from the phase, phase + moves[0] (two down), moves[1] (one down) or moves[2] (one up), the step
   less or plus whole lengths (exact, below 8). The passes are still made, to choose among them, but
   the phase of the next sample waits only for that one sum. A sum that stays inside the loop, from
   the start up to the end, lies below 2, so it is exact and on the grid, and needs no test of its
   magnitude; a NaN one stays as it is, as in trenzel_advance. Other samples go to trenzel_advance,
   and where that leaves the grid, exact is cleared. */
static inline double trenzel_advance_alike(double phase, double step, double start, double length,
    double end, const double *moves, int *exact)
{
    double advanced = phase + step;
    if (__builtin_expect(advanced > end, 0))
    {
        double down = advanced - length;
        if (advanced < TRENZEL_GRID_LIMIT)
        {
            if (!(down > end))
            {
                if (!(down < start))
                    return phase + moves[1];
            }
            else if (!(down - length > end || down - length < start))
                return phase + moves[0];
        }
    }
    else if (__builtin_expect(advanced < start, 0))
    {
        if (advanced > -TRENZEL_GRID_LIMIT && !(advanced + length < start))
            return phase + moves[2];
    }
    else
        return advanced;
    /* The rare paths may leave the grid: then the sums are no longer known to be exact. */
    double wrapped = trenzel_advance(phase, step, start, length, end);
    *exact = trenzel_on_grid(wrapped);
    return wrapped;
}

/* A chunk of constant inputs whose accepted pairs alternate from its first sample on: the pair that
   the unit-range pair gives against the previous one gives the previous one back. Each pair follows
   from the one before alone, so the chunk's pairs are the first and the previous one by turns (the
   same pair throughout where they are equal), and the limits, the steps and the holds need no pass
   of their own; the phases go by trenzel_advance_alike (where the sums are exact) or trenzel_advance
   with the two loops at hand, and the loop positions from the reciprocals of the two lengths,
   checked as in trenzel_outlets_steady. Returns 0, and leaves the chunk to the general passes,
   where the pairs do not alternate from the start, either pair is held or the chunk has an odd
   number of samples. */
static int trenzel_alternating(double *phase, double step, t_float s, t_float l, t_sample run, int m,
    t_float *prev_start, t_float *prev_length, struct trenzel_chunk *c, t_sample *phase_buf,
    t_sample *loop_buf)
{
    t_float start[2], length[2];
    start[0] = Clip(s, 0.f, trenzel_bound(*prev_length));
    length[0] = Clip(l, 0.f, trenzel_bound(*prev_start));
    start[1] = Clip(s, 0.f, trenzel_bound(length[0]));
    length[1] = Clip(l, 0.f, trenzel_bound(start[0]));
    if (trenzel_bits(start[1]) != trenzel_bits(*prev_start) ||
        trenzel_bits(length[1]) != trenzel_bits(*prev_length) || !(length[0] > 0) ||
        !(length[1] > 0) || run == 0 || m % 2 != 0)
        return 0;
    double end[2] = {(double)(start[0] + length[0]), (double)(start[1] + length[1])};
    double recip[2] = {1.0 / (double)length[0], 1.0 / (double)length[1]};
    double p = *phase;
    int exact = trenzel_on_grid(p) && trenzel_zero_or_from(step, TRENZEL_COARSE) &&
        trenzel_zero_or_from(start[0], TRENZEL_COARSE) &&
        trenzel_zero_or_from(start[1], TRENZEL_COARSE) &&
        trenzel_zero_or_from(length[0], TRENZEL_COARSE) &&
        trenzel_zero_or_from(length[1], TRENZEL_COARSE) &&
        fabs(step) < TRENZEL_GRID_LIMIT && end[0] < TRENZEL_GRID_LIMIT &&
        end[1] < TRENZEL_GRID_LIMIT;
    double moves[2][3];
    for (int k = 0; k < 2; k++)
    {
        moves[k][0] = step - 2.0 * (double)length[k];
        moves[k][1] = step - (double)length[k];
        moves[k][2] = step + (double)length[k];
    }
    /* Two samples at a time, one of each loop, so that each loop's values stay at hand. */
    double start0 = start[0], length0 = length[0], start1 = start[1], length1 = length[1];
    for (int j = 0; j < m; j += 2)
    {
        p = c->phase[j] = exact
            ? trenzel_advance_alike(p, step, start0, length0, end[0], moves[0], &exact)
            : trenzel_advance(p, step, start0, length0, end[0]);
        p = c->phase[j + 1] = exact
            ? trenzel_advance_alike(p, step, start1, length1, end[1], moves[1], &exact)
            : trenzel_advance(p, step, start1, length1, end[1]);
    }
    *phase = p;
    *prev_start = start[(m - 1) & 1];
    *prev_length = length[(m - 1) & 1];
    /* The outlets two samples at a time, one of each loop (the compiler vectorises the pair). */
    for (int j = 0; j < m; j += 2)
        for (int k = 0; k < 2; k++)
        {
            phase_buf[j + k] = (t_sample)c->phase[j + k];
            loop_buf[j + k] = (t_sample)((c->phase[j + k] - (double)start[k]) * recip[k]);
        }
    if (trenzel_power_of_two(length[0]) && trenzel_power_of_two(length[1]))
        return 1;
    uint32_t unsure = 0;
    for (int j = 0; j < m; j += 2)
        for (int k = 0; k < 2; k++)
            unsure |= trenzel_product_unsure((c->phase[j + k] - (double)start[k]) * recip[k]);
    if (unsure)
        for (int j = 0; j < m; j++)
        {
            double offset = c->phase[j] - (double)start[j & 1];
            if (trenzel_product_unsure(offset * recip[j & 1]))
                loop_buf[j] = (t_sample)(offset / (double)length[j & 1]);
        }
    return 1;
}

/* One block of n samples: the phase and the accepted pair carried in from the block before (and
   out to the next one), the sample rate sr, the four inputs and the two outputs, which share no
   memory with the inputs. Each chunk takes the first of the passes above whose conditions it meets. */
static inline void trenzel_block(double *phase_io, t_float *prev_start_io, t_float *prev_length_io,
    double sr, const t_sample *in_freq, const t_sample *in_run, const t_sample *in_start,
    const t_sample *in_length, t_sample *phase_out, t_sample *loop_out, int n)
{
    double phase = *phase_io;
    double inv_sr = 1.0 / sr;
    t_float prev_start = *prev_start_io, prev_length = *prev_length_io;
    struct trenzel_chunk c;
    for (int i = 0; i < n; i += TRENZEL_CHUNK)
    {
        int m = n - i < TRENZEL_CHUNK ? n - i : TRENZEL_CHUNK;
        t_sample *phase_buf = phase_out + i, *loop_buf = loop_out + i;
        int freq_constant, run_length_constant;
        int constant = trenzel_constant(in_freq + i, in_run + i, in_start + i, in_length + i, m,
            &freq_constant, &run_length_constant);
        t_float s = Clip(in_start[i], 0.f, 1.f), l = Clip(in_length[i], 0.f, 1.f);
        /* Settled: with constant inputs, the first sample accepts the unit-range pair against the
           previous one, and the pair accepts itself, so every sample of the chunk accepts it. */
        if (!constant || s > trenzel_bound(prev_length) || l > trenzel_bound(prev_start) ||
            s > trenzel_bound(l) || l > trenzel_bound(s))
        {
            if (constant && freq_constant &&
                trenzel_alternating(&phase, trenzel_step(in_freq[i], sr, inv_sr), s, l, in_run[i], m,
                    &prev_start, &prev_length, &c, phase_buf, loop_buf))
                continue;
            double offset[TRENZEL_CHUNK];
            if (freq_constant && run_length_constant &&
                trenzel_sliding(phase, trenzel_step(in_freq[i], sr, inv_sr), in_run[i], in_start + i,
                    in_length[i], m, &prev_start, &prev_length, &c, offset))
            {
                phase = c.phase[m - 1];
                trenzel_outlets_steady(&c, offset, 0, m, prev_length, phase_buf, loop_buf);
            }
            else
            {
                trenzel_limits(in_start + i, in_length + i, m, constant, &prev_start, &prev_length, &c);
                /* Every sample held (a length below 0 for a while, say): each puts out its start and
                   loop position 0, and no step, wrap or quotient is needed. */
                int held = trenzel_holds(in_run + i, m, &c);
                if (held == m)
                {
                    phase = c.start[m - 1];
                    for (int j = 0; j < m; j++)
                    {
                        phase_buf[j] = c.start[j];
                        loop_buf[j] = 0;
                    }
                    continue;
                }
                trenzel_steps(in_freq + i, m, freq_constant, sr, inv_sr, &c);
                /* Loops that move: the wraps one by one, whose branches a loop moving smoothly keeps
                   predictable, cost less here than a guess and its check would; where holds come
                   and go, the samples without a branch on the holds. */
                uint64_t held_bits = held > 0 ? trenzel_held_bits(&c, m) : 0;
                phase = held > 0 && trenzel_seeds(held_bits, m) * TRENZEL_SEEDS_FROM >= m
                    ? trenzel_phases_from_holds(phase, m, held_bits, &c)
                    : trenzel_phases(phase, m, 0, held, &c);
                trenzel_outlets(&c, m, phase_buf, loop_buf);
            }
        }
        else if (!(l > 0) || in_run[i] == 0)
        {
            prev_start = s;
            prev_length = l;
            phase = s;
            for (int j = 0; j < m; j++)
            {
                phase_buf[j] = s;
                loop_buf[j] = 0;
            }
        }
        else
        {
            prev_start = s;
            prev_length = l;
            double largest_up, largest_down;
            int steps_on_grid = 0; /* the ramp checks a constant step itself */
            if (freq_constant)
            {
                double step = c.step[0] = trenzel_step(in_freq[i], sr, inv_sr);
                /* A NaN step makes the phase NaN with or without the comparisons. */
                largest_up = step > 0 ? step : 0;
                largest_down = step < 0 ? -step : 0;
            }
            else
            {
                trenzel_steps(in_freq + i, m, 0, sr, inv_sr, &c);
                steps_on_grid = trenzel_step_bounds(c.step, 0, m, &largest_up, &largest_down);
            }
            phase = trenzel_ramp(phase, s, l, (double)(s + l), m, &c, freq_constant, largest_up,
                largest_down, steps_on_grid);
            trenzel_outlets_steady(&c, c.phase, s, m, l, phase_buf, loop_buf);
        }
    }
    *phase_io = phase;
    *prev_start_io = prev_start;
    *prev_length_io = prev_length;
}

#endif
