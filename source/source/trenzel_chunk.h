/* trenzel_chunk.h: the trenzel~ kernel's entry, trenzel_block, which takes a block in chunks of
   TRENZEL_CHUNK samples and routes each one, in one place, to the fast passes (trenzel_fast.h,
   trenzel_general.h) or to the plain loop of trenzel_sample.h, whose bits they all give. Included
   only by trenzel~.cpp. */

#ifndef TRENZEL_CHUNK_H
#define TRENZEL_CHUNK_H

#include "trenzel_general.h"

/* The accepted pairs of m samples one after the other (step 1), from the pair before. */
static void trenzel_pairs_in_order(const t_sample *in_start, const t_sample *in_length, int m,
    t_float prev_start, t_float prev_length, struct trenzel_chunk *c)
{
    for (int j = 0; j < m; j++)
    {
        trenzel_limit_pair(&prev_start, &prev_length, in_start[j], in_length[j]);
        c->start[j] = prev_start;
        c->length[j] = prev_length;
    }
}

/* The plain loop: steps 3 to 5 of m samples from their pairs, steps and holds, one after the other,
   then their outlets (step 6) side by side. */
static double trenzel_plain(double phase, struct trenzel_chunk *c, int m, t_sample *phase_out,
    t_sample *loop_out)
{
    for (int j = 0; j < m; j++)
        c->phase[j] = phase = trenzel_sample_phase(phase, c->start[j], c->length[j], c->step[j],
            c->held[j] != 0);
    trenzel_outlets(c, m, phase_out, loop_out);
    return phase;
}

/* One block of n samples: the phase and the accepted pair carried in from the block before (and
   out to the next one), the sample rate sr, the four inputs and the two outputs, each of which
   shares no memory with the inputs or is exactly one of them: every chunk reads all its input
   samples before it writes its outputs, and writes no others. Each chunk is routed here, in one
   place. The steps first; then:
   1. constant run, start and length, settled and running, in a loop that stays: trenzel_steady;
   otherwise the accepted pairs (trenzel_pairs, or one after the other where its guesses fail), and
   2. where the length input stays, the phases where every sum is exact (trenzel_general);
   3. where it moves, or trenzel_general declines: the plain loop. */
static inline void trenzel_block(double *phase_io, t_float *prev_start_io, t_float *prev_length_io,
    double sr, const t_sample *in_freq, const t_sample *in_run, const t_sample *in_start,
    const t_sample *in_length, t_sample *phase_out, t_sample *loop_out, int n)
{
    double phase = *phase_io, inv_sr = 1.0 / sr;
    t_float prev_start = *prev_start_io, prev_length = *prev_length_io;
    struct trenzel_chunk c;
    for (int i = 0; i < n; i += TRENZEL_CHUNK)
    {
        int m = n - i < TRENZEL_CHUNK ? n - i : TRENZEL_CHUNK, freq_constant, length_constant;
        const t_sample *run = in_run + i, *start = in_start + i, *length = in_length + i;
        int constant = trenzel_constant(in_freq + i, run, start, length, m, &freq_constant,
            &length_constant);
        trenzel_steps(in_freq + i, m, freq_constant, sr, inv_sr, &c);
        t_float s0, l0;
        if (constant && trenzel_settled(start[0], length[0], prev_start, prev_length, &s0, &l0) &&
            l0 > 0 && run[0] != 0 && trenzel_steady(phase, m, s0, l0, freq_constant, &c))
        {
            TRENZEL_COUNT(TRENZEL_WAY_STEADY);
            trenzel_outlets_steady(c.phase, m, s0, l0, phase_out + i, loop_out + i);
            phase = c.phase[m - 1];
            prev_start = s0;
            prev_length = l0;
            continue;
        }
        if (freq_constant)
            trenzel_spread_step(m, &c);
        if (!trenzel_pairs(start, length, m, constant, prev_start, prev_length, &c))
        {
            TRENZEL_COUNT(TRENZEL_WAY_PAIRS_IN_ORDER);
            trenzel_pairs_in_order(start, length, m, prev_start, prev_length, &c);
        }
        int held = trenzel_holds(run, m, &c);
        if (length_constant && trenzel_general(phase, m, freq_constant, held, &c))
        {
            TRENZEL_COUNT(TRENZEL_WAY_GENERAL);
            trenzel_outlets(&c, m, phase_out + i, loop_out + i);
            phase = c.phase[m - 1];
        }
        else
        {
            TRENZEL_COUNT(TRENZEL_WAY_PLAIN);
            phase = trenzel_plain(phase, &c, m, phase_out + i, loop_out + i);
        }
        prev_start = c.start[m - 1];
        prev_length = c.length[m - 1];
    }
    *phase_io = phase;
    *prev_start_io = prev_start;
    *prev_length_io = prev_length;
}

#endif
