#include "network_line.h"

#include "line_clock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Serial {
namespace {

// Telnet (RFC 854) and its COM-PORT-OPTION (RFC 2217).
constexpr unsigned char TelnetIac = 0xFF;
constexpr unsigned char TelnetDont = 0xFE;
constexpr unsigned char TelnetDo = 0xFD;
constexpr unsigned char TelnetWont = 0xFC;
constexpr unsigned char TelnetWill = 0xFB;
constexpr unsigned char TelnetSb = 0xFA;
constexpr unsigned char TelnetSe = 0xF0;
constexpr unsigned char TelnetBinary = 0;
constexpr unsigned char TelnetSuppressGoAhead = 3;
constexpr unsigned char TelnetComPort = 44;

constexpr unsigned char ComPortSetBaud = 1;
constexpr unsigned char ComPortSetDataSize = 2;
constexpr unsigned char ComPortSetParity = 3;
constexpr unsigned char ComPortSetStopSize = 4;
constexpr unsigned char ComPortSetControl = 5;
constexpr unsigned char ComPortPurgeData = 12;
constexpr unsigned char ComPortServerOffset = 100; // a server's answer to command c is c + 100

constexpr unsigned char ComPortParityNone = 1;
constexpr unsigned char ComPortParityOdd = 2;
constexpr unsigned char ComPortParityEven = 3;
constexpr unsigned char ComPortStopOne = 1;
constexpr unsigned char ComPortStopTwo = 2;
constexpr unsigned char ComPortNoFlow = 1;
constexpr unsigned char ComPortDtrOff = 9;
constexpr unsigned char ComPortRtsOn = 11;
constexpr unsigned char ComPortPurgeBoth = 3;
constexpr unsigned char ComPortPurgeReceive = 1; // the server's buffer of data from the line

// A server's subnegotiation longer than this is no answer we asked for; only its start is kept.
constexpr std::size_t NetworkSubMax = 64;
// Data kept unread beyond this is dropped, as a tty's input queue drops an overrun.
constexpr std::size_t NetworkDataMax = 65536;

// The most bytes a server sends before it closes the connection to refuse a client: a notice
// such as "Port already in use".
constexpr std::size_t RefusalNoticeMax = 256;

// A lookup in flight: getaddrinfo_a reads its name and hints until it completes.
struct TLookup {
  std::string Name;
  std::string Service;
  addrinfo Hints{};
  gaicb Request{};
};

// Resolves host within deadlineMs. Gives success and the addresses (for freeaddrinfo), or
// UnknownHost, LookupTimedOut when the resolver has not answered in time, or the system's error.
TLineStatus Resolve(const std::string& host, std::uint16_t port, std::int64_t deadlineMs,
                    addrinfo*& result) {
  result = nullptr;
  const std::string service = std::to_string(port);
  addrinfo numeric{};
  numeric.ai_family = AF_UNSPEC;
  numeric.ai_socktype = SOCK_STREAM;
  numeric.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  if (getaddrinfo(host.c_str(), service.c_str(), &numeric, &result) == 0) return LineOk();
  result = nullptr;
  auto* lookup = new TLookup;
  lookup->Name = host;
  lookup->Service = service;
  lookup->Hints.ai_family = AF_UNSPEC;
  lookup->Hints.ai_socktype = SOCK_STREAM;
  lookup->Hints.ai_flags = AI_NUMERICSERV;
  lookup->Request.ar_name = lookup->Name.c_str();
  lookup->Request.ar_service = lookup->Service.c_str();
  lookup->Request.ar_request = &lookup->Hints;
  gaicb* list[1] = {&lookup->Request};
  // The asynchronous lookup is what bounds the time: a resolver that does not answer would
  // hold a plain getaddrinfo for its own retries, tens of seconds.
  if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
    delete lookup;
    return LineFailure(TLineError::UnknownHost);
  }
  int status = EAI_INPROGRESS;
  while ((status = gai_error(&lookup->Request)) == EAI_INPROGRESS) {
    const std::int64_t left = deadlineMs - NowMs();
    if (left <= 0) break;
    const timespec wait{left / 1000, (left % 1000) * 1000000};
    gai_suspend(list, 1, &wait);
  }
  if (status == EAI_INPROGRESS) {
    // A lookup that cannot be cancelled still writes into its request when it ends, so that
    // request is left to it.
    if (gai_cancel(&lookup->Request) == EAI_CANCELED) delete lookup;
    return LineFailure(TLineError::LookupTimedOut);
  }
  result = lookup->Request.ar_result;
  delete lookup;
  if (status == 0) return result ? LineOk() : LineFailure(TLineError::UnknownHost);
  if (status == EAI_SYSTEM && errno != 0) return OsFailure(errno);
  return LineFailure(TLineError::UnknownHost);
}

