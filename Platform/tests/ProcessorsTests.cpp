#include "Platform/Processors.hpp"

#include <sched.h>

#include <thread>

#include <gtest/gtest.h>

using namespace vael;

// The count follows the affinity the process runs under, which `taskset` or a container narrows,
// not the processors the machine has.
TEST(Processors, CountsOnlyTheProcessorsTheAffinityAllows) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(platform::usableProcessors(), unsigned(CPU_COUNT(&allowed)));

    // Narrowed to one processor, on a thread of its own so the others keep theirs.
    unsigned narrowed = 0;
    std::thread([&] {
        int first = 0;
        while (!CPU_ISSET(first, &allowed)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (::sched_setaffinity(0, sizeof one, &one) == 0) narrowed = platform::usableProcessors();
    }).join();
    EXPECT_EQ(narrowed, 1u);
}
