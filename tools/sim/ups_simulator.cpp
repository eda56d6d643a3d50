#include "ups_simulator.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A frame whose bytes stop coming is dropped after this long.
constexpr milliseconds FrameStaleAfter{1000};
constexpr milliseconds NoiseEvery{5};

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
  };
  for (const auto& [text, fault] : Names)
    if (name == text) return fault;
  return std::nullopt;
}

std::chrono::microseconds WireTime(std::size_t count) {
  return std::chrono::microseconds(count * 10 * 1000000 / 2400);
}

std::vector<unsigned char> FrameBytes(const TFrame& frame) {
  return {frame.Bytes.begin(), frame.Bytes.begin() + std::ptrdiff_t(frame.Length)};
}

std::string HexBytes(const std::vector<unsigned char>& bytes) {
  std::string text;
  char pair[4];
  for (unsigned char byte : bytes) {
    std::snprintf(pair, sizeof pair, text.empty() ? "%02X" : " %02X", byte);
    text += pair;
  }
  return text;
}

TUpsSimulator::TUpsSimulator(TSimConfig config)
    : FConfig(std::move(config)), FIgnoreLeft(FConfig.IgnoreQueries) {}

TUpsSimulator::~TUpsSimulator() {
  Stop();
}

bool TUpsSimulator::Start(std::string& error) {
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
      FConfig.LinkPath.clear();
      Stop();
      return false;
    }
  }
  if (pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    Stop();
    return false;
  }
  FNextNoise = TClock::now();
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
  if (!FConfig.LinkPath.empty()) {
    ::unlink(FConfig.LinkPath.c_str());
    FConfig.LinkPath.clear();
  }
}

bool TUpsSimulator::HungUp() const {
  std::lock_guard lock(FMutex);
  return FHungUp;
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
  std::lock_guard lock(FMutex);
  if (FLog) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    static const char* const Kinds[] = {"rx", "tx", "drop"};
    std::fprintf(FLog, "%s.%03ld %s %s\n", stamp, now.tv_nsec / 1000000, Kinds[kind],
                 HexBytes(bytes).c_str());
    std::fflush(FLog);
  }
  FEvents.push_back({TClock::now(), kind, std::move(bytes)});
  FChanged.notify_all();
}

void TUpsSimulator::Run() {
  unsigned char bytes[256];
  for (;;) {
    int timeout = -1;
    auto now = TClock::now();
    if (FConfig.Fault == TSimFault::Noise)
      timeout = int(std::max<long long>(
          0, std::chrono::duration_cast<milliseconds>(FNextNoise - now).count()));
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
  if (FConfig.Fault == TSimFault::HangUp) {
    // The bytes are given time to reach the reader: a hang-up discards what is still queued.
    if (reply) Write(reply->data(), std::min<std::size_t>(3, reply->size()));
    if (Pause(milliseconds(100))) HangUpNow();
    return;
  }
  if (!reply || FConfig.Fault == TSimFault::Silent) return;
  if (FConfig.ReplyDelayMs > 0 && !Pause(milliseconds(FConfig.ReplyDelayMs))) return;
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
  Record(TWireEvent::Sent, reply);
  if (!WriteReply(reply)) return;
  std::lock_guard lock(FMutex);
  ++FRepliesWritten;
  FChanged.notify_all();
}

bool TUpsSimulator::WriteReply(const std::vector<unsigned char>& reply) {
  if (FConfig.Fault != TSimFault::Split) return Write(reply.data(), reply.size());
  std::size_t offset = 0;
  for (std::size_t size : FConfig.SplitSizes) {
    if (offset >= reply.size()) return true;
    size = std::min(size, reply.size() - offset);
    if (!Write(reply.data() + offset, size)) return false;
    offset += size;
    if (offset < reply.size() && !Pause(milliseconds(FConfig.SplitGapMs))) return false;
  }
  return offset >= reply.size() || Write(reply.data() + offset, reply.size() - offset);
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
