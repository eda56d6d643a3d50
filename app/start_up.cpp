#include "start_up.h"

#include "Main.h"
#include "line_trace.h"
#include "port_setup.h"
#include "quit_signals.h"
#include "ricomm.h"
#include "serial_port.h"

#include "icons/mainicon_16.xpm"
#include "icons/mainicon_32.xpm"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The length of the UTF-8 sequence of a printable character at text[at], 0 when there is none:
// a malformed sequence or a C1 control, which some terminals obey as ESC would be.
std::size_t PrintableUtf8(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return (unsigned char)text[i]; };
  const unsigned char lead = byte(at);
  std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (lead >= 0xF5 || length == 0 || at + length > text.size()) return 0;
  unsigned code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  const unsigned least[] = {0, 0, 0xA0, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Text for the terminal: what the user typed may hold control bytes, which are shown as \xHH
// instead of being obeyed.
std::string TerminalText(std::string_view text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = (unsigned char)text[at];
    if (c >= 0x20 && c < 0x7F) {
      shown += char(c);
      ++at;
    } else if (std::size_t length = c >= 0x80 ? PrintableUtf8(text, at) : 0; length > 0) {
      shown.append(text.substr(at, length));
      at += length;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
      ++at;
    }
  }
  return shown;
}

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

} // namespace

std::optional<int> StopBeforeWindow(const TCommandLine& options) {
  if (!options.Error.empty()) {
    std::fprintf(stderr, "ups-output: %s\nTry 'ups-output --help'.\n",
                 TerminalText(options.Error).c_str());
    return 2;
  }
  if (options.Help) {
    std::fputs(WindowUsage, stdout);
    return 0;
  }
  if (options.Version) {
    std::printf("%s\n", WindowVersion().c_str());
    return 0;
  }
  if (!DisplayFound(options)) {
    std::fputs("ups-output: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set), so "
               "the window cannot be shown. ups-output-cli does the same jobs without a display: "
               "see 'ups-output-cli --help'.\n",
               stderr);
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

  // The trace is taken off the link however the window ends.
  TLineTrace trace(stderr);
  const std::unique_ptr<TLineTrace, void (*)(TLineTrace*)> traced(
      options.Trace ? &trace : nullptr, [](TLineTrace* tap) { RIComm->Handle.RemoveTap(tap); });
  if (traced) RIComm->Handle.AddTap(traced.get());

  int signal = 0;
  try {
    Gui::Application->Initialize(argc, argv.data());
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
