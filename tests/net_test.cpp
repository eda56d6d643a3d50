// Network serial lines: the device names, and the link through a real ser2net on loopback to
// simulated UPSes, and through small servers of the test's own for the failures.
#include "exchange.h"
#include "line_clock.h"
#include "line_trace.h"
#include "network_line.h"
#include "network_words.h"
#include "open_failure.h"
#include "port_bindings.h"
#include "process_fixture.h"
#include "ricomm.h"
#include "ser2net_fixture.h"
#include "sim_fixture.h"
#include "temp_folder.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace {

// ---------------------------------------------------------------------------------------------
// The device names.

struct TNameCase {
  const char* Name;
  const char* Text;
  bool Valid;
  Serial::TNetworkKind Kind = Serial::TNetworkKind::Rfc2217;
  const char* Host = "";
  int Port = 0;
};

const TNameCase NameCases[] = {
    {"Rfc2217Name", "rfc2217://ups-room.example.net:3333", true, Serial::TNetworkKind::Rfc2217,
     "ups-room.example.net", 3333},
    {"TcpIpv4HighestPort", "tcp://192.168.1.20:65535", true, Serial::TNetworkKind::RawTcp,
     "192.168.1.20", 65535},
    {"Ipv6InBrackets", "rfc2217://[::1]:1", true, Serial::TNetworkKind::Rfc2217, "::1", 1},
    {"SchemeInUpperCase", "TCP://host:7", true, Serial::TNetworkKind::RawTcp, "host", 7},
    {"PortZero", "tcp://host:0", false},
    {"PortBeyondRange", "tcp://host:65536", false},
    {"PortWithSign", "tcp://host:+80", false},
    {"PortMissing", "tcp://host:", false},
    {"NoPort", "rfc2217://host", false},
    {"NoHost", "rfc2217://:3333", false},
    {"Ipv6WithoutBrackets", "rfc2217://::1:3333", false},
    {"BracketsNotClosed", "rfc2217://[::1:3333", false},
    {"BracketsHoldNoIpv6", "rfc2217://[host]:3333", false},
    {"PathAfterPort", "tcp://host:3333/ttyS0", false},
    {"UnderscoreInHost", "tcp://ups_room:3333", false},
    {"LabelEndsInHyphen", "tcp://ups-.room:3333", false},
    {"EmptyLabel", "tcp://ups..room:3333", false},
    {"DigitsThatAreNoIpv4", "tcp://999.1.1.1:3333", false},
    // Only dotted decimal is an IPv4 address: the forms the resolver would also take are not
    // names either.
    {"ShortenedIpv4", "rfc2217://127.1:40100", false},
    {"HexIpv4", "rfc2217://0x7f000001:40100", false},
    {"HexIpv4InParts", "tcp://0x7f.0x1:40100", false},
    {"HexLookingName", "tcp://0x7g:3333", true, Serial::TNetworkKind::RawTcp, "0x7g", 3333},
    {"NameBeginningInADigit", "tcp://3com.example:3333", true, Serial::TNetworkKind::RawTcp,
     "3com.example", 3333},
    {"BlankInHost", "tcp://ups room:3333", false},
    {"OtherScheme", "telnet://host:23", false},
};

class NetName : public testing::TestWithParam<TNameCase> {};

TEST_P(NetName, ReadsOnlyAStrictUrl) {
  const TNameCase& c = GetParam();
  EXPECT_TRUE(Serial::IsNetworkName(c.Text));
  const Serial::TNetworkParse parsed = Serial::ParseNetworkAddress(c.Text);
  ASSERT_EQ(parsed.Address.has_value(), c.Valid)
      << c.Text << ": " << Serial::NetworkNameProblemText(parsed);
  if (!c.Valid) {
    EXPECT_NE(parsed.Problem, Serial::TNetworkNameProblem::None);
    EXPECT_FALSE(Serial::NetworkNameProblemText(parsed).empty());
    // A name that does not read is no more a device to open than a binding to keep.
    Serial::TPort port;
    EXPECT_FALSE(port.Open(c.Text));
    EXPECT_EQ(port.LastError(), Serial::LineFailure(Serial::TLineError::NetworkName));
    EXPECT_TRUE(Serial::UnwritablePath(c.Text).has_value());
    return;
  }
  EXPECT_EQ(parsed.Address->Kind, c.Kind);
  EXPECT_EQ(parsed.Address->Host, c.Host);
  EXPECT_EQ(parsed.Address->Port, c.Port);
  EXPECT_FALSE(Serial::UnwritablePath(c.Text).has_value());
}

INSTANTIATE_TEST_SUITE_P(Net, NetName, testing::ValuesIn(NameCases),
                         [](auto& I) { return std::string(I.param.Name); });

// A name that does not read says which of its rules it breaks, and the words name the part at
// fault.
struct TReasonCase {
  const char* Text;
  Serial::TNetworkNameProblem Problem;
  const char* Says;
};

