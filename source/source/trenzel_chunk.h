/* trenzel_chunk.h: the trenzel~ kernel a chunk of samples at a time. Included only by trenzel~.cpp,
   after trenzel_sample.h, whose per-sample steps every pass computes bit for bit. Each pass opens
   with what it assumes and why its result is the same. The passes, in the order of the steps they
   take:
   - trenzel_inputs.h: the accepted pairs (trenzel_limits), the steps (trenzel_steps) and the held
     samples (trenzel_holds), which assume nothing;
   - trenzel_phases.h: the phases, in the general passes, which assume nothing (trenzel_phases or,
     where holds come and go, trenzel_phases_from_holds);
   - trenzel_outlets.h: the outlets (trenzel_outlets, which assumes nothing, and the faster
     trenzel_outlets_steady for one length);
   - trenzel_ramps.h: the faster passes for a loop that stays or slides, or two loops that alternate;
   - trenzel_exact.h: the tools that they share.
   trenzel_block, below, gives each chunk to the first of them whose conditions it meets. */

#ifndef TRENZEL_CHUNK_H
#define TRENZEL_CHUNK_H

#include <stdint.h>

#include "m_pd.h"
#include "utility.inline"
#include "trenzel_sample.h"
#include "trenzel_exact.h"
#include "trenzel_inputs.h"
#include "trenzel_phases.h"
#include "trenzel_outlets.h"
#include "trenzel_ramps.h"

/* Where at least one running sample in this many follows a held one, the phases go by
   trenzel_phases_from_holds. */
#define TRENZEL_SEEDS_FROM 8

/* One block of n samples: the phase and the accepted pair carried in from the block before (and
   out to the next one), the sample rate sr, the four inputs and the two outputs, each of which
   shares no memory with the inputs or is exactly one of them: every chunk reads all its input
   samples before it writes its outputs, and writes no others. Each chunk takes the first of the
   passes whose conditions it meets. */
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
            int have_steps = 0; /* c.step holds the chunk's steps */
            if (run_length_constant)
            {
                if (freq_constant)
                    c.step[0] = trenzel_step(in_freq[i], sr, inv_sr);
                else
                {
                    trenzel_steps(in_freq + i, m, 0, sr, inv_sr, &c);
                    have_steps = 1;
                }
            }
            if (run_length_constant &&
                trenzel_sliding(phase, freq_constant, in_run[i], in_start + i, in_length[i], m,
                    &prev_start, &prev_length, &c, offset))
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
                if (!have_steps)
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
