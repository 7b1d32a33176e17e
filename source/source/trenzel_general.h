/* trenzel_general.h: the phases of a chunk of trenzel~ samples at once, where every sum is exact: the
   one fast path for the phases, beside the plain loop. Included only by trenzel_chunk.h.

   The argument. Where the accepted length l stays through the chunk and every value (the phase
   carried in, the starts, the steps, l and every sum of them) lies on one grid, whole multiples of a
   unit below 2^53 units in magnitude, every sum and difference is exact. Each wrap then moves the
   phase by a whole l, and so does every held sample's start relative to the free phase x, the phase
   carried in (or the last held sample's start) plus every step since: each running phase is
   congruent to x modulo l, and as it ends in [s, end], it is s + ((x - s) mod l) wherever the loop
   holds one value congruent to x. The rest (x - s) mod l comes from one rounded quotient and one
   correction, for every sample side by side (trenzel_rests). A giant step (trenzel_giant) moves the
   phase by its remainder, which is exact here: taken as the step, it gives the same congruence.

   Where that cannot be sure, the sample or the chunk goes otherwise:
   - a loop that holds two congruent values (its end rounded up by at least the rest, or exactly
     s + l with the rest 0) or none (its end rounded down below s + rest): which one the passes
     reach depends on the way they come, so such a sample goes by trenzel_advance from the phase
     before, and the chunk is kept only where that gives one of the congruent values;
   - a sample whose advanced phase lies more than TRENZEL_SURE_PASSES lengths from its start may take
     more passes than the limit and be reduced instead (trenzel_reduce): kept where the reduction's
     quotient has a sure floor, and so gives the same value (trenzel_check);
   - a giant step whose phase before lies outside the loop, a length that moves, a value off both
     grids, a NaN or an infinity: the whole chunk goes to the plain loop. */

#ifndef TRENZEL_GENERAL_H
#define TRENZEL_GENERAL_H

#include "trenzel_fast.h"

/* What trenzel_fits finds of a chunk. */
struct trenzel_loop
{
    double length;    /* the length of every running sample */
    double step;      /* the step of every sample where it is one (one_step), else 0 */
    int one_step;     /* one step for the chunk: a constant frequency, or a giant step's remainder */
    int giant;        /* a constant giant step in a loop that stays */
    int sure;         /* every advanced phase surely within TRENZEL_SURE_PASSES lengths of its start */
};

/* Whether v lies on the grid of the unit (v / unit whole) and below reach in magnitude. */
static inline int trenzel_on_grid(double v, double unit, double reach)
{
    double w = v / unit;
    return fabs(v) < reach && w == trenzel_floor(w);
}

/* Whether a chunk fits one of the grids: the least magnitude of its lengths, of its starts and steps
   but 0, and the phase carried in plus m of the largest step (its reach), with the phase on the
   grid. */
static int trenzel_grid(double phase, double least, double reach)
{
    if (least >= TRENZEL_FINE_LEAST && reach < TRENZEL_FINE_REACH &&
        trenzel_on_grid(phase, TRENZEL_FINE_UNIT, TRENZEL_FINE_REACH))
        return 1;
    return least >= TRENZEL_WIDE_LEAST && reach < TRENZEL_WIDE_REACH &&
        trenzel_on_grid(phase, TRENZEL_WIDE_UNIT, TRENZEL_WIDE_REACH);
}

/* The largest magnitude of m floats (bits), and the least but 0 (0 where all are 0), from their bit
   patterns, which order as integers (NaN above infinity): a pass of integers, which the compiler
   vectorises. */
static inline void trenzel_magnitudes(const uint32_t *bits, int m, uint32_t *top, uint32_t *least)
{
    uint32_t t = 0, l = UINT32_MAX; /* l: the least magnitude less 1, which takes 0 to the top */
    for (int j = 0; j < m; j++)
    {
        uint32_t u = bits[j] & 0x7FFFFFFFu, v = u - 1;
        t = u > t ? u : t;
        l = v < l ? v : l;
    }
    *top = t;
    *least = l + 1;
}

/* The steps' largest magnitude and their least but 0 (1 where all are 0); returns 0 where a step is
   -0 (-0 plus a phase of -0 stays -0, where sums give +0), infinite or NaN. */
