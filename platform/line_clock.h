// The clock that the deadlines of every kind of line are counted on, and the one wait on it.
#pragma once

#include <cstdint>
#include <ctime>

namespace Serial {

// Milliseconds on the monotonic clock, which no change of the wall clock moves; only the
// difference of two readings means anything.
inline std::int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The deadline ms milliseconds from now; -1 (none) for 0.
inline std::int64_t DeadlineAfter(std::int64_t ms) {
  return ms > 0 ? NowMs() + ms : -1;
}

// The earlier of two deadlines, -1 standing for none.
inline std::int64_t EarlierDeadline(std::int64_t a, std::int64_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

// Waits for events on fd until deadlineMs (-1: no deadline). Gives the revents seen, 0 when the
// deadline passed first, -1 on failure (errno set). A deadline already passed looks once and
// returns; EINTR and an early wake wait again for the time still left, never past the deadline.
int WaitFor(int fd, short events, std::int64_t deadlineMs);

} // namespace Serial