// Connects to one address within deadlineMs: success and fd set, or the reason (TimedOut when
// the deadline passed).
TLineStatus ConnectTo(const addrinfo& address, std::int64_t deadlineMs, int& fd) {
  fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                address.ai_protocol);
  if (fd < 0) return OsFailure(errno);
  TLineStatus status;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS) {
    status = OsFailure(errno);
  } else if (const int events = WaitFor(fd, POLLOUT, deadlineMs); events <= 0) {
    status = events < 0 ? OsFailure(errno) : LineFailure(TLineError::TimedOut);
  } else {
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error != 0) status = OsFailure(error);
  }
  if (!status.Ok()) {
    ::close(fd);
    fd = -1;
    return status;
  }
  // A frame goes out as it is written, not after the previous one's acknowledgement.
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return LineOk();
}

TLineStatus Lost() {
  return LineFailure(TLineError::HungUp);
}

TLineStatus NotOpen() {
  return LineFailure(TLineError::NotOpen);
}

// Whether deadlineMs (-1: none) has passed.
bool Passed(std::int64_t deadlineMs) {
  return deadlineMs >= 0 && NowMs() >= deadlineMs;
}

// The bit of FAnswered for an option verb.
unsigned char VerbBit(unsigned char verb) {
  return static_cast<unsigned char>(1U << (verb - TelnetWill));
}

} // namespace

TLineStatus ConnectToAny(const addrinfo* addresses, std::int64_t deadlineMs, int& fd) {
  fd = -1;
  std::size_t left = 0;
  for (const addrinfo* address = addresses; address; address = address->ai_next)
    ++left;
  TLineStatus status = LineFailure(TLineError::UnknownHost);
  bool timedOut = false;
  for (const addrinfo* address = addresses; address; address = address->ai_next, --left) {
    const std::int64_t share =
        std::max<std::int64_t>((deadlineMs - NowMs()) / std::int64_t(left), 0);
    status = ConnectTo(*address, left == 1 ? deadlineMs : NowMs() + share, fd);
    if (status.Ok()) return status;
    if (status.Error == TLineError::TimedOut) timedOut = true;
  }
  // An address that did not answer is what is told: nothing else says the host was silent.
  return timedOut ? LineFailure(TLineError::TimedOut) : status;
}

TLineStatus TNetworkLine::Open() {
  Close();
  if (TLineStatus status = FTransport.Prepare(FAddress); !status.Ok()) return status;
  if (TLineStatus status = Connect(); !status.Ok()) return status;
  if (TLineStatus status = FTransport.Start(FFd, NowMs() + TlsHandshakeMs); !status.Ok()) {
    Close();
    return status;
  }
  FOpening = true;
  if (FAddress.Kind == TNetworkKind::RawTcp) return LineOk();
  if (TLineStatus status = Opening(Negotiate()); !status.Ok()) {
    Close();
    return status;
  }
  return LineOk();
}

TLineStatus TNetworkLine::Opening(TLineStatus status) const {
  if (!FOpening || status.Error != TLineError::HungUp) return status;
  // A server that lets a client in and closes the connection before serving it is refusing that
  // client, as a server does while another one holds the line: at most a short notice comes
  // first. One that answered a COM-PORT-OPTION request, that agreed to the option and closed
  // without a word, or that sent more than such a notice, was serving this client when it
  // closed. A server that agrees and then sends a notice ("Port already in use") is refusing it.
  // A TLS 1.3 server may end the handshake, and even send its session tickets, before it checks
  // the client's certificate: one that asked for a certificate and then closes without a byte is
  // refusing the one it did not get or did not take.
  if (FTransport.AskedForCertificate() && FReceivedOpening == 0)
    return LineFailure(FAddress.TlsParameters.Cert.empty()
                           ? TLineError::TlsClientCertificateRequired
                           : TLineError::TlsClientCertificateRefused);
  const bool answered = std::any_of(std::begin(FAnswers), std::end(FAnswers),
                                    [](const TAnswer& answer) { return answer.Answered; });
  const bool served = answered || (FUs[TelnetComPort] && FNoticeOpening == 0) ||
                      FReceivedOpening > RefusalNoticeMax;
  return LineFailure(served ? TLineError::ServerClosed : TLineError::ServerDropped);
}

