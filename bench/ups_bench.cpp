// Measures the exchanges with a UPS against what their waits and 2400 baud allow.
//
// Each case runs against ups-sim --pace in a process of its own, so the CPU time reported is
// this program's alone, and is run several times over, so that one noisy moment on a loaded
// machine shows in the range rather than in the median. The model of a case is the time its fixed
// waits take (50 ms input flush, 350 ms read calls on a silent line) plus every byte on the wire at
// 2400 baud, 10 bits a byte; ratio = wall / model.
#include "detection.h"
#include "exchange.h"
#include "line_trace.h"
#include "ricomm.h"

#include "child_process.h"
#include "figures.h"
#include "ser2net_server.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double ByteMs = 10.0 * 1000.0 / 2400.0;
constexpr double FlushMs = 50;
struct TCase {
  const char* Name;
  std::vector<std::string> SimArgs;
  double ModelMs;
  int Runs;
  std::function<bool()> Run;   // one exchange (or sequence) on the open link; true when as expected
  bool ThroughSer2Net = false; // the link reaches the simulator through ser2net over RFC 2217
};

double QueryModelMs(int protocol, std::size_t bodyLength) {
  return FlushMs + double(QueryFrame(protocol).Length + 7 + bodyLength) * ByteMs;
}

bool RunCase(const std::string& sim, const TCase& c) {
  TSimProgram process(sim, PacedSim(c.SimArgs));
  std::unique_ptr<TSer2NetServer> server;
  if (c.ThroughSer2Net && process.Running()) {
    // Its connector at 9600 baud: the client sets the line.
    server = std::make_unique<TSer2NetServer>(
        std::vector<TSer2NetServer::TLine>{{.Device = process.Device()}});
    if (!server->Running()) {
      std::printf("%s failed: %s\n", c.Name, server->Error().c_str());
      return false;
    }
  }
  if (!process.Running() || !RIComm->OpenDevice(server ? server->Url(0) : process.Device(), 2400)) {
    std::printf("%s failed: the simulator did not start or the port did not open\n", c.Name);
    return false;
  }
  std::vector<TRunTime> runs;
  bool ok = true;
  for (int run = 0; run < c.Runs && ok; ++run) {
    const double wallStart = BenchWallMs(), cpuStart = BenchCpuMs();
    ok = c.Run();
    runs.push_back({BenchWallMs() - wallStart, BenchCpuMs() - cpuStart});
  }
  RIComm->ClosePort();
  if (!ok) {
    std::printf("%s failed: the exchange did not give the expected result\n", c.Name);
    return false;
  }
  PrintRatioLine(c.Name, runs, c.ModelMs);
  return true;
}

// A silent line: every query waits out its flush and three 350 ms read calls for the header.
constexpr double SilentQueryMs = FlushMs + 3 * 7 * 50;

// The detection of rfc2217-detection across a slow network (bench/rig_detection.sh runs this
// in the client's namespace, ser2net and ups-sim --pace --dialect par in the other): the same
// model, plus the round trips the network adds. Each of the two queries meets the network twice:
// the flush before it ends on the answer to a request sent behind the stale input, and the
// reply comes back a round trip after the query left.
int AcrossNetwork(const std::string& url, double roundTripMs) {
  constexpr int RoundTrips = 4;
  constexpr int Runs = 5;
  const char* const name = "rfc2217-detection-200ms";
  if (!RIComm->OpenDevice(url, 2400)) {
    std::printf("%s failed: %s did not open\n", name, url.c_str());
    return 1;
  }
  std::vector<TRunTime> runs;
  bool ok = true;
  for (int run = 0; run < Runs && ok; ++run) {
    const double wallStart = BenchWallMs(), cpuStart = BenchCpuMs();
    const auto reply = DetectUps(*RIComm);
    ok = reply && reply->Protocol == upPar;
    runs.push_back({BenchWallMs() - wallStart, BenchCpuMs() - cpuStart});
  }
  RIComm->ClosePort();
  if (!ok) {
    std::printf("%s failed: the detection did not find the PAR UPS\n", name);
    return 1;
  }
  char extra[64];
  std::snprintf(extra, sizeof extra, "rtt_ms=%.0f round_trips=%d", roundTripMs, RoundTrips);
  PrintRatioLine(name, runs, SilentQueryMs + QueryModelMs(upPar, 4) + RoundTrips * roundTripMs,
                 extra);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--across")
    return AcrossNetwork(argv[2], std::strtod(argv[3], nullptr));
  if (argc != 2) {
    std::fprintf(stderr, "usage: ups_bench PATH_TO_UPS_SIM\n"
                         "       ups_bench --across rfc2217://HOST:PORT ROUND_TRIP_MS\n");
    return 2;
  }
  const std::string sim = argv[1];
  const std::string offers = "x;208;220;230";
  // A query takes about 150 ms, a detection 1.3 to 6.6 s: the runs keep the whole under 40 s.
  constexpr int QueryRuns = 15;
  const TCase cases[] = {
      {"query-sov",
       {"--dialect", "sov", "--offers", offers},
       QueryModelMs(upSov, offers.size()),
       QueryRuns,
       [] { return RunQuery(*RIComm, upSov).has_value(); }},
      {"query-par",
       {"--dialect", "par", "--voltage", "230"},
       QueryModelMs(upPar, 4),
       QueryRuns,
       [] { return RunQuery(*RIComm, upPar).has_value(); }},
      {"query-hex",
       {"--dialect", "hex", "--voltage", "220"},
       QueryModelMs(upHex, 2),
       QueryRuns,
       [] { return RunQuery(*RIComm, upHex).has_value(); }},
      {"silent-detection",
       {"--fault", "silent"},
       6 * SilentQueryMs,
       3,
       [] { return !DetectUps(*RIComm).has_value(); }},
      // As with --trace: every byte traced, written out between the exchanges to a file.
      {"traced-detection",
       {"--dialect", "par", "--voltage", "230"},
       SilentQueryMs + QueryModelMs(upPar, 4),
       5,
       [] {
         static std::FILE* const sink = std::tmpfile();
         TLineTrace trace(sink);
         RIComm->Handle.AddTap(&trace);
         const auto reply = DetectUps(*RIComm);
         RIComm->Handle.RemoveTap(&trace);
         return reply && reply->Protocol == upPar && std::ftell(sink) > 0;
       }},
      // The same detection through ser2net on loopback: the network adds no wait of its own.
      {"rfc2217-detection",
       {"--dialect", "par", "--voltage", "230"},
       SilentQueryMs + QueryModelMs(upPar, 4),
       5,
       [] {
         const auto reply = DetectUps(*RIComm);
         return reply && reply->Protocol == upPar;
       },
       true},
  };
  bool ok = true;
  for (const TCase& c : cases)
    ok = RunCase(sim, c) && ok;
  return ok ? 0 : 1;
}
