#include "scan_pool.h"

#include "files.h"
#include "signal_output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

struct TChild {
  pid_t Pid = -1;
  int Fd = -1;
  std::string Bytes;
  bool Reaped = false;
  TTaskEnd End;
};

// Waits for child's process to end and records how it ended, with its record.
void Reap(TChild& child) {
  if (child.Reaped) return;
  child.Reaped = true;
  child.End.Record = std::move(child.Bytes);
  if (child.Pid <= 0) return;
  child.End.Started = true;
  int status = 0;
  pid_t waited = -1;
  do {
    waited = waitpid(child.Pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited == child.Pid && WIFEXITED(status)) child.End.ExitStatus = WEXITSTATUS(status);
  if (waited == child.Pid && WIFSIGNALED(status)) child.End.Signal = WTERMSIG(status);
}

} // namespace

std::vector<TTaskEnd> RunEachInChild(std::size_t count,
                                     const std::function<std::string(std::size_t)>& task,
                                     const TPoolProgress& progress, const TPoolDone& done) {
  std::fflush(nullptr);
  const pid_t parent = getpid();
  std::vector<TChild> children(count);
  for (std::size_t i = 0; i < count; ++i) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) continue;
    const pid_t pid = fork();
    if (pid == 0) {
      ::close(pipeFds[0]);
      // A scan stopped by a signal takes its detections with it.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      // The parent's report is the parent's to print when a signal ends the scan.
      ForgetInterruptedReport();
      // The child must end here whatever the task does: an exception let out would unwind into
      // the parent's code, in a second copy of the parent.
      std::string bytes;
      try {
        bytes = task(i);
      } catch (...) {
        _exit(1);
      }
      // A record cut short by a failed write is told by the parent, which cannot read it whole.
      static_cast<void>(Platform::WriteAll(pipeFds[1], bytes));
      _exit(0);
    }
    ::close(pipeFds[1]);
    if (pid < 0) {
      ::close(pipeFds[0]);
      continue;
    }
    children[i] = {pid, pipeFds[0], {}};
  }

  std::size_t running = 0;
  for (const TChild& child : children)
    running += child.Fd >= 0;
  const std::size_t total = running;
  if (running > 0) progress(0, total);
  std::vector<pollfd> waiting;
  std::vector<std::size_t> whose; // the index of each entry's child
  while (running > 0) {
    waiting.clear();
    whose.clear();
    for (std::size_t at = 0; at < children.size(); ++at) {
      if (children[at].Fd < 0) continue;
      waiting.push_back({children[at].Fd, POLLIN, 0});
      whose.push_back(at);
    }
    if (poll(waiting.data(), waiting.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const std::size_t before = running;
    // Only the children that poll found ready are read: a read of any other would wait for it
    // while the rest have their records ready.
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      if (waiting[i].revents == 0) continue;
      TChild& child = children[whose[i]];
      char buffer[4096];
      const ssize_t got = ::read(child.Fd, buffer, sizeof buffer);
      if (got > 0) {
        child.Bytes.append(buffer, std::size_t(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::close(child.Fd);
        child.Fd = -1;
        --running;
        // The end of its pipe is the child's exit, right after its record: it is waited for now,
        // so that the task is known done. One whose pipe failed is waited for at the end.
        if (got == 0) {
          Reap(child);
          if (done) done(whose[i], child.End);
        }
      }
    }
    if (running < before && running > 0) progress(total - running, total);
  }
  std::vector<TTaskEnd> ends;
  ends.reserve(children.size());
  for (TChild& child : children) {
    if (child.Fd >= 0) ::close(child.Fd);
    Reap(child);
    ends.push_back(std::move(child.End));
  }
  return ends;
}
