/* trenzel_phases.h: the phases of a chunk of trenzel~ samples whose loops may move (step 4 of
   trenzel_sample.h), the general passes that every other one falls back to: free runs inside the part
   that all loops share, a guess at the phases checked side by side (trenzel_phases), and, where
   holds come and go, the running samples in rounds (trenzel_phases_from_holds). Included only by
   trenzel_chunk.h. */

#ifndef TRENZEL_PHASES_H
#define TRENZEL_PHASES_H

#include <float.h>
#include <math.h>
#include <stdint.h>

#include "m_pd.h"
#include "trenzel_sample.h"
#include "trenzel_exact.h"
#include "trenzel_inputs.h"

/* Rounds of trenzel_phases_from_holds before the samples still unknown go one by one (a third costs
   about what it saves). */
#define TRENZEL_WRAP_ROUNDS 2

/* trenzel_phases_from_holds takes its running samples one by one while at most about one in this
   many leaves its loop, and a round whose advanced phases leave their loops on at most one sample
   in this many takes those one by one. */
#define TRENZEL_FEW_OUTSIDE 4

/* trenzel_shared_runs leaves a chunk to trenzel_phases_by_counts where the part that its loops share
   holds fewer free samples than this. */
#define TRENZEL_SHARED_SAMPLES 4.0

/* Guesses at the phases of a chunk at most before the rest goes sample by sample (trenzel_phases)... */
#define TRENZEL_GUESSES 3

/* ... and a guess right on fewer samples than this ends them. */
#define TRENZEL_GUESSED_RIGHT 8

/* A wrap surely takes more passes than the limit where the phase lies more than the limit's lengths
   away from the loop, that distance taken 2^-40 short and less (|phase| + |bound|) * 2^-44: the
   passes round by less than (|phase| + limit * length) * 2^-50 together. */
#define TRENZEL_SURE_SHORT 0.99999999999909050530
#define TRENZEL_SURE_MARGIN 5.6843418860808015e-14

/* 2^51: below it in magnitude, a quotient rounded to a whole number (trenzel_round), less one where
   that is above it, is its floor. */
#define TRENZEL_NEAR_LIMIT 2251799813685248.0

/* 2^-40: a reduction's quotient below 2^5 rounds by less than 2^-47 (twice 2^-53 of it), so its floor
   is exact where its fraction lies at least this far from 0 and from 1. */
#define TRENZEL_FRACTION_MARGIN 9.094947017729282e-13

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

/* 2^42 and 2^-42: the wide grid's values as whole numbers of its unit, and back. */
#define TRENZEL_WIDE_UNITS 4398046511104.0
#define TRENZEL_WIDE_UNIT 2.2737367544323206e-13

/* The bit pattern of TRENZEL_ROUNDER: a whole number w below 2^51 in magnitude, added to the
   rounder, leaves w + this in the bit pattern of the sum. */
#define TRENZEL_ROUNDER_BITS 0x4338000000000000

/* 2^8: trenzel_phases_by_counts takes a phase carried in below this in magnitude, which keeps every
   value that it converts below 2^9. */
#define TRENZEL_COUNTED_PHASE 256.0

/* A threshold above every phase of trenzel_phases_by_counts, the phase carried in among them, and
   below 2^9. */
#define TRENZEL_NEVER 384.0

/* A value of the wide grid below 2^9 in magnitude as a whole number of its unit (below 2^51), and
   back: exact, through the rounder, in passes that the compiler vectorises (a conversion of a
   double to a 64-bit integer does not, below AVX-512). */
static inline int64_t trenzel_to_units(double v)
{
    return (int64_t)(trenzel_double_bits(v * TRENZEL_WIDE_UNITS + TRENZEL_ROUNDER) -
        TRENZEL_ROUNDER_BITS);
}

static inline double trenzel_from_units(int64_t u)
{
    return (trenzel_double((uint64_t)u + TRENZEL_ROUNDER_BITS) - TRENZEL_ROUNDER) * TRENZEL_WIDE_UNIT;
}

/* The lengths that trenzel_advance's passes take away from an advanced phase a (lengths added
   counted below 0), for a, the start, the length and gap = end - (start + length) on the wide grid
   (see trenzel_phases_by_counts): with F = floor((a - start) / length), the quotient rounded and one
   less where that takes too much, passes up (a below the start) make -F of them, stopping at the
   first value from the start up. Passes down stop at the first value not above the end: where the
   end is start + length or above (gap 0 or more), that is F lengths down, but one less where F is 1
   or more and the remainder a - start - F * length is at most gap; where the end is below start +
   length, the passes down may stop below the start, and one pass up takes the value back above the
   end, where it stays: F lengths in all again. The count grows with a. */
