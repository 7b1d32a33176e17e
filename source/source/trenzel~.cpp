/* trenzel~: a phasor confined to a loop.

   Inlets:  frequency in Hz, run (0 holds), loop start, loop length (all signals).
   Outlets: the phase, wrapped by whole loop lengths into [start, start + length], and the loop
            position (phase - start) / length.

   The phase is carried in double precision; every other step is noted where it is not 32-bit. */

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "m_pd.h"

#define TRENZEL_UTILITY_DEFINE
#include "utility.inline"
#include "trenzel_sample.h"
#include "trenzel_chunk.h"

/* With GCC on x86-64, the perform routine, with everything it calls inline (flatten), is built for
   the baseline and again for AVX2, whose vectors are twice as wide, and the loader picks the one the
   processor runs; IEEE arithmetic gives the same bits in either, and nothing is fused
   (-ffp-contract=off). Clang does not take the two attributes together; it builds the baseline. The
   loader's pick is an ELF indirect function (ifunc), which Windows modules do not have: there the
   AVX2 copy is a function of its own (trenzel_perform_avx2), which the DSP method picks where the
   processor has AVX2. */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(TRENZEL_NO_CLONES)
#ifdef __ELF__
#define TRENZEL_CLONES __attribute__((target_clones("avx2", "default"), flatten))
#else
#define TRENZEL_CLONES __attribute__((flatten))
#define TRENZEL_AVX2_COPY
#endif
#endif
#ifndef TRENZEL_CLONES
#define TRENZEL_CLONES
#endif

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
    int x_direct;                 /* whether the outlets are written directly (see trenzel_dsp) */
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
    x->x_direct = 0;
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

/* Whether two vectors of n samples overlap. */
static inline int trenzel_shares(const t_sample *a, const t_sample *b, int n)
{
    uintptr_t from_a = (uintptr_t)a, from_b = (uintptr_t)b, bytes = (uintptr_t)n * sizeof(t_sample);
    return (from_a < from_b + bytes) & (from_b < from_a + bytes);
}

TRENZEL_CLONES static t_int *trenzel_perform(t_int *w)
{
    const t_sample *in_freq = (const t_sample *)w[1];
    const t_sample *in_run = (const t_sample *)w[2];
    const t_sample *in_start = (const t_sample *)w[3];
    const t_sample *in_length = (const t_sample *)w[4];
    t_sample *out_phase = (t_sample *)w[5];
    t_sample *out_loop = (t_sample *)w[6];
    int n = (int)w[7];
    t_trenzel *x = (t_trenzel *)w[8];

    /* No scratch vectors (the last preparation ran out of memory): silence until the next one. */
    if (!x->x_phase_buf || !x->x_loop_phase_buf)
    {
        memset(out_phase, 0, (size_t)n * sizeof(t_sample));
        memset(out_loop, 0, (size_t)n * sizeof(t_sample));
        return w + 9;
    }

    t_sample *phase_out = x->x_direct ? out_phase : x->x_phase_buf;
    t_sample *loop_out = x->x_direct ? out_loop : x->x_loop_phase_buf;
    trenzel_block(&x->x_phase, &x->x_prev_start, &x->x_prev_length, x->x_sr, in_freq, in_run, in_start,
        in_length, phase_out, loop_out, n);

    /* Through the scratch vectors, the outputs are written only now, after every input was read. */
    if (!x->x_direct)
    {
        memcpy(out_phase, x->x_phase_buf, (size_t)x->x_buf_bytes);
        memcpy(out_loop, x->x_loop_phase_buf, (size_t)x->x_buf_bytes);
    }
    return w + 9;
}

#ifdef TRENZEL_AVX2_COPY
/* The perform routine with everything it calls inline, built for AVX2. */
__attribute__((target("avx2"), flatten)) static t_int *trenzel_perform_avx2(t_int *w)
{
    return trenzel_perform(w);
}
#endif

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
    /* Where an output shares memory with an input or with the other output, each block goes through
       the scratch vectors and is copied out after every input sample was read; otherwise the
       outlets are written directly, which touches half the memory. The vectors stay as they are
       until the next preparation, so this is decided here, once. */
    int n = sp[0]->s_n;
    int direct = !trenzel_shares(sp[4]->s_vec, sp[5]->s_vec, n);
    for (int k = 0; k < 4; k++)
        if (trenzel_shares(sp[4]->s_vec, sp[k]->s_vec, n) ||
            trenzel_shares(sp[5]->s_vec, sp[k]->s_vec, n))
            direct = 0;
    x->x_direct = direct;
    t_perfroutine perform = trenzel_perform;
#ifdef TRENZEL_AVX2_COPY
    if (__builtin_cpu_supports("avx2"))
        perform = trenzel_perform_avx2;
#endif
    dsp_add(perform, 8,
        (t_int)sp[0]->s_vec, (t_int)sp[1]->s_vec, (t_int)sp[2]->s_vec, (t_int)sp[3]->s_vec,
        (t_int)sp[4]->s_vec, (t_int)sp[5]->s_vec, (t_int)sp[0]->s_n, (t_int)x);
}

extern "C" UTILITY_EXPORT void trenzel_tilde_setup(void)
{
    trenzel_class = class_new(gensym("trenzel~"), (t_newmethod)trenzel_new,
        (t_method)trenzel_free, sizeof(t_trenzel), CLASS_DEFAULT, A_NULL, 0);
    /* A Pd whose floats are 64-bit gives no class to a module built for 32-bit ones (it says so
       itself): then nothing more is asked of it, and no banner is printed. */
    if (!trenzel_class)
        return;
    /* The main signal inlet on x_f, as CLASS_MAINSIGNALIN declares it; that macro finds the place of
       the field through a null pointer, which is undefined behaviour (clang's UBSan stops on it), so
       the place is taken with offsetof. */
    class_domainsignalin(trenzel_class, (int)offsetof(t_trenzel, x_f));
    /* A_CANT: only the DSP-chain build may call this, never a "dsp" message from a patch. */
    class_addmethod(trenzel_class, (t_method)trenzel_dsp, gensym("dsp"), A_CANT, A_NULL);
    post("trenzel~: phasor with loop points - v1.0 - Halvord");
}
