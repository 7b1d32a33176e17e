// The trenzel~ object sample by sample, as plainly as it can be written: the model that the exactness
// tests and the object's fuzz target compare every output of the built module with, bit for bit.
#pragma once

#include <cmath>
#include <cstdint>

#include "trenzel_runner.h"

namespace plain {

// The object's bound on one-length passes per wrap; more go to the one-step reduction.
const int kWrapPasses = 8;
// Loop lengths beyond which a step from inside the loop surely needs more passes than that.
const double kGiantStep = 2.0 * kWrapPasses + 2.0;

inline float clip(float v, float lo, float hi)
{
    if (lo > v)
        return lo;
    if (v > hi)
        return hi;
    return v;
}

// The object, sample by sample, as plainly as it can be written.
struct Model
{
    double phase = 0.0;
    float prev_start = 1, prev_length = 1;
    // Where two NaNs meet in one operation (a NaN frequency and a NaN sample rate in the step, a NaN
    // phase plus a NaN step, a NaN phase less a NaN start), IEEE 754 leaves open whose payload comes
    // out, and the compiler may swap the operands of a sum: the phase's payload stays open from such
    // a sum until a held sample sets the phase again, and so does the payload of the outputs of the
    // sample (phase_open, loop_open).
    bool payload_open = false, phase_open = false, loop_open = false;

    static double reduce(double p, double s, double l, double end)
    {
        if (std::isinf(p))
            return s;
        p -= std::floor((p - s) * (1.0 / l)) * l;
        if (p < s)
            return s;
        if (p > end)
            return end;
        return p;
    }

    // A step of more than kGiantStep lengths from a phase inside the loop: the phase moves by what is
    // left of the step after whole lengths, one length down past the end, kept inside the loop.
    static double giant(double p, double step, double s, double l, double end)
    {
        double q = p + (step - std::floor(step * (1.0 / l)) * l);
        if (q > end)
            q -= l;
        if (q < s)
            return s;
        if (q > end)
            return end;
        return q;
    }

    static double wrap(double p, double step, double s, double l, double end)
    {
        if (p >= s && p <= end && std::isfinite(step) && std::fabs(step) > kGiantStep * l)
            return giant(p, step, s, l, end);
        double start_q = p + step, q = start_q;
        int passes = 0;
        while (q > end)
        {
            if (++passes > kWrapPasses)
                return reduce(start_q, s, l, end);
            q -= l;
        }
        while (q < s)
        {
            if (++passes > kWrapPasses)
                return reduce(start_q, s, l, end);
            q += l;
        }
        return q;
    }

    void sample(float sr, float f, float r, float s, float l, float &out_phase, float &out_loop)
    {
        s = clip(s, 0, 1);
        l = clip(l, 0, 1);
        s = clip(s, 0, (float)(1.0 - (double)prev_length));
        l = clip(l, 0, (float)(1.0 - (double)prev_start));
        prev_start = s;
        prev_length = l;
        float step = f == 0 ? 0.f : (float)(1.0 / ((1.0 / (double)f) * (double)sr));
        float end = s + l;
        if (!((double)l > 0) || r == 0)
        {
            phase = s;
            out_phase = s;
            out_loop = 0;
            payload_open = phase_open = loop_open = false;
            return;
        }
        payload_open |= (std::isnan(phase) && std::isnan(step)) || (std::isnan(f) && std::isnan(sr));
        phase = wrap(phase, (double)step, s, l, end);
        out_phase = (float)phase;
        out_loop = (float)((phase - s) / l);
        phase_open = payload_open && std::isnan(phase);
        loop_open = phase_open || (std::isnan(phase) && std::isnan(s));
    }
};

// Equal bit for bit, or both NaN. Where two NaNs meet in one operation (a NaN phase plus a NaN step),
// IEEE 754 leaves open whose payload comes out, and the compiler may swap the operands of a sum; the
// payload of a single NaN is tested by the exactness tests (NaNPayloadsPassThrough). A sample that the routine left
// unwritten (the host's fill) matches nothing but itself.
inline bool same_or_nan(float got, float want)
{
    return bits(got) == bits(want) || (std::isnan(got) && std::isnan(want) && !host::unwritten(got));
}

// Equal bit for bit, or, where the model left the payload open, both NaN.
inline bool matches(float got, float want, bool open)
{
    return open ? same_or_nan(got, want) : bits(got) == bits(want);
}

} // namespace plain
