// Polynomial in its product form, bit for bit; BesselI0's special values and symmetry, and its accuracy
// against std::cyl_bessel_i over dense sweeps of both of its ranges.
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "utility_test.h"

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kSignallingNaN = from_bits(0x7fa00001u);
const float kMinusNaN = from_bits(0xffc0beefu);
const uint32_t kSignBit = 0x80000000u;

// What BesselI0 must reach: relative error below |x| = 15, float ulps from 15 on, ulps from 1 at 0.
const double kSmallRangeGoal = 1.6e-5;
const double kLargeRangeGoalUlps = 6.0;
const uint32_t kZeroGoalUlps = 2;
const float kSplit = 15.0f; // where BesselI0 changes form

// The product form computed here step by step, each sum and product held as a float.
float product_form(const std::vector<float> &c, float x)
{
    volatile float v = c.back();
    for (size_t i = c.size() - 1; i-- > 0;)
    {
        volatile float sum = x + c[i];
        v = v * sum;
    }
    return v;
}

struct PolynomialCase
{
    std::vector<float> coefficients; // c[0] first; the degree is the count less one
    float x;
};

// Each case is given in an exactly sized heap block, so that a read past c[degree] shows under
// AddressSanitizer.
float call_polynomial(
    float (*polynomial)(const float *, int64_t, float), const std::vector<float> &c, float x)
{
    std::unique_ptr<float[]> exact(new float[c.size()]);
    for (size_t i = 0; i < c.size(); i++)
        exact[i] = c[i];
    return polynomial(exact.get(), (int64_t)c.size() - 1, x);
}

TEST(Polynomial, ExactValues)
{
    auto polynomial = EXPORTED(Polynomial);
    ASSERT_NE(polynomial, nullptr);
    const struct
    {
        PolynomialCase in;
        float want;
    } cases[] = {
        {{{7.5f}, 3}, 7.5f}, // degree 0: c[0], whatever x is
        {{{7.5f}, kNaN}, 7.5f},
        {{{-0.0f}, -kInf}, -0.0f},
        {{{-0.5f, 3}, 2}, 4.5f},          // degree 1: c[1] * (x + c[0])
        {{{2, 3, 4}, 1}, 48},             // 4 * (1 + 3) * (1 + 2); Horner's rule would give 9
        {{{-1, -0.0f}, 1}, -0.0f},        // -0 * (1 - 1) keeps its sign
        {{{1e30f, 1e30f}, 0}, kInf},      // overflow
        {{{-2, 1e-30f, 1e-30f}, 2}, 0.0f} // 1e-30 * (2 + 1e-30) * (2 - 2) = +0
    };
    for (const auto &c : cases)
        EXPECT_PRED_FORMAT2(SameBits, call_polynomial(polynomial, c.in.coefficients, c.in.x), c.want)
            << "degree " << c.in.coefficients.size() - 1 << " at " << describe(c.in.x);
}

// Where every step rounds, the result is that of the product form multiplied from the left, bit for bit.
TEST(Polynomial, RoundsEachStepInOrder)
{
    auto polynomial = EXPORTED(Polynomial);
    ASSERT_NE(polynomial, nullptr);
    const PolynomialCase cases[] = {
        {{0.1f, 1.0f / 3, 1e-3f, 7.0f, 0.7f}, 0.3f},
        {{-483.95f, 5.78f, 30.98f, 66.27f, 347.46f, 347.46f, 347.46f, -8.67e-19f}, 224.99998f},
        {{1e-7f, -1e-7f, 1e7f, -1e7f, 3.14159274f, 2.71828175f, 1.41421354f}, 1.0f / 7},
        {{11.9119167f, 16777216.0f, 16777216.0f, 6.6e-24f}, 0.83f},
        {{-3.5f, 2.25f, 0.001f, -7.0f, 1e-20f}, -1e-3f},
    };
    for (const PolynomialCase &c : cases)
        for (float x : {c.x, -c.x, 2 * c.x, 0.0f})
            EXPECT_PRED_FORMAT2(
                SameBits, call_polynomial(polynomial, c.coefficients, x), product_form(c.coefficients, x))
                << "degree " << c.coefficients.size() - 1 << " at " << describe(x);
}

TEST(BesselI0, EvenBitForBit)
{
    auto bessel = EXPORTED(BesselI0);
    ASSERT_NE(bessel, nullptr);
    // Every kind of non-negative float: zero, subnormals, both ranges, the overflow, infinity, NaNs.
    std::vector<float> inputs = spread(0, 0x7fffffffu, 40001);
    for (float x :
        {0.0f, 1e-30f, 1.0f, 14.999999f, 15.0f, 15.000001f, 88.7f, 88.75f, kInf, kNaN, kSignallingNaN})
        inputs.push_back(x);
    for (float x : inputs)
    {
        const float minus_x = from_bits(bits(x) ^ kSignBit);
        EXPECT_PRED_FORMAT2(SameBits, bessel(minus_x), bessel(x)) << describe(x);
    }
}

