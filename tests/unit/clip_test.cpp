/*
 * Looks the clipping functions up by name and compares their results as bit patterns, because a
 * float comparison takes -0.0 for 0.0 and finds a NaN unequal even to itself. Two-sided limits
 * come first, then a NaN value through all three functions, then each one-sided limit alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "trenzel_runner.h"

namespace {

using ClipFn = float (*)(float, float, float);
using Clip1Fn = float (*)(float, float);

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct ClipCase
{
    float value, lower, upper, expected;
};

TEST(Clip, LimitsBitForBit)
{
    auto clip = host::function<ClipFn>("Clip");
    ASSERT_NE(clip, nullptr);
    // A NaN limit has no effect, since ordered comparisons with it are false. With limits 0.8 ..
    // 0.2, 0.5 breaks both and gets the lower one, with no second cut to 0.2. The last row is a
    // subnormal, which flushing to zero would lose.
    const ClipCase cases[] = {
        {0.5f, 0, 1, 0.5f},
        {1.5f, 0, 1, 1},
        {-0.5f, 0, 1, 0},
        {-0.0f, 0, 1, -0.0f}, // equal to a limit: the value itself
        {1, 0, 1, 1},
        {kInf, 0, 1, 1},
        {-kInf, 0, 1, 0},
        {0.5f, 0, kNaN, 0.5f},
        {-1, 0, kNaN, 0},
        {2, kNaN, 1, 1},
        {-2, kNaN, 1, -2},
        {0.5f, 0.8f, 0.2f, 0.8f}, // inverted limits
        {0.9f, 0.8f, 0.2f, 0.2f},
        {1e-45f, 0, 1, 1e-45f},
    };
    for (const ClipCase &c : cases)
        EXPECT_EQ(bits(clip(c.value, c.lower, c.upper)), bits(c.expected))
            << c.value << " in " << c.lower << " .. " << c.upper;
}

TEST(Clip, NaNValuePassesUnchanged)
{
    const float payload = from_bits(0xffc12345u); // negative quiet NaN with a payload
    EXPECT_EQ(bits(host::function<ClipFn>("Clip")(payload, 0, 1)), 0xffc12345u);
    EXPECT_EQ(bits(host::function<Clip1Fn>("ClipMin")(payload, 0)), 0xffc12345u);
    EXPECT_EQ(bits(host::function<Clip1Fn>("ClipMax")(payload, 1)), 0xffc12345u);
}

TEST(Clip, OneSidedLimits)
{
    auto clip_min = host::function<Clip1Fn>("ClipMin");
    auto clip_max = host::function<Clip1Fn>("ClipMax");
    ASSERT_NE(clip_min, nullptr);
    ASSERT_NE(clip_max, nullptr);
    const struct
    {
        Clip1Fn fn;
        float value, limit, expected;
    } cases[] = {
        {clip_min, -3, -2, -2},
        {clip_min, 5, -2, 5},
        {clip_min, -0.0f, 0, -0.0f},
        {clip_min, 5, kNaN, 5},
        {clip_max, 5, 2, 2},
        {clip_max, -5, 2, -5},
        {clip_max, 0.0f, -0.0f, 0.0f},
        {clip_max, 5, kNaN, 5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bits(c.fn(c.value, c.limit)), bits(c.expected)) << c.value << " by " << c.limit;
}

} // namespace
