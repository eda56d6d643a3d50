// A real ser2net on loopback with simulated UPSes behind it, each on a pseudo-terminal of its
// own: the server is started with its own configuration on free ports and ended with the
// fixture.
#pragma once

#include "ser2net_server.h"
#include "ups_simulator.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

class TSer2Net {
public:
  // One line served: the simulator behind it, the accepter (RFC 2217 or raw TCP)
  // and the connector's own line settings, which the server applies when a client connects.
  struct TLineSpec {
    TSimConfig Sim;
    bool Rfc2217 = true;
    std::string ConnectorSettings = "9600n81";
  };

  explicit TSer2Net(const std::vector<TLineSpec>& lines) : FServer(Start(lines, FSims)) {
    if (!FServer->Running()) ADD_FAILURE() << FServer->Error() << "; its log:\n" << FServer->Log();
  }

  ~TSer2Net() {
    Stop();
    for (auto& sim : FSims)
      sim->Stop();
  }
  TSer2Net(const TSer2Net&) = delete;
  TSer2Net& operator=(const TSer2Net&) = delete;

  // The device name of line i, "rfc2217://127.0.0.1:PORT" or "tcp://127.0.0.1:PORT".
  const std::string& Url(std::size_t i) const { return FServer->Url(i); }
  TUpsSimulator& Sim(std::size_t i) { return *FSims.at(i); }

  // Ends the server and waits for it: every connection it held is closed.
  void Stop() { FServer->Stop(); }

  std::string Log() const { return FServer->Log(); }

private:
  // Starts the simulators into sims, then the server on their devices.
  static std::unique_ptr<TSer2NetServer> Start(const std::vector<TLineSpec>& lines,
                                               std::vector<std::unique_ptr<TUpsSimulator>>& sims) {
    std::vector<TSer2NetServer::TLine> served;
    for (const TLineSpec& line : lines) {
      sims.push_back(std::make_unique<TUpsSimulator>(line.Sim));
      std::string error;
      if (!sims.back()->Start(error)) ADD_FAILURE() << "simulator did not start: " << error;
      served.push_back({sims.back()->DevicePath(), line.Rfc2217, line.ConnectorSettings});
    }
    return std::make_unique<TSer2NetServer>(served);
  }

  std::vector<std::unique_ptr<TUpsSimulator>> FSims; // before the server, which uses them
  std::unique_ptr<TSer2NetServer> FServer;
};
