#include <cfloat>
#include <limits>

#include "utility_test.h"

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kSubnormal = from_bits(0x00000001u); // 1.4e-45

using ::describe;

std::string describe(t_complex z)
{
    return "(" + describe(z.re) + ", " + describe(z.im) + ")";
}

// Both parts by bit pattern; an expected NaN part matches any NaN.
::testing::AssertionResult SameComplex(const char *got_text, const char *, t_complex got, t_complex want)
{
    ::testing::AssertionResult re = SameValue("re", "", got.re, want.re);
    ::testing::AssertionResult im = SameValue("im", "", got.im, want.im);
    if (re && im)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << got_text << " is " << describe(got) << ", expected " << describe(want);
}

TEST(Complex, ConstructsAndWorksPartByPartIn32Bits)
{
    auto complex = EXPORTED(Complex);
    auto add = EXPORTED(ComplexAdd);
    auto subtract = EXPORTED(ComplexSubtract);
    auto multiply = EXPORTED(ComplexMultiply);
    auto real_multiply = EXPORTED(RealComplexMultiply);
    ASSERT_NE(complex, nullptr);
    ASSERT_NE(add, nullptr);
    ASSERT_NE(subtract, nullptr);
    ASSERT_NE(multiply, nullptr);
    ASSERT_NE(real_multiply, nullptr);

    t_complex made = complex(1, 2);
    EXPECT_PRED_FORMAT2(SameBits, made.re, 1.0f);
    EXPECT_PRED_FORMAT2(SameBits, made.im, 2.0f);
    made = complex(-0.0f, from_bits(0xffc12345u)); // nothing is normalised
    EXPECT_EQ(bits(made.re), 0x80000000u);
    EXPECT_EQ(bits(made.im), 0xffc12345u);

    EXPECT_PRED_FORMAT2(SameComplex, add({1, 2}, {3, -4}), (t_complex{4, -2}));
    EXPECT_PRED_FORMAT2(SameComplex, add({-0.0f, -0.0f}, {-0.0f, 0.0f}), (t_complex{-0.0f, 0.0f}));
    EXPECT_PRED_FORMAT2(SameComplex, add({FLT_MAX, 1}, {FLT_MAX, 0}), (t_complex{kInf, 1}));
    EXPECT_PRED_FORMAT2(SameComplex, subtract({1, 2}, {3, -4}), (t_complex{-2, 6}));
    EXPECT_PRED_FORMAT2(SameComplex, subtract({0.0f, -0.0f}, {0.0f, -0.0f}), (t_complex{0.0f, 0.0f}));
    EXPECT_PRED_FORMAT2(SameComplex, multiply({1, 2}, {3, 4}), (t_complex{-5, 10}));
    // Each product is rounded to 32 bits before the difference: fused, the real part would be the
    // rounding error of 0.1f * 0.1f, not 0; in double, (0.1, 0.1) x (0.1, 0.3) would give -0.0200000014.
    EXPECT_PRED_FORMAT2(
        SameComplex, multiply({0.1f, 0.1f}, {0.1f, 0.1f}), (t_complex{0.0f, from_bits(0x3ca3d70bu)}));
    EXPECT_PRED_FORMAT2(SameComplex, multiply({0.1f, 0.1f}, {0.1f, 0.3f}),
        (t_complex{from_bits(0xbca3d70au), from_bits(0x3d23d70bu)}));
    EXPECT_PRED_FORMAT2(SameComplex, real_multiply(2, {3, -4}), (t_complex{6, -8}));
    EXPECT_PRED_FORMAT2(SameComplex, real_multiply(-0.0f, {3, -4}), (t_complex{-0.0f, 0.0f}));
    EXPECT_PRED_FORMAT2(SameComplex, real_multiply(kInf, {0, 1}), (t_complex{kNaN, kInf}));
}

