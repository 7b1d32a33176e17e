// trenzel~ in the real Pd: patches recorded with tabwrite~ and written as float WAV, compared bit for
// bit with the same module run through the test host, and with what a user expects to see.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pd_run.h"
#include "trenzel_runner.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const char *const kBanner = "trenzel~: phasor with loop points - v1.0 - Halvord";

::testing::AssertionResult same_bits(const std::vector<float> &got, const std::vector<float> &want)
{
    if (got.size() < want.size())
        return ::testing::AssertionFailure() << "got " << got.size() << " samples, want " << want.size();
    for (size_t i = 0; i < want.size(); i++)
        // A NaN matches any NaN: the sign and payload of a NaN that arithmetic makes are the
        // processor's (x86 makes a negative one, ARM a positive one), and the recordings of a Pd that
        // keeps NaN in its arrays (arm64) hold NaNs made in that Pd, the expected values NaNs made here.
        if (bits(got[i]) != bits(want[i]) && !(std::isnan(got[i]) && std::isnan(want[i])))
            return ::testing::AssertionFailure()
                << "sample " << i << ": got " << got[i] << " want " << want[i];
    return ::testing::AssertionSuccess();
}

// How long a run at `rate` must last to record `samples`, in milliseconds, with a margin.
double ms(size_t samples, int rate = pd::kRate)
{
    return (double)samples * 1000.0 / rate + 10;
}

// Whether the Pd that runs the patches flushes bad values in its arrays: Pd built for x86 and 32-bit
// ARM does, Pd for arm64 keeps every value (m_pd.h tests floats on those processors only). Found out
// once, from a patch that records an infinity.
bool pd_flushes_arrays()
{
    static const bool flushes = [] {
        pd::Recording rec(pd::temp_dir(), ms(64));
        pd::Patch &p = rec.patch();
        int huge = p.obj("sig~ 1e30");
        int infinite = p.obj("*~ 1e30");
        p.connect(huge, 0, infinite, 0);
        p.connect(infinite, 0, rec.record("probe", 64), 0);
        rec.run();
        std::vector<float> probe = rec.recorded("probe");
        EXPECT_FALSE(probe.empty()) << "the probe recorded nothing";
        return !probe.empty() && probe[0] == 0.f;
    }();
    return flushes;
}

// What Pd's [tabplay~] and [tabwrite~] make of a sample: where Pd flushes, values of magnitude below
// about 1e-19 or above about 1e19, infinities and NaN become 0.
float pd_sanitized(float f)
{
    if (!pd_flushes_arrays())
        return f;
    uint32_t u = bits(f);
    return (u & 0x20000000u) == ((u >> 1) & 0x20000000u) ? 0.f : f;
}

std::vector<float> pd_sanitized(std::vector<float> v)
{
    for (float &f : v)
        f = pd_sanitized(f);
    return v;
}

const float kHuge = 1e30f;

// Pd's arrays cannot carry infinities or NaN, so the patch makes them: each inlet gets
// (x + a * huge * huge) + b * huge * huge, with a, b in {0, 1, -1} played from arrays. a = 1, b = -1
// gives NaN; a = 1 alone +infinity; b = -1 alone -infinity.
struct Poison
{
    std::vector<float> a[4], b[4];
};

std::vector<float> poisoned(const std::vector<float> &x, const std::vector<float> &a,
    const std::vector<float> &b)
{
    std::vector<float> out(x.size());
    for (size_t i = 0; i < x.size(); i++)
    {
        float pa = a[i] * kHuge * kHuge, pb = b[i] * kHuge * kHuge;
        out[i] = (pd_sanitized(x[i]) + pa) + pb;
    }
    return out;
}

