// The benchmarks main.cpp lists. Each prints the rows of its figures and ends the process on a
// failed call; run.sh runs each in a process of its own, so no figure sees another's heap.
#pragma once

namespace bench {

// queue_dbl_bench.cpp
void queue_dbl_vtable();
void queue_dbl_late_binding();
void queue_dbl_memory();

}  // namespace bench
