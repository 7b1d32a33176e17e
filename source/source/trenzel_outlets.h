/* trenzel_outlets.h: the two outlets of a chunk of trenzel~ samples from its phases (step 4 of
   trenzel_sample.h, its last part): the phase narrowed, and the loop position, from the reciprocal of
   the length where the product is sure to narrow as the quotient does. Included only by
   trenzel_chunk.h. */

#ifndef TRENZEL_OUTLETS_H
#define TRENZEL_OUTLETS_H

#include <math.h>
#include <stdint.h>

#include "m_pd.h"
#include "trenzel_exact.h"
#include "trenzel_inputs.h"

/* 2^-49: sixteen times the largest rounding error of a double relative to its magnitude, more than
   four units in the last place (see trenzel_product_unsure). */
#define TRENZEL_LOOP_MARGIN 1.7763568394002505e-15

/* The loop position is taken as the difference times the reciprocal of the length where the length
   stays: the product lies within three units in the last place of the quotient (one rounding more,
   and the reciprocal's), so both narrow to the same float unless a float's rounding boundary lies
   between them. A product that moved up and down by TRENZEL_LOOP_MARGIN of itself (more than that
   distance) narrows to the same float both ways has no boundary near it; the others take the
   quotient. A NaN product comes from a NaN phase or start, whose bits the quotient carries alike. */
static inline uint32_t trenzel_product_unsure(double q)
{
    return trenzel_bits((t_float)(q * (1.0 + TRENZEL_LOOP_MARGIN))) ^
        trenzel_bits((t_float)(q * (1.0 - TRENZEL_LOOP_MARGIN)));
}

/* Both outlets' values of m samples (a pass without branches, which the compiler vectorises). A held
   sample puts out its start, bit for bit, and loop position 0. */
static void trenzel_outlets(const struct trenzel_chunk *c, int m, t_sample *phase_buf,
    t_sample *loop_buf)
{
    for (int j = 0; j < m; j++)
    {
        t_sample phase = (t_sample)c->phase[j];
        t_sample loop = (t_sample)((c->phase[j] - (double)c->start[j]) / (double)c->length[j]);
        phase_buf[j] = trenzel_select(c->held[j], c->start[j], phase);
        loop_buf[j] = trenzel_select(c->held[j], 0, loop);
    }
}

/* Whether l is a power of two (a normal one), whose reciprocal is exact. */
static inline int trenzel_power_of_two(t_float l)
{
    return (trenzel_bits(l) & TRENZEL_MANTISSA) == 0 && (trenzel_bits(l) & TRENZEL_EXPONENT) != 0;
}

/* Both outlets' values of m running samples of one length l, whose phases lie values[j] - origin
   above their starts: the loop position from the reciprocal of the length (passes without branches,
   which the compiler vectorises); the samples where that may narrow otherwise take the quotient. The
   reciprocal of a power of two is exact, and so is the product then. A loop that stays passes its
   phases and its start; trenzel_sliding passes the offsets it found and 0. */
static void trenzel_outlets_steady(const struct trenzel_chunk *c, const double *values, double origin,
    int m, t_float l, t_sample *phase_buf, t_sample *loop_buf)
{
    double length = l, recip = 1.0 / length;
    if (trenzel_power_of_two(l))
    {
        for (int j = 0; j < m; j++)
        {
            phase_buf[j] = (t_sample)c->phase[j];
            loop_buf[j] = (t_sample)((values[j] - origin) * recip);
        }
        return;
    }
    uint32_t unsure = 0;
    for (int j = 0; j < m; j++)
    {
        double q = (values[j] - origin) * recip;
        phase_buf[j] = (t_sample)c->phase[j];
        loop_buf[j] = (t_sample)q;
        unsure |= trenzel_product_unsure(q);
    }
    if (unsure)
        for (int j = 0; j < m; j++)
            if (trenzel_product_unsure((values[j] - origin) * recip))
                loop_buf[j] = (t_sample)((values[j] - origin) / length);
}

#endif
