/*
 * Keeps the refused thread's id in one atomic, set by refuseBlockingWorkOn and compared with the
 * caller's id by checkBlockingWorkAllowed.
 */
#include "Nuvel/platform/system/WindowThreadRefusal.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace nuvel {

namespace {

// A default id stands for no thread, so nothing is refused until a thread is named.
std::atomic<std::thread::id> refusingThread{};

} // namespace

void refuseBlockingWorkOn(std::thread::id thread) {
    refusingThread.store(thread, std::memory_order_relaxed);
}

void checkBlockingWorkAllowed([[maybe_unused]] const char* what, [[maybe_unused]] const char* doing) {
#ifndef NDEBUG
    if (std::this_thread::get_id() == refusingThread.load(std::memory_order_relaxed)) {
        std::fprintf(stderr, "nuvel: %s would %s on the main thread\n", what, doing);
        std::abort();
    }
#endif
}

} // namespace nuvel
