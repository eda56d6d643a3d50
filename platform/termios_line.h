// A local serial device on POSIX termios: exclusive access, raw 8-bit lines, and every wait
// through poll() under a deadline, so that no call blocks for good.
#pragma once

#include "line.h"

#include <optional>
#include <string>
#include <termios.h>

namespace Serial {

// The termios speed of a rate in bits per second; nothing for a rate termios lacks.
std::optional<speed_t> TermiosSpeed(unsigned baud);

class TTermiosLine final : public TLine {
public:
  explicit TTermiosLine(std::string path) : FPath(std::move(path)) {}
  // A line on a descriptor already open on the device at path (one the port helper handed
  // over, say), which Open adopts in place of opening path: the line owns fd from here on.
  TTermiosLine(std::string path, int fd) : FPath(std::move(path)), FGiven(fd) {}
  ~TTermiosLine() override;
  TTermiosLine(const TTermiosLine&) = delete;
  TTermiosLine& operator=(const TTermiosLine&) = delete;

  // Opens the device for reading and writing, without making it the controlling terminal, and
  // saves its settings so that Close can put them back. Fails as the system's open() does, with
  // Os ENOTTY for a file that is no terminal, OwnTerminal for this process's controlling
  // terminal, and Os EBUSY for a device another opener holds (in this or another process).
  // When the system refuses with EACCES and a device opener is set (SetDeviceOpener), the opener
  // is asked for the device and its descriptor adopted as a given one is; the failure then
  // carries what the opener answered. Everything after the open(2) (the checks, the lock, the
  // exclusive flag, the saved settings) is the same for a descriptor of either origin.
  TLineStatus Open() override;
  TLineStatus ApplyLineSettings(const TLineSettings& settings) override;
  TLineStatus SetupQueues(std::size_t inputBytes, std::size_t outputBytes) override;
  TLineStatus Purge() override;
  TLineStatus ClearDtr() override;
  TLineStatus SetRts() override;
  TLineStatus Settle(unsigned ms) override;
  // "opened through the port helper" for a descriptor the device opener gave; else empty.
  std::string LineNote() const override;
  TLineStatus ReadSome(void* dest, std::size_t count, std::size_t& received,
                       std::int64_t deadlineMs) override;
  TLineStatus WriteSome(const void* data, std::size_t count, std::size_t& written,
                        std::int64_t deadlineMs) override;
  // Puts back the settings found at Open, clears the exclusive flag, releases the lock and closes
  // the device, unless ReleaseOpenPorts (serial_port.h) has done so already.
  void Close() override;
  bool ThroughHelper() const override { return FThroughHelper && FFd >= 0; }

private:
  TLineStatus Adopt(int fd);

  std::string FPath;
  int FGiven = -1;             // a descriptor given at construction, until Open adopts it
  bool FThroughHelper = false; // the open descriptor came from the device opener
  int FFd = -1;
  int FSlot = -1; // where the device is listed for ReleaseOpenPorts, -1 when it is not
  termios FSaved{};
};

} // namespace Serial
