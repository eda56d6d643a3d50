#include "standard_streams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

int ClosedStandardDescriptors() {
  int closed = 0;
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) closed |= 1 << fd;
  return closed;
}

bool KeepStandardDescriptorsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, which is fd, as the lower ones are open by now.
    const int opened = open("/dev/null", O_RDWR);
    if (opened < 0) return false;
    if (opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  return true;
}

} // namespace Platform
