// Network lines over TLS: the names rfc2217+tls:// and tcp+tls://, and the lines through a real
// ser2net on loopback with its ssl accepter, on certificates this test makes with openssl.
#include "network_line.h"
#include "network_words.h"
#include "open_failure.h"
#include "port_bindings.h"
#include "process_fixture.h"
#include "ricomm.h"
#include "ser2net_fixture.h"
#include "sim_fixture.h"
#include "temp_folder.h"
#include "tls_certificates.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

namespace {

// Runs the command-line program with args and hands back its exit code and captured output; every
// CLI check in this file goes through it.
TProgramRun RunCli(std::vector<std::string> args) {
  return RunProgram(UPS_CLI_PATH, std::move(args));
}

// Reads the whole file into one string; a file that cannot be opened gives an empty string rather
// than an error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// No line of the key file's PEM body shows in text.
void ExpectNoKeyIn(const std::string& text, const std::string& keyFile) {
  // Only the body lines are searched for. Blank lines and the "-----" armour lines are skipped
  // because every PEM key shares them, so finding them in the output would not mean the key
  // leaked.
  std::istringstream lines(ReadAll(keyFile));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.find("-----") != std::string::npos) continue;
    EXPECT_EQ(text.find(line), std::string::npos) << "a line of the key shows: " << line;
  }
}

// ---------------------------------------------------------------------------------------------
// The names.

struct TTlsNameCase {
  // The test's name suffix, the device name given to the parser, and the problem the parser must
  // report.
  const char* Name;
  const char* Text;
  Serial::TNetworkNameProblem Problem;
  // An empty Words means the case is only parsed and the command-line check below is skipped.
  const char* Words = ""; // what the usage error says, for a name that does not read
};

// The BadHostStillFound and BadPortStillFound cases show that a name carrying valid TLS parameters
// still gets its host and port checks. EmptyQuery and TrailingAmpersand show that an empty
// parameter counts as an unknown one. PinTooShort keeps the sha256// prefix but is one character
// shorter than the pin the next test accepts.
const TTlsNameCase TlsNameCases[] = {
    {"ParametersOnPlainRfc2217", "rfc2217://host:3333?ca=/etc/ca.pem",
     Serial::TNetworkNameProblem::PlainParameters, "only the TLS names"},
    {"ParametersOnPlainTcp", "tcp://host:3333?name=ups",
     Serial::TNetworkNameProblem::PlainParameters},
    {"UnknownParameter", "tcp+tls://host:3333?cafile=/a",
     Serial::TNetworkNameProblem::UnknownParameter,
     "it gives the parameter 'cafile', not one of ca, cert, key, pin and name"},
    {"RepeatedParameter", "tcp+tls://host:3333?ca=/a&ca=/b",
     Serial::TNetworkNameProblem::RepeatedParameter, "it gives the parameter ca twice"},
    {"ParameterWithoutValue",
     "tcp+tls://host:3333?ca=", Serial::TNetworkNameProblem::EmptyParameter},
    {"ParameterWithoutEquals", "tcp+tls://host:3333?ca",
     Serial::TNetworkNameProblem::EmptyParameter},
    {"EmptyQuery", "tcp+tls://host:3333?", Serial::TNetworkNameProblem::UnknownParameter},
    {"TrailingAmpersand", "tcp+tls://host:3333?ca=/a&",
     Serial::TNetworkNameProblem::UnknownParameter},
    {"PinWithoutAlgorithm", "tcp+tls://host:3333?pin=r9FexVxk1jxBgavKGOec9ze5rPA8s9qmPcchRv/T1xU=",
     Serial::TNetworkNameProblem::BadPin},
    {"PinTooShort", "tcp+tls://host:3333?pin=sha256//r9FexVxk1jxBgavKGOec9ze5rPA8s9qmPcchRv/T1x=",
     Serial::TNetworkNameProblem::BadPin},
    {"NameIsAnAddress", "tcp+tls://10.0.0.5:3333?name=10.0.0.6",
     Serial::TNetworkNameProblem::BadTlsName},
    {"NameWithUnderscore", "tcp+tls://10.0.0.5:3333?name=ups_room",
     Serial::TNetworkNameProblem::BadTlsName},
    {"CertWithoutKey", "rfc2217+tls://host:3333?cert=/c.pem",
     Serial::TNetworkNameProblem::CertWithoutKey},
    {"BadHostStillFound", "tcp+tls://ups_room:3333?ca=/a",
     Serial::TNetworkNameProblem::BadCharacter},
    {"BadPortStillFound", "rfc2217+tls://host:0?ca=/a",
     Serial::TNetworkNameProblem::PortOutOfRange},
};

