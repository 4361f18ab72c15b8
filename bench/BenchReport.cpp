#include "BenchReport.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace bench {

void Report(const char* what, std::vector<double>& microseconds) {
  std::sort(microseconds.begin(), microseconds.end());
  const auto at = [&](double fraction) {
    return microseconds[std::min(microseconds.size() - 1,
                                 static_cast<std::size_t>(fraction * static_cast<double>(microseconds.size())))];
  };
  std::printf("%-44s n=%zu median=%.1f us p99=%.1f us max=%.1f us\n", what, microseconds.size(), at(0.5), at(0.99),
              microseconds.back());
}

}  // namespace bench
