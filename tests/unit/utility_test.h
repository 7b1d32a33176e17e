// Shared by the tests of the utility functions: the exported functions declared as a C caller of the
// module declares them, looked up under those types, and floats compared by bit pattern.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "trenzel_runner.h"

// Written out here rather than taken from utility.inline, so that a changed parameter or result type
// there, or a reordered t_complex, breaks these tests instead of being followed by them.
extern "C" {
typedef struct t_complex
{
    float re;
    float im;
} t_complex;
}

namespace declared {
extern "C" {
typedef float Absolute(float x);
typedef float Round(float x);
typedef float FixNan(float x);
typedef float FixInf(float x);
typedef float FixNanInf(float x);
typedef float Power(float base, float exponent);
typedef float Cosine(float angle);
typedef float ArcCosine(float x);
typedef float HyperbolicCosine(float x);
typedef float ArcHyperbolicCosine(float x);
typedef float Sine(float angle);
typedef float ArcTangent(float x);
typedef float ArcTangent2(float y, float x);
typedef float SquareRoot(float x);
typedef float Modulo(float x, float y);
typedef float NormalizedSinc(float x);
typedef float DegToRad(float degrees);
typedef float DegToTurn(float degrees);
typedef float RadToDeg(float radians);
typedef float RadToTurn(float radians);
typedef float TurnToDeg(float turns);
typedef float TurnToRad(float turns);
typedef float AToDb(float amplitude);
typedef float DbToA(float db);
typedef float WrapPosNegPi(float x);
typedef float Lerp(float a, float b, float t);
typedef float Reciprocal(float x);
typedef float Hermite(float t, float y_before, float y_from, float y_to, float y_after);
typedef t_complex Complex(float re, float im);
typedef t_complex ComplexAdd(t_complex a, t_complex b);
typedef t_complex ComplexSubtract(t_complex a, t_complex b);
typedef t_complex ComplexMultiply(t_complex a, t_complex b);
typedef t_complex ComplexDivide(t_complex a, t_complex b);
typedef t_complex ComplexSquareRoot(t_complex z);
typedef t_complex RealComplexMultiply(float x, t_complex a);
typedef float ComplexAbsolute(t_complex z);
typedef float Polynomial(const float *coefficients, int64_t degree, float x);
typedef float BesselI0(float x);
}
} // namespace declared

// The function `name` exported by the built module, typed as declared above; null if missing.
#define EXPORTED(name) host::function<declared::name *>(#name)

inline std::string describe(float f)
{
    char text[48];
    snprintf(text, sizeof text, "%.9g [0x%08x]", f, bits(f));
    return text;
}

// The same bit pattern: signed zeros and NaN signs and payloads must match.
inline ::testing::AssertionResult SameBits(const char *got_text, const char *, float got, float want)
{
    if (bits(got) == bits(want))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << got_text << " is " << describe(got) << ", expected " << describe(want);
}

// As SameBits, except that any NaN matches an expected NaN, where sign and payload are not prescribed.
inline ::testing::AssertionResult SameValue(
    const char *got_text, const char *want_text, float got, float want)
{
    if (std::isnan(want) && std::isnan(got))
        return ::testing::AssertionSuccess();
    return SameBits(got_text, want_text, got, want);
}

// Keeps the compiler from evaluating a math-library call at build time, where it may round differently
// from the library that the module calls at run time.
inline float opaque(float x)
{
    volatile float kept = x;
    return kept;
}

// n bit patterns spread evenly from `from` to `to`, both included, as floats.
inline std::vector<float> spread(uint32_t from, uint32_t to, int n)
{
    std::vector<float> values;
    for (int i = 0; i < n; i++)
        values.push_back(
            from_bits(from + (uint32_t)((uint64_t)(to - from) * (uint64_t)i / (uint64_t)(n - 1))));
    return values;
}
