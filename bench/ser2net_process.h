// ser2net as a child process of a benchmark, serving one device over RFC 2217 on loopback.
#pragma once

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

class TSer2NetProcess {
public:
  // Starts /usr/sbin/ser2net with a configuration of its own that serves device through a
  // telnet(rfc2217) accepter on a free loopback port, its connector at 9600 baud (the client
  // sets the line), and waits up to 5 s for it to listen. Running() is false when it did not.
  explicit TSer2NetProcess(const std::string& device) {
    char folder[] = "/tmp/ups-bench-XXXXXX";
    if (!mkdtemp(folder)) return;
    FFolder = folder;
    FPort = FreePort();
    if (FPort == 0) return;
    std::ofstream(FFolder + "/ser2net.yaml")
        << "%YAML 1.1\n---\nconnection: &ups\n    accepter: telnet(rfc2217),tcp,127.0.0.1," << FPort
        << "\n    enable: on\n    connector: serialdev," << device << ",9600n81,local\n";
    std::vector<std::string> args = {
        "/usr/sbin/ser2net",     "-n", "-u", "-c", FFolder + "/ser2net.yaml", "-P",
        FFolder + "/ser2net.pid"};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int tries = 0; tries < 500 && FPid > 0 && !FListening; ++tries) {
      FListening = Listens();
      if (!FListening) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~TSer2NetProcess() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
    if (!FFolder.empty()) {
      // Best effort: a leftover in /tmp harms nothing.
      static_cast<void>(::unlink((FFolder + "/ser2net.yaml").c_str()));
      static_cast<void>(::unlink((FFolder + "/ser2net.pid").c_str()));
      static_cast<void>(::rmdir(FFolder.c_str()));
    }
  }
  TSer2NetProcess(const TSer2NetProcess&) = delete;
  TSer2NetProcess& operator=(const TSer2NetProcess&) = delete;

  bool Running() const { return FPid > 0 && FListening; }
  std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(FPort); }

private:
  static int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool bound = fd >= 0 &&
                       bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    if (fd >= 0) close(fd);
    return bound ? ntohs(address.sin_port) : 0;
  }
  // As the kernel lists the sockets: a connection to look would be a client to ser2net.
  bool Listens() const {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", unsigned(FPort));
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (local == wanted && state == "0A") return true;
    }
    return false;
  }

  std::string FFolder;
  int FPort = 0;
  pid_t FPid = -1;
  bool FListening = false;
};
