// The perform routine takes shortcuts for speed (a step from one multiplication, a loop position from
// the reciprocal of the length, pairs that are not limited again, comparison-free stretches of ramp,
// phases computed side by side where the sums are exact, passes over stack buffers). This test runs
// long randomized and structured input sequences through the built module and compares every output
// bit for bit with a plain per-sample model of the object written here, which takes none of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "plain_model.h"
#include "trenzel_runner.h"

namespace {

using plain::matches;
using plain::Model;
using plain::same_or_nan;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const double kTwoPi = 6.283185307179586;
// Input sequences built from segments of random kinds.
class Generator
{
  public:
    explicit Generator(uint64_t seed) : rng_(seed) {}

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    template <class T> T pick(const std::vector<T> &v) { return v[(size_t)integer(0, (int)v.size() - 1)]; }

    // One input: n samples of segments drawn from the values and shapes given.
    std::vector<float> signal(size_t n, const std::vector<float> &values, double lo, double hi)
    {
        std::vector<float> out;
        while (out.size() < n)
        {
            size_t len = (size_t)pick<int>({1, 2, 3, 17, 64, 100, 300, 1000});
            float a = pick(values), b = pick(values);
            double hz = uniform(0.01, 5000), depth = uniform(0, hi - lo), phase = uniform(0, 6.28);
            int kind = integer(0, 5);
            for (size_t k = 0; k < len && out.size() < n; k++)
                switch (kind)
                {
                case 0: // constant
                case 1:
                    out.push_back(a);
                    break;
                case 2: // alternating pair
                    out.push_back(k % 2 ? a : b);
                    break;
                case 3: // jumps: a new value every sample
                    out.push_back((float)uniform(lo, hi));
                    break;
                case 4: // audio-rate modulation around a value
                    out.push_back((float)((double)a + depth * std::sin(phase + kTwoPi * hz * (double)k / 44100)));
                    break;
                default: // a few samples of one value, then another
                    out.push_back(k < len / 2 ? a : b);
                    break;
                }
        }
        return out;
    }

