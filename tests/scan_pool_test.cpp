// The processes of a scan: the record a child sends back, read whole, cut short or with a bad
// length, and the children that run the tasks at once.
#include "scan_pool.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// A record of a number, a text and a number, as the scan's children send them.
struct TFields {
  std::int32_t First = 0;
  std::string Text;
  std::int32_t Last = 0;
};

std::string RecordOf(const TFields& fields) {
  TRecord record;
  record.Put(fields.First);
  record.Put(fields.Text);
  record.Put(fields.Last);
  return record.Bytes();
}

// How many fields of a record read back, stopping at the first Get that fails.
int FieldsRead(const std::string& bytes, TFields& fields) {
  TRecordReader reader(bytes);
  if (!reader.Get(fields.First)) return 0;
  if (!reader.Get(fields.Text)) return 1;
  if (!reader.Get(fields.Last)) return 2;
  return 3;
}

TEST(ScanRecord, ReadsBackWhatWasPutBytesAndExtremesIncluded) {
  const std::string bytes("\0\xff\n\x1b[2J\xc3\xa9", 9);
  for (const TFields& put : {TFields{INT32_MIN, bytes, INT32_MAX}, TFields{-1, "", 0},
                             TFields{7, std::string(100000, 'x'), -7}}) {
    TFields got;
    EXPECT_EQ(FieldsRead(RecordOf(put), got), 3);
    EXPECT_EQ(got.First, put.First);
    EXPECT_EQ(got.Text, put.Text);
    EXPECT_EQ(got.Last, put.Last);
  }
}

TEST(ScanRecord, ARecordCutShortGivesOnlyTheFieldsItHoldsWhole) {
  const TFields put{42, "230;240", -3};
  const std::string whole = RecordOf(put);
  ASSERT_EQ(whole.size(), 4u + 4u + 7u + 4u);
  for (std::size_t size = 0; size < whole.size(); ++size) {
    TFields got{0, "untouched", 0};
    const int read = FieldsRead(whole.substr(0, size), got);
    EXPECT_EQ(read, size < 4 ? 0 : size < 15 ? 1 : 2) << size << " bytes";
    EXPECT_EQ(got.First, read >= 1 ? 42 : 0) << size << " bytes";
    EXPECT_EQ(got.Text, read >= 2 ? "230;240" : "untouched") << size << " bytes";
    EXPECT_EQ(got.Last, 0) << size << " bytes";
  }
}

struct TLengthCase {
  const char* Name;
  std::int32_t Length; // of the text, as the record says
  std::size_t Bytes;   // that follow
  bool Read;
};

const TLengthCase LengthCases[] = {
    {"Zero", 0, 0, true},
    {"AsLongAsTheBytes", 3, 3, true},
    {"ShorterThanTheBytes", 2, 3, true},
    {"OneBeyondTheBytes", 4, 3, false},
    {"Negative", -1, 3, false},
    {"MostNegative", INT32_MIN, 3, false},
    {"Largest", INT32_MAX, 3, false},
};

class ScanRecordLength : public testing::TestWithParam<TLengthCase> {};

TEST_P(ScanRecordLength, ATextIsReadOnlyWhenItsBytesAreThere) {
  const TLengthCase& c = GetParam();
  TRecord record;
  record.Put(c.Length);
  const std::string bytes = record.Bytes() + std::string(c.Bytes, 'v');
  TRecordReader reader(bytes);
  std::string text = "untouched";
  EXPECT_EQ(reader.Get(text), c.Read);
  EXPECT_EQ(text, c.Read ? std::string(std::size_t(c.Length), 'v') : "untouched");
}

INSTANTIATE_TEST_SUITE_P(ScanRecord, ScanRecordLength, testing::ValuesIn(LengthCases),
                         [](const auto& info) { return std::string(info.param.Name); });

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
        TRecord record;
        record.Put(std::int32_t(i));
        record.Put(std::string(textSize, char('a' + i)));
        record.Put(std::int32_t(TasksRunHere));
        return record;
      },
      [&](std::size_t done, std::size_t started) { progress.emplace_back(done, started); });

  EXPECT_EQ(TasksRunHere, 0) << "a task ran in the parent";
  ASSERT_EQ(ends.size(), 3u);
  for (std::size_t i = 0; i < ends.size(); ++i) {
    EXPECT_TRUE(ends[i].Started);
    EXPECT_EQ(ends[i].ExitStatus, 0);
    EXPECT_EQ(ends[i].Signal, 0);
    TFields got;
    ASSERT_EQ(FieldsRead(ends[i].Record, got), 3)
        << "record " << i << ": " << ends[i].Record.size() << " bytes";
    EXPECT_EQ(got.First, std::int32_t(i));
    EXPECT_EQ(got.Text, std::string(textSize, char('a' + i)));
    EXPECT_EQ(got.Last, 1) << "each child starts from the parent's state";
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
        [](std::size_t i) -> TRecord {
          if (i == 0) throw std::runtime_error("a detection went wrong");
          TRecord record;
          record.Put(std::int32_t(7));
          return record;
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
  TFields got;
  EXPECT_EQ(FieldsRead(ends[1].Record, got), 1) << "the other child's record is lost";
  EXPECT_EQ(got.First, 7);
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
        TRecord record;
        if (i == 0) {
          pollfd ready{release[0], POLLIN, 0};
          record.Put(std::int32_t(poll(&ready, 1, 10000) == 1 ? 1 : 0));
        } else {
          record.Put(std::int32_t(2));
        }
        return record;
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
  TFields got;
  ASSERT_EQ(FieldsRead(ends[0].Record, got), 1);
  EXPECT_EQ(got.First, 1) << "the first task was never released";
}

// A child that dies is told apart from one that ended with its record.
TEST(ScanPool, AChildEndedByASignalIsReportedWithIt) {
  const std::vector<TTaskEnd> ends = RunEachInChild(
      2,
      [](std::size_t i) {
        if (i == 0) (void)raise(SIGKILL);
        TRecord record;
        record.Put(std::int32_t(5));
        return record;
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
