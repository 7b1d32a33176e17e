/* trenzel_sample.h: the trenzel~ kernel, plainly, one sample at a time. Included only by the kernel's
   other headers. This is the definition: the fast passes of trenzel_fast.h give the same bits, and
   every chunk that none of them can prove goes through trenzel_sample, one sample after the other.

   For each sample, with the start and length accepted on the previous sample (1 and 1 after
   creation, so that the first sample is held at start 0):
   1. limits: the start s and the length l to 0 ... 1, then s to 0 ... 1 - previous length and l to
      0 ... 1 - previous start (each bound 1 - value in double, narrowed: trenzel_bound); the pair is
      kept for the next sample;
   2. the step: 1 / ((1 / f) * sr) in double, narrowed to 32 bits, 0 for a frequency of 0
      (trenzel_step_exact);
   3. the end: s + l in 32 bits;
   4. held (run 0, or a length not above 0): the phase becomes s, the outlets give s and 0;
   5. running: the phase, in double, advances by the step and wraps by whole lengths into [s, end]:
      down while above the end, then up while below the start (trenzel_advance); more passes than
      TRENZEL_WRAP_PASSES take one step instead (trenzel_reduce), and a step of more than
      TRENZEL_GIANT_STEP lengths from inside the loop goes by its remainder (trenzel_giant);
   6. the outlets: the phase and (phase - s) / l in double, narrowed. */

#ifndef TRENZEL_SAMPLE_H
#define TRENZEL_SAMPLE_H

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "m_pd.h"
#include "utility.inline"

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

/* 2^52: from here up in magnitude every double is a whole number. */
#define TRENZEL_TWO_52 4503599627370496.0

static inline uint32_t trenzel_float_to_bits(t_float f)
{
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

static inline t_float trenzel_bits_to_float(uint32_t u)
{
    t_float f;
    memcpy(&f, &u, sizeof f);
    return f;
}

static inline uint64_t trenzel_double_to_bits(double v)
{
    uint64_t u;
    memcpy(&u, &v, sizeof u);
    return u;
}

/* floor(v), without a call into the math library. */
static inline double trenzel_floor(double v)
{
    if (!(fabs(v) < TRENZEL_TWO_52))
        return v;
    double t = (double)(int64_t)v;
    return t > v ? t - 1.0 : t;
}

/* The bound that a value accepted on the previous sample sets for the other one: 1 - value in double,
   narrowed. */
static inline t_float trenzel_bound(t_float previous)
{
    return (t_float)(1.0 - (double)previous);
}

/* The step f / sr, in exactly the double-precision form 1 / ((1 / f) * sr), narrowed to 32 bits. */
static t_float trenzel_step_exact(t_float f, double sr)
{
    if (f == 0) /* +0 or -0; a NaN does not compare equal */
        return 0;
    return (t_float)(1.0 / ((1.0 / (double)f) * sr));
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

/* What is left of a step after floor(step * (1 / length)) whole loop lengths, from 0 to about one
   length. */
static inline double trenzel_remainder(double step, double length)
{
    return step - trenzel_floor(step * (1.0 / length)) * length;
}

/* A giant step, as its remainder: the phase moves up by it, one length down where that passes the
   end, and the rounding is kept inside [start, end]. */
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

/* The wraps of an advanced phase: down while above the end, then up while below the start, one loop
   length a pass, at most TRENZEL_WRAP_PASSES passes in all; wrap down does not run again after wrap
   up. */
static double trenzel_wrap(double advanced, double start, double length, double end)
{
    double p = advanced;
    int passes = 0;
    while (p > end)
    {
        if (++passes > TRENZEL_WRAP_PASSES)
            return trenzel_reduce(advanced, start, length, end);
        p -= length;
    }
    while (p < start)
    {
        if (++passes > TRENZEL_WRAP_PASSES)
            return trenzel_reduce(advanced, start, length, end);
        p += length;
    }
    return p;
}

/* The rest of step 5, where trenzel_advance's commonest wraps do not settle the phase: an infinite
   phase restarts at the start, as trenzel_reduce would have it; a giant step goes by its remainder;
   the others take the passes. */
__attribute__((cold)) static double trenzel_wrap_rare(double phase, double step,
    double start, double length, double end)
{
    double advanced = phase + step;
    if (isinf(advanced))
        return start;
    /* A giant step: from inside the loop, a finite step of more than TRENZEL_GIANT_STEP lengths,
       which would surely take more passes than the limit. */
    if (phase >= start && phase <= end && fabs(step) <= DBL_MAX &&
        fabs(step) > TRENZEL_GIANT_STEP * length)
        return trenzel_giant(phase, trenzel_remainder(step, length), start, length, end);
    return trenzel_wrap(advanced, start, length, end);
}

/* A running sample: the phase advanced by the step and wrapped into [start, end] (step 5). The
   commonest wraps, up to two passes down or one up, are made here, and trenzel_wrap_rare takes the
   others. */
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
        return advanced; /* a NaN phase too: its comparisons fail */
    return trenzel_wrap_rare(phase, step, start, length, end);
}

/* Step 1: the pair accepted on a sample, from its inputs and the pair accepted on the sample before
   (which it replaces). */
static inline void trenzel_limit_pair(t_float *start, t_float *length, t_sample start_in,
    t_sample length_in)
{
    t_float s = Clip(Clip(start_in, 0.f, 1.f), 0.f, trenzel_bound(*length));
    t_float l = Clip(Clip(length_in, 0.f, 1.f), 0.f, trenzel_bound(*start));
    *start = s;
    *length = l;
}

/* Steps 3 to 5 of one sample, its pair accepted (s, l) and its step found (trenzel_step_exact, or a
   faster form that gives its bits), held or not (step 4: run 0, or a length not above 0): the phase
   from the phase before. */
static inline double trenzel_sample_phase(double phase, t_float s, t_float l, double step, int held)
{
    if (held)
        return s;
    return trenzel_advance(phase, step, s, l, (double)(s + l));
}

/* Step 6 of one sample: the outlets from its phase and pair, the start and 0 where held. */
static inline void trenzel_sample_outlets(double phase, t_float s, t_float l, int held,
    t_sample *phase_out, t_sample *loop_out)
{
    t_sample loop = (t_sample)((phase - (double)s) / (double)l);
    *phase_out = held ? s : (t_sample)phase;
    *loop_out = held ? 0 : loop;
}

#endif
