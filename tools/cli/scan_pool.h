// The processes of a scan: a task for each device runs at once with the others, each in a child
// process of its own, so that each has a link object of its own; what a task found comes back
// to the parent on a pipe, as a record of whole numbers and texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What a child tells its parent: whole numbers and texts, in the order they are put. A number
// takes four bytes in the machine's own order (parent and child are the same program); a text
// takes its length as a number, then its bytes.
class TRecord {
public:
  void Put(std::int32_t value);
  void Put(const std::string& text);

  // The record as it is sent.
  const std::string& Bytes() const { return FBytes; }

private:
  std::string FBytes;
};

// Reads back the numbers and texts of a record from bytes, which must outlive the reader, in the
// order they were put. A Get that finds too few bytes left, or a text with a negative length,
// gives false and leaves its value as it was; what a record does not hold is never made up.
class TRecordReader {
public:
  explicit TRecordReader(const std::string& bytes) : FBytes(bytes) {}

  bool Get(std::int32_t& value);
  bool Get(std::string& text);

private:
  const std::string& FBytes;
  std::size_t FAt = 0;
};

// Gives the number of tasks done so far and the number of tasks started.
using TPoolProgress = std::function<void(std::size_t done, std::size_t started)>;

// How one task's child process ended, and what it sent back.
struct TTaskEnd {
  // The bytes of its record; empty, or a record cut short, when the child ended before its
  // record was written whole.
  std::string Record;
  bool Started = false; // its process was started
  int ExitStatus = -1;  // the status the child exited with; -1 when it did not exit
  int Signal = 0;       // the signal that ended the child; 0 when none did
};

// Runs task(i) for each i below count, all at once, each in a child process of its own that ends
// when its parent does, and waits for all of them. Every output stream is flushed first, so
// that no child prints again what the parent has yet to print. The children's records are read
// as they come, from whichever child is ready; progress is called before the first wait and
// again each time a task is done. Gives how each task ended at its index: a child exits with 0
// once its record is written, and with 1 when its task threw.
std::vector<TTaskEnd> RunEachInChild(std::size_t count,
                                     const std::function<TRecord(std::size_t)>& task,
                                     const TPoolProgress& progress);
