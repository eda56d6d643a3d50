/*
 * Tests TRIComm's field splitter, its opening of ports and devices, and its reads and flushes
 * against a simulated UPS. NextField is called first with the text and then with null to continue,
 * and each case is checked against a fixed table. The LinkOpen tests bind COMn names with
 * Serial::BindPort and time OpenPort and OpenDevice, expecting a successful open to wait about
 * 1000 ms while a failed one returns at once. LinkRead opens a port on a TSimPort set up with a
 * fault, then times ReadBlock, ReadOnce and FlushInput against it.
 */
#include "port_bindings.h"
#include "ricomm.h"
#include "sim_fixture.h"

#include <cerrno>
#include <string>

namespace {

struct TSplitCase {
  const char* Name;
  std::string Text;
  char Separator;
  std::vector<std::string> Fields;
};

// A trailing separator adds no empty field, yet a lone ";" yields one; fields are cut to 43
// characters and the text to 511, so 509 "a"s and ";" leave room for only the "b" of "bcd" (509 +
// 1 + 1 = 511).
const TSplitCase SplitCases[] = {
    {"AdjacentSeparators", "a;;b", ';', {"a", "", "b"}},
    {"TrailingSeparator", "a;b;", ';', {"a", "b"}},
    {"Empty", "", ';', {}},
    {"NoSeparator", "230", ';', {"230"}},
    {"OnlySeparator", ";", ';', {""}},
    {"LeadingSeparator", ";208;220", ';', {"", "208", "220"}},
    {"OtherSeparator", "1,2", ',', {"1", "2"}},
    {"LongFieldCutTo43", std::string(60, 'x') + ";y", ';', {std::string(43, 'x'), "y"}},
    {"LongTextCutTo511", std::string(600, 'z'), ';', {std::string(43, 'z')}},
    {"FieldBeyond511Dropped", std::string(509, 'a') + ";bcd", ';', {std::string(43, 'a'), "b"}},
};

class NextFieldSplit : public testing::TestWithParam<TSplitCase> {};

TEST_P(NextFieldSplit, YieldsFieldsThenNull) {
  const TSplitCase& c = GetParam();
  TRIComm link;
  std::vector<std::string> fields;
  // Each call after the first passes null to go on from where the last one stopped.
  for (char* field = link.NextField(c.Text.c_str(), c.Separator); field;
       field = link.NextField(nullptr, c.Separator)) {
    // Each field is returned as a pointer into the link's own Field buffer.
    ASSERT_EQ(field, link.Field);
    fields.emplace_back(field);
    // The cap stops a splitter that never returns null, instead of looping forever.
    ASSERT_LE(fields.size(), 600u) << "the splitter never ends";
  }
  EXPECT_EQ(fields, c.Fields);
  // Once the fields are used up, asking again must still give null.
  EXPECT_EQ(link.NextField(nullptr, c.Separator), nullptr) << "null is not final";
}

// The case's Name becomes the instantiated test's name.
INSTANTIATE_TEST_SUITE_P(Link, NextFieldSplit, testing::ValuesIn(SplitCases),
                         [](auto& I) { return std::string(I.param.Name); });

TEST(LinkOpen, MissingDeviceFailsAtOnce) {
  Serial::BindPort(5, "/dev/does-not-exist");
  TRIComm link;
  long long ms = ElapsedMs([&] { EXPECT_FALSE(link.OpenPort(5, 2400)); });
  EXPECT_LT(ms, 500) << "a failed open waited the 1000 ms for the line to settle";
  EXPECT_EQ(link.LastError(), Serial::OsFailure(ENOENT));
  // The COM5 binding is removed so it cannot carry over into later tests.
  Serial::UnbindPorts();
}

TEST(LinkOpen, HeldDeviceFailsAndSettleWaitFollowsASuccess) {
  TSimPort ups({});
  TRIComm first, second;
  long long ms = ElapsedMs([&] { ASSERT_TRUE(first.OpenPort(ups.Port(), 2400)); });
  // 995 rather than 1000 leaves a few milliseconds of slack for timer rounding.
  EXPECT_GE(ms, 995) << "the line was not given its 1000 ms to settle";
  EXPECT_LE(ms, 1500);
  ms = ElapsedMs([&] { EXPECT_FALSE(second.OpenPort(ups.Port(), 2400)); });
  EXPECT_LT(ms, 500) << "a failed open waited the 1000 ms for the line to settle";
  // The first link still holds the device, so the second open fails with EBUSY and skips the
  // settle wait.
  EXPECT_EQ(second.LastError(), Serial::OsFailure(EBUSY));
  first.ClosePort();
}

TEST(LinkOpen, RefusedLineSettingsReleaseTheDevice) {
  TSimPort ups({});
  TRIComm link, other;
  EXPECT_FALSE(link.OpenPort(ups.Port(), 2401)); // no such rate
  EXPECT_EQ(link.LastError(), Serial::LineFailure(Serial::TLineError::SettingsRefused));
  EXPECT_FALSE(link.Handle.IsOpen());
  // If the device was still held, this direct open of the same path would fail.
  EXPECT_TRUE(other.Handle.Open(ups.Sim().DevicePath())) << "the failed open kept the device";
}

TEST(LinkOpen, DeviceOpensByPathWithNoBindingMade) {
  Serial::UnbindPorts();
  TUpsSimulator sim({.Voltage = 230});
  std::string error;
  ASSERT_TRUE(sim.Start(error)) << error;
  // Checks that no COMn is bound to the simulator's path, so that OpenDevice below has to work by
  // path alone.
  for (int port = 1; port <= Serial::MaxBoundPort; ++port)
    ASSERT_NE(Serial::ResolvePort(port)->Path, sim.DevicePath()) << Serial::PortName(port);
  TRIComm link;
  long long ms = ElapsedMs([&] { ASSERT_TRUE(link.OpenDevice(sim.DevicePath(), 2400)); });
  EXPECT_TRUE(link.LastError().Ok());
  EXPECT_GE(ms, 995) << "the line was not given its 1000 ms to settle";
  EXPECT_LE(ms, 1500);
  // The line works at the UPS settings: a query goes out and its reply comes back.
  const TFrame query = QueryFrame(upPar);
  ASSERT_TRUE(link.WriteBlock(query.Bytes.data(), int(query.Length)));
  unsigned char header[7];
  int count = 7;
  ASSERT_TRUE(link.ReadBlock(header, count, 1000));
  EXPECT_EQ(std::string(header, header + 7), "~00D004");
  EXPECT_EQ(SentFrames(sim), std::vector<std::string>{HexBytes(FrameBytes(query))});
  link.ClosePort();
  for (int port = 1; port <= Serial::MaxBoundPort; ++port)
    EXPECT_NE(Serial::ResolvePort(port)->Path, sim.DevicePath())
        << "the open bound " << Serial::PortName(port);
}

TEST(LinkOpen, PortOpensTheDeviceItsBindingNames) {
  Serial::UnbindPorts();
  TUpsSimulator sim({});
  std::string error;
  ASSERT_TRUE(sim.Start(error)) << error;
  ASSERT_TRUE(Serial::BindPort(7, sim.DevicePath()));
  TRIComm link, other;
  ASSERT_TRUE(link.OpenPort(7, 2400)) << link.LastError();
  // EBUSY on the simulator's path shows that COM7 has opened that same device.
  EXPECT_FALSE(other.OpenDevice(sim.DevicePath(), 2400)) << "COM7 did not open the bound device";
  EXPECT_EQ(other.LastError(), Serial::OsFailure(EBUSY));
  link.ClosePort();
  // 0, -1 and one past MaxBoundPort are all out of range and must fail without the settle wait.
  for (int port : {0, -1, Serial::MaxBoundPort + 1}) {
    long long ms = ElapsedMs([&] { EXPECT_FALSE(link.OpenPort(port, 2400)) << port; });
    EXPECT_EQ(link.LastError(), Serial::LineFailure(Serial::TLineError::NoSuchPort)) << port;
    EXPECT_LT(ms, 500) << port;
  }
  Serial::UnbindPorts();
}

// An open link to a simulated UPS, after the settle wait.
class LinkRead : public testing::Test {
protected:
  void Open(TSimConfig config) {
    FUps = std::make_unique<TSimPort>(std::move(config));
    // An ASSERT here returns only from Open, so the calling test goes on even after a failed open.
    ASSERT_TRUE(Link.OpenPort(FUps->Port(), 2400));
  }
  void SendQuery(int protocol) {
    TFrame frame = QueryFrame(protocol);
    // The write's result is not checked here; the tests judge by what comes back.
    Link.WriteBlock(frame.Bytes.data(), int(frame.Length));
  }
  TUpsSimulator& Sim() { return FUps->Sim(); }

