#include "start_up.h"

#include "Main.h"
#include "language.h"
#include "line_trace.h"
#include "port_bindings.h"
#include "port_setup.h"
#include "quit_signals.h"
#include "ricomm.h"
#include "serial_port.h"
#include "terminal_text.h"

#include "icons/mainicon_16.xpm"
#include "icons/mainicon_32.xpm"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// The platform Qt would start: the last -platform given, else QT_QPA_PLATFORM; empty for Qt's
// own choice.
std::string Platform(const TCommandLine& options) {
  std::string platform;
  const std::vector<std::string>& qt = options.QtArguments;
  for (std::size_t i = 1; i + 1 < qt.size(); ++i)
    if (qt[i] == "-platform") platform = qt[i + 1];
  if (platform.empty() && Set("QT_QPA_PLATFORM")) platform = std::getenv("QT_QPA_PLATFORM");
  return platform;
}

// False only when Qt would abort for want of a display: its own choice of platform, or X11
// alone, with neither an X11 display nor (for Qt's own choice) a Wayland one named. Platforms
// that draw elsewhere (offscreen, a framebuffer) or a Wayland asked for by name are left to Qt.
bool DisplayFound(const TCommandLine& options) {
  const std::string platform = Platform(options);
  // A list such as "wayland;xcb", each name possibly with ":options".
  bool onlyX11 = !platform.empty();
  for (std::size_t start = 0; start < platform.size();) {
    std::size_t end = platform.find(';', start);
    if (end == std::string::npos) end = platform.size();
    const std::string name = platform.substr(start, end - start);
    if (name.substr(0, name.find(':')) != "xcb" && !name.empty()) onlyX11 = false;
    start = end + 1;
  }
  if (!platform.empty() && !onlyX11) return true;
  bool displayOption = false;
  for (const std::string& argument : options.QtArguments)
    displayOption = displayOption || argument == "-display";
  if (Set("DISPLAY") || displayOption) return true;
  return !onlyX11 && (Set("WAYLAND_DISPLAY") || Set("WAYLAND_SOCKET"));
}

constexpr const char* ProgramPrefix = "ups-output: ";

} // namespace

std::optional<int> StopBeforeWindow(const TCommandLine& options) {
  if (!options.Error.empty()) {
    // Translators: %s is the command line that shows the help, "ups-output-cli set --help".
    const std::string help = Language::Fill("Try '%s'.", {"ups-output --help"});
    std::fprintf(stderr, "%s%s\n%s\n", ProgramPrefix, Platform::TerminalText(options.Error).c_str(),
                 help.c_str());
    return 2;
  }
  if (options.Help) {
    std::fputs(WindowUsage().c_str(), stdout);
    return 0;
  }
  if (options.Version) {
    std::printf("%s\n", WindowVersion().c_str());
    return 0;
  }
  if (!DisplayFound(options)) {
    std::fprintf(stderr, "%s%s\n", ProgramPrefix,
                 Language::Text("no display found (neither DISPLAY nor WAYLAND_DISPLAY is set), "
                                "so the window cannot be shown. ups-output-cli does the same jobs "
                                "without a display: see 'ups-output-cli --help'."));
    return 1;
  }
  return std::nullopt;
}

int RunWindow(const TCommandLine& options) {
  // Qt keeps the argument count and vector it is given for as long as the application lives.
  static std::vector<std::string> qtArguments;
  static std::vector<char*> argv;
  static int argc = 0;
  qtArguments = options.QtArguments;
  if (qtArguments.empty()) qtArguments.emplace_back("ups-output");
  argv.clear();
  for (std::string& argument : qtArguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  argc = int(qtArguments.size());

  // A window started from the desktop's menu has no terminal: its trace goes to a file, added
  // to what an earlier run left there.
  std::FILE* traceFile = nullptr;
  if (!options.TraceFile.empty()) {
    traceFile = std::fopen(options.TraceFile.c_str(), "ae");
    if (!traceFile) {
      const int error = errno;
      // Translators: %s are the file given to --trace, then the system's reason.
      std::fprintf(stderr, "%s%s\n", ProgramPrefix,
                   Platform::TerminalText(Language::Fill("cannot add the trace to '%s': %s",
                                                         {options.TraceFile, std::strerror(error)}))
                       .c_str());
      return 1;
    }
  }
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closeTraceFile(traceFile, std::fclose);
  // The trace is taken off the link however the window ends.
  TLineTrace trace(traceFile ? traceFile : stderr);
  const std::unique_ptr<TLineTrace, void (*)(TLineTrace*)> traced(
      options.Trace ? &trace : nullptr, [](TLineTrace* tap) { RIComm->Handle.RemoveTap(tap); });
  if (traced) RIComm->Handle.AddTap(traced.get());

  // Where a display is named but Qt cannot reach it (an X server that is not running, say).
  const std::string noPlatform =
      ProgramPrefix +
      std::string(Language::Text("the display could not be opened (see above), so the window "
                                 "cannot be shown. ups-output-cli does the same jobs without a "
                                 "display: see 'ups-output-cli --help'."));
  int signal = 0;
  try {
    Gui::Application->Initialize(argc, argv.data(), noPlatform.c_str());
    Gui::TQuitOnSignals quitOnSignals;
    Gui::Application->SetTitle("Orvanteq");
    Gui::Application->SetIcon({MainIcon32, MainIcon16});
    LoadPortBindings(Serial::DefaultBindingFiles(), options);
    WexlaUPSForm = Gui::Application->CreateForm<TWexlaUPSForm>();
    Gui::Application->Run();
    signal = quitOnSignals.Signal();
  } catch (const Gui::Exception& error) {
    Gui::ShowException(error);
  }
  return signal != 0 ? 128 + signal : 0;
}
