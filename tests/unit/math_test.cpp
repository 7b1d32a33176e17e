#include <cfloat>
#include <limits>

#include "utility_test.h"

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kSubnormal = from_bits(0x00000001u); // 1.4e-45
const float kPi = from_bits(0x40490fdbu);        // 3.1415927, the float nearest to pi

struct Case
{
    float in, want;
};

// Inputs for the comparisons with the math library: special values, and a spread over every bit
// pattern (both signs, subnormals, infinities and NaNs included).
std::vector<float> library_inputs()
{
    std::vector<float> inputs = {0.0f, -0.0f, kSubnormal, -kSubnormal, 0.5f, -0.5f, 1, -1, 1.5f, 2, 10,
        -7.25f, kPi, 100, 1e10f, FLT_MAX, -FLT_MAX, kInf, -kInf, kNaN};
    for (float x : spread(0, 0xffffffffu, 4001))
        inputs.push_back(x);
    return inputs;
}

const uint32_t kQuietBit = 0x00400000u; // the top mantissa bit, set in a quiet NaN

// The square root is one of IEEE 754's exact operations, which the compiler gives as the processor's
// instruction wherever that is exact: its result is the library's but for a signalling NaN, which it
// quiets as IEEE 754 has it (glibc does too; the Windows runtime passes it through unchanged).
float ieee_square_root(float x)
{
    return x != x ? from_bits(bits(x) | kQuietBit) : sqrtf(x);
}

// The wrappers give exactly what the platform's float function gives.
TEST(MathWrappers, CallTheFloatFunctionOfTheLibrary)
{
    const struct
    {
        const char *name;
        float (*exported)(float);
        float (*library)(float);
    } unary[] = {
        {"Cosine", EXPORTED(Cosine), cosf},
        {"ArcCosine", EXPORTED(ArcCosine), acosf},
        {"HyperbolicCosine", EXPORTED(HyperbolicCosine), coshf},
        {"ArcHyperbolicCosine", EXPORTED(ArcHyperbolicCosine), acoshf},
        {"Sine", EXPORTED(Sine), sinf},
        {"ArcTangent", EXPORTED(ArcTangent), atanf},
        {"SquareRoot", EXPORTED(SquareRoot), ieee_square_root},
    };
    const std::vector<float> inputs = library_inputs();
    for (const auto &f : unary)
    {
        ASSERT_NE(f.exported, nullptr) << f.name;
        for (float x : inputs)
            ASSERT_PRED_FORMAT2(SameBits, f.exported(x), f.library(opaque(x)))
                << f.name << "(" << describe(x) << ")";
    }

    const struct
    {
        const char *name;
        float (*exported)(float, float);
        float (*library)(float, float);
    } binary[] = {
        {"Power", EXPORTED(Power), powf},
        {"ArcTangent2", EXPORTED(ArcTangent2), atan2f},
        {"Modulo", EXPORTED(Modulo), fmodf},
    };
    const std::vector<float> operands = {
        0.0f, -0.0f, kSubnormal, 0.5f, 1, -1, 2, -2.5f, 3, 10, 5.5f, -5.5f, kPi, 1e30f, kInf, -kInf, kNaN};
    for (const auto &f : binary)
    {
        ASSERT_NE(f.exported, nullptr) << f.name;
        for (float x : operands)
            for (float y : operands)
                EXPECT_PRED_FORMAT2(SameBits, f.exported(x, y), f.library(opaque(x), opaque(y)))
                    << f.name << "(" << describe(x) << ", " << describe(y) << ")";
    }
}

TEST(MathWrappers, ExactResults)
{
    auto power = EXPORTED(Power);
    auto square_root = EXPORTED(SquareRoot);
    auto modulo = EXPORTED(Modulo);
    ASSERT_NE(power, nullptr);
    ASSERT_NE(square_root, nullptr);
    ASSERT_NE(modulo, nullptr);
    EXPECT_PRED_FORMAT2(SameBits, power(2, 10), 1024.0f);
    EXPECT_PRED_FORMAT2(SameBits, square_root(-0.0f), -0.0f);
    EXPECT_PRED_FORMAT2(SameValue, square_root(-1), kNaN);
    EXPECT_PRED_FORMAT2(SameBits, square_root(2), from_bits(0x3fb504f3u)); // correctly rounded
    EXPECT_PRED_FORMAT2(SameBits, modulo(5.5f, 2), 1.5f);
    EXPECT_PRED_FORMAT2(SameBits, modulo(-5.5f, 2), -1.5f); // the sign of the dividend
    EXPECT_PRED_FORMAT2(SameBits, modulo(-4, 2), -0.0f);
    EXPECT_PRED_FORMAT2(SameValue, modulo(1, 0), kNaN);
}

