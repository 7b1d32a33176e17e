/* trenzel~: a phasor confined to a loop.

   Inlets:  frequency in Hz, run (0 holds), loop start, loop length (all signals).
   Outlets: the phase, wrapped by whole loop lengths into [start, start + length], and the loop
            position (phase - start) / length.

   The phase is carried in double precision; every other step is noted where it is not 32-bit. */

#include <math.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "m_pd.h"

#define TRENZEL_UTILITY_DEFINE
#include "utility.inline"

/* A wrap that would take more passes than this is done in one step instead, so that an infinite phase,
   a loop too short to move the phase or a step spanning many loop lengths never stalls the audio
   thread. Two passes are the most that a loop alternating between two accepted pairs needs. */
#define TRENZEL_WRAP_PASSES 8

static t_class *trenzel_class;

typedef struct _trenzel
{
    t_object x_obj;
    t_float x_f;                  /* frequency while no signal is connected to inlet 1 */
    t_float x_run_f;              /* start values handed to inlets 2 to 4 at creation */
    t_float x_start_f;
    t_float x_length_f;
    t_sample *x_phase_buf;        /* one block for outlet 1, null until prepared */
    t_sample *x_loop_phase_buf;   /* one block for outlet 2, null until prepared */
    t_float x_buf_bytes;          /* size of each scratch vector in bytes, exact up to 2^24 samples */
    t_float x_sr;
    double x_phase;               /* the running phase, in double precision */
    t_float x_prev_start;         /* the start and length accepted on the previous sample */
    t_float x_prev_length;
} t_trenzel;

static void *trenzel_new(void)
{
    t_trenzel *x = (t_trenzel *)pd_new(trenzel_class);
    signalinlet_new(&x->x_obj, x->x_run_f);
    signalinlet_new(&x->x_obj, x->x_start_f);
    signalinlet_new(&x->x_obj, x->x_length_f);
    outlet_new(&x->x_obj, gensym("signal"));
    outlet_new(&x->x_obj, gensym("signal"));
    x->x_f = 0;
    x->x_run_f = 0;
    x->x_start_f = 0;
    x->x_length_f = 0;
    x->x_phase = 0.0;
    /* A previous pair of (1, 1) limits the first sample's start and length to 0, so an object's first
       sample is always held at loop start 0. */
    x->x_prev_start = 1;
    x->x_prev_length = 1;
    x->x_sr = 0;
    x->x_buf_bytes = 0;
    x->x_phase_buf = NULL;
    x->x_loop_phase_buf = NULL;
    return x;
}

static void trenzel_free(t_trenzel *x)
{
    if (x->x_phase_buf)
    {
        free(x->x_phase_buf);
        x->x_phase_buf = NULL;
    }
    if (x->x_loop_phase_buf)
    {
        free(x->x_loop_phase_buf);
        x->x_loop_phase_buf = NULL;
    }
}

/* A phase beyond the pass limit: move it by whole loop lengths in one step, as exactly as double
   arithmetic allows, and keep the rounding inside [start, end]. An infinite phase has no place in the
   loop; it restarts at the loop start, as a held sample would set it. */
static double trenzel_reduce(double phase, double start, double length, double end)
{
    if (isinf(phase))
        return start;
    phase -= floor((phase - start) / length) * length;
    if (phase < start)
        return start;
    if (phase > end)
        return end;
    return phase;
}

/* Wrap down while the phase is above the end, then wrap up while it is below the start, one loop
   length a pass; wrap down does not run again after wrap up. */
static double trenzel_wrap(double phase, double start, double length, double end)
{
    int passes = 0;
    while (phase > end)
    {
        if (++passes > TRENZEL_WRAP_PASSES)
            return trenzel_reduce(phase, start, length, end);
        phase -= length;
    }
    while (phase < start)
    {
        if (++passes > TRENZEL_WRAP_PASSES)
            return trenzel_reduce(phase, start, length, end);
        phase += length;
    }
    return phase;
}