class TlsName : public testing::TestWithParam<TTlsNameCase> {};

TEST_P(TlsName, RefusesWhatIsNoTlsName) {
  const TTlsNameCase& c = GetParam();
  // The parse must give no address, exactly the expected problem, and some text that explains it.
  const Serial::TNetworkParse parsed = Serial::ParseNetworkAddress(c.Text);
  EXPECT_FALSE(parsed.Address) << c.Text;
  EXPECT_EQ(parsed.Problem, c.Problem) << c.Text;
  EXPECT_FALSE(Serial::NetworkNameProblemText(parsed).empty());
  if (*c.Words) {
    // A usage error wherever a device is taken, in the words of the other name errors.
    const TProgramRun run = RunCli({"detect", "--device", c.Text});
    EXPECT_EQ(run.ExitCode, 2) << run.Err;
    EXPECT_NE(run.Err.find(std::string(c.Text) + " is not a valid network device name: " + c.Words),
              std::string::npos)
        << run.Err;
  }
}

// Each instance is named from the case's Name, so a failure reads as
// Tls/TlsName.RepeatedParameter/… and not as a bare index.
INSTANTIATE_TEST_SUITE_P(Tls, TlsName, testing::ValuesIn(TlsNameCases),
                         [](auto& I) { return std::string(I.param.Name); });

TEST(TlsName, ReadsBothSchemesAndEveryParameter) {
  // The upper-case scheme is accepted, and the bracketed IPv6 host comes back without its
  // brackets. The five parameters land in the fields of TTlsParameters in the order ca, cert, key,
  // pin, name.
  const Serial::TNetworkParse full = Serial::ParseNetworkAddress(
      "RFC2217+TLS://[::1]:4433?ca=/etc/ups/ca.pem&cert=/etc/ups/c.pem&key=/etc/ups/c.key&"
      "pin=sha256//r9FexVxk1jxBgavKGOec9ze5rPA8s9qmPcchRv/T1xU=&name=ups-room.example");
  ASSERT_TRUE(full.Address) << Serial::NetworkNameProblemText(full);
  EXPECT_EQ(full.Address->Kind, Serial::TNetworkKind::Rfc2217);
  EXPECT_TRUE(full.Address->Tls);
  EXPECT_EQ(full.Address->Host, "::1");
  EXPECT_EQ(full.Address->Port, 4433);
  EXPECT_EQ(full.Address->TlsParameters,
            (Serial::TTlsParameters{
                "/etc/ups/ca.pem", "/etc/ups/c.pem", "/etc/ups/c.key",
                "sha256//r9FexVxk1jxBgavKGOec9ze5rPA8s9qmPcchRv/T1xU=", "ups-room.example"}));

  const Serial::TNetworkParse bare = Serial::ParseNetworkAddress("tcp+tls://console-7:4001");
  ASSERT_TRUE(bare.Address);
  EXPECT_EQ(bare.Address->Kind, Serial::TNetworkKind::RawTcp);
  EXPECT_TRUE(bare.Address->Tls);
  EXPECT_EQ(bare.Address->TlsParameters, Serial::TTlsParameters{});
  EXPECT_FALSE(Serial::ParseNetworkAddress("tcp://console-7:4001").Address->Tls);
}

