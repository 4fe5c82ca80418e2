// Timing and reporting shared by the benchmark programs (those under bench/
// and those built from the test tree, through the vyk_bench_support
// target).  A comparison runs the project and its peer in one process:
// one warm-up round of each, then rounds in which the two take turns at
// going first, so that neither pays alone for cold pages or caches.  The
// ratio reported is the median of the per-round ratios, with their
// minimum and maximum, never a ratio of two medians.
#pragma once

#include <malloc.h>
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
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One contender: `body` is timed; `setup` and `teardown` run around it
// outside the measured time.  `clock` is the thread's CPU time unless a
// contender measures something else (wall time of a download, say).
struct Side {
  std::function<void()> setup;
  std::function<void()> body;
  std::function<void()> teardown;
  double (*clock)() = threadCpuSeconds;
};

// Seconds of each measured round, in round order.
struct Runs {
  std::vector<double> project;
  std::vector<double> peer;
};

inline double timeOnce(const Side& s) {
  if (s.setup) s.setup();
  const double t0 = s.clock();
  s.body();
  const double t = s.clock() - t0;
  if (s.teardown) s.teardown();
  return t;
}

// A warm-up round of each side (not counted), then `rounds` rounds that
// alternate which side goes first.
inline Runs interleave(int rounds, const Side& project, const Side& peer) {
  timeOnce(project);
  timeOnce(peer);
  Runs r;
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      r.project.push_back(timeOnce(project));
      r.peer.push_back(timeOnce(peer));
    } else {
      r.peer.push_back(timeOnce(peer));
      r.project.push_back(timeOnce(project));
    }
  }
  return r;
}

// How the ratio reads: project time over peer time (below 1: the project
// is faster), or project rate over peer rate (above 1: the project is
// faster), the form of a throughput target.
enum class RatioOf { kTime, kRate };

struct Ratios {
  double median = 0;
  double min = 0;
  double max = 0;
};

// Per-round ratios of two equally long series of seconds.
inline Ratios ratios(const Runs& r, RatioOf of = RatioOf::kTime) {
  std::vector<double> each;
  for (size_t i = 0; i < r.project.size() && i < r.peer.size(); ++i) {
    const double p = r.project[i], q = r.peer[i];
    if (p > 0 && q > 0) each.push_back(of == RatioOf::kTime ? p / q : q / p);
  }
  Ratios out;
  if (each.empty()) return out;
  out.median = median(each);
  out.min = *std::min_element(each.begin(), each.end());
  out.max = *std::max_element(each.begin(), each.end());
  return out;
}

struct ReportOptions {
  double bytes = 0;           // shows MiB/s beside the seconds when set
  RatioOf of = RatioOf::kTime;
  double target = 0;          // prints the target and whether the median meets it when set
};

// "what: project X s, peer Y s (medians), ratio M (min A, max B, N rounds)".
inline void report(const std::string& what, const std::string& peerName, const Runs& r,
                   const ReportOptions& o = {}) {
  const double p = median(r.project), q = median(r.peer);
  const Ratios x = ratios(r, o.of);
  std::printf("%-34s project %8.4f s", what.c_str(), p);
  if (o.bytes > 0 && p > 0) std::printf(" (%7.1f MiB/s)", o.bytes / p / 1048576.0);
  std::printf("  %-10s %8.4f s", peerName.c_str(), q);
  if (o.bytes > 0 && q > 0) std::printf(" (%7.1f MiB/s)", o.bytes / q / 1048576.0);
  std::printf("  %s ratio %5.2f (min %5.2f, max %5.2f, %zu rounds)",
              o.of == RatioOf::kTime ? "time" : "rate", x.median, x.min, x.max,
              r.project.size());
  if (o.target > 0) {
    const bool met = o.of == RatioOf::kTime ? x.median <= o.target : x.median >= o.target;
    std::printf("  target %s %.2f: %s", o.of == RatioOf::kTime ? "<=" : ">=", o.target,
                met ? "met" : "NOT met");
  }
  std::printf("\n");
  std::fflush(stdout);
}

// Freed memory stays mapped for whoever allocates next, so that a round
// does not pay for pages the round before gave back (a first touch of a
// page costs tens of microseconds here): both sides then meet warm memory.
inline void keepMemoryWarm() {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 64 << 20);
}

// The load of the machine, printed with the figures: they say little on a
// busy machine.
inline void printLoad() {
  double load[3] = {0, 0, 0};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
    std::fclose(f);
  }
  std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

}  // namespace vyk::bench
