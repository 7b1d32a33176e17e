/* trenzel~: a phasor confined to a loop.

   Inlets:  frequency in Hz, run (0 holds), loop start, loop length (all signals).
   Outlets: the phase, wrapped by whole loop lengths into [start, start + length], and the loop
            position (phase - start) / length.

   The phase is carried in double precision; every other step is noted where it is not 32-bit.

   In Pd 0.54 and later every inlet takes a multichannel signal: the outlets carry as many channels as
   the widest input, channel i reads channel i mod c of an input of c channels, and each channel is a
   loop of its own, bit for bit what a one-channel object gives with that channel's inputs. */

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "m_pd.h"

#ifdef _WIN32
#include <windows.h>
#endif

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

/* The module is built against Pd 0.53's m_pd.h and finds the multichannel API of Pd 0.54 and later
   when it loads (trenzel_tilde_setup). What it uses of that API is named here. */
#define TRENZEL_CLASS_MULTICHANNEL 0x10 /* Pd 0.54's CLASS_MULTICHANNEL */
#define TRENZEL_MULTICHANNEL_MINOR 54   /* the first Pd 0.x with multichannel signals */
typedef void (*t_trenzel_setmultiout)(t_signal **sig, int nchans);

/* The leading fields of t_signal as Pd 0.54 and later lay them out: s_n, s_vec and s_sr where 0.53
   has them, then the channel count where 0.53 keeps s_refcount. Read only where the multichannel API
   was found. */
typedef struct _trenzel_signal054
{
    int s_length;
    t_sample *s_vec;
    t_float s_sr;
    int s_nchans;
} t_trenzel_signal054;

/* signal_setmultiout of the running Pd; null where Pd has no multichannel signals. */
static t_trenzel_setmultiout trenzel_setmultiout;

/* The state of one channel's loop beyond the first, whose state is the record's own. */
typedef struct _trenzel_channel
{
    double c_phase;
    t_float c_prev_start;
    t_float c_prev_length;
} t_trenzel_channel;

typedef struct _trenzel
{
    t_object x_obj;
    t_float x_f;                  /* frequency while no signal is connected to inlet 1 */
    t_float x_run_f;              /* start values handed to inlets 2 to 4 at creation */
    t_float x_start_f;
    t_float x_length_f;
    t_sample *x_phase_buf;        /* all channels' block for outlet 1, null until prepared */
    t_sample *x_loop_phase_buf;   /* all channels' block for outlet 2, null until prepared */
    t_float x_buf_bytes;          /* size of each scratch vector in bytes, exact up to 2^24 samples */
    t_float x_sr;
    double x_phase;               /* channel 1's running phase, in double precision */
    t_float x_prev_start;         /* the start and length that channel 1 accepted on the previous */
    t_float x_prev_length;        /* sample */
    int x_direct;                 /* whether the outlets are written directly (see trenzel_dsp) */
    int x_nchans;                 /* channels of the outlets, 1 in a Pd without multichannel signals */
    int x_in_chans[4];            /* channels of each input */
    t_trenzel_channel *x_channels; /* the states of channels 2 to x_nchans; null for one channel */
} t_trenzel;

/* A new loop's state. A previous pair of (1, 1) limits the first sample's start and length to 0, so a
   loop's first sample is always held at loop start 0. */
#define TRENZEL_NEW_PHASE 0.0
#define TRENZEL_NEW_PREV 1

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
    x->x_phase = TRENZEL_NEW_PHASE;
    x->x_prev_start = TRENZEL_NEW_PREV;
    x->x_prev_length = TRENZEL_NEW_PREV;
    x->x_sr = 0;
    x->x_buf_bytes = 0;
    x->x_phase_buf = NULL;
    x->x_loop_phase_buf = NULL;
    x->x_direct = 0;
    x->x_nchans = 1;
    for (int k = 0; k < 4; k++)
        x->x_in_chans[k] = 1;
    x->x_channels = NULL;
    return x;
}

/* Releases both scratch vectors. */
static void trenzel_free_buffers(t_trenzel *x)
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