static t_int *trenzel_perform(t_int *w)
{
    const t_sample *in_freq = (const t_sample *)w[1];
    const t_sample *in_run = (const t_sample *)w[2];
    const t_sample *in_start = (const t_sample *)w[3];
    const t_sample *in_length = (const t_sample *)w[4];
    t_sample *out_phase = (t_sample *)w[5];
    t_sample *out_loop = (t_sample *)w[6];
    int n = (int)w[7];
    t_trenzel *x = (t_trenzel *)w[8];
    t_sample *phase_buf = x->x_phase_buf;
    t_sample *loop_buf = x->x_loop_phase_buf;

    /* No scratch vectors (the last preparation ran out of memory): silence until the next one. */
    if (!phase_buf || !loop_buf)
    {
        memset(out_phase, 0, (size_t)n * sizeof(t_sample));
        memset(out_loop, 0, (size_t)n * sizeof(t_sample));
        return w + 9;
    }

    double phase = x->x_phase;
    double sr = x->x_sr;
    t_float prev_start = x->x_prev_start;
    t_float prev_length = x->x_prev_length;
    for (int i = 0; i < n; i++)
    {
        t_float f = in_freq[i];
        t_float run = in_run[i];
        t_float start = Clip(in_start[i], 0.f, 1.f);
        t_float length = Clip(in_length[i], 0.f, 1.f);
        /* Each bound comes from the previous sample's pair: 1 - value in double, then narrowed. */
        start = Clip(start, 0.f, (t_float)(1.0 - (double)prev_length));
        length = Clip(length, 0.f, (t_float)(1.0 - (double)prev_start));
        prev_start = start;
        prev_length = length;
        /* f / sr, in exactly this double-precision form, narrowed to 32 bits. */
        t_float step = f == 0 ? 0.f : (t_float)(1.0 / ((1.0 / (double)f) * sr));
        t_float end = start + length;
        /* Held when the length is not above 0 (NaN included) or run is 0 (a NaN run runs). */
        if (!(length > 0) || run == 0)
        {
            phase = start;
            phase_buf[i] = start;
            loop_buf[i] = 0;
            continue;
        }
        phase += step;
        if (phase > end || phase < start)
            phase = trenzel_wrap(phase, start, length, end);
        phase_buf[i] = (t_sample)phase;
        loop_buf[i] = (t_sample)((phase - start) / length);
    }
    x->x_phase = phase;
    x->x_prev_start = prev_start;
    x->x_prev_length = prev_length;

    /* Outputs are written only now, after every input was read: they may share memory with inputs. */
    memcpy(out_phase, phase_buf, (size_t)x->x_buf_bytes);
    memcpy(out_loop, loop_buf, (size_t)x->x_buf_bytes);
    return w + 9;
}

static void trenzel_dsp(t_trenzel *x, t_signal **sp)
{
    x->x_sr = sp[0]->s_sr;
    x->x_buf_bytes = (t_float)((size_t)sp[0]->s_n * sizeof(t_sample));
    size_t bytes = (size_t)x->x_buf_bytes;
    /* realloc(p, 0) may free p and return null; ask for one sample at least so that null always
       means failure. */
    size_t alloc = bytes ? bytes : sizeof(t_sample);
    t_sample *phase_buf = (t_sample *)realloc(x->x_phase_buf, alloc);
    if (phase_buf)
        x->x_phase_buf = phase_buf;
    t_sample *loop_buf = phase_buf ? (t_sample *)realloc(x->x_loop_phase_buf, alloc) : NULL;
    if (loop_buf)
        x->x_loop_phase_buf = loop_buf;
    if (!phase_buf || !loop_buf)
    {
        /* Out of memory: drop both vectors; the perform routine puts out zeros until a later
           preparation succeeds. */
        trenzel_free(x);
        x->x_buf_bytes = 0;
        pd_error(x, "trenzel~: out of memory for a block of %d samples; output is silent",
            sp[0]->s_n);
    }
    dsp_add(trenzel_perform, 8,
        (t_int)sp[0]->s_vec, (t_int)sp[1]->s_vec, (t_int)sp[2]->s_vec, (t_int)sp[3]->s_vec,
        (t_int)sp[4]->s_vec, (t_int)sp[5]->s_vec, (t_int)sp[0]->s_n, (t_int)x);
}

extern "C" __attribute__((visibility("default"))) void trenzel_tilde_setup(void)
{
    trenzel_class = class_new(gensym("trenzel~"), (t_newmethod)trenzel_new,
        (t_method)trenzel_free, sizeof(t_trenzel), CLASS_DEFAULT, A_NULL, 0);
    /* The main signal inlet on x_f, as CLASS_MAINSIGNALIN declares it; that macro finds the place of
       the field through a null pointer, which is undefined behaviour (clang's UBSan stops on it), so
       the place is taken with offsetof. */
    class_domainsignalin(trenzel_class, (int)offsetof(t_trenzel, x_f));
    /* A_CANT: only the DSP-chain build may call this, never a "dsp" message from a patch. */
    class_addmethod(trenzel_class, (t_method)trenzel_dsp, gensym("dsp"), A_CANT, A_NULL);
    post("trenzel~: phasor with loop points - v1.0 - Halvord");
}