// sin(pi x) / (pi x) with pi x formed in double, narrowed for the library's sinf, and the sine divided
// by the unnarrowed product.
float sinc_steps(float x)
{
    double p = 3.141592653589793 * (double)x;
    return (float)((double)sinf(opaque((float)p)) / p);
}

TEST(NormalizedSinc, FollowsItsStepsWithTheLibrarySine)
{
    auto sinc = EXPORTED(NormalizedSinc);
    ASSERT_NE(sinc, nullptr);
    std::vector<float> inputs = {0.5f, -0.5f, 1, -1, 1e-20f, 0.026f, 2.5f, 1e6f, FLT_MAX, -FLT_MAX};
    for (float x : spread(0x30000000u, 0x4b000000u, 2001)) // 4.7e-10 to 2^23
        inputs.push_back(x);
    for (float x : inputs)
        ASSERT_PRED_FORMAT2(SameBits, sinc(x), sinc_steps(x)) << "NormalizedSinc(" << describe(x) << ")";
    EXPECT_NEAR(sinc(0.5f), 0.63661975f, 1e-7f);
    EXPECT_LT(sinc(1), 0.0f); // pi narrowed to a float is a little above pi
    EXPECT_GT(sinc(1), -3e-8f);
}

TEST(NormalizedSinc, LimitAtZeroAndNaNForNonFinite)
{
    auto sinc = EXPORTED(NormalizedSinc);
    ASSERT_NE(sinc, nullptr);
    // At +-0 the steps would divide 0 by 0; the function gives its limit, 1, instead.
    EXPECT_PRED_FORMAT2(SameBits, sinc(0.0f), 1.0f);
    EXPECT_PRED_FORMAT2(SameBits, sinc(-0.0f), 1.0f);
    for (float x : {kNaN, kInf, -kInf})
        EXPECT_PRED_FORMAT2(SameValue, sinc(x), kNaN) << "NormalizedSinc(" << describe(x) << ")";
}

TEST(AngleConversions, OneDoubleProductNarrowed)
{
    auto deg_to_rad = EXPORTED(DegToRad);
    auto deg_to_turn = EXPORTED(DegToTurn);
    auto rad_to_deg = EXPORTED(RadToDeg);
    auto rad_to_turn = EXPORTED(RadToTurn);
    auto turn_to_deg = EXPORTED(TurnToDeg);
    auto turn_to_rad = EXPORTED(TurnToRad);
    for (auto f : {deg_to_rad, deg_to_turn, rad_to_deg, rad_to_turn, turn_to_deg, turn_to_rad})
        ASSERT_NE(f, nullptr);
    const struct
    {
        const char *name;
        float (*f)(float);
        float in, want;
    } cases[] = {
        {"DegToRad", deg_to_rad, 180, kPi},
        {"TurnToRad", turn_to_rad, 0.5f, kPi},
        {"RadToDeg", rad_to_deg, kPi, 180},
        {"RadToTurn", rad_to_turn, kPi, 0.5f},
        {"DegToTurn", deg_to_turn, 90, 0.25f},
        {"TurnToDeg", turn_to_deg, 0.25f, 90},
        // Where a 32-bit product with the factor made a float would round differently:
        {"DegToRad", deg_to_rad, 6.75f, from_bits(0x3df1463au)},    // 0.117809728
        {"DegToTurn", deg_to_turn, 16.25f, from_bits(0x3d38e38eu)}, // 0.0451388881
        {"RadToDeg", rad_to_deg, 2.25f, from_bits(0x4300ea5eu)},    // 128.915497
        {"RadToTurn", rad_to_turn, 0.75f, from_bits(0x3df47645u)},  // 0.119366206
        {"TurnToRad", turn_to_rad, 1.25f, from_bits(0x40fb53d1u)},  // 7.85398149
        // A finite double product beyond the float range narrows to an infinity.
        {"RadToDeg", rad_to_deg, 1e37f, kInf},
        {"TurnToDeg", turn_to_deg, -1e36f, -kInf},
        {"DegToRad", deg_to_rad, -0.0f, -0.0f},
        {"DegToTurn", deg_to_turn, kSubnormal, 0.0f},
        {"RadToTurn", rad_to_turn, kNaN, kNaN},
    };
    for (const auto &c : cases)
        EXPECT_PRED_FORMAT2(SameValue, c.f(c.in), c.want) << c.name << "(" << describe(c.in) << ")";
}

