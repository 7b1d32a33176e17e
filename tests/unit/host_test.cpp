// The test host's check that a block allocates nothing: it counts the allocator calls of the thread
// that runs the perform routine, so that it sees one made there and none made meanwhile by another
// thread of the process (libFuzzer's, say).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "pd_host.h"

namespace {

// malloc and free through a volatile pointer, which the compiler cannot leave out.
void *(*volatile allocate)(size_t) = malloc;

void allocate_once()
{
    free(allocate(16));
}

t_int *allocating_routine(t_int *w)
{
    allocate_once();
    return w + 1;
}

std::atomic<bool> keep_allocating;
std::atomic<long> allocations_elsewhere;

// Returns once the other thread has allocated many times while it ran.
t_int *waiting_routine(t_int *w)
{
    long from = allocations_elsewhere.load();
    while (allocations_elsewhere.load() < from + 1000)
        std::this_thread::yield();
    return w + 1;
}

TEST(Host, CountsTheAllocationsOfThePerformThreadOnly)
{
    t_int here[] = {(t_int)allocating_routine};
    unsigned long calls;
    EXPECT_EQ(host::perform(here, &calls), here + 1);
    EXPECT_EQ(calls, 2u);

    keep_allocating = true;
    std::thread other([] {
        while (keep_allocating)
        {
            allocate_once();
            allocations_elsewhere++;
        }
    });
    t_int elsewhere[] = {(t_int)waiting_routine};
    host::perform(elsewhere, &calls);
    keep_allocating = false;
    other.join();
    EXPECT_EQ(calls, 0u);
}

} // namespace