TEST(TlsName, BindingsBindAndPortsTakeTlsNames) {
  TTempFolder config;
  // XDG_CONFIG_HOME points at a temporary folder, so bind writes ports.conf under it at
  // ups-output/ports.conf and leaves the user's own configuration alone.
  const TSpawnOptions options{.Env = {"XDG_CONFIG_HOME=" + config.Path()}};
  const std::string name = "rfc2217+tls://ups-room:3333?ca=/etc/ups/ca.pem";
  const TProgramRun bind = RunProgramWith(UPS_CLI_PATH, {"bind", "COM3", name}, options);
  ASSERT_EQ(bind.ExitCode, 0) << bind.Err;
  const Serial::TBindingsFile file =
      Serial::ParseBindings(ReadAll(config / "ups-output/ports.conf"), "ports.conf");
  ASSERT_EQ(file.Bindings.size(), 1u);
  // The binding keeps the whole TLS name, query included, exactly as it was given.
  EXPECT_EQ(file.Bindings[0].Path, name);

  const TProgramRun ports = RunProgramWith(UPS_CLI_PATH, {"ports"}, options);
  EXPECT_NE(
      ports.Out.find("RFC 2217 server over TLS at ups-room:3333, the line set by this program"),
      std::string::npos)
      << ports.Out;
  // The JSON listing must flag COM3's network line with tls set to true.
  const TProgramRun json = RunProgramWith(UPS_CLI_PATH, {"ports", "--json"}, options);
  const nlohmann::json listed = nlohmann::json::parse(json.Out);
  for (const auto& entry : listed["entries"])
    if (entry["port"] == "COM3") {
      EXPECT_EQ(entry["network"]["tls"], true) << entry.dump();
    }
}

// ---------------------------------------------------------------------------------------------
// Through ser2net with TLS accepters.

enum TTlsLine : std::size_t {
  // Each value is the index of one line in the list given to the server in SetUpTestSuite, so this
  // enum and that list must stay in the same order.
  LineRfc2217,    // rfc2217+tls, the CA's server certificate
  LineRaw,        // tcp+tls, the same, the line at 2400 baud
  LineExpired,    // the expired certificate
  LineOtherName,  // the certificate for elsewhere.example
  LineSelfSigned, // the self-signed certificate
  LineClientAuth, // client certificates demanded
  LinePlain,      // plain rfc2217
  LinePlainRaw,   // plain raw TCP
  LineCount
};

class TlsSer2Net : public testing::Test {
protected:
  // Runs once for the whole suite: the certificates are made a single time, and one server with
  // all eight lines serves every test. The lambda builds the server-side accepter options for one
  // certificate, for example "key=<folder>/server.key,cert=<folder>/server.crt". The client-auth
  // line also gets CA= and clientauth, plus the auth folder whose allowed_certs the certificate
  // script fills. The last two lines get no certificate, so they stay plain.
  static void SetUpTestSuite() {
    Folder = new TTempFolder;
    MakeTestCertificates(Folder->Path());
    const auto with = [](const std::string& certificate) {
      return "key=" + (*Folder / certificate) + ".key,cert=" + (*Folder / certificate) + ".crt";
    };
    Server = new TSer2Net({
        {{.Dialect = upSov}, true, "9600n81", with("server")},
        {{.Dialect = upPar}, false, "2400n81", with("server")},
        {{.Dialect = upSov}, true, "9600n81", with("expired")},
        {{.Dialect = upSov}, true, "9600n81", with("other")},
        {{.Dialect = upHex}, true, "9600n81", with("self")},
        {{.Dialect = upSov},
         true,
         "9600n81",
         with("server") + ",CA=" + (*Folder / "ca.crt") + ",clientauth",
         *Folder / "auth"},
        {{.Dialect = upSov}, true},
        {{.Dialect = upPar}, false, "2400n81"},
    });
  }
  // The server is deleted first, while the folder holding its certificate and key files still
  // exists.
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
    delete Folder;
    Folder = nullptr;
  }

