// ups-sim: a UPS on a pseudo-terminal, for trying UPS Output without hardware.
#include "ups_simulator.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// What the command line asks for.
struct TSimOptions {
  TSimConfig Config;
  std::string LogPath; // empty: the log goes to stderr
  bool Quiet = false;
};

// The options' values as given, read into the configuration once the parser has them all.
struct TGiven {
  std::string Dialect, Voltage, Offers, Set, Delay, Fault, Split, Gap, Ignore;
};

// Laid out by hand in lines of at most 80 columns.
constexpr const char* Footer =
    "Faults (--fault NAME): none, silent, bad-start, bad-type, length-120,\n"
    "short-body, split, noise, hang-up, hang-up-on-set, echo, baud, chatter. silent\n"
    "answers nothing; bad-start, bad-type, length-120 and short-body spoil the query\n"
    "reply; split sends replies in pieces; noise adds random bytes every 5 ms;\n"
    "hang-up closes the line on the first frame, hang-up-on-set on the first set\n"
    "frame; echo returns every byte received and answers nothing; baud replies as a\n"
    "UPS at 9600 baud looks to a 2400-baud port; chatter answers nothing and sends a\n"
    "status line of another device every 300 ms.\n"
    "\n"
    "Ends on SIGINT or SIGTERM, or after a hang-up fault. Exit status: 0 when\n"
    "stopped, 1 when the pseudo-terminal or the link cannot be made, 2 for a bad\n"
    "option or a link that another running ups-sim holds.";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "ups-sim: %s\nTry 'ups-sim --help'.\n", message.c_str());
  return 2;
}

