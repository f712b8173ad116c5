#include "Platform/Processors.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace vael::platform {

unsigned usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Fails (EINVAL) only on a machine of more processors than the set holds: all of them then.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(std::max(CPU_COUNT(&set), 1));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace vael::platform