public:
  // The TLS name of line i with the parameters given ("ca=..."; empty for none).
  static std::string Url(std::size_t i, const std::string& parameters) {
    // Url(LineRaw, Ca()) gives the server's TLS URL for that line followed by
    // "?ca=<folder>/ca.crt". With empty parameters, no "?" is added.
    return Server->Url(i) + (parameters.empty() ? "" : "?" + parameters);
  }
  static std::string Ca() { return "ca=" + (*Folder / "ca.crt"); }
  static std::string Pin(const std::string& certificate) {
    // The pin file holds base64 followed by the newline that the encoder writes. That newline is
    // stripped before the "sha256//" prefix the parser demands is put in front.
    std::string pin = ReadAll(*Folder / (certificate + ".pin"));
    while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r'))
      pin.pop_back();
    return "pin=sha256//" + pin;
  }
  static std::string Client() {
    // The pair is joined with "&", the separator of a device name's query, unlike the commas of
    // the server's own options.
    return "cert=" + (*Folder / "client.crt") + "&key=" + (*Folder / "client.key");
  }

  static TTempFolder* Folder;
  static TSer2Net* Server;
};
TTempFolder* TlsSer2Net::Folder = nullptr;
TSer2Net* TlsSer2Net::Server = nullptr;

TEST_F(TlsSer2Net, DetectsAndSetsOverBothSchemes) {
  const TProgramRun set = RunCli({"set", "220", "--yes", "--device", Url(LineRfc2217, Ca())});
  ASSERT_EQ(set.ExitCode, 0) << set.Out << set.Err << Server->Log();
  EXPECT_NE(set.Out.find("SOV dialect"), std::string::npos) << set.Out;
  // The last frame the simulator behind the line received must be exactly the SOV set frame for
  // 220. Only its first Length bytes are compared, in hex.
  const std::optional<TFrame> frame = SetFrame(upSov, 220);
  ASSERT_TRUE(frame);
  const std::vector<std::string> sent = SentFrames(Server->Sim(LineRfc2217));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), HexBytes({frame->Bytes.begin(), frame->Bytes.begin() + frame->Length}));

  const TProgramRun raw = RunCli({"set", "230", "--yes", "--device", Url(LineRaw, Ca())});
  ASSERT_EQ(raw.ExitCode, 0) << raw.Out << raw.Err;
  EXPECT_NE(raw.Out.find("PAR dialect"), std::string::npos) << raw.Out;
}

TEST_F(TlsSer2Net, ScanNamesTheServerOverTls) {
  const TProgramRun run = RunCli({"scan", Url(LineRaw, Ca())});
  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  const std::string server = Server->Url(LineRaw).substr(std::string("tcp+tls://").size());
  EXPECT_NE(run.Out.find(" (raw TCP over TLS at " + server +
                         ", the line settings are the server's): UPS found, PAR dialect"),
            std::string::npos)
      << run.Out;
}

TEST_F(TlsSer2Net, PinAcceptsTheSelfSignedServerItNames) {
  // A pin trusts the key, not a CA nor the name: 127.0.0.1 reaches the self-signed server.
  const TProgramRun run =
      RunCli({"detect", "--trace", "--device", Url(LineSelfSigned, Pin("self"))});
  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  EXPECT_NE(run.Out.find("HEX dialect"), std::string::npos) << run.Out;
  // With --trace, the first line of stderr is where the line's summary appears; only that line is
  // searched.
  const std::string header = run.Err.substr(0, run.Err.find('\n'));
  EXPECT_NE(header.find("TLS: TLSv1.3, the server's certificate CN=localhost vouched for by the "
                        "pinned public key; RFC 2217: the server confirmed 2400 baud"),
            std::string::npos)
      << header;
}

TEST_F(TlsSer2Net, ClientCertificateOpensTheLineThatDemandsOne) {
  const TProgramRun run =
      RunCli({"detect", "--trace", "--device", Url(LineClientAuth, Ca() + "&" + Client())});
  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err << Server->Log();
  EXPECT_NE(run.Out.find("SOV dialect"), std::string::npos) << run.Out;
  const std::string header = run.Err.substr(0, run.Err.find('\n'));
  EXPECT_NE(header.find("the server's certificate CN=localhost vouched for by a CA of ca="),
            std::string::npos)
      << header;
  // Neither stdout nor stderr may show any body line of the client's private key.
  ExpectNoKeyIn(run.Out + run.Err, *Folder / "client.key");
}

