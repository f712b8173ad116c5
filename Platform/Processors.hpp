#pragma once
// How many threads of work the machine gives this process.

namespace vael::platform {

// The processors this process may run on: its CPU affinity, which a container, a cgroup's cpuset
// or `taskset` narrows, rather than every processor the machine has online. At least 1.
unsigned usableProcessors();

}  // namespace vael::platform
