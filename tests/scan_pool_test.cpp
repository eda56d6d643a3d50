// The processes of a scan: the children that run the tasks at once, and the bytes each sends
// back.
#include "scan_pool.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// Changed by the tasks, which run in children: the parent's stays as it was.
int TasksRunHere = 0;

TEST(ScanPool, EachTaskRunsInAChildAndItsRecordComesBackAtItsIndex) {
  // More than a pipe holds, so that every child is still writing while the parent reads.
  const std::size_t textSize = 200000;
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  const std::vector<TTaskEnd> ends = RunEachInChild(
      3,
      [&](std::size_t i) {
        ++TasksRunHere;
        return std::to_string(i) + " " + std::string(textSize, char('a' + i)) + " " +
               std::to_string(TasksRunHere);
      },
      [&](std::size_t done, std::size_t started) { progress.emplace_back(done, started); });

  EXPECT_EQ(TasksRunHere, 0) << "a task ran in the parent";
  ASSERT_EQ(ends.size(), 3u);
  for (std::size_t i = 0; i < ends.size(); ++i) {
    EXPECT_TRUE(ends[i].Started);
    EXPECT_EQ(ends[i].ExitStatus, 0);
    EXPECT_EQ(ends[i].Signal, 0);
    const std::string& record = ends[i].Record;
    ASSERT_EQ(record.size(), 2 + textSize + 2) << "record " << i;
    EXPECT_EQ(record.substr(0, 2), std::to_string(i) + " ");
    EXPECT_EQ(record.substr(2, textSize), std::string(textSize, char('a' + i)));
    EXPECT_EQ(record.substr(2 + textSize), " 1") << "each child starts from the parent's state";
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), std::make_pair(std::size_t(0), std::size_t(3)));
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].second, 3u);
    EXPECT_LT(progress[i].first, 3u);
    EXPECT_GE(progress[i].first, progress[i == 0 ? 0 : i - 1].first);
  }
}

TEST(ScanPool, ATaskThatThrowsEndsItsChildAndNeverReturnsIntoTheCaller) {
  // A child that let the exception out would unwind into this test as a second copy of it; the
  // mark it leaves then tells the parent so.
  const std::string mark = testing::TempDir() + "scan-pool-escaped-" + std::to_string(getpid());
  (void)std::remove(mark.c_str());
  const pid_t parent = getpid();
  std::vector<TTaskEnd> ends;
  try {
    ends = RunEachInChild(
        2,
        [](std::size_t i) -> std::string {
          if (i == 0) throw std::runtime_error("a detection went wrong");
          return "7";
        },
        [](std::size_t, std::size_t) {});
  } catch (...) {
    if (getpid() != parent) {
      if (std::FILE* file = std::fopen(mark.c_str(), "w")) (void)std::fclose(file);
      _exit(0);
    }
    throw;
  }
  EXPECT_NE(access(mark.c_str(), F_OK), 0) << "the child that threw came back into its caller";
  (void)std::remove(mark.c_str());
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_TRUE(ends[0].Record.empty())
      << ends[0].Record.size() << " bytes from the child that threw";
  EXPECT_EQ(ends[0].ExitStatus, 1);
  EXPECT_EQ(ends[1].Record, "7") << "the other child's record is lost";
  EXPECT_EQ(ends[1].ExitStatus, 0);
}

// The first task is held until the progress has seen the other two done: a parent that waited
// on the first child's pipe before reading the others' would never get there, and the first
// task then gives up after its time-out.
TEST(ScanPool, RecordsAreReadFromWhicheverChildIsReady) {
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  std::vector<std::size_t> doneSeen;
  const std::vector<TTaskEnd> ends = RunEachInChild(
      3,
      [&](std::size_t i) {
        if (i > 0) return std::string("2");
        pollfd ready{release[0], POLLIN, 0};
        return std::string(poll(&ready, 1, 10000) == 1 ? "1" : "0");
      },
      [&](std::size_t done, std::size_t) {
        doneSeen.push_back(done);
        if (done == 2 && write(release[1], "x", 1) != 1) ADD_FAILURE() << "cannot release";
      });
  close(release[0]);
  close(release[1]);
  ASSERT_FALSE(doneSeen.empty());
  EXPECT_EQ(doneSeen.front(), 0u);
  EXPECT_NE(std::find(doneSeen.begin(), doneSeen.end(), 2u), doneSeen.end())
      << "the two quick tasks were never seen done";
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends[0].Record, "1") << "the first task was never released";
}

// A child that dies is told apart from one that ended with its record.
TEST(ScanPool, AChildEndedByASignalIsReportedWithIt) {
  const std::vector<TTaskEnd> ends = RunEachInChild(
      2,
      [](std::size_t i) {
        if (i == 0) (void)raise(SIGKILL);
        return std::string("5");
      },
      [](std::size_t, std::size_t) {});
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_TRUE(ends[0].Started);
  EXPECT_EQ(ends[0].Signal, SIGKILL);
  EXPECT_EQ(ends[0].ExitStatus, -1);
  EXPECT_TRUE(ends[0].Record.empty());
  EXPECT_EQ(ends[1].Signal, 0);
  EXPECT_EQ(ends[1].ExitStatus, 0);
}

} // namespace
