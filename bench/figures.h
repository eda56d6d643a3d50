// Helpers of the benchmarks: how they run ups-sim, the clocks, and the result lines.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <vector>

// The arguments of ups-sim as every benchmark runs it: at the real 2400-baud rate, logging
// nothing, then args.
inline std::vector<std::string> PacedSim(std::vector<std::string> args) {
  args.insert(args.begin(), {"--pace", "--quiet"});
  return args;
}

inline double BenchCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

inline double BenchWallMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One result line of a single figure each: wall time, model, their ratio, and CPU time as a
// share of wall time, all in milliseconds.
inline void PrintRatioLine(const char* name, double wallMs, double modelMs, double cpuMs) {
  std::printf("%-16s wall_ms=%.1f model_ms=%.1f ratio=%.3f cpu=%.2f%%\n", name, wallMs, modelMs,
              wallMs / modelMs, 100 * cpuMs / wallMs);
  std::fflush(stdout);
}

// The median of a set of samples, with the smallest and the largest; all zero for none.
struct TSpread {
  double Median = 0, Min = 0, Max = 0;
};

inline TSpread SpreadOf(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  const std::size_t middle = samples.size() / 2;
  const double median =
      samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
  return {median, samples.front(), samples.back()};
}

// Wall and CPU time of one run of a case, in milliseconds.
struct TRunTime {
  double WallMs = 0, CpuMs = 0;
};

// One result line as bench/run promises it: the number of runs, the median wall time, the model,
// the median ratio of wall time to model with the smallest and largest ratio seen, and the median
// CPU time as a share of wall time with its smallest and largest; times in milliseconds. Fields
// of the case's own (the network's round trip) come last, after a space, when extra has any.
inline void PrintRatioLine(const char* name, const std::vector<TRunTime>& runs, double modelMs,
                           const std::string& extra = "") {
  std::vector<double> walls, ratios, cpuShares;
  for (std::vector<double>* samples : {&walls, &ratios, &cpuShares})
    samples->reserve(runs.size());
  for (const TRunTime& run : runs) {
    walls.push_back(run.WallMs);
    ratios.push_back(run.WallMs / modelMs);
    cpuShares.push_back(100 * run.CpuMs / run.WallMs);
  }
  const TSpread wall = SpreadOf(walls), ratio = SpreadOf(ratios), cpu = SpreadOf(cpuShares);
  std::printf("%-16s runs=%zu wall_ms=%.1f model_ms=%.1f ratio=%.3f ratio_range=%.3f..%.3f "
              "cpu=%.2f%% cpu_range=%.2f..%.2f%%%s%s\n",
              name, runs.size(), wall.Median, modelMs, ratio.Median, ratio.Min, ratio.Max,
              cpu.Median, cpu.Min, cpu.Max, extra.empty() ? "" : " ", extra.c_str());
  std::fflush(stdout);
}
