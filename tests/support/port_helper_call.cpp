// port_helper_call: asks the port helper on the system bus to open each path given, as the user it
// runs as, and prints one line for each: "PATH: descriptor FLAGS tty RDEV" when it was handed a
// descriptor, "PATH: ERROR-NAME: message" when the helper refused. With --write TEXT, the text is
// written to each descriptor handed over; with --direct, each path is opened by this process
// itself instead ("PATH: opened" or "PATH: ENAME"), to show what the user may not open alone.
// Exits 0 when every path was opened, 1 when one was not, 2 on wrong use.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Flags(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  std::string text = (flags & O_ACCMODE) == O_RDWR ? "O_RDWR" : "not-O_RDWR";
  if (flags & O_NONBLOCK) text += "|O_NONBLOCK";
  return text;
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  std::string text;
  bool direct = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--write" && i + 1 < argc)
      text = argv[++i];
    else if (argument == "--direct")
      direct = true;
    else
      paths.push_back(argument);
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: port_helper_call [--direct] [--write TEXT] PATH...\n");
    return 2;
  }
  sd_bus* bus = nullptr;
  if (!direct) {
    if (const int opened = sd_bus_open_system(&bus); opened < 0) {
      std::fprintf(stderr, "no system bus: %s\n", std::strerror(-opened));
      return 1;
    }
  }
  bool all = true;
  for (const std::string& path : paths) {
    int fd = -1;
    if (direct) {
      fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        std::printf("%s: %s\n", path.c_str(), strerrorname_np(errno));
        all = false;
        continue;
      }
      std::printf("%s: opened\n", path.c_str());
      close(fd);
      continue;
    }
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    // A password typed into an agent may take a while.
    const int called = sd_bus_call_method(
        bus, "invalid.ups_output.PortHelper1", "/invalid/ups_output/PortHelper1",
        "invalid.ups_output.PortHelper1", "OpenPort", &error, &reply, "s", path.c_str());
    if (called < 0) {
      std::printf("%s: %s: %s\n", path.c_str(), error.name ? error.name : "?",
                  error.message ? error.message : std::strerror(-called));
      sd_bus_error_free(&error);
      all = false;
      continue;
    }
    int received = -1;
    if (sd_bus_message_read(reply, "h", &received) < 0 ||
        (fd = fcntl(received, F_DUPFD_CLOEXEC, 3)) < 0) {
      std::printf("%s: no descriptor in the reply\n", path.c_str());
      sd_bus_message_unref(reply);
      all = false;
      continue;
    }
    sd_bus_message_unref(reply);
    struct stat info {};
    fstat(fd, &info);
    std::printf("%s: descriptor %s %s %u:%u\n", path.c_str(), Flags(fd).c_str(),
                isatty(fd) ? "tty" : "not-a-tty", major(info.st_rdev), minor(info.st_rdev));
    if (!text.empty() && write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      std::printf("%s: write failed: %s\n", path.c_str(), std::strerror(errno));
      all = false;
    }
    close(fd);
  }
  std::fflush(stdout);
  sd_bus_flush_close_unref(bus);
  return all ? 0 : 1;
}