static inline double trenzel_lengths_taken(double a, double start, double length, double recip,
    double gap)
{
    double from_start = a - start;
    double n = trenzel_round(from_start * recip);
    n = n * length > from_start ? n - 1 : n;
    return n >= 1 && from_start - n * length <= gap ? n - 1 : n;
}

/* The least phase before a sample (on the wide grid) from which trenzel_lengths_taken gives at
   least k lengths after the step: start + k * length, the step taken away; for k of 1 or more where
   the passes down stop at the end (gap 0 or more), one unit of the grid above that plus gap, as the
   advanced phase must then lie above end + (k - 1) * length. */
static inline double trenzel_threshold(double k, double start, double length, double step, double gap)
{
    double beyond = gap >= 0 ? gap + TRENZEL_WIDE_UNIT : 0;
    return (start + k * length - step) + (k >= 1 ? beyond : 0);
}

/* The phases of running samples from up to m - 1, none held, each in its own loop, from the phase
   before them, as trenzel_advance gives them one by one; returns 0, with nothing done, where the
   chunk is off the wide grid. Each sample takes one comparison and two sums of whole numbers on the
   phase before it, without a branch:
   - where the phase carried in (below TRENZEL_COUNTED_PHASE), the chunk's starts, steps (none -0,
     whose sum with a phase of -0 would be -0, where whole numbers give +0) and lengths (2^-19 or
     more) are on the wide grid, with every step TRENZEL_GIANT_STEP lengths or fewer, each sum of
     the passes is exact, so that a phase is its advanced phase less a whole number of lengths
     (trenzel_lengths_taken), and lies on the grid again, as a whole number of the grid's unit. The
     end lies within half a unit in a float's last place of start + length, less than 2^-24 away,
     far within a length;
   - the phase before a sample is the phase carried in, or lies from the start of the sample before
     up to its end, or to start + length where that is above the end (after a pass up): the
     advanced phase lies within a span of about one length, and where the counts at its two ends
     differ by one at most, the higher one holds from a threshold on (trenzel_threshold), which the
     phase before is compared with;
   - a sample whose counts differ by more, or whose passes may reach the pass limit (counts beyond
     TRENZEL_WRAP_PASSES - 2 either way: a pass up after the passes down makes two more), goes by
     trenzel_advance; its phase lies in the same place and on the grid again, trenzel_reduce's
     quotient times a length being exact there too. */
