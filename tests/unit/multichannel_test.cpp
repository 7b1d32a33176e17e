// trenzel~ with multichannel signals, through the test host playing Pd 0.54 or later
// (TRENZEL_HOST_PD): the outlets are as wide as the widest input, and each channel gives, bit for bit,
// what a one-channel object gives with that channel's inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "same_samples.h"
#include "trenzel_runner.h"

namespace {

const float kSampleRate = 44100;
// The floats of the inlets with nothing connected.
const float kFloats[host::kInputs] = {5000, 1, 0.125f, 0.5f};

// One channel of an inlet's signal, different for every inlet, channel and seed: stretches of one
// value that jump to another now and then, so that the loops wrap, hold, alternate and move. The
// frequencies run either way up to several loop lengths a step; starts and lengths reach beyond
// 0 ... 1, and now and then a length is NaN.
std::vector<float> input_channel(int inlet, int channel, int seed, size_t n)
{
    uint32_t state = 2654435761u * (uint32_t)(1 + inlet + 4 * channel + 64 * seed);
    std::vector<float> v(n);
    float value = kFloats[inlet];
    for (size_t i = 0; i < n; i++)
    {
        state = state * 1664525u + 1013904223u;
        float u = (float)(state >> 8) / 16777216.f;
        if (i % 29 == 0 || u < 0.04f)
        {
            const float values[host::kInputs] = {(u - 0.3f) * 30000, u < 0.2f ? 0.f : 1.f,
                u * 1.25f - 0.1f, u < 0.02f ? NAN : u * 0.9f};
            value = values[inlet];
        }
        v[i] = value;
    }
    return v;
}

// The inputs of n samples: for each inlet as many channels as `channels` gives.
void make_inputs(Channels in[host::kInputs], const int channels[host::kInputs], int seed, size_t n)
{
    for (int k = 0; k < host::kInputs; k++)
    {
        in[k].clear();
        for (int c = 0; c < channels[k]; c++)
            in[k].push_back(input_channel(k, c, seed, n));
    }
}

// What a one-channel object gives for channel c of the outlets: it reads channel c mod w of an input
// of w channels, and an unconnected inlet's float as a signal of that value.
Signals channel_inputs(const Channels in[host::kInputs], const int channels[host::kInputs],
    unsigned connected, int c, size_t n)
{
    std::vector<float> one[host::kInputs];
    for (int k = 0; k < host::kInputs; k++)
        one[k] = connected >> k & 1 ? in[k][(size_t)(c % channels[k])] : std::vector<float>(n, kFloats[k]);
    return {one[0], one[1], one[2], one[3]};
}

void send_floats(host::Object *o)
{
    host::set_main_float(o, kFloats[0]);
    for (int k = 1; k < host::kInputs; k++)
        host::send_float(o, k + 1, kFloats[k]);
}

class Multichannel : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!host::multichannel())
            GTEST_SKIP() << "the test host plays Pd 0.53; run with TRENZEL_HOST_PD=0.55.2";
    }
};

TEST_F(Multichannel, RegistersTheClassForChannels)
{
    EXPECT_EQ(host::class_info("trenzel~").flags, host::kClassMultichannel);
}

struct Layout
{
    const char *name;
    int channels[host::kInputs];
    unsigned connected;
    Sharing sharing;
    int block;
    int outlets; // the channels of the outlets
};

const Layout kLayouts[] = {
    {"one channel", {1, 1, 1, 1}, host::kAllConnected, {}, 64, 1},
    {"one channel in place", {1, 1, 1, 1}, host::kAllConnected, kInPlace, 64, 1},
    {"two of each", {2, 2, 2, 2}, host::kAllConnected, {}, 64, 2},
    {"4, 1 and 2 channels, the start a float", {4, 1, 1, 2}, 0xb, {}, 64, 4},
    {"sixteen from the length, the others floats", {1, 1, 1, 16}, 0x8, {}, 8, 16},
    {"sixteen in the memory of the frequency and the start", {16, 4, 2, 1}, host::kAllConnected,
        kInPlace, 64, 16},
    // Three and four channels of 64 samples share a size class in Pd: the outlets' four channels in
    // the memory of the three of the frequency and the two of the run.
    {"four in the memory of three and two", {3, 2, 1, 4}, host::kAllConnected, {0, 1}, 64, 4},
    {"blocks of one", {2, 1, 4, 1}, host::kAllConnected, {2, 3}, 1, 4},
    // Where no output begins in an input's first channel, the later channels overlap all the same.
    {"outlets from the second channel of the start and the length", {4, 1, 2, 3}, host::kAllConnected,
        {2, 3, 1}, 16, 4},
};

