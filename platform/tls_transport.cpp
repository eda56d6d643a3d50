#include "tls_transport.h"

#include "line_clock.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Serial {
namespace {

// The most Send passes to one SSL_write: one TLS record.
constexpr std::size_t TlsRecordMax = 16384;
// How long a plain name's dropped connection is asked whether TLS is spoken there, and how long
// a TLS 1.3 server that asked for a client certificate has to say it accepts or refuses it.
constexpr std::int64_t TlsProbeMs = 1000;
constexpr std::int64_t TlsVerdictMs = 2500;

bool Passed(std::int64_t deadlineMs) {
  return deadlineMs >= 0 && NowMs() >= deadlineMs;
}

bool IsLostError(int error) {
  return error == ECONNRESET || error == EPIPE || error == ECONNABORTED || error == ETIMEDOUT ||
         error == EHOSTUNREACH || error == ENETUNREACH;
}

bool IsAddress(const std::string& host) {
  in6_addr bytes{};
  return inet_pton(AF_INET, host.c_str(), &bytes) == 1 ||
         inet_pton(AF_INET6, host.c_str(), &bytes) == 1;
}

// OpenSSL writes to its socket with write(), which raises SIGPIPE on a connection the server
// has closed: while an object lives the signal is held in this thread, and one it raised is taken
// back, so that the call fails with EPIPE as a send with MSG_NOSIGNAL does.
class TNoSigpipe {
public:
  TNoSigpipe() {
    sigemptyset(&FPipe);
    sigaddset(&FPipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    FWasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &FPipe, &FOld);
  }
  ~TNoSigpipe() {
    if (!FWasPending) {
      sigset_t pending;
      sigpending(&pending);
      const timespec none{};
      if (sigismember(&pending, SIGPIPE) == 1) sigtimedwait(&FPipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
  }
  TNoSigpipe(const TNoSigpipe&) = delete;
  TNoSigpipe& operator=(const TNoSigpipe&) = delete;

private:
  sigset_t FPipe{};
  sigset_t FOld{};
  bool FWasPending = false;
};

// A file opened for reading, closed with the object.
struct TFile {
  int Fd = -1;
  explicit TFile(const std::string& path) : Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~TFile() {
    if (Fd >= 0) ::close(Fd);
  }
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;
};

// A passphrase callback that gives none: an encrypted key does not read, and no prompt is shown.
int NoPassphrase(char*, int, int, void*) {
  return 0;
}

// Reads the PEM certificates of the open file fd; empty when it holds none.
std::vector<X509*> ReadCertificates(int fd) {
  std::vector<X509*> certificates;
  BIO* bio = BIO_new_fd(fd, BIO_NOCLOSE);
  if (!bio) return certificates;
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, NoPassphrase, nullptr))
    certificates.push_back(certificate);
  BIO_free(bio);
  ERR_clear_error(); // the end of the file reads as an error
  return certificates;
}

void FreeCertificates(std::vector<X509*>& certificates) {
  for (X509* certificate : certificates)
    X509_free(certificate);
  certificates.clear();
}

// Reads the files of parameters into context (when not null), in the order ca, cert, key: the
// first that does not serve.
TTlsFileProblem LoadFiles(const TTlsParameters& parameters, SSL_CTX* context) {
  TTlsFileProblem problem;
  auto failed = [&](TTlsFileProblem::TKind kind, const char* parameter, const std::string& path,
                    int error = 0) {
    problem = {kind, parameter, path, error, 0};
    return problem;
  };
  if (!parameters.Ca.empty()) {
    TFile file(parameters.Ca);
    if (file.Fd < 0) return failed(TTlsFileProblem::Unreadable, "ca", parameters.Ca, errno);
    std::vector<X509*> certificates = ReadCertificates(file.Fd);
    if (certificates.empty()) return failed(TTlsFileProblem::NoCertificate, "ca", parameters.Ca);
    if (context) {
      X509_STORE* store = X509_STORE_new();
      for (X509* certificate : certificates)
        X509_STORE_add_cert(store, certificate);
      SSL_CTX_set_cert_store(context, store);
    }
    FreeCertificates(certificates);
  }
  if (!parameters.Key.empty()) {
    // The key's mode is checked first, on the file as opened, as ssh checks its own keys.
    TFile key(parameters.Key);
    if (key.Fd < 0) return failed(TTlsFileProblem::Unreadable, "key", parameters.Key, errno);
    struct stat info {};
    if (fstat(key.Fd, &info) != 0)
      return failed(TTlsFileProblem::Unreadable, "key", parameters.Key, errno);
    if (info.st_mode & (S_IRWXG | S_IRWXO)) {
      failed(TTlsFileProblem::KeyMode, "key", parameters.Key);
      problem.Mode = unsigned(info.st_mode & 07777);
      return problem;
    }
    TFile cert(parameters.Cert);
    if (cert.Fd < 0) return failed(TTlsFileProblem::Unreadable, "cert", parameters.Cert, errno);
    std::vector<X509*> certificates = ReadCertificates(cert.Fd);
    if (certificates.empty())
      return failed(TTlsFileProblem::NoCertificate, "cert", parameters.Cert);
    BIO* bio = BIO_new_fd(key.Fd, BIO_NOCLOSE);
    EVP_PKEY* privateKey =
        bio ? PEM_read_bio_PrivateKey(bio, nullptr, NoPassphrase, nullptr) : nullptr;
    BIO_free(bio);
    ERR_clear_error();
    if (!privateKey) {
      FreeCertificates(certificates);
      return failed(TTlsFileProblem::NoKey, "key", parameters.Key);
    }
    const bool matches = X509_check_private_key(certificates.front(), privateKey) == 1;
    if (matches && context) {
      SSL_CTX_use_certificate(context, certificates.front());
      for (std::size_t i = 1; i < certificates.size(); ++i)
        SSL_CTX_add1_chain_cert(context, certificates[i]);
      SSL_CTX_use_PrivateKey(context, privateKey);
    }
    EVP_PKEY_free(privateKey);
    FreeCertificates(certificates);
    ERR_clear_error();
    if (!matches) return failed(TTlsFileProblem::KeyMismatch, "key", parameters.Key);
  }
  return problem;
}

// "sha256//" and the base64 of the SHA-256 of the certificate's SubjectPublicKeyInfo.
std::string PinOf(X509* certificate) {
  unsigned char* der = nullptr;
  const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
  if (size <= 0) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  const bool hashed =
      EVP_Digest(der, std::size_t(size), digest, &digestSize, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  if (!hashed) return {};
  unsigned char text[64] = {};
  EVP_EncodeBlock(text, digest, int(digestSize));
  return "sha256//" + std::string(reinterpret_cast<char*>(text));
}

// The certificate's subject, one line of printable ASCII.
std::string SubjectOf(X509* certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return {};
  X509_NAME_print_ex(bio, X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string subject(data, std::size_t(std::max(size, 0L)));
  BIO_free(bio);
  for (char& c : subject)
    if (c < 0x20 || c > 0x7E) c = '?';
  return subject;
}

// Whether the server at peer answers a TLS ClientHello with a TLS handshake record, asked on a
// connection of its own within deadlineMs.
bool SpeaksTls(const sockaddr_storage& peer, socklen_t size, std::int64_t deadlineMs) {
  if (size == 0) return false;
  const int probe = ::socket(peer.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  bool tls = false;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* ssl = context ? SSL_new(context) : nullptr;
  if (ssl && (::connect(probe, reinterpret_cast<const sockaddr*>(&peer), size) == 0 ||
              errno == EINPROGRESS)) {
    const int connected = WaitFor(probe, POLLOUT, deadlineMs);
    int error = 0;
    socklen_t errorSize = sizeof error;
    if (connected > 0 && getsockopt(probe, SOL_SOCKET, SO_ERROR, &error, &errorSize) == 0 &&
        error == 0) {
      SSL_set_fd(ssl, probe);
      const TNoSigpipe held;
      SSL_connect(ssl); // sends the ClientHello; the answer is looked at as it comes
      unsigned char head[3] = {};
      if (WaitFor(probe, POLLIN, deadlineMs) > 0 &&
          ::recv(probe, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) == ssize_t(sizeof head))
        tls = head[0] == 0x16 && head[1] == 0x03;
    }
  }
  SSL_free(ssl);
  SSL_CTX_free(context);
  ERR_clear_error();
  ::close(probe);
  return tls;
}

} // namespace

int TlsAskedForCertificate(SSL* ssl, void*) {
  auto* transport = static_cast<TNetworkTransport*>(SSL_get_app_data(ssl));
  if (transport) transport->FAskedForCertificate = true;
  return 1;
}

int TlsNewSession(SSL* ssl, SSL_SESSION*) {
  auto* transport = static_cast<TNetworkTransport*>(SSL_get_app_data(ssl));
  if (transport) transport->FTicket = true;
  return 0; // not kept
}

TTlsFileProblem FindTlsFileProblem(const TTlsParameters& parameters) {
  return LoadFiles(parameters, nullptr);
}

TLineStatus TNetworkTransport::Prepare(const TNetworkAddress& address) {
  Close();
  FAddress = address;
  FTls = address.Tls;
  if (!FTls) return LineOk();
  FContext = SSL_CTX_new(TLS_client_method());
  if (!FContext) return LineFailure(TLineError::TlsFailed);
  SSL_CTX_set_min_proto_version(FContext, TLS1_2_VERSION);
  const TTlsParameters& parameters = address.TlsParameters;
  if (const TTlsFileProblem problem = LoadFiles(parameters, FContext);
      problem.Kind != TTlsFileProblem::None) {
    SSL_CTX_free(FContext);
    FContext = nullptr;
    return LineFailure(problem.Kind == TTlsFileProblem::KeyMode ? TLineError::TlsKeyFileMode
                                                                : TLineError::TlsFile);
  }
  if (parameters.Pin.empty()) {
    if (parameters.Ca.empty()) SSL_CTX_set_default_verify_paths(FContext);
    SSL_CTX_set_verify(FContext, SSL_VERIFY_PEER, nullptr);
  } else {
    // With a pin the server's key is what is trusted, whatever signed its certificate: it is
    // compared once the handshake has given it.
    SSL_CTX_set_verify(FContext, SSL_VERIFY_NONE, nullptr);
  }
  SSL_CTX_set_cert_cb(FContext, TlsAskedForCertificate, nullptr);
  SSL_CTX_set_session_cache_mode(FContext, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL);
  SSL_CTX_sess_set_new_cb(FContext, TlsNewSession);
  ERR_clear_error();
  return LineOk();
}

TLineStatus TNetworkTransport::Start(int fd, std::int64_t deadlineMs) {
  FFd = fd;
  // The server's address, for asking it later whether it speaks TLS: a connection it resets has
  // none any more.
  FPeerSize = sizeof FPeer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&FPeer), &FPeerSize) != 0) FPeerSize = 0;
  if (!FTls) return LineOk();
  if (!FContext) return LineFailure(TLineError::NotOpen);
  FSsl = SSL_new(FContext);
  if (!FSsl || SSL_set_fd(FSsl, fd) != 1) return LineFailure(TLineError::TlsFailed);
  SSL_set_app_data(FSsl, this);
  SSL_set_mode(FSsl, SSL_MODE_ENABLE_PARTIAL_WRITE);
  const TTlsParameters& parameters = FAddress.TlsParameters;
  const std::string& name = parameters.Name.empty() ? FAddress.Host : parameters.Name;
  // SNI carries a host name only, never an address.
  if (!IsAddress(name)) SSL_set_tlsext_host_name(FSsl, name.c_str());
  if (parameters.Pin.empty()) {
    X509_VERIFY_PARAM* check = SSL_get0_param(FSsl);
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (IsAddress(name))
      X509_VERIFY_PARAM_set1_ip_asc(check, name.c_str());
    else
      X509_VERIFY_PARAM_set1_host(check, name.c_str(), name.size());
  }
  for (;;) {
    ERR_clear_error();
    const TNoSigpipe held;
    const int result = SSL_connect(FSsl);
    if (result == 1) break;
    const int error = SSL_get_error(FSsl, result);
    short wanted = 0;
    if (error == SSL_ERROR_WANT_READ)
      wanted = POLLIN;
    else if (error == SSL_ERROR_WANT_WRITE)
      wanted = POLLOUT;
    else
      return FFailed = Failure(error, true);
    const int events = WaitFor(fd, wanted, deadlineMs);
    if (events < 0) return OsFailure(errno);
    if (events == 0) return FFailed = LineFailure(TLineError::TlsHandshakeTimedOut);
    if (events & POLLIN) FReceivedAny = true;
  }
  if (TLineStatus status = CheckPin(); !status.Ok()) return FFailed = status;
  if (TLineStatus status = AwaitVerdict(deadlineMs); !status.Ok()) return FFailed = status;

