// A file with a RETURN_IF_FAILED of its own (the common macro of that name) includes the tree
// headers: they define no macro that clashes with it, and this file compiles.
#define RETURN_IF_FAILED(expr)   \
  do {                           \
    const HRESULT hr_ = (expr);  \
    if (FAILED(hr_)) return hr_; \
  } while (0)

#include "trees/heap.h"
#include "trees/heap2.h"

#include <gtest/gtest.h>

namespace {

HRESULT two_steps(HRESULT first, HRESULT second, int* done) {
  RETURN_IF_FAILED(first);
  ++*done;
  RETURN_IF_FAILED(second);
  ++*done;
  return S_OK;
}

TEST(TreeHeaders, LeaveTheCommonReturnIfFailedAlone) {
  int done = 0;
  EXPECT_EQ(two_steps(S_OK, E_FAIL, &done), E_FAIL);
  EXPECT_EQ(done, 1);

  // The trees' own step check (an HRESULT only: anything else does not compile) reports the
  // result it saw.
  HRESULT hr = S_OK;
  EXPECT_TRUE(trees::failed(E_OUTOFMEMORY, &hr));
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_FALSE(trees::failed(S_FALSE, &hr));
  EXPECT_EQ(hr, S_FALSE);
}

}  // namespace
