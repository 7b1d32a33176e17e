// The trenzel~ perform routine through the test host: nanoseconds per sample for the input kinds that
// matter in a patch, the bounded worst cases and two block lengths.
//
//   build/bench/trenzel_bench                      all cases
//   build/bench/trenzel_bench --benchmark_filter=Constant
//
// Each case precomputes a few blocks of input and points the object's input words at the next block
// before every call, as Pd's chain would hand it fresh vectors, so nothing but the routine is timed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "trenzel_runner.h"

namespace {

const float kSampleRate = 44100;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const double kTwoPi = 6.283185307179586;
// Input blocks cycled through: long enough that audio-rate inputs do not repeat within a few blocks.
const size_t kInputSamples = 16384;

using Generator = std::function<float(size_t)>; // sample index -> value

float sine(size_t i, double hz, double depth, double centre)
{
    return (float)(centre + depth * std::sin(kTwoPi * hz * (double)i / kSampleRate));
}

struct Case
{
    Generator freq, run, start, length;
};

Generator constant_at(float v)
{
    return [v](size_t) { return v; };
}

Generator random_in(float lo, float hi)
{
    auto values = std::make_shared<std::vector<float>>(kInputSamples);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(lo, hi);
    for (float &v : *values)
        v = d(rng);
    return [values](size_t i) { return (*values)[i % values->size()]; };
}

void run_case(benchmark::State &state, const Case &c)
{
    int block = (int)state.range(0);
    std::vector<float> inputs[4];
    const Generator *gens[4] = {&c.freq, &c.run, &c.start, &c.length};
    for (int k = 0; k < 4; k++)
    {
        inputs[k].resize(kInputSamples);
        for (size_t i = 0; i < kInputSamples; i++)
            inputs[k][i] = (*gens[k])(i);
    }
    std::vector<float> vectors[6];
    t_sample *vecs[6];
    for (int k = 0; k < 6; k++)
    {
        vectors[k].assign((size_t)block, 0.f);
        vecs[k] = vectors[k].data();
    }
    host::Object *o = host::create();
    host::prepare(o, kSampleRate, block, vecs);
    t_int *w = o->chain.data();
    auto perform = (t_perfroutine)w[0];
    size_t at = 0;
    for (auto _ : state)
    {
        for (int k = 0; k < 4; k++)
            w[1 + k] = (t_int)(inputs[k].data() + at);
        perform(w);
        benchmark::DoNotOptimize(vectors[4].data());
        benchmark::ClobberMemory();
        at += (size_t)block;
        if (at + (size_t)block > kInputSamples)
            at = 0;
    }
    host::destroy(o);
    state.counters["per_sample"] = benchmark::Counter((double)state.iterations() * block,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The frequency that makes one step span the given number of loop lengths.
float frequency_for_lengths(double lengths, double loop_length)
{
    return (float)(lengths * loop_length * kSampleRate);
}

const Case kConstant{constant_at(440), constant_at(1), constant_at(0.25f), constant_at(0.5f)};
const Case kAudioRateFrequency{[](size_t i) { return sine(i, 0.5, 100, 440); }, constant_at(1),
    constant_at(0.25f), constant_at(0.5f)};
const Case kAllFour{[](size_t i) { return sine(i, 0.5, 100, 440); },
    [](size_t i) { return sine(i, 3, 1, 0); }, [](size_t i) { return sine(i, 0.3, 0.15, 0.2); },
    [](size_t i) { return sine(i, 0.7, 0.15, 0.45); }};

void Constant(benchmark::State &s) { run_case(s, kConstant); }
void AudioRateFrequency(benchmark::State &s) { run_case(s, kAudioRateFrequency); }
void AllFourAudioRate(benchmark::State &s) { run_case(s, kAllFour); }
void StepOf450Lengths(benchmark::State &s)
{
    run_case(s, {constant_at(frequency_for_lengths(450, 0.001)), constant_at(1), constant_at(0.25f),
        constant_at(0.001f)});
}
void StepOf450000Lengths(benchmark::State &s)
{
    run_case(s, {constant_at(frequency_for_lengths(450000, 1e-6)), constant_at(1),
        constant_at(0.25f), constant_at(1e-6f)});
}
void LoopJumpsEverySample(benchmark::State &s)
{
    run_case(s, {constant_at(440), constant_at(1), random_in(0, 0.8f), constant_at(0.2f)});
}
void AlternatingPair(benchmark::State &s)
{
    run_case(s, {constant_at(440), constant_at(1), constant_at(0.75f), constant_at(0.5f)});
}
void NaNFrequency(benchmark::State &s)
{
    run_case(s, {constant_at(kNaN), constant_at(1), constant_at(0.25f), constant_at(0.5f)});
}
void InfiniteFrequency(benchmark::State &s)
{
    run_case(s, {constant_at(kInf), constant_at(1), constant_at(0.25f), constant_at(0.5f)});
}
void NaNStart(benchmark::State &s)
{
    run_case(s, {constant_at(440), constant_at(1), constant_at(kNaN), constant_at(0.5f)});
}
void NaNLength(benchmark::State &s)
{
    run_case(s, {constant_at(440), constant_at(1), constant_at(0.25f), constant_at(kNaN)});
}

} // namespace

BENCHMARK(Constant)->Arg(64)->Arg(1024);
BENCHMARK(AudioRateFrequency)->Arg(64)->Arg(1024);
BENCHMARK(AllFourAudioRate)->Arg(64)->Arg(1024);
BENCHMARK(StepOf450Lengths)->Arg(64);
BENCHMARK(StepOf450000Lengths)->Arg(64);
BENCHMARK(LoopJumpsEverySample)->Arg(64);
BENCHMARK(AlternatingPair)->Arg(64);
BENCHMARK(NaNFrequency)->Arg(64);
BENCHMARK(InfiniteFrequency)->Arg(64);
BENCHMARK(NaNStart)->Arg(64);
BENCHMARK(NaNLength)->Arg(64);

BENCHMARK_MAIN();