static int trenzel_phases_by_counts(double phase, int from, int m, struct trenzel_chunk *c)
{
    if (!(trenzel_on_wide_grid(phase) && fabs(phase) < TRENZEL_COUNTED_PHASE))
        return 0;
    const double *step = c->step;
    double start[TRENZEL_CHUNK], length[TRENZEL_CHUNK], end[TRENZEL_CHUNK];
    for (int j = from; j < m; j++)
    {
        start[j] = c->start[j];
        length[j] = c->length[j];
        end[j] = (double)(c->start[j] + c->length[j]);
    }
    /* Whether each sample fits, as flags (a loop of them vectorises where one of conditions joined
       by && does not); and the top of each loop, start + length where that is above the end. */
    double top[TRENZEL_CHUNK];
    uint64_t fit[TRENZEL_CHUNK];
    for (int j = from; j < m; j++)
    {
        double s = start[j], l = length[j], st = step[j];
        top[j] = end[j] > s + l ? end[j] : s + l;
        fit[j] = (trenzel_flag(s == 0) | trenzel_flag(s >= TRENZEL_WIDE_FLOAT)) &
            trenzel_flag(l >= TRENZEL_WIDE_FLOAT) &
            ((trenzel_flag(st == 0) & trenzel_flag(copysign(1.0, st) > 0)) |
                trenzel_flag(fabs(st) >= TRENZEL_WIDE_FLOAT)) &
            trenzel_flag(fabs(st) <= TRENZEL_GIANT_STEP * l);
    }
    uint64_t fits = trenzel_flag(true);
    for (int j = from; j < m; j++)
        fits &= fit[j];
    if (!fits)
        return 0;
    /* The span of the phase before each sample: low up to high. */
    double low[TRENZEL_CHUNK], high[TRENZEL_CHUNK];
    low[from] = high[from] = phase;
    for (int j = from + 1; j < m; j++)
    {
        low[j] = start[j - 1];
        high[j] = top[j - 1];
    }
    /* Each sample's phase, in whole units of the grid: the phase before plus fewer, less "less"
       from "above" on. */
    int64_t fewer[TRENZEL_CHUNK], above[TRENZEL_CHUNK], less[TRENZEL_CHUNK];
    uint64_t alone[TRENZEL_CHUNK];
    const double limit = TRENZEL_WRAP_PASSES - 2;
    for (int j = from; j < m; j++)
    {
        double s = start[j], l = length[j], st = step[j], gap = end[j] - (s + l);
        double count = trenzel_lengths_taken(low[j] + st, s, l, 1.0 / l, gap);
        double next = trenzel_threshold(count + 1, s, l, st, gap);
        alone[j] = trenzel_flag(high[j] >= trenzel_threshold(count + 2, s, l, st, gap)) |
            trenzel_flag(count < -limit) | trenzel_flag(count >= limit);
        above[j] = trenzel_to_units(high[j] >= next ? next : TRENZEL_NEVER);
        fewer[j] = trenzel_to_units(st - count * l);
        less[j] = trenzel_to_units(l);
    }
    int64_t x = trenzel_to_units(phase), units[TRENZEL_CHUNK];
    for (int j = from; j < m; j++)
    {
        if (__builtin_expect(alone[j] != 0, 0))
            x = trenzel_to_units(trenzel_advance(trenzel_from_units(x), step[j], start[j], length[j],
                end[j]));
        else
        {
            /* All ones where x is at or above the threshold, from the sign of the difference (a
               comparison here becomes a branch, which loops jumping about cannot predict). */
            int64_t reached = ~((x - above[j]) >> 63);
            x += fewer[j] - (less[j] & reached);
        }
        units[j] = x;
    }
    for (int j = from; j < m; j++)
        c->phase[j] = trenzel_from_units(units[j]);
    return 1;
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
    /* Loops that share less than a few samples' steps leave nearly every sample to
       trenzel_advance, with branches that loops jumping about cannot predict: the counts take them
       instead, where the chunk is on their grid. */
    if (!((high - low) * (per_up < per_down ? per_up : per_down) >= TRENZEL_SHARED_SAMPLES) &&
        trenzel_phases_by_counts(phase, from, m, c))
        return c->phase[m - 1];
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
    /* The check set right a guess wrong on the last sample: no sample is left, and the passes below
       take at least one. */
    if (from == m)
        return phase;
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
        int list[TRENZEL_CHUNK + 3], count = 0;
        for (uint64_t b = round_bits; b; b &= b - 1)
            list[count++] = __builtin_ctzll(b);
        /* Padded with copies of the first sample to a multiple of four, the round runs whole vectors
           through the passes side by side, without the scalar ends of their loops, whose selects
           the compiler makes branches. A copy gets its sample's own values; only the samples
           themselves are counted as leaving and written back. */
        int lanes = (count + 3) & ~3;
        for (int i = count; i < count + 3; i++)
            list[i] = list[0];
        double before[TRENZEL_CHUNK], step[TRENZEL_CHUNK], start[TRENZEL_CHUNK];
        double length[TRENZEL_CHUNK], end[TRENZEL_CHUNK], wrapped[TRENZEL_CHUNK];
        uint64_t before_fit[TRENZEL_CHUNK], taken[TRENZEL_CHUNK];
        for (int i = 0; i < lanes; i++)
        {
            int j = list[i];
            before[i] = j > 0 ? c->phase[j - 1] : phase;
            step[i] = c->step[j];
            start[i] = c->start[j];
            length[i] = c->length[j];
            end[i] = ends[j];
        }
        int outside = 0;
        for (int i = 0; i < lanes; i++)
        {
            wrapped[i] = before[i] + step[i];
            outside += trenzel_leaves(wrapped[i], start[i], end[i]) & (i < count);
        }
        uint64_t taken_bits = round_bits;
        if (outside * TRENZEL_FEW_OUTSIDE > count)
        {
            /* The phase before: a held sample's start, the phase carried in, or one found one by one
               or by a round before, each tested for the grid. */
            for (int i = 0; i < lanes; i++)
                before_fit[i] = trenzel_grid_flag(before[i]);
            trenzel_wrap_side_by_side(lanes, before, before_fit, step, start, length, end, wrapped,
                taken);
            taken_bits = 0;
            for (int i = 0; i < lanes; i++)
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

#endif
