/* trenzel_sample.h: what the trenzel~ kernel does to one sample. Included only by trenzel~.cpp.

   For each sample, with the start and length accepted on the previous sample (1 and 1 after
   creation, so that the first sample is held at start 0):
   1. limit the start s and the length l to 0 ... 1, then s to 0 ... 1 - previous length and l to
      0 ... 1 - previous start (each bound 1 - value in double, narrowed: trenzel_bound), and keep the
      pair for the next sample;
   2. the step: 1 / ((1 / f) * sr) in double, narrowed to 32 bits, 0 for a frequency of 0
      (trenzel_step_exact);
   3. held (run 0, or a length not above 0): the phase becomes s, the outlets give s and 0;
   4. running: the phase, in double, advances by the step and wraps by whole lengths into
      [s, end], end = s + l in 32 bits: down while above the end, then up while below the start
      (trenzel_advance). More passes than TRENZEL_WRAP_PASSES take one step instead (trenzel_reduce),
      and a step of more than TRENZEL_GIANT_STEP lengths from inside the loop goes by its remainder
      (trenzel_giant); the outlets give the phase and (phase - s) / l in double, narrowed.

   trenzel_chunk.h and the headers that it lists compute the same, bit for bit, a chunk of samples at
   a time. */

#ifndef TRENZEL_SAMPLE_H
#define TRENZEL_SAMPLE_H

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "m_pd.h"

/* A wrap that would take more passes than this is done in one step instead (trenzel_reduce), so that
   an infinite phase, a loop too short to move the phase or a step spanning many loop lengths never
   stalls the audio thread. Two passes are the most that a loop alternating between two accepted pairs
   needs; a step of seven eighths of a loop in a loop of one eighth takes seven. */
#define TRENZEL_WRAP_PASSES 8

/* A step of more than this many loop lengths from a phase inside the loop needs more passes than the
   limit: one pass moves the phase by at most two lengths (one length, plus the rounding of a result
   whose unit in the last place may reach the length itself; a length below half of it leaves the
   phase where it is), so the limit's passes move it by less than 2 * TRENZEL_WRAP_PASSES lengths, and
   one length of margin covers the loop itself and the rounding of the advanced phase. */
#define TRENZEL_GIANT_STEP (2.0 * TRENZEL_WRAP_PASSES + 2.0)

/* |v| at and above 2^52: every double is a whole number there. */
#define TRENZEL_WHOLE_FROM 4503599627370496.0

static inline uint32_t trenzel_bits(t_float f)
{
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

static inline t_float trenzel_float(uint32_t u)
{
    t_float f;
    memcpy(&f, &u, sizeof f);
    return f;
}

/* floor(v), without a call into the math library. */
static inline double trenzel_floor(double v)
{
    if (!(fabs(v) < TRENZEL_WHOLE_FROM))
        return v;
    double t = (double)(int64_t)v;
    return t > v ? t - 1.0 : t;
}

/* Beyond the pass limit: move the phase (as it was before any pass) by whole loop lengths in one
   step, floor((phase - start) * (1 / length)) of them, as exactly as double arithmetic allows, and
   keep the rounding inside [start, end]. An infinite phase has no place in the loop; it restarts at
   the loop start, as a held sample would set it. */
static double trenzel_reduce(double phase, double start, double length, double end)
{
    if (isinf(phase))
        return start;
    phase -= trenzel_floor((phase - start) * (1.0 / length)) * length;
    if (phase < start)
        return start;
    if (phase > end)
        return end;
    return phase;
}

/* Whether a step from a phase inside the loop surely goes beyond the pass limit: it spans more than
   TRENZEL_GIANT_STEP lengths. Such a step moves the phase by its remainder after whole loop lengths
   instead (trenzel_giant), which stays as exact as the phase itself however long the step. */
static inline int trenzel_is_giant(double phase, double step, double start, double length, double end)
{
    return phase >= start && phase <= end && fabs(step) <= DBL_MAX &&
        fabs(step) > TRENZEL_GIANT_STEP * length;
}

/* What is left of a step after floor(step * (1 / length)) whole loop lengths, from 0 to about one
   length. */
static inline double trenzel_remainder(double step, double length)
{
    return step - trenzel_floor(step * (1.0 / length)) * length;
}

/* A giant step (trenzel_is_giant), as its remainder: the phase moves up by it, one length down when
   that passes the end, and the rounding is kept inside [start, end]. */
static inline double trenzel_giant(double phase, double remainder, double start, double length,
    double end)
{
    phase += remainder;
    if (phase > end)
        phase -= length;
    if (phase < start)
        return start;
    if (phase > end)
        return end;
    return phase;
}

/* Wrap down while the phase is above the end, then wrap up while it is below the start, one loop
   length a pass; wrap down does not run again after wrap up. trenzel_advance does the first passes
   itself and calls this only when they are not enough. */
__attribute__((cold)) static double trenzel_wrap(double phase, double start, double length,
    double end)
{
    double p = phase;
    int passes = 0;
    while (p > end)
    {
        if (++passes > TRENZEL_WRAP_PASSES)
            return trenzel_reduce(phase, start, length, end);
        p -= length;
    }
    while (p < start)
    {
        if (++passes > TRENZEL_WRAP_PASSES)
            return trenzel_reduce(phase, start, length, end);
        p += length;
    }
    return p;
}

/* A running sample: the phase advanced by the step and wrapped into [start, end]. Up to two passes
   down or one up are made inline (two cover a loop alternating between two accepted pairs), and an
   infinite phase restarts at the start at once, as the reduction would have it; giant steps and
   longer wraps are left to the rare paths. */
static inline double trenzel_advance(double phase, double step, double start, double length, double end)
{
    double advanced = phase + step;
    if (__builtin_expect(advanced > end, 0))
    {
        double down = advanced - length;
        if (down > end)
            down -= length;
        if (!(down > end || down < start))
            return down;
    }
    else if (__builtin_expect(advanced < start, 0))
    {
        double up = advanced + length;
        if (!(up < start))
            return up;
    }
    else
        return advanced;
    if (isinf(advanced))
        return start;
    if (trenzel_is_giant(phase, step, start, length, end))
        return trenzel_giant(phase, trenzel_remainder(step, length), start, length, end);
    return trenzel_wrap(advanced, start, length, end);
}

/* The bound that a value accepted on the previous sample sets for the other one: 1 - value in double,
   narrowed. */
static inline t_float trenzel_bound(t_float previous)
{
    return (t_float)(1.0 - (double)previous);
}

/* The step f / sr, in exactly the double-precision form 1 / ((1 / f) * sr), narrowed to 32 bits. */
__attribute__((cold)) static t_float trenzel_step_exact(t_float f, double sr)
{
    if (f == 0) /* +0 or -0; a NaN does not compare equal */
        return 0;
    return (t_float)(1.0 / ((1.0 / (double)f) * sr));
}

#endif