static int trenzel_step_span(const struct trenzel_chunk *c, int m, int freq_constant,
    double *largest, double *least)
{
    uint32_t bits[TRENZEL_CHUNK], top, low;
    int n = freq_constant ? 1 : m;
    for (int j = 0; j < n; j++)
        bits[j] = trenzel_float_to_bits((t_float)c->step[j]);
    uint32_t minus_zero = 0;
    for (int j = 0; j < n; j++)
        minus_zero |= (uint32_t)(bits[j] == 0x80000000u);
    trenzel_magnitudes(bits, n, &top, &low);
    *largest = trenzel_bits_to_float(top);
    *least = low ? trenzel_bits_to_float(low) : 1.0;
    return !minus_zero && *largest <= FLT_MAX;
}

/* Whether the samples of a chunk fit one grid (trenzel_grid): every running sample's length is the
   one of sample "first" and every start (a held one too, from which the free phase goes on) is 0 or
   at least the grid's least, every step +0 or finite and at least the least in magnitude. A giant step (constant, in a loop that stays) counts
   as its remainder, which must come out exact, from 0 up to less than a length, from a phase inside
   the loop; otherwise no step may be giant. */
static int trenzel_fits(double phase, int m, int first, int freq_constant,
    const struct trenzel_chunk *c, struct trenzel_loop *loop)
{
    uint32_t l_bits = trenzel_float_to_bits(c->length[first]);
    uint32_t s0 = trenzel_float_to_bits(c->start[0]), l0 = trenzel_float_to_bits(c->length[0]);
    uint32_t lengths_differ = 0, pairs_differ = 0, s_bits[TRENZEL_CHUNK];
    for (int j = 0; j < m; j++)
    {
        uint32_t l = trenzel_float_to_bits(c->length[j]);
        s_bits[j] = trenzel_float_to_bits(c->start[j]);
        pairs_differ |= (s_bits[j] ^ s0) | (l ^ l0);
        lengths_differ |= (l ^ l_bits) & ~c->held[j];
    }
    uint32_t top_start, least_start;
    trenzel_magnitudes(s_bits, m, &top_start, &least_start);
    double length = c->length[first], largest, least;
    if (lengths_differ || !(trenzel_bits_to_float(top_start) <= 1) ||
        !trenzel_step_span(c, m, freq_constant, &largest, &least))
        return 0;
    double starts = least_start ? trenzel_bits_to_float(least_start) : 1.0;
    least = least < starts ? least : starts;
    loop->length = length;
    loop->giant = freq_constant && !pairs_differ && largest > TRENZEL_GIANT_STEP * length;
    loop->one_step = freq_constant;
    loop->step = c->step[0];
    if (loop->giant)
    {
        double s = c->start[0], end = (double)(c->start[0] + c->length[0]);
        loop->step = trenzel_remainder(c->step[0], length);
        if (!(largest / length < TRENZEL_EXACT_LENGTHS && loop->step >= 0 && loop->step < length &&
                phase >= s && phase <= end))
            return 0;
        largest = loop->step;
        least = starts; /* the remainder is a whole multiple of the length's last place */
    }
    else if (largest > TRENZEL_GIANT_STEP * length)
        return 0;
    /* Each phase before lies less than two lengths above its start (or is the phase carried in):
       where starts (0 to the top) and steps move by at most TRENZEL_SURE_PASSES - 2 lengths, every
       advanced phase is within TRENZEL_SURE_PASSES lengths of its start: nothing to check. */
    loop->sure = !loop->giant &&
        trenzel_bits_to_float(top_start) + largest <= (TRENZEL_SURE_PASSES - 2) * length &&
        fabs(phase + c->step[0] - (double)c->start[0]) <= TRENZEL_SURE_PASSES * length;
    least = length < least ? length : least;
    return trenzel_grid(phase, least, fabs(phase) + (double)m * largest);
}

/* The free phase of each sample: the phase carried in, or the last held sample's start, plus the
   steps since (one step a sample, or the running sums), exact on the grid in any order. */