TEST(BesselI0, SpecialValues)
{
    auto bessel = EXPORTED(BesselI0);
    ASSERT_NE(bessel, nullptr);
    // NaN gives NaN; so does an infinity, through infinity over infinity.
    for (float x : {kNaN, kSignallingNaN, kMinusNaN, kInf, -kInf})
        EXPECT_TRUE(std::isnan(bessel(x))) << describe(x) << " gave " << describe(bessel(x));
    // Once expf overflows the result is infinite.
    for (float x : {88.75f, 89.0f, 100.0f, 1e10f, FLT_MAX})
    {
        EXPECT_PRED_FORMAT2(SameBits, bessel(x), kInf) << describe(x);
        EXPECT_PRED_FORMAT2(SameBits, bessel(-x), kInf) << describe(-x);
    }
}

// ---- Accuracy -------------------------------------------------------------------------------------------

double reference(float x)
{
    return std::cyl_bessel_i(0.0, (double)std::fabs(x));
}

double relative_error(float got, double want)
{
    return std::fabs((double)got - want) / want;
}

// The error in units of the float spacing at the reference value.
double ulp_error(float got, double want)
{
    return std::fabs((double)got - want) / std::ldexp(1.0, std::ilogb(want) - 23);
}

struct Worst
{
    double error = 0;
    float at = 0;
    void update(double e, float x)
    {
        if (e > error)
        {
            error = e;
            at = x;
        }
    }
};

// Every float from `from` to `to`, both included, in steps of `stride` bit patterns.
template <class F> void sweep(float from, float to, uint32_t stride, F visit)
{
    for (uint64_t b = bits(from); b <= bits(to); b += stride)
        visit(from_bits((uint32_t)b));
    visit(to);
}

// The largest float whose expf is finite: the end of the range where BesselI0 can be finite.
float last_finite()
{
    float x = 88.7f;
    while (std::isfinite(expf(opaque(std::nextafter(x, kInf)))))
        x = std::nextafter(x, kInf);
    return x;
}

TEST(BesselI0, AccuracyAgainstTheStandardLibrary)
{
    auto bessel = EXPORTED(BesselI0);
    ASSERT_NE(bessel, nullptr);
    const float below_split = std::nextafter(kSplit, 0.0f);

    // Below 15: every 32nd float from 2^-12 up, and 4097 spread over the floats below (subnormals too).
    Worst small;
    auto visit_small = [&](float x) { small.update(relative_error(bessel(x), reference(x)), x); };
    sweep(std::ldexp(1.0f, -12), below_split, 32, visit_small);
    for (float x : spread(0, bits(std::ldexp(1.0f, -12)), 4097))
        visit_small(x);

    // From 15 to the end of the finite range: every 8th float.
    Worst large;
    const float end = last_finite();
    sweep(kSplit, end, 8, [&](float x) { large.update(ulp_error(bessel(x), reference(x)), x); });

    const uint32_t zero_ulps = (uint32_t)std::abs((int64_t)bits(bessel(0.0f)) - (int64_t)bits(1.0f));

    // The step between the two forms, beyond I0's own growth over that one float step.
    const double step = (double)bessel(kSplit) / (double)bessel(below_split) - 1;
    const double own_step = reference(kSplit) / reference(below_split) - 1;
    const double jump = step - own_step;

    printf("BesselI0 below 15: worst relative error %.4g at %.9g\n", small.error, small.at);
    printf("BesselI0(0): %u ulps from 1\n", zero_ulps);
    printf("BesselI0 from 15 to %.9g: worst error %.3f float ulps at %.9g\n", end, large.error, large.at);
    printf(
        "BesselI0 at 15: step %.4g from the float below, I0's own %.4g, jump %.4g\n", step, own_step, jump);
    RecordProperty("small_range_relative_error", std::to_string(small.error));
    RecordProperty("large_range_ulps", std::to_string(large.error));

    EXPECT_LE(small.error, kSmallRangeGoal) << "at " << describe(small.at);
    EXPECT_LE(zero_ulps, kZeroGoalUlps) << describe(bessel(0.0f));
    EXPECT_LE(large.error, kLargeRangeGoalUlps) << "at " << describe(large.at);
    // The sweep ran to the end of the finite range, the largest float not above ln(FLT_MAX), where
    // BesselI0 is still finite; one float on, it is infinite.
    float ln_max = (float)std::log((double)FLT_MAX);
    if ((double)ln_max > std::log((double)FLT_MAX))
        ln_max = std::nextafter(ln_max, 0.0f);
    EXPECT_PRED_FORMAT2(SameBits, end, ln_max);
    EXPECT_TRUE(std::isfinite(bessel(end))) << describe(bessel(end));
    EXPECT_PRED_FORMAT2(SameBits, bessel(std::nextafter(end, kInf)), kInf);
    EXPECT_LE(std::fabs(jump), small.error);
    // |x| = 15 itself belongs to the second form: there it is as accurate as that form, where the first
    // form's error at the end of its range is about 1.4e-5, some 150 ulps.
    EXPECT_LE(ulp_error(bessel(kSplit), reference(kSplit)), kLargeRangeGoalUlps);
}

} // namespace