/* Releases the states of the channels beyond the first. */
static void trenzel_free_channels(t_trenzel *x)
{
    if (x->x_channels)
    {
        free(x->x_channels);
        x->x_channels = NULL;
    }
    x->x_nchans = 1;
}

static void trenzel_free(t_trenzel *x)
{
    trenzel_free_buffers(x);
    trenzel_free_channels(x);
}

/* Whether a vector of na samples and one of nb samples overlap. */
static inline int trenzel_shares(const t_sample *a, size_t na, const t_sample *b, size_t nb)
{
    uintptr_t from_a = (uintptr_t)a, from_b = (uintptr_t)b;
    uintptr_t bytes_a = (uintptr_t)na * sizeof(t_sample), bytes_b = (uintptr_t)nb * sizeof(t_sample);
    return (from_a < from_b + bytes_b) & (from_b < from_a + bytes_a);
}

/* The vector that channel c reads of an input of chans channels: its channel c mod chans. */
static inline const t_sample *trenzel_input(const t_sample *in, int chans, int c, int n)
{
    /* Most inputs are as wide as the outlets, or one channel: no division for them. */
    int from = c < chans ? c : chans == 1 ? 0 : c % chans;
    return in + (size_t)from * (size_t)n;
}

/* One block of nchans channels; the perform routines below. */
static inline t_int *trenzel_run(t_int *w, int nchans)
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
        size_t bytes = (size_t)n * (size_t)nchans * sizeof(t_sample);
        memset(out_phase, 0, bytes);
        memset(out_loop, 0, bytes);
        return w + 9;
    }

    t_sample *phase_out = x->x_direct ? out_phase : x->x_phase_buf;
    t_sample *loop_out = x->x_direct ? out_loop : x->x_loop_phase_buf;
    for (int c = 0; c < nchans; c++)
    {
        /* The first channel's state is the record's own; the others' are in x_channels. */
        double *phase = c ? &x->x_channels[c - 1].c_phase : &x->x_phase;
        t_float *prev_start = c ? &x->x_channels[c - 1].c_prev_start : &x->x_prev_start;
        t_float *prev_length = c ? &x->x_channels[c - 1].c_prev_length : &x->x_prev_length;
        size_t at = (size_t)c * (size_t)n;
        trenzel_block(phase, prev_start, prev_length, x->x_sr,
            trenzel_input(in_freq, x->x_in_chans[0], c, n), trenzel_input(in_run, x->x_in_chans[1], c, n),
            trenzel_input(in_start, x->x_in_chans[2], c, n),
            trenzel_input(in_length, x->x_in_chans[3], c, n), phase_out + at, loop_out + at, n);
    }

    /* Through the scratch vectors, the outputs are written only now, after every input was read. */
    if (!x->x_direct)
    {
        memcpy(out_phase, x->x_phase_buf, (size_t)x->x_buf_bytes);
        memcpy(out_loop, x->x_loop_phase_buf, (size_t)x->x_buf_bytes);
    }
    return w + 9;
}

/* The perform routine of one channel, where the channel loop folds away (a loop of unknown count
   costs a one-channel block about a tenth more), and that of many. The DSP method picks one. */
TRENZEL_CLONES static t_int *trenzel_perform(t_int *w)
{
    return trenzel_run(w, 1);
}

TRENZEL_CLONES static t_int *trenzel_perform_channels(t_int *w)
{
    return trenzel_run(w, ((t_trenzel *)w[8])->x_nchans);
}

#ifdef TRENZEL_AVX2_COPY
/* The perform routines with everything they call inline, built for AVX2. */
__attribute__((target("avx2"), flatten)) static t_int *trenzel_perform_avx2(t_int *w)
{
    return trenzel_perform(w);
}

__attribute__((target("avx2"), flatten)) static t_int *trenzel_perform_channels_avx2(t_int *w)
{
    return trenzel_perform_channels(w);
}
#endif

