// Runs one of the project's programs as a child process and collects what it printed.
#pragma once

#include "child_process.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// This process's environment after the entries first (NAME=VALUE): of two entries with one name,
// the first wins.
inline std::vector<std::string> EnvironmentAfter(std::vector<std::string> first) {
  for (char** entry = environ; *entry; ++entry)
    first.emplace_back(*entry);
  return first;
}

struct TProgramRun {
  int ExitCode = -1; // -1 when the program did not end normally
  std::string Out;
  std::string Err;
};

// How a program is started, beyond its arguments.
struct TSpawnOptions {
  int StdinFd = -1;        // the child's stdin; -1: this process's own
  int StdoutFd = -1;       // the child's stdout instead of a pipe that is collected
  int StderrFd = -1;       // the child's stderr instead of a pipe that is collected
  bool CloseStdin = false; // start the child with descriptor 0, 1 or 2 closed
  bool CloseStdout = false;
  bool CloseStderr = false;
  bool NewSession = false;      // the child leads a session of its own, without a terminal
  std::vector<std::string> Env; // NAME=VALUE entries added to this process's environment
  // Called with the child's pid once it has started, before what it prints is collected (it
  // waits in the pipes meanwhile, up to 64 KiB each): to act on the child while it runs.
  std::function<void(pid_t)> WhileRunning;
};

// Runs program with args as options say and collects what it printed on the pipes.
inline TProgramRun RunProgramWith(const std::string& program, std::vector<std::string> args,
                                  const TSpawnOptions& options) {
  TProgramRun run;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.StdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.StdinFd, 0);
  posix_spawn_file_actions_adddup2(&actions, options.StdoutFd >= 0 ? options.StdoutFd : out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, options.StderrFd >= 0 ? options.StderrFd : err[1], 2);
  if (options.CloseStdin) posix_spawn_file_actions_addclose(&actions, 0);
  if (options.CloseStdout) posix_spawn_file_actions_addclose(&actions, 1);
  if (options.CloseStderr) posix_spawn_file_actions_addclose(&actions, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.NewSession) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  args.insert(args.begin(), program);
  const std::vector<char*> argv = ExecVector(args);
  std::vector<std::string> env = EnvironmentAfter(options.Env);
  const std::vector<char*> envp = ExecVector(env);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    return run;
  }
  if (options.WhileRunning) options.WhileRunning(pid);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.Out, &run.Err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, std::size_t(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
  return run;
}

// Runs program with args; stderrFd, when given, is the child's stderr instead of a pipe.
inline TProgramRun RunProgram(const std::string& program, std::vector<std::string> args,
                              int stderrFd = -1) {
  return RunProgramWith(program, std::move(args), {.StderrFd = stderrFd});
}
