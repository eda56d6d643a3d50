// The byte stream under a network line: its connected socket as it is, or a TLS connection
// (OpenSSL) over that socket for rfc2217+tls:// and tcp+tls://. TNetworkLine speaks Telnet and
// RFC 2217 over either alike; only here is the difference.
#pragma once

#include "line.h"
#include "network_address.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;
struct ssl_session_st;

namespace Serial {

// The time the TLS handshake has, from the connection made.
constexpr unsigned TlsHandshakeMs = 3000;

// The first file of a TLS name's parameters that does not serve, and why, for the words of
// TlsFile and TlsKeyFileMode.
struct TTlsFileProblem {
  enum TKind {
    None,
    Unreadable,    // the file does not open: Errno says why
    NoCertificate, // a ca= or cert= file with no PEM certificate
    NoKey,         // a key= file with no PEM private key (or one behind a passphrase)
    KeyMismatch,   // the key is not the client certificate's
    KeyMode,       // the key file may be read by group or others: Mode is its mode
  };
  TKind Kind = None;
  std::string Parameter; // "ca", "cert" or "key"
  std::string Path;
  int Errno = 0;
  unsigned Mode = 0;
};

// Reads the files the parameters name, as an open would, and tells the first that does not
// serve. Keeps no key material.
TTlsFileProblem FindTlsFileProblem(const TTlsParameters& parameters);

// One connection's stream. Every call but the waits returns at once: the socket is non-blocking,
// and what OpenSSL wants to read or write in between (a handshake message, a key update) is
// waited for through WaitToSend and WaitToReceive, on the line's clock, within the deadline
// given. Not thread-safe.
class TNetworkTransport {
public:
  TNetworkTransport() = default;
  ~TNetworkTransport() { Close(); }
  TNetworkTransport(const TNetworkTransport&) = delete;
  TNetworkTransport& operator=(const TNetworkTransport&) = delete;

  // Before the connection: for TLS, reads the files of the parameters, refusing a key file
  // that group or others may read (TlsKeyFileMode) and a file that does not serve (TlsFile).
  TLineStatus Prepare(const TNetworkAddress& address);

  // Takes fd, connected and non-blocking (the caller keeps and closes it after Close). For TLS,
  // makes the handshake by deadlineMs and checks the server: TlsHandshakeTimedOut, TlsNotTls,
  // TlsUntrusted, TlsExpired, TlsWrongName, TlsPinMismatch, TlsClientCertificateRequired,
  // TlsClientCertificateRefused, ServerDropped (closed during the handshake) or TlsFailed.
  TLineStatus Start(int fd, std::int64_t deadlineMs);

  // Takes up to count bytes without waiting: sent is what was taken, 0 when nothing can be
  // now (then WaitToSend). HungUp once the connection is lost, or TlsNotTls as Receive tells.
  TLineStatus Send(const unsigned char* bytes, std::size_t count, std::size_t& sent,
                   std::int64_t deadlineMs);
  // Waits until Send can take bytes or deadlineMs passes: the poll events seen (POLLOUT when it
  // can), 0 at the deadline, -1 on failure with errno set.
  int WaitToSend(std::int64_t deadlineMs);

  // Gives up to count received bytes without waiting: got 0 when none are there now. HungUp
  // when the connection ended; TlsNotTls when a plain name's server ended it having sent
  // nothing and turns out to speak TLS: asked on a connection of its own, once, within 1 s of
  // its own whatever deadlineMs says (the one wait of a line past its deadline, on a connection
  // already lost).
  TLineStatus Receive(unsigned char* bytes, std::size_t count, std::size_t& got,
                      std::int64_t deadlineMs);
  // Waits until Receive may give bytes, or deadlineMs: POLLIN (or POLLHUP, POLLERR) when it
  // may, 0 at the deadline, -1 on failure. Bytes OpenSSL already holds count as there; a TLS
  // record taken only in part by the socket is sent on meanwhile.
  int WaitToReceive(std::int64_t deadlineMs);

  // The bytes received and not yet given, at most: the socket's and OpenSSL's.
  TLineStatus Queued(std::size_t& bytes) const;

  // Ends the TLS session (a close_notify, not waited for) and forgets the socket.
  void Close();

  // Whether the server asked this side for a client certificate during the handshake.
  bool AskedForCertificate() const { return FAskedForCertificate; }

  // For a TLS connection, what the trace's header tells: its version, the server certificate's
  // subject and what vouched for it. English, printable ASCII; empty for a plain connection.
  std::string Note() const;

private:
  TLineStatus Failure(int sslError, bool handshake);
  TLineStatus PlainLost(std::int64_t deadlineMs);
  TLineStatus Flush();
  TLineStatus AwaitVerdict(std::int64_t deadlineMs);
  TLineStatus CheckPin();

  bool FTls = false;
  TNetworkAddress FAddress;
  int FFd = -1;
  sockaddr_storage FPeer{}; // the server's address, FPeerSize 0 when unknown
  socklen_t FPeerSize = 0;
  ssl_ctx_st* FContext = nullptr;
  ssl_st* FSsl = nullptr;
  bool FAskedForCertificate = false;  // the server sent a CertificateRequest
  bool FTicket = false;               // a TLS 1.3 session ticket came: the client was accepted
  bool FReceivedAny = false;          // some byte came on this connection
  bool FProbed = false;               // the server was asked whether it speaks TLS
  short FReadWants = 0;               // what the last SSL_read waited for (POLLIN or POLLOUT)
  short FWriteWants = 0;              // the same for the last SSL_write
  std::vector<unsigned char> FUnsent; // a record SSL_write began: retried with the same bytes
  TLineStatus FFailed;                // a fatal TLS failure, given again by every later call
  std::string FNote;

  friend int TlsAskedForCertificate(ssl_st*, void*);
  friend int TlsNewSession(ssl_st*, ssl_session_st*);
};

} // namespace Serial
