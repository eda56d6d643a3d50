// Measures the window: the time from the start of the process to the first shown main window
// (offscreen) with the peak memory, and a whole detection from the window against the model
// of its waits and bytes at 2400 baud, with ups-sim --pace as a PAR UPS at 230 V. The start is
// taken in fresh processes of this program, several times over like the detection, and each is
// reported as the median with the smallest and largest value seen.
#include "Main.h"
#include "exchange.h"
#include "sim_process.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int StartRuns = 7;
constexpr int DetectionRuns = 5;
constexpr const char* StartOption = "--start-only";

// Milliseconds since this process started, from the kernel's record of its start.
double MsSinceProcessStart() {
  char line[1024] = {};
  FILE* stat = std::fopen("/proc/self/stat", "r");
  if (!stat) return -1;
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  // Field 22 is the start time in clock ticks since boot. The name (field 2) is in parentheses
  // and may hold spaces; after it the fields are single words, the state (field 3) first.
  const char* field = read ? std::strrchr(line, ')') : nullptr;
  for (int index = 2; field && index < 22; ++index) {
    field = std::strchr(field, ' ');
    if (field) ++field;
  }
  if (!field) return -1;
  char* end = nullptr;
  const unsigned long long startTicks = std::strtoull(field, &end, 10);
  if (end == field) return -1;
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double nowMs = double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
  return nowMs - double(startTicks) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Starts the window, stops at the first turn of its event loop and prints the time since the
// process started and the peak memory: "START_MS PEAK_KIB".
int MeasureStart(char* program) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  Gui::Application->Initialize(qtArgc, &program);
  Gui::Application->SetTitle("Orvanteq");
  WexlaUPSForm = Gui::Application->CreateForm<TWexlaUPSForm>();
  double startMs = -1;
  QTimer::singleShot(0, [&] {
    // The first turn of the event loop after the window was shown.
    startMs = MsSinceProcessStart();
    QApplication::quit();
  });
  Gui::Application->Run();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.3f %ld\n", startMs, usage.ru_maxrss);
  return startMs < 0 ? 1 : 0;
}

// Runs this program with StartOption and reads its line; false when it fails.
bool StartSample(double& startMs, double& peakMib) {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string self = "/proc/self/exe", option = StartOption;
  char* argv[] = {self.data(), option.data(), nullptr};
  pid_t pid = -1;
  const bool spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char line[128] = {};
  FILE* stream = fdopen(out[0], "r");
  bool read = stream && std::fgets(line, sizeof line, stream);
  if (stream) std::fclose(stream);
  char* end = nullptr;
  startMs = std::strtod(line, &end);
  read = read && end != line;
  const char* peak = end;
  const long peakKib = std::strtol(peak, &end, 10);
  read = read && end != peak;
  int status = 1;
  if (spawned) waitpid(pid, &status, 0);
  peakMib = double(peakKib) / 1024;
  return spawned && read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == StartOption) return MeasureStart(argv[0]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_bench PATH_TO_UPS_SIM\n");
    return 2;
  }
  const std::string sim = argv[1];

  std::vector<double> starts, peaks;
  for (int run = 0; run < StartRuns; ++run) {
    double startMs = 0, peakMib = 0;
    if (!StartSample(startMs, peakMib)) {
      std::printf("window failed: a window did not start\n");
      return 1;
    }
    starts.push_back(startMs);
    peaks.push_back(peakMib);
  }
  const TSpread start = SpreadOf(starts), peak = SpreadOf(peaks);
  std::printf("window           runs=%zu start_ms=%.1f start_range=%.1f..%.1f peak_mib=%.1f "
              "peak_range=%.1f..%.1f\n",
              starts.size(), start.Median, start.Min, start.Max, peak.Median, peak.Min, peak.Max);
  std::fflush(stdout);

  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  Gui::Application->Initialize(qtArgc, argv);
  Gui::Application->SetTitle("Orvanteq");
  WexlaUPSForm = Gui::Application->CreateForm<TWexlaUPSForm>();
  QTimer::singleShot(0, [] { QApplication::quit(); }); // the window shown, as a user sees it
  Gui::Application->Run();

  // Settle wait, the SOV query waiting out its header on a PAR UPS, then the PAR query.
  constexpr double ByteMs = 10.0 * 1000.0 / 2400.0;
  const double modelMs = 1000 + (50 + 3 * 7 * 50) + (50 + (14 + 7 + 4) * ByteMs);
  TSimProcess process(sim, {"--dialect", "par", "--voltage", "230"});
  if (!process.Running()) {
    std::printf("window-detection failed: the simulator did not start\n");
    return 1;
  }
  std::vector<TRunTime> runs;
  for (int run = 0; run < DetectionRuns; ++run) {
    const double wallStart = BenchWallMs(), cpuStart = BenchCpuMs();
    WexlaUPSForm->Button1Click();
    runs.push_back({BenchWallMs() - wallStart, BenchCpuMs() - cpuStart});
    if (!WexlaUPSForm->Connected() || WexlaUPSForm->CB_Output->Text() != "230") {
      std::printf("window-detection failed: the UPS was not found\n");
      return 1;
    }
    WexlaUPSForm->Button1Click(); // "Close COM Port", for the next run
  }
  PrintRatioLine("window-detection", runs, modelMs);
  WexlaUPSForm->FormClose();
  return 0;
}
