// Replies that come late across the network, through a real ser2net on loopback and, where the
// network itself must be slow, a relay of the test's own that holds the bytes: a reply past its
// deadline is never read as another exchange's answer, under either scheme, and a slow link's
// round trip is waited for.
#include "delay_relay.h"
#include "detection.h"
#include "exchange.h"
#include "line_clock.h"
#include "line_trace.h"
#include "process_fixture.h"
#include "ricomm.h"
#include "ser2net_fixture.h"
#include "sim_fixture.h"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace {

std::uint16_t PortOf(const std::string& url) {
  return std::uint16_t(std::stoi(url.substr(url.rfind(':') + 1)));
}

const char* SchemeOf(bool rfc2217) {
  return rfc2217 ? "rfc2217" : "tcp";
}

const char* OutcomeName(TSetOutcome outcome) {
  switch (outcome) {
  case TSetOutcome::Accepted:
    return "accepted";
  case TSetOutcome::Refused:
    return "refused";
  case TSetOutcome::NoAnswer:
    return "no answer";
  }
  return "?";
}

// A PAR query whose reply comes after its deadline, then a setting on the same connection: the
// query's reply must not be read as the setting's answer, which would report the accepted
// setting as refused (byte 3 of "~00D004" is no "A").
struct TLateCase {
  const char* Name;
  bool Rfc2217;
  bool NetworkLate; // the network holds the reply (else the UPS answers late itself)
};

const TLateCase LateCases[] = {
    {"Rfc2217NetworkLate", true, true},
    {"RawTcpNetworkLate", false, true},
    {"RawTcpUpsLate", false, false},
};

class LateReply : public testing::TestWithParam<TLateCase> {};

TEST_P(LateReply, IsNeverTakenForTheSettingsAnswer) {
  const TLateCase& c = GetParam();
  TSimConfig sim{.Dialect = upPar};
  // Past the deadline, and early enough to come in the setting's wait; raw TCP's allowance on
  // loopback is the kernel's least retransmission time-out, 200 ms, however loaded the machine.
  if (!c.NetworkLate) sim.ReplyDelayMs = 1700;
  TSer2Net server({{sim, c.Rfc2217, c.Rfc2217 ? "9600n81" : "2400n81"}});
  TDelayRelay relay(PortOf(server.Url(0)), 0);
  ASSERT_NE(relay.Port(), 0);

  TRIComm link;
  ASSERT_TRUE(link.OpenDevice(relay.Url(SchemeOf(c.Rfc2217)), 2400)) << link.LastError();
  // The link measured the round trip of the relay without delay: a reply held 1500 ms more than
  // the link allows for comes after the deadline.
  if (c.NetworkLate) relay.SetDelays(link.Handle.ReplyAllowanceMs() + 1500, 0);
  EXPECT_FALSE(RunQuery(link, upPar)) << "the reply came in time after all";
  relay.SetDelays(0, 0);

  const std::optional<TFrame> set = SetFrame(upPar, 220);
  ASSERT_TRUE(set);
  const TSetOutcome outcome = RunSet(link, *set);
  EXPECT_NE(outcome, TSetOutcome::Refused) << "the query's reply was read as the answer";
  // Behind a late network only the setting's own answer is left to read; a UPS that answers
  // late may leave none in time, which is said as no answer.
  if (c.NetworkLate) {
    EXPECT_EQ(outcome, TSetOutcome::Accepted) << OutcomeName(outcome);
  }
  link.ClosePort();
  const std::vector<std::string> frames = SentFrames(server.Sim(0));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], HexBytes({set->Bytes.begin(), set->Bytes.begin() + set->Length}));
}

INSTANTIATE_TEST_SUITE_P(Net, LateReply, testing::ValuesIn(LateCases),
                         [](auto& I) { return std::string(I.param.Name); });

