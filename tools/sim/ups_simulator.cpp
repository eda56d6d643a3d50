#include "ups_simulator.h"

#include "line_trace.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A frame whose bytes stop coming is dropped after this long.
constexpr milliseconds FrameStaleAfter{1000};
constexpr milliseconds NoiseEvery{5};
constexpr milliseconds ChatterEvery{ChatterEveryMs};

bool StartsWith(const std::vector<unsigned char>& bytes, std::size_t offset, const char* text) {
  std::size_t length = std::strlen(text);
  return bytes.size() >= offset + length && std::memcmp(bytes.data() + offset, text, length) == 0;
}

bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool IsHexDigit(unsigned char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

std::vector<unsigned char> Reply(char type, const std::vector<unsigned char>& body) {
  char header[8];
  std::snprintf(header, sizeof header, "~00%c%03zu", type, body.size() % 1000);
  std::vector<unsigned char> reply(header, header + 7);
  reply.insert(reply.end(), body.begin(), body.end());
  return reply;
}

// Milliseconds from now until then, at least 0, for poll().
int MsUntil(TClock::time_point then) {
  return int(std::max<long long>(
      0, std::chrono::duration_cast<milliseconds>(then - TClock::now()).count() + 1));
}

// A live simulator holds its link path by a listening socket in the abstract namespace, named
// after the path. The kernel releases the name when the process ends, however it ends, so a link
// left by a simulator that died is free to take, and two simulators cannot both win the name.
struct TLinkClaimName {
  sockaddr_un Address{};
  socklen_t Length = 0;
};

TLinkClaimName LinkClaimName(const std::string& linkPath) {
  std::string path = linkPath;
  if (path.empty() || path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  const std::size_t slash = path.rfind('/');
  char parent[4096];
  if (slash != std::string::npos &&
      realpath(slash == 0 ? "/" : path.substr(0, slash).c_str(), parent))
    path = std::string(parent) + path.substr(slash);
  std::string name = "ups-sim-link:" + path;
  TLinkClaimName claim;
  claim.Address.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof claim.Address.sun_path) {
    char hash[32];
    std::snprintf(hash, sizeof hash, "ups-sim-link#%016zx", std::hash<std::string>{}(path));
    name = hash;
  }
  // sun_path[0] stays 0: the abstract namespace, where the name is the bytes after it.
  std::memcpy(claim.Address.sun_path + 1, name.data(), name.size());
  claim.Length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return claim;
}

} // namespace

std::optional<int> ParseSimDialect(std::string_view name) {
  if (name == "sov") return upSov;
  if (name == "par") return upPar;
  if (name == "hex") return upHex;
  return std::nullopt;
}

std::optional<TSimSetMode> ParseSimSetMode(std::string_view name) {
  if (name == "accept") return TSimSetMode::Accept;
  if (name == "refuse") return TSimSetMode::Refuse;
  if (name == "silent") return TSimSetMode::Silent;
  return std::nullopt;
}

std::optional<TSimFault> ParseSimFault(std::string_view name) {
  static const std::pair<const char*, TSimFault> Names[] = {
      {"none", TSimFault::None},
      {"silent", TSimFault::Silent},
      {"bad-start", TSimFault::BadStart},
      {"bad-type", TSimFault::BadType},
      {"length-120", TSimFault::Length120},
      {"short-body", TSimFault::ShortBody},
      {"split", TSimFault::Split},
      {"noise", TSimFault::Noise},
      {"hang-up", TSimFault::HangUp},
      {"hang-up-on-set", TSimFault::HangUpOnSet},
      {"echo", TSimFault::Echo},
      {"baud", TSimFault::Baud},
      {"chatter", TSimFault::Chatter},
  };
  for (const auto& [text, fault] : Names)
    if (name == text) return fault;
  return std::nullopt;
}