TLineStatus TNetworkLine::Connect() {
  const std::int64_t deadline = NowMs() + NetworkConnectMs;
  addrinfo* addresses = nullptr;
  TLineStatus status = Resolve(FAddress.Host, FAddress.Port, deadline, addresses);
  if (!status.Ok()) return status;
  status = ConnectToAny(addresses, deadline, FFd);
  freeaddrinfo(addresses);
  return status;
}

TLineStatus TNetworkLine::Negotiate() {
  // BINARY both ways keeps the server from turning CR into CR NUL; SUPPRESS-GO-AHEAD is what
  // servers expect of a full-duplex client.
  const std::int64_t deadline = Bound(NetworkNegotiationMs);
  const std::int64_t sent = NowMs();
  for (unsigned char option : {TelnetComPort, TelnetBinary, TelnetSuppressGoAhead}) {
    FAskedUs[option] = true;
    if (TLineStatus status = SendOption(TelnetWill, option, deadline); !status.Ok()) return status;
  }
  for (unsigned char option : {TelnetBinary, TelnetSuppressGoAhead}) {
    FAskedHim[option] = true;
    if (TLineStatus status = SendOption(TelnetDo, option, deadline); !status.Ok()) return status;
  }
  while (!FUs[TelnetComPort] && !FComPortRefused) {
    bool arrived = false;
    const TLineStatus status = Receive(deadline, arrived);
    if (!status.Ok()) return status;
    if (FUs[TelnetComPort] || FComPortRefused) break;
    if (!arrived || Passed(deadline)) return LineFailure(TLineError::NotRfc2217);
  }
  // The server's agreement is the first figure of the round trip as this side sees it.
  if (FUs[TelnetComPort]) TakeRoundTrip(sent);
  return FComPortRefused ? LineFailure(TLineError::NotRfc2217) : LineOk();
}

TLineStatus TNetworkLine::ApplyLineSettings(const TLineSettings& settings) {
  return Opening(SetLine(settings));
}

TLineStatus TNetworkLine::SetLine(const TLineSettings& settings) {
  if (FFd < 0) return NotOpen();
  if (FAddress.Kind == TNetworkKind::RawTcp) return LineOk();
  const unsigned char baud[4] = {static_cast<unsigned char>(settings.Baud >> 24),
                                 static_cast<unsigned char>(settings.Baud >> 16),
                                 static_cast<unsigned char>(settings.Baud >> 8),
                                 static_cast<unsigned char>(settings.Baud)};
  const unsigned char dataSize = static_cast<unsigned char>(settings.DataBits);
  const unsigned char parity = settings.Parity == 'O'   ? ComPortParityOdd
                               : settings.Parity == 'E' ? ComPortParityEven
                                                        : ComPortParityNone;
  const unsigned char stopSize = settings.StopBits == 2 ? ComPortStopTwo : ComPortStopOne;
  const unsigned char flow = ComPortNoFlow;
  FAnswers[SettingBaud] = {true, false, settings.Baud, 0};
  FAnswers[SettingDataSize] = {true, false, dataSize, 0};
  FAnswers[SettingParity] = {true, false, parity, 0};
  FAnswers[SettingStopSize] = {true, false, stopSize, 0};
  FAnswers[SettingFlow] = {true, false, flow, 0};
  // The requests and their confirmation share the one deadline.
  const std::int64_t deadline = Bound(NetworkConfirmMs);
  const std::pair<unsigned char, std::vector<unsigned char>> requests[] = {
      {ComPortSetBaud, {baud, baud + sizeof baud}},
      {ComPortSetDataSize, {dataSize}},
      {ComPortSetParity, {parity}},
      {ComPortSetStopSize, {stopSize}},
      {ComPortSetControl, {flow}}};
  for (const auto& [command, value] : requests)
    if (TLineStatus status = SendCommand(command, value.data(), value.size(), deadline);
        !status.Ok())
      return status;

  const std::initializer_list<TSetting> all = {SettingBaud, SettingDataSize, SettingParity,
                                               SettingStopSize, SettingFlow};
  // Another speed or framing than asked would garble every frame; a flow control answered
  // otherwise is told in the line note, as the line may well work.
  auto refused = [this] {
    for (TSetting setting : {SettingBaud, SettingDataSize, SettingParity, SettingStopSize}) {
      const TAnswer& answer = FAnswers[setting];
      if (answer.Answered && answer.Got != answer.Wanted) return true;
    }
    return false;
  };
  while (!Answered(all) && !refused()) {
    bool arrived = false;
    const TLineStatus status = Receive(deadline, arrived);
    if (!status.Ok()) return status;
    if (!arrived || Passed(deadline)) break;
  }
  return refused() ? LineFailure(TLineError::SettingsRefused) : LineOk();
}

