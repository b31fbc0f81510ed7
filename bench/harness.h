// Benchmark harness: a clock, best-of-N timing, the counted element every container figure shares,
// creation of library objects through the registry, memory readings, and the rows of the table.
//
// A benchmark never judges its own numbers: it prints one row per figure (measured, baseline,
// ratio, target) and run.sh lays the rows out. A failed call ends the process with a message,
// because a figure from a run that did not do its work means nothing.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstddef>
#include <string>

#include "frame/com_ptr.h"

namespace bench {

using frame::ComPtr;

/// Seconds on the performance counter.
double now() noexcept;

/// Runs `body` once to warm up, then `reps` times; the shortest run in seconds. `body` returns the
/// seconds it wants counted (so a run can leave its set-up and clean-up out of the figure).
template <class F>
double best_of(int reps, F&& body) {
  body();
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    const double t = body();
    if (t < best) best = t;
  }
  return best;
}

/// A counted reference: an IDispatch that does nothing but count, with interlocked AddRef and
/// Release. Defined out of line, so no caller sees through its virtual calls. Count 1 on return.
IDispatch* make_counted_element();
/// The element's current count.
LONG counted_refs(IDispatch* element) noexcept;

/// A library object through CoCreateInstance (in-process server), answering interface I.
template <class I>
ComPtr<I> create(REFCLSID clsid, const char* what);

/// Private committed bytes of the process (every MEM_PRIVATE region in MEM_COMMIT state).
std::size_t private_bytes() noexcept;

/// Ends the process with `what` and the HRESULT when `hr` failed.
void check(HRESULT hr, const char* what);
/// Ends the process with `what` when `ok` is false.
void require(bool ok, const char* what);

std::string format(const char* fmt, ...);

/// One row of the table: tab-separated, read by run.sh. `ratio` is measured over baseline.
void row(const std::string& figure, const std::string& measured, const std::string& baseline,
         double ratio, const std::string& target);

/// Times in readable units: "37.2 ns", "1.25 us".
std::string duration(double seconds);

// --- implementation ------------------------------------------------------------------------------

template <class I>
ComPtr<I> create(REFCLSID clsid, const char* what) {
  ComPtr<I> p;
  check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(I),
                         reinterpret_cast<void**>(p.GetAddressOf())),
        what);
  return p;
}

}  // namespace bench
