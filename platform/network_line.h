// A serial line reached across the network, behind the same interface as a local device (see
// line.h; Serial::TPort opens one for a network device name): a Telnet COM Port Control
// (RFC 2217) client that sets the line at the server, or a raw TCP connection to a line the
// server has set. Data bytes come and go exactly as on a local line: the Telnet escape byte 0xFF
// is doubled on the way out and undoubled on the way in, and the Telnet negotiation never shows
// among the data.
#pragma once

#include "line.h"
#include "line_clock.h"
#include "network_address.h"
#include "serial_port.h"
#include "tls_transport.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

struct addrinfo;

namespace Serial {

// Time-outs of the open, in milliseconds. The name is resolved and the connection made within
// NetworkConnectMs; an RFC 2217 server then has NetworkNegotiationMs to agree to the
// COM-PORT-OPTION, and NetworkConfirmMs to confirm the speed, data size, parity, stop bits and
// flow control (all sent at once). The answers for DTR, RTS and the purge are gathered during
// the settle wait that follows, and a server that gives none still serves the line. Each bound
// after the connection grows by the line's ReplyAllowanceMs, the connection's own round trip
// as the kernel measured it from the handshake, so a slow link is not taken for a server that
// does not answer; the settle wait grows by it too while the purge is unanswered.
constexpr unsigned NetworkConnectMs = 3000;
constexpr unsigned NetworkNegotiationMs = 3000;
constexpr unsigned NetworkConfirmMs = 1000;
// ReplyAllowanceMs never goes past this, however slow the link looks.
constexpr unsigned NetworkAllowanceMaxMs = 30000;
// The close's wait for the server's end of the connection (see TNetworkLine::Close), before
// the allowance for the way there and back, and in all.
constexpr unsigned NetworkCloseMs = 500;
constexpr unsigned NetworkCloseMaxMs = 5000;

// Connects to the first of addresses that takes the connection by deadlineMs, trying each in
// turn with an equal share of the time still left, so that one that does not answer (a filtered
// IPv6 address) leaves time for the next: success with fd set, or TimedOut when any address did
// not answer, else the last address's reason.
TLineStatus ConnectToAny(const addrinfo* addresses, std::int64_t deadlineMs, int& fd);

// One connection to a network line. Besides the system's errors of a connection (Os with
// ECONNREFUSED: nothing listens there; EHOSTUNREACH, ENETUNREACH), a call fails with HungUp once
// the connection is lost, and as told below. Not thread-safe.
class TNetworkLine final : public TLine {
public:
  explicit TNetworkLine(TNetworkAddress address) : FAddress(std::move(address)) {}
  ~TNetworkLine() override { Close(); }
  TNetworkLine(const TNetworkLine&) = delete;
  TNetworkLine& operator=(const TNetworkLine&) = delete;

  // Resolves the host and connects within NetworkConnectMs (TimedOut, or UnknownHost for a name
  // that does not resolve), and for RFC 2217 negotiates the COM-PORT-OPTION (with BINARY both
  // ways and SUPPRESS-GO-AHEAD): NotRfc2217 when the server refuses it or does not answer in
  // NetworkNegotiationMs. Until the end of Settle, a server that closes the connection gives
  // ServerDropped.
  TLineStatus Open() override;

  // RFC 2217: asks for the settings and no flow control, and waits for the answers. Fails with
  // SettingsRefused when the speed, data size, parity or stop bits come back with another value;
  // an answer that never comes leaves that setting unconfirmed. Raw TCP: the server's line is as
  // it is; nothing is sent.
  TLineStatus ApplyLineSettings(const TLineSettings& settings) override;

  // The server sizes its buffers itself.
  TLineStatus SetupQueues(std::size_t, std::size_t) override { return Check(); }

  // RFC 2217: asks the server to purge both of its buffers. Either kind: discards every data
  // byte received and not yet read, and those still arriving until the server confirms the
  // purge or the settle wait ends.
  TLineStatus Purge() override;

  // RFC 2217: asks for DTR low or RTS high; the answer is taken up later. Raw TCP: fails with
  // NoModemLines.
  TLineStatus ClearDtr() override;
  TLineStatus SetRts() override;

  // Waits ms milliseconds, taking up the server's answers and keeping the data that arrives.
  TLineStatus Settle(unsigned ms) override;

  // Which settings the server confirmed and which it did not, or for raw TCP that the line
  // settings are the server's.
  std::string LineNote() const override;

  // Data bytes only: Telnet commands and answers are taken up on the way.
  TLineStatus ReadSome(void* dest, std::size_t count, std::size_t& received,
                       std::int64_t deadlineMs) override;
  // Sends all count bytes, or fails: TimedOut when the connection takes them too slowly.
  TLineStatus WriteSome(const void* data, std::size_t count, std::size_t& written,
                        std::int64_t deadlineMs) override;

  // The round trip is the larger of the kernel's smoothed figure for the connection (TCP_INFO)
  // and the one this side measures from request to answer (the COM-PORT-OPTION's, then each
  // mark's); the variance is this side's once it measured one, else the kernel's. The kernel's
  // figures are read anew at each call. Raw TCP adds the kernel's retransmission time-out: with
  // no mark to pass over a late reply, one lost segment would otherwise stop a detection (the
  // line cannot tell) or leave a setting unanswered.
  unsigned ReplyAllowanceMs() override;
  unsigned RoundTripMs() override;