// 20 log10 and 10 to the power x / 20, through the library's double log10 and pow.
TEST(LevelConversions, DoubleLibraryFunctionsNarrowed)
{
    auto a_to_db = EXPORTED(AToDb);
    auto db_to_a = EXPORTED(DbToA);
    ASSERT_NE(a_to_db, nullptr);
    ASSERT_NE(db_to_a, nullptr);
    // With this platform's pow, x * 0.05 in place of x / 20 changes the last bit at 718.919617.
    std::vector<float> inputs = {1, 10, 0.5f, 20, -20, 1000, -1000, 0.1f, kSubnormal, FLT_MAX, 718.919617f};
    for (float x : spread(0, 0x7f7fffffu, 2001))
        inputs.push_back(x);
    for (float x : spread(0x80000000u, 0xc4800000u, 501)) // levels down to -1024 dB
        inputs.push_back(x);
    for (float x : inputs)
    {
        float db = (float)(20.0 * log10((double)opaque(x)));
        float a = (float)pow(10.0, (double)opaque(x) / 20.0);
        ASSERT_PRED_FORMAT2(SameBits, a_to_db(x), db) << "AToDb(" << describe(x) << ")";
        ASSERT_PRED_FORMAT2(SameBits, db_to_a(x), a) << "DbToA(" << describe(x) << ")";
    }
    // The library's special cases, which every conforming library shares.
    EXPECT_PRED_FORMAT2(SameBits, a_to_db(1), 0.0f);
    EXPECT_PRED_FORMAT2(SameBits, a_to_db(0), -kInf);
    EXPECT_PRED_FORMAT2(SameBits, a_to_db(kInf), kInf);
    EXPECT_PRED_FORMAT2(SameValue, a_to_db(-1), kNaN);
    EXPECT_PRED_FORMAT2(SameBits, db_to_a(0), 1.0f);
    EXPECT_PRED_FORMAT2(SameBits, db_to_a(-kInf), 0.0f);
    EXPECT_PRED_FORMAT2(SameBits, db_to_a(1000), kInf); // finite in double, infinite when narrowed
    EXPECT_PRED_FORMAT2(SameValue, db_to_a(kNaN), kNaN);
}

TEST(WrapPosNegPi, ShiftRemainderAndShiftBackEachNarrowed)
{
    auto wrap = EXPORTED(WrapPosNegPi);
    ASSERT_NE(wrap, nullptr);
    const Case cases[] = {
        {0.0f, from_bits(0xb3bbbd2eu)}, // -8.742278e-08: pi less pi made a float
        {-0.0f, from_bits(0xb3bbbd2eu)},
        {kSubnormal, from_bits(0x33bbbd2eu)}, // a positive x takes the other branch
        {kPi, -kPi},                          // lands on the far end of the range
        {-kPi, kPi},
        {1, from_bits(0x3f7ffffdu)}, // 0.99999982
        {-1, from_bits(0xbf7ffffdu)},
        {4, from_bits(0xc0121fb7u)}, // -2.2831857
        {-4, from_bits(0x40121fb7u)},
        {from_bits(0x40490fdau), from_bits(0x40490fd9u)}, // 3.1415925 gives 3.1415923, the top for x > 0
        {2 * kPi, from_bits(0xb4222169u)},                // -1.509958e-07
        {1e6f, from_bits(0xbecdd0e5u)},                   // -0.401984364
        {-1e6f, from_bits(0x3ecdd0e5u)},
        {FLT_MAX, from_bits(0xbfb46ebdu)}, // -1.40962946
        {kNaN, kNaN},
        {kInf, kNaN},
        {-kInf, kNaN},
    };
    for (const Case &c : cases)
        EXPECT_PRED_FORMAT2(SameValue, wrap(c.in), c.want) << "WrapPosNegPi(" << describe(c.in) << ")";

    // Everywhere: a positive x lands in -3.1415927 ... 3.1415923, a zero or negative one in
    // -3.1415923 ... 3.1415927, and for moderate angles the result is x less whole turns.
    const float top_for_positive = from_bits(0x40490fd9u);
    for (float magnitude : spread(0, 0x4b000000u, 20001))
        for (float x : {magnitude, -magnitude})
        {
            float r = wrap(x);
            if (x > 0)
                ASSERT_TRUE(r >= -kPi && r <= top_for_positive) << describe(x) << " gave " << describe(r);
            else
                ASSERT_TRUE(r >= -top_for_positive && r <= kPi) << describe(x) << " gave " << describe(r);
            if (magnitude < 1000)
            {
                double turns = ((double)x - (double)r) / 6.283185307179586;
                ASSERT_NEAR(turns, std::nearbyint(turns), 1e-4) << describe(x) << " gave " << describe(r);
            }
        }
}

