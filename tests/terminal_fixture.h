// Runs one of the project's programs on a new pseudo-terminal that is its controlling terminal,
// as a person at a terminal runs it: its stdin, stdout and stderr are the terminal, what it
// prints is collected from the master side, and what is typed there reaches it as input.
#pragma once

#include "process_fixture.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vector>

class TTerminalRun {
public:
  // Starts program with args, an argument "{terminal}" standing for the terminal's own path; env
  // entries (NAME=VALUE) come before this process's environment, and TERM is xterm unless env
  // names it.
  TTerminalRun(const std::string& program, std::vector<std::string> args,
               std::vector<std::string> env = {}) {
    int slave = -1;
    if (openpty(&FMaster, &slave, nullptr, nullptr, nullptr) != 0) return;
    char path[64] = {};
    if (ttyname_r(slave, path, sizeof path) != 0) {
      close(slave);
      return;
    }
    FSlavePath = path;
    fcntl(FMaster, F_SETFD, FD_CLOEXEC);
    for (std::string& arg : args)
      if (arg == "{terminal}") arg = FSlavePath;
    args.insert(args.begin(), program);
    const std::vector<char*> argv = ExecVector(args);
    env.emplace_back("TERM=xterm");
    env = EnvironmentAfter(std::move(env));
    const std::vector<char*> envp = ExecVector(env);
    FPid = fork();
    if (FPid == 0) {
      // Only calls that are safe after fork in a threaded process, then the program.
      close(FMaster);
      if (login_tty(slave) != 0) _exit(126);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(slave);
  }

  ~TTerminalRun() {
    if (FPid > 0 && FExitCode == NotEnded) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    if (FMaster >= 0) close(FMaster);
  }
  TTerminalRun(const TTerminalRun&) = delete;
  TTerminalRun& operator=(const TTerminalRun&) = delete;

  bool Started() const { return FPid > 0 && FMaster >= 0; }
  const std::string& TerminalPath() const { return FSlavePath; }
  const std::string& Output() const { return FOutput; }
  pid_t Pid() const { return FPid; }

  // Waits until text has been printed (counted from where the last wait matched); false when it
  // has not within timeout or the terminal closed first.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::size_t found = FOutput.find(text, FMatched);
      if (found != std::string::npos) {
        FMatched = found + text.size();
        return true;
      }
      if (!ReadSome(deadline)) return false;
    }
  }

  void Type(const std::string& text) {
    if (FMaster >= 0) [[maybe_unused]]
      auto put = write(FMaster, text.data(), text.size());
  }

  void Signal(int signal) { kill(FPid, signal); }

  // Closes the master side: the kernel hangs the terminal up and sends SIGHUP to the program.
  void HangUp() {
    if (FMaster >= 0) close(FMaster);
    FMaster = -1;
  }

  // Waits for the program to end, collecting what it still prints. Gives its exit code, or -1
  // when it ended by a signal or has not ended within timeout.
  int Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const int ended = int(syscall(SYS_pidfd_open, FPid, 0));
    while (FExitCode == NotEnded) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      // The terminal is read while the program runs, so that it never blocks on a full one.
      pollfd entries[2] = {{ended, POLLIN, 0}, {FOpen ? FMaster : -1, POLLIN, 0}};
      if (poll(entries, 2, int(left.count())) < 0 && errno != EINTR) break;
      if (entries[1].revents) ReadSome(std::chrono::steady_clock::now());
      int status = 0;
      if (entries[0].revents && waitpid(FPid, &status, 0) == FPid)
        FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (ended >= 0) close(ended);
    while (ReadSome(std::chrono::steady_clock::now())) {
    }
    return FExitCode == NotEnded ? -1 : FExitCode;
  }

private:
  static constexpr int NotEnded = -2;

  // Reads what is there, waiting until deadline for it; false on time-out or a closed terminal.
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    if (FMaster < 0 || !FOpen) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{FMaster, POLLIN, 0};
    if (poll(&entry, 1, int(std::max<long long>(0, left.count()))) <= 0) return false;
    char buffer[4096];
    const ssize_t got = read(FMaster, buffer, sizeof buffer);
    if (got <= 0) {
      FOpen = false; // EIO: every descriptor of the terminal's slave side is closed
      return false;
    }
    FOutput.append(buffer, std::size_t(got));
    return true;
  }

  int FMaster = -1;
  pid_t FPid = -1;
  std::string FSlavePath;
  std::string FOutput;
  std::size_t FMatched = 0;
  int FExitCode = NotEnded;
  bool FOpen = true;
};