std::vector<unsigned char> SampledAtRate(const std::vector<unsigned char>& bytes, unsigned sentBaud,
                                         unsigned readBaud) {
  if (sentBaud == 0 || readBaud == 0) return {};
  // Time counts in units of 1 / (2 * sentBaud * readBaud) s: a sent bit lasts 2 * readBaud
  // units, a read bit 2 * sentBaud, and the middle of a read bit falls on a whole unit.
  const unsigned long long sentBit = 2ull * readBaud, readBit = 2ull * sentBaud;
  const unsigned long long sentBits = 10ull * bytes.size();
  auto level = [&](unsigned long long time) {
    const unsigned long long bit = time / sentBit;
    if (bit >= sentBits) return 1; // idle after the last stop bit
    const unsigned long long inFrame = bit % 10;
    if (inFrame == 0) return 0; // start bit
    if (inFrame == 9) return 1; // stop bit
    return (bytes[std::size_t(bit / 10)] >> (inFrame - 1)) & 1;
  };
  std::vector<unsigned char> received;
  unsigned long long bit = 0; // the sent bit from which a start edge is looked for
  while (bit < sentBits) {
    // A falling edge can only come at the start of a sent bit that is low after one that is high
    // (the line is idle high before the first).
    if (level(bit * sentBit) != 0 || (bit > 0 && level((bit - 1) * sentBit) != 1)) {
      ++bit;
      continue;
    }
    const unsigned long long edge = bit * sentBit;
    if (level(edge + readBit / 2) != 0) { // no start bit at its middle: a glitch
      ++bit;
      continue;
    }
    unsigned char byte = 0;
    for (int data = 0; data < 8; ++data)
      byte |= (unsigned char)(level(edge + readBit / 2 + (data + 1) * readBit) << data);
    received.push_back(byte);
    // Looking for the next start goes on from the middle of the stop bit.
    const unsigned long long stopMiddle = edge + readBit / 2 + 9 * readBit;
    bit = stopMiddle / sentBit + 1;
  }
  return received;
}

std::chrono::microseconds WireTime(std::size_t count) {
  return std::chrono::microseconds(count * 10 * 1000000 / 2400);
}

std::vector<unsigned char> FrameBytes(const TFrame& frame) {
  return {frame.Bytes.begin(), frame.Bytes.begin() + std::ptrdiff_t(frame.Length)};
}

TUpsSimulator::TUpsSimulator(TSimConfig config)
    : FConfig(std::move(config)), FIgnoreLeft(FConfig.IgnoreQueries) {}

TUpsSimulator::~TUpsSimulator() {
  Stop();
}

bool TUpsSimulator::Start(std::string& error) {
  if (!FConfig.LinkPath.empty()) {
    const TLinkClaimName claim = LinkClaimName(FConfig.LinkPath);
    const auto* address = reinterpret_cast<const sockaddr*>(&claim.Address);
    FLinkClaim = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = FLinkClaim >= 0 && bind(FLinkClaim, address, claim.Length) == 0;
    if (!bound && errno == EADDRINUSE) {
      // The holder's process id comes with a connection to its socket.
      std::string holder;
      int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ucred peer{};
      socklen_t peerLength = sizeof peer;
      if (probe >= 0 && connect(probe, address, claim.Length) == 0 &&
          getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) == 0 && peer.pid > 0)
        holder = " (process " + std::to_string(peer.pid) + ")";
      if (probe >= 0) ::close(probe);
      error = "the link " + FConfig.LinkPath + " belongs to another running ups-sim" + holder +
              "; stop that one first, or choose another --link";
      FLinkRefused = true;
      Stop();
      return false;
    }
    if (!bound || listen(FLinkClaim, 4) != 0) {
      error = std::string("cannot claim the link path: ") + std::strerror(errno);
      Stop();
      return false;
    }
  }
  FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0 ||
      ptsname_r(FMaster, name, sizeof name) != 0) {
    error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
    Stop();
    return false;
  }
  FDevicePath = name;
  // The simulator keeps the slave side open itself, so the master never sees a hang-up when
  // the program under test closes the port, and raw, so nothing it sends is echoed back.
  FSlaveHolder = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (FSlaveHolder < 0 || tcgetattr(FSlaveHolder, &raw) != 0) {
    error = std::string("cannot open ") + name + ": " + std::strerror(errno);
    Stop();
    return false;
  }
  cfmakeraw(&raw);
  tcsetattr(FSlaveHolder, TCSANOW, &raw);
  fcntl(FMaster, F_SETFL, fcntl(FMaster, F_GETFL) | O_NONBLOCK);

  if (!FConfig.LinkPath.empty()) {
    struct stat existing {};
    if (lstat(FConfig.LinkPath.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode))
      ::unlink(FConfig.LinkPath.c_str());
    if (symlink(name, FConfig.LinkPath.c_str()) != 0) {
      error = "cannot make the link " + FConfig.LinkPath + ": " + std::strerror(errno);
      Stop();
      return false;
    }
    FLinkMade = true;
  }
  if (pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    Stop();
    return false;
  }
  FStarted = TClock::now();
  {
    std::lock_guard lock(FMutex);
    if (FLog) {
      std::fputs(TraceComment("ups-sim on " + FDevicePath + " started").c_str(), FLog);
      std::fflush(FLog);
    }
  }
  FNextNoise = TClock::now();
  FNextChatter = TClock::now() + ChatterEvery;
  FThread = std::thread([this] { Run(); });
  return true;
}

