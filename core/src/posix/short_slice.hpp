#pragma once
// Asks the scheduler to run the calling thread in short turns. A thread that reads a pipeline
// a few KiB at a time (a terminal hands its output over about 4 KiB per read) is off the
// processor after nearly every read; on a busy machine each return then waits behind threads
// that run for milliseconds. A short turn gets an early deadline, so the thread comes back
// sooner; its share of the processor stays as it was (the nice value is kept). Kernels that
// know no such request ignore it.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace nuvrel_core::posix {

// The kernel's sched_attr as sched_setattr(2) documents it (its first version).
struct SchedAttributes {
    std::uint32_t size = sizeof(SchedAttributes);
    std::uint32_t policy = 0;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtime_ns = 0;
    std::uint64_t deadline_ns = 0;
    std::uint64_t period_ns = 0;
};

// True when the scheduler took the request.
inline bool ask_for_short_turns() {
#if defined(SYS_sched_getattr) && defined(SYS_sched_setattr)
    SchedAttributes attributes;
    if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0) return false;
    if (attributes.policy != 0) return false;  // only the ordinary policy has turns to shorten
    attributes.size = sizeof attributes;
    attributes.flags = 0;
    attributes.runtime_ns = 100'000;  // the shortest turn the kernel grants
    return ::syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
#else
    return false;
#endif
}

}  // namespace nuvrel_core::posix
