// trenzel~ with multichannel signals in the real Pd (0.54 and later): each channel recorded bit for bit
// against one-channel objects fed the same, in the same patch or through the test host, while DSP is
// switched off and on and the channels change while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "pd_run.h"
#include "trenzel_runner.h"

namespace {

const size_t kSamples = 2048;

::testing::AssertionResult same_bits(const std::vector<float> &got, const std::vector<float> &want)
{
    if (got.size() < want.size())
        return ::testing::AssertionFailure() << "got " << got.size() << " samples, want " << want.size();
    for (size_t i = 0; i < want.size(); i++)
        if (bits(got[i]) != bits(want[i]))
            return ::testing::AssertionFailure()
                << "sample " << i << ": got " << got[i] << " want " << want[i];
    return ::testing::AssertionSuccess();
}

// How long a run must last to record `samples`, in milliseconds, with a margin.
double ms(size_t samples)
{
    return (double)samples * 1000.0 / pd::kRate + 10;
}

// One channel of an inlet's signal, different for every inlet and channel: stretches of one value
// that jump now and then, so that loops wrap, hold, alternate and move. No NaN or infinity, which
// Pd's arrays would not carry.
std::vector<float> input_channel(int inlet, int channel, size_t n)
{
    uint32_t state = 2654435761u * (uint32_t)(1 + inlet + 4 * channel);
    std::vector<float> v(n);
    float value = 0;
    for (size_t i = 0; i < n; i++)
    {
        state = state * 1664525u + 1013904223u;
        float u = (float)(state >> 8) / 16777216.f;
        if (i % 97 == 0 || u < 0.01f)
        {
            const float values[host::kInputs] = {(u - 0.3f) * 20000, u < 0.15f ? 0.f : 1.f,
                u * 1.2f - 0.1f, u * 0.9f};
            value = values[inlet];
        }
        v[i] = value;
    }
    return v;
}

// The tests of multichannel signals, which a Pd older than 0.54 has not.
class Multichannel : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!pd::multichannel())
            GTEST_SKIP() << "this Pd has no multichannel signals (it is older than 0.54)";
    }
};

// The channels of each inlet, 0 for a float.
struct Widths
{
    const char *name;
    int channels[host::kInputs];
    int outlets;
};

const float kFloats[host::kInputs] = {3000, 1, 0.2f, 0.5f};

class Channels : public Multichannel, public ::testing::WithParamInterface<Widths>
{
};

