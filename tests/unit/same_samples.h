// Outlets compared with what they should be, sample by sample, for the tests of the object.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "trenzel_runner.h"

// Equal bit for bit, or both NaN; a sample that the routine left unwritten matches nothing.
inline ::testing::AssertionResult same(const std::vector<float> &got, const std::vector<float> &want)
{
    if (got.size() < want.size())
        return ::testing::AssertionFailure() << got.size() << " samples, want " << want.size();
    for (size_t i = 0; i < want.size(); i++)
    {
        bool ok = std::isnan(want[i]) ? std::isnan(got[i]) && !host::unwritten(got[i])
                                      : bits(got[i]) == bits(want[i]);
        if (!ok)
            return ::testing::AssertionFailure()
                << "sample " << i << ": got " << got[i] << " want " << want[i];
    }
    return ::testing::AssertionSuccess();
}
