/* trenzel_inputs.h: what the inputs of a chunk of trenzel~ samples give before any phase: the chunk
   record, whether the inputs stay constant, the accepted pairs (step 1 of trenzel_sample.h), the
   steps (step 2) and the held samples (step 3). Included only by trenzel_chunk.h. */

#ifndef TRENZEL_INPUTS_H
#define TRENZEL_INPUTS_H

#include <float.h>
#include <stdint.h>
#include <string.h>

#include "m_pd.h"
#include "utility.inline"
#include "trenzel_sample.h"
#include "trenzel_exact.h"

/* 2^-125: from here up, a quotient of two floats is never near a point halfway between two floats
   (see trenzel_product_narrows_alike). */
#define TRENZEL_STEP_PRODUCT_MIN 2.350988701644575e-38f

/* Limit passes over a chunk side by side before its accepted pairs go sample by sample
   (trenzel_limits). */
#define TRENZEL_LIMIT_PASSES 6
static_assert(TRENZEL_LIMIT_PASSES >= 1,
    "trenzel_limits looks for the first pair that the last pass changed, so it needs a pass");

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

#endif
