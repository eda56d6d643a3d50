/*
 * Tests the serial port layer from end to end. Each test checks one of these: parsing of
 * "baud,parity,data,stop" text; mapping COMn names through the process-wide port bindings; open
 * failures and the exclusive claim on a device; the poll-based wait and the read time-outs;
 * hang-up handling; and putting back the settings found on the device when the port closes. Most
 * tests drive a TSimPort, a simulated UPS on a pseudo-terminal; others use openpty directly. Tests
 * that change the controlling terminal, the user or the device opener do so in a forked child and
 * report back through an exit code or a pipe.
 */
#include "line_clock.h"
#include "port_bindings.h"
#include "sim_fixture.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// When Valid is false, the remaining fields are not compared.
struct TSettingsCase {
  const char* Name;
  const char* Text;
  bool Valid;
  unsigned Baud;
  char Parity;
  unsigned DataBits;
  unsigned StopBits;
};

// Parity is accepted in lower case and given back upper case. The rate must be one termios offers,
// so 2401 fails. Data bits run up to 8, with 5 accepted, and stop bits are 1 or 2. There must be
// exactly four parts, with nothing after the last one.
const TSettingsCase SettingsCases[] = {
    {"Ups", "2400,N,8,1", true, 2400, 'N', 8, 1},
    {"LowerCaseParity", "9600,e,7,2", true, 9600, 'E', 7, 2},
    {"Odd", "115200,O,5,1", true, 115200, 'O', 5, 1},
    {"RateTermiosLacks", "2401,N,8,1", false, 0, 0, 0, 0},
    {"NoRate", ",N,8,1", false, 0, 0, 0, 0},
    {"BadParity", "2400,X,8,1", false, 0, 0, 0, 0},
    {"NineDataBits", "2400,N,9,1", false, 0, 0, 0, 0},
    {"ThreeStopBits", "2400,N,8,3", false, 0, 0, 0, 0},
    {"TooFewParts", "2400,N,8", false, 0, 0, 0, 0},
    {"TooManyParts", "2400,N,8,1,1", false, 0, 0, 0, 0},
    {"TrailingGarbage", "2400,N,8,1x", false, 0, 0, 0, 0},
    {"Empty", "", false, 0, 0, 0, 0},
};

class LineSettingsText : public testing::TestWithParam<TSettingsCase> {};

TEST_P(LineSettingsText, ParsesOrRefuses) {
  const TSettingsCase& c = GetParam();
  auto settings = Serial::ParseLineSettings(c.Text);
  // ASSERT rather than EXPECT, so a refused text is never dereferenced below.
  ASSERT_EQ(settings.has_value(), c.Valid) << "text \"" << c.Text << "\"";
  if (!c.Valid) return;
  EXPECT_EQ(settings->Baud, c.Baud);
  EXPECT_EQ(settings->Parity, c.Parity);
  EXPECT_EQ(settings->DataBits, c.DataBits);
  EXPECT_EQ(settings->StopBits, c.StopBits);
}

INSTANTIATE_TEST_SUITE_P(Serial, LineSettingsText, testing::ValuesIn(SettingsCases),
                         [](auto& I) { return std::string(I.param.Name); });

TEST(PortNames, MapToBoundPathsOrTtyS) {
  // The bindings are process-wide, so they are cleared first and no binding from an earlier test
  // can change the results.
  Serial::UnbindPorts();
  EXPECT_EQ(Serial::DevicePath("COM1"), "/dev/ttyS0");
  EXPECT_EQ(Serial::DevicePath("COM8"), "/dev/ttyS7");
  ASSERT_TRUE(Serial::BindPort(3, "/dev/ttyUSB0"));
  EXPECT_EQ(Serial::DevicePath("COM3"), "/dev/ttyUSB0");
  EXPECT_FALSE(Serial::BindPort(0, "/dev/null"));
  EXPECT_FALSE(Serial::BindPort(Serial::MaxBoundPort + 1, "/dev/null"));
  // Port numbers start at 1 and take no leading zero, no sign and no trailing characters; any
  // other name maps to "".
  for (const char* name : {"COM0", "COM", "COM01", "LPT1", "COM3x", "COM-1", ""})
    EXPECT_EQ(Serial::DevicePath(name), "") << name;
  // Once unbound, COM3 falls back to /dev/ttyS2, that is ttyS of the number minus one.
  Serial::UnbindPorts();
  EXPECT_EQ(Serial::DevicePath("COM3"), "/dev/ttyS2");
}