/* The channels of a signal, from t_signal's fields as Pd 0.54 and later lay them out. */
static int trenzel_signal_channels(const t_signal *s)
{
    int nchans;
    memcpy(&nchans, (const char *)s + offsetof(t_trenzel_signal054, s_nchans), sizeof nchans);
    return nchans;
}

/* Sizes the channels' states to nchans channels: the channels that stay keep their state, those added
   start as a new object's loop, those dropped are forgotten. One channel keeps its state in the record
   alone. Returns 0, with the states as they were, where memory for more channels runs out; fewer
   channels always succeed (where realloc cannot shrink the states, they keep their room). */
static int trenzel_resize_channels(t_trenzel *x, int nchans)
{
    if (nchans == 1)
    {
        trenzel_free_channels(x);
        return 1;
    }
    if (nchans == x->x_nchans)
        return 1;
    t_trenzel_channel *channels =
        (t_trenzel_channel *)realloc(x->x_channels, (size_t)(nchans - 1) * sizeof(t_trenzel_channel));
    if (!channels && nchans < x->x_nchans)
        channels = x->x_channels;
    if (!channels)
        return 0;
    for (int c = x->x_nchans; c < nchans; c++)
    {
        channels[c - 1].c_phase = TRENZEL_NEW_PHASE;
        channels[c - 1].c_prev_start = TRENZEL_NEW_PREV;
        channels[c - 1].c_prev_length = TRENZEL_NEW_PREV;
    }
    x->x_channels = channels;
    x->x_nchans = nchans;
    return 1;
}

/* Sizes both scratch vectors to nchans blocks of n samples. Returns 0, with neither vector, where
   memory runs out. */
static int trenzel_resize_buffers(t_trenzel *x, int n, int nchans)
{
    x->x_buf_bytes = (t_float)((size_t)n * (size_t)nchans * sizeof(t_sample));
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
    if (phase_buf && loop_buf)
        return 1;
    trenzel_free_buffers(x);
    x->x_buf_bytes = 0;
    return 0;
}

/* Whether output vector out, of nchans blocks of n samples, may be written while input vector in, of
   in_chans blocks, is read: where they share no memory, or where they are one vector of as many
   channels (as Pd gives an output the buffer of an input that nothing else reads). The kernel reads
   every input sample of a chunk of one channel before it writes that chunk's outputs, and writes no
   other sample, so an output that is exactly an input overwrites only what has been read. */
static int trenzel_may_write_over(const t_sample *out, int nchans, const t_sample *in, int in_chans,
    int n)
{
    if (out == in && in_chans == nchans)
        return 1;
    return !trenzel_shares(out, (size_t)n * (size_t)nchans, in, (size_t)n * (size_t)in_chans);
}

/* Where an output overlaps the other output, or overlaps an input without being exactly it, each block
   goes through the scratch vectors and is copied out after every input sample was read; otherwise the
   outlets are written directly, which touches half the memory. The vectors stay as they are until the
   next preparation, so this is decided there, once, over every channel of each. */
static int trenzel_writes_directly(t_signal **sp, int n, int nchans, const int in_chans[4])
{
    size_t samples = (size_t)n * (size_t)nchans;
    int direct = !trenzel_shares(sp[4]->s_vec, samples, sp[5]->s_vec, samples);
    for (int k = 0; k < 4; k++)
        direct &= trenzel_may_write_over(sp[4]->s_vec, nchans, sp[k]->s_vec, in_chans[k], n) &
            trenzel_may_write_over(sp[5]->s_vec, nchans, sp[k]->s_vec, in_chans[k], n);
    return direct;
}

