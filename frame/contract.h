// Contracts: the invariants the comments state, asserted where they are cheap to test. The checked
// build (TARVENIX_TEST_HOOKS) stops the process at the first one that does not hold, naming it; the
// release build compiles them out, the condition unevaluated. None may fire in any test.
#pragma once

#ifdef TARVENIX_TEST_HOOKS
#include <cstdio>
#include <cstdlib>

namespace frame::detail {
[[noreturn]] inline void contract_failed(const char* condition, const char* what, const char* file, int line) noexcept {
  std::fprintf(stderr, "%s:%d: contract broken: %s (%s)\n", file, line, what, condition);
  std::fflush(stderr);
  std::abort();
}
}  // namespace frame::detail

#define TARVENIX_EXPECT(condition, what) \
  ((condition) ? (void)0 : ::frame::detail::contract_failed(#condition, what, __FILE__, __LINE__))
#else
#define TARVENIX_EXPECT(condition, what) ((void)sizeof(!(condition)))
#endif
