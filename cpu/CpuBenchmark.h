#pragma once
// A CPU workload: each worker thread calls run once; it repeats a fixed unit of work until
// the test window closes or the user aborts, and returns its scaled amount of work.

#include <atomic>
#include <cstdint>

class CpuBenchmark {
public:
    // Reads `running` and then `abortFlag` before every unit and returns as soon as the
    // window has closed or the run was aborted. Writes neither flag, never blocks. After
    // every unit it stores its running total of work into workCounter().
    virtual std::uint64_t run(std::atomic<bool>& running, std::atomic<bool>& abortFlag) = 0;

protected:
    // Kernels are owned as their concrete type (make_shared keeps the right deleter), so the
    // interface needs no virtual destructor; a protected one forbids deleting through it.
    CpuBenchmark() = default;
    CpuBenchmark(const CpuBenchmark&) = default;
    CpuBenchmark& operator=(const CpuBenchmark&) = default;
    ~CpuBenchmark() = default;
};

// The calling worker's progress counter. The engine thread reads every worker's counter a
// few times in each window to see how steadily the work went, without asking the workers
// for anything: a kernel takes the reference once when run begins and stores its total
// after every unit with a relaxed store, which costs what a plain store costs and is never
// seen by another worker. The engine binds a counter to each worker's thread before it
// calls run (so wrappers of a kernel need not pass anything on); a thread without one,
// such as a test calling run directly, gets a spare counter that nobody reads.
std::atomic<std::uint64_t>& workCounter();

// Binds `counter` to the calling thread for the life of this object.
class WorkCounterBinding {
public:
    explicit WorkCounterBinding(std::atomic<std::uint64_t>& counter);
    ~WorkCounterBinding();
    WorkCounterBinding(const WorkCounterBinding&) = delete;
    WorkCounterBinding& operator=(const WorkCounterBinding&) = delete;

private:
    std::atomic<std::uint64_t>* previous_;
};
