// The exactness tests again, against a module built to count the chunks that each way of the kernel
// takes (-DTRENZEL_PASS_COUNTS): after the last test, the counts are printed, and a way that no test
// reached fails the run, since it is either dead code or a hole in the tests.
#include <gtest/gtest.h>

#include <cstdio>

#include "pd_host.h"

namespace {

// The kernel's ways, in the order of its table (trenzel_chunk.h).
const char *const kWays[] = {"steady", "general", "plain loop", "pairs one after the other",
    "general: a giant step", "general: held samples", "general: ambiguous samples settled",
    "pairs: lengths limited by the starts", "pairs: constant inputs, repeating"};

class WayCounts : public ::testing::Environment
{
  public:
    void TearDown() override
    {
        auto counts = (const unsigned long *)host::symbol("trenzel_way_counts");
        ASSERT_NE(counts, nullptr) << "the module counts no ways (built without TRENZEL_PASS_COUNTS?)";
        for (size_t k = 0; k < sizeof kWays / sizeof *kWays; k++)
        {
            printf("kernel way \"%s\": %lu chunks\n", kWays[k], counts[k]);
            EXPECT_GT(counts[k], 0ul) << "no test reached the " << kWays[k] << " way";
        }
    }
};

const auto *const kWayCounts = ::testing::AddGlobalTestEnvironment(new WayCounts);

} // namespace