TLineStatus TNetworkLine::Purge() {
  return Opening(PurgeBoth());
}

TLineStatus TNetworkLine::PurgeBoth() {
  if (FFd < 0) return NotOpen();
  FData.clear();
  if (FAddress.Kind == TNetworkKind::RawTcp) {
    // What has arrived so far is dropped, and no more than that: a server that sends without a
    // pause would otherwise hold the purge. Its own buffers are out of reach.
    std::size_t queued = 0;
    if (TLineStatus status = FTransport.Queued(queued); !status.Ok()) return status;
    unsigned char bytes[4096];
    for (std::size_t left = queued; left > 0;) {
      std::size_t got = 0;
      if (TLineStatus status = FTransport.Receive(bytes, std::min(left, sizeof bytes), got, 0);
          !status.Ok())
        return status;
      if (got == 0) break;
      left -= std::min(left, got);
    }
    return LineOk();
  }
  FAnswers[SettingPurge] = {true, false, ComPortPurgeBoth, 0};
  FDiscarding = true;
  ++FPurgesSent;
  const unsigned char both = ComPortPurgeBoth;
  return SendCommand(ComPortPurgeData, &both, 1, Bound(NetworkConfirmMs));
}

TLineStatus TNetworkLine::ClearDtr() {
  return Opening(SendDtrLow());
}

TLineStatus TNetworkLine::SendDtrLow() {
  if (FFd < 0) return NotOpen();
  if (FAddress.Kind == TNetworkKind::RawTcp) return LineFailure(TLineError::NoModemLines);
  FAnswers[SettingDtr] = {true, false, ComPortDtrOff, 0};
  const unsigned char off = ComPortDtrOff;
  return SendCommand(ComPortSetControl, &off, 1, Bound(NetworkConfirmMs));
}

TLineStatus TNetworkLine::SetRts() {
  return Opening(SendRtsHigh());
}

TLineStatus TNetworkLine::SendRtsHigh() {
  if (FFd < 0) return NotOpen();
  if (FAddress.Kind == TNetworkKind::RawTcp) return LineFailure(TLineError::NoModemLines);
  FAnswers[SettingRts] = {true, false, ComPortRtsOn, 0};
  const unsigned char on = ComPortRtsOn;
  return SendCommand(ComPortSetControl, &on, 1, Bound(NetworkConfirmMs));
}

TLineStatus TNetworkLine::Settle(unsigned ms) {
  return Opening(Wait(NowMs() + ms));
}

TLineStatus TNetworkLine::Wait(std::int64_t deadline) {
  if (FFd < 0) return NotOpen();
  // A purge still unanswered at the end of the wait is given the round trip on top: across a
  // slow link its answer is on its way, and whether the server answers purges at all decides
  // whether stale input can be marked later (DiscardStale).
  const std::int64_t purgeDeadline = deadline + ReplyAllowanceMs();
  for (;;) {
    std::int64_t until = deadline;
    if (Passed(deadline)) {
      if (FPurgesAnswered >= FPurgesSent || Passed(purgeDeadline)) break;
      until = purgeDeadline;
    }
    bool arrived = false;
    if (TLineStatus status = Receive(until, arrived); !status.Ok()) return status;
  }
  FDiscarding = false;
  FOpening = false;
  return LineOk();
}

