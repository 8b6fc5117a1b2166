#pragma once
// Counts every heap allocation of the benchmark program (operator new in all forms and the
// C allocation functions, including those the C and C++ libraries make internally), so a
// benchmark can prove that a hot path never touches the heap.
#include <cstdint>

namespace benchmark {
class State;
}

// Allocations made by the process so far. False in HeapCountingActive() when a sanitizer
// owns the allocator and the hooks are left out.
uint64_t HeapAllocations();
// Those made by the calling thread, for paths that other threads run beside.
uint64_t ThreadHeapAllocations();
bool HeapCountingActive();

// Reports heap_allocs_per_op for `allocations` made over the state's iterations and fails
// the run when there was any.
void ReportHeapAllocations(benchmark::State& state, uint64_t allocations);
