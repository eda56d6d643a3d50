// Measures the window: the time from the start of the process to the first shown main window
// (offscreen) with the peak memory, and the handlers' waits against the model of their waits
// and bytes at 2400 baud, with ups-sim --pace: a detection of a PAR UPS at 230 V, a
// confirmation to it, and a detection on a silent line, each run several times over and reported
// as the median with the spread. During every wait the window is asked to repaint every
// RepaintEveryMs and is served as it would be on a desktop.
#include "Main.h"
#include "child_process.h"
#include "exchange.h"
#include "figures.h"
#include "port_bindings.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Milliseconds since this process started, from the kernel's record of its start.
double MsSinceProcessStart() {
  // Field 22 is the start time in clock ticks since boot; it is the 20th field after the name,
  // which ends at the last ")".
  std::ifstream stat("/proc/self/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return -1;
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return -1;
  unsigned long long startTicks = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), startTicks);
  if (error != std::errc() || end != field.data() + field.size()) return -1;
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double nowMs = double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
  return nowMs - double(startTicks) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

constexpr int RepaintEveryMs = 50;
constexpr double ByteMs = 10.0 * 1000.0 / 2400.0;

// Counts the repaints that one widget gets.
class TPaintCounter : public QObject {
public:
  explicit TPaintCounter(QObject* widget) { widget->installEventFilter(this); }
  long Paints = 0;

protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

long RepaintRequests = 0;

// Runs a handler runs times with the window asked to repaint meanwhile, and prints its line
// against modelMs for one run: the median with the spread. Between two runs, reset puts the
// window back as the handler found it, untimed.
bool Measure(const char* name, double modelMs, int runs, const std::function<bool()>& handler,
             const std::function<void()>& reset = {}) {
  QTimer repaint;
  repaint.setTimerType(Qt::PreciseTimer);
  QObject::connect(&repaint, &QTimer::timeout, [] {
    ++RepaintRequests;
    WexlaUPSForm->Widget()->update();
  });
  std::vector<TRunTime> times;
  for (int run = 0; run < runs; ++run) {
    if (run > 0 && reset) reset();
    const double wallStart = BenchWallMs(), cpuStart = BenchCpuMs();
    repaint.start(RepaintEveryMs);
    const bool done = handler();
    repaint.stop();
    times.push_back({BenchWallMs() - wallStart, BenchCpuMs() - cpuStart});
    if (!done) {
      std::printf("%s failed in run %d\n", name, run + 1);
      return false;
    }
  }
  PrintRatioLine(name, times, modelMs);
  return true;
}

// Shows the window in this process; gives the time from the process's start to the first turn
// of the event loop after the window was shown, and the peak memory so far. The window is left
// made and hidden.
std::pair<double, double> ShowFirstWindow(char** argv) {
  int qtArgc = 1;
  Gui::Application->Initialize(qtArgc, argv);
  Gui::Application->SetTitle("Orvanteq");
  WexlaUPSForm = Gui::Application->CreateForm<TWexlaUPSForm>();
  double startMs = -1;
  QTimer::singleShot(0, [&] {
    startMs = MsSinceProcessStart();
    QApplication::quit();
  });
  Gui::Application->Run();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {startMs, double(usage.ru_maxrss) / 1024};
}

// The number that follows name in line, if one does.
std::optional<double> FigureAfter(std::string_view line, std::string_view name) {
  const std::size_t at = line.find(name);
  if (at == std::string_view::npos) return std::nullopt;
  double figure = 0;
  const char* begin = line.data() + at + name.size();
  const auto [end, error] = std::from_chars(begin, line.data() + line.size(), figure);
  if (error != std::errc() || end == begin) return std::nullopt;
  return figure;
}

// A start of the window is a process of its own: this program again, with --first-window.
// Gives its start time and peak memory, or nothing when it failed.
std::optional<std::pair<double, double>> StartOnce() {
  char self[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  int out[2];
  if (length <= 0 || pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string name = "window_bench", option = "--first-window";
  char* args[] = {name.data(), option.data(), nullptr};
  pid_t pid = -1;
  const bool spawned = posix_spawn(&pid, self, &actions, nullptr, args, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char line[128] = {};
  FILE* stream = fdopen(out[0], "r");
  const bool read = stream && std::fgets(line, sizeof line, stream);
  if (stream) std::fclose(stream);
  int status = 0;
  if (spawned) waitpid(pid, &status, 0);
  if (!spawned || !read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  const std::optional<double> startMs = FigureAfter(line, "start_ms=");
  const std::optional<double> peakMib = FigureAfter(line, "peak_mib=");
  if (!startMs || !peakMib) return std::nullopt;
  return std::pair{*startMs, *peakMib};
}

constexpr int StartRuns = 5;

// The window opens a port by its name, COM1 as it starts: the simulator's device is bound to
// it, as ups-output --device binds it.
void BindWindowPort(const TSimProgram& process) {
  Serial::BindPort(1, process.Device());
}

} // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc == 2 && std::string(argv[1]) == "--first-window") {
    const auto [startMs, peakMib] = ShowFirstWindow(argv);
    std::printf("start_ms=%.1f peak_mib=%.1f\n", startMs, peakMib);
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_bench PATH_TO_UPS_SIM\n");
    return 2;
  }
  const std::string sim = argv[1];
  std::vector<double> starts, peaks;
  for (int run = 0; run < StartRuns; ++run) {
    const auto figures = StartOnce();
    if (!figures) {
      std::printf("window start failed in run %d\n", run + 1);
      return 1;
    }
    starts.push_back(figures->first);
    peaks.push_back(figures->second);
  }
  const TSpread start = SpreadOf(starts), peak = SpreadOf(peaks);
  std::printf("window start     runs=%d start_ms=%.1f start_range=%.1f..%.1f peak_mib=%.1f "
              "peak_range=%.1f..%.1f\n",
              StartRuns, start.Median, start.Min, start.Max, peak.Median, peak.Min, peak.Max);
  std::fflush(stdout);

  // The waits, in this process, on a window started as in the runs above.
  ShowFirstWindow(argv);
  std::vector<Gui::TMessageBoxRecord> boxes;
  Gui::SetMessageBoxHook([&](const Gui::TMessageBoxRecord& box) { boxes.push_back(box); });
  // Quitting the event loop closed the window: it is shown again for the waits.
  WexlaUPSForm->Show();
  QApplication::processEvents();
  TPaintCounter paints(WexlaUPSForm->Widget());
  {
    // Settle wait, the SOV query waiting out its header on a PAR UPS, then the PAR query.
    const double modelMs = 1000 + (50 + 3 * 7 * 50) + (50 + (14 + 7 + 4) * ByteMs);
    TSimProgram process(sim, PacedSim({"--dialect", "par", "--voltage", "230"}));
    if (!process.Running()) {
      std::printf("window-detection failed: the simulator did not start\n");
      return 1;
    }
    BindWindowPort(process);
    const bool found = Measure(
        "window-detection", modelMs, 5,
        [] {
          WexlaUPSForm->Button1Click();
          return WexlaUPSForm->Connected() && WexlaUPSForm->CB_Output->Text() == "230";
        },
        [] { WexlaUPSForm->Button1Click(); }); // disconnects
    if (!found) return 1;
    // Input flush, the 18-byte set frame and the 4-byte acknowledgement.
    const bool accepted = Measure("window-confirm", 50 + (18 + 4) * ByteMs, 5, [&] {
      boxes.clear();
      WexlaUPSForm->Button2Click();
      return boxes.size() == 1 && boxes.back().Title == "Information";
    });
    if (!accepted) return 1;
    WexlaUPSForm->Button1Click(); // disconnects
  }
  {
    // Settle wait, then six queries each waiting out the flush and three 350 ms read calls.
    TSimProgram process(sim, PacedSim({"--fault", "silent"}));
    if (!process.Running()) {
      std::printf("window-silent failed: the simulator did not start\n");
      return 1;
    }
    BindWindowPort(process);
    const bool ended = Measure("window-silent", 1000 + 6 * (50 + 3 * 7 * 50), 3, [&] {
      boxes.clear();
      WexlaUPSForm->Button1Click();
      return boxes.size() == 1 && !WexlaUPSForm->Connected();
    });
    if (!ended) return 1;
  }
  std::printf("window-served    repaint_every_ms=%d requests=%ld paints=%ld\n", RepaintEveryMs,
              RepaintRequests, paints.Paints);
  Gui::SetMessageBoxHook({});
  // Repaints coalesce, but a window left unserved during a wait gets none.
  return paints.Paints * 2 >= RepaintRequests ? 0 : 1;
}