// Raw TCP, a PAR UPS, and a network that holds its reply 2700 ms and four of the line's
// allowances: the reply misses the PAR and HEX waits and comes in the second pass's SOV wait. Its
// body, four hex digits, is refused there as no SOV UPS's answer, so no repeat of the SOV query is
// needed to tell; the detection gives nothing rather than an SOV UPS.
TEST(SlowLink, RawTcpReplyThatAnotherDialectCouldReadIsConfirmedFirst) {
  TSer2Net server({{{.Dialect = upPar}, false, "2400n81"}});
  TDelayRelay relay(PortOf(server.Url(0)), 0);
  ASSERT_NE(relay.Port(), 0);
  TRIComm link;
  ASSERT_TRUE(link.OpenDevice(relay.Url("tcp"), 2400)) << link.LastError();
  relay.SetDelays(2700 + 4 * link.Handle.ReplyAllowanceMs(), 0);
  std::vector<int> asked;
  const std::optional<TQueryResult> reply =
      DetectUps(link, [&](int, int protocol) { asked.push_back(protocol); });
  EXPECT_FALSE(reply) << "found as " << ProtocolName(reply->Protocol);
  EXPECT_TRUE(link.StaleInputUnsure());
  EXPECT_EQ(asked, (std::vector<int>{upSov, upPar, upHex, upSov}));
  link.ClosePort();
}

// A detection and a setting across a 1200 ms round trip. Over RFC 2217 the link measures it
// from the server's answers and waits for it: the PAR UPS is found and takes the setting. Over
// raw TCP (1600 ms) nothing the relay does shows in the kernel's round trip, so the link cannot
// wait for it: the PAR reply lands in the HEX query's wait, and the detection stops there,
// saying so, rather than read any later reply.
TEST(SlowLink, Rfc2217WaitsForTheRoundTrip) {
  TSer2Net server({{{.Dialect = upPar}}});
  TDelayRelay relay(PortOf(server.Url(0)), 600);
  ASSERT_NE(relay.Port(), 0);
  const TProgramRun run =
      RunProgram(UPS_CLI_PATH, {"set", "220", "--yes", "--json", "--device", relay.Url("rfc2217")});
  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  const nlohmann::json report = nlohmann::json::parse(run.Out);
  EXPECT_EQ(report["dialect"], "PAR") << run.Out;
  const std::vector<std::string> frames = SentFrames(server.Sim(0));
  ASSERT_EQ(frames.size(), 3u) << "SOV, PAR and the setting";
}

// A silent UPS across a 60 ms round trip: the header's wait is a local line's (three 350 ms read
// calls) and the allowance for the way there and back after it, not one more whole read call that
// would take the wait some 250 ms past it.
TEST(SlowLink, TheWaitGrowsByTheAllowanceAndNoMore) {
  TSer2Net server({{{.Dialect = upPar}}});
  TDelayRelay relay(PortOf(server.Url(0)), 30);
  ASSERT_NE(relay.Port(), 0);
  TRIComm link;
  ASSERT_TRUE(link.OpenDevice(relay.Url("rfc2217"), 2400)) << link.LastError();
  const unsigned before = link.Handle.ReplyAllowanceMs();
  ASSERT_GE(before, 60u) << "the link did not measure the relay's round trip";
  char header[7];
  int count = 7;
  bool ok = true;
  const long long ms = ElapsedMs([&] { ok = link.ReadBlock(header, count, 1000); });
  const unsigned after = link.Handle.ReplyAllowanceMs();
  link.ClosePort();
  EXPECT_FALSE(ok);
  EXPECT_GE(ms, 1050 + std::min(before, after) - 20);
  EXPECT_LE(ms, 1050 + std::max(before, after) + 80);
}

