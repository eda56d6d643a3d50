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
  ~TTermiosLine() override { Close(); }
  TTermiosLine(const TTermiosLine&) = delete;
  TTermiosLine& operator=(const TTermiosLine&) = delete;

  // Opens the device for reading and writing, without making it the controlling terminal, and
  // saves its settings so that Close can put them back. Fails as the system's open() does, with
  // Os ENOTTY for a file that is no terminal, OwnTerminal for this process's controlling
  // terminal, and Os EBUSY for a device another opener holds (in this or another process).
  TLineStatus Open() override;
  TLineStatus ApplyLineSettings(const TLineSettings& settings) override;
  TLineStatus SetupQueues(std::size_t inputBytes, std::size_t outputBytes) override;
  TLineStatus Purge() override;
  TLineStatus ClearDtr() override;
  TLineStatus SetRts() override;
  TLineStatus Settle(unsigned ms) override;
  std::string LineNote() const override { return {}; }
  TLineStatus ReadSome(void* dest, std::size_t count, std::size_t& received,
                       std::int64_t deadlineMs) override;
  TLineStatus WriteSome(const void* data, std::size_t count, std::size_t& written,
                        std::int64_t deadlineMs) override;
  // Puts back the settings found at Open, clears the exclusive flag, releases the lock and closes
  // the device, unless ReleaseOpenPorts (serial_port.h) has done so already.
  void Close() override;

private:
  std::string FPath;
  int FFd = -1;
  int FSlot = -1; // where the device is listed for ReleaseOpenPorts, -1 when it is not
  termios FSaved{};
};

} // namespace Serial
