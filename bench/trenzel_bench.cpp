// The trenzel~ perform routine through the test host: nanoseconds per sample for every kind of input
// (the counter per_sample), at blocks of 64 and 1024, and for the ways Pd hands the object its
// vectors.
//
//   build-bench/bench/trenzel_bench                      all cases
//   build-bench/bench/trenzel_bench --benchmark_filter='^Input/Constant/'
//
// Input/<case>/<block>: one object. A few blocks of input are computed first, and the object's input
//   words are pointed at the next block before every call, as Pd's chain would hand it fresh
//   vectors, so nothing but the routine is timed.
// Outputs/<separate|shared>/<case>/<block>: one object whose input vectors are filled before every
//   call, as the objects upstream fill them in Pd; the outputs have vectors of their own, or share
//   them with the frequency and start inputs, as Pd may hand them. The copy is the same in both.
// Instances/<count>/<block>: that many objects with constant inputs, run one after the other on
//   every call; all read the same input vectors and write the same output vectors, as Pd hands them
//   out when the outlets are summed, so what grows with the count is only what each object touches
//   of its own. The counter is per sample of one instance.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "trenzel_runner.h"

namespace
{

const float kSampleRate = 44100;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const double kTwoPi = 6.283185307179586;
// Input samples cycled through: long enough that audio-rate inputs do not repeat within a few blocks,
// and that the branch predictor cannot learn the random ones (over 16384 samples it learned enough to
// make branchy code look a third faster than in the real Pd, whose [noise~] never repeats).
const size_t kInputSamples = (size_t)1 << 20;
const int kBlocks[] = {64, 1024};
// The loop of the giant steps and of the sweep; a step of f / 44100 spans f / 2205 lengths.
const float kStepStart = 0.1f, kStepLength = 0.05f;
// The sweep of constant steps, in loop lengths per sample, taken up and down.
const double kSweepLengths[] = {0.01, 0.1, 0.5, 1.5, 3, 6, 12, 30, 100};
const int kInstanceCounts[] = {1, 256, 2048, 4096};
// The cases taken with separate and with shared outputs.
const char *const kOutputCases[] = {"Constant", "AudioRateFrequency", "AllFourAudioRate"};

using Generator = std::function<float(size_t)>; // sample index -> value

struct Case
{
    std::string name;
    Generator freq, run, start, length;
};

Generator constant_at(float v)
{
    return [v](size_t) { return v; };
}

Generator sine(double hz, double depth, double centre)
{
    return [=](size_t i)
    { return (float)(centre + depth * std::sin(kTwoPi * hz * (double)i / kSampleRate)); };
}

// Uniform values in [lo, hi), as Pd's [noise~] gives them in -1 ... 1; each seed its own sequence.
Generator random_in(float lo, float hi, unsigned seed)
{
    auto values = std::make_shared<std::vector<float>>(kInputSamples);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    for (float &v : *values)
        v = d(rng);
    return [values](size_t i) { return (*values)[i % values->size()]; };
}

// 0 or 1 at random.
Generator random_run(unsigned seed)
{
    Generator r = random_in(-1, 1, seed);
    return [r](size_t i) { return r(i) > 0 ? 1.f : 0.f; };
}

Generator noise(unsigned seed)
{
    return random_in(-1, 1, seed);
}

// The frequency that makes one step span the given number of loop lengths.
float frequency_for_lengths(double lengths, double loop_length)
{
    return (float)(lengths * loop_length * kSampleRate);
}

Case step_case(std::string name, float freq)
{
    return {std::move(name), constant_at(freq), constant_at(1), constant_at(kStepStart),
        constant_at(kStepLength)};
}

std::vector<Case> input_cases()
{
    const Generator f440 = constant_at(440), one = constant_at(1), audio_freq = sine(0.5, 100, 440);
    std::vector<Case> cases = {
        {"Constant", f440, one, constant_at(0.25f), constant_at(0.5f)},
        {"AudioRateFrequency", audio_freq, one, constant_at(0.25f), constant_at(0.5f)},
        {"AllFourAudioRate", audio_freq, sine(3, 1, 0), sine(0.3, 0.15, 0.2), sine(0.7, 0.15, 0.45)},
        {"AllFourRandom", random_in(-20000, 20000, 1), random_run(2), random_in(0, 1, 3), random_in(0, 1, 4)},
        {"Osc3AndNoise", sine(3, 1, 0), noise(5), noise(6), noise(7)},
        step_case("20000HzIn0.1+0.05", 20000),
        step_case("-5000HzIn0.1+0.05", -5000),
        step_case("5000HzIn0.1+0.05", 5000),
        {"StartFromNoise", f440, one, noise(8), constant_at(0.25f)},
        {"StartFromOsc3", f440, one, sine(3, 1, 0), constant_at(0.25f)},
        {"StartFromOsc1000", f440, one, sine(1000, 1, 0), constant_at(0.25f)},
        {"LengthFromNoise", f440, one, constant_at(0.25f), noise(9)},
        {"LengthFromOsc3", f440, one, constant_at(0.25f), sine(3, 1, 0)},
        {"LengthFromOsc1000", f440, one, constant_at(0.25f), sine(1000, 1, 0)},
        {"StepOf450Lengths", constant_at(frequency_for_lengths(450, 0.001)), one, constant_at(0.25f),
            constant_at(0.001f)},
        {"StepOf450000Lengths", constant_at(frequency_for_lengths(450000, 1e-6)), one, constant_at(0.25f),
            constant_at(1e-6f)},
        {"LoopJumpsEverySample", f440, one, random_in(0, 0.8f, 10), constant_at(0.2f)},
        {"StartFromNoiseFrequencyFromOsc", audio_freq, one, noise(11), constant_at(0.25f)},
        {"StartFromNoiseLengthFromOsc", f440, one, noise(12), sine(3, 0.1, 0.2)},
        {"RunAndStartFromNoise", f440, random_run(13), noise(14), constant_at(0.25f)},
        {"AlternatingPair", f440, one, constant_at(0.75f), constant_at(0.5f)},
        {"NaNFrequency", constant_at(kNaN), one, constant_at(0.25f), constant_at(0.5f)},
        {"InfiniteFrequency", constant_at(kInf), one, constant_at(0.25f), constant_at(0.5f)},
        {"NaNStart", f440, one, constant_at(kNaN), constant_at(0.5f)},
        {"NaNLength", f440, one, constant_at(0.25f), constant_at(kNaN)},
    };
    for (double lengths : kSweepLengths)
        for (int sign : {1, -1})
        {
            char name[64];
            snprintf(name, sizeof name, "Step%gLengths%s", lengths, sign > 0 ? "Up" : "Down");
            cases.push_back(step_case(name, sign * frequency_for_lengths(lengths, kStepLength)));
        }
    return cases;
}

struct Inputs
{
    std::vector<float> v[4]; // frequency, run, start, length, kInputSamples each
};

Inputs precompute(const Case &c)
{
    Inputs in;
    const Generator *gens[4] = {&c.freq, &c.run, &c.start, &c.length};
    for (int k = 0; k < 4; k++)
    {
        in.v[k].resize(kInputSamples);
        for (size_t i = 0; i < kInputSamples; i++)
            in.v[k][i] = (*gens[k])(i);
    }
    return in;
}

// One prepared object with six vectors of one block; with shared outputs, the phase goes into the
// frequency vector and the loop position into the start vector.
struct Prepared
{
    std::vector<float> vectors[6];
    host::Object *object;
    t_int *w;