static void trenzel_free_phases(double phase, int m, int held, const struct trenzel_loop *loop,
    const struct trenzel_chunk *c, double *free_phase)
{
    double sums[TRENZEL_CHUNK];
    if (loop->one_step)
        for (int j = 0; j < m; j++)
            sums[j] = (double)(j + 1) * loop->step;
    else
        trenzel_running_sums(c->step, m, sums);
    if (!held)
    {
        for (int j = 0; j < m; j++)
            free_phase[j] = phase + sums[j];
        return;
    }
    /* From a held sample on, the start less the sums up to it. */
    double base = phase;
    for (int j = 0; j < m; j++)
    {
        base = c->held[j] ? (double)c->start[j] - sums[j] : base;
        free_phase[j] = base + sums[j];
    }
}

/* A flag, not 0 where the loop of sample j holds other than one value congruent to its phase: two
   (the end at least a length above start + rest) or none (the end below start + rest). */
static inline uint64_t trenzel_ambiguous(const struct trenzel_chunk *c, int j, double length)
{
    double s = c->start[j], span = (double)(c->start[j] + c->length[j]) - s;
    return trenzel_flag_bits(c->rest[j] <= span - length) | trenzel_flag_bits(c->rest[j] > span);
}

/* Each sample's rest, the free phase less the start modulo the length: the quotient rounded to a
   whole number of lengths, within one half and a little of the exact one, leaves it within about half
   a length of 0, and one length up sets it right. The phase is start + rest, or the start where held.
   Returns whether some running sample is ambiguous (trenzel_ambiguous). */
static int trenzel_rests(int m, double length, const double *free_phase, struct trenzel_chunk *c)
{
    double recip = 1.0 / length;
    uint64_t ambiguous = 0;
    for (int j = 0; j < m; j++)
    {
        double s = c->start[j], d = free_phase[j] - s;
        double rest = d - trenzel_round(d * recip) * length;
        rest += rest < 0 ? length : 0.0;
        double span = (double)(c->start[j] + c->length[j]) - s;
        c->rest[j] = rest;
        c->phase[j] = c->held[j] ? s : s + rest;
        ambiguous |= (trenzel_flag_bits(rest <= span - length) | trenzel_flag_bits(rest > span)) &
            ~c->held_mask[j];
    }
    return ambiguous != 0;
}

/* The ambiguous samples, in order, by trenzel_advance from the phase before; returns 0 where one of
   them gives a value not congruent to its free phase (a reduction that ended on the start or the
   end), whose samples after it the rests do not give. */
static int trenzel_settle(double phase, int m, double length, struct trenzel_chunk *c)
{
    for (int j = 0; j < m; j++)
    {
        if (c->held[j] || !trenzel_ambiguous(c, j, length))
            continue;
        double s = c->start[j], lowest = c->phase[j];
        double v = trenzel_advance(j > 0 ? c->phase[j - 1] : phase, c->step[j], s, length,
            (double)(c->start[j] + c->length[j]));
        if (trenzel_double_to_bits(v) != trenzel_double_to_bits(lowest) &&
            trenzel_double_to_bits(v) != trenzel_double_to_bits(lowest + length))
            return 0;
        c->phase[j] = v;
    }
    TRENZEL_COUNT(TRENZEL_WAY_SETTLED);
    return 1;
}

/* Whether each running sample that is not ambiguous surely gets its phase from the rest, as the
   passes or the reduction of trenzel_advance give it from the phase before (each pass exact here,
   and the reduction's quotient within 2^-47 of (advanced - start) / length, whose fraction is the
   rest over the length); for a giant step, whether the phase before lies inside the loop, where the
   step goes by its remainder. A pass without branches. */
