/*
 * Turns the subjects' samples into printed figures. in_turn collects the samples round by round,
 * spread reduces each subject's to a minimum and a median, and row formats them with a unit
 * function and prints a tab-separated line. Failures anywhere go through check or require, which
 * write to stderr, apart from the rows on stdout, and end the process.
 */
#include "bench/harness.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace bench {
namespace {

class CountedElement final : public toolkit::StubDispatch<> {
 public:
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    // The new count is kept in a local because refs_ must not be read once the object is deleted.
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }

  LONG refs() const noexcept { return refs_; }

 private:
  volatile LONG refs_ = 1;
};

double counter_period() noexcept {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return 1.0 / static_cast<double>(f.QuadPart);
}

}  // namespace

double now() noexcept {
  // Computed on the first call and kept, since the counter's frequency is fixed while the system
  // runs; later calls just read the counter and multiply.
  static const double period = counter_period();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * period;
}

IDispatch* make_counted_element() { return new CountedElement; }

// The cast is unchecked, so element must come from make_counted_element.
LONG counted_refs(IDispatch* element) noexcept { return static_cast<CountedElement*>(element)->refs(); }

std::size_t private_bytes() noexcept {
  std::size_t total = 0;
  MEMORY_BASIC_INFORMATION info;
  const char* at = nullptr;
  // Walks the address space from address 0, one region of like pages at a time, until VirtualQuery
  // rejects an address past the end of what the process can use.
  while (VirtualQuery(at, &info, sizeof info) == sizeof info) {
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
    const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    if (next <= at) break;  // wrapped around the top of the address space
    at = next;
  }
  return total;
}

void check(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return;
  std::fprintf(stderr, "bench: %s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr));
  std::exit(1);
}

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "bench: %s\n", what);
  std::exit(1);
}

std::string format(const char* fmt, ...) {
  // Longer text is cut to 511 characters and still null-terminated.
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

void row(const std::string& figure, const std::string& measured, const std::string& baseline, double ratio,
         const std::string& target) {
  std::printf("row\t%s\t%s\t%s\t%.3fx\t%s\n", figure.c_str(), measured.c_str(), baseline.c_str(), ratio,
              target.c_str());
  // Flushed at once, so that rows already printed survive a crash later in the process even when
  // stdout is a pipe.
  std::fflush(stdout);
}

Spread spread(std::vector<double> samples) {
  require(!samples.empty(), "a figure without samples");
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  // An odd number of samples has a middle one: 5 give samples[2]. An even number takes the mean of
  // the middle two: 4 give that of samples[1] and samples[2].
  const double median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  return {samples.front(), median};
}

std::vector<Spread> spreads_in_turn(int rounds, bool warm, const std::vector<std::function<double()>>& subjects) {
  std::vector<Spread> out;
  for (auto& samples : in_turn<double>(rounds, warm, subjects)) out.push_back(spread(std::move(samples)));
  return out;
}

void row(const std::string& figure, const Spread& measured, const Spread& baseline, std::string (*unit)(double),
         const std::string& target) {
  row(figure, shown(measured, unit), shown(baseline, unit), measured.median / baseline.median, target);
}

void value(const char* name, const Spread& s) {
  std::printf("value\t%s\t%.6e\t%.6e\n", name, s.min, s.median);
  std::fflush(stdout);
}

std::string shown(const Spread& s, std::string (*unit)(double)) { return unit(s.min) + " / " + unit(s.median); }

std::string bytes(double n) { return format("%.1f B", n); }

std::string duration(double seconds) {
  // Each limit belongs to the larger unit: just under 1e-6 is shown in ns, and 2.5e-6 as "2.50
  // us". There is no unit above ms, so 2 seconds become "2000.00 ms".
  if (seconds < 1e-6) return format("%.1f ns", seconds * 1e9);
  if (seconds < 1e-3) return format("%.2f us", seconds * 1e6);
  return format("%.2f ms", seconds * 1e3);
}

}  // namespace bench
