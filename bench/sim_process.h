// Helpers of the benchmarks: ups-sim as a child process, the clocks, and the result line.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// ups-sim as a child process, answering on a pseudo-terminal of its own.
class TSimProcess {
public:
  // Starts program --pace --quiet with args and reads the device path it prints first. Running()
  // is false when it could not be started or printed no path.
  TSimProcess(const std::string& program, std::vector<std::string> args) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), {program, "--pace", "--quiet"});
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char line[256] = {};
    FILE* stream = fdopen(out[0], "r");
    if (stream && std::fgets(line, sizeof line, stream)) {
      line[std::strcspn(line, "\n")] = 0;
      FDevice = line;
    }
    if (stream) std::fclose(stream);
  }
  ~TSimProcess() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
  }
  bool Running() const { return FPid > 0 && !FDevice.empty(); }
  // The path of the simulator's pseudo-terminal, for the code under test to open.
  const std::string& Device() const { return FDevice; }

private:
  pid_t FPid = -1;
  std::string FDevice;
};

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
// CPU time as a share of wall time with its smallest and largest; times in milliseconds.
inline void PrintRatioLine(const char* name, const std::vector<TRunTime>& runs, double modelMs) {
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
              "cpu=%.2f%% cpu_range=%.2f..%.2f%%\n",
              name, runs.size(), wall.Median, modelMs, ratio.Median, ratio.Min, ratio.Max,
              cpu.Median, cpu.Min, cpu.Max);
  std::fflush(stdout);
}
