#include "standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child with some of 0, 1 and 2 closed: they are told as closed, afterwards each is open on
// /dev/null, and a device opened next lands above them.
TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNull) {
  struct stat null {};
  ASSERT_EQ(stat("/dev/null", &null), 0);
  for (int closedMask : {1, 2, 4, 7, 5}) {
    const pid_t child = fork();
    if (child == 0) {
      for (int fd = 0; fd <= 2; ++fd)
        if (closedMask & (1 << fd)) close(fd);
      if (Platform::ClosedStandardDescriptors() != closedMask) _exit(50);
      if (!Platform::KeepStandardDescriptorsOpen()) _exit(10);
      if (Platform::ClosedStandardDescriptors() != 0) _exit(51);
      for (int fd = 0; fd <= 2; ++fd) {
        struct stat info {};
        if (fstat(fd, &info) != 0) _exit(20 + fd);
        if ((closedMask & (1 << fd)) && info.st_rdev != null.st_rdev) _exit(30 + fd);
      }
      const int next = open("/dev/zero", O_RDONLY);
      _exit(next > 2 ? 0 : 40);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "closed mask " << closedMask << " (1x: failed, 2x: fd x closed, 3x: fd x not "
        << "/dev/null, 40: a device landed on 0, 1 or 2, 50: the closed ones were not told, "
        << "51: some were still told closed after)";
  }
}

} // namespace