void TUpsSimulator::Stop() {
  if (FThread.joinable()) {
    char byte = 0;
    [[maybe_unused]] ssize_t put = ::write(FWake[1], &byte, 1);
    FThread.join();
  }
  for (int* fd : {&FMaster, &FSlaveHolder, &FWake[0], &FWake[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (FLinkMade) ::unlink(FConfig.LinkPath.c_str());
  FLinkMade = false;
  // Released only after the link is gone, so a new simulator never sees it half removed.
  if (FLinkClaim >= 0) ::close(FLinkClaim);
  FLinkClaim = -1;
}

bool TUpsSimulator::HungUp() const {
  std::lock_guard lock(FMutex);
  return FHungUp;
}

std::optional<termios> TUpsSimulator::LineSettings() const {
  termios settings{};
  // The master of a pseudo-terminal reads the settings of its slave, the device's opener's.
  if (FMaster < 0 || tcgetattr(FMaster, &settings) != 0) return std::nullopt;
  return settings;
}

void TUpsSimulator::SetLog(std::FILE* log) {
  std::lock_guard lock(FMutex);
  FLog = log;
}

std::vector<std::vector<unsigned char>> TUpsSimulator::FramesReceived() const {
  std::lock_guard lock(FMutex);
  std::vector<std::vector<unsigned char>> frames;
  for (const TWireEvent& event : FEvents)
    if (event.Kind == TWireEvent::Received) frames.push_back(event.Bytes);
  return frames;
}

std::size_t TUpsSimulator::BytesReceived() const {
  std::lock_guard lock(FMutex);
  return FBytesReceived;
}

bool TUpsSimulator::WaitForFrames(std::size_t count, milliseconds timeout) const {
  std::unique_lock lock(FMutex);
  return FChanged.wait_for(lock, timeout, [&] {
    std::size_t frames = 0;
    for (const TWireEvent& event : FEvents)
      frames += event.Kind == TWireEvent::Received;
    return frames >= count;
  });
}

bool TUpsSimulator::WaitForReplies(std::size_t count, milliseconds timeout) const {
  std::unique_lock lock(FMutex);
  return FChanged.wait_for(lock, timeout, [&] { return FRepliesWritten >= count; });
}

void TUpsSimulator::ClearEvents() {
  std::lock_guard lock(FMutex);
  FEvents.clear();
  FBytesReceived = 0;
  FRepliesWritten = 0;
}

void TUpsSimulator::Record(TWireEvent::TKind kind, std::vector<unsigned char> bytes) {
  const auto now = TClock::now();
  std::lock_guard lock(FMutex);
  if (FLog) {
    static const char* const Kinds[] = {"rx", "tx", "drop"};
    const double ms = std::chrono::duration<double, std::milli>(now - FStarted).count();
    std::fputs(TraceLines(ms, Kinds[kind], bytes.data(), bytes.size()).c_str(), FLog);
    std::fflush(FLog);
  }
  FEvents.push_back({now, kind, std::move(bytes)});
  FChanged.notify_all();
}

void TUpsSimulator::Run() {
  unsigned char bytes[256];
  for (;;) {
    int timeout = -1;
    auto now = TClock::now();
    if (FConfig.Fault == TSimFault::Noise) timeout = MsUntil(FNextNoise);
    if (FConfig.Fault == TSimFault::Chatter) timeout = MsUntil(FNextChatter);
    if (!FPending.empty()) {
      auto stale = std::chrono::duration_cast<milliseconds>(FPendingSince + FrameStaleAfter - now);
      int left = int(std::max<long long>(0, stale.count()) + 1);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    pollfd fds[2] = {{FWake[0], POLLIN, 0}, {FMaster, POLLIN, 0}};
    int ready = poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) {
      ssize_t got = ::read(FMaster, bytes, sizeof bytes);
      if (got > 0) TakeBytes(bytes, std::size_t(got));
      if (got > 0 && FConfig.Fault == TSimFault::Echo) Echo(bytes, std::size_t(got));
      if (FHungUp) return;
    } else if (fds[1].revents & (POLLHUP | POLLERR)) {
      // Only if the slave side was closed behind our back; wait rather than spin.
      if (!Pause(milliseconds(50))) return;
    }
    if (!FPending.empty() && TClock::now() - FPendingSince >= FrameStaleAfter) {
      Record(TWireEvent::Discarded, FPending);
      FPending.clear();
    }
    if (FConfig.Fault == TSimFault::Noise && TClock::now() >= FNextNoise) SendNoise();
    if (FConfig.Fault == TSimFault::Chatter && TClock::now() >= FNextChatter) SendChatter();
  }
}

void TUpsSimulator::TakeBytes(const unsigned char* bytes, std::size_t count) {
  {
    std::lock_guard lock(FMutex);
    FBytesReceived += count;
  }
  if (FPending.empty()) FPendingSince = TClock::now();
  FPending.insert(FPending.end(), bytes, bytes + count);

  while (!FPending.empty() && !FHungUp) {
    auto start = std::find(FPending.begin(), FPending.end(), '~');
    if (start != FPending.begin()) {
      Record(TWireEvent::Discarded, {FPending.begin(), start});
      FPending.erase(FPending.begin(), start);
      continue;
    }
    if (FPending.size() < 7) return;
    const bool typeKnown = FPending[3] == 'P' || FPending[3] == 'S';
    if (!typeKnown || !IsDigit(FPending[4]) || !IsDigit(FPending[5]) || !IsDigit(FPending[6])) {
      Record(TWireEvent::Discarded, {FPending.front()});
      FPending.erase(FPending.begin());
      continue;
    }
    const std::size_t length = 7 + std::size_t(FPending[4] - '0') * 100 +
                               std::size_t(FPending[5] - '0') * 10 + std::size_t(FPending[6] - '0');
    if (FPending.size() < length) return;
    std::vector<unsigned char> frame(FPending.begin(), FPending.begin() + std::ptrdiff_t(length));
    FPending.erase(FPending.begin(), FPending.begin() + std::ptrdiff_t(length));
    auto firstByte = FPendingSince;
    FPendingSince = TClock::now();
    Record(TWireEvent::Received, frame);
    // At 2400 baud the last byte of the frame arrives only this long after the first.
    if (FConfig.Pace && !Pause(std::chrono::duration_cast<std::chrono::microseconds>(
                            firstByte + WireTime(frame.size()) - TClock::now())))
      return;
    Answer(frame);
  }
}

void TUpsSimulator::Answer(const std::vector<unsigned char>& frame) {
  std::optional<std::vector<unsigned char>> reply;
  if (FrameBytes(QueryFrame(FConfig.Dialect)) == frame) {
    reply = QueryReply();
  } else if (frame[3] == 'S') {
    reply = SetReply(frame);
  }
  if (FConfig.Fault == TSimFault::HangUp ||
      (FConfig.Fault == TSimFault::HangUpOnSet && frame[3] == 'S')) {
    // The bytes are given time to reach the reader: a hang-up discards what is still queued.
    if (reply) SendPiece(reply->data(), std::min<std::size_t>(3, reply->size()));
    if (Pause(milliseconds(100))) HangUpNow();
    return;
  }
  if (!reply || FConfig.Fault == TSimFault::Silent || FConfig.Fault == TSimFault::Echo ||
      FConfig.Fault == TSimFault::Chatter)
    return;
  if (FConfig.ReplyDelayMs > 0 && !Pause(milliseconds(FConfig.ReplyDelayMs))) return;
  if (FConfig.Fault == TSimFault::Baud) reply = SampledAtRate(*reply, FConfig.FaultBaud, 2400);
  Send(*reply);
}

std::optional<std::vector<unsigned char>> TUpsSimulator::QueryReply() {
  if (FIgnoreLeft > 0) {
    --FIgnoreLeft;
    return std::nullopt;
  }
  std::vector<unsigned char> body;
  if (FConfig.QueryBody) {
    body.assign(FConfig.QueryBody->begin(), FConfig.QueryBody->end());
  } else if (FConfig.Dialect == upSov) {
    body.assign(FConfig.Offers.begin(), FConfig.Offers.end());
  } else if (FConfig.Dialect == upPar) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", FConfig.Voltage & 0xFFFF);
    body.assign(text, text + 4);
  } else {
    body = {(unsigned char)(FConfig.Voltage >> 8), (unsigned char)(FConfig.Voltage & 0xFF)};
  }
  std::vector<unsigned char> reply = Reply('D', body);
  switch (FConfig.Fault) {
  case TSimFault::BadStart:
    reply[0] = '!';
    break;
  case TSimFault::BadType:
    reply[3] = 'X';
    break;
  case TSimFault::Length120:
    std::memcpy(reply.data() + 4, "120", 3);
    break;
  case TSimFault::ShortBody:
    reply.resize(7 + body.size() / 2);
    break;
  default:
    break;
  }
  return reply;
}

std::optional<std::vector<unsigned char>>
TUpsSimulator::SetReply(const std::vector<unsigned char>& frame) {
  // Only a well-formed set frame of the simulator's own dialect is answered.
  bool ours = false;
  if (FConfig.Dialect == upSov) {
    ours = frame.size() == 13 && StartsWith(frame, 0, "~00S006SOV") && IsDigit(frame[10]) &&
           IsDigit(frame[11]) && IsDigit(frame[12]);
  } else if (FConfig.Dialect == upPar) {
    ours = frame.size() == 18 && StartsWith(frame, 0, "~00S011PAR0003");
    for (std::size_t i = 14; ours && i < 18; ++i)
      ours = IsHexDigit(frame[i]);
  } else {
    ours = frame.size() == 15 && StartsWith(frame, 0, "~00S008HEX") && frame[10] == 0 &&
           frame[11] == 3 && CheckSum(frame.data(), 14) == frame[14];
  }
  if (!ours || FConfig.SetMode == TSimSetMode::Silent) return std::nullopt;
  const char* reply = FConfig.SetMode == TSimSetMode::Accept ? "~00A" : "~00N";
  return std::vector<unsigned char>(reply, reply + 4);
}

void TUpsSimulator::Send(const std::vector<unsigned char>& reply) {
  if (!WriteReply(reply)) return;
  std::lock_guard lock(FMutex);
  ++FRepliesWritten;
  FChanged.notify_all();
}

bool TUpsSimulator::WriteReply(const std::vector<unsigned char>& reply) {
  // A noisy line garbles every reply: noise goes out right before it, whatever its timer says,
  // so that no reply gets through clean while a busy machine holds the timer back.
  if (FConfig.Fault == TSimFault::Noise) SendNoise();
  if (FConfig.Fault != TSimFault::Split) return SendPiece(reply.data(), reply.size());
  std::size_t offset = 0;
  for (std::size_t size : FConfig.SplitSizes) {
    if (offset >= reply.size()) return true;
    size = std::min(size, reply.size() - offset);
    if (!SendPiece(reply.data() + offset, size)) return false;
    offset += size;
    if (offset < reply.size() && !Pause(milliseconds(FConfig.SplitGapMs))) return false;
  }
  return offset >= reply.size() || SendPiece(reply.data() + offset, reply.size() - offset);
}

bool TUpsSimulator::SendPiece(const unsigned char* bytes, std::size_t count) {
  Record(TWireEvent::Sent, {bytes, bytes + count});
  return Write(bytes, count);
}

bool TUpsSimulator::Write(const unsigned char* bytes, std::size_t count) {
  const auto start = TClock::now();
  for (std::size_t sent = 0; sent < count;) {
    // Paced, every byte is handed over when its last bit would have arrived on a fixed
    // 2400-baud schedule, so pauses do not add up to drift.
    std::size_t chunk = count - sent;
    if (FConfig.Pace) {
      if (!Pause(std::chrono::duration_cast<std::chrono::microseconds>(start + WireTime(sent + 1) -
                                                                       TClock::now())))
        return false;
      chunk = 1;
    }
    ssize_t put = ::write(FMaster, bytes + sent, chunk);
    if (put > 0) {
      sent += std::size_t(put);
    } else if (put < 0 && errno == EAGAIN) {
      if (!Pause(milliseconds(5))) return false; // the program is not reading: wait for room
    } else if (put < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool TUpsSimulator::Pause(std::chrono::microseconds time) {
  const auto until = TClock::now() + time;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - TClock::now());
    if (left.count() <= 0) return true;
    timespec wait{};
    wait.tv_sec = left.count() / 1000000;
    wait.tv_nsec = (left.count() % 1000000) * 1000;
    pollfd wake{FWake[0], POLLIN, 0};
    int ready = ppoll(&wake, 1, &wait, nullptr);
    if (ready > 0) return false;
  }
}

void TUpsSimulator::SendNoise() {
  unsigned char noise[4];
  for (unsigned char& byte : noise) {
    FNoiseSeed = FNoiseSeed * 1103515245 + 12345;
    byte = (unsigned char)(FNoiseSeed >> 16);
  }
  // Noise that finds no room is dropped, as on a line nobody reads.
  [[maybe_unused]] ssize_t put = ::write(FMaster, noise, sizeof noise);
  FNextNoise = TClock::now() + NoiseEvery;
}

void TUpsSimulator::SendChatter() {
  SendPiece(reinterpret_cast<const unsigned char*>(ChatterLine), std::strlen(ChatterLine));
  FNextChatter += ChatterEvery;
  // A line that could not keep up (a stalled reader) does not make up for lost time in a burst.
  if (FNextChatter < TClock::now()) FNextChatter = TClock::now() + ChatterEvery;
}

void TUpsSimulator::Echo(const unsigned char* bytes, std::size_t count) {
  SendPiece(bytes, count);
}

void TUpsSimulator::HangUpNow() {
  // The lock is held across the close, so whoever has seen the line hang up and then asks
  // HungUp() waits for the flag rather than finding it still false.
  std::lock_guard lock(FMutex);
  ::close(FSlaveHolder);
  ::close(FMaster);
  FSlaveHolder = FMaster = -1;
  FHungUp = true;
  FChanged.notify_all();
}
