// A serial line reached across the network, behind the same calls as a local device (see
// Serial::TPort, which opens one for a network device name): a Telnet COM Port Control
// (RFC 2217) client that sets the line at the server, or a raw TCP connection to a line the
// server has set. Data bytes come and go exactly as on a local line: the Telnet escape byte 0xFF
// is doubled on the way out and undoubled on the way in, and the Telnet negotiation never shows
// among the data.
#pragma once

#include "network_address.h"
#include "serial_port.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace Serial {

// Why a network line failed, as TPort::LastError() gives it, beside the plain errno values of a
// connection (ECONNREFUSED: nothing listens there; ETIMEDOUT: no connection within
// NetworkConnectMs; EHOSTUNREACH, ENETUNREACH) and EINVAL (the server refused the speed or the
// framing, or answered with another value). Each is an errno that neither a terminal nor a TCP
// connection gives, so it tells its case apart.
constexpr int ErrorNetworkName = EDESTADDRREQ;   // the name does not read (ParseNetworkAddress)
constexpr int ErrorUnknownHost = ENODATA;        // the host name does not resolve
constexpr int ErrorServerDropped = EUSERS;       // closed by the server while being opened
constexpr int ErrorNotRfc2217 = EPROTONOSUPPORT; // no COM-PORT-OPTION, or it was refused

// Time-outs of the open, in milliseconds. The name is resolved and the connection made within
// NetworkConnectMs; an RFC 2217 server then has NetworkNegotiationMs to agree to the
// COM-PORT-OPTION, and NetworkConfirmMs to confirm the speed, data size, parity, stop bits and
// flow control (all sent at once). The answers for DTR, RTS and the purge are gathered during
// the settle wait that follows, and a server that gives none still serves the line.
constexpr unsigned NetworkConnectMs = 3000;
constexpr unsigned NetworkNegotiationMs = 3000;
constexpr unsigned NetworkConfirmMs = 1000;

// Why a network device would not open, for a person: the message for the device name and the
// reason its open failed with (TPort::LastError()), naming the server as HOST:PORT and saying
// what to check on the network side; ErrorHungUp is a connection lost during the detection.
std::string NetworkOpenFailure(const std::string& name, int error);

// One connection to a network line. Every call returns 0 on success, else the reason (an errno
// or one of the Error* values above, ErrorHungUp once the connection is lost). Not thread-safe.
class TNetworkLine {
public:
  explicit TNetworkLine(TNetworkAddress address) : FAddress(std::move(address)) {}
  ~TNetworkLine() { Close(); }
  TNetworkLine(const TNetworkLine&) = delete;
  TNetworkLine& operator=(const TNetworkLine&) = delete;

  // Resolves the host, connects, and for RFC 2217 negotiates the COM-PORT-OPTION (with BINARY
  // both ways and SUPPRESS-GO-AHEAD). Fails as told above; a server that closes the connection
  // gives ErrorServerDropped.
  int Open();

  // RFC 2217: asks for the settings and no flow control, and waits for the answers. Fails with
  // EINVAL when the speed, data size, parity or stop bits come back with another value; an
  // answer that never comes leaves that setting unconfirmed. Raw TCP: the server's line is as it
  // is; nothing is sent.
  int ApplyLineSettings(const TLineSettings& settings);

  // RFC 2217: asks the server to purge both of its buffers. Either kind: discards every data
  // byte received and not yet read, and those still arriving until the server confirms the
  // purge or the settle wait ends.
  int Purge();

  // RFC 2217: asks for DTR low or RTS high; the answer is taken up later. Raw TCP: fails with
  // ENOTTY, as a device without modem lines does.
  int ClearDtr();
  int SetRts();

  // Waits ms milliseconds, taking up the server's answers and keeping the data that arrives.
  // Fails with ErrorServerDropped when the server closes the connection meanwhile.
  int Settle(unsigned ms);

  // What the open did to the line, for a trace: which settings the server confirmed and which
  // it did not, or for raw TCP that the line settings are the server's. In English whatever the
  // user's language, as the rest of a trace, which keeps its notes to printable ASCII.
  std::string LineNote() const;

  // As TPort::Read and TPort::Write: data bytes only, under the same time-outs, with the taps
  // told of each data byte received or taken.
  int Read(void* dest, std::size_t count, std::size_t& received, const TTimeouts& timeouts,
           const std::vector<TPortTap*>& taps);
  int Write(const void* data, std::size_t count, std::size_t& written, const TTimeouts& timeouts,
            const std::vector<TPortTap*>& taps);

  void Close();

private:
  // The requests whose answers are awaited, in the order a trace names them.
  enum TSetting {
    SettingBaud,
    SettingDataSize,
    SettingParity,
    SettingStopSize,
    SettingFlow,
    SettingDtr,
    SettingRts,
    SettingPurge,
    SettingCount
  };
  struct TAnswer {
    bool Asked = false;
    bool Answered = false;
    std::uint32_t Wanted = 0;
    std::uint32_t Got = 0;
  };

  int Connect();
  int Negotiate();
  int SetLine(const TLineSettings& settings);
  int PurgeBoth();
  int SendDtrLow();
  int SendRtsHigh();
  int Wait(unsigned ms);
  // error, with a lost connection read as ErrorServerDropped until the line has settled.
  int Opening(int error) const;
  int SendRaw(const unsigned char* bytes, std::size_t count, std::int64_t deadlineMs);
  int SendOption(unsigned char verb, unsigned char option);
  int SendCommand(unsigned char command, const unsigned char* value, std::size_t size);
  // Waits for bytes until deadlineMs (-1: none, 0: only what is there now) and decodes them.
  // Gives 0 with arrived false on time-out, ErrorHungUp when the connection ended.
  int Receive(std::int64_t deadlineMs, bool& arrived);
  void Decode(const unsigned char* bytes, std::size_t count);
  void HandleOption(unsigned char verb, unsigned char option);
  void HandleSubnegotiation();
  bool Answered(std::initializer_list<TSetting> settings) const;

  TNetworkAddress FAddress;
  int FFd = -1;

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
  bool FOpening = false; // from the connection until the end of the settle wait

  std::vector<unsigned char> FData; // data bytes received and not yet read
  bool FDiscarding = false;         // dropping data until the purge is confirmed
  TAnswer FAnswers[SettingCount];
};

} // namespace Serial
