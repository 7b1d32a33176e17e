// The perform routine takes shortcuts for speed (a cached step, a step from one multiplication, pairs
// that are not limited again, comparison-free stretches of ramp, passes over stack buffers). This test
// runs long randomized and structured input sequences through the built module and compares every
// output bit for bit with a plain per-sample model of the object written here, which takes none of
// them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "trenzel_runner.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
// The object's bound on one-length passes per wrap; more go to the one-step reduction.
const int kWrapPasses = 8;

float clip(float v, float lo, float hi)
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

    static double wrap(double p, double s, double l, double end)
    {
        double q = p;
        int passes = 0;
        while (q > end)
        {
            if (++passes > kWrapPasses)
                return reduce(p, s, l, end);
            q -= l;
        }
        while (q < s)
        {
            if (++passes > kWrapPasses)
                return reduce(p, s, l, end);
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
            return;
        }
        phase = wrap(phase + (double)step, s, l, end);
        out_phase = (float)phase;
        out_loop = (float)((phase - s) / l);
    }
};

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
                    out.push_back((float)((double)a + depth * std::sin(phase + 6.283185307 * hz * (double)k / 44100)));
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

// Runs the signals through the module in blocks of the lengths given (the object is prepared anew for
// each) and through the model, and compares every output bit.
::testing::AssertionResult matches_model(float sr, const Signals &in, const std::vector<int> &blocks)
{
    Model model;
    TrenzelRunner t(sr, blocks[0]);
    size_t at = 0, b = 0;
    while (at < in.freq.size())
    {
        int block = blocks[b++ % blocks.size()];
        if (at + (size_t)block > in.freq.size())
            break;
        t.prepare(sr, block, b % 3 == 0);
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
            if (bits(got.phase[(size_t)k]) != bits(phase) || bits(got.loop[(size_t)k]) != bits(loop))
                return ::testing::AssertionFailure()
                    << describe(i, in) << " (block " << block << ", sr " << sr << "): got phase "
                    << got.phase[(size_t)k] << " loop " << got.loop[(size_t)k] << ", want phase " << phase
                    << " loop " << loop;
        }
        at += (size_t)block;
    }
    return ::testing::AssertionSuccess();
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
        float sr = rates[seed % 6];
        SCOPED_TRACE("seed " + std::to_string(seed));
        ASSERT_TRUE(matches_model(sr, in, blocks));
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

} // namespace