TEST_F(Multichannel, EachChannelIsAOneChannelObject)
{
    const size_t n = 256;
    for (const Layout &l : kLayouts)
    {
        SCOPED_TRACE(l.name);
        MultiRunner m;
        m.prepare(kSampleRate, l.block, l.channels, l.sharing, l.connected);
        send_floats(m.object());
        ASSERT_EQ(m.channels(), l.outlets);
        Channels in[host::kInputs];
        make_inputs(in, l.channels, 0, n);
        auto [phase, loop] = m.run(in, n);
        EXPECT_EQ(m.last_words(), 9);
        for (int c = 0; c < l.outlets; c++)
        {
            SCOPED_TRACE("channel " + std::to_string(c));
            Outputs want = TrenzelRunner(kSampleRate, l.block).run(
                channel_inputs(in, l.channels, l.connected, c, n));
            EXPECT_TRUE(same(phase[(size_t)c], want.phase));
            EXPECT_TRUE(same(loop[(size_t)c], want.loop));
        }
    }
}

// DSP switched off and on, and the channels changed while running: the channels that stay go on as
// their one-channel objects do, those added start as new objects, those dropped are forgotten.
TEST_F(Multichannel, PreparationKeepsTheChannelsThatStay)
{
    struct Stage
    {
        int width, block;
    };
    const Stage stages[] = {{4, 64}, {4, 64}, {2, 16}, {4, 64}, {1, 64}, {16, 32}, {3, 64}};
    const size_t n = 128;
    MultiRunner m;
    std::unique_ptr<TrenzelRunner> references[MultiRunner::kMaxChannels];
    int width = 0, seed = 0;
    for (const Stage &s : stages)
    {
        SCOPED_TRACE("stage " + std::to_string(seed));
        const int channels[host::kInputs] = {s.width, s.width, s.width, s.width};
        for (int c = width; c < s.width; c++)
            references[c] = std::make_unique<TrenzelRunner>(kSampleRate, s.block);
        width = s.width;
        m.prepare(kSampleRate, s.block, channels);
        Channels in[host::kInputs];
        make_inputs(in, channels, seed++, n);
        auto [phase, loop] = m.run(in, n);
        ASSERT_EQ(phase.size(), (size_t)width);
        for (int c = 0; c < width; c++)
        {
            SCOPED_TRACE("channel " + std::to_string(c));
            Outputs want = references[c]->run(channel_inputs(in, channels, host::kAllConnected, c, n));
            EXPECT_TRUE(same(phase[(size_t)c], want.phase));
            EXPECT_TRUE(same(loop[(size_t)c], want.loop));
        }
    }
}

// Where realloc cannot shrink the channels' states, fewer channels still succeed: no error line, and
// the channels that stay go on.
TEST_F(Multichannel, FewerChannelsNeedNoMemory)
{
    const size_t n = 128;
    const int four[host::kInputs] = {4, 4, 4, 4}, two[host::kInputs] = {2, 2, 2, 2};
    MultiRunner m;
    TrenzelRunner references[2];
    Channels in[host::kInputs];
    m.prepare(kSampleRate, 64, four);
    make_inputs(in, four, 4, n);
    m.run(in, n);
    for (int c = 0; c < 2; c++)
        references[c].run(channel_inputs(in, four, host::kAllConnected, c, n));

    size_t lines = host::console.size();
    host_realloc_fail_in = 1; // the states' realloc, the first of the preparation
    m.prepare(kSampleRate, 64, two);
    host_realloc_fail_in = 0;
    EXPECT_EQ(host::console.size(), lines);
    make_inputs(in, two, 5, n);
    auto [phase, loop] = m.run(in, n);
    EXPECT_EQ(m.last_words(), 9);
    for (int c = 0; c < 2; c++)
    {
        SCOPED_TRACE("channel " + std::to_string(c));
        Outputs want = references[c].run(channel_inputs(in, two, host::kAllConnected, c, n));
        EXPECT_TRUE(same(phase[(size_t)c], want.phase));
        EXPECT_TRUE(same(loop[(size_t)c], want.loop));
    }
}

// A one-channel object keeps its loop in the record: a preparation allocates its two scratch vectors
// and nothing more, and one that goes back to one channel releases the other channels' states.
TEST_F(Multichannel, OneChannelAllocatesNothingNew)
{
    const int one[host::kInputs] = {1, 1, 1, 1}, four[host::kInputs] = {4, 4, 4, 4};
    std::vector<float> memory[host::kSignals];
    t_sample *vecs[host::kSignals];
    for (int i = 0; i < host::kSignals; i++)
    {
        memory[i].assign(4 * 64, 0.f);
        vecs[i] = memory[i].data();
    }
    host::Object *o = host::create();
    unsigned long before = host_allocator_calls();
    host::prepare_channels(o, kSampleRate, 64, vecs, one);
    EXPECT_EQ(host_allocator_calls() - before, 2u);
    host::prepare_channels(o, kSampleRate, 64, vecs, four);
    before = host_allocator_calls();
    host::prepare_channels(o, kSampleRate, 64, vecs, one);
    EXPECT_EQ(host_allocator_calls() - before, 3u);
    host::destroy(o);
}