TEST(Lerp, ThirtyTwoBitDifferenceProductAndSum)
{
    auto lerp = EXPORTED(Lerp);
    ASSERT_NE(lerp, nullptr);
    const struct
    {
        float a, b, t, want;
    } cases[] = {
        {2, 4, 0.25f, 2.5f},
        {1, 1e-8f, 1, 0.0f}, // b - a is -1 in 32 bits, so t = 1 does not give b
        {5, -3, 0, 5},
        {0, 1, 2, 2}, // t is not limited
        {0, 1, -1, -1},
        {0.1f, 1, 3, from_bits(0x40333332u)}, // 2.79999971; a fused multiply-add would give 2.79999995
        {-0.0f, 1, 0, 0.0f},                  // -0 + 0 is +0
    };
    for (const auto &c : cases)
        EXPECT_PRED_FORMAT2(SameBits, lerp(c.a, c.b, c.t), c.want)
            << "Lerp(" << c.a << ", " << c.b << ", " << c.t << ")";
}

TEST(Reciprocal, DoubleQuotientNarrowed)
{
    auto reciprocal = EXPORTED(Reciprocal);
    ASSERT_NE(reciprocal, nullptr);
    const Case cases[] = {
        {3, from_bits(0x3eaaaaabu)}, // 0.33333334
        {0.5f, 2},
        {-4, -0.25f},
        {kSubnormal, kInf}, // 7.1e44 in double, beyond the float range
        {0.0f, kInf},
        {-0.0f, -kInf},
        {kInf, 0.0f},
        {-kInf, -0.0f},
        {FLT_MAX, from_bits(0x00200000u)}, // a subnormal
        {kNaN, kNaN},
    };
    for (const Case &c : cases)
        EXPECT_PRED_FORMAT2(SameValue, reciprocal(c.in), c.want) << "Reciprocal(" << describe(c.in) << ")";
}

TEST(Hermite, CatmullRomThroughTheMiddleValues)
{
    auto hermite = EXPORTED(Hermite);
    ASSERT_NE(hermite, nullptr);
    const float u = kSubnormal;
    const struct
    {
        float t, before, from, to, after, want;
    } cases[] = {
        {0.5f, 0, 1, 2, 3, 1.5f},
        {0.5f, -1, 0, 1, 8, 0.125f},
        {0.25f, -1, 0, 1, 8, 0.109375f},
        {0, -1, 5, 1, 8, 5},
        {1, -1, 5, 1, 8, 1},
        {2, 0, 1, 2, 3, 3}, // extrapolates a straight line
        {-1, 0, 1, 2, 3, 0},
        // In subnormals the second halving is not exact in 32 bits: done in double and added there,
        // it gives these; all-32-bit steps would give -1 and -3 units.
        {0.5f, -8 * u, -8 * u, 6 * u, 3 * u, 0.0f},
        {0.5f, -8 * u, -8 * u, 2 * u, -u, -2 * u},
    };
    for (const auto &c : cases)
        EXPECT_PRED_FORMAT2(SameBits, hermite(c.t, c.before, c.from, c.to, c.after), c.want)
            << "Hermite(" << c.t << "; " << c.before << ", " << c.from << ", " << c.to << ", " << c.after
            << ")";
}

} // namespace