  private:
    std::mt19937_64 rng_;
};

std::string describe(size_t i, const Signals &in)
{
    char buf[160];
    snprintf(buf, sizeof buf, "sample %zu: freq %a run %a start %a length %a", i, (double)in.freq[i],
        (double)in.run[i], (double)in.start[i], (double)in.length[i]);
    return buf;
}

// The places of the two outputs that follow one another from block to block: every second block each
// output in a vector of its own, and in between every pairing of an output in an input's memory with
// the other one in its own or in another input's.
std::vector<Sharing> output_places()
{
    std::vector<Sharing> aliased;
    for (int phase = Sharing::kOwn; phase < host::kInputs; phase++)
        for (int loop = Sharing::kOwn; loop < host::kInputs; loop++)
            if (phase != loop)
                aliased.push_back({phase, loop});
    std::vector<Sharing> places;
    for (const Sharing &s : aliased)
    {
        places.push_back({});
        places.push_back(s);
    }
    return places;
}

// Runs the signals through the module in blocks of the lengths given, at the sample rates given (the
// object is prepared anew for each block, with the next length and the next rate of the lists, and
// its outputs in the next places of output_places()), and through the model, and compares every
// output bit.
::testing::AssertionResult matches_model(
    const std::vector<float> &rates, const Signals &in, const std::vector<int> &blocks)
{
    static const std::vector<Sharing> places = output_places();
    Model model;
    TrenzelRunner t(rates[0], blocks[0]);
    size_t at = 0, b = 0;
    while (at < in.freq.size())
    {
        int block = blocks[b % blocks.size()];
        float sr = rates[b % rates.size()];
        Sharing place = places[b % places.size()];
        b++;
        if (at + (size_t)block > in.freq.size())
            break;
        t.prepare(sr, block, place);
        Signals part;
        part.freq.assign(in.freq.begin() + (long)at, in.freq.begin() + (long)at + block);
        part.run.assign(in.run.begin() + (long)at, in.run.begin() + (long)at + block);
        part.start.assign(in.start.begin() + (long)at, in.start.begin() + (long)at + block);
        part.length.assign(in.length.begin() + (long)at, in.length.begin() + (long)at + block);
        Outputs got = t.run(part);
        for (int k = 0; k < block; k++)
        {
            size_t i = at + (size_t)k;
            float phase, loop;
            model.sample(sr, in.freq[i], in.run[i], in.start[i], in.length[i], phase, loop);
            if (!matches(got.phase[(size_t)k], phase, model.phase_open) ||
                !matches(got.loop[(size_t)k], loop, model.loop_open))
                return ::testing::AssertionFailure()
                    << describe(i, in) << " (block " << block << ", sr " << sr << ", outputs in "
                    << place.phase << " " << place.loop << "): got phase " << got.phase[(size_t)k]
                    << " loop " << got.loop[(size_t)k] << ", want phase " << phase << " loop " << loop;
        }
        at += (size_t)block;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult matches_model(float sr, const Signals &in, const std::vector<int> &blocks)
{
    return matches_model(std::vector<float>{sr}, in, blocks);
}

const std::vector<float> kFrequencies = {0, -0.f, 440, 441, 11025, -11025, 22050, 44100, 1e6f, -3e5f,
    3.4e38f, 1e-20f, -1e-45f, 1e-45f, kNaN, kInf, -kInf, 0.5f, 7.77f};
const std::vector<float> kRuns = {1, 1, 1, 0, -0.f, kNaN, 0.5f, -1};
const std::vector<float> kStarts = {0, -0.f, 0.25f, 0.5f, 0.75f, 1, 0.999f, 1e-7f, -0.5f, 2, kNaN, kInf,
    -kInf, 0.1f, 0.3333f};
const std::vector<float> kLengths = {0, 0.5f, 0.25f, 1, 0.125f, 1e-3f, 1e-6f, 1e-30f, 1e-45f, 0.999f,
    2, -1, kNaN, kInf, 0.2f, 0.7f};

TEST(Exactness, RandomSequencesMatchThePlainModel)
{
    const float rates[] = {44100, 48000, 96000, 22050, 1, 0};
    for (uint64_t seed = 1; seed <= 150; seed++)
    {
        Generator g(seed);
        size_t n = 8000;
        Signals in{g.signal(n, kFrequencies, -25000, 25000), g.signal(n, kRuns, -1, 1),
            g.signal(n, kStarts, -0.2, 1.2), g.signal(n, kLengths, -0.2, 1.2)};
        std::vector<int> blocks;
        for (int k = 0; k < 8; k++)
            blocks.push_back(g.pick<int>({1, 2, 3, 7, 31, 32, 33, 64, 100, 256, 1000, 1024}));
        // Most seeds keep one rate; the others change it at every preparation.
        std::vector<float> seed_rates = {rates[seed % 6]};
        if (seed % 3 == 0)
            for (int k = 0; k < 3; k++)
                seed_rates.push_back(rates[(seed + 1 + (uint64_t)k) % 6]);
        SCOPED_TRACE("seed " + std::to_string(seed));
        ASSERT_TRUE(matches_model(seed_rates, in, blocks));
    }
}

// Long constant stretches: the ramps that run free of comparisons, for every kind of step and loop,
// in blocks of every length from 1 to 1024.
TEST(Exactness, ConstantStretchesMatchThePlainModel)
{
    Generator g(1000);
    const float freqs[] = {440, -440, 11025, -11025, 0.001f, 1e-20f, 20000, 38587.5f, 44100 * 1.5f,
        44100 * 9.5f, 44100 * 17.f, -44100 * 33.f, 3e7f, kNaN, kInf, 0};
    const float starts[] = {0, 0.25f, 0.75f, 1e-7f, 0.999999f};
    const float lengths[] = {0.5f, 1, 0.25f, 0.125f, 1e-3f, 1e-6f, 1e-9f, 1e-30f, 0.6f};
    for (float f : freqs)
        for (float s : starts)
            for (float l : lengths)
            {
                size_t n = 2048;
                Signals in = constant(n, f, 1, s, l);
                // The loop moves down, then up, so that the ramp enters it from above and below.
                for (size_t i = n / 3; i < n; i++)
                    in.start[i] = i < 2 * n / 3 ? s / 2 : s + 0.3f;
                int block = g.integer(1, 1024);
                SCOPED_TRACE("freq " + std::to_string(f) + " start " + std::to_string(s) + " length " +
                    std::to_string(l) + " block " + std::to_string(block));
                ASSERT_TRUE(matches_model(44100, in, {block}));
            }
}

// Steps around and far beyond the number of loop lengths from which a step goes by its remainder,
// both ways, from phases inside the loop and (after the loop moves) outside it, with the frequency
// held or moving a little from sample to sample.
TEST(Exactness, GiantStepsMatchThePlainModel)
{
    const double spans[] = {16.5, 17, 17.9, 18, 18.0001, 19, 64, 450, 450000, 1e9};
    const float lengths[] = {0.5f, 0.125f, 1e-3f, 1e-6f, 0.3f};
    for (double span : spans)
        for (float l : lengths)
            for (int sign : {1, -1})
                for (int moving : {0, 1})
                {
                    size_t n = 1024;
                    Signals in = constant(n, (float)(sign * span * l * 44100), 1, 0.25f, l);
                    for (size_t i = n / 2; i < n; i++)
                        in.start[i] = 0.6f;
                    if (moving)
                        for (size_t i = 0; i < n; i++)
                            in.freq[i] *= 1.0f + 1e-4f * (float)(i % 7);
                    SCOPED_TRACE("span " + std::to_string(span) + " length " + std::to_string(l) + " sign " +
                        std::to_string(sign) + (moving ? " moving" : ""));
                    ASSERT_TRUE(matches_model(44100, in, {64, 1, 100}));
                }
}

// Giant steps whose remainder takes the phase onto the end of the loop or just past it, at a sample
// rate of 2^16 (so that the steps are exact), from a phase held at the start:
// - start 0.5, length 2^-7 + 6 * 2^-25 (the end exact), 32.5 lengths a step: the phase moves by half
//   a length, lands on the end and stays there, rather than at the start a length below;
// - start 2^-4, length 2^-12 + 7 * 2^-31 (the end rounded down by 7 * 2^-31), 20 lengths and
//   2^-13 + 2^-30 a step: every second step passes the end by less than a length, and the phase is
//   kept at the start.
TEST(Exactness, GiantStepsAtTheEndOfTheLoopMatchThePlainModel)
{
    const float sr = 65536;
    struct
    {
        float start, length, step, second; // second: the phase after two steps
    } cases[] = {
        {0.5f, 0x1p-7f + 6 * 0x1p-25f, 32.5f * (0x1p-7f + 6 * 0x1p-25f), 0.5f + 0x1p-7f + 6 * 0x1p-25f},
        {0x1p-4f, 0x1p-12f + 7 * 0x1p-31f, 41 * 0x1p-13f + 142 * 0x1p-31f, 0x1p-4f},
    };
    for (const auto &k : cases)
    {
        Signals in = constant(512, k.step * sr, 1, k.start, k.length);
        for (size_t i = 0; i < 64; i++)
            in.run[i] = 0;
        SCOPED_TRACE("length " + std::to_string(k.length));
        ASSERT_TRUE(matches_model(sr, in, {64, 64, 37, 64, 1}));
        TrenzelRunner t(sr, 64);
        EXPECT_EQ(bits(t.run(in).phase[65]), bits(k.second));
    }
}

// A loop whose start jumps on every sample while the length stays, with a frequency that stays, swings
// smoothly around it, or jumps at random up to it either way: the phases then follow from the free
// phase alone, where the sums are exact, and the wraps are taken by the object side by side. Starts
// anywhere in range, on a coarse grid (so that phases land on starts exactly),
// jumps of up to and beyond five lengths, ends that round up or down, starts below 2^-27, a loop near
// the top of the range, starts above it (which the length limits) and held and NaN samples strewn in,
// a step of zero, and a phase that comes in high from a loop that alternated (start 0.75, length 0.5)
// before the start falls to near 0.
TEST(Exactness, JumpingStartsMatchThePlainModel)
{
    const float lengths[] = {0.2f, 0.1f, 0.125f, 0.3f, 1e-3f, 0.7f, 0.5f, 7.5e-9f, 1, 0.9f};
    const float freqs[] = {440, -440, 344.53125f, -3000, 20, 11025, 0, 1e-3f, 620, 680, 1e-4f};
    Generator g(2024);
    for (float l : lengths)
        for (float f : freqs)
            for (int kind = 0; kind < 8; kind++)
                for (int moving = 0; moving < 3; moving++)
                {
                    size_t n = 2048; // the blocks below take 1228 samples of it
                    Signals in = constant(n, f, 1, 0, l);
                    for (size_t i = 0; moving > 0 && i < n; i++)
                    {
                        double swing = moving == 1 ? 1 + 0.5 * std::sin(kTwoPi * (double)i / 300)
                                                   : g.uniform(-1, 1);
                        in.freq[i] = f * (float)swing;
                    }
                    double top = 1.0 - (double)l;
                    for (size_t i = 0; i < n; i++)
                    {
                        float s = (float)g.uniform(0, top);
                        if (kind == 1) // on a grid of 2^-7, which a step of 2^-7 lands on
                            s = (float)(std::floor(g.uniform(0, top) * 128) / 128);
                        if (kind == 2) // jumps of up to eight lengths from a start that drifts
                            s = (float)std::min(top, std::max(0.0, 0.5 * top + g.uniform(-4, 4) * l));
                        if (kind == 3) // starts below 2^-27 and zero
                            s = g.integer(0, 1) ? (float)g.uniform(0, 1e-8) : 0.f;
                        if (kind == 4) // a loop at the top of the range
                            s = (float)(top - g.uniform(0, 1e-3) * top);
                        if (kind == 6)
                            s = i < n / 2 ? 0.75f : (float)g.uniform(0, 0.05);
                        in.start[i] = s;
                    }
                    if (kind == 6)
                        for (size_t i = 0; i < n / 2; i++)
                            in.length[i] = 0.5f;
                    if (kind == 7) // starts above the top strewn in, which the length limits: in the
                                   // second half by one unit only, where the start may not limit the length
                        for (size_t i = 0; i < n; i++)
                        {
                            if (i < n / 2 && g.integer(0, 40) == 0)
                                in.start[i] = (float)g.uniform(top, 1);
                            else if (i >= n / 2 && i % 64 == 20)
                                in.start[i] = std::nextafter((float)top, 2.f);
                        }
                    if (kind == 5) // held and NaN samples strewn in
                        for (int k = 0; k < 12; k++)
                        {
                            size_t i = (size_t)g.integer(0, (int)n - 1);
                            switch (k % 4)
                            {
                            case 0: in.run[i] = 0; break;
                            case 1: in.start[i] = kNaN; break;
                            case 2: in.length[i] = 0; break;
                            default: in.freq[i] = kNaN; break;
                            }
                        }
                    SCOPED_TRACE("length " + std::to_string(l) + " freq " + std::to_string(f) + " kind " +
                        std::to_string(kind) + " moving " + std::to_string(moving));
                    ASSERT_TRUE(matches_model(44100, in, {64, 1, 37, 1024, 64}));
                }
}

// A loop whose end is rounded up (0.0625 + 2^-7 + 7 * 2^-30 is 0.0703125 + 2^-27 in 32 bits) holds
// two phases a length apart where the phase lands less than the rounding above the start: the passes
// then leave it at the upper one. A step of one length and 2^-30 takes the phase, held at the start
// 0.0625, to 2^-30 above it, and on by 2^-30 a sample, while the start moves every sample.
TEST(Exactness, LoopsHoldingTwoPhasesMatchThePlainModel)
{
    const float sr = 65536; // a step of f / 2^16 is exact
    const float s = 0.0625f, l = 0x1p-7f + 7 * 0x1p-30f;
    ASSERT_EQ(bits(s + l), bits(0.0703125f + 0x1p-27f));
    Signals in = constant(256, (l + 0x1p-30f) * sr, 1, s, l);
    for (size_t i = 0; i < in.freq.size(); i++)
    {
        in.run[i] = i < 64 ? 0.f : 1.f;
        if (i >= 64 && i % 2)
            in.start[i] = s + 0x1p-7f;
    }
    ASSERT_TRUE(matches_model(sr, in, {64}));
    TrenzelRunner t(sr, 64);
    EXPECT_EQ(bits(t.run(in).phase[64]), bits(s + l));
}

// Constant inputs whose start and length add up to more than 1: the accepted pair then alternates
// between two loops (or stays on one limited pair), and the phase wraps from one into the other on
// every sample. The phase comes in from a loop of its own first; lengths that are powers of two and
// others, steps that are coarse and fine, and blocks of even and odd lengths.
TEST(Exactness, AlternatingPairsMatchThePlainModel)
{
    const float starts[] = {0.75f, 0.6f, 0.9f, 0.999f, 1, 0.3333f, 0.5f};
    const float lengths[] = {0.5f, 0.7f, 0.3f, 1, 0.25f, 0.999f, 0.6f};
    const float freqs[] = {440, -440, 11025, -20000, 344.53125f, 3e-3f, 1e-9f, 0, 44100};
    Generator g(77);
    for (float s : starts)
        for (float l : lengths)
            for (float f : freqs)
            {
                size_t n = 1200;
                Signals in = constant(n, f, 1, s, l);
                for (size_t i = 0; i < 136; i++)
                {
                    in.start[i] = 0.1f;
                    in.length[i] = 0.8f;
                    in.freq[i] = 5000;
                }
                std::vector<int> blocks = {64, g.pick<int>({1, 2, 37, 64, 1024, 128})};
                SCOPED_TRACE("start " + std::to_string(s) + " length " + std::to_string(l) + " freq " +
                    std::to_string(f));
                ASSERT_TRUE(matches_model(44100, in, blocks));
            }
}

// Constant steps swept from a hundredth of a loop length to a hundred lengths a sample, both ways,
// around each number of passes up to the limit and beyond it (from about 8 lengths the wrap is reduced
// in one step, from 18 the step goes by its remainder), in loops whose end rounds up, down or not at
// all; the loop moves once, so that the phase comes in from outside it, and again back. Each sweep
// runs twice: from the start, and from a phase that a tiny frequency first moved by bits far below
// those of the step (so that the sums of long steps are no longer exact).
TEST(Exactness, SweptConstantStepsMatchThePlainModel)
{
    const double lengths_per_sample[] = {0.01, 0.1, 0.125, 0.3, 0.5, 0.9, 1, 1.1, 2.3, 4.5, 7.9, 8, 8.1, 9,
        9.5, 16, 17.5, 17.99, 18, 18.01, 19, 30, 100};
    const struct
    {
        float start, length;
    } loops[] = {{0.1f, 0.05f}, {0.6f, 0.3f}, {0.25f, 1e-3f}, {0.3333f, 0.2f}, {0.0625f, 0x1p-7f + 7 * 0x1p-30f}};
    for (double lengths : lengths_per_sample)
        for (int sign : {1, -1})
            for (const auto &loop : loops)
                for (bool fine : {false, true})
                {
                    size_t n = 1536;
                    float f = (float)(sign * lengths * loop.length * 44100);
                    Signals in = constant(n, f, 1, loop.start, loop.length);
                    for (size_t i = n / 2; i < 3 * n / 4; i++)
                        in.start[i] = loop.start / 3;
                    for (size_t i = 0; fine && i < 100; i++)
                        in.freq[i] = 1e-5f;
                    SCOPED_TRACE("lengths " + std::to_string(sign * lengths) + " start " +
                        std::to_string(loop.start) + " length " + std::to_string(loop.length) +
                        (fine ? " from a fine phase" : ""));
                    ASSERT_TRUE(matches_model(44100, in, {64, 1024, 37, 64}));
                }
}

// Frequencies that move on every sample (slow sines, one of them swinging through 0), with steps of a
// few hundredths of a length up to a few lengths, in loops that stay and in loops whose start moves
// slowly, whose ends round up, down or not at all. Each runs from the start, and from a phase that a
// tiny frequency first moved from the start by bits far below those of the steps, off the grid on
// which their sums are exact (FinePhaseAcrossAPowerOfTwoAndBack shows where that tells).
TEST(Exactness, MovingFrequenciesMatchThePlainModel)
{
    const struct
    {
        float centre, depth;
    } sines[] = {{440, 100}, {-440, 100}, {0, 3000}, {2000, 1500}, {20000, 5000}};
    const struct
    {
        float start, length;
    } loops[] = {{0.25f, 0.5f}, {0.1f, 0.05f}, {0.3333f, 0.6f}, {0.0625f, 0x1p-7f + 7 * 0x1p-30f}};
    for (const auto &sine : sines)
        for (const auto &loop : loops)
            for (bool moving_start : {false, true})
                for (bool fine : {false, true})
                {
                    size_t n = 3072;
                    Signals in = constant(n, 0, 1, loop.start, loop.length);
                    for (size_t i = 0; i < n; i++)
                    {
                        double at = kTwoPi * 5 * (double)i / 44100;
                        in.freq[i] = (float)(sine.centre + sine.depth * std::sin(at));
                        if (moving_start)
                            in.start[i] = (float)(loop.start * (1 + 0.2 * std::sin(at)));
                    }
                    for (size_t i = 0; fine && i < 100; i++)
                    {
                        in.freq[i] = 1e-5f;
                        in.run[i] = i < 8 ? 0.f : 1.f; // from the start, below the next power of 2
                    }
                    SCOPED_TRACE("sine " + std::to_string(sine.centre) + " +- " +
                        std::to_string(sine.depth) + " start " + std::to_string(loop.start) +
                        " length " + std::to_string(loop.length) + (moving_start ? " moving" : "") +
                        (fine ? " from a fine phase" : ""));
                    ASSERT_TRUE(matches_model(44100, in, {64, 1024, 37, 64}));
                }
}

// A phase with a bit below 2^-52 that moving steps take up across 0.125, where one by one it loses
// that bit (a tie, rounded to even), and back down within one block: a sum of the steps since the
// phase would keep it. At a sample rate of 2^16 every step is exact: from the start 0.05 the phase
// goes to 2^-28 above the float p, halfway to the next, and 2^-56 above that; back from 0.13 it is
// that halfway point, which narrows to p (even), where the bit left would round it up. Once in a
// loop that stays, once with the start moving a little in that block.
TEST(Exactness, FinePhaseAcrossAPowerOfTwoAndBack)
{
    const float sr = 65536, start = 0.05f, p = from_bits(0x3DCCCCCCu); // p: 0.1 less a last place
    ASSERT_EQ((double)p - start, (double)(p - start));
    for (bool moving : {false, true})
    {
        Signals in = constant(256, 0, 1, start, 0.15f);
        for (size_t i = 0; i < 8; i++)
            in.run[i] = 0; // the phase at the start
        in.freq[100] = (p - start) * sr;
        in.freq[101] = 0x1p-12f; // a step of 2^-28
        in.freq[102] = 0x1p-40f; // and of 2^-56
        for (size_t i = 128; i < 136; i++)
            in.freq[i] = (i < 132 ? 0x1p-7f : -0x1p-7f) * sr; // across 0.125 and back
        for (size_t i = 128; moving && i < 192; i += 2)
            in.start[i] = 0.045f;
        SCOPED_TRACE(moving ? "start moving" : "loop staying");
        ASSERT_TRUE(matches_model(sr, in, {64}));
    }
}

// Loops whose end rounds down by several units of the length's last place, so that a wrap down may
// leave the phase just below the start and a pass up takes it above the end, where it stays: steps
// of 6 to 8 lengths, less a few of those units, chosen so that the first samples from the start land
// there, one after another, and the passes up add to those of the wraps down up to the pass limit and
// beyond it. Each loop is held for a first chunk, so the phase starts at the start.
TEST(Exactness, PassesUpAboveAnEndRoundedDownMatchThePlainModel)
{
    const float sr = 65536; // a step of f / 2^16 is exact
    const float s = 0.5f, unit = 0x1p-28f; // the last place of the length; the end's is 2^-24
    for (int a = 1; a < 8; a++) // the end rounds down by a units
    {
        float l = 0x1p-5f + a * unit;
        ASSERT_EQ((double)(s + l), (double)s + l - a * unit);
        for (int k = 6; k <= 8; k++)
            for (int i = 1; i < a; i++)
            {
                double step = k * (double)l - i * unit;
                if ((double)(float)step != step)
                    continue;
                Signals in = constant(512, (float)(step * sr), 1, s, l);
                for (size_t j = 0; j < 64; j++)
                    in.run[j] = 0;
                SCOPED_TRACE("rounded down by " + std::to_string(a) + " units, step " +
                    std::to_string(k) + " lengths less " + std::to_string(i) + " units");
                ASSERT_TRUE(matches_model(sr, in, {64}));
            }
    }
}

// A phase left above an end rounded down, as above, and then a jump to another loop whose start the
// step lands on exactly: where the loops jump about, the phase before a sample may lie up to start +
// length, above the end of its loop, and the next loop's wrap counts from there.
TEST(Exactness, JumpsFromAboveAnEndRoundedDownMatchThePlainModel)
{
    const float sr = 65536, s = 0.5f, unit = 0x1p-28f, other_length = 0.25f;
    int jumps = 0;
    for (int a = 2; a < 8; a++)
        for (int i = 1; i < a; i++)
        {
            float l = 0x1p-5f + a * unit;
            double step = 6 * (double)l - i * unit;
            if ((double)(float)step != step)
                continue;
            Signals in = constant(128, (float)(step * sr), 1, s, l);
            for (size_t j = 0; j < 64; j++)
                in.run[j] = 0;
            Model model;
            float out_phase, out_loop;
            for (size_t j = 0; j < in.freq.size(); j++)
            {
                model.sample(sr, in.freq[j], in.run[j], s, l, out_phase, out_loop);
                if (j < 64 || !(model.phase > (double)(s + l)))
                    continue;
                // From here on the loop jumps to [next, next + 0.25] and back each sample, the first
                // jump landing on next exactly.
                float next = (float)(model.phase + 0.05);
                double jump = (double)next - model.phase;
                if ((double)(float)jump != jump)
                    break;
                for (size_t k = j + 1; k < in.freq.size(); k += 2)
                {
                    in.start[k] = next;
                    in.length[k] = other_length;
                }
                in.freq[j + 1] = (float)(jump * sr);
                jumps++;
                break;
            }
            SCOPED_TRACE("rounded down by " + std::to_string(a) + " units, step 6 lengths less " +
                std::to_string(i) + " units");
            ASSERT_TRUE(matches_model(sr, in, {64}));
        }
    EXPECT_GT(jumps, 0);
}

// Inputs driven by noise and by slow sines as a patch drives them: the start or the length straight
// from [noise~] (-1 ... 1, so limited to 0 on half the samples, and start + length above 1 on some)
// or from [osc~ 3], with steps of a hundredth of a length up to several lengths; and all four inputs
// at once, the frequency from [osc~ 3] or from noise of +-20000 Hz, the run, start and length from
// noise.
TEST(Exactness, NoisyInputsMatchThePlainModel)
{
    Generator g(18);
    const float freqs[] = {440, -440, 5000, -5000, 20000};
    for (int kind = 0; kind < 6; kind++)
        for (float f : freqs)
        {
            size_t n = 4096;
            Signals in = constant(n, f, 1, 0.1f, 0.25f);
            for (size_t i = 0; i < n; i++)
            {
                double noise = g.uniform(-1, 1), slow = std::sin(kTwoPi * 3 * (double)i / 44100);
                switch (kind)
                {
                case 0: in.start[i] = (float)noise; break;
                case 1: in.length[i] = (float)noise; break;
                case 2: in.start[i] = (float)slow; break;
                case 3: in.length[i] = (float)slow; break;
                default:
                    in.freq[i] = kind == 4 ? (float)slow : (float)(20000 * g.uniform(-1, 1));
                    in.run[i] = (float)g.uniform(-1, 1);
                    in.start[i] = (float)g.uniform(-1, 1);
                    in.length[i] = (float)g.uniform(-1, 1);
                    break;
                }
            }
            SCOPED_TRACE("kind " + std::to_string(kind) + " freq " + std::to_string(f));
            ASSERT_TRUE(matches_model(44100, in, {64, 1024, 37, 1, 64}));
        }
}

// Holds that come and go, in threes: a held sample whose start lies below 2^-29 and so off the grid
// on which the routine's sums are exact, a running sample after it, whose phase keeps that fine part,
// and a running sample after that one, which wraps up by two lengths. Two passes of one length round
// twice, where one move by two lengths would round once; the values are ones where the two ways
// narrow to different loop positions.
TEST(Exactness, WrapsAfterAPhaseOffTheGridMatchThePlainModel)
{
    size_t n = 3 * 100;
    Signals in = constant(n, 0, 1, 0, 0.3f);
    for (size_t i = 0; i < n; i += 3)
    {
        in.run[i] = 0;
        in.start[i] = 1.8733052609132272e-10f;
        in.length[i + 1] = 0.4f;
        in.freq[i + 1] = 1727.282470703125f;
        in.start[i + 2] = 0.6f;
        in.freq[i + 2] = 1374.6820068359375f;
    }
    ASSERT_TRUE(matches_model(44100, in, {64, 1, 63}));
}

// A moving frequency in a loop that stays, whose chunks the routine may take by running sums of the
// steps where those are exact. Two ways to get that wrong, in chunks of 64 samples:
// - huge steps and NaN steps in one chunk, after a chunk that settles the loop (a NaN among the steps
//   up must not hide the huge ones: the sums absorb a step of 10^6 after fifteen of 3.4 * 10^38,
//   where the samples one by one wrap it);
// - steps of -0 (any frequency at an infinite rate) from a phase of -0, the held start -0, which the
//   samples one by one keep at -0, where a difference of sums gives +0.
TEST(Exactness, MovingStepsThatSumsCannotTakeMatchThePlainModel)
{
    Signals huge = constant(128, 7.77f, 1, 0, 0.7f);
    for (size_t i = 64; i < 128; i++)
    {
        if (i < 64 + 15)
            huge.freq[i] = 3.4e38f;
        else if (i < 64 + 18)
            huge.freq[i] = -0.f;
        else if (i == 64 + 18)
            huge.freq[i] = 1e6f;
        else if (i >= 64 + 22 && i % 2 == 0)
            huge.freq[i] = kNaN;
    }
    EXPECT_TRUE(matches_model(1, huge, {64}));
    Signals zeros = constant(256, -5904, 1, -0.f, 0x1p-100f);
    for (size_t i = 0; i < 256; i += 2)
        zeros.freq[i] = -440;
    EXPECT_TRUE(matches_model(kInf, zeros, {64}));
}

// Loop positions whose quotient lies so near a point halfway between two floats that the product with
// the reciprocal of the length narrows to the other float. Three steps (exact at a sample rate of
// 2^16) build a phase of up to 72 bits within the loop [0, length] that sits next to such a point
// times the length; the cases kept are those where the product and the quotient narrow apart.
TEST(Exactness, LoopPositionsNearHalfwayPointsTakeTheQuotient)
{
    const float sr = 65536;
    std::mt19937_64 rng(7);
    int found = 0;
    for (int attempt = 0; attempt < 100000 && found < 40; attempt++)
    {
        float l = std::uniform_real_distribution<float>(0.01f, 1)(rng);
        // A point halfway between two floats of [0.5, 1), times the length.
        uint32_t below = 0x3f000000u + (uint32_t)(rng() % 0x800000u);
        double halfway = ((double)from_bits(below) + (double)from_bits(below + 1)) / 2;
        double target = halfway * (double)l;
        float steps[3];
        double phase = 0;
        for (float &step : steps)
        {
            step = (float)(target - phase);
            phase += (double)step;
        }
        double start = 0;
        float quotient = (float)((phase - start) / (double)l);
        float product = (float)((phase - start) * (1.0 / (double)l));
        if (bits(quotient) == bits(product))
            continue;
        found++;
        // A block held at the start, so that the pair has settled, then the three steps.
        Signals in = constant(16, 0, 1, 0, l);
        for (int k = 0; k < 8; k++)
            in.run[(size_t)k] = 0;
        for (int k = 0; k < 3; k++)
            in.freq[(size_t)k + 8] = steps[k] * sr;
        SCOPED_TRACE("length " + std::to_string(l) + " phase " + std::to_string(phase));
        ASSERT_TRUE(matches_model(sr, in, {8}));
        TrenzelRunner t(sr, 8);
        EXPECT_EQ(bits(t.run(in).loop[10]), bits(quotient));
    }
    EXPECT_GE(found, 10);
}

// Steps below the normal float range, where the step's one-multiplication form and the exact form
// narrow to different floats: the object must give the exact one. The first running sample after the
// held one puts the step itself out.
TEST(Exactness, SubnormalStepsAreExact)
{
    const struct
    {
        float freq, sr;
    } cases[] = {{0x1.eda7p-126f, 96000}, {0x1.21ac4p-125f, 48000}, {0x1.bccb94p-126f, 44100}};
    for (const auto &c : cases)
    {
        float step = (float)(1.0 / ((1.0 / (double)c.freq) * (double)c.sr));
        ASSERT_NE(bits(step), bits((float)((double)c.freq * (1.0 / (double)c.sr)))) << c.freq;
        TrenzelRunner t(c.sr, 4);
        Outputs out = t.run(constant(4, c.freq, 1, 0, 1));
        EXPECT_EQ(bits(out.phase[1]), bits(step)) << c.freq;
        ASSERT_TRUE(matches_model(c.sr, constant(256, c.freq, 1, 0, 1), {1, 64, 32}));
    }
}

// Block lengths from one sample to 65536 and sample rates of every kind, the rate changing at every
// preparation: the routine must take each rate anew, and keep the ramp.
TEST(Exactness, ManyBlockLengthsAndRates)
{
    const std::vector<float> rates = {44100, 0, 1, 48000, 1e30f, kInf, 96000, kNaN, 22050};
    for (int block : {1, 3, 64, 1000, 65536})
    {
        SCOPED_TRACE("block " + std::to_string(block));
        Signals in = constant((size_t)block * rates.size(), 440, 1, 0.1f, 0.8f);
        ASSERT_TRUE(matches_model(rates, in, {block}));
    }
}

// One block of one input, of a kind drawn at random: a value held (from the table of special and
// ordinary values, or any value in range), a sine at audio rate, a new value every sample (from the
// table, in range, or any bit pattern), two values alternating, a held value with special values
// strewn in, a few stretches of held values, or a straight line.
std::vector<float> random_block(Generator &g, std::mt19937_64 &bits_rng, size_t n,
    const std::vector<float> &values, double lo, double hi)
{
    std::vector<float> out(n);
    float a = g.pick(values), b = g.pick(values);
    if (g.integer(0, 1))
        a = (float)g.uniform(lo, hi);
    double hz = g.uniform(0.01, 8000), depth = g.uniform(0, hi - lo), at = g.uniform(0, 6.28);
    double slope = g.uniform(lo - hi, hi - lo) / (double)n;
    switch (g.integer(0, 9))
    {
    case 0:
    case 1:
        std::fill(out.begin(), out.end(), a);
        break;
    case 2:
        for (size_t k = 0; k < n; k++)
            out[k] = (float)((double)a + depth * std::sin(at + kTwoPi * hz * (double)k / 44100));
        break;
    case 3:
        for (float &v : out)
            v = g.pick(values);
        break;
    case 4:
        for (float &v : out)
            v = (float)g.uniform(lo, hi);
        break;
    case 5:
        for (float &v : out)
            v = from_bits((uint32_t)bits_rng());
        break;
    case 6:
        for (size_t k = 0; k < n; k++)
            out[k] = k % 2 ? a : b;
        break;
    case 7:
        std::fill(out.begin(), out.end(), a);
        for (int k = g.integer(1, 4); k > 0; k--)
            out[(size_t)g.integer(0, (int)n - 1)] = g.pick(values);
        break;
    case 8:
        for (size_t k = 0; k < n;)
        {
            float v = g.pick(values);
            for (size_t end = std::min(n, k + (size_t)g.integer(1, 200)); k < end; k++)
                out[k] = v;
        }
        break;
    default:
        for (size_t k = 0; k < n; k++)
            out[k] = (float)((double)a + slope * (double)k);
        break;
    }
    return out;
}

// Where a block of RandomBlocksMatchThePlainModel puts its outputs: the phase in a vector of its own
// (kOwn) or in input 0 to 3's memory; the loop position the same, or in the phase's vector (kWithPhase).
const int kOwn = host::kInputs;
const int kWithPhase = host::kInputs + 1;
const int kPhasePlaces = host::kInputs + 1, kLoopPlaces = host::kInputs + 2;

// A word after the end of each vector, which the routine must leave alone.
const uint32_t kPastTheEnd = 0x7fbeef00u;

// The object and the model side by side over random blocks: each input of each block takes its own
// kind of signal or, now and then, has none and carries its inlet's float; blocks run from 0 to 65536
// samples, the object is prepared anew before every block (the ramp carries over), now and then at
// another sample rate, and its outputs share memory with inputs, each other included: every second
// block at random, in between in each of the places in turn.
TEST(Exactness, RandomBlocksMatchThePlainModel)
{
    const float rates[] = {44100, 48000, 96000, 22050, 1, 0, -44100, 1e-3f, 3e38f, 1e-45f, kNaN, kInf};
    const size_t kRates = sizeof rates / sizeof rates[0];
    const std::vector<int> lengths = {1, 2, 3, 7, 31, 63, 64, 65, 100, 127, 128, 129, 256, 1000, 1024, 4096};
    const size_t kSamplesPerSeed = 40000;
    const std::vector<float> *tables[host::kInputs] = {&kFrequencies, &kRuns, &kStarts, &kLengths};
    const double lows[host::kInputs] = {-25000, -1, -0.2, -0.2}, highs[host::kInputs] = {25000, 1, 1.2, 1.2};
    bool placed[kPhasePlaces][kLoopPlaces] = {};
    int next_place = 0;
    for (uint64_t seed = 1; seed <= 300; seed++)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator g(seed);
        std::mt19937_64 bits_rng(seed);
        float sr = rates[seed % kRates];
        Model model;
        host::Object *o = host::create();
        size_t done = 0;
        for (int block_index = 0; done < kSamplesPerSeed; block_index++)
        {
            int n = g.integer(0, 40) == 0 ? g.integer(1, 65536) : g.pick(lengths);
            if (g.integer(0, 40) == 0)
                n = 0; // a block of no samples
            if (g.integer(0, 3) == 0)
                sr = rates[(size_t)g.integer(0, (int)kRates - 1)];
            // Each vector has one word more than the block, which must stay as it is.
            std::vector<float> in[host::kInputs], vectors[host::kSignals];
            unsigned connected = host::kAllConnected;
            for (int k = 0; k < host::kInputs; k++)
            {
                if (g.integer(0, 7) == 0)
                {
                    connected &= ~(1u << k);
                    float f = g.integer(0, 1) ? g.pick(*tables[k]) : (float)g.uniform(lows[k], highs[k]);
                    if (k == 0)
                        host::set_main_float(o, f);
                    else
                        host::send_float(o, k + 1, f);
                    in[k].assign((size_t)n, f);
                    vectors[k].assign((size_t)n, 0.f);
                }
                else if (n)
                {
                    in[k] = random_block(g, bits_rng, (size_t)n, *tables[k], lows[k], highs[k]);
                    vectors[k] = in[k];
                }
            }
            t_sample *vecs[host::kSignals];
            for (int k = 0; k < host::kSignals; k++)
            {
                if (k >= host::kInputs)
                    vectors[k].assign((size_t)n, 0.f);
                vectors[k].push_back(from_bits(kPastTheEnd));
                vecs[k] = vectors[k].data();
            }
            int phase_place, loop_place;
            if (block_index % 2)
            {
                phase_place = g.integer(0, 2) ? kOwn : g.integer(0, 3);
                loop_place = g.integer(0, 9) == 0 ? kWithPhase : g.integer(0, 2) ? kOwn : g.integer(0, 3);
            }
            else
            {
                phase_place = next_place / kLoopPlaces;
                loop_place = next_place % kLoopPlaces;
                next_place = (next_place + 1) % (kPhasePlaces * kLoopPlaces);
            }
            placed[phase_place][loop_place] = true;
            vecs[host::kInputs] = vecs[phase_place];
            vecs[host::kInputs + 1] = vecs[loop_place == kWithPhase ? host::kInputs : loop_place];
            host::prepare(o, sr, n, vecs, connected);
            EXPECT_EQ(host::run(o), 9);
            for (int k = 0; k < host::kSignals; k++)
                ASSERT_EQ(bits(vectors[k][(size_t)n]), kPastTheEnd) << "a word past the end of vector " << k;
            for (int k = 0; k < n; k++)
            {
                float phase, loop;
                size_t i = (size_t)k;
                model.sample(sr, in[0][i], in[1][i], in[2][i], in[3][i], phase, loop);
                // The loop position is copied out last, so where both outlets share a vector it holds
                // the loop position.
                float got_phase = vecs[4][k], got_loop = vecs[5][k];
                bool ok = same_or_nan(got_loop, loop) &&
                    (vecs[4] == vecs[5] || same_or_nan(got_phase, phase));
                if (!ok)
                {
                    host::destroy(o);
                    char buf[400];
                    snprintf(buf, sizeof buf,
                        "block %d (%d samples, sr %a, outputs in %d %d, connected %x), sample %d: freq %a "
                        "run %a start %a length %a: got phase %a loop %a, want phase %a loop %a (bits "
                        "%08x %08x, want %08x %08x)",
                        block_index, n, (double)sr, phase_place, loop_place, connected, k,
                        (double)in[0][(size_t)k], (double)in[1][(size_t)k], (double)in[2][(size_t)k],
                        (double)in[3][(size_t)k], (double)got_phase, (double)got_loop, (double)phase,
                        (double)loop, bits(got_phase), bits(got_loop), bits(phase), bits(loop));
                    FAIL() << buf;
                }
            }
            done += (size_t)n;
        }
        host::destroy(o);
    }
    for (int p = 0; p < kPhasePlaces; p++)
        for (int l = 0; l < kLoopPlaces; l++)
            EXPECT_TRUE(placed[p][l]) << "outputs never in " << p << " " << l;
}

// A single NaN keeps its payload through the routine: a held sample puts out its NaN start bit for bit,
// a signalling one included; a running sample with a NaN start puts out its start's payload as the
// loop position; a NaN frequency reaches both outlets through the step.
TEST(Exactness, NaNPayloadsPassThrough)
{
    const uint32_t nans[] = {0x7fc00000u, 0xffc00000u, 0x7f800001u, 0x7fd55555u, 0xffaaaaaau};
    for (uint32_t u : nans)
    {
        float nan = from_bits(u);
        SCOPED_TRACE(u);
        for (int block : {1, 64, 1024})
        {
            // Held (run 0) with a NaN start.
            Outputs held = TrenzelRunner(44100, block).run(constant((size_t)block * 2, 440, 0, nan, 0.5f));
            for (size_t i = 1; i < held.phase.size(); i++)
                ASSERT_EQ(bits(held.phase[i]), u) << i;
            // Running with a NaN start: the phase moves by the step alone, the loop position is NaN.
            Model model;
            Signals running = constant((size_t)block * 2, 440, 1, nan, 0.5f);
            ASSERT_TRUE(matches_model(44100, running, {block}));
            // A NaN frequency on a phase that is a number.
            Signals freq = constant((size_t)block * 2, 440, 1, 0.25f, 0.5f);
            for (size_t i = (size_t)block; i < freq.freq.size(); i += 3)
                freq.freq[i] = nan;
            ASSERT_TRUE(matches_model(44100, freq, {block}));
        }
    }
}

// Inputs that long fuzzing and differential runs found, each in the blocks that showed it:
// - at a sample rate near 2259 Hz, three blocks of 19533 samples of constant floats, the last a step of
//   about 9.8 in the unit loop: the check of the guessed phases found the guess wrong on the last sample
//   of a chunk, and the samples left (none) went on to a pass that wrote past its stack arrays;
// - a length of half the float spacing at an odd start, whose end s + l rounds up to s + 2l, and a
//   constant step of 1000.5 lengths (sample rate 1) that lands the phase on that end: the loop position
//   must be 2 in blocks of every length, as the samples one by one give it.
TEST(Exactness, FoundInputsMatchThePlainModel)
{
    struct
    {
        const char *name;
        float sr;
        Signals in;
        std::vector<int> blocks;
    } cases[] = {
        {"guess wrong on a chunk's last sample", from_bits(0x450d2d2du),
            concatenated({constant(19533, 11025, 0.125f, 0.125f, 0.125f),
                constant(19533, from_bits(0xba4c4c17u), from_bits(0x17171717u), from_bits(0x17171717u),
                    from_bits(0x17174cffu)),
                constant(19533, 22050, from_bits(0x01973873u), -2, 11025)}),
            {19533}},
        {"giant step onto an end rounded up", 1,
            constant(40, from_bits(0x37fa2000u), 1, from_bits(0x3f000001u), from_bits(0x33000000u)),
            {1, 2, 10, 40}},
    };
    cases[1].in.run[0] = cases[1].in.run[1] = 0;
    for (auto &k : cases)
        for (int block : k.blocks)
        {
            SCOPED_TRACE(std::string(k.name) + ", blocks of " + std::to_string(block));
            ASSERT_TRUE(matches_model(k.sr, k.in, {block}));
        }
}

} // namespace