    Prepared(int block, bool shared_outputs) : object(host::create())
    {
        t_sample *vecs[6];
        for (int k = 0; k < 6; k++)
        {
            vectors[k].assign((size_t)block, 0.f);
            vecs[k] = vectors[k].data();
        }
        if (shared_outputs)
        {
            vecs[4] = vecs[0];
            vecs[5] = vecs[2];
        }
        host::prepare(object, kSampleRate, block, vecs);
        w = object->chain.data();
    }
    ~Prepared() { host::destroy(object); }
    Prepared(const Prepared &) = delete;
    Prepared &operator=(const Prepared &) = delete;

    void perform() { ((t_perfroutine)w[0])(w); }
    const float *phase_out() const { return (const float *)w[5]; }
};

void set_per_sample(benchmark::State &state, double samples_per_iteration)
{
    state.counters["per_sample"] = benchmark::Counter((double)state.iterations() * samples_per_iteration,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// With copy_inputs, the next block of input is copied into the object's input vectors before every
// call (needed where outputs share them); otherwise the input words are pointed at it.
void bench_case(benchmark::State &state, const Case &c, int block, bool copy_inputs, bool shared_outputs)
{
    Inputs in = precompute(c);
    Prepared p(block, shared_outputs);
    size_t at = 0;
    for (auto _ : state)
    {
        for (int k = 0; k < 4; k++)
            if (copy_inputs)
                memcpy(p.vectors[k].data(), in.v[k].data() + at, (size_t)block * sizeof(float));
            else
                p.w[1 + k] = (t_int)(in.v[k].data() + at);
        p.perform();
        benchmark::DoNotOptimize(p.phase_out());
        benchmark::ClobberMemory();
        at += (size_t)block;
        if (at + (size_t)block > kInputSamples)
            at = 0;
    }
    set_per_sample(state, block);
}

void bench_instances(benchmark::State &state, int count, int block)
{
    std::vector<float> vectors[6];
    t_sample *vecs[6];
    const float constant[4] = {440, 1, 0.25f, 0.5f};
    for (int k = 0; k < 6; k++)
    {
        vectors[k].assign((size_t)block, k < 4 ? constant[k] : 0.f);
        vecs[k] = vectors[k].data();
    }
    std::vector<host::Object *> objects((size_t)count);
    for (host::Object *&o : objects)
    {
        o = host::create();
        host::prepare(o, kSampleRate, block, vecs);
    }
    for (auto _ : state)
    {
        for (host::Object *o : objects)
        {
            t_int *w = o->chain.data();
            ((t_perfroutine)w[0])(w);
        }
        benchmark::DoNotOptimize(vectors[4].data());
        benchmark::ClobberMemory();
    }
    for (host::Object *o : objects)
        host::destroy(o);
    set_per_sample(state, (double)count * block);
}

} // namespace

int main(int argc, char **argv)
{
    static const std::vector<Case> cases = input_cases();
    for (const Case &c : cases)
        for (int block : kBlocks)
            benchmark::RegisterBenchmark(("Input/" + c.name + "/" + std::to_string(block)).c_str(),
                [&c, block](benchmark::State &s) { bench_case(s, c, block, false, false); });
    for (bool shared : {false, true})
        for (const char *name : kOutputCases)
            for (const Case &c : cases)
                for (int block : kBlocks)
                    if (c.name == name)
                        benchmark::RegisterBenchmark(
                            (std::string("Outputs/") + (shared ? "shared/" : "separate/") + name + "/" +
                                std::to_string(block))
                                .c_str(),
                            [&c, block, shared](benchmark::State &s)
                            { bench_case(s, c, block, true, shared); });
    for (int count : kInstanceCounts)
        for (int block : kBlocks)
            benchmark::RegisterBenchmark(
                ("Instances/" + std::to_string(count) + "/" + std::to_string(block)).c_str(),
                [count, block](benchmark::State &s) { bench_instances(s, count, block); });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
