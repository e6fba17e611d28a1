// A fixed set of worker threads that run the tasks of one job at a time: Run(count, task) calls
// task(index) for every index below count, on the workers and on the calling thread, and returns
// when all have finished. A pool of one runs everything on the caller.
#ifndef TAVREL_TOOLS_BASE_WORKERPOOL_H
#define TAVREL_TOOLS_BASE_WORKERPOOL_H

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tool {

class WorkerPool {
  public:
    using Task = std::function<void(int index)>;

    // `threads` workers in all, the calling thread included; at least 1.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int size() const { return static_cast<int>(threads_.size()) + 1; }

    // Runs task(i) for i in 0..count-1 and waits for all of them. The first exception a
    // task throws is rethrown here once every task has ended.
    void Run(int count, const Task& task);

  private:
    void Work();
    void Drain();

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    const Task* task_ = nullptr;
    int count_ = 0;
    int next_ = 0;
    int running_ = 0;  // workers inside the current job
    uint64_t job_ = 0;
    bool stop_ = false;
    std::exception_ptr error_;
};

}  // namespace tool

#endif  // TAVREL_TOOLS_BASE_WORKERPOOL_H