struct TTlsFailureCase {
  const char* Name;
  TTlsLine Line;
  // The parameters: "CA" stands for ca= and the CA's file, "PIN" for the self-signed key's pin,
  // "SELF" for the self-signed certificate and its key as a client's.
  const char* Parameters;
  // The error Port.Open must leave in LastError, unless FailsAfterTheOpen is set.
  Serial::TLineError Error;
  // Text that must appear in the command-line program's stderr.
  const char* Words;
  // In place of the line's scheme: a plain name to a TLS port, a TLS name to a plain port.
  const char* Scheme = nullptr;
  // A raw TCP line opens without a word from the server: what fails is the detection.
  bool FailsAfterTheOpen = false;
};

// UntrustedBySystemStore gives no ca=, so the test CA is never offered and the CA-signed server is
// still untrusted. NameGivenIsNotTheCertificates shows that name= replaces the host as the name
// checked against the certificate. HandshakeNeverComes sends a TLS hello to a raw port that never
// answers, so only the 3-second handshake bound ends it.
const TTlsFailureCase TlsFailureCases[] = {
    {"Untrusted", LineSelfSigned, "CA", Serial::TLineError::TlsUntrusted,
     "is vouched for by no CA trusted here"},
    {"UntrustedBySystemStore", LineRfc2217, "", Serial::TLineError::TlsUntrusted,
     "is vouched for by no CA trusted here"},
    {"Expired", LineExpired, "CA", Serial::TLineError::TlsExpired,
     "has expired or is not valid yet"},
    {"OtherName", LineOtherName, "CA", Serial::TLineError::TlsWrongName, "is not for 127.0.0.1"},
    {"NameGivenIsNotTheCertificates", LineRfc2217, "CA&name=ups-room.example",
     Serial::TLineError::TlsWrongName, "is not for ups-room.example"},
    {"PinMismatch", LineRfc2217, "PIN", Serial::TLineError::TlsPinMismatch,
     "is not the one pinned with pin="},
    {"ClientCertificateRequired", LineClientAuth, "CA",
     Serial::TLineError::TlsClientCertificateRequired, "demands a client certificate"},
    {"ClientCertificateRefused", LineClientAuth, "CA&SELF",
     Serial::TLineError::TlsClientCertificateRefused, "refused the client certificate"},
    {"TlsToPlainRfc2217", LinePlain, "CA", Serial::TLineError::TlsNotTls,
     "does not speak TLS on that port", "rfc2217+tls"},
    {"PlainRfc2217ToTls", LineRfc2217, "", Serial::TLineError::TlsNotTls,
     "speaks TLS on that port: give rfc2217+tls://", "rfc2217"},
    {"PlainTcpToTls", LineRaw, "", Serial::TLineError::TlsNotTls,
     "speaks TLS on that port: give tcp+tls://", "tcp", true},
    {"HandshakeNeverComes", LinePlainRaw, "CA", Serial::TLineError::TlsHandshakeTimedOut,
     "did not complete the TLS handshake within 3 seconds", "tcp+tls"},
};

class TlsFailure : public TlsSer2Net, public testing::WithParamInterface<TTlsFailureCase> {
protected:
  static std::string NameFor(const TTlsFailureCase& c) {
    std::string name = Server->Url(c.Line);
    if (c.Scheme) name = c.Scheme + name.substr(name.find("://"));
    std::string parameters = c.Parameters;
    for (const auto& [token, value] :
         {std::pair<std::string, std::string>{"CA", Ca()},
          std::pair<std::string, std::string>{"PIN", Pin("self")},
          std::pair<std::string, std::string>{"SELF", "cert=" + (*Folder / "self.crt") +
                                                          "&key=" + (*Folder / "self.key")}})
      if (const std::size_t at = parameters.find(token); at != std::string::npos)
        parameters.replace(at, token.size(), value);
    return parameters.empty() ? name : name + "?" + parameters;
  }
};