static int trenzel_check(double phase, int m, const struct trenzel_loop *loop,
    const struct trenzel_chunk *c)
{
    double before[TRENZEL_CHUNK], length = loop->length, recip = 1.0 / length;
    before[0] = phase;
    for (int j = 1; j < m; j++)
        before[j] = c->phase[j - 1];
    uint64_t fails = 0;
    for (int j = 0; j < m; j++)
    {
        double s = c->start[j], end = (double)(c->start[j] + c->length[j]);
        double distance = fabs(before[j] + c->step[j] - s), fraction = c->rest[j] * recip;
        uint64_t sure = loop->giant
            ? trenzel_flag_bits(before[j] >= s) & trenzel_flag_bits(before[j] <= end)
            : trenzel_flag_bits(distance <= TRENZEL_SURE_PASSES * length) |
                (trenzel_flag_bits(distance <= TRENZEL_REDUCE_REACH * length) &
                    trenzel_flag_bits(fraction >= TRENZEL_FRACTION_MARGIN) &
                    trenzel_flag_bits(fraction <= 1 - TRENZEL_FRACTION_MARGIN));
        fails |= ~sure & ~trenzel_ambiguous(c, j, length) & ~c->held_mask[j];
    }
    return !(fails & trenzel_flag_bits(true));
}

/* The kept pass for a loop that stays (constant run, start and length inputs, whose pair is settled:
   trenzel_settled), every sample running, with steps of at most TRENZEL_SURE_PASSES - 2 lengths:
   the argument above with the start, the length and the end at hand, and without trenzel_check,
   since each phase before lies from the start to less than two lengths above it (an ambiguous one at
   most a length above the end), and so each advanced phase within TRENZEL_SURE_PASSES lengths of the
   start; the first one is tested. Returns 0 where the chunk is off the grids. */
static int trenzel_steady(double phase, int m, t_float s, t_float l, int freq_constant,
    struct trenzel_chunk *c)
{
    double largest, least, start = s, length = l, span = (double)(s + l) - start;
    if (!trenzel_step_span(c, m, freq_constant, &largest, &least) || !(start >= 0 && start <= 1))
        return 0;
    least = start != 0 && start < least ? start : least;
    least = length < least ? length : least;
    if (!(largest <= (TRENZEL_SURE_PASSES - 2) * length) ||
        !(fabs(phase + c->step[0] - start) <= TRENZEL_SURE_PASSES * length) ||
        !trenzel_grid(phase, least, fabs(phase) + (double)m * largest))
        return 0;
    double sums[TRENZEL_CHUNK], recip = 1.0 / length, from = phase - start, step = c->step[0];
    if (!freq_constant)
        trenzel_running_sums(c->step, m, sums);
    uint64_t ambiguous = 0;
    for (int j = 0; j < m; j++)
    {
        /* The free phase less the start, exact in any order. */
        double d = from + (freq_constant ? (double)(j + 1) * step : sums[j]);
        double rest = d - trenzel_round(d * recip) * length;
        rest += rest < 0 ? length : 0.0;
        c->phase[j] = start + rest;
        ambiguous |= trenzel_flag_bits(rest <= span - length) | trenzel_flag_bits(rest > span);
    }
    if (!ambiguous)
        return 1;
    if (freq_constant)
        trenzel_spread_step(m, c);
    for (int j = 0; j < m; j++)
    {
        c->start[j] = s;
        c->length[j] = l;
        c->held[j] = 0;
        c->rest[j] = c->phase[j] - start;
    }
    return trenzel_settle(phase, m, length, c);
}

/* The phases of m samples (the pairs, steps and holds found, held of them held) where every sum is
   exact, into c->phase; returns 0 where that cannot be sure, and the chunk goes to the plain loop. */
static int trenzel_general(double phase, int m, int freq_constant, int held,
    struct trenzel_chunk *c)
{
    int first = 0;
    while (first < m && c->held[first])
        first++;
    if (first == m)
    {
        for (int j = 0; j < m; j++)
            c->phase[j] = c->start[j];
        return 1;
    }
    struct trenzel_loop loop;
    if (!trenzel_fits(phase, m, first, freq_constant, c, &loop))
        return 0;
    double free_phase[TRENZEL_CHUNK];
    trenzel_free_phases(phase, m, held, &loop, c, free_phase);
    if (trenzel_rests(m, loop.length, free_phase, c) && !trenzel_settle(phase, m, loop.length, c))
        return 0;
    if (!loop.sure && !trenzel_check(phase, m, &loop, c))
        return 0;
    if (loop.giant)
        TRENZEL_COUNT(TRENZEL_WAY_GIANT);
    if (held)
        TRENZEL_COUNT(TRENZEL_WAY_HELD);
    return 1;
}

#endif
