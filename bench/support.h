// What the benchmarks share: the median of their samples and the machine they work on.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The median of a benchmark's samples (the upper one of an even count); 0 for none.
inline double Median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Ends the benchmark when its machine could not be made.
inline void RequireMachine(bool made) {
  if (made) return;
  std::fprintf(stderr, "cannot make a machine\n");
  std::exit(1);
}
