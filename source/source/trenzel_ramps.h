/* trenzel_ramps.h: the passes of a chunk of trenzel~ samples whose loop stays or slides by a known
   rule, each faster than the general passes of trenzel_phases.h and bit for bit the same: the ramp of
   one loop (free runs, exact sums of steps, giant steps by their remainders), the loop whose start
   alone moves (trenzel_sliding), and the pair of loops that constant inputs alternate between
   (trenzel_alternating). Included only by trenzel_chunk.h. */

#ifndef TRENZEL_RAMPS_H
#define TRENZEL_RAMPS_H

#include <float.h>
#include <math.h>
#include <stdint.h>

#include "m_pd.h"
#include "utility.inline"
#include "trenzel_sample.h"
#include "trenzel_exact.h"
#include "trenzel_inputs.h"
#include "trenzel_phases.h"
#include "trenzel_outlets.h"

/* A constant step of more than this many loop lengths leaves runs free of wraps of sixteen samples or
   fewer: too short for trenzel_ramp's free runs to pay. */
#define TRENZEL_SHORT_RUNS 0.0625

/* Floats of at least 2^-27 in magnitude, and zero, are whole multiples of 2^-50. */
#define TRENZEL_COARSE 7.450580596923828e-9f

/* How far, in lengths less the step, the start may move in one sample in trenzel_sliding: the phase
   then moves by fewer than six lengths, one pass more where a last pass down falls below the start,
   which stays below the pass limit. */
#define TRENZEL_SLIDING_LENGTHS 5.0

/* 1 - 2^-20: a reach narrowed to 32 bits after this is below itself by more than the rounding of a
   32-bit difference, 2^-24 of it. */
#define TRENZEL_REACH_SHORT 0.99999904632568359375

/* 2^-24: the most a 32-bit sum below 2 rounds by. */
#define TRENZEL_END_ROUNDING 5.9604644775390625e-8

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

/* How far a free run from sample j has moved the phase by sample k: by the running sums since j
   (trenzel_running_sums), or for a constant step (sums null) by k - j + 1 steps. */
static inline double trenzel_moved(const double *sums, double step, int j, int k)
{
    return sums ? sums[k + 1] - sums[j] : trenzel_counts.count[k - j + 1] * step;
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
        /* Once the offset has reached a length, the largest value up to the span that it has
           reached: a length more where the end was rounded up by at least the rest, and one more
           where the offset has reached two lengths and the end was rounded up by a whole length
           (s + l rounded to s + 2l, which holds the rest 0 three times). */
        rest += trenzel_keep(rest <= excess, trenzel_keep(free_offset >= length, length));
        rest += trenzel_keep(rest <= excess, trenzel_keep(free_offset >= 2 * length, length));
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

/* The phases of m samples of one run value and one length input (the caller checks them over the
   chunk), running, in a loop whose start moves, with one step (c->step[0], constant_step) or steps
   that move (c->step), where every sum is exact: the phase a whole multiple of 2^-52 below 2 in
   magnitude, each step, the length and every start zero or at least 2^-27 in magnitude (whole
   multiples of 2^-50; a step not zero), the steps of the chunk below 1 together in magnitude, every
   end plus the largest step and every free phase less its start (below) below 2. Every pass of
   trenzel_advance is then exact (each value a multiple of 2^-52 below 2) and moves the phase by a
   whole length, so after sample j the phase is the free phase, phase plus the steps up to sample j
   (j + 1 times the one step, or their running sums, exact: trenzel_running_sums), less a whole
   number of lengths, whatever the wraps before it: the one such value from the start to less than
   one length above it, start + offset, with offset the free phase less the start, modulo the length.
   The passes reach that value from either side: from above, a last pass down that falls below the
   start is taken back by a pass up, which lands on it again. Only where the loop holds two such
   values (its end rounded up by at least the offset) would the way matter, and only a start that
   moves by more than five lengths less the largest step from one sample to the next could take more
   than the pass limit (the number of lengths between two phases is less than one plus their
   distance over the length); such chunks are left to the general passes. Each phase needs nothing
   from the sample before it, so the chunk is one pass without branches, which the compiler
   vectorises, where the wraps would make a line of dependent sums and branches that no predictor
   can guess.
   The accepted pairs are found here too, for a chunk where no bound limits the length (as in
   trenzel_limits): every length is then the first one, so each start is limited by the bound that
   length sets (the first start by the previous pair's length), in one pass, and the bounds the
   starts set for the length are checked at once against the largest of them, as the bound falls
   while the start grows. The starts go to c->start, the offsets to offset[]; returns 0, with the
   previous pair untouched, where the chunk is left to the general passes. */
static int trenzel_sliding(double phase, int constant_step, t_sample run, const t_sample *in_start,
    t_float length_in, int m, t_float *prev_start, t_float *prev_length, struct trenzel_chunk *c,
    double *offset)
{
    double step = c->step[0], largest = fabs(step);
    /* The free phases lie from low to high: between the first and the last for one step, within m
       of the largest steps of the phase for steps that move (m times a float is exact, and a sum
       rounded stays on the same side of +-2 as the exact one). */
    double low = phase + step, high = phase + (double)m * step;
    if (!constant_step)
    {
        /* A NaN step fails the test, and so leaves the chunk. */
        uint32_t coarse = 1;
        for (int j = 0; j < m; j++)
        {
            double a = fabs(c->step[j]);
            coarse &= (uint32_t)(a >= TRENZEL_COARSE);
            largest = a > largest ? a : largest;
        }
        if (!coarse)
            return 0;
        low = phase - (double)m * largest;
        high = phase + (double)m * largest;
    }
    if (low > high)
    {
        double t = low;
        low = high;
        high = t;
    }
    t_float l = Clip(length_in, 0.f, 1.f);
    t_float s0 = trenzel_limited(Clip(in_start[0], 0.f, 1.f), trenzel_bound(*prev_length));
    double length = l, reach = TRENZEL_SLIDING_LENGTHS * length - largest;
    if (run == 0 || !trenzel_on_grid(phase) || !(length >= TRENZEL_COARSE) ||
        !(largest >= TRENZEL_COARSE) || !(largest * m < 1) || !(fabs(low) < TRENZEL_GRID_LIMIT) ||
        !(fabs(high) < TRENZEL_GRID_LIMIT) || !(fabs(s0 - phase) <= reach) ||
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
    /* The free phases less a start from 0 to the highest. */
    if (lost || l > trenzel_bound(top) || !(highest + length + largest < TRENZEL_GRID_LIMIT) ||
        !(low - highest > -TRENZEL_GRID_LIMIT))
        return 0;
    double sums_buf[TRENZEL_CHUNK + 1];
    const double *sums = NULL; /* the running sums of moving steps, exact here */
    if (!constant_step)
    {
        trenzel_running_sums(c->step, m, sums_buf);
        sums = sums_buf;
    }
    double recip = 1.0 / length;
    uint64_t close = 0;
    for (int j = 0; j < m; j++)
    {
        double start = c->start[j];
        double free_offset = phase + (trenzel_moved(sums, step, 0, j) - start);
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

#endif
