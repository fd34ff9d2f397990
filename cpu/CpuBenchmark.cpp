#include "cpu/CpuBenchmark.h"

namespace {

// Both are constant-initialised, so reaching them needs no guard; a kernel reaches them
// once per call of run, which matters where thread-local storage is emulated (mingw-w64).
thread_local std::atomic<std::uint64_t>* boundCounter = nullptr;
thread_local std::atomic<std::uint64_t> spareCounter{0};

}  // namespace

std::atomic<std::uint64_t>& workCounter() { return boundCounter ? *boundCounter : spareCounter; }

WorkCounterBinding::WorkCounterBinding(std::atomic<std::uint64_t>& counter) : previous_(boundCounter) {
    boundCounter = &counter;
}

WorkCounterBinding::~WorkCounterBinding() { boundCounter = previous_; }