TEST(SlowLink, RawTcpThatCannotTellStopsTheDetectionAndSaysWhy) {
  TSer2Net server({{{.Dialect = upPar}, false, "2400n81"}});
  TDelayRelay relay(PortOf(server.Url(0)), 800);
  ASSERT_NE(relay.Port(), 0);
  const TProgramRun run =
      RunProgram(UPS_CLI_PATH, {"detect", "--json", "--device", relay.Url("tcp")});
  EXPECT_EQ(run.ExitCode, 3) << run.Out << run.Err;
  const nlohmann::json report = nlohmann::json::parse(run.Out);
  ASSERT_TRUE(report["diagnosis"].is_object()) << run.Out;
  EXPECT_EQ(report["diagnosis"]["kind"], "late");
  const std::string message = report["diagnosis"]["message"];
  EXPECT_EQ(message.rfind("no UPS answered in time; the network's round trip is ", 0), 0u)
      << message;
  // Nothing was asked once the line could not tell: SOV, PAR, HEX, and no second pass.
  EXPECT_EQ(report["diagnosis"]["queries"].size(), 3u) << run.Out;
}

// An RFC 2217 server of the test's own, for one client: it agrees to the COM-PORT-OPTION and
// counts the purge requests; when it answers them, it puts the answer to the second one between
// "STALE" and "FRESH" in one write, as a server sends what it had read before the purge and
// then what the line gives after it.
class TPurgeServer {
public:
  explicit TPurgeServer(bool answers) : FAnswers(answers) {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListener, 1) != 0 ||
        getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ADD_FAILURE() << "cannot listen on loopback";
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TPurgeServer() {
    FStop = true;
    FThread.join();
    ::close(FListener);
  }
  std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(FPort); }
  int Purges() const { return FPurges; }

private:
  void Serve() {
    pollfd entry{FListener, POLLIN, 0};
    while (!FStop && poll(&entry, 1, 50) == 0) {
    }
    if (FStop) return;
    const int fd = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    const unsigned char agree[] = {0xFF, 0xFD, 0x2C};
    send(fd, agree, sizeof agree, MSG_NOSIGNAL);
    const std::string purge("\xFF\xFA\x2C\x0C", 4);
    std::string received;
    for (pollfd client{fd, POLLIN, 0}; !FStop;) {
      if (poll(&client, 1, 50) <= 0) continue;
      char bytes[256];
      const ssize_t got = read(fd, bytes, sizeof bytes);
      if (got <= 0) break;
      received.append(bytes, std::size_t(got));
      for (std::size_t at;
           (at = received.find(purge)) != std::string::npos && received.size() >= at + 7;) {
        const char value = received[at + 4];
        received.erase(0, at + 7);
        ++FPurges;
        if (!FAnswers) continue;
        const std::string answer = std::string("\xFF\xFA\x2C\x70", 4) + value + "\xFF\xF0";
        const std::string reply = FPurges == 2 ? "STALE" + answer + "FRESH" : answer;
        send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    ::close(fd);
  }

  bool FAnswers;
  int FListener = -1;
  int FPort = 0;
  std::atomic<int> FPurges{0};
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// The purge's answer ends the stale input where it falls, inside one segment; a server that never
// answered the open's purge is not asked for a mark it would not give.
TEST(StaleMark, EndsAtThePurgesAnswerAndOnlyWhereTheServerGivesOne) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "the server answers purges" : "the server answers no purge");
    TPurgeServer server(answers);
    TRIComm link;
    ASSERT_TRUE(link.OpenDevice(server.Url(), 2400)) << link.LastError();
    Serial::TLine::TStaleMark mark = Serial::TLine::TStaleMark::Local;
    ASSERT_TRUE(link.Handle.DiscardStale(Serial::NowMs() + 2000, mark));
    char fresh[6] = {};
    int count = 5;
    if (answers) {
      EXPECT_EQ(mark, Serial::TLine::TStaleMark::Marked);
      ASSERT_TRUE(link.ReadBlock(fresh, count, 1000)) << "got " << count << " bytes";
      EXPECT_STREQ(fresh, "FRESH");
    } else {
      EXPECT_EQ(mark, Serial::TLine::TStaleMark::Unmarked);
    }
    link.ClosePort();
    EXPECT_EQ(server.Purges(), answers ? 2 : 1);
  }
}

} // namespace
