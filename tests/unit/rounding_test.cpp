#include <cfloat>
#include <limits>

#include "utility_test.h"

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kQuietNaN = from_bits(0x7fc00000u);
const float kNegativePayloadNaN = from_bits(0xffc12345u);
const float kSignallingNaN = from_bits(0x7f800001u);
const float kSubnormal = from_bits(0x00000001u); // 1.4e-45, the smallest positive float
const float kBelowTwoTo31 = 2147483520.0f;       // the largest float below 2^31

struct Case
{
    float in, want;
};

TEST(Absolute, ClearsOnlyTheSignBit)
{
    auto absolute = EXPORTED(Absolute);
    ASSERT_NE(absolute, nullptr);
    const Case cases[] = {
        {-0.0f, 0.0f},
        {0.0f, 0.0f},
        {-kInf, kInf},
        {-FLT_MAX, FLT_MAX},
        {-kSubnormal, kSubnormal},
        {-5.5f, 5.5f},
        {kNegativePayloadNaN, from_bits(0x7fc12345u)},
        {from_bits(0xff800001u), kSignallingNaN}, // stays signalling: nothing is computed
        {kQuietNaN, kQuietNaN},
    };
    for (const Case &c : cases)
        EXPECT_PRED_FORMAT2(SameBits, absolute(c.in), c.want) << "Absolute(" << describe(c.in) << ")";
}

TEST(Round, HalvesAwayFromZeroAndZeroIsPositive)
{
    auto round = EXPORTED(Round);
    ASSERT_NE(round, nullptr);
    const Case cases[] = {
        {0.5f, 1},
        {1.5f, 2},
        {2.5f, 3},
        {-0.5f, -1},
        {-1.5f, -2},
        {-2.5f, -3},
        {0.49999997f, 0}, // the largest float below 0.5: a half added in 32 bits would carry to 1
        {-0.49999997f, 0},
        {0.50000006f, 1},
        {1.4999999f, 1},
        {-0.0f, 0}, // a zero result passes through an integer: always +0.0
        {-0.4f, 0},
        {kSubnormal, 0},
        {-kSubnormal, 0},
        {4194304.5f, 4194305}, // 2^22 + 1/2
        {-4194304.5f, -4194305},
        {8388609.0f, 8388609}, // 2^23 + 1: a half added in 32 bits would round the sum to 8388610
        {-8388609.0f, -8388609},
        {kBelowTwoTo31, kBelowTwoTo31}, // the ends of the valid range
        {-2147483648.0f, -2147483648.0f},
    };
    for (const Case &c : cases)
        EXPECT_PRED_FORMAT2(SameBits, round(c.in), c.want) << "Round(" << describe(c.in) << ")";
}

// Across the whole valid range, of both signs: roundf, except that zero comes out as +0.0.
TEST(Round, AgreesWithRoundfOverTheValidRange)
{
    auto round = EXPORTED(Round);
    ASSERT_NE(round, nullptr);
    for (float magnitude : spread(0, bits(kBelowTwoTo31), 100001))
        for (float x : {magnitude, -magnitude})
        {
            float want = roundf(x) == 0 ? 0.0f : roundf(x);
            ASSERT_PRED_FORMAT2(SameBits, round(x), want) << "Round(" << describe(x) << ")";
        }
}

// Beyond the range where the truncated sum fits an int32_t, and for infinities and NaN, the result is
// the fixed -2147483648.0f (what x86-64's conversion gives), never an undefined conversion.
TEST(Round, OutOfRangeGivesTheLowestInt32)
{
    auto round = EXPORTED(Round);
    ASSERT_NE(round, nullptr);
    const float outside[] = {2147483648.0f, -2147483904.0f, 1e10f, -1e10f, FLT_MAX, -FLT_MAX, kInf, -kInf,
        kQuietNaN, kNegativePayloadNaN, kSignallingNaN};
    for (float x : outside)
        EXPECT_PRED_FORMAT2(SameBits, round(x), -2147483648.0f) << "Round(" << describe(x) << ")";
}

TEST(Fix, ReplacesNaNOrInfinitiesAndKeepsEverythingElse)
{
    auto fix_nan = EXPORTED(FixNan);
    auto fix_inf = EXPORTED(FixInf);
    auto fix_nan_inf = EXPORTED(FixNanInf);
    ASSERT_NE(fix_nan, nullptr);
    ASSERT_NE(fix_inf, nullptr);
    ASSERT_NE(fix_nan_inf, nullptr);
    const struct
    {
        float in, nan, inf, nan_inf; // the results of FixNan, FixInf and FixNanInf
    } cases[] = {
        {kQuietNaN, 0.0f, kQuietNaN, 0.0f},
        {kNegativePayloadNaN, 0.0f, kNegativePayloadNaN, 0.0f},
        {kSignallingNaN, 0.0f, kSignallingNaN, 0.0f},
        {kInf, kInf, FLT_MAX, FLT_MAX},
        {-kInf, -kInf, -FLT_MAX, -FLT_MAX},
        {-0.0f, -0.0f, -0.0f, -0.0f},
        {0.0f, 0.0f, 0.0f, 0.0f},
        {kSubnormal, kSubnormal, kSubnormal, kSubnormal},
        {-kSubnormal, -kSubnormal, -kSubnormal, -kSubnormal},
        {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX},
        {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX},
        {1e38f, 1e38f, 1e38f, 1e38f},
        {-5.5f, -5.5f, -5.5f, -5.5f},
    };
    for (const auto &c : cases)
    {
        EXPECT_PRED_FORMAT2(SameBits, fix_nan(c.in), c.nan) << "FixNan(" << describe(c.in) << ")";
        EXPECT_PRED_FORMAT2(SameBits, fix_inf(c.in), c.inf) << "FixInf(" << describe(c.in) << ")";
        EXPECT_PRED_FORMAT2(SameBits, fix_nan_inf(c.in), c.nan_inf) << "FixNanInf(" << describe(c.in) << ")";
    }
    EXPECT_EQ((double)fix_inf(kInf), 3.4028234663852886e+38);
}

} // namespace