TEST_P(TlsFailure, IsAPortErrorOfItsOwnToldWithinSeconds) {
  const TTlsFailureCase& c = GetParam();
  const std::string name = NameFor(c);
  // The library call is checked directly only where opening is what fails. The plain name to the
  // raw TLS port opens, and only the detection afterwards fails.
  if (!c.FailsAfterTheOpen) {
    Serial::TPort port;
    const long long ms = ElapsedMs([&] { EXPECT_FALSE(port.Open(name)); });
    EXPECT_EQ(port.LastError(), Serial::LineFailure(c.Error)) << name;
    // The handshake's own bound, or a few round trips on loopback.
    EXPECT_LT(ms, c.Error == Serial::TLineError::TlsHandshakeTimedOut ? 4500 : 2500) << name;
    // The timed-out handshake must take between 2.9 and 4.5 seconds, which brackets the 3-second
    // bound named in its words.
    if (c.Error == Serial::TLineError::TlsHandshakeTimedOut) {
      EXPECT_GE(ms, 2900) << name;
    }
  }

  TProgramRun run;
  // Whatever the case, the CLI must end within 5 seconds with exit code 4 and name the failure in
  // stderr.
  const long long ms = ElapsedMs([&] { run = RunCli({"detect", "--device", name}); });
  EXPECT_LT(ms, 5000) << name;
  EXPECT_EQ(run.ExitCode, 4) << run.Out << run.Err;
  EXPECT_NE(run.Err.find(c.Words), std::string::npos) << run.Err;
}

INSTANTIATE_TEST_SUITE_P(Tls, TlsFailure, testing::ValuesIn(TlsFailureCases),
                         [](auto& I) { return std::string(I.param.Name); });

