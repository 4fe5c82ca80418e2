// Timing and reporting shared by the benchmark programs: CPU time of the
// calling thread, median of several rounds, one line per comparison.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vyk::bench {

inline double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double wallSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median CPU seconds of `rounds` runs of `body`; `setup` and `teardown` run
// around each round outside the measured time.
inline double measure(int rounds, const std::function<void()>& setup,
                      const std::function<void()>& body, const std::function<void()>& teardown) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    if (setup) setup();
    double t0 = threadCpuSeconds();
    body();
    times.push_back(threadCpuSeconds() - t0);
    if (teardown) teardown();
  }
  return median(times);
}

// "what: project X, peer Y, ratio project/peer" (a ratio below 1 means the
// project is faster).  With bytes, throughput is shown too.
inline void report(const std::string& what, const std::string& peerName, double project,
                   double peer, double bytes = 0) {
  if (bytes > 0) {
    std::printf("%-44s project %9.4f s (%7.1f MiB/s)  %-16s %9.4f s (%7.1f MiB/s)  ratio %5.2f\n",
                what.c_str(), project, bytes / project / 1048576.0, peerName.c_str(), peer,
                bytes / peer / 1048576.0, project / peer);
  } else {
    std::printf("%-44s project %9.4f s  %-16s %9.4f s  ratio %5.2f\n", what.c_str(), project,
                peerName.c_str(), peer, project / peer);
  }
  std::fflush(stdout);
}

}  // namespace vyk::bench