// LastError carries the failing errno through OsFailure. /dev/null opens but is not a terminal, so
// it gives ENOTTY, and the port is left closed.
TEST(PortOpen, FailsForMissingDeviceAndNonTerminal) {
  Serial::TPort port;
  EXPECT_FALSE(port.Open("/dev/does-not-exist"));
  EXPECT_EQ(port.LastError(), Serial::OsFailure(ENOENT));
  EXPECT_FALSE(port.Open("/dev/null"));
  EXPECT_EQ(port.LastError(), Serial::OsFailure(ENOTTY));
  EXPECT_FALSE(port.IsOpen());
}

// The first open claims the device exclusively. A second TPort gets EBUSY until Close releases the
// claim.
TEST(PortOpen, SecondOpenerIsRefusedUntilTheFirstCloses) {
  TSimPort ups({});
  Serial::TPort first, second;
  ASSERT_TRUE(first.Open(ups.Sim().DevicePath()));
  EXPECT_FALSE(second.Open(ups.Sim().DevicePath()));
  EXPECT_EQ(second.LastError(), Serial::OsFailure(EBUSY));
  first.Close();
  EXPECT_TRUE(second.Open(ups.Sim().DevicePath()));
}

TEST(PortSettings, UpsLineSettingsTakeEffect) {
  TSimPort ups({});
  Serial::TPort port;
  ASSERT_TRUE(port.Open(ups.Sim().DevicePath()));
  ASSERT_TRUE(port.ApplyLineSettings(*Serial::ParseLineSettings("2400,N,8,1")));
  EXPECT_TRUE(port.Purge());
}

// The one wait that every kind of line waits through: a deadline already passed still looks at
// what is there, and a deadline ahead is kept, neither left early nor overrun.
TEST(LineWait, LooksOnceAtAPassedDeadlineAndEndsAtAFutureOne) {
  // WaitFor takes an absolute deadline on the NowMs clock. A deadline of 0 lies in the past, so
  // the call looks once and returns within 20 ms. NowMs()+150 keeps the wait between 150 and 300
  // ms. Once a byte is waiting, a passed deadline and -1 both return POLLIN.
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK), 0);
  const int reader = pipeEnds[0];
  const int writer = pipeEnds[1];
  long long ms = ElapsedMs([&] { EXPECT_EQ(Serial::WaitFor(reader, POLLIN, 0), 0); });
  EXPECT_LT(ms, 20);
  ms = ElapsedMs([&] { EXPECT_EQ(Serial::WaitFor(reader, POLLIN, Serial::NowMs() + 150), 0); });
  EXPECT_GE(ms, 150);
  EXPECT_LT(ms, 300);
  ASSERT_EQ(write(writer, "x", 1), 1);
  EXPECT_EQ(Serial::WaitFor(reader, POLLIN, Serial::NowMs() - 1000), POLLIN);
  EXPECT_EQ(Serial::WaitFor(reader, POLLIN, -1), POLLIN);
  close(reader);
  close(writer);
}

// The total time-out is the multiplier times the bytes asked for: 3 × 50 = 150 ms. A silent line
// makes Read succeed with 0 bytes rather than fail.
TEST(PortRead, SilentLineWaitsTheTotalTimeout) {
  TSimPort ups({});
  Serial::TPort port;
  ASSERT_TRUE(port.Open(ups.Sim().DevicePath()));
  port.SetTimeouts({.ReadIntervalMs = 50, .ReadTotalMultiplierMs = 50});
  unsigned char bytes[8];
  // Preset to 99, so a Read that left the count untouched would show.
  std::size_t received = 99;
  long long ms = ElapsedMs([&] { EXPECT_TRUE(port.Read(bytes, 3, received)); });
  EXPECT_EQ(received, 0u);
  // 145 rather than 150 leaves room for clock rounding.
  EXPECT_GE(ms, 145) << "the total time-out of 3 x 50 ms did not run";
  EXPECT_LE(ms, 700) << "the read waited for more than its 150 ms total";
}

