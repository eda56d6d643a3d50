// Measures a scan of eight serial devices against one detection: the scan runs the detections
// at once, so it should take no longer than the slowest of them.
//
// Eight ups-sim --pace devices, four silent and four answering in their dialects, scanned by
// ups-output-cli scan. The model is the slowest single detection, a silent line's: the 1000 ms
// settle wait, then six queries of a 50 ms flush and three 350 ms read calls each. CPU is the
// scan's own and its children's, as a share of its wall time.
#include "child_process.h"
#include "figures.h"

#include <algorithm>
#include <memory>

namespace {

constexpr int Runs = 3;
constexpr double SettleMs = 1000;
constexpr double SilentQueryMs = 50 + 3 * 7 * 50;

double ChildrenCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

// Runs the scan once; false unless it found the four UPSes and nothing on the silent lines.
bool Scan(const std::string& cli, const std::vector<std::string>& devices, double& wallMs,
          double& cpuMs) {
  std::vector<std::string> args = {cli, "scan", "--json"};
  args.insert(args.end(), devices.begin(), devices.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const double wallStart = BenchWallMs(), cpuStart = ChildrenCpuMs();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t got; spawned == 0 && (got = read(out[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, std::size_t(got));
  close(out[0]);
  int status = 0;
  if (spawned == 0) waitpid(pid, &status, 0);
  wallMs = BenchWallMs() - wallStart;
  cpuMs = ChildrenCpuMs() - cpuStart;
  // Four devices and the scan as a whole are "found"; the four silent ones "not-found".
  return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         Count(report, "\"found\"") == 5 && Count(report, "\"not-found\"") == 4;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: scan_bench PATH_TO_UPS_SIM PATH_TO_UPS_OUTPUT_CLI\n");
    return 2;
  }
  const std::vector<std::vector<std::string>> simArgs = {
      {"--fault", "silent"}, {"--dialect", "sov", "--offers", "x;208;220;230"},
      {"--fault", "silent"}, {"--dialect", "par", "--voltage", "230"},
      {"--fault", "silent"}, {"--dialect", "hex", "--voltage", "220"},
      {"--fault", "silent"}, {"--dialect", "par", "--voltage", "120"},
  };
  std::vector<std::unique_ptr<TSimProgram>> sims;
  std::vector<std::string> devices;
  for (const auto& args : simArgs) {
    sims.push_back(std::make_unique<TSimProgram>(argv[1], PacedSim(args)));
    if (!sims.back()->Running()) {
      std::printf("scan-8-devices failed: a simulator did not start\n");
      return 1;
    }
    devices.push_back(sims.back()->Device());
  }
  std::vector<double> walls, cpus;
  for (int run = 0; run < Runs; ++run) {
    double wall = 0, cpu = 0;
    if (!Scan(argv[2], devices, wall, cpu)) {
      std::printf("scan-8-devices failed: the scan did not find the four UPSes alone\n");
      return 1;
    }
    walls.push_back(wall);
    cpus.push_back(cpu / wall);
  }
  const double wall = Median(walls);
  PrintRatioLine("scan-8-devices", wall, SettleMs + 6 * SilentQueryMs, Median(cpus) * wall);
  return 0;
}