TEST(ComplexDivide, ScaledDivisionTakesTheLargerPartOfTheDivisor)
{
    auto divide = EXPORTED(ComplexDivide);
    ASSERT_NE(divide, nullptr);
    const struct
    {
        t_complex a, b, want;
    } cases[] = {
        // |b.re| < |b.im|: the second branch; the first would give other last bits.
        {{1, 2}, {3, 4}, {0.44f, 0.08f}},
        {{1, 1}, {1, 3}, {from_bits(0x3eccccceu), from_bits(0xbe4cccccu)}}, // the first would give 0.4, -0.2
        // |b.re| > |b.im|: the first branch.
        {{1, 1}, {1, 0.1f}, {from_bits(0x3f8b67ecu), from_bits(0x3f641e6au)}}, // the second, 1.08910882
        // A tie takes the first branch.
        {{1, 0}, {1, 1}, {0.5f, -0.5f}},
        {{1, 0}, {1, -1}, {0.5f, 0.5f}},
        // Near 1e30 nothing overflows (|b|^2 would), and near 1e-30 nothing underflows.
        {{1e30f, 1e30f}, {1e30f, 1e30f}, {1, 0}},
        {{1e30f, 2e30f}, {3e30f, 4e30f}, {from_bits(0x3ee147afu), from_bits(0x3da3d709u)}},
        {{1, 2}, {3e30f, 4e30f}, {from_bits(0x0d0ec9c6u), from_bits(0x0bcfb11cu)}},   // 4.4e-31, 8e-32
        {{1, 2}, {3e-30f, 4e-30f}, {from_bits(0x70b1b6efu), from_bits(0x6f813f39u)}}, // 4.4e29, 8e28
        {{kNaN, 1}, {1, 1}, {kNaN, kNaN}},
        {{1, 1}, {kNaN, 1}, {kNaN, kNaN}},
    };
    for (const auto &c : cases)
        EXPECT_PRED_FORMAT2(SameComplex, divide(c.a, c.b), c.want) << describe(c.a) << " / " << describe(c.b);
}

// A zero divisor is not tested for: its ratio 0 / 0 makes both parts NaN, never an infinity.
TEST(ComplexDivide, ZeroDivisorGivesNaN)
{
    auto divide = EXPORTED(ComplexDivide);
    ASSERT_NE(divide, nullptr);
    for (t_complex b :
        {t_complex{0.0f, 0.0f}, t_complex{-0.0f, 0.0f}, t_complex{0.0f, -0.0f}, t_complex{-0.0f, -0.0f}})
        for (t_complex a : {t_complex{1, 2}, t_complex{0, 0}, t_complex{kInf, -1}})
        {
            t_complex q = divide(a, b);
            EXPECT_TRUE(std::isnan(q.re) && std::isnan(q.im))
                << describe(a) << " / " << describe(b) << " gave " << describe(q);
        }
}

