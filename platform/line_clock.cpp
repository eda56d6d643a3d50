#include "line_clock.h"

#include <cerrno>
#include <poll.h>

namespace Serial {

int WaitFor(int fd, short events, std::int64_t deadlineMs) {
  for (;;) {
    int timeout = -1;
    if (deadlineMs >= 0) {
      const std::int64_t left = deadlineMs - NowMs();
      timeout = left > 0 ? int(left) : 0;
    }
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, timeout);
    if (ready > 0) return entry.revents;
    if (ready < 0 && errno != EINTR) return -1;
    if (timeout == 0) return 0;
    // poll may wake a little early, or a signal may end it: the clock is read again.
  }
}

} // namespace Serial
