// Fuzzes the trenzel~ object through the test host: random sample rates and block lengths (none
// among them), the object prepared again between blocks or created anew, inputs that mix NaN,
// infinities, subnormals, huge and ordinary values or have no signal and carry their inlet's float,
// and outputs that share memory with inputs. The host hands the routine output vectors filled with
// NaNs of its own and stops the run if a block calls the allocator. Every sample is checked against
// what the object promises:
// - every sample is written;
// - a held sample puts out the limited start, bit for bit, and loop position 0;
// - a running sample with a start that is a number and a phase that is not NaN puts out a phase in
//   the loop [start, start + length] and a loop position from 0 to that of the loop end;
// - a NaN phase stays NaN until a held sample, and a NaN start gives a NaN loop position;
// - an object whose outputs share memory with its inputs gives, bit for bit, what one with separate
//   vectors gives.
// A wrap that does not end shows as a libFuzzer timeout, a stray access as a sanitizer report.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "trenzel_runner.h"

namespace {

constexpr int kMaxBlock = 65536;
constexpr int kMaxBlockShift = 16; // block lengths picked as powers of two go up to 2^16
// Samples one input may run, so that an input takes milliseconds and the timeout means a hang.
constexpr size_t kMaxSamples = size_t(1) << 20;
using host::kInputs;
using host::kOutputs;
constexpr int kOwnVector = kInputs; // an output choice that shares memory with no input

const uint32_t kSpecialWords[] = {
    0x7fc00000u, // quiet NaN
    0xffc00000u, // negative quiet NaN
    0x7f800001u, // signalling NaN
    0x7fd55555u, // NaN with a payload
    0x7f800000u, // +infinity
    0xff800000u, // -infinity
    0x00000001u, // smallest subnormal
    0x807fffffu, // largest negative subnormal
    0x00800000u, // smallest normal
    0x7f7fffffu, // largest float
    0xff7fffffu, // most negative float
    0x7149f2cau, // 1e30
    0x00000000u, // +0
    0x80000000u, // -0
};
const float kOrdinary[] = {11025, 0.25f, 0.5f, 0.125f, 0.75f, 1, 2, -0.5f, -1, 0.3f, 0.7f, 1e-7f, 441,
    -11025, 22050, 44100};
const float kRates[] = {44100, 48000, 96000, 1, 8, 1e-3f, -44100};

// One sample value: an ordinary value, a value near the unit range, a special case, or any bits.
// With the input used up, the choice falls on an ordinary value.
float pick_value(FuzzedDataProvider &in)
{
    uint8_t kind = in.ConsumeIntegral<uint8_t>();
    switch (kind % 4)
    {
    case 0:
        return kOrdinary[kind / 4 % std::size(kOrdinary)];
    case 1:
        return in.ConsumeFloatingPointInRange<float>(-2, 2);
    case 2:
        return from_bits(kSpecialWords[kind / 4 % std::size(kSpecialWords)]);
    default:
        return from_bits(in.ConsumeIntegral<uint32_t>());
    }
}

float pick_rate(FuzzedDataProvider &in)
{
    uint8_t kind = in.ConsumeIntegral<uint8_t>();
    switch (kind % 3)
    {
    case 0:
        return kRates[kind / 3 % std::size(kRates)];
    case 1:
        return from_bits(kSpecialWords[kind / 3 % std::size(kSpecialWords)]);
    default:
        return from_bits(in.ConsumeIntegral<uint32_t>());
    }
}

int pick_block(FuzzedDataProvider &in)
{
    if (in.ConsumeIntegralInRange(0, 63) == 0)
        return 0;
    if (in.ConsumeBool())
        return 1 << in.ConsumeIntegralInRange(0, kMaxBlockShift);
    return in.ConsumeIntegralInRange(1, kMaxBlock);
}

// What the object's routine does with start and length, as the model of the checks: each limited to
// 0 ... 1 and then against the other's value accepted on the previous sample.
float limit(float value, float lower, float upper)
{
    if (lower > value)
        return lower;
    if (value > upper)
        return upper;
    return value;
}

// The running phase as far as the checks need to know it.
enum class Phase
{
    number,
    infinite,
    nan
};

Phase classify(double v)
{
    return std::isnan(v) ? Phase::nan : std::isinf(v) ? Phase::infinite : Phase::number;
}

struct Model
{
    float prev_start = 1, prev_length = 1;
    Phase phase = Phase::number;
    double phase_sign = 1; // of an infinite phase
    float sr = 0;
};

// One object with its six vectors, each exactly one block long so that a stray access is caught.
struct Side
{
    host::Object *object = nullptr;
    std::unique_ptr<float[]> vectors[kInputs + kOutputs];
    float *in[kInputs] = {};
    float *out[kOutputs] = {};

