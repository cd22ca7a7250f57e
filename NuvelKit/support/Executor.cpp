/*
 * Runs queued work on a pool of jthreads that execute can grow up to a limit; workers share one
 * queue and idle count under lock_. Stopping a worker ends its loop only once the queue is empty,
 * so queued work still runs.
 */
#include "NuvelKit/support/Executor.hpp"

#include <algorithm>

namespace nuvel {

ThreadPoolExecutor::ThreadPoolExecutor(unsigned threads, unsigned upTo)
    : limit_(std::max({threads, upTo, 1u})) {
    if (threads == 0)
        threads = 1;
    for (unsigned i = 0; i < threads; ++i)
        workers_.emplace_back([this](std::stop_token stop) { run(stop); });
}

ThreadPoolExecutor::~ThreadPoolExecutor() {
    {
        std::lock_guard guard(lock_);
        closing_ = true; // no worker is added while they are joined
    }
    // Destroying each jthread requests its stop and then joins it.
    workers_.clear(); // joins
}

void ThreadPoolExecutor::execute(std::function<void()> work) {
    {
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(work));
        // Adds a worker only when queued items outnumber idle workers, e.g. 2 queued with 1 idle.
        if (queue_.size() > idle_ && workers_.size() < limit_ && !closing_)
            workers_.emplace_back([this](std::stop_token stop) { run(stop); });
    }
    wake_.notify_one();
}

void ThreadPoolExecutor::run(std::stop_token stop) {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock guard(lock_);
            ++idle_;
            // On a stop request the wait returns the predicate's value, so pending work is still
            // taken.
            wake_.wait(guard, stop, [&] { return !queue_.empty(); });
            --idle_;
            if (queue_.empty())
                return; // stopping, nothing left
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

} // namespace nuvel