struct MemoryCase
{
    int width;   // the channels of the preparation that fails
    int fail_in; // which of its reallocs fails
};

class MultichannelMemory : public ::testing::TestWithParam<MemoryCase>
{
  protected:
    void SetUp() override
    {
        if (!host::multichannel())
            GTEST_SKIP() << "the test host plays Pd 0.53; run with TRENZEL_HOST_PD=0.55.2";
    }
};

// Out of memory for the channels' states (from one to four channels, the first realloc) or for a
// scratch vector: the outlets are made all the same, as wide as asked, and zeroed; one error line;
// the next preparation that succeeds brings the loops back from where they stood.
TEST_P(MultichannelMemory, SilentOutletsAndOneError)
{
    const MemoryCase mc = GetParam();
    const size_t n = 128;
    MultiRunner m;
    const int two[host::kInputs] = {2, 2, 2, 2};
    const int wide[host::kInputs] = {mc.width, mc.width, mc.width, mc.width};
    std::unique_ptr<TrenzelRunner> references[MultiRunner::kMaxChannels];
    for (int c = 0; c < mc.width; c++)
        references[c] = std::make_unique<TrenzelRunner>(kSampleRate, 64);
    // First a preparation of fewer channels that succeeds, unless one is all there is.
    const int *first = mc.width == 1 ? wide : two;
    m.prepare(kSampleRate, 64, first);
    Channels in[host::kInputs];
    make_inputs(in, first, 1, n);
    m.run(in, n);
    for (int c = 0; c < first[0]; c++)
        references[c]->run(channel_inputs(in, first, host::kAllConnected, c, n));

    size_t lines = host::console.size();
    host_realloc_fail_in = mc.fail_in;
    m.prepare(kSampleRate, 64, wide, kInPlace);
    host_realloc_fail_in = 0;
    ASSERT_EQ(host::console.size(), lines + 1);
    EXPECT_EQ(host::console.back().rfind("error: trenzel~: out of memory", 0), 0u) << host::console.back();
    ASSERT_EQ(m.channels(), mc.width);
    make_inputs(in, wide, 2, n);
    auto [phase, loop] = m.run(in, n);
    EXPECT_EQ(m.last_words(), 6); // two dsp_add_zero
    for (int c = 0; c < mc.width; c++)
        for (size_t i = 0; i < n; i++)
        {
            ASSERT_EQ(bits(phase[(size_t)c][i]), 0u) << c << " " << i;
            ASSERT_EQ(bits(loop[(size_t)c][i]), 0u) << c << " " << i;
        }

    m.prepare(kSampleRate, 64, wide);
    EXPECT_EQ(host::console.size(), lines + 1);
    make_inputs(in, wide, 3, n);
    auto [after_phase, after_loop] = m.run(in, n);
    for (int c = 0; c < mc.width; c++)
    {
        SCOPED_TRACE("channel " + std::to_string(c));
        Outputs want = references[c]->run(channel_inputs(in, wide, host::kAllConnected, c, n));
        EXPECT_TRUE(same(after_phase[(size_t)c], want.phase));
        EXPECT_TRUE(same(after_loop[(size_t)c], want.loop));
    }
}

INSTANTIATE_TEST_SUITE_P(Allocation, MultichannelMemory,
    ::testing::Values(MemoryCase{1, 1}, MemoryCase{1, 2}, MemoryCase{4, 1}, MemoryCase{4, 2},
        MemoryCase{4, 3}));

// An input of no channels has nothing to read: the outlets are made, of the other inputs' width,
// and zeroed, with no error line.
TEST_F(Multichannel, AnInputOfNoChannelsSilencesTheOutlets)
{
    host::module();
    size_t lines = host::console.size();
    MultiRunner m;
    const int channels[host::kInputs] = {2, 0, 1, 1};
    m.prepare(kSampleRate, 64, channels);
    EXPECT_EQ(host::console.size(), lines);
    ASSERT_EQ(m.channels(), 2);
    Channels in[host::kInputs];
    make_inputs(in, channels, 0, 64);
    auto [phase, loop] = m.run(in, 64);
    EXPECT_EQ(m.last_words(), 6);
    for (int c = 0; c < 2; c++)
        for (size_t i = 0; i < 64; i++)
        {
            ASSERT_EQ(bits(phase[(size_t)c][i]), 0u);
            ASSERT_EQ(bits(loop[(size_t)c][i]), 0u);
        }
}

} // namespace
