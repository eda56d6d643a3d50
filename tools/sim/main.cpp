// ups-sim: a UPS on a pseudo-terminal, for trying UPS Output without hardware.
#include "ups_simulator.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>

namespace {

const char Usage[] =
    "Usage: ups-sim [OPTION]...\n"
    "Plays a UPS on a new pseudo-terminal and prints the device path as the first line.\n"
    "\n"
    "  --dialect sov|par|hex   command dialect the UPS speaks (default par)\n"
    "  --voltage N             present output voltage, PAR and HEX (default 230)\n"
    "  --offers TEXT           SOV reply body (default x;208;220;230)\n"
    "  --set accept|refuse|silent\n"
    "                          answer to a set command (default accept)\n"
    "  --reply-delay MS        wait before each reply (default 0)\n"
    "  --pace                  send and receive at the real 2400-baud rate\n"
    "  --fault NAME            none, silent, bad-start, bad-type, length-120, short-body,\n"
    "                          split, noise, hang-up, hang-up-on-set, echo, baud, chatter\n"
    "                          (default none)\n"
    "  --split N[,N...]        piece sizes for --fault split (default 3,4)\n"
    "  --gap MS                pause between pieces for --fault split (default 100)\n"
    "  --ignore-queries N      stay silent on the first N queries of its own dialect\n"
    "  --link PATH             also make a symlink to the device at PATH; refused while\n"
    "                          another running ups-sim holds PATH\n"
    "  --log FILE              log frames and replies to FILE instead of stderr\n"
    "  --quiet                 log nothing\n"
    "  -h, --help              show this help and exit\n"
    "  --version               show the version and exit\n"
    "\n"
    "Faults: silent answers nothing; bad-start, bad-type, length-120 and short-body spoil the\n"
    "query reply; split sends replies in pieces; noise adds random bytes every 5 ms; hang-up\n"
    "closes the line on the first frame, hang-up-on-set on the first set frame; echo returns\n"
    "every byte received and answers nothing; baud replies as a UPS at 9600 baud looks to a\n"
    "2400-baud port; chatter answers nothing and sends a status line of another device every\n"
    "300 ms.\n"
    "\n"
    "Ends on SIGINT or SIGTERM, or after a hang-up fault. Exit status: 0 when stopped, 1 when\n"
    "the pseudo-terminal or the link cannot be made, 2 for a bad option or a link that another\n"
    "running ups-sim holds.\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "ups-sim: %s\nTry 'ups-sim --help'.\n", message.c_str());
  return 2;
}

bool ParseNumber(const char* text, unsigned& value) {
  const char* end = text + std::strlen(text);
  auto [last, error] = std::from_chars(text, end, value);
  return error == std::errc() && last == end && last != text;
}

bool ParseSizes(const char* text, std::vector<std::size_t>& sizes) {
  sizes.clear();
  std::string list = text;
  std::size_t begin = 0;
  while (begin <= list.size()) {
    std::size_t comma = list.find(',', begin);
    std::string item = list.substr(begin, comma - begin);
    unsigned size = 0;
    if (!ParseNumber(item.c_str(), size) || size == 0) return false;
    sizes.push_back(size);
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  return !sizes.empty();
}

} // namespace

int main(int argc, char** argv) {
  enum {
    Dialect = 256,
    Voltage,
    Offers,
    Set,
    Delay,
    Pace,
    Fault,
    Split,
    Gap,
    Ignore,
    Link,
    Log,
    Quiet,
    Version,
    Help = 'h'
  };
  static const option Options[] = {{"dialect", required_argument, nullptr, Dialect},
                                   {"voltage", required_argument, nullptr, Voltage},
                                   {"offers", required_argument, nullptr, Offers},
                                   {"set", required_argument, nullptr, Set},
                                   {"reply-delay", required_argument, nullptr, Delay},
                                   {"pace", no_argument, nullptr, Pace},
                                   {"fault", required_argument, nullptr, Fault},
                                   {"split", required_argument, nullptr, Split},
                                   {"gap", required_argument, nullptr, Gap},
                                   {"ignore-queries", required_argument, nullptr, Ignore},
                                   {"link", required_argument, nullptr, Link},
                                   {"log", required_argument, nullptr, Log},
                                   {"quiet", no_argument, nullptr, Quiet},
                                   {"help", no_argument, nullptr, Help},
                                   {"version", no_argument, nullptr, Version},
                                   {nullptr, 0, nullptr, 0}};

  TSimConfig config;
  std::string logPath;
  bool quiet = false;
  opterr = 0;
  for (int option; (option = getopt_long(argc, argv, ":h", Options, nullptr)) != -1;) {
    const char* value = optarg;
    switch (option) {
    case Dialect:
      if (auto dialect = ParseSimDialect(value))
        config.Dialect = *dialect;
      else
        return UsageError(std::string("unknown dialect '") + value + "'");
      break;
    case Voltage:
      if (!ParseNumber(value, config.Voltage) || config.Voltage > 0xFFFF)
        return UsageError(std::string("voltage '") + value + "' is not a number from 0 to 65535");
      break;
    case Offers:
      if (std::strlen(value) > 119) return UsageError("--offers takes at most 119 characters");
      config.Offers = value;
      break;
    case Set:
      if (auto mode = ParseSimSetMode(value))
        config.SetMode = *mode;
      else
        return UsageError(std::string("unknown set answer '") + value + "'");
      break;
    case Delay:
      if (!ParseNumber(value, config.ReplyDelayMs))
        return UsageError(std::string("reply delay '") + value + "' is not a number of ms");
      break;
    case Pace:
      config.Pace = true;
      break;
    case Fault:
      if (auto fault = ParseSimFault(value))
        config.Fault = *fault;
      else
        return UsageError(std::string("unknown fault '") + value + "'");
      break;
    case Split:
      if (!ParseSizes(value, config.SplitSizes))
        return UsageError(std::string("--split takes sizes like 3,4, not '") + value + "'");
      break;
    case Gap:
      if (!ParseNumber(value, config.SplitGapMs))
        return UsageError(std::string("gap '") + value + "' is not a number of ms");
      break;
    case Ignore:
      if (!ParseNumber(value, config.IgnoreQueries))
        return UsageError(std::string("'") + value + "' is not a number of queries");
      break;
    case Link:
      config.LinkPath = value;
      break;
    case Log:
      logPath = value;
      break;
    case Quiet:
      quiet = true;
      break;
    case Help:
      std::fputs(Usage, stdout);
      return 0;
    case Version:
      std::puts("ups-sim " UPS_VERSION);
      return 0;
    case ':':
      return UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
    default:
      return UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (optind < argc) return UsageError(std::string("unexpected argument '") + argv[optind] + "'");

  std::FILE* log = quiet ? nullptr : stderr;
  if (!logPath.empty() && !quiet) {
    log = std::fopen(logPath.c_str(), "a");
    if (!log) {
      std::fprintf(stderr, "ups-sim: cannot open %s: %s\n", logPath.c_str(), std::strerror(errno));
      return 1;
    }
  }

  // The signals are taken by sigtimedwait below, not by handlers, on every thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  TUpsSimulator simulator(config);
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
