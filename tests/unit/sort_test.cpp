// BubbleSort and QuickSort: the exact orders of NaNs and signed zeros, the range bounds, the nesting
// depth of QuickSort and BubbleSort beyond 32-bit counts.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "guarded.h"
#include "pages.h"
#include "pd_host.h"

namespace {

using BubbleFn = void (*)(float *, int64_t);
using QuickFn = void (*)(float *, int64_t, int64_t);

const uint32_t kPlusZero = 0x00000000u;
const uint32_t kMinusZero = 0x80000000u;
const uint32_t kNaN = 0x7fc00000u;
const uint32_t kMinusNaN = 0xffc0beefu;
const uint32_t kMinusInf = 0xff800000u; // a guard that any sort touching it would move
const uint32_t k1 = 0x3f800000u, k2 = 0x40000000u, k3 = 0x40400000u, k4 = 0x40800000u, k5 = 0x40a00000u,
               k9 = 0x41100000u;

struct BubbleCase
{
    std::vector<uint32_t> in, out;
};

TEST(BubbleSort, OrdersNaNsAndZeros)
{
    auto bubble = host::function<BubbleFn>("BubbleSort");
    ASSERT_NE(bubble, nullptr);
    const BubbleCase cases[] = {
        {{k3, k1, k2}, {k1, k2, k3}},
        {{k4, k3, k2, k1}, {k1, k2, k3, k4}},
        {{k1, k2, k3, k4}, {k1, k2, k3, k4}},
        // A NaN never moves and nothing crosses it: the runs on either side are sorted apart.
        {{k5, kNaN, k3, k1}, {k5, kNaN, k1, k3}},
        {{k3, k1, kMinusNaN, k2}, {k1, k3, kMinusNaN, k2}},
        // Stable: the zeros keep the order in which they came.
        {{kMinusZero, kPlusZero}, {kMinusZero, kPlusZero}},
        {{kPlusZero, kMinusZero}, {kPlusZero, kMinusZero}},
        {{k2, kPlusZero, k1, kMinusZero, kPlusZero}, {kPlusZero, kMinusZero, kPlusZero, k1, k2}},
        {{k2}, {k2}},
    };
    for (const BubbleCase &c : cases)
    {
        Guarded values(c.in, kMinusInf);
        bubble(values.data(), (int64_t)c.in.size());
        EXPECT_EQ(values.elements(), c.out) << c.in.size() << " values";
        EXPECT_TRUE(values.guards_intact());
    }
}

TEST(BubbleSort, CountsBelowTwoTouchNothing)
{
    auto bubble = host::function<BubbleFn>("BubbleSort");
    for (int64_t count :
        {int64_t{1}, int64_t{0}, int64_t{-1}, int64_t{-5}, std::numeric_limits<int64_t>::min()})
    {
        Guarded values({k3, k1}, kMinusInf);
        bubble(values.data(), count);
        EXPECT_EQ(values.elements(), (std::vector<uint32_t>{k3, k1})) << "count " << count;
        EXPECT_TRUE(values.guards_intact());
    }
}

#ifdef __SANITIZE_ADDRESS__
const bool kSanitized = true;
#else
const bool kSanitized = false;
#endif

// An array longer than 32-bit positions reach is still sorted whole. The array is zero pages that
// are never written but at its top, where one exchange lies beyond index 2^31 - 1: the first pass
// makes it and the second finds nothing more. That is 2^32 comparisons, some seconds in the release
// build and half a minute in the unoptimised sanitizer build, where the mapping is not watched anyway.
TEST(BubbleSort, BeyondThirtyTwoBitCounts)
{
    if (kSanitized)
        GTEST_SKIP() << "2^32 comparisons: run in the release build only";
    auto bubble = host::function<BubbleFn>("BubbleSort");
    const int64_t count = (int64_t{1} << 31) + 2;
    const size_t bytes = (size_t)count * sizeof(float);
    void *memory = map_zero_pages(bytes);
    ASSERT_NE(memory, nullptr) << "cannot map " << bytes << " bytes";
    float *values = static_cast<float *>(memory);
    values[count - 2] = 1.0f;
    bubble(values, count);
    EXPECT_EQ(values[count - 2], 0.0f);
    EXPECT_EQ(values[count - 1], 1.0f);
    unmap_zero_pages(memory, bytes);
}

// Equal values of either sign, so that the order they reach shows how the sort moved them.
std::vector<uint32_t> mixed_zeros(size_t n)
{
    std::vector<uint32_t> w(n);
    for (size_t i = 0; i < n; i++)
        w[i] = (i * 7 + i / 3) % 5 < 2 ? kMinusZero : kPlusZero;
    return w;
}

struct QuickCase
{
    std::vector<uint32_t> in;
    int64_t first, end;
    std::vector<uint32_t> out;
};

TEST(QuickSort, OrdersNaNsAndZeros)
{
    auto quick = host::function<QuickFn>("QuickSort");
    ASSERT_NE(quick, nullptr);
    const QuickCase cases[] = {
        {{k3, k1, k2}, 0, 3, {k1, k2, k3}},
        {{k3, k1, k2}, 0, 2, {k1, k3, k2}},
        {{k9, k3, k1, k2, kPlusZero}, 1, 4, {k9, k1, k2, k3, kPlusZero}},
        // Equal values go to the lower part, so the pivot is exchanged with the last of them.
        {{kMinusZero, kPlusZero}, 0, 2, {kPlusZero, kMinusZero}},
        {{kPlusZero, kMinusZero, kPlusZero}, 0, 3, {kMinusZero, kPlusZero, kPlusZero}},
        // A NaN pivot sends every other element above it; a NaN elsewhere goes to the upper part.
        {{kNaN, k3, k1, k2}, 0, 4, {kNaN, k1, k2, k3}},
        {{k5, kNaN, k3, k1}, 0, 4, {k1, k3, k5, kNaN}},
        {{k3, k1, kMinusNaN, k2}, 0, 4, {k1, k2, k3, kMinusNaN}},
        // Fewer than two elements in the range, or an end below the first: nothing moves.
        {{k3, k1, k2}, 1, 2, {k3, k1, k2}},
        {{k3, k1, k2}, 0, 0, {k3, k1, k2}},
        {{k3, k1, k2}, 2, 0, {k3, k1, k2}},
        {{k3, k1, k2}, 3, -5, {k3, k1, k2}},
    };
    for (const QuickCase &c : cases)
    {
        Guarded values(c.in, kMinusInf);
        quick(values.data(), c.first, c.end);
        EXPECT_EQ(values.elements(), c.out) << "range " << c.first << " to " << c.end;
        EXPECT_TRUE(values.guards_intact());
    }
}

// On values without NaNs or zeros of both signs the ascending order is unique, whatever the moves.
TEST(Sorts, AgreeWithTheStandardSortOnOrderedValues)
{
    auto bubble = host::function<BubbleFn>("BubbleSort");
    auto quick = host::function<QuickFn>("QuickSort");
    std::mt19937 random(4);
    for (size_t n : {2, 3, 10, 100, 1000})
        for (int spread : {3, 1000})
        {
            std::vector<float> in(n);
            for (float &v : in)
                v = (float)(int)(random() % (unsigned)spread) - spread / 2.0f;
            std::vector<float> want = in;
            std::sort(want.begin(), want.end());
            std::vector<float> got = in;
            bubble(got.data(), (int64_t)n);
            EXPECT_EQ(got, want) << n << " values";
            // QuickSort on the inner range only, the outer elements kept.
            got = in;
            quick(got.data(), 1, (int64_t)n - 1);
            std::vector<float> inner = in;
            std::sort(inner.begin() + 1, inner.end() - 1);
            EXPECT_EQ(got, inner) << n << " values";
        }
}

// QuickSort in a thread with a small stack, on ranges whose every partition removes only the pivot:
// a call for each part would nest once per element and overflow this stack many times over.
struct DeepSort
{
    std::vector<float> *values;
    QuickFn quick;
};

void *deep_sort(void *arg)
{
    auto *job = static_cast<DeepSort *>(arg);
    job->quick(job->values->data(), 0, (int64_t)job->values->size());
    return nullptr;
}

void sort_on_small_stack(std::vector<float> &values)
{
    const size_t kStackBytes = 64 * 1024;
    DeepSort job{&values, host::function<QuickFn>("QuickSort")};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, kStackBytes), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, deep_sort, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(QuickSort, DeepPartitionsKeepTheStackSmall)
{
    const size_t n = 20000;

    // Equal values: each partition exchanges the first element of its range with the last and leaves
    // the others as the lower part, so the range shrinks by one from the top each time.
    const std::vector<uint32_t> zeros = mixed_zeros(n);
    std::vector<uint32_t> want = zeros;
    for (size_t end = n; end >= 2; end--)
        std::swap(want[0], want[end - 1]);
    std::vector<float> values = floats(zeros);
    sort_on_small_stack(values);
    EXPECT_EQ(words(values.data(), n), want);

    // Values already in order, and in reverse order.
    std::vector<float> ascending(n);
    for (size_t i = 0; i < n; i++)
        ascending[i] = (float)i;
    values = ascending;
    sort_on_small_stack(values);
    EXPECT_EQ(values, ascending);
    values.assign(ascending.rbegin(), ascending.rend());
    sort_on_small_stack(values);
    EXPECT_EQ(values, ascending);
}

} // namespace