  X509* certificate = SSL_get0_peer_certificate(FSsl);
  const char* version = SSL_get_version(FSsl);
  FNote = std::string(version ? version : "TLS") + ", the server's certificate " +
          (certificate ? SubjectOf(certificate) : std::string("(none)")) + " vouched for by " +
          (!parameters.Pin.empty()  ? "the pinned public key"
           : !parameters.Ca.empty() ? "a CA of ca="
                                    : "a CA of the system's trust store");
  return LineOk();
}

TLineStatus TNetworkTransport::CheckPin() {
  const std::string& pin = FAddress.TlsParameters.Pin;
  if (pin.empty()) return LineOk();
  X509* certificate = SSL_get0_peer_certificate(FSsl);
  const std::string got = certificate ? PinOf(certificate) : std::string();
  // Both are public: the hash of a public key, compared as it is.
  if (got.empty() || got != pin) return LineFailure(TLineError::TlsPinMismatch);
  return LineOk();
}

TLineStatus TNetworkTransport::AwaitVerdict(std::int64_t deadlineMs) {
  // In TLS 1.3 a server checks the client's certificate after this side has ended the
  // handshake: its refusal is an alert that follows, and its acceptance a session ticket or the
  // first data. A server that asked is given a moment to say which.
  if (!FAskedForCertificate || SSL_version(FSsl) != TLS1_3_VERSION) return LineOk();
  const std::int64_t until = EarlierDeadline(deadlineMs, NowMs() + TlsVerdictMs);
  while (!FTicket) {
    unsigned char byte = 0;
    ERR_clear_error();
    const TNoSigpipe held;
    const int result = SSL_peek(FSsl, &byte, 1);
    if (result > 0) break;
    const int error = SSL_get_error(FSsl, result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return Failure(error, true);
    if (FTicket) break;
    const int events = WaitFor(FFd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until);
    if (events <= 0) break; // no word: the certificate is taken as accepted
    if (Passed(until)) break;
  }
  return LineOk();
}

TLineStatus TNetworkTransport::Failure(int sslError, bool handshake) {
  const unsigned long queued = ERR_peek_last_error();
  const int systemError = errno;
  ERR_clear_error();
  const TTlsParameters& parameters = FAddress.TlsParameters;
  if (handshake && parameters.Pin.empty()) {
    switch (SSL_get_verify_result(FSsl)) {
    case X509_V_OK:
      break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return LineFailure(TLineError::TlsExpired);
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return LineFailure(TLineError::TlsWrongName);
    default:
      return LineFailure(TLineError::TlsUntrusted);
    }
  }
  // A server that ends the connection (with a close_notify or without a word) during the
  // handshake after asking for a certificate is refusing the client it did not get or did not
  // take; without asking, it will not serve this client, as while another holds the line.
  const bool ended = sslError == SSL_ERROR_ZERO_RETURN || sslError == SSL_ERROR_SYSCALL ||
                     (ERR_GET_LIB(queued) == ERR_LIB_SSL &&
                      ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
  if (ended && sslError == SSL_ERROR_SYSCALL && systemError != 0 && !IsLostError(systemError))
    return OsFailure(systemError);
  if (ended && handshake && FAskedForCertificate)
    return LineFailure(parameters.Cert.empty() ? TLineError::TlsClientCertificateRequired
                                               : TLineError::TlsClientCertificateRefused);
  if (ended) return LineFailure(handshake ? TLineError::ServerDropped : TLineError::HungUp);
  if (ERR_GET_LIB(queued) == ERR_LIB_SSL) {
    const int reason = ERR_GET_REASON(queued);
    if (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG ||
        reason == SSL_R_RECORD_LENGTH_MISMATCH || reason == SSL_R_HTTP_REQUEST ||
        reason == SSL_R_HTTPS_PROXY_REQUEST)
      return LineFailure(TLineError::TlsNotTls);
    // An alert from the server after it asked for a certificate is about that certificate.
    const bool alert = reason >= SSL_AD_REASON_OFFSET;
    if (alert && FAskedForCertificate && reason != SSL_AD_REASON_OFFSET + SSL_AD_PROTOCOL_VERSION)
      return LineFailure(parameters.Cert.empty() ? TLineError::TlsClientCertificateRequired
                                                 : TLineError::TlsClientCertificateRefused);
  }
  return LineFailure(TLineError::TlsFailed);
}

TLineStatus TNetworkTransport::Flush() {
  while (!FUnsent.empty()) {
    ERR_clear_error();
    const TNoSigpipe held;
    const int put = SSL_write(FSsl, FUnsent.data(), int(FUnsent.size()));
    if (put > 0) {
      FUnsent.erase(FUnsent.begin(), FUnsent.begin() + put);
      continue;
    }
    const int error = SSL_get_error(FSsl, put);
    if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
      FWriteWants = error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
      return LineOk();
    }
    return FFailed = Failure(error, false);
  }
  FWriteWants = 0;
  return LineOk();
}

TLineStatus TNetworkTransport::PlainLost(std::int64_t deadlineMs) {
  // A TLS server drops a client that does not speak TLS, without a byte: asked, it answers. The
  // question has TlsProbeMs of its own, once a connection: a write's deadline may be too near
  // for a server to answer, and the connection is lost in any case.
  static_cast<void>(deadlineMs);
  if (!FReceivedAny && !FProbed) {
    FProbed = true;
    // The connection is over: ended here too, the server is done with it sooner. A server that
    // serves one client at a time may drop the question while it still ends that connection,
    // so it is asked again while the time lasts.
    ::shutdown(FFd, SHUT_RDWR);
    const std::int64_t deadline = NowMs() + TlsProbeMs;
    for (int attempt = 0; attempt < 3 && !Passed(deadline); ++attempt)
      if (SpeaksTls(FPeer, FPeerSize, deadline))
        return FFailed = LineFailure(TLineError::TlsNotTls);
  }
  return LineFailure(TLineError::HungUp);
}

TLineStatus TNetworkTransport::Send(const unsigned char* bytes, std::size_t count,
                                    std::size_t& sent, std::int64_t deadlineMs) {
  sent = 0;
  if (FFd < 0) return LineFailure(TLineError::NotOpen);
  if (!FFailed.Ok()) return FFailed;
  if (!FTls) {
    // MSG_NOSIGNAL: a connection the server has closed fails the call instead of raising
    // SIGPIPE.
    const ssize_t put = ::send(FFd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put >= 0) {
      sent = std::size_t(put);
      return LineOk();
    }
    if (errno == EAGAIN || errno == EINTR) return LineOk();
    return IsLostError(errno) ? PlainLost(deadlineMs) : OsFailure(errno);
  }
  if (TLineStatus status = Flush(); !status.Ok()) return status;
  if (!FUnsent.empty() || count == 0) return LineOk();
  count = std::min(count, TlsRecordMax);
  ERR_clear_error();
  const TNoSigpipe held;
  const int put = SSL_write(FSsl, bytes, int(count));
  if (put > 0) {
    sent = std::size_t(put);
    return LineOk();
  }
  const int error = SSL_get_error(FSsl, put);
  if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
    // The record is made: it must go out as it is, so it is taken and finished later.
    FUnsent.assign(bytes, bytes + count);
    FWriteWants = error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
    sent = count;
    return LineOk();
  }
  return FFailed = Failure(error, false);
}