  // RFC 2217: asks the server to purge its receive buffer (PURGE-DATA), whose answer comes in
  // order behind every byte it sent before, and drops the data until the answer: Marked when it
  // came by deadlineMs, Unmarked otherwise (the data is still dropped until it comes). A server
  // that never answered the open's purge gives Unmarked at once, as does raw TCP.
  TLineStatus DiscardStale(std::int64_t deadlineMs, TStaleMark& mark) override;

  // Ends the connection and waits, for NetworkCloseMs and twice the line's ReplyAllowanceMs at
  // most, until the server has ended its side too: a server that serves one client at a time
  // takes the next only once it has seen this one go, which across a slow or lossy network is a
  // round trip or more after the close. Whatever still arrives meanwhile is dropped.
  void Close() override;

private:
  // The requests whose answers are awaited, in the order the open sends them and a trace names
  // them.
  enum TSetting {
    SettingBaud,
    SettingDataSize,
    SettingParity,
    SettingStopSize,
    SettingFlow,
    SettingPurge,
    SettingDtr,
    SettingRts,
    SettingCount
  };
  struct TAnswer {
    bool Asked = false;
    bool Answered = false;
    std::uint32_t Wanted = 0;
    std::uint32_t Got = 0;
  };

  std::string SettingsNote() const;
  TLineStatus Check() const {
    return FFd >= 0 ? TLineStatus{} : TLineStatus{TLineError::NotOpen, 0};
  }
  TLineStatus Connect();
  TLineStatus Negotiate();
  TLineStatus SetLine(const TLineSettings& settings);
  TLineStatus PurgeBoth();
  TLineStatus SendDtrLow();
  TLineStatus SendRtsHigh();
  TLineStatus Wait(std::int64_t deadlineMs);
  // NowMs() + ms + ReplyAllowanceMs(): a bound of the open on this connection.
  std::int64_t Bound(unsigned ms) { return NowMs() + ms + ReplyAllowanceMs(); }
  // Takes one measured round trip (request to answer) into the figure of this side.
  void TakeRoundTrip(std::int64_t sentMs);
  // The kernel's smoothed round trip and its variance for the connection, and its retransmission
  // time-out where asked, in microseconds.
  void KernelRoundTrip(std::uint32_t& rttUs, std::uint32_t& varianceUs,
                       std::uint32_t* retransmitUs = nullptr) const;
  // status, with a lost connection read as ServerDropped until the line has settled.
  TLineStatus Opening(TLineStatus status) const;
  // Sends what an answer left unsent, then count bytes, waiting for room until deadlineMs.
  TLineStatus SendRaw(const unsigned char* bytes, std::size_t count, std::int64_t deadlineMs);
  TLineStatus SendOption(unsigned char verb, unsigned char option, std::int64_t deadlineMs);
  TLineStatus SendCommand(unsigned char command, const unsigned char* value, std::size_t size,
                          std::int64_t deadlineMs);
  // Answers one of the server's option requests without waiting: what the socket does not take
  // at once is dropped, and from then on no request is answered. Each answer goes once per
  // option and verb, so that no server can make this side answer without end.
  void Answer(unsigned char verb, unsigned char option);
  // Waits for bytes until deadlineMs (-1: none, 0: only what is there now) and decodes them.
  // Gives success with arrived false on time-out, HungUp when the connection ended. A caller
  // that loops reads the clock after each call: a server may send without a pause.
  TLineStatus Receive(std::int64_t deadlineMs, bool& arrived);
  void Decode(const unsigned char* bytes, std::size_t count);
  void HandleOption(unsigned char verb, unsigned char option);
  void HandleSubnegotiation();
  bool Answered(std::initializer_list<TSetting> settings) const;

  TNetworkAddress FAddress;
  int FFd = -1;
  TNetworkTransport FTransport; // the stream over FFd: plain, or TLS

  // Telnet decoding.
  enum class TState { Data, Iac, Option, Sub, SubIac };
  TState FState = TState::Data;
  unsigned char FVerb = 0;
  std::vector<unsigned char> FSub;
  bool FHim[256] = {}; // options the server has on
  bool FUs[256] = {};  // options this side has on
  bool FAskedHim[256] = {};
  bool FAskedUs[256] = {};
  bool FComPortRefused = false;
  unsigned char FAnswered[256] = {};  // per option, a bit for each verb already answered with
  bool FAnswering = true;             // false once an answer did not fit in the socket
  std::vector<unsigned char> FUnsent; // the tail of an answer the socket took only in part
  bool FOpening = false;              // from the connection until the end of the settle wait
  std::size_t FReceivedOpening = 0;   // the bytes received meanwhile, Telnet commands included
  std::size_t FNoticeOpening = 0;     // and the data bytes among them

  std::vector<unsigned char> FData; // data bytes received and not yet read
  bool FDiscarding = false;         // dropping data until the purge is confirmed
  unsigned FPurgesSent = 0;         // PURGE-DATA requests sent on this connection
  unsigned FPurgesAnswered = 0;     // and answered: the server answers them in order
  // The round trip this side measured, smoothed as TCP smooths its own, in microseconds; 0 until
  // a first answer came.
  std::int64_t FRoundTripUs = 0;
  std::int64_t FVarianceUs = 0;
  TAnswer FAnswers[SettingCount];
};

} // namespace Serial
