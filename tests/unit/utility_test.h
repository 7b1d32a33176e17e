// Shared by the tests of the utility functions: looking an exported function up under the type its
// declaration in utility.inline gives it, and comparing floats by bit pattern.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "trenzel_runner.h"
#include "utility.inline"

// The function `name` exported by the built module, typed as the header declares it; null if missing.
#define EXPORTED(name) host::function<decltype(&name)>(#name)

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
