// Benchmark harness: a clock, rounds that take every subject of a figure in turn, the counted
// element every container figure shares, creation of library objects through the registry, memory
// readings, and the rows of the table.
//
// A figure runs its subjects (the library and its baselines) round by round in one process, so
// that a change in the machine's load falls on all of them alike, and shows each subject's minimum
// and median over the rounds; the ratio is of the medians. A benchmark never judges its own
// numbers: it prints one row per figure (measured, baseline, ratio, target) and run.sh lays the
// rows out. A failed call ends the process with a message, because a figure from a run that did
// not do its work means nothing.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/com_ptr.h"
#include "toolkit/stub_dispatch.h"

namespace bench {

using toolkit::ComPtr;

/// Seconds on the performance counter.
double now() noexcept;

/// Rounds every figure runs at least.
constexpr int kRounds = 5;

/// The minimum and the median of a subject's samples.
struct Spread {
  double min = 0;
  double median = 0;
};
Spread spread(std::vector<double> samples);
inline Spread scaled(const Spread& s, double factor) { return {s.min * factor, s.median * factor}; }

/// Runs every subject once to warm up (unless `warm` is false), then `rounds` rounds in which each
/// subject runs once, in the order given. A subject returns what it wants counted (seconds of its
/// timed work, or a reading). Per subject, its samples in round order.
template <class T>
std::vector<std::vector<T>> in_turn(int rounds, bool warm, const std::vector<std::function<T()>>& subjects) {
  if (warm) {
    for (const auto& s : subjects) s();
  }
  std::vector<std::vector<T>> samples(subjects.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < subjects.size(); ++i) samples[i].push_back(subjects[i]());
  }
  return samples;
}

/// The same, for subjects that return one figure: per subject, its spread.
std::vector<Spread> spreads_in_turn(int rounds, bool warm, const std::vector<std::function<double()>>& subjects);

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
void row(const std::string& figure, const std::string& measured, const std::string& baseline, double ratio,
         const std::string& target);
/// A row of two spreads, each shown as "min / median" in `unit`; the ratio is of the medians.
void row(const std::string& figure, const Spread& measured, const Spread& baseline, std::string (*unit)(double),
         const std::string& target);
/// A named figure for run.sh to combine with figures of other programs (not a row of its own).
void value(const char* name, const Spread& s);

/// Times in readable units: "37.2 ns", "1.25 us".
std::string duration(double seconds);
/// Bytes with one decimal: "64.0 B".
std::string bytes(double n);
/// "min / median" in `unit`.
std::string shown(const Spread& s, std::string (*unit)(double));

// --- implementation ------------------------------------------------------------------------------

template <class I>
ComPtr<I> create(REFCLSID clsid, const char* what) {
  ComPtr<I> p;
  check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(I), reinterpret_cast<void**>(p.GetAddressOf())),
        what);
  return p;
}

}  // namespace bench