bool ParseNumber(std::string_view text, unsigned& value) {
  const char* end = text.data() + text.size();
  auto [last, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && last == end && !text.empty();
}

bool ParseSizes(std::string_view list, std::vector<std::size_t>& sizes) {
  sizes.clear();
  std::size_t begin = 0;
  while (begin <= list.size()) {
    const std::size_t comma = list.find(',', begin);
    unsigned size = 0;
    if (!ParseNumber(list.substr(begin, comma - begin), size) || size == 0) return false;
    sizes.push_back(size);
    if (comma == std::string_view::npos) break;
    begin = comma + 1;
  }
  return !sizes.empty();
}

// Reads the values given into the configuration; the complaint about the first that is bad.
std::optional<std::string> TakeValues(const TGiven& given, const CLI::App& app, TSimConfig& c) {
  const auto isSet = [&app](const char* name) { return app.get_option(name)->count() > 0; };
  if (isSet("--dialect")) {
    if (auto dialect = ParseSimDialect(given.Dialect))
      c.Dialect = *dialect;
    else
      return "unknown dialect '" + given.Dialect + "'";
  }
  if (isSet("--voltage") && (!ParseNumber(given.Voltage, c.Voltage) || c.Voltage > 0xFFFF))
    return "voltage '" + given.Voltage + "' is not a number from 0 to 65535";
  if (isSet("--offers")) {
    if (given.Offers.size() > 119) return std::string("--offers takes at most 119 characters");
    c.Offers = given.Offers;
  }
  if (isSet("--set")) {
    if (auto mode = ParseSimSetMode(given.Set))
      c.SetMode = *mode;
    else
      return "unknown set answer '" + given.Set + "'";
  }
  if (isSet("--reply-delay") && !ParseNumber(given.Delay, c.ReplyDelayMs))
    return "reply delay '" + given.Delay + "' is not a number of ms";
  if (isSet("--fault")) {
    if (auto fault = ParseSimFault(given.Fault))
      c.Fault = *fault;
    else
      return "unknown fault '" + given.Fault + "'";
  }
  if (isSet("--split") && !ParseSizes(given.Split, c.SplitSizes))
    return "--split takes sizes like 3,4, not '" + given.Split + "'";
  if (isSet("--gap") && !ParseNumber(given.Gap, c.SplitGapMs))
    return "gap '" + given.Gap + "' is not a number of ms";
  if (isSet("--ignore-queries") && !ParseNumber(given.Ignore, c.IgnoreQueries))
    return "'" + given.Ignore + "' is not a number of queries";
  return std::nullopt;
}

// The option whose value is missing: the parser takes the argument after an option as its
// value, whatever it is, so only the last can lack one, given as "--name" or "--name=".
std::string WithoutValue(const std::vector<std::string>& args) {
  if (args.empty()) return {};
  const std::string& last = args.back();
  return last.ends_with('=') ? last.substr(0, last.size() - 1) : last;
}

// Reads the command line. Nothing, with the exit code set, when the program stops there: after
// --help or --version (0), or for a bad option (2, with the complaint on stderr).
std::optional<TSimOptions> ReadOptions(int argc, char** argv, int& exitCode) {
  TSimOptions options;
  TGiven given;
  CLI::App app("Plays a UPS on a new pseudo-terminal; prints the device path as the first line.",
               "ups-sim");
  // Unknown options and stray arguments are worded below, as the program's own complaints.
  app.allow_extras();
  app.set_version_flag("--version", "ups-sim " UPS_VERSION, "show the version and exit");
  app.set_help_flag("-h,--help", "show this help and exit");
  app.footer(Footer);
  app.get_formatter()->column_width(26);
  const auto value = [&app](const char* name, std::string& into, const char* valueName,
                            const char* description) {
    // As getopt had it: a repeated option takes its last value.
    app.add_option(name, into, description)
        ->type_name(valueName)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  value("--dialect", given.Dialect, "sov|par|hex", "command dialect the UPS speaks (default par)");
  value("--voltage", given.Voltage, "N", "present output voltage, PAR and HEX (default 230)");
  value("--offers", given.Offers, "TEXT", "SOV reply body (default x;208;220;230)");
  value("--set", given.Set, "accept|refuse|silent", "answer to a set command (default accept)");
  value("--reply-delay", given.Delay, "MS", "wait before each reply (default 0)");
  app.add_flag("--pace", options.Config.Pace, "send and receive at the real 2400-baud rate");
  value("--fault", given.Fault, "NAME", "misbehave as the fault NAME, below (default none)");
  value("--split", given.Split, "N[,N...]", "piece sizes for --fault split (default 3,4)");
  value("--gap", given.Gap, "MS", "pause between pieces for --fault split (default 100)");
  value("--ignore-queries", given.Ignore, "N",
        "stay silent on the first N queries of its own dialect");
  value("--link", options.Config.LinkPath, "PATH", "also make a symlink to the device at PATH");
  value("--log", options.LogPath, "FILE", "log frames and replies to FILE instead of stderr");
  app.add_flag("--quiet", options.Quiet, "log nothing");

  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    exitCode = 0;
    return std::nullopt;
  } catch (const CLI::CallForVersion& version) {
    std::printf("%s\n", version.what());
    exitCode = 0;
    return std::nullopt;
  } catch (const CLI::ArgumentMismatch&) {
    exitCode = UsageError("option '" + WithoutValue(args) + "' needs a value");
    return std::nullopt;
  } catch (const CLI::ParseError& error) {
    exitCode = UsageError(error.what());
    return std::nullopt;
  }
  if (const std::vector<std::string> extra = app.remaining(); !extra.empty()) {
    const std::string& first = extra.front();
    exitCode = UsageError(first.starts_with('-') && first.size() > 1
                              ? "unknown option '" + first + "'"
                              : "unexpected argument '" + first + "'");
    return std::nullopt;
  }
  if (const std::optional<std::string> bad = TakeValues(given, app, options.Config)) {
    exitCode = UsageError(*bad);
    return std::nullopt;
  }
  return options;
}

// Plays the UPS until SIGINT, SIGTERM or a hang-up fault; the exit code.
int RunSimulator(const TSimOptions& options) {
  std::FILE* log = options.Quiet ? nullptr : stderr;
  if (!options.LogPath.empty() && !options.Quiet) {
    log = std::fopen(options.LogPath.c_str(), "a");
    if (!log) {
      std::fprintf(stderr, "ups-sim: cannot open %s: %s\n", options.LogPath.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }

  // The signals are taken by sigtimedwait below, not by handlers, on every thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  TUpsSimulator simulator(options.Config);
  simulator.SetLog(log);
  std::string error;
  if (!simulator.Start(error)) {
    std::fprintf(stderr, "ups-sim: %s\n", error.c_str());
    return simulator.LinkRefused() ? 2 : 1;
  }
  std::printf("%s\n", simulator.DevicePath().c_str());
  std::fflush(stdout);

  const timespec poll{0, 100'000'000};
  while (!simulator.HungUp()) {
    if (sigtimedwait(&stopSignals, nullptr, &poll) > 0) break;
  }
  simulator.Stop();
  if (log && log != stderr) std::fclose(log);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  try {
    int exitCode = 0;
    const std::optional<TSimOptions> options = ReadOptions(argc, argv, exitCode);
    return options ? RunSimulator(*options) : exitCode;
  } catch (const std::exception& error) {
    // Out of memory or a fault in setting up the parser: nothing was started.
    std::fprintf(stderr, "ups-sim: %s\n", error.what());
    return 1;
  }
}