// Asking for 20 bytes sets a total of 20 × 50 = 1000 ms, but the 50 ms gap after the ninth byte
// ends the read well before that.
TEST(PortRead, IntervalTimeoutEndsAReadAfterTheLastByte) {
  // A PAR reply cut after the header and two body bytes: 9 bytes, then silence.
  TSimPort ups({.Fault = TSimFault::ShortBody});
  Serial::TPort port;
  ASSERT_TRUE(port.Open(ups.Sim().DevicePath()));
  ASSERT_TRUE(port.ApplyLineSettings(*Serial::ParseLineSettings("2400,N,8,1")));
  port.SetTimeouts({.ReadIntervalMs = 50, .ReadTotalMultiplierMs = 50});
  std::size_t written = 0;
  TFrame query = QueryFrame(upPar);
  ASSERT_TRUE(port.Write(query.Bytes.data(), query.Length, written));
  ASSERT_EQ(written, query.Length);
  unsigned char bytes[20];
  std::size_t received = 0;
  long long ms = ElapsedMs([&] { EXPECT_TRUE(port.Read(bytes, sizeof bytes, received)); });
  EXPECT_EQ(received, 9u);
  EXPECT_LT(ms, 600) << "the 1000 ms total time-out ran out instead of the 50 ms interval";
}

// A device that goes away is seen by whichever call comes first, and the port then leaves the
// dead line alone until it is opened again.
struct THangUpCase {
  const char* Name;
  bool ReadFirst;
};

const THangUpCase HangUpCases[] = {{"SeenByARead", true}, {"SeenByAWrite", false}};

class PortHangUp : public testing::TestWithParam<THangUpCase> {};

// Once both pty ends the test held are closed, the port's descriptor meets a hang-up. The first
// call fails and sets HungUp. Every later call fails at once with the count reset to 0. Opening
// another device with the same TPort clears the state.
TEST_P(PortHangUp, FailsEveryCallAfterwardsUntilReopened) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  char path[64] = {};
  ASSERT_EQ(ttyname_r(slave, path, sizeof path), 0);
  Serial::TPort port;
  ASSERT_TRUE(port.Open(path));
  port.SetTimeouts({.ReadIntervalMs = 50, .ReadTotalMultiplierMs = 50});
  EXPECT_FALSE(port.HungUp());
  close(slave);
  close(master); // the other end of the line is gone
  unsigned char bytes[4] = {'~', '0', '0', 'P'};
  std::size_t count = 0;
  if (GetParam().ReadFirst) {
    EXPECT_FALSE(port.Read(bytes, sizeof bytes, count));
  } else {
    EXPECT_FALSE(port.Write(bytes, sizeof bytes, count));
  }
  EXPECT_TRUE(port.HungUp());
  EXPECT_EQ(port.LastError(), Serial::LineFailure(Serial::TLineError::HungUp));
  // 50 ms is the read interval set above, so a call that polled the dead line at all would exceed
  // it.
  long long ms = ElapsedMs([&] {
    EXPECT_FALSE(port.Write(bytes, sizeof bytes, count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(port.Read(bytes, sizeof bytes, count));
  });
  EXPECT_EQ(port.LastError(), Serial::LineFailure(Serial::TLineError::HungUp));
  EXPECT_LT(ms, 50) << "a call waited on a dead line";

  TSimPort ups({});
  ASSERT_TRUE(port.Open(ups.Sim().DevicePath()));
  EXPECT_FALSE(port.HungUp()) << "a new open still counts the old device as gone";
  EXPECT_TRUE(port.Write(bytes, sizeof bytes, count));
  EXPECT_EQ(count, sizeof bytes);
}

INSTANTIATE_TEST_SUITE_P(Serial, PortHangUp, testing::ValuesIn(HangUpCases),
                         [](auto& I) { return std::string(I.param.Name); });

} // namespace

namespace {

// Turns on canonical mode, echo and signals at 9600 baud, which differ from a 2400,N,8,1 raw
// setup. The settings are read back so the caller compares against what the driver actually kept.
termios CustomSettings(int fd) {
  termios settings{};
  tcgetattr(fd, &settings);
  settings.c_lflag |= ICANON | ECHO | ISIG;
  cfsetispeed(&settings, B9600);
  cfsetospeed(&settings, B9600);
  tcsetattr(fd, TCSANOW, &settings);
  tcgetattr(fd, &settings);
  return settings;
}

// The device as the next opener finds it: settings, exclusive flag and lock.
void ExpectLeftAsFound(int fd, const termios& found, const char* how) {
  // TIOCGEXCL giving 0 means the exclusive mode is off. A non-blocking exclusive flock succeeding
  // means the port left no lock; that lock is released straight away.
  termios now{};
  ASSERT_EQ(tcgetattr(fd, &now), 0);
  EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&found)) << how;
  EXPECT_EQ(now.c_lflag, found.c_lflag) << how;
  EXPECT_EQ(now.c_iflag, found.c_iflag) << how;
  int exclusive = -1;
  ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << how;
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << how << ": still locked";
  flock(fd, LOCK_UN);
}

