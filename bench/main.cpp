// tarvenix_bench [name...]: runs the named benchmarks (all when none is named) in a
// single-threaded apartment; `--list` prints the names, one a line.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "bench/benchmarks.h"
#include "bench/harness.h"

namespace {

// Maps benchmark names to plain functions and runs them from the command line. All names are
// looked up before COM is initialised, so a misspelt last name ends the process with exit code 2
// before any benchmark has run. Without arguments the table's order decides; with names, the order
// given does.
struct Benchmark {
  const char* name;
  void (*run)();
};

// One entry per benchmark; a new container adds its own next to these.
const Benchmark kBenchmarks[] = {
    {"queue_dbl.vtable", &bench::queue_dbl_vtable},
    {"queue_dbl.late_binding", &bench::queue_dbl_late_binding},
    {"queue_dbl.memory", &bench::queue_dbl_memory},
    {"stack.vtable", &bench::stack_vtable},
    {"queue.vtable", &bench::queue_vtable},
    {"queue.memory", &bench::queue_memory},
    {"queue.after_heap_drain", &bench::queue_after_heap_drain},
    {"queue_dbl.after_heap_drain", &bench::queue_dbl_after_heap_drain},
    {"heap.drain", &bench::heap_drain},
    {"heap.find", &bench::heap_find},
    {"heap.memory", &bench::heap_memory},
    {"heap.teardown", &bench::heap_teardown},
    {"heap.chain_teardown", &bench::heap_chain_teardown},
    {"heap2.drain", &bench::heap2_drain},
    {"heap2.memory", &bench::heap2_memory},
    {"heap2.teardown", &bench::heap2_teardown},
    {"heap2.chain_teardown", &bench::heap2_chain_teardown},
    {"queue_dbl.memory_return", &bench::queue_dbl_memory_return},
    {"threads", &bench::threads},
    {"apartments.cross_call", &bench::cross_apartment_call},
};

// Exact, case-sensitive match; the result points into the static table and is null for an unknown
// name.
const Benchmark* find(const char* name) {
  for (const Benchmark& b : kBenchmarks) {
    if (std::strcmp(b.name, name) == 0) return &b;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // Recognised only as the sole argument. Beside others it is looked up as a benchmark name, is
  // not found and gives exit code 2.
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const Benchmark& b : kBenchmarks) std::printf("%s\n", b.name);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (!find(argv[i])) {
      std::fprintf(stderr, "bench: no benchmark named %s (--list names them)\n", argv[i]);
      return 2;
    }
  }
  bench::check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), "CoInitializeEx");
  if (argc == 1) {
    for (const Benchmark& b : kBenchmarks) b.run();
  } else {
    // The lookup cannot give null here, since the loop above refused unknown names. A name given
    // twice runs twice.
    for (int i = 1; i < argc; ++i) find(argv[i])->run();
  }
  CoUninitialize();
  return 0;
}