void TNetworkLine::KernelRoundTrip(std::uint32_t& rttUs, std::uint32_t& varianceUs,
                                   std::uint32_t* retransmitUs) const {
  rttUs = 0;
  varianceUs = 0;
  if (retransmitUs) *retransmitUs = 0;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (FFd < 0 || getsockopt(FFd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return;
  rttUs = info.tcpi_rtt;
  varianceUs = info.tcpi_rttvar;
  if (retransmitUs) *retransmitUs = info.tcpi_rto;
}

void TNetworkLine::TakeRoundTrip(std::int64_t sentMs) {
  const std::int64_t sampleUs = (NowMs() - sentMs) * 1000;
  if (FRoundTripUs == 0) {
    // The first spread is the kernel's, measured on this connection since its handshake, and at
    // least how far the sample lies from the kernel's round trip; without a figure of the
    // kernel's, half the sample, as RFC 6298 begins.
    std::uint32_t rttUs = 0;
    std::uint32_t varianceUs = 0;
    KernelRoundTrip(rttUs, varianceUs);
    FRoundTripUs = std::max<std::int64_t>(sampleUs, 1);
    FVarianceUs =
        rttUs > 0 ? std::max<std::int64_t>(varianceUs, std::abs(sampleUs - rttUs)) : sampleUs / 2;
    return;
  }
  // RFC 6298's smoothing: an eighth of each sample into the mean, a quarter into the variance.
  FVarianceUs = (3 * FVarianceUs + std::abs(FRoundTripUs - sampleUs)) / 4;
  FRoundTripUs = std::max<std::int64_t>((7 * FRoundTripUs + sampleUs) / 8, 1);
}

unsigned TNetworkLine::ReplyAllowanceMs() {
  std::uint32_t rttUs = 0;
  std::uint32_t varianceUs = 0;
  std::uint32_t retransmitUs = 0;
  KernelRoundTrip(rttUs, varianceUs, &retransmitUs);
  // The spread is this side's own where it has measured one: it times what a reply meets, a
  // request and its answer. The kernel's also counts the delayed acknowledgements of a peer
  // with nothing to send, which no reply waits for.
  const std::int64_t spreadUs = FRoundTripUs > 0 ? FVarianceUs : std::int64_t(varianceUs);
  const std::int64_t lossUs = FAddress.Kind == TNetworkKind::RawTcp ? retransmitUs : 0;
  const std::int64_t us = std::max<std::int64_t>(rttUs, FRoundTripUs) +
                          std::int64_t(NetworkRoundTripSpread) * spreadUs + lossUs;
  const std::int64_t ms = (us + 999) / 1000;
  return unsigned(std::min<std::int64_t>(ms, NetworkAllowanceMaxMs));
}

unsigned TNetworkLine::RoundTripMs() {
  std::uint32_t rttUs = 0;
  std::uint32_t varianceUs = 0;
  KernelRoundTrip(rttUs, varianceUs);
  return unsigned((std::max<std::int64_t>(rttUs, FRoundTripUs) + 500) / 1000);
}

TLineStatus TNetworkLine::DiscardStale(std::int64_t deadlineMs, TStaleMark& mark) {
  mark = TStaleMark::Unmarked;
  if (FFd < 0) return NotOpen();
  // What has arrived is stale either way; a server that never answered a purge cannot mark.
  FData.clear();
  if (FAddress.Kind == TNetworkKind::RawTcp || FPurgesAnswered == 0) return LineOk();
  ++FPurgesSent;
  FDiscarding = true;
  const std::int64_t sent = NowMs();
  const unsigned char receive = ComPortPurgeReceive;
  if (TLineStatus status = SendCommand(ComPortPurgeData, &receive, 1, deadlineMs); !status.Ok())
    return status;
  while (FPurgesAnswered < FPurgesSent) {
    bool arrived = false;
    if (TLineStatus status = Receive(deadlineMs, arrived); !status.Ok()) return status;
    if (FPurgesAnswered >= FPurgesSent) break;
    if (!arrived || Passed(deadlineMs)) return LineOk();
  }
  TakeRoundTrip(sent);
  mark = TStaleMark::Marked;
  return LineOk();
}

std::string TNetworkLine::LineNote() const {
  const std::string tls = FTransport.Note();
  return tls.empty() ? SettingsNote() : "TLS: " + tls + "; " + SettingsNote();
}

std::string TNetworkLine::SettingsNote() const {
  if (FAddress.Kind == TNetworkKind::RawTcp) return "raw TCP: the line settings are the server's";
  auto named = [](TSetting setting, std::uint32_t value) -> std::string {
    switch (setting) {
    case SettingBaud:
      return std::to_string(value) + " baud";
    case SettingDataSize:
      return std::to_string(value) + " data bits";
    case SettingParity:
      return value == ComPortParityNone   ? "no parity"
             : value == ComPortParityOdd  ? "odd parity"
             : value == ComPortParityEven ? "even parity"
                                          : "parity " + std::to_string(value);
    case SettingStopSize:
      return value == ComPortStopOne   ? "1 stop bit"
             : value == ComPortStopTwo ? "2 stop bits"
                                       : "stop size " + std::to_string(value);
    case SettingFlow:
      return value == ComPortNoFlow ? "no flow control" : "flow control " + std::to_string(value);
    case SettingDtr:
      return "DTR low";
    case SettingRts:
      return "RTS high";
    default:
      return "purge";
    }
  };
  std::string confirmed;
  std::string unconfirmed;
  for (int at = 0; at < SettingCount; ++at) {
    const TSetting setting = static_cast<TSetting>(at);
    const TAnswer& answer = FAnswers[at];
    if (!answer.Asked) continue;
    std::string& list = answer.Answered && answer.Got == answer.Wanted ? confirmed : unconfirmed;
    if (!list.empty()) list += ", ";
    list += named(setting, answer.Wanted);
    if (answer.Answered && answer.Got != answer.Wanted)
      list += " (answered " + std::to_string(answer.Got) + ")";
  }
  return "RFC 2217: the server confirmed " + (confirmed.empty() ? "nothing" : confirmed) +
         "; not confirmed: " + (unconfirmed.empty() ? "none" : unconfirmed);
}

TLineStatus TNetworkLine::ReadSome(void* dest, std::size_t count, std::size_t& received,
                                   std::int64_t deadlineMs) {
  received = 0;
  if (FFd < 0) return NotOpen();
  while (FData.empty()) {
    bool arrived = false;
    if (TLineStatus status = Receive(deadlineMs, arrived); !status.Ok()) return status;
    // Telnet commands alone are no data: a stream of them ends the read at its deadline too.
    if (FData.empty() && (!arrived || Passed(deadlineMs))) return LineOk();
  }
  received = std::min(count, FData.size());
  std::memcpy(dest, FData.data(), received);
  FData.erase(FData.begin(), FData.begin() + std::ptrdiff_t(received));
  return LineOk();
}

TLineStatus TNetworkLine::WriteSome(const void* data, std::size_t count, std::size_t& written,
                                    std::int64_t deadlineMs) {
  written = 0;
  if (FFd < 0) return NotOpen();
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::vector<unsigned char> encoded;
  encoded.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    encoded.push_back(bytes[i]);
    if (FAddress.Kind == TNetworkKind::Rfc2217 && bytes[i] == TelnetIac)
      encoded.push_back(TelnetIac);
  }
  if (TLineStatus status = SendRaw(encoded.data(), encoded.size(), deadlineMs); !status.Ok())
    return status;
  written = count;
  return LineOk();
}

void TNetworkLine::Close() {
  const std::int64_t deadline =
      FFd >= 0
          ? NowMs() + std::min<std::int64_t>(NetworkCloseMs + 2 * std::int64_t(ReplyAllowanceMs()),
                                             NetworkCloseMaxMs)
          : 0;
  FTransport.Close();
  // A connection never made (ENOTCONN) or already reset has no end to wait for.
  if (FFd >= 0 && ::shutdown(FFd, SHUT_WR) == 0) {
    for (pollfd entry{FFd, POLLIN, 0}; !Passed(deadline);) {
      const int waitMs = int(std::max<std::int64_t>(deadline - NowMs(), 0));
      if (::poll(&entry, 1, waitMs) < 0 && errno != EINTR) break;
      unsigned char dropped[4096];
      const ssize_t got = ::read(FFd, dropped, sizeof dropped);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
    }
  }
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  FState = TState::Data;
  FSub.clear();
  FData.clear();
  FDiscarding = false;
  FPurgesSent = 0;
  FPurgesAnswered = 0;
  FRoundTripUs = 0;
  FVarianceUs = 0;
  std::fill(std::begin(FHim), std::end(FHim), false);
  std::fill(std::begin(FUs), std::end(FUs), false);
  std::fill(std::begin(FAskedHim), std::end(FAskedHim), false);
  std::fill(std::begin(FAskedUs), std::end(FAskedUs), false);
  FComPortRefused = false;
  std::fill(std::begin(FAnswered), std::end(FAnswered), 0);
  FAnswering = true;
  FUnsent.clear();
  FOpening = false;
  FReceivedOpening = 0;
  FNoticeOpening = 0;
  std::fill(std::begin(FAnswers), std::end(FAnswers), TAnswer{});
}

TLineStatus TNetworkLine::SendRaw(const unsigned char* bytes, std::size_t count,
                                  std::int64_t deadlineMs) {
  if (!FUnsent.empty()) {
    // The rest of an answer goes first, or the server would read a command cut in two.
    std::vector<unsigned char> unsent;
    unsent.swap(FUnsent);
    if (TLineStatus status = SendRaw(unsent.data(), unsent.size(), deadlineMs); !status.Ok())
      return status;
  }
  std::size_t sent = 0;
  while (sent < count) {
    std::size_t put = 0;
    if (TLineStatus status = FTransport.Send(bytes + sent, count - sent, put, deadlineMs);
        !status.Ok())
      return status;
    if (put > 0) {
      sent += put;
      continue;
    }
    const int events = FTransport.WaitToSend(deadlineMs);
    if (events < 0) return OsFailure(errno);
    if (events == 0) return LineFailure(TLineError::TimedOut);
    if ((events & (POLLHUP | POLLERR)) && !(events & POLLOUT)) return Lost();
  }
  return LineOk();
}

TLineStatus TNetworkLine::SendOption(unsigned char verb, unsigned char option,
                                     std::int64_t deadlineMs) {
  const unsigned char bytes[3] = {TelnetIac, verb, option};
  return SendRaw(bytes, sizeof bytes, deadlineMs);
}

void TNetworkLine::Answer(unsigned char verb, unsigned char option) {
  if (!FAnswering || !FUnsent.empty() || (FAnswered[option] & VerbBit(verb))) return;
  FAnswered[option] |= VerbBit(verb);
  const unsigned char bytes[3] = {TelnetIac, verb, option};
  std::size_t sent = 0;
  const ssize_t put =
      FTransport.Send(bytes, sizeof bytes, sent, 0).Ok() ? ssize_t(sent) : ssize_t(-1);
  if (put == ssize_t(sizeof bytes)) return;
  // A server that does not read what it asked for gets no more answers; a lost connection is
  // told by the next receive.
  FAnswering = false;
  if (put > 0) FUnsent.assign(bytes + put, bytes + sizeof bytes);
}

TLineStatus TNetworkLine::SendCommand(unsigned char command, const unsigned char* value,
                                      std::size_t size, std::int64_t deadlineMs) {
  std::vector<unsigned char> bytes = {TelnetIac, TelnetSb, TelnetComPort, command};
  for (std::size_t i = 0; i < size; ++i) {
    bytes.push_back(value[i]);
    if (value[i] == TelnetIac) bytes.push_back(TelnetIac);
  }
  bytes.push_back(TelnetIac);
  bytes.push_back(TelnetSe);
  return SendRaw(bytes.data(), bytes.size(), deadlineMs);
}

TLineStatus TNetworkLine::Receive(std::int64_t deadlineMs, bool& arrived) {
  arrived = false;
  const int events = FTransport.WaitToReceive(deadlineMs);
  if (events < 0) return OsFailure(errno);
  if (events == 0) return LineOk();
  unsigned char bytes[512];
  std::size_t got = 0;
  // A server that closed the connection is HungUp.
  if (TLineStatus status = FTransport.Receive(bytes, sizeof bytes, got, deadlineMs); !status.Ok())
    return status;
  arrived = true;
  if (got == 0) return LineOk(); // nothing after all; the caller waits again
  if (FOpening) FReceivedOpening += std::size_t(got);
  Decode(bytes, std::size_t(got));
  return LineOk();
}

void TNetworkLine::Decode(const unsigned char* bytes, std::size_t count) {
  // Bytes that were on their way before the server purged its buffers are not the line's answer
  // to anything sent after the purge; the purge's answer ends them, wherever it falls in what
  // one receive gave.
  auto keep = [this](unsigned char byte) {
    if (FOpening) ++FNoticeOpening;
    if (!FDiscarding) FData.push_back(byte);
  };
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char byte = bytes[i];
    if (FAddress.Kind == TNetworkKind::RawTcp) {
      FData.push_back(byte);
      continue;
    }
    switch (FState) {
    case TState::Data:
      if (byte == TelnetIac)
        FState = TState::Iac;
      else
        keep(byte);
      break;
    case TState::Iac:
      if (byte == TelnetIac) {
        keep(byte);
        FState = TState::Data;
      } else if (byte >= TelnetWill) {
        FVerb = byte;
        FState = TState::Option;
      } else if (byte == TelnetSb) {
        FSub.clear();
        FState = TState::Sub;
      } else {
        FState = TState::Data; // NOP, GA and the other two-byte commands mean nothing here
      }
      break;
    case TState::Option:
      HandleOption(FVerb, byte);
      FState = TState::Data;
      break;
    case TState::Sub:
      if (byte == TelnetIac)
        FState = TState::SubIac;
      else if (FSub.size() < NetworkSubMax)
        FSub.push_back(byte);
      break;
    case TState::SubIac:
      if (byte == TelnetIac) {
        if (FSub.size() < NetworkSubMax) FSub.push_back(byte);
        FState = TState::Sub;
      } else {
        if (byte == TelnetSe) HandleSubnegotiation();
        FState = TState::Data;
      }
      break;
    }
  }
  if (FData.size() > NetworkDataMax) FData.resize(NetworkDataMax);
}

