// The one way the benchmarks print their figures, and how long any one of their waits may take.
#pragma once

#include <chrono>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// How long any one wait may take before the run is called failed (nothing hangs a benchmark).
constexpr auto kGuard = std::chrono::seconds(10);

// Sorts the samples and prints one line: count, median, 99th percentile and maximum.
void Report(const char* what, std::vector<double>& microseconds);

}  // namespace bench