TEST(NetName, SaysWhichRuleANameBreaks) {
  using enum Serial::TNetworkNameProblem;
  const TReasonCase cases[] = {
      {"rfc2217://127.0.0.1:3333/x", TextAfterPort, "nothing may follow the port"},
      {"tcp://host:3333?ca=x", PlainParameters,
       "only the TLS names rfc2217+tls:// and tcp+tls:// take parameters after a '?'"},
      {"rfc2217+tls://host:3333/x?ca=y", TextAfterPort, "nothing may follow the port"},
      {"rfc2217://[::1]:3333#top", TextAfterPort, "nothing may follow the port"},
      {"rfc2217://127.0.0.1:99999", PortOutOfRange,
       "its port 99999 is not in the range 1 to 65535"},
      {"tcp://host:0", PortOutOfRange, "its port 0 is not in the range 1 to 65535"},
      // So many digits that no integer holds them: still a port out of range.
      {"tcp://host:184467440737095516160001", PortOutOfRange,
       "its port 184467440737095516160001 is not in the range 1 to 65535"},
      // The port is read before what follows it.
      {"tcp://host:99999/x", PortOutOfRange, "its port 99999 is not in the range 1 to 65535"},
      {"tcp://host:+80", BadPort, "its port +80 is not a number"},
      {"tcp://host:33a", BadPort, "its port 33a is not a number"},
      {"tcp://host:/x", PortEmpty, "it gives no port after the ':'"},
      {"rfc2217://host", NoPort, "it gives no ':' and port"},
      {"rfc2217://[::1]/x", NoPortAfterHost, "no ':' and port follow the host"},
      {"tcp://999.1.1.1:3333", BadIpv4, "the host 999.1.1.1 is not an IPv4 address"},
      {"telnet://host:23", NoScheme,
       "it begins with none of rfc2217://, tcp://, rfc2217+tls:// and tcp+tls://"},
  };
  for (const TReasonCase& c : cases) {
    const Serial::TNetworkParse parsed = Serial::ParseNetworkAddress(c.Text);
    EXPECT_FALSE(parsed.Address) << c.Text;
    EXPECT_EQ(parsed.Problem, c.Problem) << c.Text;
    EXPECT_EQ(Serial::NetworkNameProblemText(parsed), c.Says) << c.Text;
  }
}

TEST(NetName, BindingsFileTakesAUrlAndNamesOneThatDoesNotRead) {
  const Serial::TBindingsFile file = Serial::ParseBindings(
      "COM1 = rfc2217://[fe80::2]:3333\nCOM2 = tcp://console-7:4001\nCOM3 = tcp://host\n",
      "ports.conf");
  ASSERT_EQ(file.Bindings.size(), 2u);
  EXPECT_EQ(file.Bindings[0].Path, "rfc2217://[fe80::2]:3333");
  EXPECT_EQ(file.Bindings[1].Path, "tcp://console-7:4001");
  ASSERT_EQ(file.Problems.size(), 1u);
  EXPECT_EQ(file.Problems[0].Line, 3);
  EXPECT_EQ(file.Problems[0].What,
            "the device 'tcp://host' is not a valid network device name: it gives no ':' and port")
      << file.Problems[0].What;
}

TEST(NetName, BindTakesAUrlWithoutForceAndPortsDescribesIt) {
  TTempFolder config;
  const TSpawnOptions options{.Env = {"XDG_CONFIG_HOME=" + config.Path()}};
  const TProgramRun bind =
      RunProgramWith(UPS_CLI_PATH, {"bind", "COM3", "rfc2217://ups-room:3333"}, options);
  ASSERT_EQ(bind.ExitCode, 0) << bind.Err;
  EXPECT_EQ(ReadText(config / "ups-output/ports.conf"), "COM3 = rfc2217://ups-room:3333\n");
  // A name that does not read is a usage error wherever a device is taken, told by the name and
  // what is wrong with it.
  for (const auto& [args, says] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"bind", "COM4", "tcp://ups-room"},
            "tcp://ups-room is not a valid network device name: it gives no ':' and port\n"},
           {{"bind", "COM3", "rfc2217://127.0.0.1:99999"},
            "rfc2217://127.0.0.1:99999 is not a valid network device name: its port 99999 is not "
            "in the range 1 to 65535\n"},
           {{"detect", "--device", "rfc2217://127.0.0.1:3333/x"},
            "rfc2217://127.0.0.1:3333/x is not a valid network device name: nothing may follow "
            "the port\n"}}) {
    const TProgramRun bad = RunProgramWith(UPS_CLI_PATH, args, options);
    EXPECT_EQ(bad.ExitCode, 2) << args[0];
    EXPECT_NE(bad.Err.find(says), std::string::npos) << bad.Err;
  }

  const TProgramRun ports = RunProgramWith(UPS_CLI_PATH, {"ports"}, options);
  ASSERT_EQ(ports.ExitCode, 0) << ports.Err;
  const std::size_t line = ports.Out.find("COM3");
  ASSERT_NE(line, std::string::npos) << ports.Out;
  const std::string row = ports.Out.substr(line, ports.Out.find('\n', line) - line);
  EXPECT_NE(row.find("rfc2217://ups-room:3333"), std::string::npos) << row;
  EXPECT_NE(row.find("RFC 2217 server at ups-room:3333, the line set by this program"),
            std::string::npos)
      << row;
  const TProgramRun json = RunProgramWith(UPS_CLI_PATH, {"ports", "--json"}, options);
  const nlohmann::json report = nlohmann::json::parse(json.Out);
  for (const auto& entry : report["entries"])
    if (entry["port"] == "COM3") {
      EXPECT_EQ(entry["network"], nlohmann::json({{"kind", "rfc2217"},
                                                  {"host", "ups-room"},
                                                  {"port", 3333},
                                                  {"tls", false},
                                                  {"line_set_by", "program"}}));
    } else {
      EXPECT_TRUE(entry["network"].is_null()) << entry.dump();
    }
}

// ---------------------------------------------------------------------------------------------
// Through ser2net: one server for the suite, with the three dialects, an echoing line and a raw
// TCP line behind it. The RFC 2217 lines' connectors are at 9600 baud, so a line found at 2400
// was set so on this program's request.

enum TLineIndex : std::size_t { LineSov, LinePar, LineHex, LineEcho, LineRaw, LineCount };

