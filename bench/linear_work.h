// The timed work of the linear containers through the vtable, shared by their own figures and by
// the figures that repeat it after other work in the same process.
#pragma once

#include "bench/harness.h"
#include "Tarvenix.h"

namespace bench {

/// Adds `element` n times, then retrieves all n, letting go of each; the seconds it took. Ends the
/// process when a call failed or the queue is not empty afterwards.
double queue_add_retrieve(_Queue* q, IDispatch* element, int n);

/// Adds `element` n times at the tail, then n times reads FirstElement, lets go of it and removes
/// the head; the seconds it took. Ends the process when a call failed or the queue is not empty.
double queue_dbl_add_first_remove(_QueueDBL* q, IDispatch* element, int n);

}  // namespace bench
