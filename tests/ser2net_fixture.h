// A real ser2net on loopback with simulated UPSes behind it, each on a pseudo-terminal of its
// own: the server is started with its own configuration on free ports and ended with the
// fixture.
#pragma once

#include "process_fixture.h"
#include "sim_fixture.h"
#include "temp_folder.h"
#include "ups_simulator.h"

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A loopback port nothing listens on at the moment it is asked for.
inline int FreeLoopbackPort() {
  TOwnedFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return 0;
  return ntohs(address.sin_port);
}

// True once a socket listens on 127.0.0.1:port, as the kernel lists it: looking needs no
// connection, which ser2net would take for a client.
inline bool ListensOnLoopback(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", unsigned(port));
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == wanted && state == "0A") return true;
  }
  return false;
}

class TSer2Net {
public:
  // One line served: the simulator behind it, the accepter ("telnet(rfc2217),tcp" or "tcp")
  // and the connector's own line settings, which the server applies when a client connects.
  struct TLineSpec {
    TSimConfig Sim;
    bool Rfc2217 = true;
    std::string ConnectorSettings = "9600n81";
  };

  explicit TSer2Net(const std::vector<TLineSpec>& lines) {
    std::string yaml = "%YAML 1.1\n---\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      auto sim = std::make_unique<TUpsSimulator>(lines[i].Sim);
      std::string error;
      if (!sim->Start(error)) ADD_FAILURE() << "simulator did not start: " << error;
      const int port = FreeLoopbackPort();
      FUrls.push_back(std::string(lines[i].Rfc2217 ? "rfc2217" : "tcp") +
                      "://127.0.0.1:" + std::to_string(port));
      FPorts.push_back(port);
      yaml += "connection: &line" + std::to_string(i) +
              "\n    accepter: " + (lines[i].Rfc2217 ? "telnet(rfc2217),tcp" : "tcp") +
              ",127.0.0.1," + std::to_string(port) + "\n    enable: on\n    connector: serialdev," +
              sim->DevicePath() + "," + lines[i].ConnectorSettings + ",local\n";
      FSims.push_back(std::move(sim));
    }
    const std::string config = FFolder.Write("ser2net.yaml", yaml);
    FLog = FFolder / "ser2net.log";
    struct stat info {};
    if (stat(Program, &info) != 0) {
      ADD_FAILURE() << Program << " is missing: install Debian's ser2net (scripts/install-deps)";
      return;
    }
    std::vector<std::string> args = {Program, "-n",   "-d", "-u",
                                     "-c",    config, "-P", FFolder / "ser2net.pid"};
    std::vector<char*> argv = ExecVector(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // -d writes the server's messages to stdout; they go to the log with its stderr.
    posix_spawn_file_actions_addopen(&actions, 1, FLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&FPid, Program, &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The server is ready once every port listens; a server that does not start in 5 s fails.
    for (int tries = 0; tries < 500 && FPid > 0; ++tries) {
      bool all = true;
      for (int port : FPorts)
        all = all && ListensOnLoopback(port);
      if (all) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "ser2net did not listen within 5 s; its log:\n" << Log();
  }

  ~TSer2Net() {
    Stop();
    for (auto& sim : FSims)
      sim->Stop();
  }
  TSer2Net(const TSer2Net&) = delete;
  TSer2Net& operator=(const TSer2Net&) = delete;

  // The device name of line i, "rfc2217://127.0.0.1:PORT" or "tcp://127.0.0.1:PORT".
  const std::string& Url(std::size_t i) const { return FUrls.at(i); }
  TUpsSimulator& Sim(std::size_t i) { return *FSims.at(i); }

  // Ends the server and waits for it: every connection it held is closed.
  void Stop() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

  std::string Log() const {
    std::ifstream in(FLog);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

private:
  static constexpr const char* Program = "/usr/sbin/ser2net";
  TTempFolder FFolder;
  std::string FLog;
  std::vector<std::unique_ptr<TUpsSimulator>> FSims;
  std::vector<std::string> FUrls;
  std::vector<int> FPorts;
  pid_t FPid = -1;
};
