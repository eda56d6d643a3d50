// The processes of a scan: a task for each device runs at once with the others, each in a child
// process of its own, so that each has a link object of its own; what a task found comes back
// to the parent on a pipe, as the bytes the task gives (a scan sends a JSON record).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Gives the number of tasks done so far and the number of tasks started.
using TPoolProgress = std::function<void(std::size_t done, std::size_t started)>;

// How one task's child process ended, and what it sent back.
struct TTaskEnd {
  // The bytes its task gave; empty, or cut short, when the child ended before they were
  // written whole.
  std::string Record;
  bool Started = false; // its process was started
  int ExitStatus = -1;  // the status the child exited with; -1 when it did not exit
  int Signal = 0;       // the signal that ended the child; 0 when none did
};

// Gives the index of a task whose child process has ended, and how it ended.
using TPoolDone = std::function<void(std::size_t index, const TTaskEnd& end)>;

// Runs task(i) for each i below count, all at once, each in a child process of its own that ends
// when its parent does, and waits for all of them. Every output stream is flushed first, so
// that no child prints again what the parent has yet to print. The children's records are read
// as they come, from whichever child is ready; progress is called before the first wait and
// again each time a task is done, after done (when given) is called for each task whose child
// ended. Gives how each task ended at its index: a child exits with 0 once its record is
// written, and with 1 when its task threw.
std::vector<TTaskEnd> RunEachInChild(std::size_t count,
                                     const std::function<std::string(std::size_t)>& task,
                                     const TPoolProgress& progress, const TPoolDone& done = {});
