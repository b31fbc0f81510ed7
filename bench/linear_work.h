// The timed work of the linear containers through the vtable, shared by their own figures and by
// the figures that repeat it after other work in the same process.
#pragma once

#include <deque>
#include <vector>

#include "bench/harness.h"
#include "Tarvenix.h"

namespace bench {

/// Adds `element` n times, then retrieves all n, letting go of each; the seconds it took. Ends the
/// process when a call failed or the queue is not empty afterwards.
double queue_add_retrieve(_Queue* q, IDispatch* element, int n);

/// Adds `element` n times at the tail, then n times reads FirstElement, lets go of it and removes
/// the head; the seconds it took. Ends the process when a call failed or the queue is not empty.
double queue_dbl_add_first_remove(_QueueDBL* q, IDispatch* element, int n);

/// The baseline of the memory figures: a new std::deque in `rounds` (kept alive, so that no later
/// round reuses its memory) takes n counted references to `element`; private bytes per element.
double deque_memory_round(std::vector<std::deque<IDispatch*>>& rounds, IDispatch* element, int n);
/// Lets go of every reference the deques of `rounds` hold and of the deques.
void release_deques(std::vector<std::deque<IDispatch*>>& rounds);

}  // namespace bench
