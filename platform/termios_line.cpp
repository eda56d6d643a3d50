#include "termios_line.h"

#include "line_clock.h"
#include "serial_port.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace Serial {
namespace {

struct TRate {
  unsigned Baud;
  speed_t Speed;
};

constexpr TRate Rates[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// The devices open now, with their saved settings, for ReleaseOpenPorts. A slot's descriptor is
// -1 when the slot is free and -2 while it is being filled, so a signal handler that runs
// in between sees either nothing or a whole entry.
struct TReleasablePort {
  std::atomic<int> Fd{-1};
  termios Saved{};
};
TReleasablePort ReleasablePorts[MaxReleasablePorts];

int ListPort(int fd, const termios& saved) {
  for (int slot = 0; slot < MaxReleasablePorts; ++slot) {
    int free = -1;
    if (!ReleasablePorts[slot].Fd.compare_exchange_strong(free, -2)) continue;
    ReleasablePorts[slot].Saved = saved;
    ReleasablePorts[slot].Fd.store(fd);
    return slot;
  }
  return -1;
}

// Undoes what an open changed on the device, then closes it; every call is async-signal-safe.
void Release(int fd, const termios& saved) {
  tcsetattr(fd, TCSANOW, &saved);
  // Exclusive mode belongs to the tty, not to this descriptor: cleared so that the next opener
  // is not refused while some other holder keeps the tty alive.
  ioctl(fd, TIOCNXCL);
  flock(fd, LOCK_UN);
  ::close(fd);
}

// The errors with which the kernel answers for a device that is no longer there: a tty it has hung
// up, an adapter unplugged.
bool IsGoneError(int error) {
  return error == EIO || error == ENXIO || error == ENODEV;
}

// TIOCGSID succeeds on a terminal only for the session it controls.
bool IsOwnControllingTerminal(int fd) {
  pid_t session = 0;
  return ioctl(fd, TIOCGSID, &session) == 0 && session == getsid(0);
}

TLineStatus Errno() {
  return OsFailure(errno);
}

// Whether another process holds a flock on the device at `path`, as /proc/locks lists it. Opening
// a tty raises DTR and RTS whoever opens it, so root, whom the exclusive flag does not keep out,
// would set the modem lines of a line that another program holds before its own flock refused
// it: the lock is looked for before the open. The flock after the open still decides.
bool HeldByAnotherFlock(const std::string& path) {
  struct stat device {};
  if (stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return false;
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (!locks) return false;
  bool held = false;
  char line[256];
  while (!held && std::fgets(line, sizeof line, locks)) {
    // "1: FLOCK  ADVISORY  WRITE 4242 00:05:1234 0 EOF": the device's major and minor in hex,
    // its inode. A waiter's line has "->" second and waits for a lock on a line of its own.
    std::array<std::string_view, 6> fields;
    std::string_view rest(line);
    for (std::string_view& field : fields) {
      const std::size_t start = rest.find_first_not_of(" \t\n");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      field = rest.substr(0, rest.find_first_of(" \t\n"));
      rest.remove_prefix(field.size());
    }
    if (fields[1] != "FLOCK") continue;
    const std::string_view id = fields[5];
    const std::size_t first = id.find(':');
    const std::size_t second = id.find(':', first == std::string_view::npos ? 0 : first + 1);
    if (second == std::string_view::npos) continue;
    unsigned major_number = 0, minor_number = 0;
    unsigned long inode = 0;
    const auto parse = [](std::string_view text, auto& value, int base) {
      const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
      return result.ec == std::errc() && result.ptr == text.data() + text.size();
    };
    held = parse(id.substr(0, first), major_number, 16) &&
           parse(id.substr(first + 1, second - first - 1), minor_number, 16) &&
           parse(id.substr(second + 1), inode, 10) && major_number == major(device.st_dev) &&
           minor_number == minor(device.st_dev) && inode == device.st_ino;
  }
  std::fclose(locks);
  return held;
}

} // namespace

std::optional<speed_t> TermiosSpeed(unsigned baud) {
  for (const TRate& rate : Rates)
    if (rate.Baud == baud) return rate.Speed;
  return std::nullopt;
}

TLineStatus TTermiosLine::Open() {
  Close();
  FThroughHelper = false;
  if (FGiven >= 0) {
    const int given = std::exchange(FGiven, -1);
    return Adopt(given);
  }
  if (HeldByAnotherFlock(FPath)) return OsFailure(EBUSY);
  // O_NONBLOCK: every wait goes through poll() under a deadline, so no call can block for good;
  // it also keeps open() from waiting for carrier detect.
  const int fd = ::open(FPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) return Adopt(fd);
  const TDeviceOpener opener = DeviceOpener();
  if (errno != EACCES || !opener) return Errno();
  int given = -1;
  const THelperAnswer answer = opener(FPath, given);
  if (answer != THelperAnswer::Opened || given < 0) {
    if (given >= 0) ::close(given);
    TLineStatus status = OsFailure(answer == THelperAnswer::Busy ? EBUSY : EACCES);
    status.Helper = answer == THelperAnswer::Opened ? THelperAnswer::NoAnswer : answer;
    return status;
  }
  // What came back must be the device the path names now, not some other the helper resolved.
  struct stat named {
  }, opened{};
  if (stat(FPath.c_str(), &named) != 0 || fstat(given, &opened) != 0 || !S_ISCHR(opened.st_mode) ||
      named.st_rdev != opened.st_rdev) {
    ::close(given);
    TLineStatus status = OsFailure(EACCES);
    status.Helper = THelperAnswer::NoAnswer;
    return status;
  }
  TLineStatus status = Adopt(given);
  if (status.Ok())
    FThroughHelper = true;
  else
    status.Helper = THelperAnswer::Opened; // handed over, then refused here (held, say)
  return status;
}

TTermiosLine::~TTermiosLine() {
  Close();
  if (FGiven >= 0) ::close(FGiven);
}

std::string TTermiosLine::LineNote() const {
  return FThroughHelper && FFd >= 0 ? "opened through the port helper" : std::string();
}

// Everything an open does once it holds a descriptor on the device; closes fd on failure.
TLineStatus TTermiosLine::Adopt(int fd) {
  if (!isatty(fd)) {
    ::close(fd);
    return OsFailure(ENOTTY);
  }
  // Raw mode on the user's own terminal would leave it without echo or line editing, and the
  // frames would go to the screen instead of a UPS.
  if (IsOwnControllingTerminal(fd)) {
    ::close(fd);
    return LineFailure(TLineError::OwnTerminal);
  }
  // flock holds against every other opener that asks, root included; TIOCEXCL also keeps out
  // programs that open the device without asking, though not root.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    return OsFailure(error);
  }
  if (tcgetattr(fd, &FSaved) != 0) {
    const int error = errno;
    ::close(fd);
    return OsFailure(error);
  }
  // Listed before the exclusive flag is set, so that a signal from here on finds it to clear.
  FSlot = ListPort(fd, FSaved);
  ioctl(fd, TIOCEXCL);
  FFd = fd;
  return LineOk();
}

TLineStatus TTermiosLine::ApplyLineSettings(const TLineSettings& settings) {
  if (FFd < 0) return LineFailure(TLineError::NotOpen);
  const auto speed = TermiosSpeed(settings.Baud);
  if (!speed) return LineFailure(TLineError::SettingsRefused);

  termios wanted{};
  if (tcgetattr(FFd, &wanted) != 0) return Errno();
  cfmakeraw(&wanted);               // no echo, no line editing, no character translation, 8 bits
  wanted.c_cflag |= CLOCAL | CREAD; // ignore modem status lines; enable the receiver
  wanted.c_cflag &= ~(CRTSCTS | PARENB | PARODD | CSTOPB | CSIZE); // no hardware flow control
  wanted.c_cflag |= settings.DataBits == 5   ? CS5
                    : settings.DataBits == 6 ? CS6
                    : settings.DataBits == 7 ? CS7
                                             : CS8;
  if (settings.Parity != 'N') wanted.c_cflag |= PARENB;
  if (settings.Parity == 'O') wanted.c_cflag |= PARODD;
  if (settings.StopBits == 2) wanted.c_cflag |= CSTOPB;
  wanted.c_iflag &= ~(IXON | IXOFF | IXANY); // no software flow control
  wanted.c_cc[VMIN] = 0;                     // reads never block in the driver: poll() waits
  wanted.c_cc[VTIME] = 0;
  if (cfsetispeed(&wanted, *speed) != 0 || cfsetospeed(&wanted, *speed) != 0) return Errno();
  if (tcsetattr(FFd, TCSANOW, &wanted) != 0) return Errno();

  // tcsetattr succeeds when any one change took effect, so the settings are read back.
  termios actual{};
  if (tcgetattr(FFd, &actual) != 0) return Errno();
  const tcflag_t cflags = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CLOCAL | CREAD;
  const tcflag_t iflags = IXON | IXOFF | IXANY;
  const tcflag_t lflags = ICANON | ECHO | ISIG;
  if ((actual.c_cflag & cflags) != (wanted.c_cflag & cflags) ||
      (actual.c_iflag & iflags) != (wanted.c_iflag & iflags) ||
      (actual.c_lflag & lflags) != (wanted.c_lflag & lflags) || actual.c_cc[VMIN] != 0 ||
      actual.c_cc[VTIME] != 0 || cfgetispeed(&actual) != *speed || cfgetospeed(&actual) != *speed)
    return LineFailure(TLineError::SettingsRefused);
  return LineOk();
}

TLineStatus TTermiosLine::SetupQueues(std::size_t, std::size_t) {
  // The kernel sizes its tty queues itself.
  return FFd >= 0 ? LineOk() : LineFailure(TLineError::NotOpen);
}

TLineStatus TTermiosLine::Purge() {
  if (FFd < 0) return LineFailure(TLineError::NotOpen);
  return tcflush(FFd, TCIOFLUSH) == 0 ? LineOk() : Errno();
}

TLineStatus TTermiosLine::ClearDtr() {
  if (FFd < 0) return LineFailure(TLineError::NotOpen);
  int bits = TIOCM_DTR;
  return ioctl(FFd, TIOCMBIC, &bits) == 0 ? LineOk() : Errno();
}

TLineStatus TTermiosLine::SetRts() {
  if (FFd < 0) return LineFailure(TLineError::NotOpen);
  int bits = TIOCM_RTS;
  return ioctl(FFd, TIOCMBIS, &bits) == 0 ? LineOk() : Errno();
}

TLineStatus TTermiosLine::Settle(unsigned ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return LineOk();
}

TLineStatus TTermiosLine::ReadSome(void* dest, std::size_t count, std::size_t& received,
                                   std::int64_t deadlineMs) {
  received = 0;
  if (FFd < 0) return LineFailure(TLineError::NotOpen);
  for (;;) {
    const int events = WaitFor(FFd, POLLIN, deadlineMs);
    if (events < 0) return Errno();
    if (events == 0) return LineOk(); // the deadline has passed
    const ssize_t got = ::read(FFd, dest, count);
    if (got > 0) {
      received = std::size_t(got);
      return LineOk();
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
      // Readable but nothing there: only an error or hang-up condition does this for long.
      if (events & (POLLHUP | POLLERR | POLLNVAL)) return LineFailure(TLineError::HungUp);
      continue;
    }
    // A pulled USB adapter or a closed pseudo-terminal reads as end of file, or fails with EIO.
    return got == 0 || IsGoneError(errno) ? LineFailure(TLineError::HungUp) : Errno();
  }
}

TLineStatus TTermiosLine::WriteSome(const void* data, std::size_t count, std::size_t& written,
                                    std::int64_t deadlineMs) {
  written = 0;
  if (FFd < 0) return LineFailure(TLineError::NotOpen);
  for (;;) {
    const ssize_t put = ::write(FFd, data, count);
    if (put > 0) {
      written = std::size_t(put);
      return LineOk();
    }
    if (put < 0 && errno != EAGAIN && errno != EINTR)
      return IsGoneError(errno) ? LineFailure(TLineError::HungUp) : Errno();
    const int events = WaitFor(FFd, POLLOUT, deadlineMs);
    if (events < 0) return Errno();
    if (events == 0) return LineFailure(TLineError::TimedOut);
    if ((events & (POLLHUP | POLLERR | POLLNVAL)) && !(events & POLLOUT))
      return LineFailure(TLineError::HungUp);
  }
}

void TTermiosLine::Close() {
  if (FFd < 0) return;
  // A device that ReleaseOpenPorts has taken off the list is closed already, and its descriptor
  // number may belong to something else by now.
  int listed = FFd;
  if (FSlot < 0 || ReleasablePorts[FSlot].Fd.compare_exchange_strong(listed, -2))
    Release(FFd, FSaved);
  if (FSlot >= 0 && listed == FFd) ReleasablePorts[FSlot].Fd.store(-1);
  FSlot = -1;
  FFd = -1;
}

void ReleaseOpenPorts() {
  for (TReleasablePort& port : ReleasablePorts) {
    int fd = port.Fd.load();
    if (fd < 0 || !port.Fd.compare_exchange_strong(fd, -1)) continue;
    Release(fd, port.Saved);
  }
}

} // namespace Serial
