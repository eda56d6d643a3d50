// Measures the window: the time from the start of the process to the first shown main window
// (offscreen) with the peak memory, and a whole detection from the window against the model
// of its waits and bytes at 2400 baud, with ups-sim --pace as a PAR UPS at 230 V.
#include "Main.h"
#include "exchange.h"
#include "sim_process.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

// Milliseconds since this process started, from the kernel's record of its start.
double MsSinceProcessStart() {
  unsigned long long startTicks = 0;
  if (FILE* stat = std::fopen("/proc/self/stat", "r")) {
    // Field 22 is the start time in clock ticks since boot; the name in field 2 has no spaces.
    int read = std::fscanf(stat,
                           "%*d %*s %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d "
                           "%*d %*d %*d %*d %*d %llu",
                           &startTicks);
    std::fclose(stat);
    if (read != 1) return -1;
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double nowMs = double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
  return nowMs - double(startTicks) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_bench PATH_TO_UPS_SIM\n");
    return 2;
  }
  const std::string sim = argv[1];
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  Gui::Application->Initialize(qtArgc, argv);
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
  std::printf("window start_ms=%.1f peak_mib=%.1f\n", startMs, double(usage.ru_maxrss) / 1024);
  std::fflush(stdout);

  // Settle wait, the SOV query waiting out its header on a PAR UPS, then the PAR query.
  constexpr double ByteMs = 10.0 * 1000.0 / 2400.0;
  const double modelMs = 1000 + (50 + 3 * 7 * 50) + (50 + (14 + 7 + 4) * ByteMs);
  TSimProcess process(sim, {"--dialect", "par", "--voltage", "230"});
  if (!process.Running()) {
    std::printf("window-detection failed: the simulator did not start\n");
    return 1;
  }
  const double wallStart = BenchWallMs(), cpuStart = BenchCpuMs();
  WexlaUPSForm->Button1Click();
  const double wall = BenchWallMs() - wallStart, cpu = BenchCpuMs() - cpuStart;
  if (!WexlaUPSForm->Connected() || WexlaUPSForm->CB_Output->Text() != "230") {
    std::printf("window-detection failed: the UPS was not found\n");
    return 1;
  }
  PrintRatioLine("window-detection", wall, modelMs, cpu);
  WexlaUPSForm->FormClose();
  return 0;
}