    // outputs[k]: the input whose memory output k shares, or kOwnVector.
    void prepare(float sr, int n, const int outputs[kOutputs], unsigned connected)
    {
        t_sample *vecs[kInputs + kOutputs];
        for (int v = 0; v < kInputs + kOutputs; v++)
        {
            vectors[v].reset(new float[(size_t)n]());
            vecs[v] = vectors[v].get();
        }
        for (int k = 0; k < kOutputs; k++)
            if (outputs[k] != kOwnVector)
                vecs[kInputs + k] = vecs[outputs[k]];
        for (int v = 0; v < kInputs; v++)
            in[v] = vecs[v];
        for (int k = 0; k < kOutputs; k++)
            out[k] = vecs[kInputs + k];
        host::prepare(object, sr, n, vecs, connected);
    }
};

// Whether an output sample is what the host put there before the block.
bool unwritten(float phase, float loop)
{
    return host::unwritten(phase) || host::unwritten(loop);
}

[[noreturn]] void fail(const char *what, size_t sample, const float in[kInputs], float s, float l,
    float phase, float loop)
{
    fprintf(stderr,
        "trenzel~ fuzz: %s at sample %zu\n  in: freq %a run %a start %a length %a\n"
        "  limited start %a length %a\n  out: phase %a loop position %a\n",
        what, sample, in[0], in[1], in[2], in[3], s, l, phase, loop);
    abort();
}

// Checks one sample of output against the model and moves the model on.
void check_sample(Model &m, size_t at, const float in[kInputs], float phase, float loop)
{
    float s = limit(limit(in[2], 0, 1), 0, (float)(1.0 - (double)m.prev_length));
    float l = limit(limit(in[3], 0, 1), 0, (float)(1.0 - (double)m.prev_start));
    m.prev_start = s;
    m.prev_length = l;
    if (!(l > 0) || in[1] == 0)
    {
        if (bits(phase) != bits(s) || bits(loop) != 0)
            fail("held sample is not at the limited start with loop position 0", at, in, s, l, phase,
                loop);
        m.phase = classify(s);
        return;
    }
    // A running sample's outputs come out of arithmetic, which never gives the host's fill.
    if (unwritten(phase, loop))
        fail("a running sample is not written", at, in, s, l, phase, loop);
    float f = in[0];
    double step = f == 0 ? 0.0 : (double)(float)(1.0 / ((1.0 / (double)f) * (double)m.sr));
    if (m.phase == Phase::number)
        m.phase = classify(step);
    else if (m.phase == Phase::infinite)
        m.phase = classify(m.phase_sign * INFINITY + step);
    if (std::isinf(step))
        m.phase_sign = std::signbit(step) ? -1 : 1;
    if (m.phase == Phase::nan)
    {
        if (!std::isnan(phase) || !std::isnan(loop))
            fail("a NaN phase gives a number", at, in, s, l, phase, loop);
        return;
    }
    if (std::isnan(s))
    {
        // A NaN start stops both wraps: the phase moves by the step alone.
        if (!std::isnan(loop))
            fail("a NaN start gives a loop position that is a number", at, in, s, l, phase, loop);
        return;
    }
    // With a start, the wraps bring any phase that is not NaN into the loop; an infinite one restarts
    // at the start.
    m.phase = Phase::number;
    float end = s + l;
    if (!(phase >= s && phase <= end))
        fail("running phase outside the loop", at, in, s, l, phase, loop);
    // The loop end is s + l rounded to a float, so its own loop position may lie above 1 (up to 2,
    // for a length near the float spacing at the start), and a wrap up may round onto the end.
    float top = std::fmax((float)(((double)end - (double)s) / (double)l), 1.f);
    if (!(loop >= 0 && loop <= std::nextafter(top, INFINITY)))
        fail("running loop position outside [0, 1]", at, in, s, l, phase, loop);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Load the module before fuzzing starts, so that libFuzzer sees its coverage from the first input.
    host::module();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    Model model;
    Side aliased, separate;
    aliased.object = host::create();
    separate.object = host::create();
    const int own[kOutputs] = {kOwnVector, kOwnVector};
    int outputs[kOutputs] = {kOwnVector, kOwnVector};
    int n = 1;
    unsigned connected = host::kAllConnected;
    auto prepare = [&] {
        model.sr = pick_rate(in);
        n = pick_block(in);
        outputs[0] = in.ConsumeIntegralInRange(0, kOwnVector);
        outputs[1] = in.ConsumeIntegralInRange(0, kOwnVector);
        if (outputs[1] == outputs[0])
            outputs[1] = kOwnVector; // two outlets never share one vector
        // Mostly every input connected; else a random set of them.
        uint8_t wiring = in.ConsumeIntegral<uint8_t>();
        connected = wiring < 64 ? wiring & host::kAllConnected : host::kAllConnected;
        aliased.prepare(model.sr, n, outputs, connected);
        separate.prepare(model.sr, n, own, connected);
    };
    prepare(); // the host runs an object only after a preparation

    std::vector<float> inputs[kInputs];
    size_t samples = 0;
    while (in.remaining_bytes() > 0 && samples < kMaxSamples)
    {
        switch (in.ConsumeIntegralInRange(0, 7))
        {
        case 0:
            prepare();
            continue;
        case 1:
            // A new object starts from creation: held at 0 on its first sample.
            host::destroy(aliased.object);
            host::destroy(separate.object);
            aliased.object = host::create();
            separate.object = host::create();
            model = Model();
            prepare();
            continue;
        default:
            break;
        }
        // One block: each input in runs of one value, or its inlet's float.
        for (int k = 0; k < kInputs; k++)
        {
            std::vector<float> &v = inputs[k];
            v.clear();
            if (!(connected >> k & 1))
            {
                float f = pick_value(in);
                for (Side *side : {&aliased, &separate})
                    if (k == 0)
                        host::set_main_float(side->object, f);
                    else
                        host::send_float(side->object, k + 1, f);
                v.assign((size_t)n, f);
            }
            while (v.size() < (size_t)n)
            {
                float value = pick_value(in);
                size_t run = in.remaining_bytes() ? (size_t)in.ConsumeIntegralInRange(1, n) : (size_t)n;
                v.insert(v.end(), std::min(run, (size_t)n - v.size()), value);
            }
        }
        for (Side *side : {&aliased, &separate})
        {
            for (int k = 0; k < kInputs; k++)
                if (n && connected >> k & 1)
                    memcpy(side->in[k], inputs[k].data(), (size_t)n * sizeof(float));
            if (host::run(side->object) != 9)
            {
                fprintf(stderr, "trenzel~ fuzz: the routine does not return just past its arguments\n");
                abort();
            }
        }
        for (int i = 0; i < n; i++)
        {
            const float at[kInputs] = {inputs[0][i], inputs[1][i], inputs[2][i], inputs[3][i]};
            float phase = separate.out[0][i], loop = separate.out[1][i];
            if (bits(aliased.out[0][i]) != bits(phase) || bits(aliased.out[1][i]) != bits(loop))
                fail("outputs sharing memory with inputs differ", samples + (size_t)i, at, NAN, NAN,
                    aliased.out[0][i], aliased.out[1][i]);
            check_sample(model, samples + (size_t)i, at, phase, loop);
        }
        samples += (size_t)n;
    }
    host::destroy(aliased.object);
    host::destroy(separate.object);
    host::console.clear();
    return 0;
}
