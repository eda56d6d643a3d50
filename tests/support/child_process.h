// A program run in the background as a child process, for the tests and the benchmarks alike:
// the simulator as a program, ser2net. Needs no test framework.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// The null-ended array of pointers into strings that exec and posix_spawn take; strings must
// outlive it.
inline std::vector<char*> ExecVector(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Where a child's standard output and error go.
struct TChildOutput {
  // Standard output is a pipe whose first line the start reads (FirstLine); the pipe stays open
  // while the child runs, so that a later line does not end it.
  bool ReadFirstLine = false;
  // Standard error, and standard output unless its first line is read, go to this file,
  // emptied first; empty: they are this process's own.
  std::string LogFile;
};

class TChildProcess {
public:
  // Starts argv[0] with argv. Started() is false when it could not be started, and Error()
  // says why.
  explicit TChildProcess(std::vector<std::string> argv, const TChildOutput& output = {}) {
    int out[2] = {-1, -1};
    if (output.ReadFirstLine && pipe2(out, O_CLOEXEC) != 0) {
      FError = std::string("no pipe: ") + std::strerror(errno);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.LogFile.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, output.LogFile.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (!output.ReadFirstLine) posix_spawn_file_actions_adddup2(&actions, 2, 1);
    }
    if (output.ReadFirstLine) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::vector<char*> pointers = ExecVector(argv);
    const int spawned =
        posix_spawn(&FPid, argv.at(0).c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out[1] >= 0) close(out[1]);
    if (spawned != 0) {
      FPid = -1;
      if (out[0] >= 0) close(out[0]);
      FError = argv[0] + " cannot be run: " + std::strerror(spawned);
      return;
    }
    if (!output.ReadFirstLine) return;
    // The first line ends at its line break, or where the child ends or closes its output.
    FOut = out[0];
    char c = 0;
    ssize_t got = 0;
    while ((got = read(FOut, &c, 1)) == 1 && c != '\n')
      FFirstLine += c;
    if (got < 0 && errno == EINTR) FError = "interrupted reading the first line";
    if (c != '\n') FError = argv[0] + " printed no line";
  }
  ~TChildProcess() {
    Stop(SIGTERM);
    if (FOut >= 0) close(FOut);
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  bool Started() const { return FPid > 0 && FError.empty(); }
  const std::string& Error() const { return FError; }
  // The child's process id; -1 once it has been stopped, or when it did not start.
  pid_t Pid() const { return FPid; }
  // The first line the child printed, without its line break.
  const std::string& FirstLine() const { return FFirstLine; }

  // Sends signal and waits for the child to end; its wait status, or -1 when it was not running.
  int Stop(int signal) {
    if (FPid <= 0) return -1;
    kill(FPid, signal);
    int status = -1;
    while (waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
    return status;
  }

private:
  pid_t FPid = -1;
  int FOut = -1;
  std::string FFirstLine;
  std::string FError;
};

// ups-sim as a child process, answering on a pseudo-terminal of its own, whose path it prints
// first.
class TSimProgram {
public:
  // Starts program (ups-sim) with args. Running() is false when it could not be started or
  // printed no device.
  TSimProgram(const std::string& program, std::vector<std::string> args)
      : FChild(WithProgram(program, std::move(args)), {.ReadFirstLine = true}) {}

  bool Running() const { return FChild.Started() && !FChild.FirstLine().empty(); }
  // The path of the simulator's pseudo-terminal, for the code under test to open.
  const std::string& Device() const { return FChild.FirstLine(); }
  pid_t Pid() const { return FChild.Pid(); }
  // Sends signal and waits for the simulator to end; its wait status, or -1.
  int Stop(int signal) { return FChild.Stop(signal); }

private:
  static std::vector<std::string> WithProgram(const std::string& program,
                                              std::vector<std::string> args) {
    args.insert(args.begin(), program);
    return args;
  }

  TChildProcess FChild;
};
