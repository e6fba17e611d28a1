/*
 * Runs the indexed tasks of one job on the workers and the calling thread together. Run publishes
 * the task, its count and a new job number under the mutex; the caller and the workers that wake
 * then take indices in Drain until next_ reaches count_. The mutex guards this shared state but is
 * released while a task runs.
 */
#include "base/WorkerPool.h"

namespace tool {

WorkerPool::WorkerPool(int threads) {
    for (int w = 1; w < threads; ++w) {
        threads_.emplace_back([this] { Work(); });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    start_.notify_all();
    for (std::thread& t : threads_) {
        t.join();
    }
}

// Takes task indices until none is left.
void WorkerPool::Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (next_ < count_) {
        const int index = next_++;
        const Task* task = task_;
        lock.unlock();
        try {
            (*task)(index);
        } catch (...) {
            lock.lock();
            if (!error_) {
                error_ = std::current_exception();
            }
            // Skips the indices not yet handed out: with count 10 and next_ at 4, tasks 4 to 9
            // never start.
            next_ = count_;
            continue;
        }
        lock.lock();
    }
}

void WorkerPool::Work() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        start_.wait(lock, [&] { return stop_ || job_ != seen; });
        if (stop_) {
            return;
        }
        seen = job_;
        // Counted under the lock that saw the new job, so Run cannot find zero while this worker
        // is about to take an index.
        ++running_;
        lock.unlock();
        Drain();
        lock.lock();
        if (--running_ == 0) {
            done_.notify_all();
        }
    }
}

void WorkerPool::Run(int count, const Task& task) {
    if (threads_.empty() || count <= 1) {
        for (int i = 0; i < count; ++i) {
            task(i);
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = &task;
        count_ = count;
        next_ = 0;
        error_ = nullptr;
        ++job_;
    }
    start_.notify_all();
    Drain();
    std::unique_lock<std::mutex> lock(mutex_);
    // Workers that woke for this job finish their task; one that has not woken yet finds no index
    // left and leaves at once.
    done_.wait(lock, [&] { return running_ == 0 && next_ >= count_; });
    task_ = nullptr;
    count_ = 0;
    if (error_) {
        std::exception_ptr e = error_;
        error_ = nullptr;
        std::rethrow_exception(e);
    }
}

}  // namespace tool