class NetSer2Net : public testing::Test {
protected:
  static void SetUpTestSuite() {
    TSimConfig echo;
    echo.Fault = TSimFault::Echo;
    Server = new TSer2Net({{{.Dialect = upSov}},
                           {{.Dialect = upPar}},
                           {{.Dialect = upHex}},
                           {echo},
                           {{.Dialect = upPar}, false, "2400n81"}});
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }
  void SetUp() override {
    for (std::size_t i = 0; i < LineCount; ++i)
      Server->Sim(i).ClearEvents();
  }
  static TSer2Net* Server;
};
TSer2Net* NetSer2Net::Server = nullptr;

TProgramRun RunCli(std::vector<std::string> args) {
  return RunProgram(UPS_CLI_PATH, std::move(args));
}

std::vector<std::string> FramesUpTo(int dialect) {
  std::vector<std::string> frames;
  for (int protocol : {upSov, upPar, upHex}) {
    const TFrame query = QueryFrame(protocol);
    frames.push_back(HexBytes({query.Bytes.begin(), query.Bytes.begin() + query.Length}));
    if (protocol == dialect) break;
  }
  return frames;
}

struct TDialectCase {
  const char* Name;
  TLineIndex Line;
  int Dialect;
};

const TDialectCase DialectCases[] = {
    {"Sov", LineSov, upSov},
    {"Par", LinePar, upPar},
    {"Hex", LineHex, upHex},
};

class NetDialect : public NetSer2Net, public testing::WithParamInterface<TDialectCase> {};

TEST_P(NetDialect, DetectsAndSetsByteExact) {
  const TDialectCase& c = GetParam();
  const std::string& url = Server->Url(c.Line);
  const TProgramRun run = RunCli({"set", "220", "--yes", "--device", url});
  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  EXPECT_NE(run.Out.find(std::string(ProtocolName(c.Dialect)) + " dialect"), std::string::npos)
      << run.Out;
  std::vector<std::string> expected = FramesUpTo(c.Dialect);
  const std::optional<TFrame> set = SetFrame(c.Dialect, 220);
  ASSERT_TRUE(set);
  expected.push_back(HexBytes({set->Bytes.begin(), set->Bytes.begin() + set->Length}));
  EXPECT_EQ(SentFrames(Server->Sim(c.Line)), expected);
}

INSTANTIATE_TEST_SUITE_P(Net, NetDialect, testing::ValuesIn(DialectCases),
                         [](auto& I) { return std::string(I.param.Name); });

// What a port tells its taps of the line.
class TNoteTap : public Serial::TPortTap {
public:
  void LineNote(const std::string& text) override { Notes.push_back(text); }
  std::vector<std::string> Notes;
};