static void trenzel_dsp(t_trenzel *x, t_signal **sp)
{
    int n = sp[0]->s_n;
    int in_chans[4] = {1, 1, 1, 1};
    int nchans = 1, readable = 1;
    if (trenzel_setmultiout)
    {
        /* Pd leaves the outputs of a multichannel class to the class: they are made here, as wide as
           the widest input, whatever happens next. An input of no channels has nothing to read: the
           outlets are then silent. */
        for (int k = 0; k < 4; k++)
        {
            in_chans[k] = trenzel_signal_channels(sp[k]);
            readable &= in_chans[k] >= 1;
            if (in_chans[k] > nchans)
                nchans = in_chans[k];
        }
        trenzel_setmultiout(&sp[4], nchans);
        trenzel_setmultiout(&sp[5], nchans);
    }
    size_t samples = (size_t)n * (size_t)nchans; /* of each output, every channel */
    if (!readable)
    {
        dsp_add_zero(sp[4]->s_vec, (int)samples);
        dsp_add_zero(sp[5]->s_vec, (int)samples);
        return;
    }

    x->x_sr = sp[0]->s_sr;
    if (!trenzel_resize_channels(x, nchans) || !trenzel_resize_buffers(x, n, nchans))
    {
        if (nchans == 1)
            pd_error(x, "trenzel~: out of memory for a block of %d samples; output is silent", n);
        else
            pd_error(x, "trenzel~: out of memory for %d channels of %d samples; output is silent",
                nchans, n);
        /* Without multichannel signals the perform routine puts out zeros until a later preparation
           succeeds (it finds no scratch vectors); with them, the outputs made above are zeroed. */
        if (trenzel_setmultiout)
        {
            trenzel_free_buffers(x);
            x->x_buf_bytes = 0;
            dsp_add_zero(sp[4]->s_vec, (int)samples);
            dsp_add_zero(sp[5]->s_vec, (int)samples);
            return;
        }
    }
    for (int k = 0; k < 4; k++)
        x->x_in_chans[k] = in_chans[k];
    x->x_direct = trenzel_writes_directly(sp, n, nchans, in_chans);
    t_perfroutine perform = nchans == 1 ? trenzel_perform : trenzel_perform_channels;
#ifdef TRENZEL_AVX2_COPY
    if (__builtin_cpu_supports("avx2"))
        perform = nchans == 1 ? trenzel_perform_avx2 : trenzel_perform_channels_avx2;
#endif
    dsp_add(perform, 8,
        (t_int)sp[0]->s_vec, (t_int)sp[1]->s_vec, (t_int)sp[2]->s_vec, (t_int)sp[3]->s_vec,
        (t_int)sp[4]->s_vec, (t_int)sp[5]->s_vec, (t_int)n, (t_int)x);
}

/* signal_setmultiout where the running Pd has it, else null: on ELF a weak reference, which the loader
   leaves null where Pd lacks the symbol; on Windows looked up in pd.dll, which holds Pd's API. */
#if defined(_WIN32)
static t_trenzel_setmultiout trenzel_find_setmultiout(void)
{
    HMODULE pd = GetModuleHandleA("pd.dll");
    return pd ? (t_trenzel_setmultiout)(void (*)(void))GetProcAddress(pd, "signal_setmultiout") : NULL;
}
#elif defined(__ELF__)
extern "C" void signal_setmultiout(t_signal **sig, int nchans) __attribute__((weak));
static t_trenzel_setmultiout trenzel_find_setmultiout(void)
{
    return signal_setmultiout;
}
#else
static t_trenzel_setmultiout trenzel_find_setmultiout(void)
{
    return NULL;
}
#endif

extern "C" UTILITY_EXPORT void trenzel_tilde_setup(void)
{
    /* Multichannel signals where Pd is 0.54 or later and has signal_setmultiout; otherwise the class
       is registered as for Pd 0.53, and every signal has one channel. */
    int major = 0, minor = 0, bugfix = 0;
    sys_getversion(&major, &minor, &bugfix);
    t_trenzel_setmultiout setmultiout = trenzel_find_setmultiout();
    if (setmultiout && (major > 0 || minor >= TRENZEL_MULTICHANNEL_MINOR))
        trenzel_setmultiout = setmultiout;
    trenzel_class = class_new(gensym("trenzel~"), (t_newmethod)trenzel_new,
        (t_method)trenzel_free, sizeof(t_trenzel),
        trenzel_setmultiout ? TRENZEL_CLASS_MULTICHANNEL : CLASS_DEFAULT, A_NULL, 0);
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