int TNetworkTransport::WaitToSend(std::int64_t deadlineMs) {
  if (!FTls || FUnsent.empty()) return WaitFor(FFd, POLLOUT, deadlineMs);
  const int events = WaitFor(FFd, FWriteWants != 0 ? FWriteWants : short(POLLOUT), deadlineMs);
  // Readable for a write that waits to read: Send can go on.
  return events > 0 && (events & POLLIN) ? (events | POLLOUT) : events;
}

TLineStatus TNetworkTransport::Receive(unsigned char* bytes, std::size_t count, std::size_t& got,
                                       std::int64_t deadlineMs) {
  got = 0;
  if (FFd < 0) return LineFailure(TLineError::NotOpen);
  if (!FFailed.Ok()) return FFailed;
  if (!FTls) {
    const ssize_t read = ::recv(FFd, bytes, count, MSG_DONTWAIT);
    if (read > 0) {
      FReceivedAny = true;
      got = std::size_t(read);
      return LineOk();
    }
    if (read < 0 && (errno == EAGAIN || errno == EINTR)) return LineOk();
    if (read < 0 && !IsLostError(errno)) return OsFailure(errno);
    return PlainLost(deadlineMs);
  }
  if (TLineStatus status = Flush(); !status.Ok()) return status;
  ERR_clear_error();
  const TNoSigpipe held;
  const int read = SSL_read(FSsl, bytes, int(std::min<std::size_t>(count, 1 << 30)));
  if (read > 0) {
    FReadWants = 0;
    got = std::size_t(read);
    return LineOk();
  }
  const int error = SSL_get_error(FSsl, read);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    FReadWants = error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
    return LineOk();
  }
  return FFailed = Failure(error, false);
}

