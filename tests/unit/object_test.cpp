// The trenzel~ object through the test host: lifecycle, the per-sample rules, buffers and bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "guarded.h"
#include "same_samples.h"
#include "trenzel_runner.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Stretches a short sequence to n samples by repeating its last value.
std::vector<float> stretch(std::vector<float> v, size_t n)
{
    v.resize(n, v.back());
    return v;
}

struct SequenceCase
{
    const char *name;
    std::vector<float> freq, run, start, length;
    std::vector<float> phase, loop; // expected from the first sample after creation
};

const SequenceCase kSequences[] = {
    {"nothing connected", {0}, {0}, {0}, {0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
    {"end of loop is reached, not wrapped", {11025}, {1}, {0}, {0.5f},
        {0, 0.25f, 0.5f, 0.25f, 0.5f}, {0, 0.5f, 1, 0.5f, 1}},
    {"falling ramp reaches the start", {-11025}, {1}, {0.25f}, {0.5f},
        {0, 0.25f, 0.5f, 0.25f, 0.5f}, {0, 0, 0.5f, 0, 0.5f}},
    {"run toggles hold at start", {11025}, {0, 1, 1, 0, 1, 1, 1}, {0.25f}, {0.5f},
        {0, 0.25f, 0.5f, 0.25f, 0.5f, 0.75f, 0.5f}, {0, 0, 0.5f, 0, 0.5f, 1, 0.5f}},
    // Start + length above 1: the accepted pair alternates (0.75, 0.5), (0.5, 0.25); the wrap
    // from 1.25 into the second loop takes two passes.
    {"alternating pair", {11025}, {1}, {0.75f}, {0.5f}, {0, 0.75f, 0.75f, 1, 0.75f, 1, 0.75f},
        {0, 0, 1, 0.5f, 1, 0.5f, 1}},
    {"alternating starts while held", {0}, {0}, {0.75f}, {0.5f}, {0, 0.75f, 0.5f, 0.75f, 0.5f},
        {0, 0, 0, 0, 0}},
    {"start and length limited to the unit range", {11025}, {1}, {-0.5f}, {2},
        {0, 0.25f, 0.5f, 0.75f, 1, 0.25f}, {0, 0.25f, 0.5f, 0.75f, 1, 0.25f}},
    {"a moving loop takes the resting phase along", {11025, 11025, 0}, {1}, {0, 0, 0, 0.5f},
        {0.25f}, {0, 0.25f, 0.25f, 0.5f, 0.5f}, {0, 1, 1, 0, 0}},
    {"NaN run counts as running", {11025}, {kNaN}, {0}, {0.5f}, {0, 0.25f, 0.5f, 0.25f},
        {0, 0.5f, 1, 0.5f}},
    {"NaN phase until a held sample", {11025, kNaN, 11025}, {1, 1, 1, 0, 1}, {0}, {0.5f},
        {0, kNaN, kNaN, 0, 0.25f}, {0, kNaN, kNaN, 0, 0.5f}},
    {"NaN length holds", {11025}, {1}, {0.25f}, {0.5f, 0.5f, kNaN, 0.5f},
        {0, 0.25f, 0.25f, 0.5f}, {0, 0, 0, 0.5f}},
    // 7/8 of a loop length per step wraps six passes down, still one length at a time.
    {"several passes follow the loop exactly", {38587.5f}, {1}, {0}, {0.125f},
        {0, 0.125f, 0.125f, 0.125f}, {0, 1, 1, 1}},
};

class Sequence : public ::testing::TestWithParam<std::tuple<int, bool>>
{
};

TEST_P(Sequence, GivesTheExpectedOutlets)
{
    auto [block, in_place] = GetParam();
    for (const SequenceCase &c : kSequences)
    {
        SCOPED_TRACE(c.name);
        size_t n = 128;
        TrenzelRunner t(44100, block, in_place);
        Outputs out = t.run({stretch(c.freq, n), stretch(c.run, n), stretch(c.start, n),
            stretch(c.length, n)});
        EXPECT_TRUE(same(out.phase, c.phase));
        EXPECT_TRUE(same(out.loop, c.loop));
        EXPECT_EQ(t.last_words(), 9);
    }
}

// The cases whose inputs hold one value each, with nothing connected: the values are sent to the
// inlets as floats, which Pd hands to the routine as the inputs' vectors, every block.
TEST_P(Sequence, FromTheInletsFloats)
{
    auto [block, in_place] = GetParam();
    for (const SequenceCase &c : kSequences)
    {
        if (c.freq.size() > 1 || c.run.size() > 1 || c.start.size() > 1 || c.length.size() > 1)
            continue;
        SCOPED_TRACE(c.name);
        TrenzelRunner t(44100, block);
        t.prepare(44100, block, in_place ? kInPlace : Sharing{}, 0);
        host::set_main_float(t.object(), c.freq[0]);
        host::send_float(t.object(), 2, c.run[0]);
        host::send_float(t.object(), 3, c.start[0]);
        host::send_float(t.object(), 4, c.length[0]);
        Outputs out = t.run_unconnected(128);
        EXPECT_TRUE(same(out.phase, c.phase));
        EXPECT_TRUE(same(out.loop, c.loop));
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, Sequence,
    ::testing::Combine(::testing::Values(1, 4, 64), ::testing::Bool()));

TEST(Object, RampEntersTheLoopFromBelow)
{
    TrenzelRunner t;
    Outputs out = t.run(constant(64, 441, 1, 0.25f, 0.5f));
    EXPECT_EQ(bits(out.phase[0]), 0u);
    // The step is the float nearest 0.01; the ramp from 0 is wrapped up by one length.
    const float expected_phase[] = {0.51f, 0.52f, 0.53f};
    const float expected_loop[] = {0.52f, 0.54f, 0.56f};
    for (int i = 0; i < 3; i++)
    {
        EXPECT_NEAR(out.phase[i + 1], expected_phase[i], 1e-6);
        EXPECT_NEAR(out.loop[i + 1], expected_loop[i], 2e-6);
    }
}

TEST(Object, StepIsFrequencyOverSampleRateInDouble)
{
    // 1 / ((1 / f) * sr) in double, narrowed once; the first running sample's phase is the step.
    for (float f : {441.f, 1000.f, 3.3f, -7777.7f, 1e-20f})
    {
        TrenzelRunner t(48000, 2);
        Outputs out = t.run(constant(2, f, 1, 0, 1));
        float step = (float)(1.0 / ((1.0 / (double)f) * 48000.0));
        float expected = step < 0 ? (float)((double)step + 1.0) : step;
        EXPECT_EQ(bits(out.phase[1]), bits(expected)) << f;
    }
}

TEST(Object, RegistersTheClassAsPdExpects)
{
    const host::ClassInfo &c = host::class_info("trenzel~");
    EXPECT_EQ(c.flags, 0);
    EXPECT_TRUE(c.creation_args.empty());
    EXPECT_GE(c.main_signal_onset, (int)sizeof(t_object));
    ASSERT_EQ(c.methods.size(), 1u);
    EXPECT_STREQ(c.methods[0].selector->s_name, "dsp");
    // A "dsp" message from a patch carries no signals, so it must not reach the routine.
    EXPECT_EQ(c.methods[0].args, std::vector<t_atomtype>{A_CANT});
}

TEST(Object, BannerOncePerLoad)
{
    host::module();
    host::Object *a = host::create();
    host::Object *b = host::create();
    int banners = 0;
    for (const std::string &line : host::console)
        banners += line == "trenzel~: phasor with loop points - v1.0 - Halvord";
    EXPECT_EQ(banners, 1);
    host::destroy(a);
    host::destroy(b);
}

// A Pd whose floats are 64-bit (pd64) refuses the class: the setup routine returns at once, asks
// nothing of a null class and prints nothing (the refusal is Pd's own line). Set up again as usual,
// the class is back.
TEST(Object, SetupStopsWhereNoClassIsGiven)
{
    host::module();
    const std::vector<std::string> console = host::console;
    EXPECT_EQ(host::setup_again(true), 0);
    EXPECT_EQ(host::console, console);
    EXPECT_EQ(host::setup_again(false), 0);
    host::console = console; // the banner of the second setup, which a load prints once
    host::Object *o = host::create();
    EXPECT_EQ(o->outlets, 2);
    host::destroy(o);
}

TEST(Object, CreatesFourSignalInletsAndTwoOutlets)
{
    host::Object *o = host::create();
    EXPECT_EQ(o->inlets, 3); // beside the main signal inlet
    EXPECT_EQ(o->inlet_values, (std::vector<t_float>{0, 0, 0}));
    EXPECT_EQ(o->outlets, 2);
    host::destroy(o); // never prepared: nothing to release
}

// A float on an inlet without a signal stays in force from block to block and across preparations
// until the next one arrives: the main inlet's from the record, the others' from the inlets.
TEST(Object, FloatsOnUnconnectedInletsDriveTheRamp)
{
    TrenzelRunner t(44100, 4);
    t.prepare(44100, 4, Sharing{}, 0);
    host::set_main_float(t.object(), 11025);
    host::send_float(t.object(), 2, 1);
    host::send_float(t.object(), 4, 0.5f);
    Outputs a = t.run_unconnected(8);
    EXPECT_TRUE(same(a.phase, {0, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f}));
    EXPECT_TRUE(same(a.loop, {0, 0.5f, 1, 0.5f, 1, 0.5f, 1, 0.5f}));

    // Rebuilt with the outputs in the memory of the frequency and start inputs, then new floats.
    t.prepare(44100, 4, kInPlace, 0);
    host::set_main_float(t.object(), -11025);
    host::send_float(t.object(), 3, 0.25f);
    Outputs b = t.run_unconnected(4);
    EXPECT_TRUE(same(b.phase, {0.5f, 0.25f, 0.5f, 0.25f}));
    EXPECT_TRUE(same(b.loop, {0.5f, 0, 0.5f, 0}));

    // The main inlet connected again: its float no longer counts.
    t.prepare(44100, 4, Sharing{}, 1);
    Outputs c = t.run({std::vector<float>(4, 11025), {}, {}, {}});
    EXPECT_TRUE(same(c.phase, {0.5f, 0.75f, 0.5f, 0.75f}));
    EXPECT_TRUE(same(c.loop, {0.5f, 1, 0.5f, 1}));
}

// A block of no samples reads and writes nothing and leaves the ramp where it stood.
TEST(Object, BlockOfNoSamplesKeepsTheRamp)
{
    Signals in = constant(12, 11025.f / 3, 1, 0.125f, 0.75f);
    in.start[3] = 0.75f; // the accepted pair changes just before the empty blocks
    Outputs want = TrenzelRunner(44100, 1).run(in);

    TrenzelRunner t(44100, 4);
    Outputs got = t.run({{in.freq.begin(), in.freq.begin() + 4}, {in.run.begin(), in.run.begin() + 4},
        {in.start.begin(), in.start.begin() + 4}, {in.length.begin(), in.length.begin() + 4}});
    std::vector<std::unique_ptr<Guarded>> guarded;
    t_sample *vecs[host::kSignals];
    for (int k = 0; k < host::kSignals; k++)
    {
        guarded.push_back(std::make_unique<Guarded>(std::vector<uint32_t>{}));
        vecs[k] = guarded.back()->data();
    }
    for (unsigned connected : {host::kAllConnected, 0u})
    {
        host::prepare(t.object(), 44100, 0, vecs, connected);
        EXPECT_EQ(host::run(t.object()), 9);
        EXPECT_EQ(host::run(t.object()), 9);
    }
    for (const auto &g : guarded)
        EXPECT_TRUE(g->guards_intact());

    t.prepare(44100, 8);
    Outputs rest = t.run({{in.freq.begin() + 4, in.freq.end()}, {in.run.begin() + 4, in.run.end()},
        {in.start.begin() + 4, in.start.end()}, {in.length.begin() + 4, in.length.end()}});
    got.phase.insert(got.phase.end(), rest.phase.begin(), rest.phase.end());
    got.loop.insert(got.loop.end(), rest.loop.begin(), rest.loop.end());
    EXPECT_TRUE(same(got.phase, want.phase));
    EXPECT_TRUE(same(got.loop, want.loop));
}

TEST(Object, RepreparationKeepsTheRamp)
{
    Signals in = constant(12, 11025.f / 3, 1, 0.125f, 0.75f);
    TrenzelRunner reference(44100, 1);
    Outputs want = reference.run(in);

    TrenzelRunner t(44100, 4);
    Signals first = constant(4, 11025.f / 3, 1, 0.125f, 0.75f);
    Outputs a = t.run(first);
    t.prepare(44100, 8);
    Outputs b = t.run(constant(8, 11025.f / 3, 1, 0.125f, 0.75f));
    a.phase.insert(a.phase.end(), b.phase.begin(), b.phase.end());
    a.loop.insert(a.loop.end(), b.loop.begin(), b.loop.end());
    EXPECT_TRUE(same(a.phase, want.phase));
    EXPECT_TRUE(same(a.loop, want.loop));
}

// Cases that would loop without end, or very long, in an unbounded wrap. Each finishes at once and
// leaves the phase inside the loop.
struct BoundCase
{
    const char *name;
    float sr, freq, start, length;
};

TEST(Object, WrapsAreBounded)
{
    const BoundCase cases[] = {
        {"infinite frequency", 44100, kInf, 0.25f, 0.5f},
        {"negative infinite frequency", 44100, -kInf, 0.25f, 0.5f},
        {"sample rate 0", 0, 440, 0.25f, 0.5f},
        {"subnormal sample rate", 1e-45f, 440, 0, 1},
        {"loop too short to move the phase", 44100, 11025, 0.25f, 1e-30f},
        {"a million lengths a step", 44100, 44100, 0.5f, 1e-6f},
        {"largest frequency", 44100, 3.4e38f, 0, 0.3f},
        {"falling a million lengths a step", 44100, -44100, 0.5f, 1e-6f},
    };
    for (const BoundCase &c : cases)
    {
        SCOPED_TRACE(c.name);
        TrenzelRunner t(c.sr, 64);
        Outputs out = t.run(constant(256, c.freq, 1, c.start, c.length));
        float end = c.start + c.length;
        for (size_t i = 1; i < out.phase.size(); i++)
        {
            ASSERT_GE(out.phase[i], c.start) << i;
            ASSERT_LE(out.phase[i], end) << i;
            ASSERT_GE(out.loop[i], 0) << i;
            ASSERT_LE(out.loop[i], 1) << i;
        }
    }
}

TEST(Object, InfinitePhaseRestartsAtTheLoopStart)
{
    TrenzelRunner t(44100, 1);
    Signals in = constant(6, kInf, 1, 0.25f, 0.5f);
    in.freq[4] = in.freq[5] = 11025;
    Outputs out = t.run(in);
    EXPECT_TRUE(same(out.phase, {0, 0.25f, 0.25f, 0.25f, 0.5f, 0.75f}));
    EXPECT_TRUE(same(out.loop, {0, 0, 0, 0, 0.5f, 1}));
}

class ReallocFailure : public ::testing::TestWithParam<int>
{
};

TEST_P(ReallocFailure, SilenceAndOneErrorUntilTheNextPreparation)
{
    int fail_in = GetParam(); // 1: the first vector's realloc fails, 2: the second's
    TrenzelRunner t(44100, 64);
    t.run(constant(64, 11025, 1, 0, 0.5f));
    size_t lines = host::console.size();

    std::vector<float> ins[6];
    for (auto &v : ins)
        v.assign(128, 7.f);
    t_sample *vecs[6];
    for (int i = 0; i < 6; i++)
        vecs[i] = ins[i].data();
    host_realloc_fail_in = fail_in;
    host::prepare(t.object(), 44100, 128, vecs);
    host_realloc_fail_in = 0;
    ASSERT_EQ(host::console.size(), lines + 1);
    EXPECT_NE(host::console.back().find("trenzel~"), std::string::npos) << host::console.back();
    EXPECT_EQ(host::console.back().rfind("error: ", 0), 0u);

    EXPECT_EQ(host::run(t.object()), 9);
    for (int i = 0; i < 128; i++)
    {
        ASSERT_EQ(bits(ins[4][i]), 0u) << i;
        ASSERT_EQ(bits(ins[5][i]), 0u) << i;
    }

    // The next preparation that succeeds brings the ramp back, from where it stood.
    t.prepare(44100, 4);
    Outputs out = t.run(constant(4, 11025, 1, 0, 0.5f));
    EXPECT_EQ(host::console.size(), lines + 1);
    EXPECT_TRUE(same(out.phase, {0.5f, 0.25f, 0.5f, 0.25f}));
}

// The very first preparation fails, with the outputs sharing memory with the frequency and start
// inputs: the outputs are zeros all the same, and the silent blocks leave the ramp as it was created.
TEST_P(ReallocFailure, AtTheFirstPreparation)
{
    host::module(); // loading may call realloc itself
    size_t lines = host::console.size();
    host_realloc_fail_in = GetParam();
    TrenzelRunner t(44100, 64, true);
    host_realloc_fail_in = 0;
    ASSERT_EQ(host::console.size(), lines + 1);
    EXPECT_EQ(host::console.back().rfind("error: ", 0), 0u) << host::console.back();

    Outputs out = t.run(constant(128, 11025, 1, 0.25f, 0.5f));
    for (size_t i = 0; i < out.phase.size(); i++)
    {
        ASSERT_EQ(bits(out.phase[i]), 0u) << i;
        ASSERT_EQ(bits(out.loop[i]), 0u) << i;
    }

    t.prepare(44100, 4);
    out = t.run(constant(4, 11025, 1, 0.25f, 0.5f));
    EXPECT_EQ(host::console.size(), lines + 1);
    EXPECT_TRUE(same(out.phase, {0, 0.25f, 0.5f, 0.75f}));
    EXPECT_TRUE(same(out.loop, {0, 0, 0.5f, 1}));
}

INSTANTIATE_TEST_SUITE_P(Allocation, ReallocFailure, ::testing::Values(1, 2));

} // namespace
