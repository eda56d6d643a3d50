// A simulated UPS on a fresh pseudo-terminal, bound to a COM port name for the code under test.
#pragma once

#include "port_bindings.h"
#include "serial_port.h"
#include "ups_simulator.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

class TSimPort {
public:
  explicit TSimPort(TSimConfig config, int port = 1) : FSim(std::move(config)), FPort(port) {
    std::string error;
    if (!FSim.Start(error)) ADD_FAILURE() << "simulator did not start: " << error;
    Serial::BindPort(port, FSim.DevicePath());
  }
  ~TSimPort() {
    FSim.Stop();
    Serial::UnbindPorts();
  }
  TUpsSimulator& Sim() { return FSim; }
  int Port() const { return FPort; }

private:
  TUpsSimulator FSim;
  int FPort;
};

// A descriptor the test holds, closed however the test ends.
class TOwnedFd {
public:
  explicit TOwnedFd(int fd) : FFd(fd) {}
  ~TOwnedFd() {
    if (FFd >= 0) close(FFd);
  }
  TOwnedFd(const TOwnedFd&) = delete;
  TOwnedFd& operator=(const TOwnedFd&) = delete;
  int Get() const { return FFd; }

private:
  int FFd;
};

// Tells whether anyone opened a file after the watch was set: the kernel reports each open, so
// a test need not infer from the time taken that a device was left alone.
class TOpenWatch {
public:
  explicit TOpenWatch(const std::string& path) : FWatch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (FWatch.Get() < 0 || inotify_add_watch(FWatch.Get(), path.c_str(), IN_OPEN) < 0)
      ADD_FAILURE() << "cannot watch " << path << ": " << std::strerror(errno);
  }

  bool Opened() const {
    alignas(inotify_event) char events[4096];
    return FWatch.Get() >= 0 && read(FWatch.Get(), events, sizeof events) > 0;
  }

private:
  TOwnedFd FWatch;
};

inline std::vector<unsigned char> Bytes(const char* text) {
  return {text, text + std::char_traits<char>::length(text)};
}

// The frames the UPS received, in order, each as hex.
inline std::vector<std::string> SentFrames(const TUpsSimulator& sim) {
  std::vector<std::string> frames;
  for (const auto& frame : sim.FramesReceived())
    frames.push_back(HexBytes(frame));
  return frames;
}

// Milliseconds that fn takes on the wall clock.
template <typename TFn> long long ElapsedMs(TFn&& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Milliseconds of CPU time this process has used.
inline double ProcessCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

// Table cases print as their name, not as a dump of their bytes. The cases live in each test
// file's unnamed namespace, which is this one, so the printer finds them.
namespace { // NOLINT(cert-dcl59-cpp): the unnamed namespace is the point, as said above
template <typename TCase>
requires requires(const TCase& c) {
  c.Name;
}
void PrintTo(const TCase& c, std::ostream* os) {
  *os << c.Name;
}
} // namespace