TEST(ComplexSquareRoot, RootWithRealPartNotBelowZero)
{
    auto square_root = EXPORTED(ComplexSquareRoot);
    ASSERT_NE(square_root, nullptr);
    const float max_root_re = from_bits(0x5f8ca1aeu); // 2.02671439e19
    const float max_root_im = from_bits(0x5ee90189u); // 8.39492576e18
    const struct
    {
        t_complex z, want;
    } cases[] = {
        {{0.0f, 0.0f}, {0.0f, 0.0f}},
        {{-0.0f, -0.0f}, {0.0f, 0.0f}},
        {{0.0f, -0.0f}, {0.0f, 0.0f}},
        {{3, 4}, {2, 1}},
        {{3, -4}, {2, -1}},
        {{-3, 4}, {1, 2}},
        {{-3, -4}, {1, -2}},
        {{-4, 0}, {0, 2}},
        {{0, 2}, {1, 1}},
        {{0, -2}, {1, -1}},
        {{-kInf, 0}, {0, kInf}},
        {{kInf, 0}, {kInf, 0}},
        // A negative-zero imaginary part counts as not below zero.
        {{-4, -0.0f}, {-0.0f, 2}},
        {{4, -0.0f}, {2, -0.0f}},
        // |re| >= |im|, the first branch; the second, or all-32-bit steps, would give other last bits.
        {{1, 0.2f}, {from_bits(0x3f80a1d5u), from_bits(0x3dcbcb24u)}}, // 1.00493872, 0.0995085537
        {{4, 3}, {from_bits(0x4007c3b6u), from_bits(0x3f3504f4u)}},    // 2.12132025, 0.707106829
        // |re| < |im|, the second branch.
        {{2, 3}, {from_bits(0x3fd64a86u), from_bits(0x3f655ec7u)}}, // 1.67414927, 0.895977437
        {{3, 7}, {from_bits(0x401372dbu), from_bits(0x3fc27442u)}}, // 2.30388522, 1.51917291
        // A negative real part: the root's parts trade places, the imaginary one taking z.im's sign.
        {{-1, 0.2f}, {from_bits(0x3dcbcb24u), from_bits(0x3f80a1d5u)}},
        {{-1, -0.2f}, {from_bits(0x3dcbcb24u), from_bits(0xbf80a1d5u)}},
        // No part is squared, so the largest and smallest floats have finite, nonzero roots.
        {{FLT_MAX, FLT_MAX}, {max_root_re, max_root_im}},
        {{-FLT_MAX, -FLT_MAX}, {max_root_im, -max_root_re}},
        {{3e30f, 4e30f}, {from_bits(0x58e35fa9u), from_bits(0x58635faau)}}, // 2e15, 1e15
        {{kSubnormal, kSubnormal}, {from_bits(0x1a46e211u), from_bits(0x19a4c298u)}},
        {{-4 * kSubnormal, 0}, {0, from_bits(0x1ab504f3u)}},
        // A NaN in either part gives NaN in both.
        {{kNaN, 1}, {kNaN, kNaN}},
        {{1, kNaN}, {kNaN, kNaN}},
        {{0, kNaN}, {kNaN, kNaN}},
        {{kNaN, 0}, {kNaN, kNaN}},
        {{-kInf, kNaN}, {kNaN, kNaN}},
    };
    for (const auto &c : cases)
        EXPECT_PRED_FORMAT2(SameComplex, square_root(c.z), c.want) << "ComplexSquareRoot" << describe(c.z);
}

TEST(ComplexAbsolute, ScaledModulus)
{
    auto modulus = EXPORTED(ComplexAbsolute);
    ASSERT_NE(modulus, nullptr);
    const struct
    {
        t_complex z;
        float want;
    } cases[] = {
        {{3, 4}, 5},
        {{0, -7}, 7},
        {{-2, 0}, 2},
        {{0, 0}, 0.0f},
        {{-0.0f, -0.0f}, 0.0f},
        {{1, 1}, from_bits(0x3fb504f3u)}, // sqrt(2) made a float
        // |re| > |im| takes the first branch, a tie or |re| < |im| the second; the other branch, or
        // all-32-bit steps, would give other last bits.
        {{7, 3}, from_bits(0x40f3b46au)}, // 7.6157732
        {{3, 7}, from_bits(0x40f3b46au)},
        {{5, 0.001f}, 5},
        {{3, 1.5f}, from_bits(0x4056a99bu)}, // 3.3541019
        {{1, 6}, from_bits(0x40c2a5feu)},    // 6.08276272
        // Nothing is squared: no overflow near 1e30 or at FLT_MAX, no underflow in subnormals.
        {{3e30f, 4e30f}, 5e30f},
        {{1e30f, 1e30f}, from_bits(0x718ecc90u)}, // 1.41421351e30
        {{FLT_MAX, 1}, FLT_MAX},
        {{FLT_MAX, FLT_MAX}, kInf}, // the modulus itself is beyond the float range
        {{kSubnormal, kSubnormal}, kSubnormal},
        {{2 * kSubnormal, 3 * kSubnormal}, 4 * kSubnormal},
        {{kInf, 1}, kInf},
        {{kInf, kInf}, kNaN}, // inf / inf
        {{kNaN, 1}, kNaN},
        {{1, kNaN}, kNaN},
        {{0, kNaN}, kNaN},
    };
    for (const auto &c : cases)
        EXPECT_PRED_FORMAT2(SameValue, modulus(c.z), c.want) << "ComplexAbsolute" << describe(c.z);
}

} // namespace