// A TLS 1.3 server of the test's own that asks for a client certificate, does not demand one in
// the handshake, and closes 300 ms after it: as a server that checks the certificate once the
// handshake is over, after its session tickets have gone. That close is the refusal of the
// certificate that did not come, not a line in use.
TEST_F(TlsSer2Net, CertificateRefusedAfterTheSessionTicketsIsToldAsSuch) {
  // The socket binds to port 0, so the kernel picks a free loopback port, and getsockname reads
  // that port back into address.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  ASSERT_TRUE(context);
  SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
  ASSERT_EQ(
      SSL_CTX_use_certificate_file(context, (*Folder / "server.crt").c_str(), SSL_FILETYPE_PEM), 1);
  ASSERT_EQ(
      SSL_CTX_use_PrivateKey_file(context, (*Folder / "server.key").c_str(), SSL_FILETYPE_PEM), 1);
  // SSL_VERIFY_PEER without a fail-if-no-certificate flag asks for a client certificate but lets
  // the handshake finish without one. The callback accepts any certificate that does come.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
  std::thread server([&] {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    // Only after a successful handshake does the thread wait 300 ms before closing, so the close
    // comes after the handshake has completed.
    if (SSL_accept(ssl) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SSL_free(ssl);
    ::close(fd);
  });
  Serial::TPort port;
  const std::string name =
      "rfc2217+tls://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "?" + Ca();
  // Open must take that close to mean the missing client certificate was refused, not that the
  // line is busy.
  EXPECT_FALSE(port.Open(name));
  EXPECT_EQ(port.LastError(), Serial::LineFailure(Serial::TLineError::TlsClientCertificateRequired))
      << int(port.LastError().Error);
  // The thread is joined only after Open has returned, because the one connection it accepts comes
  // from Open itself.
  server.join();
  SSL_CTX_free(context);
  ::close(listener);
}

// A port that takes connections and counts them, answering none.
class TCountingListener {
public:
  TCountingListener() {
    // The socket is non-blocking and binds to port 0; the port the kernel chose is read back into
    // FPort.
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(FFd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(FFd, 8) != 0 ||
        getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ADD_FAILURE() << "cannot listen on loopback";
    FPort = ntohs(address.sin_port);
  }
  ~TCountingListener() { ::close(FFd); }
  TCountingListener(const TCountingListener&) = delete;
  TCountingListener& operator=(const TCountingListener&) = delete;
  int Port() const { return FPort; }
  // Whether a connection waits to be taken.
  bool Connected() const {
    // A zero timeout makes this a snapshot. Since nothing ever accepts, any connection made
    // earlier stays queued and keeps the socket readable.
    pollfd wait{FFd, POLLIN, 0};
    return poll(&wait, 1, 0) > 0;
  }

private:
  int FFd = -1;
  int FPort = 0;
};

TEST_F(TlsSer2Net, KeyFileOthersMayReadIsRefusedBeforeConnecting) {
  TTempFolder copy;
  // The copy of the key is opened up to mode 0644. The refusal has to name that mode and must come
  // before any connection to the listener.
  const std::string key = copy.Write("client.key", ReadAll(*Folder / "client.key"));
  ASSERT_EQ(chmod(key.c_str(), 0644), 0);
  TCountingListener listener;
  const std::string name = "rfc2217+tls://127.0.0.1:" + std::to_string(listener.Port()) + "?" +
                           Ca() + "&cert=" + (*Folder / "client.crt") + "&key=" + key;
  const TProgramRun run = RunCli({"detect", "--trace", "--device", name});
  EXPECT_EQ(run.ExitCode, 4) << run.Err;
  EXPECT_NE(run.Err.find("The key file " + key + " may be read by others (mode 0644)"),
            std::string::npos)
      << run.Err;
  EXPECT_FALSE(listener.Connected());
  ExpectNoKeyIn(run.Out + run.Err, key);
}

TEST_F(TlsSer2Net, FilesThatDoNotServeAreNamedBeforeConnecting) {
  TTempFolder files;
  const std::string notPem = files.Write("ca.txt", "no certificate here\n");
  // The encrypted copy is set to mode 600 so that the permission check seen in the previous test
  // does not fire first. Its refusal must then come from reading the key itself.
  const std::string encrypted = files / "encrypted.key";
  const std::string encrypt =
      R"(openssl pkey -in "$1" -aes128 -passout pass:secret -out "$2" && chmod 600 "$2")";
  const TProgramRun made =
      RunProgram("/bin/bash", {"-c", encrypt, "encrypt", *Folder / "client.key", encrypted});
  ASSERT_EQ(made.ExitCode, 0) << made.Err;
  TCountingListener listener;
  const std::string base = "tcp+tls://127.0.0.1:" + std::to_string(listener.Port()) + "?";
  const std::string cert = "cert=" + (*Folder / "client.crt");
  // Each case pairs the query after base with text the CLI's stderr must contain. The cases are a
  // missing file, which reports the system's error text, a file with no PEM certificate, an
  // encrypted key, and a key that does not match cert=.
  const struct {
    std::string Parameters;
    std::string Words;
  } cases[] = {
      {"ca=" + (files / "missing.pem"),
       "The ca= file " + (files / "missing.pem") + " cannot be read: No such file or directory."},
      {"ca=" + notPem, "The ca= file " + notPem + " holds no PEM certificate."},
      {Ca() + "&" + cert + "&key=" + encrypted, "The key= file " + encrypted +
                                                    " holds no PEM "
                                                    "private key"},
      {Ca() + "&" + cert + "&key=" + (*Folder / "server.key"),
       "is not the key of the certificate in the cert= file"},
  };
  // Every case must fail in Port.Open with the TlsFile error and in the CLI with exit code 4.
  for (const auto& c : cases) {
    Serial::TPort port;
    EXPECT_FALSE(port.Open(base + c.Parameters));
    EXPECT_EQ(port.LastError(), Serial::LineFailure(Serial::TLineError::TlsFile)) << c.Parameters;
    const TProgramRun run = RunCli({"detect", "--device", base + c.Parameters});
    EXPECT_EQ(run.ExitCode, 4) << run.Err;
    EXPECT_NE(run.Err.find(c.Words), std::string::npos) << run.Err;
  }
  // Across all four cases, nothing may ever have connected to the listener.
  EXPECT_FALSE(listener.Connected());
}

} // namespace