void TNetworkLine::HandleOption(unsigned char verb, unsigned char option) {
  // This side takes BINARY, SUPPRESS-GO-AHEAD and the COM-PORT-OPTION, the server's BINARY and
  // SUPPRESS-GO-AHEAD, and refuses everything else; a request for a state already held is not
  // answered, so that no two sides loop.
  const bool oursAllowed =
      option == TelnetBinary || option == TelnetSuppressGoAhead || option == TelnetComPort;
  const bool hisAllowed = option == TelnetBinary || option == TelnetSuppressGoAhead;
  switch (verb) {
  case TelnetWill:
    if (hisAllowed && !FHim[option]) {
      FHim[option] = true;
      if (FAskedHim[option])
        FAskedHim[option] = false; // the answer to this side's request
      else
        Answer(TelnetDo, option);
    } else if (!hisAllowed && !FAskedHim[option]) {
      FAskedHim[option] = true; // refused once: a repeated offer is not answered again
      Answer(TelnetDont, option);
    }
    break;
  case TelnetWont:
    if (FHim[option]) Answer(TelnetDont, option);
    FHim[option] = false;
    if (hisAllowed) FAskedHim[option] = false;
    break;
  case TelnetDo:
    if (oursAllowed && !FUs[option]) {
      FUs[option] = true;
      if (FAskedUs[option])
        FAskedUs[option] = false;
      else
        Answer(TelnetWill, option);
    } else if (!oursAllowed && !FAskedUs[option]) {
      FAskedUs[option] = true;
      Answer(TelnetWont, option);
    }
    break;
  case TelnetDont:
    if (FUs[option]) Answer(TelnetWont, option);
    FUs[option] = false;
    if (oursAllowed) FAskedUs[option] = false;
    if (option == TelnetComPort) FComPortRefused = true;
    break;
  default:
    break;
  }
}