// Plays the four signals (and the poison, if any) into one trenzel~ (inside a [block~ block]
// subpatch unless block is 64) in Pd running at `rate` and records both outlets.
Outputs in_pd(const Signals &in, int block, const Poison *poison = nullptr, int rate = pd::kRate)
{
    size_t n = in.freq.size();
    pd::Recording rec(pd::temp_dir(), ms(n, rate), rate);
    pd::Patch &p = rec.patch();
    if (block != 64)
    {
        p.subpatch("blocked");
        p.obj("block~ " + std::to_string(block));
    }
    const std::vector<float> *inputs[4] = {&in.freq, &in.run, &in.start, &in.length};
    int t = p.obj("trenzel~");
    for (int i = 0; i < 4; i++)
    {
        std::string k = std::to_string(i);
        int source = rec.play("in" + k, *inputs[i]);
        if (poison)
        {
            int sum = source;
            for (const std::vector<float> *c : {&poison->a[i], &poison->b[i]})
            {
                std::string name = std::string(c == &poison->a[i] ? "a" : "b") + k;
                int scaled = p.obj("*~ 1e30");
                int scaled_again = p.obj("*~ 1e30");
                int add = p.obj("+~");
                p.connect(rec.play(name, *c), 0, scaled, 0);
                p.connect(scaled, 0, scaled_again, 0);
                p.connect(sum, 0, add, 0);
                p.connect(scaled_again, 0, add, 1);
                sum = add;
            }
            source = sum;
        }
        p.connect(source, 0, t, i);
    }
    p.connect(t, 0, rec.record("phase", n), 0);
    p.connect(t, 1, rec.record("loop", n), 0);
    if (block != 64)
        p.end_subpatch();
    std::string console = rec.run();
    EXPECT_EQ(pd::count_lines(console, kBanner), 1) << console;
    return {rec.recorded("phase"), rec.recorded("loop")};
}

// What the recording of the object fed with these inputs in Pd must hold, from the test host.
Outputs expected(const Signals &in, const Poison *poison = nullptr)
{
    Signals fed = {pd_sanitized(in.freq), pd_sanitized(in.run), pd_sanitized(in.start),
        pd_sanitized(in.length)};
    if (poison)
    {
        std::vector<float> *inputs[4] = {&fed.freq, &fed.run, &fed.start, &fed.length};
        for (int i = 0; i < 4; i++)
            *inputs[i] = poisoned(*inputs[i], poison->a[i], poison->b[i]);
    }
    TrenzelRunner t(pd::kRate, 64);
    Outputs out = t.run(fed);
    return {pd_sanitized(out.phase), pd_sanitized(out.loop)};
}

Outputs in_host(const Signals &in)
{
    TrenzelRunner t(pd::kRate, 64);
    return t.run(in);
}

const size_t kSamples = 2048;

// Sample-accurate input sequences: steps, holds, moving loops, audio-rate modulation, values out of
// range and start + length above 1.
std::vector<Signals> sequences()
{
    const size_t n = kSamples;
    std::vector<Signals> all;
    Signals ramp = constant(n, 11025, 1, 0.25f, 0.5f);
    for (size_t i = 0; i < n; i++)
    {
        ramp.run[i] = (i % 7 == 3) ? 0.f : 1.f;
        ramp.start[i] = (i / 100) % 2 ? 0.25f : 0.125f;
        ramp.length[i] = (i / 300) % 2 ? 0.5f : 0.75f;
    }
    all.push_back(ramp);

    Signals modulated = constant(n, 0, 1, 0.1f, 0.6f);
    for (size_t i = 0; i < n; i++)
    {
        modulated.freq[i] = 3000.f * std::sin((float)i * 0.01f) + 100.f * (float)(i % 13);
        modulated.start[i] = 0.5f + 0.5f * std::sin((float)i * 0.003f);
        modulated.length[i] = 0.7f + 0.3f * std::cos((float)i * 0.005f);
    }
    all.push_back(modulated);

    Signals wild = constant(n, 441, 1, 0.75f, 0.5f); // start + length above 1: alternating pairs
    const float values[] = {1e18f, -1e18f, 2.f, -3.f, 0.f, 0.5f, 22050.f, -44100.f, 1e6f};
    for (size_t i = 0; i < n; i += 17)
    {
        float v = values[(i / 17) % 9];
        std::vector<float> *inputs[4] = {&wild.freq, &wild.run, &wild.start, &wild.length};
        (*inputs[(i / 17) % 4])[i] = v;
    }
    all.push_back(wild);
    return all;
}

class SampleAccurate : public ::testing::TestWithParam<int>
{
};

