// A real ser2net on loopback serving devices, with a configuration of its own on free ports and
// in a folder of its own, ended with the object; for the tests and the benchmarks alike. Needs
// no test framework.
#pragma once

#include "child_process.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

// A loopback port nothing is bound to at the moment it is asked for; 0 when none is to be had.
// It is taken below the kernel's range of ephemeral ports, which every bind to port 0 and every
// client's own end draws from: a server or client of another test that runs meanwhile cannot be
// handed the same port before ser2net binds it.
inline int FreeLoopbackPort() {
  int low = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
  const int first = 10000;
  if (low <= first + 1) return 0;
  static unsigned seed = unsigned(getpid()) * 2654435761u ^ unsigned(time(nullptr));
  for (int attempt = 0; attempt < 200; ++attempt) {
    seed = seed * 1103515245u + 12345u;
    const int port = first + int((seed >> 8) % unsigned(low - first));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (bound) return port;
  }
  return 0;
}

// True when a socket listens on 127.0.0.1:port, as the kernel lists it: looking needs no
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

class TSer2NetServer {
public:
  // One line served: the device behind it, the accepter (RFC 2217 or raw TCP) and
  // the connector's own line settings, which the server applies when a client connects.
  struct TLine {
    std::string Device;
    bool Rfc2217 = true;
    std::string ConnectorSettings = "9600n81";
  };

  // Starts the server on the lines and waits, up to 5 s, until it listens on all of them.
  // Running() is false when it does not, and Error() says why.
  explicit TSer2NetServer(const std::vector<TLine>& lines) {
    char folder[] = "/tmp/ups-ser2net-XXXXXX";
    if (!mkdtemp(folder)) {
      FError = "cannot make a temporary folder";
      return;
    }
    FFolder = folder;
    std::string yaml = "%YAML 1.1\n---\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const int port = FreeLoopbackPort();
      FUrls.push_back(std::string(lines[i].Rfc2217 ? "rfc2217" : "tcp") +
                      "://127.0.0.1:" + std::to_string(port));
      FPorts.push_back(port);
      // nodelay: each reply goes out as it comes, as the README's configuration has it.
      const std::string accepter =
          lines[i].Rfc2217 ? "telnet(rfc2217),tcp(nodelay)" : "tcp(nodelay)";
      yaml += "connection: &line" + std::to_string(i) + "\n    accepter: " + accepter +
              ",127.0.0.1," + std::to_string(port) + "\n    enable: on\n    connector: serialdev," +
              lines[i].Device + "," + lines[i].ConnectorSettings + ",local\n";
    }
    std::ofstream(FFolder + "/ser2net.yaml") << yaml;
    struct stat info {};
    if (stat(Program, &info) != 0) {
      FError =
          std::string(Program) + " is missing: install Debian's ser2net (scripts/install-deps)";
      return;
    }
    // ser2net writes its pid file once its accepters listen: the file's closing is the event
    // waited for, and the server's end (its pidfd) the failure.
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, FFolder.c_str(), IN_CLOSE_WRITE) < 0) {
      FError = std::string("cannot watch the server's folder: ") + std::strerror(errno);
      if (watch >= 0) close(watch);
      return;
    }
    // -d writes the server's messages to stdout; they go to the log with its stderr.
    FServer = std::make_unique<TChildProcess>(
        std::vector<std::string>{Program, "-n", "-d", "-u", "-c", FFolder + "/ser2net.yaml", "-P",
                                 FFolder + "/ser2net.pid"},
        TChildOutput{.LogFile = FFolder + "/ser2net.log"});
    if (!FServer->Started()) {
      FError = FServer->Error();
    } else if (!WaitForPidFile(watch, int(syscall(SYS_pidfd_open, FServer->Pid(), 0)))) {
      FError = "ser2net did not write its pid file within 5 s";
    } else {
      for (int port : FPorts)
        if (!ListensOnLoopback(port))
          FError =
              "ser2net wrote its pid file but does not listen on 127.0.0.1:" + std::to_string(port);
    }
    close(watch);
  }
  ~TSer2NetServer() {
    Stop();
    if (!FFolder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(FFolder, ignored);
    }
  }
  TSer2NetServer(const TSer2NetServer&) = delete;
  TSer2NetServer& operator=(const TSer2NetServer&) = delete;

  bool Running() const { return FServer && FServer->Pid() > 0 && FError.empty(); }
  const std::string& Error() const { return FError; }
  // The device name of line i, "rfc2217://127.0.0.1:PORT" or "tcp://127.0.0.1:PORT".
  const std::string& Url(std::size_t i) const { return FUrls.at(i); }

  // Ends the server and waits for it: every connection it held is closed.
  void Stop() {
    if (FServer) FServer->Stop(SIGTERM);
  }

  // What the server wrote, for a failure's message.
  std::string Log() const {
    std::ifstream in(FFolder + "/ser2net.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

private:
  static constexpr const char* Program = "/usr/sbin/ser2net";

  // Waits for the pid file to be written and closed; false when the server ends first or 5 s
  // pass. Closes pidfd.
  bool WaitForPidFile(int watch, int pidfd) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool written = false;
    while (!written) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fds[2] = {{watch, POLLIN, 0}, {pidfd, POLLIN, 0}};
      const int ready = poll(fds, pidfd >= 0 ? 2 : 1, int(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || (fds[1].revents & POLLIN)) break; // the server has ended
      alignas(inotify_event) char events[4096];
      const ssize_t got = read(watch, events, sizeof events);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        written = written || (event->len > 0 && std::string(event->name) == "ser2net.pid");
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
    if (pidfd >= 0) close(pidfd);
    return written;
  }

  std::string FFolder;
  std::vector<std::string> FUrls;
  std::vector<int> FPorts;
  std::unique_ptr<TChildProcess> FServer;
  std::string FError;
};