int TNetworkTransport::WaitToReceive(std::int64_t deadlineMs) {
  if (!FTls) return WaitFor(FFd, POLLIN, deadlineMs);
  if (!FFailed.Ok()) return POLLIN; // Receive tells the failure
  for (;;) {
    if (!FUnsent.empty() && !Flush().Ok()) return POLLIN;
    if (SSL_pending(FSsl) > 0) return POLLIN;
    short events = FReadWants == POLLOUT ? POLLOUT : POLLIN;
    if (!FUnsent.empty() && FWriteWants == POLLOUT) events |= POLLOUT;
    const int seen = WaitFor(FFd, events, deadlineMs);
    if (seen <= 0) return seen;
    if (seen & (POLLIN | POLLHUP | POLLERR)) return seen | POLLIN;
    if (FReadWants == POLLOUT) return POLLIN; // the read that waited to write can go on
    // Only room for the record still unsent: it goes on, and the wait goes on.
    if (Passed(deadlineMs)) return 0;
  }
}

TLineStatus TNetworkTransport::Queued(std::size_t& bytes) const {
  bytes = 0;
  int queued = 0;
  if (::ioctl(FFd, FIONREAD, &queued) != 0) return OsFailure(errno);
  bytes = std::size_t(std::max(queued, 0));
  if (FSsl) bytes += std::size_t(std::max(SSL_pending(FSsl), 0));
  return LineOk();
}

void TNetworkTransport::Close() {
  if (FSsl) {
    // A close_notify if the socket takes it at once; an unclean end is no fault of this side.
    if (FFailed.Ok() && SSL_is_init_finished(FSsl)) {
      const TNoSigpipe held;
      SSL_shutdown(FSsl);
    }
    SSL_free(FSsl);
  }
  FSsl = nullptr;
  if (FContext) SSL_CTX_free(FContext);
  FContext = nullptr;
  ERR_clear_error();
  FFd = -1;
  FAskedForCertificate = false;
  FTicket = false;
  FReceivedAny = false;
  FProbed = false;
  FPeerSize = 0;
  FReadWants = 0;
  FWriteWants = 0;
  FUnsent.clear();
  FFailed = {};
  FNote.clear();
}

std::string TNetworkTransport::Note() const {
  return FNote;
}

} // namespace Serial