// Every outlet channel of one [trenzel~] fed multichannel signals equals, bit for bit, a one-channel
// [trenzel~] of the same patch fed channel c mod w of each input of w channels, and the floats.
TEST_P(Channels, EachChannelIsAOneChannelObject)
{
    const Widths w = GetParam();
    pd::Recording rec(pd::temp_dir(), ms(kSamples));
    pd::Patch &p = rec.patch();
    int multi = p.obj("trenzel~");
    int players[host::kInputs][16];
    for (int k = 0; k < host::kInputs; k++)
    {
        if (!w.channels[k])
        {
            int f = p.msg(std::to_string(kFloats[k]));
            int load = p.obj("r trz_load");
            p.connect(load, 0, f, 0);
            p.connect(f, 0, multi, k);
            continue;
        }
        int snake = p.obj("snake~ in " + std::to_string(w.channels[k]));
        for (int c = 0; c < w.channels[k]; c++)
        {
            std::string name = "in" + std::to_string(k) + "-" + std::to_string(c);
            players[k][c] = rec.play(name, input_channel(k, c, kSamples));
            p.connect(players[k][c], 0, snake, c);
        }
        p.connect(snake, 0, multi, k);
    }
    int split[2];
    for (int o = 0; o < 2; o++)
    {
        split[o] = p.obj("snake~ out " + std::to_string(w.outlets));
        p.connect(multi, o, split[o], 0);
    }
    for (int c = 0; c < w.outlets; c++)
    {
        int one = p.obj("trenzel~");
        for (int k = 0; k < host::kInputs; k++)
        {
            if (w.channels[k])
            {
                p.connect(players[k][c % w.channels[k]], 0, one, k);
                continue;
            }
            int f = p.msg(std::to_string(kFloats[k]));
            int load = p.obj("r trz_load");
            p.connect(load, 0, f, 0);
            p.connect(f, 0, one, k);
        }
        for (int o = 0; o < 2; o++)
        {
            std::string suffix = std::to_string(o) + "-" + std::to_string(c);
            p.connect(split[o], c, rec.record("multi" + suffix, kSamples), 0);
            p.connect(one, o, rec.record("one" + suffix, kSamples), 0);
        }
    }
    rec.run();
    for (int c = 0; c < w.outlets; c++)
        for (int o = 0; o < 2; o++)
        {
            SCOPED_TRACE("outlet " + std::to_string(o) + ", channel " + std::to_string(c));
            std::string suffix = std::to_string(o) + "-" + std::to_string(c);
            std::vector<float> one = rec.recorded("one" + suffix);
            ASSERT_EQ(one.size(), kSamples);
            EXPECT_TRUE(same_bits(rec.recorded("multi" + suffix), one));
            if (o == 0)
            {
                EXPECT_NE(*std::max_element(one.begin(), one.end()), 0.f) << "a silent channel";
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Multichannel, Channels,
    ::testing::Values(Widths{"one", {1, 1, 1, 1}, 1}, Widths{"two", {2, 2, 2, 2}, 2},
        Widths{"four_from_4_1_2_and_a_float", {4, 1, 0, 2}, 4},
        Widths{"sixteen_from_16_3_and_floats", {16, 0, 3, 0}, 16}),
    [](const ::testing::TestParamInfo<Widths> &info) { return std::string(info.param.name); });

// Four channels, then two while the patch runs (the frequency comes from a snake of two), then four
// again, then DSP switched off and on: the first two channels go on throughout as
// one-channel objects do; the last two, dropped and added again, start as new objects.
TEST_F(Multichannel, ChannelsThatStayKeepTheirLoops)
{
    const size_t n = 8192;
    const int wide = 4, narrow = 2;
    pd::Recording rec(pd::temp_dir(), ms(n));
    pd::Patch &p = rec.patch();
    std::vector<float> freq[wide];
    p.subpatch("mc");
    int four = p.obj("snake~ in 4");
    int two = p.obj("snake~ in 2");
    int multi = p.obj("trenzel~");
    int split[2] = {p.obj("snake~ out 4"), p.obj("snake~ out 4")};
    for (int c = 0; c < wide; c++)
    {
        freq[c] = input_channel(0, c, n);
        int player = rec.play("freq" + std::to_string(c), freq[c]);
        p.connect(player, 0, four, c);
        if (c < narrow)
            p.connect(player, 0, two, c);
    }
    int run = p.obj("sig~ 1"), start = p.obj("sig~ 0.125"), length = p.obj("sig~ 0.5");
    p.connect(four, 0, multi, 0);
    p.connect(run, 0, multi, 1);
    p.connect(start, 0, multi, 2);
    p.connect(length, 0, multi, 3);
    for (int o = 0; o < 2; o++)
    {
        p.connect(multi, o, split[o], 0);
        for (int c = 0; c < wide; c++)
            p.connect(split[o], c, rec.record("out" + std::to_string(o) + "-" + std::to_string(c), n), 0);
    }
    p.end_subpatch();
    // The channels change at about 40 and 90 ms, DSP goes off and on at about 140 ms.
    // Pd rebuilds its DSP chain after every edit while DSP runs, so the frequency's source is changed
    // with DSP off, and DSP comes back on at once: one rebuild with the new channels.
    auto reconnect = [&](int from, int to) {
        return "\\; pd dsp 0 \\; pd-mc disconnect " + std::to_string(from) + " 0 " +
            std::to_string(multi) + " 0 \\; pd-mc connect " + std::to_string(to) + " 0 " +
            std::to_string(multi) + " 0 \\; pd dsp 1";
    };
    const std::string to_two = reconnect(four, two), to_four = reconnect(two, four);
    const std::pair<int, std::string> changes[] = {
        {40, to_two}, {90, to_four}, {140, "\\; pd dsp 0 \\; pd dsp 1"}};
    for (const auto &[at, message] : changes)
    {
        int go = p.obj("r trz_go");
        int delay = p.obj("delay " + std::to_string(at));
        int change = p.msg(message);
        p.connect(go, 0, delay, 0);
        p.connect(delay, 0, change, 0);
    }
    rec.run();

    for (int c = 0; c < wide; c++)
    {
        SCOPED_TRACE("channel " + std::to_string(c));
        std::vector<float> phase = rec.recorded("out0-" + std::to_string(c));
        std::vector<float> loop = rec.recorded("out1-" + std::to_string(c));
        ASSERT_EQ(phase.size(), n);
        // A channel added again starts where its first sample, held at 0, is followed by the ramp:
        // after the stretch of two channels, the first sample that is not 0 is its second.
        size_t from = 0;
        if (c >= narrow)
        {
            size_t silent = (size_t)(60 * pd::kRate / 1000), i = silent;
            ASSERT_EQ(bits(phase[silent]), 0u) << "the channel did not go";
            while (i < n && phase[i] == 0.f)
                i++;
            ASSERT_LT(i, n) << "the channel did not come back";
            from = i - 1;
            EXPECT_EQ(from % 64, 0u) << "a new channel starts with a block";
        }
        Signals in = constant(n - from, 0, 1, 0.125f, 0.5f);
        in.freq.assign(freq[c].begin() + (long)from, freq[c].end());
        Outputs want = TrenzelRunner(pd::kRate, 64).run(in);
        EXPECT_TRUE(same_bits({phase.begin() + (long)from, phase.end()}, want.phase));
        EXPECT_TRUE(same_bits({loop.begin() + (long)from, loop.end()}, want.loop));
    }
}

} // namespace
