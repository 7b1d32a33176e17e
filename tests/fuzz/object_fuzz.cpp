// Fuzzes the trenzel~ object through the test host and compares every sample of both outlets, bit for
// bit, with the plain per-sample model (plain_model.h), so that every input the fuzzer runs also
// proves the perform routine's faster passes exact. The inputs are shaped to reach each of those
// passes: every input in segments that stay constant, alternate between two values, slide from one
// value to another, jump on every sample, switch between two values at a random density (holds that
// come and go, when it is the run input) or carry bursts of NaNs; frequencies that make steps of a
// fraction of a loop up to many thousand loop lengths either way; starts and lengths on coarse and fine
// grids beside ordinary values, special values and any bits; the object prepared again between blocks
// at other sample rates and block lengths (none among them), or created anew; inputs with no signal
// that carry their inlet's float; and outputs that share memory with inputs, which must give what
// separate vectors give. The host hands the routine output vectors filled with NaNs of its own and
// stops the run if a block calls the allocator. A wrap that does not end shows as a libFuzzer timeout,
// a stray access as a sanitizer report.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "plain_model.h"
#include "trenzel_runner.h"

namespace {

constexpr int kMaxBlock = 65536;
constexpr int kMaxBlockShift = 16; // block lengths picked as powers of two go up to 2^16
// Samples one input may run, so that an input takes milliseconds and the timeout means a hang.
constexpr size_t kMaxSamples = size_t(1) << 20;
using host::kInputs;
using host::kOutputs;
constexpr int kOwnVector = kInputs; // an output choice that shares memory with no input
enum Input
{
    kFreq,
    kRun,
    kStart,
    kLength
};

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
const float kRuns[] = {1, 0, -0.f, 0.5f, -1, NAN};
// Steps, in loop lengths, around the bounds where the passes change: free runs, short runs, wraps
// every few samples, the pass limit and the giant steps beyond it.
const double kStepLengths[] = {0.01, 0.1, 0.25, 0.5, 0.875, 1, 1.5, 2.3, 6, 6.5, 7, 9, 12, 16.5, 17.9,
    18, 18.0001, 30, 100, 450, 1000.5, 450000, 1e9};
// Loop lengths for those steps: the unit loop, coarse and fine ones, and half the float spacing at 0.5.
const double kStepLoops[] = {1, 0.5, 0.125, 0.05, 0.3, 1e-3, 1e-6, 0x1p-25};

// An ordinary value, a value near the unit range, a special case, or any bits. With the input used
// up, the choice falls on an ordinary value.
float pick_any(FuzzedDataProvider &in)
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

// A multiple of 2^-k from -0.25 to 1.25: phases, starts and lengths on the grids where sums are exact.
float pick_on_grid(FuzzedDataProvider &in)
{
    int k = in.ConsumeIntegralInRange(1, 30);
    double unit = std::ldexp(1.0, -k);
    int64_t most = (int64_t)(1.5 / unit);
    return (float)((double)(in.ConsumeIntegralInRange<int64_t>(0, most) - most / 6) * unit);
}

// A value for one input of an object at sample rate sr.
float pick_value(FuzzedDataProvider &in, Input input, float sr)
{
    uint8_t kind = in.ConsumeIntegral<uint8_t>();
    switch (input)
    {
    case kFreq:
        if (kind % 2 == 0)
        {
            // A step of a number of loop lengths, either way.
            double lengths = kStepLengths[kind / 2 % std::size(kStepLengths)];
            double loop = kStepLoops[kind / 32 % std::size(kStepLoops)];
            return (float)((kind & 1 << 7 ? -1 : 1) * lengths * loop * (double)sr);
        }
        return pick_any(in);
    case kRun:
        return kind % 2 ? kRuns[kind / 2 % std::size(kRuns)] : pick_any(in);
    default:
        return kind % 2 ? pick_on_grid(in) : pick_any(in);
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

// Appends one segment of up to `room` samples of one input to v.
void add_segment(FuzzedDataProvider &in, Input input, float sr, size_t room, std::vector<float> &v)
{
    uint8_t kind = in.ConsumeIntegralInRange(0, 5);
    float a = pick_value(in, input, sr), b = pick_value(in, input, sr);
    size_t n = in.remaining_bytes() ? std::min(room, (size_t)in.ConsumeIntegralInRange<int>(1, kMaxBlock))
                                    : room;
    // For the switches between a and b: a density from never to always, and a simple generator
    // seeded from the input, so that a long segment takes a few bytes.
    uint32_t density = in.ConsumeIntegral<uint8_t>(), state = in.ConsumeIntegral<uint32_t>() | 1;
    for (size_t k = 0; k < n; k++)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        switch (kind)
        {
        case 0: // constant
            v.push_back(a);
            break;
        case 1: // alternating pair
            v.push_back(k % 2 ? b : a);
            break;
        case 2: // a slide from a to b
            v.push_back((float)((double)a + ((double)b - (double)a) * (double)k / (double)n));
            break;
        case 3: // a new value every sample
            v.push_back(pick_value(in, input, sr));
            break;
        case 4: // a or b at random, b with the density given
            v.push_back((state & 0xff) < density ? b : a);
            break;
        default: // bursts of NaN in a
            v.push_back((state & 0xff) < density / 4 ? NAN : a);
            break;
        }
    }
}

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

[[noreturn]] void fail(const char *what, size_t sample, float sr, int n, const float in[kInputs],
    const float got[kOutputs], const float want[kOutputs])
{
    fprintf(stderr,
        "trenzel~ fuzz: %s at sample %zu (sample rate %a, block %d)\n"
        "  in: freq %a run %a start %a length %a\n"
        "  out: phase %a (%08x) loop position %a (%08x)\n"
        "  plain steps: phase %a (%08x) loop position %a (%08x)\n",
        what, sample, sr, n, in[0], in[1], in[2], in[3], got[0], bits(got[0]), got[1], bits(got[1]),
        want[0], bits(want[0]), want[1], bits(want[1]));
    abort();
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
    plain::Model model;
    Side aliased, separate;
    aliased.object = host::create();
    separate.object = host::create();
    const int own[kOutputs] = {kOwnVector, kOwnVector};
    int outputs[kOutputs] = {kOwnVector, kOwnVector};
    int n = 1;
    float sr = 0;
    unsigned connected = host::kAllConnected;
    auto prepare = [&] {
        sr = pick_rate(in);
        n = pick_block(in);
        outputs[0] = in.ConsumeIntegralInRange(0, kOwnVector);
        outputs[1] = in.ConsumeIntegralInRange(0, kOwnVector);
        if (outputs[1] == outputs[0])
            outputs[1] = kOwnVector; // two outlets never share one vector
        // Mostly every input connected; else a random set of them.
        uint8_t wiring = in.ConsumeIntegral<uint8_t>();
        connected = wiring < 64 ? wiring & host::kAllConnected : host::kAllConnected;
        aliased.prepare(sr, n, outputs, connected);
        separate.prepare(sr, n, own, connected);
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
            model = plain::Model();
            prepare();
            continue;
        default:
            break;
        }
        // One block: each input in segments, or its inlet's float.
        for (int k = 0; k < kInputs; k++)
        {
            std::vector<float> &v = inputs[k];
            v.clear();
            if (!(connected >> k & 1))
            {
                float f = pick_value(in, (Input)k, sr);
                for (Side *side : {&aliased, &separate})
                    if (k == 0)
                        host::set_main_float(side->object, f);
                    else
                        host::send_float(side->object, k + 1, f);
                v.assign((size_t)n, f);
            }
            while (v.size() < (size_t)n)
                add_segment(in, (Input)k, sr, (size_t)n - v.size(), v);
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
            const float got[kOutputs] = {separate.out[0][i], separate.out[1][i]};
            const float shared[kOutputs] = {aliased.out[0][i], aliased.out[1][i]};
            float want[kOutputs];
            model.sample(sr, at[0], at[1], at[2], at[3], want[0], want[1]);
            if (!plain::matches(got[0], want[0], model.phase_open) ||
                !plain::matches(got[1], want[1], model.loop_open))
                fail("the outputs differ from the plain steps", samples + (size_t)i, sr, n, at, got, want);
            if (bits(shared[0]) != bits(got[0]) || bits(shared[1]) != bits(got[1]))
                fail("outputs sharing memory with inputs differ from separate ones", samples + (size_t)i,
                    sr, n, at, shared, got);
        }
        samples += (size_t)n;
    }
    host::destroy(aliased.object);
    host::destroy(separate.object);
    host::console.clear();
    return 0;
}