TEST_P(SampleAccurate, PdGivesWhatTheTestHostGives)
{
    int block = GetParam();
    for (const Signals &in : sequences())
    {
        Outputs want = expected(in);
        Outputs got = in_pd(in, block);
        EXPECT_TRUE(same_bits(got.phase, want.phase));
        EXPECT_TRUE(same_bits(got.loop, want.loop));
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, SampleAccurate, ::testing::Values(64, 1, 1024));

// NaN and infinities on every inlet, made inside the patch: Pd keeps running and the recording holds
// what the module computes (as the recorder shows NaN: 0).
TEST(InPd, NaNAndInfinitiesOnEveryInlet)
{
    Signals in = constant(kSamples, 11025, 1, 0.25f, 0.5f);
    Poison poison;
    for (int i = 0; i < 4; i++)
    {
        poison.a[i].assign(kSamples, 0.f);
        poison.b[i].assign(kSamples, 0.f);
        for (size_t k = 40 + 10 * (size_t)i; k < kSamples; k += 97)
        {
            int kind = (int)(k % 3); // 0: NaN, 1: +infinity, 2: -infinity
            poison.a[i][k] = kind != 2 ? 1.f : 0.f;
            poison.b[i][k] = kind != 1 ? -1.f : 0.f;
        }
    }
    Outputs want = expected(in, &poison);
    Outputs got = in_pd(in, 64, &poison);
    EXPECT_TRUE(same_bits(got.phase, want.phase));
    EXPECT_TRUE(same_bits(got.loop, want.loop));
}

// The basic examples, run at each rate with the frequency that gives a step of exactly 0.25 there
// (11025 Hz at 44100, 12000 at 48000, 24000 at 96000): what both outlets give from the first sample
// after creation on, which is held at 0.
struct Example
{
    const char *what;
    std::vector<float> quarters; // the frequency on each sample, in steps of 0.25: 1, -1 or 0
    std::vector<float> run, start, length;
    std::vector<float> phase, loop;
};

const Example kExamples[] = {
    {"up, the loop end put out", {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0},
        {0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {0, 0.25f, 0.5f, 0.25f, 0.5f}, {0, 0.5f, 1, 0.5f, 1}},
    {"down, the loop start put out", {-1, -1, -1, -1, -1}, {1, 1, 1, 1, 1},
        {0.25f, 0.25f, 0.25f, 0.25f, 0.25f}, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
        {0, 0.25f, 0.5f, 0.25f, 0.5f}, {0, 0, 0.5f, 0, 0.5f}},
    {"run 0 holds at the loop start", {1, 1, 1, 1, 1, 1, 1}, {0, 1, 1, 0, 1, 1, 1},
        {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f},
        {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {0, 0.25f, 0.5f, 0.25f, 0.5f, 0.75f, 0.5f},
        {0, 0, 0.5f, 0, 0.5f, 1, 0.5f}},
    {"frequency 0, the loop moving away", {1, 1, 0, 0, 0}, {1, 1, 1, 1, 1}, {0, 0, 0, 0.5f, 0.5f},
        {0.25f, 0.25f, 0.25f, 0.25f, 0.25f}, {0, 0.25f, 0.25f, 0.5f, 0.5f}, {0, 1, 1, 0, 0}},
};

// An example's input over one block: the values listed, then the last of them held, each times scale.
std::vector<float> held(const std::vector<float> &values, float scale = 1)
{
    std::vector<float> out(64, values.back() * scale);
    for (size_t i = 0; i < values.size(); i++)
        out[i] = values[i] * scale;
    return out;
}

class Rates : public ::testing::TestWithParam<int>
{
};

TEST_P(Rates, ExamplesGiveTheirStepsAtEveryRate)
{
    const int rate = GetParam();
    const float quarter = (float)rate / 4; // the frequency of a step of 0.25, exact at these rates
    for (const Example &e : kExamples)
    {
        SCOPED_TRACE(e.what);
        Signals in = {held(e.quarters, quarter), held(e.run), held(e.start), held(e.length)};
        Outputs got = in_pd(in, 64, nullptr, rate);
        EXPECT_TRUE(same_bits(got.phase, e.phase));
        EXPECT_TRUE(same_bits(got.loop, e.loop));
    }
}

INSTANTIATE_TEST_SUITE_P(InPd, Rates, ::testing::Values(44100, 48000, 96000), pd::RateName());

TEST(InPd, NothingConnectedGivesZerosAndOneBanner)
{
    pd::Recording rec(pd::temp_dir(), ms(256));
    pd::Patch &p = rec.patch();
    int a = p.obj("trenzel~");
    p.obj("trenzel~");
    p.obj("trenzel~");
    p.connect(a, 0, rec.record("phase", 256), 0);
    p.connect(a, 1, rec.record("loop", 256), 0);
    std::string console = rec.run();
    EXPECT_EQ(pd::count_lines(console, kBanner), 1) << console;
    EXPECT_TRUE(same_bits(rec.recorded("phase"), std::vector<float>(256, 0.f)));
    EXPECT_TRUE(same_bits(rec.recorded("loop"), std::vector<float>(256, 0.f)));
}

// Floats sent to the four inlets set the frequency and the constant run, start and length. A "dsp"
// message sent from a message box is refused by Pd and changes nothing.
TEST(InPd, FloatsSetTheInletsAndADspMessageIsRefused)
{
    pd::Recording rec(pd::temp_dir(), ms(64));
    pd::Patch &p = rec.patch();
    int t = p.obj("trenzel~");
    int lb = p.obj("loadbang");
    const char *floats[] = {"11025", "1", "0.25", "0.5"};
    for (int i = 0; i < 4; i++)
    {
        int m = p.msg(floats[i]);
        p.connect(lb, 0, m, 0);
        p.connect(m, 0, t, i);
    }
    int dsp = p.msg("dsp");
    p.connect(lb, 0, dsp, 0);
    p.connect(dsp, 0, t, 0);
    p.connect(t, 0, rec.record("phase", 64), 0);
    p.connect(t, 1, rec.record("loop", 64), 0);
    std::string console = rec.run({"bad arguments for message 'dsp' to object 'trenzel~'"});
    EXPECT_NE(console.find("bad arguments for message 'dsp' to object 'trenzel~'"), std::string::npos)
        << console;
    EXPECT_TRUE(same_bits(rec.recorded("phase"), {0, 0.25f, 0.5f, 0.75f, 0.5f, 0.75f}));
    EXPECT_TRUE(same_bits(rec.recorded("loop"), {0, 0, 0.5f, 1, 0.5f, 1}));
}

// One trenzel~ feeds another: the first's phase and loop position are the second's start and length.
TEST(InPd, OneObjectFeedsAnother)
{
    const size_t n = 1024;
    Signals first = constant(n, 700, 1, 0.125f, 0.5f);
    pd::Recording rec(pd::temp_dir(), ms(n));
    pd::Patch &p = rec.patch();
    int players[4] = {rec.play("freq", first.freq), rec.play("run", first.run),
        rec.play("start", first.start), rec.play("length", first.length)};
    int a = p.obj("trenzel~");
    int b = p.obj("trenzel~");
    for (int i = 0; i < 4; i++)
        p.connect(players[i], 0, a, i);
    p.connect(players[0], 0, b, 0);
    p.connect(players[1], 0, b, 1);
    p.connect(a, 0, b, 2);
    p.connect(a, 1, b, 3);
    p.connect(b, 0, rec.record("phase", n), 0);
    p.connect(b, 1, rec.record("loop", n), 0);
    rec.run();

    Outputs upstream = in_host(first);
    Outputs want = in_host({first.freq, first.run, upstream.phase, upstream.loop});
    EXPECT_TRUE(same_bits(rec.recorded("phase"), want.phase));
    EXPECT_TRUE(same_bits(rec.recorded("loop"), want.loop));
}

// With start 0, length 1 and run 1 the object is a phasor: over five seconds it stays within float
// rounding of Pd's own [phasor~] (measured on the circle, as 1 and 0 are the same phase).
TEST(InPd, AgreesWithPhasor)
{
    const size_t n = 5 * pd::kRate;
    pd::Recording rec(pd::temp_dir(), ms(n));
    pd::Patch &p = rec.patch();
    int t = p.obj("trenzel~ ");
    int f = p.obj("sig~ 440");
    int run = p.obj("sig~ 1");
    int length = p.obj("sig~ 1");
    int phasor = p.obj("phasor~ 440");
    p.connect(f, 0, t, 0);
    p.connect(run, 0, t, 1);
    p.connect(length, 0, t, 3);
    p.connect(t, 0, rec.record("trenzel", n), 0);
    p.connect(phasor, 0, rec.record("phasor", n), 0);
    rec.run();
    std::vector<float> a = rec.recorded("trenzel"), b = rec.recorded("phasor");
    ASSERT_EQ(a.size(), n);
    ASSERT_EQ(b.size(), n);
    double worst = 0;
    for (size_t i = 0; i < n; i++)
    {
        double d = std::fabs((double)a[i] - (double)b[i]);
        worst = std::max(worst, std::min(d, 1 - d));
    }
    EXPECT_LT(worst, 1e-4) << "largest difference " << worst;
    RecordProperty("largest_difference_to_phasor", std::to_string(worst));
}

} // namespace