void TNetworkLine::HandleSubnegotiation() {
  if (FSub.size() < 2 || FSub[0] != TelnetComPort || FSub[1] <= ComPortServerOffset) return;
  const unsigned command = FSub[1] - ComPortServerOffset;
  std::uint32_t value = 0;
  for (std::size_t i = 2; i < FSub.size() && i < 6; ++i)
    value = (value << 8) | FSub[i];
  auto take = [&](TSetting setting) {
    if (!FAnswers[setting].Asked) return;
    FAnswers[setting].Answered = true;
    FAnswers[setting].Got = value;
  };
  switch (command) {
  case ComPortSetBaud:
    if (FSub.size() >= 6) take(SettingBaud);
    break;
  case ComPortSetDataSize:
    take(SettingDataSize);
    break;
  case ComPortSetParity:
    take(SettingParity);
    break;
  case ComPortSetStopSize:
    take(SettingStopSize);
    break;
  case ComPortSetControl:
    // One command carries flow control, DTR and RTS; the value tells which one is answered.
    if (value <= 3 || (value >= 13 && value <= 19))
      take(SettingFlow);
    else if (value >= 7 && value <= 9)
      take(SettingDtr);
    else if (value >= 10 && value <= 12)
      take(SettingRts);
    break;
  case ComPortPurgeData:
    take(SettingPurge);
    // The server answers in order: the last purge's answer ends the stale input.
    if (FPurgesAnswered < FPurgesSent) ++FPurgesAnswered;
    FDiscarding = FPurgesAnswered < FPurgesSent;
    break;
  default:
    break; // line and modem state notices: nothing here waits for them
  }
}

bool TNetworkLine::Answered(std::initializer_list<TSetting> settings) const {
  return std::all_of(settings.begin(), settings.end(),
                     [this](TSetting setting) { return FAnswers[setting].Answered; });
}

} // namespace Serial
