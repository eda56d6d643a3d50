// A TCP relay on loopback that holds every byte for a while each way, so that a server on
// loopback looks as if it were across a slow link: one client at a time, each connection it takes
// joined to a new connection to the target port. Bytes keep their order in each direction; a
// delay changed while bytes are held applies to the bytes that come next, which never overtake
// those already held. The kernel's round trip of the client's connection stays that of loopback:
// only what the client measures itself sees the delay.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

class TDelayRelay {
public:
  // Listens on a free loopback port and relays to targetPort on loopback, holding the bytes
  // oneWayMs each way.
  TDelayRelay(std::uint16_t targetPort, unsigned oneWayMs)
      : FTarget(targetPort), FToClientMs(oneWayMs), FToServerMs(oneWayMs) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (FListen < 0 ||
        ::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListen, 4) != 0 ||
        getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(FWake, O_CLOEXEC) != 0)
      return;
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Run(); });
  }

  ~TDelayRelay() {
    FStop = true;
    if (FWake[1] >= 0) {
      const char byte = 0;
      (void)!::write(FWake[1], &byte, 1);
    }
    if (FThread.joinable()) FThread.join();
    for (int fd : {FListen, FClient, FServer, FWake[0], FWake[1]})
      if (fd >= 0) ::close(fd);
  }
  TDelayRelay(const TDelayRelay&) = delete;
  TDelayRelay& operator=(const TDelayRelay&) = delete;

  // 0 when the relay could not listen.
  std::uint16_t Port() const { return FPort; }
  // "SCHEME://127.0.0.1:PORT", the device name that reaches the target through the relay.
  std::string Url(const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(FPort);
  }

  // The delays from now on, in milliseconds, of the bytes towards the client and the server.
  void SetDelays(unsigned toClientMs, unsigned toServerMs) {
    FToClientMs = toClientMs;
    FToServerMs = toServerMs;
  }

private:
  using TClock = std::chrono::steady_clock;
  struct TChunk {
    TClock::time_point Due;
    std::vector<unsigned char> Bytes;
  };
  struct TWay {
    std::deque<TChunk> Held;
    TClock::time_point LastDue{};
  };

  static int ConnectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return fd;
    }
    if (fd >= 0) ::close(fd);
    return -1;
  }

  void Drop() {
    for (int* fd : {&FClient, &FServer})
      if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
      }
    FToClient = {};
    FToServer = {};
    FServerEnded = false;
  }

  // Reads what fd has into way, due delayMs from now and never before what is held already.
  bool Take(int fd, TWay& way, unsigned delayMs) {
    unsigned char bytes[4096];
    const ssize_t got = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got <= 0) return got < 0 && (errno == EAGAIN || errno == EINTR);
    const TClock::time_point due =
        std::max(TClock::now() + std::chrono::milliseconds(delayMs), way.LastDue);
    way.LastDue = due;
    way.Held.push_back({due, {bytes, bytes + got}});
    return true;
  }

  // Sends what is due of way to fd.
  static bool Release(int fd, TWay& way) {
    while (!way.Held.empty() && way.Held.front().Due <= TClock::now()) {
      const std::vector<unsigned char>& bytes = way.Held.front().Bytes;
      for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t put = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) return false;
        sent += std::size_t(put);
      }
      way.Held.pop_front();
    }
    return true;
  }

  void Run() {
    while (!FStop) {
      std::vector<pollfd> fds{{FWake[0], POLLIN, 0}};
      if (FClient < 0) fds.push_back({FListen, POLLIN, 0});
      if (FClient >= 0) fds.push_back({FClient, POLLIN, 0});
      if (FServer >= 0 && !FServerEnded) fds.push_back({FServer, POLLIN, 0});
      int wait = -1;
      for (const TWay* way : {&FToClient, &FToServer})
        if (!way->Held.empty()) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                way->Held.front().Due - TClock::now())
                                .count();
          const int ms = int(std::max<long long>(left, 0)) + 1;
          wait = wait < 0 ? ms : std::min(wait, ms);
        }
      if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) return;
      for (const pollfd& fd : fds) {
        if (!(fd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (fd.fd == FListen) {
          FClient = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
          if (FClient >= 0) {
            int on = 1;
            setsockopt(FClient, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            FServer = ConnectTo(FTarget);
            if (FServer < 0) Drop();
          }
        } else if (fd.fd == FClient) {
          if (!Take(FClient, FToServer, FToServerMs)) Drop(); // the client left: so does the relay
        } else if (fd.fd == FServer) {
          if (!Take(FServer, FToClient, FToClientMs)) FServerEnded = true;
        }
      }
      if (FClient >= 0 && (!Release(FClient, FToClient) || !Release(FServer, FToServer))) Drop();
      // A server that closed is passed on once what it sent before has reached the client.
      if (FClient >= 0 && FServerEnded && FToClient.Held.empty()) Drop();
    }
  }

  std::uint16_t FTarget;
  std::atomic<unsigned> FToClientMs;
  std::atomic<unsigned> FToServerMs;
  int FListen = -1;
  int FWake[2] = {-1, -1};
  int FClient = -1;
  int FServer = -1;
  bool FServerEnded = false;
  TWay FToClient;
  TWay FToServer;
  std::uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};