  std::unique_ptr<TSimPort> FUps;
  // Declared after FUps, so Link is destroyed before the simulated port.
  TRIComm Link;
};

TEST_F(LinkRead, GathersAReplyInPiecesWithoutTakingTheNextByte) {
  // The reply arrives as 3 bytes and then 4, 120 ms apart.
  Open({.Voltage = 230, .Fault = TSimFault::Split, .SplitSizes = {3, 4}, .SplitGapMs = 120});
  SendQuery(upPar);
  unsigned char header[7];
  int count = 7;
  ASSERT_TRUE(Link.ReadBlock(header, count, 1000));
  EXPECT_EQ(count, 7);
  EXPECT_EQ(std::string(header, header + 7), "~00D004");
  unsigned char body[4];
  count = 4;
  // The 4 body bytes must still be waiting, so the 7-byte read took no more than it asked for.
  ASSERT_TRUE(Link.ReadBlock(body, count, 1000)) << "the body was consumed with the header";
  EXPECT_EQ(std::string(body, body + 4), "00E6");
}

TEST_F(LinkRead, SilentLineDeadlines) {
  Open({.Fault = TSimFault::Silent});
  struct {
    int Count;
    long long ExpectedMs;
  } cases[] = {{7, 1050}, {4, 1000}, {0, 0}};
  for (auto c : cases) {
    // 0x55 marks the first byte, showing whether a failed read wrote to dest.
    unsigned char dest[8] = {0x55};
    int count = c.Count;
    bool ok = true;
    long long ms = ElapsedMs([&] { ok = Link.ReadBlock(dest, count, 1000); });
    EXPECT_EQ(ok, c.Count == 0) << c.Count << " bytes";
    // After a failure, count is set to 0 rather than left at what was asked for.
    EXPECT_EQ(count, 0) << c.Count << " bytes";
    EXPECT_EQ(dest[0], 0x55) << "dest was written on failure";
    // Never before the deadline's read calls have run out; some room after for a busy machine.
    EXPECT_GE(ms, c.ExpectedMs - 5) << c.Count << " bytes";
    EXPECT_LE(ms, c.ExpectedMs + 300) << c.Count << " bytes";
  }
}

TEST_F(LinkRead, ReadOnceAndFlushOnASilentLine) {
  Open({.Fault = TSimFault::Silent});
  unsigned char byte;
  int count = 1;
  EXPECT_FALSE(Link.ReadOnce(&byte, count));
  // A failed ReadOnce leaves count as it was passed in, unlike ReadBlock.
  EXPECT_EQ(count, 1);
  long long ms = ElapsedMs([&] { EXPECT_TRUE(Link.FlushInput()); });
  EXPECT_GE(ms, 45) << "the flush did not wait for 50 ms of silence";
  EXPECT_LE(ms, 500) << "a silent line was flushed for far longer than 50 ms";
}

TEST_F(LinkRead, FlushDiscardsAPendingReply) {
  Open({.Voltage = 230});
  SendQuery(upPar);
  // Waits until the simulator has replied, so the reply is really pending when the flush runs.
  ASSERT_TRUE(Sim().WaitForReplies(1, std::chrono::milliseconds(2000)));
  EXPECT_TRUE(Link.FlushInput());
  unsigned char bytes[16];
  int count = 16;
  EXPECT_FALSE(Link.ReadOnce(bytes, count)) << "the flush left bytes behind";
}

TEST_F(LinkRead, FlushIsBoundedOnEndlessNoise) {
  Open({.Fault = TSimFault::Noise});
  long long ms = ElapsedMs([&] { EXPECT_TRUE(Link.FlushInput()); });
  // Noise never falls silent, so the flush stops at its 1000 ms bound and still reports success.
  EXPECT_GE(ms, 995) << "the flush gave up before its 1000 ms bound";
  EXPECT_LE(ms, 1500);
}

TEST_F(LinkRead, HangUpEndsReadsAtOnceWithoutSpinning) {
  Open({.Fault = TSimFault::HangUp});
  SendQuery(upPar);
  const double cpuBefore = ProcessCpuMs();
  long long ms = ElapsedMs([&] {
    unsigned char header[7];
    int count = 7;
    EXPECT_FALSE(Link.ReadBlock(header, count, 1000));
    // Three bytes arrive before the hang-up, and ReadBlock reports them even though it fails.
    EXPECT_EQ(count, 3) << "the bytes before the hang-up were lost";
    for (int i = 0; i < 5; ++i) {
      count = 7;
      EXPECT_FALSE(Link.ReadBlock(header, count, 1000));
      EXPECT_EQ(count, 0);
      EXPECT_TRUE(Link.FlushInput());
    }
  });
  const double cpuMs = ProcessCpuMs() - cpuBefore;
  EXPECT_TRUE(Sim().HungUp());
  // Six reads, each allowed up to 1050 ms, plus 100 ms of slack, give 6400 ms at most.
  EXPECT_LT(ms, 6 * 1050 + 100);
  // CPU time must stay under a tenth of the wall time, measured against at least 100 ms, so that a
  // read loop spinning on the hung-up line would fail the test.
  EXPECT_LT(cpuMs, 0.1 * double(std::max<long long>(ms, 100))) << "wall " << ms << " ms";
  EXPECT_FALSE(Link.WriteBlock("~", 1)) << "a write to a hung-up device succeeded";
}

} // namespace