// The test opens its own descriptor on the device before the port does and keeps it open, so it
// can inspect the device after each way the port lets go. The first way is the port's Close; the
// second is the process-wide ReleaseOpenPorts.
TEST(PortClose, PutsBackTheSettingsFound) {
  TSimPort ups({});
  const TOwnedFd device(open(ups.Sim().DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  const int fd = device.Get();
  ASSERT_GE(fd, 0);
  const termios found = CustomSettings(fd);
  {
    Serial::TPort port;
    ASSERT_TRUE(port.Open(ups.Sim().DevicePath()));
    ASSERT_TRUE(port.ApplyLineSettings(*Serial::ParseLineSettings("2400,N,8,1")));
    port.Close();
    ExpectLeftAsFound(fd, found, "Close");
  }
  {
    Serial::TPort port;
    ASSERT_TRUE(port.Open(ups.Sim().DevicePath()));
    ASSERT_TRUE(port.ApplyLineSettings(*Serial::ParseLineSettings("2400,N,8,1")));
    Serial::ReleaseOpenPorts();
    ExpectLeftAsFound(fd, found, "ReleaseOpenPorts");
    // The port's own close must not touch the descriptor number again, which fd may reuse.
    const int reused = open("/dev/null", O_RDONLY | O_CLOEXEC);
    port.Close();
    // fcntl on a closed descriptor fails with -1, so getting FD_CLOEXEC back shows the reused
    // number is still open.
    EXPECT_EQ(fcntl(reused, F_GETFD), FD_CLOEXEC) << "Close closed a descriptor it no longer had";
    close(reused);
  }
}

// In its own session the child makes the pty its controlling terminal, and Open must refuse it
// with OwnTerminal. The parent, whose terminal it is not, may open the same path.
TEST(PortOpen, RefusesTheOwnControllingTerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  char path[64] = {};
  ASSERT_EQ(ttyname_r(slave, path, sizeof path), 0);
  const pid_t child = fork();
  if (child == 0) {
    // A session of its own, with the terminal as its controlling terminal.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    Serial::TPort port;
    const bool opened = port.Open(path);
    // The outcome travels as the exit code, because gtest failures inside the child never reach
    // the parent.
    _exit(opened ? 1 : port.LastError().Error == Serial::TLineError::OwnTerminal ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened, 2: refused for another reason";
  // Another process's terminal is an ordinary device.
  Serial::TPort port;
  EXPECT_TRUE(port.Open(path));
  close(slave);
  close(master);
}

// The device opener of the children below: what it hands over and answers, and how often it was
// asked.
int GivenFd = -1;
// What GivingOpener answers. It starts as NotAsked.
Serial::THelperAnswer GivenAnswer = Serial::THelperAnswer::NotAsked;
// Counts the opener's calls; the count is reported as "calls N".
int OpenerCalls = 0;

// Hands over a dup of GivenFd, so the port gets a descriptor of its own to keep or close while
// GivenFd stays open. It hands -1 when there is nothing to give.
Serial::THelperAnswer GivingOpener(const std::string&, int& fd) {
  ++OpenerCalls;
  fd = GivenFd >= 0 ? dup(GivenFd) : -1;
  return GivenAnswer;
}

// Keeps the last line note the port reported, so the child can tell that an open went through the
// helper.
class TNoteTap : public Serial::TPortTap {
public:
  void LineNote(const std::string& text) override { Note = text; }
  std::string Note;
};

// What the opener hands over: nothing, a descriptor for the very device the path names, or one for
// a different pty.
enum class TGiven { Nothing, TheDevice, AnotherDevice };

struct TOpenerCase {
  const char* Name;
  bool OpenerSet;
  Serial::THelperAnswer Answer;
  TGiven Given;
  bool MissingDevice; // the path names nothing, rather than the root-only terminal
  const char* Expected;
};

// A descriptor another process hands over is taken only for a device this user may not open
// (EACCES), and then only the very device the path names; everything an open does after
// open(2) is done to it, and its failures tell what the opener answered.
const TOpenerCase OpenerCases[] = {
    {"HandedOverAndLocked", true, Serial::THelperAnswer::Opened, TGiven::TheDevice, false,
     "ok; note: opened through the port helper; locked; calls 1"},
    {"Refused", true, Serial::THelperAnswer::NotAuthorized, TGiven::Nothing, false,
     "os: EACCES (13); helper: not-authorized; calls 1"},
    {"Busy", true, Serial::THelperAnswer::Busy, TGiven::Nothing, false,
     "os: EBUSY (16); helper: busy; calls 1"},
    {"AnotherDeviceRefused", true, Serial::THelperAnswer::Opened, TGiven::AnotherDevice, false,
     "os: EACCES (13); helper: no-answer; calls 1"},
    {"MissingDeviceNotAsked", true, Serial::THelperAnswer::Opened, TGiven::TheDevice, true,
     "os: ENOENT (2); calls 0"},
    {"NoOpener", false, Serial::THelperAnswer::Opened, TGiven::TheDevice, false,
     "os: EACCES (13); calls 0"},
};

class DeviceOpener : public testing::TestWithParam<TOpenerCase> {};

// Needs root. The slave pty is made root-owned with mode 0600, so once the child drops to uid and
// gid 65534 a direct open gets EACCES. The descriptors to hand over are opened while the child is
// still root. The child writes its outcome as text: "ok" with the tap's note and a lock check, or
// else the error's LineStatusName. It then adds the number of opener calls.
TEST_P(DeviceOpener, TakesOverOnlyAPermissionRefused) {
  if (geteuid() != 0) {
    // Skipping under CI would silently drop every case, so there it is a failure instead.
    if (std::getenv("CI")) FAIL() << "CI runs this as root";
    GTEST_SKIP() << "needs root, to open a terminal as root and then drop to another user";
  }
  const TOpenerCase& c = GetParam();
  int master = -1, slave = -1, otherMaster = -1, otherSlave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(openpty(&otherMaster, &otherSlave, nullptr, nullptr, nullptr), 0);
  char path[64] = {}, otherPath[64] = {};
  ASSERT_EQ(ttyname_r(slave, path, sizeof path), 0);
  ASSERT_EQ(ttyname_r(otherSlave, otherPath, sizeof otherPath), 0);
  ASSERT_EQ(chown(path, 0, 0), 0);
  ASSERT_EQ(chmod(path, 0600), 0);
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(result[0]);
    GivenAnswer = c.Answer;
    GivenFd = c.Given == TGiven::TheDevice       ? open(path, O_RDWR | O_NOCTTY)
              : c.Given == TGiven::AnotherDevice ? open(otherPath, O_RDWR | O_NOCTTY)
                                                 : -1;
    // A separate open of the same device, made before privileges are dropped; a flock the port
    // takes conflicts with it.
    const int watch = open(path, O_RDWR | O_NOCTTY);
    // Supplementary groups and the gid are changed first, because after setresuid the process
    // could no longer change them.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
      _exit(2);
    Serial::SetDeviceOpener(c.OpenerSet ? GivingOpener : nullptr);
    Serial::TPort port;
    TNoteTap tap;
    port.AddTap(&tap);
    std::string told;
    if (port.Open(c.MissingDevice ? "/dev/does-not-exist" : path)) {
      told = "ok";
      // The tap's note is added only when Settle(0) succeeds.
      if (port.Settle(0)) told += "; note: " + tap.Note;
      // A separate open file description gets EWOULDBLOCK from a non-blocking flock only when the
      // port holds a lock on the device.
      if (flock(watch, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) told += "; locked";
    } else {
      told = Serial::LineStatusName(port.LastError());
    }
    told += "; calls " + std::to_string(OpenerCalls);
    port.RemoveTap(&tap);
    const bool written = write(result[1], told.data(), told.size()) == ssize_t(told.size());
    _exit(written ? 0 : 3);
  }
  // The parent closes its write end, so the read loop sees end of file once the child exits.
  close(result[1]);
  std::string told;
  char buffer[256];
  for (ssize_t got; (got = read(result[0], buffer, sizeof buffer)) > 0;)
    told.append(buffer, std::size_t(got));
  close(result[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended with " << status;
  EXPECT_EQ(told, c.Expected);
  // The ptys are closed only after the child has finished with them.
  for (int fd : {master, slave, otherMaster, otherSlave})
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Serial, DeviceOpener, testing::ValuesIn(OpenerCases),
                         [](auto& I) { return std::string(I.param.Name); });

} // namespace
