#pragma once
// Work sharing of the track builder: independent items spread over the
// machine's cores. Results must not depend on the order of the items, so
// that the output is the same whatever the number of threads.
#include <functional>

namespace track {

// Runs Body(i) for every i in [0, Count).
void ParallelFor(int Count, const std::function<void(int)>& Body);

} // namespace track
