/* trenzel~: a phasor confined to a loop.

   Inlets:  frequency in Hz, run (0 holds), loop start, loop length (all signals).
   Outlets: the phase, wrapped by whole loop lengths into [start, start + length], and the loop
            position (phase - start) / length.

   The phase is carried in double precision; every other step is noted where it is not 32-bit. */

#include <float.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "m_pd.h"

#define TRENZEL_UTILITY_DEFINE
#include "utility.inline"

/* A wrap that would take more passes than this is done in one step instead (trenzel_reduce), so that
   an infinite phase, a loop too short to move the phase or a step spanning many loop lengths never
   stalls the audio thread. Two passes are the most that a loop alternating between two accepted pairs
   needs; a step of seven eighths of a loop in a loop of one eighth takes seven. */
#define TRENZEL_WRAP_PASSES 8

/* One pass moves the phase by at most two loop lengths (one length, plus the rounding of a result
   whose unit in the last place may reach the length itself; a length below half of it leaves the phase
   where it is). So a phase more than 2 * TRENZEL_WRAP_PASSES lengths outside the loop needs more
   passes than the limit, and goes to the reduction at once; the estimate of that distance, made with
   the reciprocal of the length, is within a few units in the last place, so one length of margin is
   plenty. Nearer phases run the passes, up to the limit. */
#define TRENZEL_SURELY_BEYOND (2.0 * TRENZEL_WRAP_PASSES + 1.0)

/* |v| at and above 2^52: every double is a whole number there. */
#define TRENZEL_WHOLE_FROM 4503599627370496.0

/* 2^-125: from here up, a quotient of two floats is never near a point halfway between two floats
   (see trenzel_step). */
#define TRENZEL_STEP_PRODUCT_MIN 2.350988701644575e-38

/* Samples per pass of a ramp through a settled loop (trenzel_ramp): small enough that one pass's
   divisions overlap with the next pass's phases, large enough to keep the passes' overhead low. */
#define TRENZEL_CHUNK 32
/* 2^-50: eight times the largest rounding error of a double relative to its magnitude (2^-53). */
#define TRENZEL_SLACK 8.8817841970012523e-16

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

