#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace nuvel {

// Where actor operations run: off the main thread in the app, inline in unit tests.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void execute(std::function<void()> work) = 0;
    // A stop the executor asks of all its work, beside each task's own: work that takes a stop
    // token through runOn sees either. Default: none.
    virtual std::stop_token stopToken() const { return {}; }
};

// Runs work at once on the calling thread: keeps unit tests single-threaded and reproducible.
class InlineExecutor final : public Executor {
public:
    void execute(std::function<void()> work) override { work(); }
};

// A pool of worker threads: `threads` from the start and, with `upTo` above that, one more
// each time work arrives while every worker is taken, up to `upTo` in all (they stay). The
// destructor finishes queued work, then joins.
class ThreadPoolExecutor final : public Executor {
public:
    explicit ThreadPoolExecutor(unsigned threads = 4, unsigned upTo = 0);
    ~ThreadPoolExecutor() override;
    ThreadPoolExecutor(const ThreadPoolExecutor&) = delete;
    ThreadPoolExecutor& operator=(const ThreadPoolExecutor&) = delete;

    void execute(std::function<void()> work) override;
    std::stop_token stopToken() const override { return abandon_.get_token(); }
    // Requests the executor's stop: the work running now and all work after it see it at once.
    void stop() { abandon_.request_stop(); }

private:
    void run(std::stop_token stop);

    std::stop_source abandon_;
    unsigned limit_;
    std::mutex lock_;
    std::condition_variable_any wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::jthread> workers_;
    unsigned idle_ = 0;
    bool closing_ = false;
};

} // namespace nuvel