TEST_F(NetSer2Net, OpenSetsTheServersLineAndTellsWhatItConfirmed) {
  TRIComm link;
  TNoteTap tap;
  link.Handle.AddTap(&tap);
  const long long ms = ElapsedMs(
      [&] { ASSERT_TRUE(link.OpenDevice(Server->Url(LinePar), 2400)) << link.LastError(); });
  // The DTR and RTS requests go unanswered behind a pseudo-terminal: their answers are awaited
  // during the settle wait, not after it.
  EXPECT_GE(ms, RICommSettleMs - 20);
  EXPECT_LT(ms, RICommSettleMs + 500);

  const std::optional<termios> line = Server->Sim(LinePar).LineSettings();
  ASSERT_TRUE(line);
  EXPECT_EQ(cfgetospeed(&*line), B2400);
  EXPECT_EQ(cfgetispeed(&*line), B2400);
  EXPECT_EQ(line->c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(line->c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(line->c_iflag & (IXON | IXOFF), 0u);
  link.ClosePort();
  link.Handle.RemoveTap(&tap);

  ASSERT_EQ(tap.Notes.size(), 1u);
  EXPECT_EQ(tap.Notes[0], "RFC 2217: the server confirmed 2400 baud, 8 data bits, no parity, 1 "
                          "stop bit, no flow control, purge; not confirmed: DTR low, RTS high");
}

TEST_F(NetSer2Net, IacBytesPassBothWaysAsTheyAre) {
  TRIComm link;
  ASSERT_TRUE(link.OpenDevice(Server->Url(LineEcho), 2400));
  const unsigned char bytes[] = {0xFF, 0x7E, 0xFF, 0xFF, 0x00, 0xFA, 0xFF, 0xF0, 0xFF};
  ASSERT_TRUE(link.WriteBlock(bytes, sizeof bytes));
  unsigned char back[sizeof bytes] = {};
  int count = sizeof back;
  ASSERT_TRUE(link.ReadBlock(back, count, 1000)) << "got " << count << " bytes";
  EXPECT_EQ(HexBytes({back, back + sizeof back}), HexBytes({bytes, bytes + sizeof bytes}));
  EXPECT_EQ(Server->Sim(LineEcho).BytesReceived(), sizeof bytes)
      << "an IAC reached the line doubled";
}

TEST_F(NetSer2Net, SecondClientIsToldTheLineIsInUse) {
  TRIComm first;
  ASSERT_TRUE(first.OpenDevice(Server->Url(LinePar), 2400));
  TProgramRun run;
  const long long ms = ElapsedMs([&] {
    run = RunCli({"detect", "--device", Server->Url(LinePar)});
  });
  EXPECT_EQ(run.ExitCode, 4) << run.Err;
  const std::string server = Server->Url(LinePar).substr(std::string("rfc2217://").size());
  EXPECT_NE(run.Err.find("in use by another client of " + server), std::string::npos) << run.Err;
  EXPECT_LT(ms, 2000);
  // The first client's line is unharmed.
  const TFrame query = QueryFrame(upPar);
  ASSERT_TRUE(first.WriteBlock(query.Bytes.data(), int(query.Length)));
  EXPECT_TRUE(Server->Sim(LinePar).WaitForReplies(1, std::chrono::milliseconds(1000)));
}

TEST_F(NetSer2Net, RawTcpFindsTheUpsAndSaysTheLineIsTheServers) {
  const TProgramRun run = RunCli({"detect", "--trace", "--device", Server->Url(LineRaw)});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Out.find("PAR dialect"), std::string::npos) << run.Out;
  const std::string header = run.Err.substr(0, run.Err.find('\n'));
  EXPECT_NE(header.find("# " + Server->Url(LineRaw) + " opened at "), std::string::npos) << header;
  EXPECT_NE(header.find("; raw TCP: the line settings are the server's"), std::string::npos)
      << header;
}

TEST_F(NetSer2Net, TraceShowsTheSerialBytesOnly) {
  const TProgramRun run = RunCli({"detect", "--trace", "--device", Server->Url(LineSov)});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const std::string header = run.Err.substr(0, run.Err.find('\n'));
  EXPECT_NE(header.find("; RFC 2217: the server confirmed 2400 baud"), std::string::npos) << header;
  // The negotiation never shows: the first line after the header is the first query.
  const TFrame query = QueryFrame(upSov);
  const std::string first =
      run.Err.substr(header.size() + 1, run.Err.find('\n', header.size() + 1) - header.size() - 1);
  EXPECT_NE(first.find(" tx   " +
                       HexBytes({query.Bytes.begin(), query.Bytes.begin() + query.Length}) + "  |"),
            std::string::npos)
      << run.Err;
  EXPECT_EQ(run.Err.find("FF FA 2C"), std::string::npos) << run.Err;
}

TEST_F(NetSer2Net, ScanFindsNetworkAndLocalUpsesSideBySide) {
  TSimPort local({.Dialect = upHex});
  const TProgramRun run =
      RunCli({"scan", Server->Url(LinePar), local.Sim().DevicePath(), Server->Url(LineRaw)});
  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  const std::string server = Server->Url(LinePar).substr(std::string("rfc2217://").size());
  const std::string raw = Server->Url(LineRaw).substr(std::string("tcp://").size());
  for (const std::string& line :
       {Server->Url(LinePar) + " (RFC 2217 server at " + server +
            ", the line set by this program): UPS found, PAR dialect",
        local.Sim().DevicePath() + ": UPS found, HEX dialect",
        Server->Url(LineRaw) + " (raw TCP at " + raw +
            ", the line settings are the server's): UPS found, PAR dialect"})
    EXPECT_NE(run.Out.find(line), std::string::npos) << "no line " << line << " in\n" << run.Out;
}

TEST(NetServerEnds, MidExchangeIsADeviceThatWentAway) {
  TSer2Net server({{{.Dialect = upHex}}});
  TProgramRun run;
  const long long ms = ElapsedMs([&] {
    run = RunProgramWith(UPS_CLI_PATH, {"detect", "--device", server.Url(0)},
                         {.WhileRunning = [&](pid_t) {
                           // Ended once the first query has reached the UPS.
                           EXPECT_TRUE(server.Sim(0).WaitForFrames(1, std::chrono::seconds(3)));
                           server.Stop();
                         }});
  });
  EXPECT_EQ(run.ExitCode, 4) << run.Out << run.Err;
  EXPECT_NE(run.Err.find("The connection to 127.0.0.1:"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("was lost during the detection"), std::string::npos) << run.Err;
  EXPECT_LT(ms, 2500) << "the lost connection was not noticed at once";
}

// ---------------------------------------------------------------------------------------------
// Servers that fail us, played by the test on loopback.

// A listening socket on a free loopback port, with a thread that serves each connection as
// serve says (the connected socket, closed after it returns).
class TTestServer {
public:
  explicit TTestServer(const std::function<void(int)>& serve, int backlog = 4)
      : FListener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(FListener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(FListener.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ADD_FAILURE() << "cannot bind a loopback port";
    FPort = ntohs(address.sin_port);
    if (!serve) return; // bound, not listening: every connection is refused
    listen(FListener.Get(), backlog);
    if (backlog == 0) return; // listening, never accepting
    FThread = std::thread([this, serve] {
      pollfd entry{FListener.Get(), POLLIN, 0};
      while (!FStop && poll(&entry, 1, 50) >= 0) {
        if (!(entry.revents & POLLIN)) continue;
        TOwnedFd client(accept4(FListener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client.Get() >= 0) serve(client.Get());
      }
    });
  }
  ~TTestServer() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
  }
  int Port() const { return FPort; }
  int Listener() const { return FListener.Get(); }

private:
  TOwnedFd FListener;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// Reads what the client sends for ms milliseconds, or until it closes.
void Drain(int fd, int ms) {
  pollfd entry{fd, POLLIN, 0};
  char bytes[256];
  while (poll(&entry, 1, ms) > 0 && read(fd, bytes, sizeof bytes) > 0) {
  }
}

void Send(int fd, std::initializer_list<unsigned char> bytes) {
  const std::vector<unsigned char> data(bytes);
  EXPECT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
}

// Reads what the client sends until it holds text; false when the client stops first.
bool ReadUntil(int fd, const std::string& text) {
  std::string received;
  pollfd entry{fd, POLLIN, 0};
  char bytes[256];
  while (received.find(text) == std::string::npos) {
    if (poll(&entry, 1, 3000) <= 0) return false;
    const ssize_t got = read(fd, bytes, sizeof bytes);
    if (got <= 0) return false;
    received.append(bytes, std::size_t(got));
  }
  return true;
}

// Closes the sending side (what was sent still arrives, then the end), and reads what the client
// sends until it closes.
void HalfClose(int fd) {
  shutdown(fd, SHUT_WR);
  Drain(fd, 3000);
}

// Agrees to the COM-PORT-OPTION and answers SET-BAUDRATE with 9600, whatever was asked.
void AnswerAnotherSpeed(int fd) {
  Send(fd, {0xFF, 0xFD, 0x2C});
  const std::string setBaud = "\xFF\xFA\x2C\x01";
  std::string received;
  pollfd entry{fd, POLLIN, 0};
  char bytes[256];
  while (received.find(setBaud) == std::string::npos && poll(&entry, 1, 1500) > 0) {
    const ssize_t got = read(fd, bytes, sizeof bytes);
    if (got <= 0) return;
    received.append(bytes, std::size_t(got));
  }
  Send(fd, {0xFF, 0xFA, 0x2C, 101, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0});
  Drain(fd, 1500);
}

// The close waits until the server has ended its side too, so that a server that serves one
// client at a time is ready for the next once the program is done: a server that ends 300 ms
// after this side is waited for, one that does not end is given up on after NetworkCloseMs and
// twice the line's allowance.
TEST(NetClose, WaitsForTheServersEndWithinItsBound) {
  for (const bool serverEnds : {true, false}) {
    SCOPED_TRACE(serverEnds ? "the server ends 300 ms after the client" : "the server holds on");
    TTestServer server([&](int fd) {
      Drain(fd, 5000); // until the client has ended its side
      std::this_thread::sleep_for(std::chrono::milliseconds(serverEnds ? 300 : 1500));
    });
    Serial::TPort port;
    ASSERT_TRUE(port.Open("tcp://127.0.0.1:" + std::to_string(server.Port())))
        << int(port.LastError().Error);
    const long long bound = Serial::NetworkCloseMs + 2 * port.ReplyAllowanceMs();
    const long long ms = ElapsedMs([&] { port.Close(); });
    if (serverEnds) {
      EXPECT_GE(ms, 280);
      EXPECT_LE(ms, 450);
    } else {
      EXPECT_GE(ms, bound - 20);
      EXPECT_LE(ms, bound + 200);
    }
  }
}

struct TFailureCase {
  const char* Name;
  enum {
    Refusing,
    RefusingByName,
    Mute,
    RefusesOption,
    DropsAtOnce,
    ClosesAfterAgreeing,
    ClosesAfterAFlood,
    AnotherSpeed,
    NeverAccepts,
    NoSuchHost
  } Server;
  Serial::TLineStatus Error;
  long long MinMs;
  long long MaxMs;
  const char* Told; // in the message of ups-output-cli and the window's details
};

const TFailureCase FailureCases[] = {
    {"ConnectionRefused", TFailureCase::Refusing, Serial::OsFailure(ECONNREFUSED), 0, 500,
     "Nothing listens at 127.0.0.1:"},
    // A name is resolved, and each of its addresses tried: localhost may give ::1 first.
    {"ConnectionRefusedByName", TFailureCase::RefusingByName, Serial::OsFailure(ECONNREFUSED), 0,
     500, "Nothing listens at localhost:"},
    {"NoNegotiation", TFailureCase::Mute, Serial::LineFailure(Serial::TLineError::NotRfc2217),
     Serial::NetworkNegotiationMs - 50, Serial::NetworkNegotiationMs + 1000,
     "does not speak RFC 2217"},
    {"OptionRefused", TFailureCase::RefusesOption,
     Serial::LineFailure(Serial::TLineError::NotRfc2217), 0, 500,
     "If the server sets the line itself, give tcp://127.0.0.1:"},
    {"DroppedAtOnce", TFailureCase::DropsAtOnce,
     Serial::LineFailure(Serial::TLineError::ServerDropped), 0, 500,
     "in use by another client of 127.0.0.1:"},
    // A server that served this client and then closed is not told as one serving another.
    {"ClosedAfterAgreeing", TFailureCase::ClosesAfterAgreeing,
     Serial::LineFailure(Serial::TLineError::ServerClosed), 0, 1500,
     "closed the connection while the line was being set up, after it had begun to serve"},
    {"ClosedAfterAFlood", TFailureCase::ClosesAfterAFlood,
     Serial::LineFailure(Serial::TLineError::ServerClosed), 0, 1500,
     "closed the connection while the line was being set up, after it had begun to serve"},
    {"SpeedAnsweredOtherwise", TFailureCase::AnotherSpeed,
     Serial::LineFailure(Serial::TLineError::SettingsRefused), 0, 500,
     "refused the line settings 2400 baud"},
    {"ConnectTimesOut", TFailureCase::NeverAccepts,
     Serial::LineFailure(Serial::TLineError::TimedOut), Serial::NetworkConnectMs - 50,
     Serial::NetworkConnectMs + 1000, "does not answer: no connection within 3 seconds"},
    {"NameDoesNotResolve", TFailureCase::NoSuchHost,
     Serial::LineFailure(Serial::TLineError::UnknownHost), 0, Serial::NetworkConnectMs + 500,
     "does not resolve"},
};

class NetFailure : public testing::TestWithParam<TFailureCase> {};

TEST_P(NetFailure, IsToldInBoundedTime) {
  const TFailureCase& c = GetParam();
  std::function<void(int)> serve;
  int backlog = 4;
  switch (c.Server) {
  case TFailureCase::Refusing:
  case TFailureCase::RefusingByName:
  case TFailureCase::NoSuchHost:
    break;
  case TFailureCase::Mute:
    serve = [](int fd) { Drain(fd, 4000); };
    break;
  case TFailureCase::RefusesOption:
    serve = [](int fd) {
      Send(fd, {0xFF, 0xFE, 0x2C});
      Drain(fd, 1000);
    };
    break;
  case TFailureCase::DropsAtOnce:
    serve = [](int fd) {
      const char text[] = "Port already in use\r\n";
      EXPECT_GT(write(fd, text, sizeof text - 1), 0);
    };
    break;
  case TFailureCase::ClosesAfterAgreeing:
    serve = [](int fd) {
      Send(fd, {0xFF, 0xFD, 0x2C});
      EXPECT_TRUE(ReadUntil(fd, "\xFF\xFA\x2C\x01")) << "no SET-BAUDRATE";
      HalfClose(fd);
    };
    break;
  case TFailureCase::ClosesAfterAFlood:
    serve = [](int fd) {
      // The client's own requests first, so that the end comes after the data.
      EXPECT_TRUE(ReadUntil(fd, "\xFF\xFD\x03")) << "no DO SUPPRESS-GO-AHEAD";
      const std::string flood(8192, 'x');
      EXPECT_EQ(write(fd, flood.data(), flood.size()), ssize_t(flood.size()));
      HalfClose(fd);
    };
    break;
  case TFailureCase::AnotherSpeed:
    serve = AnswerAnotherSpeed;
    break;
  case TFailureCase::NeverAccepts:
    serve = [](int) {};
    backlog = 0;
    break;
  }
  TTestServer server(serve, backlog);
  // A listener that accepts nothing takes one connection into its queue, and drops the
  // handshakes of any more.
  std::optional<TOwnedFd> filler;
  if (backlog == 0) {
    filler.emplace(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(server.Port()));
    ASSERT_EQ(connect(filler->Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  const std::string port = std::to_string(server.Port());
  const std::string url =
      c.Server == TFailureCase::NoSuchHost       ? "rfc2217://no-such-host.invalid:3333"
      : c.Server == TFailureCase::RefusingByName ? "rfc2217://localhost:" + port
                                                 : "rfc2217://127.0.0.1:" + port;
  TRIComm link;
  const long long ms = ElapsedMs([&] { EXPECT_FALSE(link.OpenDevice(url, 2400)); });
  EXPECT_EQ(link.LastError(), c.Error);
  EXPECT_GE(ms, c.MinMs);
  EXPECT_LT(ms, c.MaxMs);
  EXPECT_FALSE(link.Handle.IsOpen());
  const std::string told = OpenFailure(url, link.LastError());
  EXPECT_NE(told.find(c.Told), std::string::npos) << told;
}

INSTANTIATE_TEST_SUITE_P(Net, NetFailure, testing::ValuesIn(FailureCases),
                         [](auto& I) { return std::string(I.param.Name); });

// A name server that never answers: the name did not resolve in time, which is no server that
// does not answer. The program runs in a mount namespace of its own, where /etc/resolv.conf names
// a loopback address at which a socket reads and never replies.
TEST(NetOpen, NameServerThatNeverAnswersIsToldAsALookupInTime) {
  if (geteuid() != 0) {
    if (std::getenv("CI")) FAIL() << "CI runs the tests as root";
    GTEST_SKIP() << "a mount namespace of its own needs root";
  }
  const TOwnedFd nameServer(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(0x7F00354D); // 127.0.53.77
  ASSERT_EQ(bind(nameServer.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  const TTempFolder folder;
  const std::string conf =
      folder.Write("resolv.conf", "nameserver 127.0.53.77\noptions timeout:30 attempts:1\n");
  const std::string url = "rfc2217://ups.example:7001";
  TProgramRun run;
  const long long ms = ElapsedMs([&] {
    run = RunProgram("/usr/bin/unshare",
                     {"--mount", "--propagation", "private", "/bin/sh", "-c",
                      "mount --bind \"$0\" /etc/resolv.conf && exec \"$1\" detect --device \"$2\"",
                      conf, UPS_CLI_PATH, url});
  });
  EXPECT_EQ(run.ExitCode, 4) << run.Err;
  EXPECT_NE(run.Err.find("The host name ups.example of " + url +
                         " did not resolve within 3 "
                         "seconds: the name server does not answer."),
            std::string::npos)
      << run.Err;
  EXPECT_EQ(run.Err.find("firewall"), std::string::npos) << run.Err;
  EXPECT_GE(ms, Serial::NetworkConnectMs - 50);
  EXPECT_LT(ms, Serial::NetworkConnectMs + 1500);
  char query[512];
  EXPECT_GT(recv(nameServer.Get(), query, sizeof query, MSG_DONTWAIT), 0)
      << "the name server was never asked";
}

// The COM-PORT-OPTION commands in a client's bytes, each as its command and first value byte.
std::vector<std::pair<int, int>> ComPortCommands(const std::string& bytes) {
  std::vector<std::pair<int, int>> commands;
  const std::string start = "\xFF\xFA\x2C";
  for (std::size_t at = bytes.find(start); at != std::string::npos;
       at = bytes.find(start, at + 1)) {
    if (at + 4 >= bytes.size()) break;
    // SET-BAUDRATE carries four bytes, most significant first: its last is told.
    const std::size_t value = bytes[at + 3] == 1 ? at + 7 : at + 4;
    if (value >= bytes.size()) break;
    commands.emplace_back(static_cast<unsigned char>(bytes[at + 3]),
                          static_cast<unsigned char>(bytes[value]));
  }
  return commands;
}

TEST(NetOpen, AsksForTheLineInTheLinksOrder) {
  // The line settings and no flow control, the purge, DTR low, RTS high; the server answers
  // none, so the open waits out the settings' confirmation and the settle.
  std::string received;
  {
    TTestServer server([&received](int fd) {
      Send(fd, {0xFF, 0xFD, 0x2C});
      pollfd entry{fd, POLLIN, 0};
      char bytes[256];
      ssize_t got = 0;
      while (poll(&entry, 1, 5000) > 0 && (got = read(fd, bytes, sizeof bytes)) > 0)
        received.append(bytes, std::size_t(got));
    });
    TRIComm link;
    ASSERT_TRUE(link.OpenDevice("rfc2217://127.0.0.1:" + std::to_string(server.Port()), 2400))
        << link.LastError();
    link.ClosePort();
  }
  const std::vector<std::pair<int, int>> expected = {{1, 0x60}, {2, 8},  {3, 1}, {4, 1},
                                                     {5, 1},    {12, 3}, {5, 9}, {5, 11}};
  EXPECT_EQ(ComPortCommands(received), expected);
}

// ---------------------------------------------------------------------------------------------
// Servers that send without a pause and never read: every wait of the open and the detection
// still ends at its deadline.

// How long a hostile server keeps at it before it gives up, well past every bound tested.
constexpr std::int64_t HostileCapMs = 15000;

// Sends start, then again over and over (up to total bytes, 0: without end), never reading,
// until the client goes away or HostileCapMs pass; then waits for the client to go.
void Flood(int fd, const std::string& start, const std::string& again, std::size_t total = 0) {
  const std::int64_t cap = Serial::NowMs() + HostileCapMs;
  // A large send buffer and sends that block (for a while at most): the client finds more
  // queued whenever it looks.
  const int large = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &large, sizeof large);
  const timeval briefly{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &briefly, sizeof briefly);
  std::string chunk = start;
  while (chunk.size() < 65536)
    chunk += again;
  std::size_t sent = 0, at = 0;
  while (Serial::NowMs() < cap && (total == 0 || sent < total)) {
    const ssize_t put = send(fd, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL);
    if (put < 0 && errno != EAGAIN && errno != EINTR) return; // the client has gone
    if (put <= 0) continue;
    sent += std::size_t(put);
    at += std::size_t(put);
    if (at == chunk.size()) {
      // The start once; after it the same again.
      chunk = again;
      while (chunk.size() < 65536)
        chunk += again;
      at = 0;
    }
  }
  for (pollfd entry{fd, POLLRDHUP, 0}; Serial::NowMs() < cap && !(entry.revents & ~POLLOUT);)
    poll(&entry, 1, 50);
}

const std::string AgreeToComPort = "\xFF\xFD\x2C";

struct THostileCase {
  const char* Name;
  bool Raw;    // tcp:// rather than rfc2217://
  bool Agrees; // whether the open gets through
  std::function<void(int)> Serve;
};

const THostileCase HostileCases[] = {
    // IAC NOP without end before the COM-PORT-OPTION is agreed: the negotiation's 3 s.
    {"NopFloodWhileNegotiating", false, false,
     [](int fd) { Flood(fd, "", std::string("\xFF\xF1", 2)); }},
    {"NopFloodAfterAgreeing", false, true,
     [](int fd) { Flood(fd, AgreeToComPort, std::string("\xFF\xF1", 2)); }},
    // A subnegotiation that never ends.
    {"EndlessSubnegotiation", false, true,
     [](int fd) { Flood(fd, AgreeToComPort + "\xFF\xFA\x2C\x65", "x"); }},
    // Megabytes of requests to turn BINARY on and off, to a client whose answers are never
    // read: each answer would wait on a full socket.
    {"OptionBurstToAMuteReader", false, true,
     [](int fd) {
       const int small = 4096;
       setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
       Flood(fd, AgreeToComPort, std::string("\xFF\xFD\x00\xFF\xFE\x00", 6), 8u << 20);
     }},
    // Raw TCP: data without end; the open's purge drops what had come, not all that comes.
    {"RawDataFlood", true, true, [](int fd) { Flood(fd, "", "x"); }},
};

class NetHostile : public testing::TestWithParam<THostileCase> {};

// Under AddressSanitizer every byte of a flood goes through instrumented code: a detection on a
// flooded line takes a second or two longer there.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UPS_FLOOD_SLOW 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(UPS_FLOOD_SLOW)
constexpr long long FloodSlackMs = 2500;
#else
constexpr long long FloodSlackMs = 0;
#endif

TEST_P(NetHostile, OpenReadAndDetectionEndWithinTheirBounds) {
  const THostileCase& c = GetParam();
  TTestServer server(c.Serve);
  const std::string url =
      std::string(c.Raw ? "tcp" : "rfc2217") + "://127.0.0.1:" + std::to_string(server.Port());
  {
    TRIComm link;
    bool opened = false;
    const long long ms = ElapsedMs([&] { opened = link.OpenDevice(url, 2400); });
    ASSERT_EQ(opened, c.Agrees) << link.LastError();
    if (!c.Agrees) {
      EXPECT_EQ(link.LastError(), Serial::LineFailure(Serial::TLineError::NotRfc2217));
      EXPECT_GE(ms, Serial::NetworkNegotiationMs - 50);
      EXPECT_LT(ms, Serial::NetworkNegotiationMs + 1000);
      return;
    }
    // The settings' confirmation that never comes, and the settle.
    const long long openBound = (c.Raw ? 0 : Serial::NetworkConfirmMs) + RICommSettleMs;
    EXPECT_LT(ms, openBound + 1000);
    if (c.Raw) {
      // Once the flood is there, a purge drops what had come and returns.
      unsigned char byte = 0;
      std::size_t got = 0;
      link.Handle.SetTimeouts({.ReadTotalConstantMs = 1000});
      ASSERT_TRUE(link.Handle.Read(&byte, 1, got));
      ASSERT_EQ(got, 1u);
      const long long purgeMs = ElapsedMs([&] { EXPECT_TRUE(link.Handle.Purge()); });
      EXPECT_LT(purgeMs, 500);
      return; // the data itself is what a read gets there
    }
    link.Handle.SetTimeouts({.ReadTotalConstantMs = 300});
    unsigned char bytes[16];
    std::size_t got = 1;
    const long long readMs = ElapsedMs([&] { EXPECT_TRUE(link.Handle.Read(bytes, 16, got)); });
    EXPECT_EQ(got, 0u) << "Telnet commands were read as data";
    EXPECT_GE(readMs, 300 - 20);
    EXPECT_LT(readMs, 300 + 700);
  }
  // A whole detection: no UPS, in the time a line where none answers takes, and the close's
  // wait for a server that never ends its side.
  TProgramRun run;
  const long long ms = ElapsedMs([&] {
    run = RunProgramWith(UPS_CLI_PATH, {"detect", "--device", url}, {});
  });
  EXPECT_EQ(run.ExitCode, 3) << run.Out << run.Err;
  EXPECT_LT(ms, 7600 + Serial::NetworkConfirmMs + Serial::NetworkCloseMs + 1500 + FloodSlackMs)
      << run.Err;
}

INSTANTIATE_TEST_SUITE_P(Net, NetHostile, testing::ValuesIn(HostileCases),
                         [](auto& I) { return std::string(I.param.Name); });

// A PAR UPS behind an RFC 2217 server that answers the voltage query and, once the setting has
// come, sends IAC NOP without end in place of the answer.
TEST(NetHostile, SignalHeldDuringAFloodedSettingEndsTheProgramAfterTheReport) {
  std::mutex mutex;
  std::condition_variable changed;
  bool flooding = false;
  TTestServer server([&](int fd) {
    Send(fd, {0xFF, 0xFD, 0x2C});
    const std::int64_t cap = Serial::NowMs() + HostileCapMs;
    std::string received;
    std::size_t answered = 0; // where the PAR queries answered so far end
    pollfd entry{fd, POLLIN, 0};
    char bytes[256];
    while (Serial::NowMs() < cap && poll(&entry, 1, 50) >= 0) {
      if (!(entry.revents & POLLIN)) continue;
      const ssize_t got = read(fd, bytes, sizeof bytes);
      if (got <= 0) return;
      received.append(bytes, std::size_t(got));
      // Each PAR query is answered, as a UPS answers it: a line with no mark of stale input
      // asks again to confirm a reply that followed an unanswered query.
      if (const std::size_t at = received.find("~00P007PAR0003", answered);
          at != std::string::npos) {
        answered = at + 1;
        const char reply[] = "~00D00400E6";
        EXPECT_EQ(write(fd, reply, sizeof reply - 1), ssize_t(sizeof reply - 1));
      }
      if (received.find("~00S011PAR0003") != std::string::npos) {
        {
          std::lock_guard lock(mutex);
          flooding = true;
        }
        changed.notify_all();
        Flood(fd, "", std::string("\xFF\xF1", 2));
        return;
      }
    }
  });
  const std::string url = "rfc2217://127.0.0.1:" + std::to_string(server.Port());
  std::int64_t signalledAt = 0;
  const TProgramRun run = RunProgramWith(
      UPS_CLI_PATH, {"set", "220", "--yes", "--json", "--device", url},
      {.WhileRunning = [&](pid_t pid) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(12), [&] { return flooding; }));
        kill(pid, SIGTERM);
        signalledAt = Serial::NowMs();
      }});
  const std::int64_t endedMs = Serial::NowMs() - signalledAt;
  EXPECT_EQ(run.ExitCode, 128 + SIGTERM) << run.Out << run.Err;
  EXPECT_LT(endedMs, ReplyTimeoutMs + 1500) << "the held signal waited on the flood";
  const nlohmann::json report = nlohmann::json::parse(run.Out, nullptr, false);
  EXPECT_EQ(report["outcome"], "no-answer") << run.Out;
}

// A name's first address does not answer (its listener takes no more connections) and its
// second does: the connection is made to the second, within the connect's bound.
TEST(NetConnect, AnAddressThatDoesNotAnswerLeavesTimeForTheNext) {
  TTestServer silent([](int) {}, 0);
  TTestServer working([](int fd) { Drain(fd, 1000); });
  auto loopback = [](int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    return address;
  };
  // The one connection the silent listener's queue takes; any more are never answered.
  sockaddr_in silentAddress = loopback(silent.Port());
  TOwnedFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(
      connect(filler.Get(), reinterpret_cast<sockaddr*>(&silentAddress), sizeof silentAddress), 0);
  sockaddr_in workingAddress = loopback(working.Port());
  addrinfo second{};
  second.ai_family = AF_INET;
  second.ai_socktype = SOCK_STREAM;
  second.ai_addr = reinterpret_cast<sockaddr*>(&workingAddress);
  second.ai_addrlen = sizeof workingAddress;
  addrinfo first = second;
  first.ai_addr = reinterpret_cast<sockaddr*>(&silentAddress);
  first.ai_next = &second;

  int fd = -1;
  Serial::TLineStatus status;
  const long long ms = ElapsedMs([&] {
    status = Serial::ConnectToAny(&first, Serial::NowMs() + Serial::NetworkConnectMs, fd);
  });
  TOwnedFd connected(fd);
  EXPECT_TRUE(status.Ok()) << status;
  EXPECT_GE(fd, 0);
  // The first address had its half of the time.
  EXPECT_GE(ms, Serial::NetworkConnectMs / 2 - 50);
  EXPECT_LT(ms, Serial::NetworkConnectMs);

  // Neither answers: the host did not answer, within the bound.
  second.ai_addr = reinterpret_cast<sockaddr*>(&silentAddress);
  const long long bothMs = ElapsedMs([&] {
    status = Serial::ConnectToAny(&first, Serial::NowMs() + Serial::NetworkConnectMs, fd);
  });
  EXPECT_EQ(status, Serial::LineFailure(Serial::TLineError::TimedOut));
  EXPECT_LT(bothMs, Serial::NetworkConnectMs + 500);
}

} // namespace