static inline uint32_t trenzel_bits(const t_sample *p)
{
    uint32_t u;
    memcpy(&u, p, sizeof u);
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
static double trenzel_reduce(double phase, double start, double length, double end, double recip)
{
    if (isinf(phase))
        return start;
    phase -= trenzel_floor((phase - start) * recip) * length;
    if (phase < start)
        return start;
    if (phase > end)
        return end;
    return phase;
}

/* The reciprocal of the loop length, for the estimate and the reduction, computed once per length. */
struct trenzel_recip
{
    double length;
    double recip;
};

/* Wrap down while the phase is above the end, then wrap up while it is below the start, one loop
   length a pass; wrap down does not run again after wrap up. The perform routine does the first pass
   itself and calls this only when one pass is not enough. */
__attribute__((noinline, cold)) static double trenzel_wrap(double phase, double start, double length,
    double end, struct trenzel_recip *r)
{
    if (r->length != length)
    {
        r->length = length;
        r->recip = 1.0 / length;
    }
    double outside = phase > end ? (phase - end) * r->recip : (start - phase) * r->recip;
    if (outside > TRENZEL_SURELY_BEYOND)
        return trenzel_reduce(phase, start, length, end, r->recip);
    double p = phase;
    int passes = 0;
    while (p > end)
    {
        if (++passes > TRENZEL_WRAP_PASSES)
            return trenzel_reduce(phase, start, length, end, r->recip);
        p -= length;
    }
    while (p < start)
    {
        if (++passes > TRENZEL_WRAP_PASSES)
            return trenzel_reduce(phase, start, length, end, r->recip);
        p += length;
    }
    return p;
}

/* The step f / sr, in exactly the double-precision form 1 / ((1 / f) * sr), narrowed to 32 bits. */
__attribute__((noinline, cold)) static t_float trenzel_step_exact(t_float f, double sr)
{
    if (f == 0) /* +0 or -0; a NaN does not compare equal */
        return 0;
    return (t_float)(1.0 / ((1.0 / (double)f) * sr));
}

/* The step from one multiplication by 1 / sr (computed once per block) narrows to the same float as
   the exact form whenever it is at least 2^-125 in magnitude and finite. f / sr lies more than 2^-49
   (relative) away from every point halfway between two normal floats: such a point has 25 significant
   bits, f and sr have 24, so f / sr never equals it and misses it by at least one unit in a product of
   a 24-bit and a 25-bit integer. The product, rounded twice, and the exact form, rounded three times,
   are both within 3.01 * 2^-53 of f / sr, so they cannot fall on different sides of such a point.
   Smaller quotients can be exactly halfway between two subnormal floats, and zero, infinite or NaN
   ones (a frequency of 0, an infinite or NaN input, a sample rate of 0) need the exact form as well. */
static inline int trenzel_product_narrows_alike(double q)
{
    double m = fabs(q);
    return (m >= TRENZEL_STEP_PRODUCT_MIN) & (m <= DBL_MAX);
}

static inline t_float trenzel_step(t_float f, double sr, double inv_sr)
{
    double q = (double)f * inv_sr;
    return trenzel_product_narrows_alike(q) ? (t_float)q : trenzel_step_exact(f, sr);
}

/* What the perform routine carries from sample to sample, in locals for the whole block. */
struct trenzel_state
{
    double phase;
    double sr;
    double inv_sr;
    /* The accepted pair, and what follows from it. The pair is limited anew only when the start or
       length input changes or the last limiting changed the pair: otherwise the same inputs against
       the same pair would give the same pair again. */
    t_float start;
    t_float length;
    uint32_t raw_start;
    uint32_t raw_length;
    uint32_t unsettled;
    int length_holds;
    double start_d;
    double length_d;
    double end_d;
    /* The step, computed anew only when the frequency's bit pattern changes. */
    uint32_t freq_bits;
    double step;
    struct trenzel_recip recip;
    t_sample *phase_buf;
    t_sample *loop_buf;
};

/* Wraps the advanced phase: one pass inline; anything more goes to trenzel_wrap, which starts again
   from the advanced phase. */
static inline double trenzel_wrap_once(double phase, struct trenzel_state *st)
{
    if (phase > st->end_d)
    {
        double down = phase - st->length_d;
        return down > st->end_d || down < st->start_d
            ? trenzel_wrap(phase, st->start_d, st->length_d, st->end_d, &st->recip)
            : down;
    }
    if (phase < st->start_d)
    {
        double up = phase + st->length_d;
        return up < st->start_d ? trenzel_wrap(phase, st->start_d, st->length_d, st->end_d, &st->recip)
                                : up;
    }
    return phase;
}

/* A running sample: advance, wrap and write both scratch vectors. */
static inline void trenzel_advance(struct trenzel_state *st, int i)
{
    double phase = trenzel_wrap_once(st->phase + st->step, st);
    st->phase = phase;
    st->phase_buf[i] = (t_sample)phase;
    st->loop_buf[i] = (t_sample)((phase - st->start_d) / st->length_d);
}

/* One sample with every input read: limit the pair, take the step, then hold or advance. */
static inline void trenzel_sample(struct trenzel_state *st, const t_sample *in_freq,
    const t_sample *in_run, const t_sample *in_start, const t_sample *in_length, int i)
{
    uint32_t s_bits = trenzel_bits(in_start + i);
    uint32_t l_bits = trenzel_bits(in_length + i);
    if ((s_bits ^ st->raw_start) | (l_bits ^ st->raw_length) | st->unsettled)
    {
        t_float s = Clip(trenzel_float(s_bits), 0.f, 1.f);
        t_float l = Clip(trenzel_float(l_bits), 0.f, 1.f);
        /* Each bound comes from the previous sample's pair: 1 - value in double, then narrowed. */
        s = Clip(s, 0.f, (t_float)(1.0 - (double)st->length));
        l = Clip(l, 0.f, (t_float)(1.0 - (double)st->start));
        st->unsettled = (trenzel_bits(&s) ^ trenzel_bits(&st->start)) |
            (trenzel_bits(&l) ^ trenzel_bits(&st->length));
        st->raw_start = s_bits;
        st->raw_length = l_bits;
        st->start = s;
        st->length = l;
        st->start_d = s;
        st->length_d = l;
        st->end_d = (double)(s + l);
        /* Held while the length is not above 0, NaN included. */
        st->length_holds = !(l > 0);
    }
    uint32_t f_bits = trenzel_bits(in_freq + i);
    if (f_bits != st->freq_bits)
    {
        st->freq_bits = f_bits;
        st->step = (double)trenzel_step(trenzel_float(f_bits), st->sr, st->inv_sr);
    }
    /* A run value of 0 holds; a NaN run value runs. */
    if (st->length_holds || in_run[i] == 0)
    {
        st->phase = st->start_d;
        st->phase_buf[i] = st->start;
        st->loop_buf[i] = 0;
    }
    else
        trenzel_advance(st, i);
}

/* Whether every sample of the vector has the bit pattern of the first: each equal to the next. */
static inline int trenzel_constant(const t_sample *v, int n)
{
    return n < 2 || memcmp(v, v + 1, (size_t)(n - 1) * sizeof(t_sample)) == 0;
}

/* The steps of m samples of a frequency that changes from sample to sample: the products for all of
   them first (a pass without branches, which the compiler may vectorise), then the exact form for the
   few that need it. */
static void trenzel_steps(struct trenzel_state *st, const t_sample *in_freq, double *steps, int m)
{
    int exact = 0;
    for (int j = 0; j < m; j++)
    {
        double q = (double)in_freq[j] * st->inv_sr;
        exact |= !trenzel_product_narrows_alike(q);
        steps[j] = (double)(t_float)q;
    }
    if (exact)
        for (int j = 0; j < m; j++)
            if (!trenzel_product_narrows_alike((double)in_freq[j] * st->inv_sr))
                steps[j] = (double)trenzel_step_exact(in_freq[j], st->sr);
    st->freq_bits = trenzel_bits(in_freq + m - 1);
    st->step = steps[m - 1];
}

/* How many of the next samples surely stay inside the loop, up to limit, when the phase advances by
   a constant step from where it stands: so many can skip the comparisons with the loop's bounds (whose
   branches, taken at an irregular rhythm, would cost more than the rest of the ramp). Each sum rounds by
   at most half a unit in the last place of a value no greater than the end, below
   end * TRENZEL_SLACK, and per_sample = 1 / (|step| + end * TRENZEL_SLACK): the estimate, rounded
   three times, is short by one sample at most, and one more is taken off. */
static inline int trenzel_free_run(double phase, double step, double per_sample,
    const struct trenzel_state *st, int limit)
{
    if (!(phase >= st->start_d && phase <= st->end_d))
        return 0;
    double room = step >= 0 ? st->end_d - phase : phase - st->start_d;
    double samples = room * per_sample;
    if (!(samples >= 2))
        return 0; /* NaN included */
    return samples < limit + 1 ? (int)samples - 1 : limit;
}

/* Running samples in a settled loop, TRENZEL_CHUNK at a time: the phases first, one after the other,
   into a stack buffer; then both outlets' values from them in a pass without branches that the
   compiler vectorises, so that its divisions overlap with the next chunk's phases. With a constant
   frequency the phases run free of comparisons up to each sample that may wrap. */
static void trenzel_ramp(struct trenzel_state *st, const t_sample *in_freq, int freq_constant, int i,
    int n)
{
    double phases[TRENZEL_CHUNK];
    double steps[TRENZEL_CHUNK];
    double step = st->step;
    double per_sample = 1.0 / (fabs(step) + st->end_d * TRENZEL_SLACK);
    double start = st->start_d, length = st->length_d;
    for (; i < n; i += TRENZEL_CHUNK)
    {
        int m = n - i < TRENZEL_CHUNK ? n - i : TRENZEL_CHUNK;
        double phase = st->phase;
        if (freq_constant)
            for (int j = 0; j < m;)
            {
                int stop = j + trenzel_free_run(phase, step, per_sample, st, m - j);
                for (; j < stop; j++)
                {
                    phase += step;
                    phases[j] = phase;
                }
                if (j < m)
                {
                    phase = trenzel_wrap_once(phase + step, st);
                    phases[j++] = phase;
                }
            }
        else
        {
            trenzel_steps(st, in_freq + i, steps, m);
            for (int j = 0; j < m; j++)
            {
                phase = trenzel_wrap_once(phase + steps[j], st);
                phases[j] = phase;
            }
        }
        st->phase = phase;
        t_sample *phase_buf = st->phase_buf + i, *loop_buf = st->loop_buf + i;
        for (int j = 0; j < m; j++)
        {
            phase_buf[j] = (t_sample)phases[j];
            loop_buf[j] = (t_sample)((phases[j] - start) / length);
        }
    }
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

    /* No scratch vectors (the last preparation ran out of memory): silence until the next one. */
    if (!x->x_phase_buf || !x->x_loop_phase_buf)
    {
        memset(out_phase, 0, (size_t)n * sizeof(t_sample));
        memset(out_loop, 0, (size_t)n * sizeof(t_sample));
        return w + 9;
    }

    struct trenzel_state st;
    st.phase = x->x_phase;
    st.sr = x->x_sr;
    st.inv_sr = 1.0 / st.sr;
    st.start = x->x_prev_start;
    st.length = x->x_prev_length;
    st.raw_start = st.raw_length = 0;
    st.unsettled = 1; /* the first sample limits */
    st.length_holds = 0;
    st.start_d = st.length_d = st.end_d = 0;
    st.freq_bits = n > 0 ? trenzel_bits(in_freq) : 0;
    st.step = n > 0 ? (double)trenzel_step(in_freq[0], st.sr, st.inv_sr) : 0;
    st.recip.length = st.recip.recip = 0;
    st.phase_buf = x->x_phase_buf;
    st.loop_buf = x->x_loop_phase_buf;

    int i = 0;
    if (n > 0 && trenzel_constant(in_run, n) && trenzel_constant(in_start, n) &&
        trenzel_constant(in_length, n))
    {
        /* Run, start and length constant (floats or [sig~]): once the pair has settled, every further
           sample holds, or advances in the same loop. A pair that alternates never settles and takes
           the general road to the end. */
        while (i < n && st.unsettled)
        {
            trenzel_sample(&st, in_freq, in_run, in_start, in_length, i);
            i++;
        }
        if (st.length_holds || in_run[0] == 0)
            for (; i < n; i++)
            {
                st.phase = st.start_d;
                st.phase_buf[i] = st.start;
                st.loop_buf[i] = 0;
            }
        else if (i < n)
        {
            int freq_constant = trenzel_constant(in_freq + i, n - i) &&
                trenzel_bits(in_freq + i) == st.freq_bits;
            trenzel_ramp(&st, in_freq, freq_constant, i, n);
            i = n;
        }
    }
    for (; i < n; i++)
        trenzel_sample(&st, in_freq, in_run, in_start, in_length, i);
    x->x_phase = st.phase;
    x->x_prev_start = st.start;
    x->x_prev_length = st.length;

    /* Outputs are written only now, after every input was read: they may share memory with inputs. */
    memcpy(out_phase, x->x_phase_buf, (size_t)x->x_buf_bytes);
    memcpy(out_loop, x->x_loop_phase_buf, (size_t)x->x_buf_bytes);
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
