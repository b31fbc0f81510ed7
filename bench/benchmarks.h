// The benchmarks main.cpp lists. Each prints the rows of its figures and ends the process on a
// failed call; run.sh runs each in a process of its own, so no figure sees another's heap.
#pragma once

namespace bench {

// queue_dbl_bench.cpp
void queue_dbl_vtable();
void queue_dbl_late_binding();
void queue_dbl_memory();

// linear_bench.cpp
void stack_vtable();
void queue_vtable();
void queue_memory();

// allocator_bench.cpp
void queue_after_heap_drain();
void queue_dbl_after_heap_drain();

// tree_bench.cpp
void heap_drain();
void heap_find();
void heap_memory();
void heap_teardown();
void heap_chain_teardown();
void heap2_drain();
void heap2_memory();
void heap2_teardown();
void heap2_chain_teardown();

// threads_bench.cpp
void threads();

// apartment_bench.cpp
void cross_apartment_call();

// memory_return_bench.cpp
void queue_dbl_memory_return();

}  // namespace bench
