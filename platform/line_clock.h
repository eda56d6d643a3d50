// The clock that the deadlines of every kind of line are counted on.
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

} // namespace Serial
