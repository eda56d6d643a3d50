#include "detection.h"
#include "process_fixture.h"
#include "sim_fixture.h"
#include "terminal_fixture.h"
#include "trace_fixture.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

namespace {

using namespace std::chrono_literals;

// Runs the program with stdin on /dev/null unless options say otherwise: not a terminal, so
// set asks nothing, whoever runs the tests.
TProgramRun CliWith(std::vector<std::string> args, TSpawnOptions options) {
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (options.StdinFd < 0 && !options.CloseStdin) options.StdinFd = null;
  TProgramRun run = RunProgramWith(UPS_CLI_PATH, std::move(args), options);
  close(null);
  return run;
}

TProgramRun Cli(std::vector<std::string> args, int stderrFd = -1) {
  return CliWith(std::move(args), {.StderrFd = stderrFd});
}

// The set frames a UPS received, as hex.
std::vector<std::string> SetFramesSent(const TUpsSimulator& sim) {
  std::vector<std::string> sets;
  for (const auto& frame : sim.FramesReceived())
    if (frame.size() > 3 && frame[3] == 'S') sets.push_back(HexBytes(frame));
  return sets;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Bytes a terminal would obey rather than show: anything below a space except a line end.
std::string ControlBytesIn(const std::string& text) {
  std::string found;
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n') || c == 0x7F) found += HexBytes({c}) + " ";
  return found;
}

// A symlink with an odd name to the simulator's device, removed at the end.
class TOddLink {
public:
  TOddLink(const std::string& name, const std::string& target) : FPath(testing::TempDir() + name) {
    unlink(FPath.c_str());
    if (symlink(target.c_str(), FPath.c_str()) != 0) ADD_FAILURE() << "cannot link " << FPath;
  }
  ~TOddLink() { unlink(FPath.c_str()); }
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

struct TCliCase {
  const char* Name;
  TSimConfig Config;
  std::vector<std::string> Args; // the device is added
  int ExitCode;
  std::vector<std::string> OutHas;
  std::vector<std::string> ErrHas;
  const char* SetFrameSent; // nullptr: no set frame may reach the UPS
};

const TCliCase CliCases[] = {
    {"DetectPar",
     {.Dialect = upPar, .Voltage = 230},
     {"detect"},
     0,
     {"PAR dialect", "Present output voltage: 230 V", "200 208 220 [230] 240"},
     {},
     nullptr},
    {"DetectHex",
     {.Dialect = upHex, .Voltage = 127},
     {"detect"},
     0,
     {"HEX dialect", "100 110 120 [127]"},
     {},
     nullptr},
    {"DetectSov",
     {.Dialect = upSov, .Offers = "x;208;220"},
     {"detect"},
     0,
     {"SOV dialect", "Offered voltages: 208 220"},
     {},
     nullptr},
    {"SetParAccepted",
     {.Dialect = upPar, .Voltage = 230},
     {"set", "220"},
     0,
     {"has accepted 220 V.", "4. Turn the UPS on."},
     {},
     "~00S011PAR000300DC"},
    {"SetSovAccepted",
     {.Dialect = upSov, .Offers = "x;208;220"},
     {"set", "208"},
     0,
     {"accepted"},
     {},
     "~00S006SOV208"},
    {"SetRefused",
     {.Dialect = upPar, .SetMode = TSimSetMode::Refuse},
     {"set", "220"},
     1,
     {},
     {"does not accept the setting 220 V."},
     "~00S011PAR000300DC"},
    {"SetNoAnswer",
     {.Dialect = upPar, .SetMode = TSimSetMode::Silent},
     {"set", "220"},
     3,
     {},
     {"No answer from the UPS on"},
     "~00S011PAR000300DC"},
    {"SetNotOffered",
     {.Dialect = upPar, .Voltage = 230},
     {"set", "231"},
     2,
     {},
     {"231 V is not offered"},
     nullptr},
    {"SetSovTooLarge",
     {.Dialect = upSov, .Offers = "x;1000"},
     {"set", "1000"},
     2,
     {},
     {"SOV set command cannot carry it"},
     nullptr},
    {"SetParUnchanged",
     {.Dialect = upPar, .Voltage = 230},
     {"set", "230"},
     0,
     {"is already at 230 V; nothing was sent."},
     {},
     nullptr},
    {"SetHexUnchanged",
     {.Dialect = upHex, .Voltage = 127},
     {"set", "127"},
     0,
     {"is already at 127 V; nothing was sent."},
     {},
     nullptr},
    {"SetNotANumber",
     {.Dialect = upPar},
     {"set", "23O"},
     2,
     {},
     {"'23O' is not a voltage"},
     nullptr},
    {"NoUps",
     {.Fault = TSimFault::Silent},
     {"detect"},
     3,
     {},
     {"No UPS answered on", "Diagnosis (silent): No byte came back."},
     nullptr},
    {"EchoDiagnosed",
     {.Fault = TSimFault::Echo},
     {"set", "230"},
     3,
     {},
     {"Diagnosis (echo): The line returns what is sent",
      "  sent:      7E 30 30 50 30 30 33 53 4F 56  |~00P003SOV|\n"
      "  came back: 7E 30 30 50 30 30 33 53 4F 56  |~00P003SOV|\n"},
     nullptr},
};

class CliRun : public testing::TestWithParam<TCliCase> {};

TEST_P(CliRun, ReportsAndExitsWithItsCode) {
  const TCliCase& c = GetParam();
  TSimPort ups(c.Config);
  std::vector<std::string> args = c.Args;
  args.insert(args.end(), {"--device", ups.Sim().DevicePath()});
  TProgramRun run = Cli(args);
  EXPECT_EQ(run.ExitCode, c.ExitCode) << "out: " << run.Out << "\nerr: " << run.Err;
  for (const std::string& text : c.OutHas)
    EXPECT_NE(run.Out.find(text), std::string::npos) << "stdout lacks " << text << ":\n" << run.Out;
  for (const std::string& text : c.ErrHas)
    EXPECT_NE(run.Err.find(text), std::string::npos) << "stderr lacks " << text << ":\n" << run.Err;
  if (!c.ErrHas.empty()) {
    EXPECT_EQ(run.Err.rfind("ups-output-cli: ", 0), 0u) << run.Err;
  } else {
    EXPECT_EQ(run.Err, "") << "stderr is not a terminal: no progress line";
  }
  const std::vector<std::string> sets = SetFramesSent(ups.Sim());
  if (c.SetFrameSent) {
    EXPECT_EQ(sets, std::vector<std::string>{HexBytes(Bytes(c.SetFrameSent))});
  } else {
    EXPECT_TRUE(sets.empty()) << "a set frame was sent: " << sets[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, CliRun, testing::ValuesIn(CliCases),
                         [](auto& I) { return std::string(I.param.Name); });

// The JSON report of every ending: its outcome word and its whole message, D standing for the
// device path.
struct TMessageCase {
  const char* Name;
  TSimConfig Config;
  std::vector<std::string> Args; // --json and the device are added
  int ExitCode;
  const char* Outcome;
  const char* Message;
};

const TMessageCase MessageCases[] = {
    {"Found",
     {.Dialect = upHex, .Voltage = 220},
     {"detect"},
     0,
     "found",
     "UPS found on D: HEX dialect"},
    {"NotFound",
     {.Fault = TSimFault::Silent},
     {"detect"},
     3,
     "not-found",
     "No UPS answered on D: none of the SOV, PAR and HEX queries got a valid reply in 2 passes. "
     "Check that the UPS is on and that its cable is on this port (ups-output-cli ports lists "
     "the serial devices); --trace shows every byte on the line."},
    {"Accepted",
     {.Dialect = upPar, .Voltage = 230},
     {"set", "220"},
     0,
     "accepted",
     "The UPS on D has accepted 220 V.\n"
     "It takes effect after these steps; the equipment on the UPS has no power from step 1 "
     "until step 4:\n"
     "1. Turn off the UPS.\n"
     "2. Remove the input power from the UPS.\n"
     "3. Reconnect the input power to the UPS.\n"
     "4. Turn the UPS on."},
    {"Refused",
     {.Dialect = upPar, .SetMode = TSimSetMode::Refuse},
     {"set", "220"},
     1,
     "refused",
     "The UPS on D does not accept the setting 220 V."},
    {"NoAnswer",
     {.Dialect = upPar, .SetMode = TSimSetMode::Silent},
     {"set", "220"},
     3,
     "no-answer",
     "No answer from the UPS on D to the setting; it may not have been applied. Check the line, "
     "then run ups-output-cli detect before power-cycling."},
    {"UnchangedPar",
     {.Dialect = upPar, .Voltage = 230},
     {"set", "230"},
     0,
     "unchanged",
     "The UPS on D is already at 230 V; nothing was sent."},
    {"UnchangedHex",
     {.Dialect = upHex, .Voltage = 220},
     {"set", "220"},
     0,
     "unchanged",
     "The UPS on D is already at 220 V; nothing was sent."},
    {"NotOffered",
     {.Dialect = upPar, .Voltage = 230},
     {"set", "231"},
     2,
     "not-offered",
     "231 V is not offered by the UPS on D; nothing was sent."},
    {"DoesNotFit",
     {.Dialect = upSov, .Offers = "x;1000"},
     {"set", "1000"},
     2,
     "not-offered",
     "The UPS on D offers 1000 V, but the SOV set command cannot carry it; nothing was sent."},
    {"NotANumber",
     {},
     {"set", "23O"},
     2,
     "not-a-number",
     "'23O' is not a voltage: give a whole number of volts."},
    {"TooLarge",
     {},
     {"set", "99999999999999999999"},
     2,
     "out-of-range",
     "'99999999999999999999' is out of range: a UPS's output is a mains voltage of a few "
     "hundred volts, and no set command carries more than 65535 V."},
    {"Negative",
     {},
     {"set", "-230"},
     2,
     "out-of-range",
     "-230 V is negative: a voltage is 0 V or more."},
};

class CliMessage : public testing::TestWithParam<TMessageCase> {};

TEST_P(CliMessage, JsonNamesTheOutcomeAndSaysWhatHappened) {
  const TMessageCase& c = GetParam();
  TSimPort ups(c.Config);
  std::vector<std::string> args = c.Args;
  args.insert(args.end(), {"--json", "--device", ups.Sim().DevicePath()});
  TProgramRun run = Cli(args);
  EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out;
  EXPECT_EQ(run.Err, "");
  const nlohmann::json report = nlohmann::json::parse(run.Out);
  EXPECT_EQ(report["outcome"], c.Outcome);
  EXPECT_EQ(report["message"], Replaced(c.Message, "D", ups.Sim().DevicePath()));
  // Every key, always, each of one type.
  EXPECT_EQ(report.size(), 9u) << report.dump();
  EXPECT_EQ(report["device"], ups.Sim().DevicePath());
  EXPECT_TRUE(report["dialect"].is_string() || report["dialect"].is_null());
  EXPECT_TRUE(report["present_voltage"].is_number() || report["present_voltage"].is_null());
  EXPECT_TRUE(report["offered"].is_array());
  EXPECT_TRUE(report["selected"].is_string() || report["selected"].is_null());
  EXPECT_TRUE(report["voltage"].is_number() || report["voltage"].is_null());
  EXPECT_TRUE(report["diagnosis"].is_object() || report["diagnosis"].is_null());
}

INSTANTIATE_TEST_SUITE_P(Cli, CliMessage, testing::ValuesIn(MessageCases),
                         [](auto& I) { return std::string(I.param.Name); });

struct TEarlyRefusalCase {
  const char* Name;
  const char* Volts;
  const char* Outcome;
  nlohmann::json Voltage;
};

const TEarlyRefusalCase EarlyRefusalCases[] = {
    {"NotANumber", "abc", "not-a-number", nullptr},
    {"Negative", "-230", "out-of-range", -230},
    {"TooLarge", "99999999999999999999", "out-of-range", nullptr},
    {"AboveWhatASetCommandCarries", "65536", "out-of-range", nullptr},
};

class CliEarlyRefusal : public testing::TestWithParam<TEarlyRefusalCase> {};

TEST_P(CliEarlyRefusal, OpensNothing) {
  const TEarlyRefusalCase& c = GetParam();
  TSimPort ups({.Dialect = upPar});
  TOpenWatch watch(ups.Sim().DevicePath());
  TProgramRun run = Cli({"set", c.Volts, "--json", "--device", ups.Sim().DevicePath()});
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_FALSE(watch.Opened()) << "the port was opened for " << c.Volts;
  EXPECT_EQ(ups.Sim().BytesReceived(), 0u);
  const nlohmann::json report = nlohmann::json::parse(run.Out);
  EXPECT_EQ(report["outcome"], c.Outcome);
  EXPECT_EQ(report["voltage"], c.Voltage);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliEarlyRefusal, testing::ValuesIn(EarlyRefusalCases),
                         [](auto& I) { return std::string(I.param.Name); });

TEST(Cli, JsonShape) {
  TSimPort ups({.Dialect = upHex, .Voltage = 220});
  TProgramRun run = Cli({"set", "230", "--json", "--device", ups.Sim().DevicePath()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  const nlohmann::json report = nlohmann::json::parse(run.Out);
  EXPECT_EQ(report["device"], ups.Sim().DevicePath());
  EXPECT_EQ(report["dialect"], "HEX");
  EXPECT_EQ(report["present_voltage"], 220);
  EXPECT_EQ(report["offered"], (nlohmann::json{"220", "230"}));
  EXPECT_EQ(report["selected"], "220");
  EXPECT_EQ(report["voltage"], 230);
  EXPECT_EQ(report["outcome"], "accepted");
  EXPECT_TRUE(report["diagnosis"].is_null());

  TSimPort sov({.Dialect = upSov, .Offers = "x"}, 2);
  run = Cli({"detect", "--json", "--device", sov.Sim().DevicePath()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const nlohmann::json detected = nlohmann::json::parse(run.Out);
  EXPECT_EQ(detected["dialect"], "SOV");
  EXPECT_TRUE(detected["present_voltage"].is_null());
  EXPECT_TRUE(detected["selected"].is_null());
  EXPECT_TRUE(detected["voltage"].is_null());
  EXPECT_EQ(detected["offered"], nlohmann::json::array());
  EXPECT_EQ(detected["outcome"], "found");
}

// Bytes that are not UTF-8, from the UPS, the path and the argument, come out replaced; the
// setting the UPS accepted is reported as accepted.
TEST(Cli, JsonSurvivesBytesThatAreNotUtf8) {
  TSimPort ups({.Dialect = upSov,
                .Offers = "x;2\xff"
                          "8;208"});
  TOddLink link("ups-\xff\xfe", ups.Sim().DevicePath());
  TProgramRun run = Cli({"set", "208", "--json", "--device", link.Path()});
  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  const nlohmann::json report = nlohmann::json::parse(run.Out);
  EXPECT_EQ(report["outcome"], "accepted");
  EXPECT_EQ(report["offered"], (nlohmann::json{"2\xef\xbf\xbd"
                                               "8",
                                               "208"}));
  EXPECT_EQ(report["device"], testing::TempDir() + "ups-\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(SetFramesSent(ups.Sim()), std::vector<std::string>{HexBytes(Bytes("~00S006SOV208"))});

  run = Cli({"set", "\xff", "--json", "--device", link.Path()});
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_EQ(nlohmann::json::parse(run.Out)["outcome"], "not-a-number");
}

// Control bytes from the UPS and from a path reach the terminal escaped.
TEST(Cli, TextShowsControlBytesEscaped) {
  TSimPort ups({.Dialect = upSov,
                .Offers = "x;\x1b]0\x07owned\x07;208\r;\xc2\x9b"
                          "2J;\xe2\x82\xac"});
  TOddLink link("ups-\x1b[2J", ups.Sim().DevicePath());
  TProgramRun run = Cli({"detect", "--device", link.Path()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(ControlBytesIn(run.Out), "") << run.Out;
  EXPECT_NE(run.Out.find("UPS found on " + testing::TempDir() + "ups-\\x1b[2J"), std::string::npos)
      << run.Out;
  EXPECT_NE(
      run.Out.find("Offered voltages: \\x1b]0\\x07owned\\x07 208\\x0d \\xc2\\x9b2J \xe2\x82\xac\n"),
      std::string::npos)
      << run.Out;

  TProgramRun missing = Cli({"detect", "--device", "/nonexistent/\x1b[31m\n"});
  EXPECT_EQ(missing.ExitCode, 4);
  EXPECT_EQ(ControlBytesIn(missing.Err), "") << missing.Err;
  EXPECT_NE(missing.Err.find("/nonexistent/\\x1b[31m\\x0a does not exist"), std::string::npos)
      << missing.Err;
}

TEST(Cli, JsonDiagnosisOfAFailedDetection) {
  TSimPort ups({.Dialect = upPar, .Fault = TSimFault::ShortBody});
  TProgramRun run = Cli({"detect", "--json", "--device", ups.Sim().DevicePath()});
  EXPECT_EQ(run.ExitCode, 3) << run.Err;
  const nlohmann::json report = nlohmann::json::parse(run.Out);
  EXPECT_EQ(report["outcome"], "not-found");
  const nlohmann::json& diagnosis = report["diagnosis"];
  EXPECT_EQ(diagnosis["kind"], "short-body");
  EXPECT_NE(diagnosis["message"].get<std::string>().find("announces 4 body bytes, but only 2"),
            std::string::npos)
      << diagnosis;
  EXPECT_EQ(diagnosis["evidence"], "7E 30 30 44 30 30 34 30 30");
  EXPECT_EQ(diagnosis["bytes_received"], 18); // the PAR query of each pass
  EXPECT_EQ(diagnosis["before"], "");
  EXPECT_EQ(diagnosis["query"]["dialect"], "PAR");
  EXPECT_EQ(diagnosis["query"]["pass"], 1);
  ASSERT_EQ(diagnosis["queries"].size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const nlohmann::json& query = diagnosis["queries"][i];
    const int protocol = DetectionOrder[i % 3];
    EXPECT_EQ(query["dialect"], ProtocolName(protocol)) << i;
    EXPECT_EQ(query["pass"], int(i / 3) + 1) << i;
    EXPECT_EQ(query["sent"], HexBytes(FrameBytes(QueryFrame(protocol)))) << i;
    EXPECT_EQ(query["reply"], protocol == upPar ? "7E 30 30 44 30 30 34 30 30" : "") << i;
    EXPECT_EQ(query["late"], "") << i;
  }
}

TEST(Cli, TraceMatchesTheSimulatorsLogOfTheSameRun) {
  TSimPort ups({.Dialect = upPar, .Voltage = 230});
  std::FILE* log = std::tmpfile();
  ups.Sim().SetLog(log);
  TProgramRun run = Cli({"detect", "--trace", "--device", ups.Sim().DevicePath()});
  ups.Sim().SetLog(nullptr);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  std::string logText;
  std::rewind(log);
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, log)) > 0;)
    logText.append(buffer, got);
  std::fclose(log);

  EXPECT_EQ(run.Err.rfind("# " + ups.Sim().DevicePath() + " opened at ", 0), 0u) << run.Err;
  const auto trace = ParseTrace(run.Err);
  auto simulator = ParseTrace(logText);
  // What the simulator received the program sent, and the other way round.
  for (TTraceEntry& entry : simulator)
    entry.Direction = entry.Direction == "rx" ? "tx" : entry.Direction == "tx" ? "rx" : "?";
  const std::vector<std::string> expected = {"tx " + HexBytes(FrameBytes(QueryFrame(upSov))),
                                             "tx " + HexBytes(FrameBytes(QueryFrame(upPar))),
                                             "rx " + HexBytes(Bytes("~00D00400E6"))};
  EXPECT_EQ(TraceBytes(trace), expected) << run.Err;
  ASSERT_EQ(TraceBytes(simulator), expected) << logText;
  for (std::size_t i = 1; i < trace.size(); ++i)
    EXPECT_NEAR(trace[i].Ms - trace[i - 1].Ms, simulator[i].Ms - simulator[i - 1].Ms, 20)
        << "gap before line " << i << "\ntrace:\n"
        << run.Err << "log:\n"
        << logText;
  EXPECT_GT(trace[1].Ms - trace[0].Ms, 1000) << "the SOV query waits out its header deadline";
}

TEST(Cli, PortProblemsSayWhatToDo) {
  TProgramRun missing = Cli({"detect", "--json", "--device", "/dev/does-not-exist"});
  EXPECT_EQ(missing.ExitCode, 4);
  const nlohmann::json report = nlohmann::json::parse(missing.Out);
  EXPECT_EQ(report["outcome"], "port-error");
  EXPECT_NE(report["message"].get<std::string>().find("does not exist"), std::string::npos);

  TSimPort ups({.Dialect = upPar});
  Serial::TPort holder;
  ASSERT_TRUE(holder.Open(ups.Sim().DevicePath()));
  TProgramRun held = Cli({"detect", "--device", ups.Sim().DevicePath()});
  EXPECT_EQ(held.ExitCode, 4);
  EXPECT_NE(held.Err.find("is in use by another program"), std::string::npos) << held.Err;
  EXPECT_EQ(ups.Sim().BytesReceived(), 0u);

  TProgramRun notSerial = Cli({"detect", "--device", "/dev/null"});
  EXPECT_EQ(notSerial.ExitCode, 4);
  EXPECT_NE(notSerial.Err.find("is not a serial device"), std::string::npos) << notSerial.Err;

  // Without a controlling terminal, /dev/tty names no device.
  TProgramRun noTerminal = CliWith({"detect", "--device", "/dev/tty"}, {.NewSession = true});
  EXPECT_EQ(noTerminal.ExitCode, 4);
  EXPECT_NE(noTerminal.Err.find("ups-output-cli: There is no device behind /dev/tty."),
            std::string::npos)
      << noTerminal.Err;
}

struct TUsageCase {
  const char* Name;
  std::vector<std::string> Args;
  const char* ErrHas;
};

const TUsageCase UsageCases[] = {
    {"Nothing",
     {},
     "ups-output-cli: no command given; the commands are detect, set, ports, scan, bind, "
     "unbind\nTry 'ups-output-cli --help'."},
    {"NoPort",
     {"detect"},
     "--device PATH or --port COMn is required\nTry 'ups-output-cli detect --help'."},
    {"DeviceAndPort",
     {"detect", "--device", "/dev/x", "--port", "COM1"},
     "--device excludes --port"},
    {"NotAPortName",
     {"detect", "--port", "LPT1"},
     "--port: 'LPT1' is not a port from COM1 to COM64\nTry 'ups-output-cli detect --help'."},
    {"NoVolts",
     {"set", "--device", "/dev/x"},
     "VOLTS is required\nTry 'ups-output-cli set --help'."},
    {"EmptyDevice", {"set", "230", "--device", ""}, "--device: the path is empty"},
    {"UnknownCommand",
     {"reboot", "--device", "/dev/x"},
     "ups-output-cli: 'reboot' is not a command; the commands are detect, set, ports, scan, "
     "bind, unbind\nTry 'ups-output-cli --help'."},
    {"UnknownOption",
     {"detect", "--device", "/dev/x", "--bogus"},
     "ups-output-cli: unknown option '--bogus'\nTry 'ups-output-cli detect --help'."},
    {"UnknownOptionBeforeTheCommand",
     {"--bogus", "detect", "--device", "/dev/x"},
     "ups-output-cli: unknown option '--bogus'\nTry 'ups-output-cli detect --help'."},
    {"UnknownShortOption",
     {"-V"},
     "ups-output-cli: unknown option '-V'\nTry 'ups-output-cli --help'."},
    {"ArgumentsInOrder",
     {"set", "220", "221", "222", "--device", "/dev/x"},
     "ups-output-cli: unexpected arguments: 221 222\nTry 'ups-output-cli set --help'."},
    {"MistypedCommand",
     {"detcet", "--device", "/dev/x"},
     "ups-output-cli: 'detcet' is not a command. Did you mean 'detect'?\nTry 'ups-output-cli "
     "--help'."},
    {"MistypedHelpTopic",
     {"help", "sacn"},
     "ups-output-cli: 'sacn' is not a command. Did you mean 'scan'?"},
    {"MistypedOption",
     {"detect", "--devcie", "/dev/x"},
     "ups-output-cli: unknown option '--devcie'; did you mean --device?\n"
     "Try 'ups-output-cli detect --help'."},
    {"MistypedOptionWithItsValue",
     {"set", "230", "--devcie=/dev/x"},
     "ups-output-cli: unknown option '--devcie'; did you mean --device?"},
    {"MistypedShortName", {"set", "230", "--ye", "--device", "/dev/x"}, "did you mean --yes?"},
    {"OptionOfAnotherCommand",
     {"detect", "--yes", "--device", "/dev/x"},
     "ups-output-cli: unknown option '--yes' for detect: it is an option of set"},
    {"OptionBeforeItsCommand",
     {"--trace", "detect", "--device", "/dev/x"},
     "ups-output-cli: unknown option '--trace' before a command: it goes after the name of detect "
     "or set"},
};

class CliUsage : public testing::TestWithParam<TUsageCase> {};

TEST_P(CliUsage, SaysWhatIsWrongAndWhereHelpIs) {
  const TUsageCase& c = GetParam();
  TProgramRun run = Cli(c.Args);
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find(c.ErrHas), std::string::npos) << run.Err;
  EXPECT_EQ(run.Err.rfind("ups-output-cli: ", 0), 0u) << run.Err;
  EXPECT_EQ(run.Out, "");
}

INSTANTIATE_TEST_SUITE_P(Cli, CliUsage, testing::ValuesIn(UsageCases),
                         [](auto& I) { return std::string(I.param.Name); });

TEST(Cli, UsageErrorInJson) {
  TProgramRun run = Cli({"set", "--json", "--device", "/dev/x"});
  EXPECT_EQ(run.ExitCode, 2);
  const nlohmann::json report = nlohmann::json::parse(run.Out);
  EXPECT_EQ(report["outcome"], "usage-error");
  EXPECT_EQ(report["message"], "VOLTS is required\nTry 'ups-output-cli set --help'.");
  EXPECT_TRUE(report["device"].is_null());
}

TEST(Cli, HelpAndVersion) {
  for (const char* flag : {"--help", "-h"}) {
    TProgramRun help = Cli({flag});
    EXPECT_EQ(help.ExitCode, 0);
    for (const char* text : {"detect", "set", "--device PATH", "--port COMn", "--json", "--yes",
                             "Examples:", "ups-output-cli set 230 --device /dev/ttyUSB0",
                             "Exit codes:", "4  the port cannot be opened",
                             "5  the question before sending was answered no", "loses power"})
      EXPECT_NE(help.Out.find(text), std::string::npos) << flag << " lacks " << text;
  }
  TProgramRun setHelp = Cli({"set", "-h"});
  EXPECT_EQ(setHelp.ExitCode, 0);
  EXPECT_NE(setHelp.Out.find("VOLTS"), std::string::npos) << setHelp.Out;
  TProgramRun version = Cli({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Out, "ups-output-cli " UPS_VERSION "\n");
}

// The help as the program shows it on a terminal of columns columns.
std::string HelpOnATerminal(const std::vector<std::string>& args, unsigned short columns) {
  winsize size{};
  size.ws_row = 50;
  size.ws_col = columns;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return {};
  }
  const TProgramRun run = CliWith(args, {.StdoutFd = slave});
  close(slave);
  std::string shown;
  char buffer[4096];
  for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;)
    shown.append(buffer, std::size_t(got));
  close(master);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  return Replaced(shown, "\r\n", "\n");
}

std::size_t WidestLine(const std::string& text) {
  std::size_t widest = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    widest = std::max(widest, end - at);
    at = end + 1;
  }
  return widest;
}

// Where the description begins on the line of the help that names the option.
std::size_t DescriptionColumn(const std::string& help, const std::string& option) {
  const std::size_t at = help.find("  " + option + " ");
  if (at == std::string::npos) return 0;
  return help.find_first_not_of(' ', at + 2 + option.size()) - help.rfind('\n', at) - 1;
}

TEST(Cli, HelpIsLaidOutForItsReader) {
  const TProgramRun help = Cli({"help"});
  EXPECT_EQ(help.ExitCode, 0) << help.Err;
  EXPECT_EQ(help.Out, Cli({"--help"}).Out) << "help and --help differ";
  for (const char* command : {"detect", "set", "ports", "scan", "bind", "unbind"}) {
    const TProgramRun own = Cli({"help", command});
    EXPECT_EQ(own.ExitCode, 0) << command << ": " << own.Err;
    EXPECT_EQ(own.Out, Cli({command, "--help"}).Out) << command;
    EXPECT_EQ(own.Out.rfind(std::string("Usage: ups-output-cli ") + command, 0), 0u) << own.Out;
    // Options in words, and --root, a testing aid, left to the manual page.
    for (const char* noise : {"Excludes", "REQUIRED", "TEXT", "--root", "Print this help"})
      EXPECT_EQ(own.Out.find(noise), std::string::npos) << command << " shows " << noise << ":\n"
                                                        << own.Out;
    EXPECT_LE(WidestLine(own.Out), 80u) << "not a terminal: 80 columns\n" << own.Out;
  }
  EXPECT_LE(WidestLine(help.Out), 80u) << help.Out;
  EXPECT_EQ(help.Out.find("--root"), std::string::npos);
  EXPECT_NE(help.Out.find("--device PATH  serial device of the UPS, e.g. /dev/ttyUSB0; not with "
                          "--port\n"),
            std::string::npos)
      << help.Out;

  // One column for the descriptions, whatever the length of the option's name.
  const std::string set = Cli({"set", "--help"}).Out;
  const std::size_t column = DescriptionColumn(set, "--device PATH");
  EXPECT_GT(column, 0u) << set;
  for (const char* option : {"VOLTS", "-y, --yes", "--json", "--trace", "-h, --help"})
    EXPECT_EQ(DescriptionColumn(set, option), column) << option << ":\n" << set;
  EXPECT_NE(set.find(std::string(column, ' ') + "the milliseconds since the port was opened\n"),
            std::string::npos)
      << "a description goes on under itself:\n"
      << set;

  // Wrapped to the terminal: a narrow one, and a wide one up to a measure that reads well.
  const std::string narrow = HelpOnATerminal({"--help"}, 60);
  EXPECT_LE(WidestLine(narrow), 60u) << narrow;
  EXPECT_NE(narrow.find("Exit codes:"), std::string::npos) << narrow;
  const std::string wide = HelpOnATerminal({"set", "--help"}, 200);
  EXPECT_LE(WidestLine(wide), 100u) << wide;
  EXPECT_GT(WidestLine(wide), 80u) << wide;
}

TEST(Cli, WriteErrorOnStdoutIsReported) {
  const TOwnedFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_GE(full.Get(), 0);
  TSimPort ups({.Dialect = upPar});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"detect", "--device", ups.Sim().DevicePath()},
        std::vector<std::string>{"detect", "--json", "--device", ups.Sim().DevicePath()},
        std::vector<std::string>{"--version"}}) {
    TProgramRun run = CliWith(args, {.StdoutFd = full.Get()});
    EXPECT_EQ(run.ExitCode, 6) << args[0];
    EXPECT_NE(run.Err.find("ups-output-cli: cannot write the report to standard output"),
              std::string::npos)
        << run.Err;
  }
}

// Started with a standard descriptor closed, the program must not open the device on it: the
// report would go to the UPS.
TEST(Cli, ClosedStandardDescriptorsNeverCarryTheReport) {
  for (int closed = 0; closed <= 2; ++closed) {
    TSimPort ups({.Dialect = upPar, .Voltage = 230});
    TProgramRun run = CliWith(
        {"set", "220", "--device", ups.Sim().DevicePath()},
        {.CloseStdin = closed == 0, .CloseStdout = closed == 1, .CloseStderr = closed == 2});
    EXPECT_EQ(run.ExitCode, 0) << "descriptor " << closed << " closed: " << run.Err;
    std::size_t frameBytes = 0;
    for (const auto& frame : ups.Sim().FramesReceived())
      frameBytes += frame.size();
    EXPECT_EQ(ups.Sim().BytesReceived(), frameBytes) << "descriptor " << closed << " closed";
    EXPECT_EQ(SetFramesSent(ups.Sim()),
              std::vector<std::string>{HexBytes(Bytes("~00S011PAR000300DC"))});
  }
}

TEST(Cli, ProgressLineOnlyOnATerminal) {
  TSimPort ups({.Dialect = upPar});
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  TProgramRun run = CliWith({"detect", "--device", ups.Sim().DevicePath()},
                            {.StderrFd = slave, .Env = {"TERM=xterm"}});
  close(slave);
  std::string shown;
  char buffer[4096];
  for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;)
    shown.append(buffer, std::size_t(got));
  close(master);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(shown.find("\r\033[KLooking for a UPS: SOV query, pass 1 of 2"), std::string::npos)
      << shown;
  EXPECT_NE(run.Out.find("PAR dialect"), std::string::npos);
  EXPECT_EQ(run.Out.find("Looking"), std::string::npos) << "progress went to stdout";
}

// A terminal that cannot clear a line gets the progress as plain lines.
TEST(Cli, PlainProgressLinesOnADumbTerminal) {
  TSimPort ups({.Dialect = upHex});
  for (const char* term : {"TERM=dumb", "TERM="}) {
    TTerminalRun run(UPS_CLI_PATH, {"detect", "--device", ups.Sim().DevicePath()}, {term});
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Wait(20s), 0) << run.Output();
    EXPECT_EQ(run.Output().find('\033'), std::string::npos) << term << ": " << run.Output();
    EXPECT_NE(run.Output().find("Looking for a UPS: PAR query, pass 1 of 2 ...\r\n"),
              std::string::npos)
        << term << ": " << run.Output();
  }
}

// The line settings found on a device are back when the program is done with it.
TEST(Cli, LineSettingsAreRestored) {
  TSimPort ups({.Dialect = upPar});
  const TOwnedFd device(open(ups.Sim().DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  const int fd = device.Get();
  ASSERT_GE(fd, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(fd, &before), 0);
  before.c_lflag |= ICANON | ECHO;
  cfsetispeed(&before, B9600);
  cfsetospeed(&before, B9600);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);
  EXPECT_EQ(Cli({"detect", "--device", ups.Sim().DevicePath()}).ExitCode, 0);
  termios after{};
  ASSERT_EQ(tcgetattr(fd, &after), 0);
  EXPECT_EQ(cfgetospeed(&after), speed_t(B9600));
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
}

termios SettingsOf(const std::string& path) {
  termios settings{};
  const TOwnedFd device(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (device.Get() < 0 || tcgetattr(device.Get(), &settings) != 0)
    ADD_FAILURE() << "cannot read " << path;
  return settings;
}

// The program's own terminal is no line to a UPS: refused, and left as it was.
TEST(Cli, OwnTerminalIsRefused) {
  TTerminalRun probe(UPS_CLI_PATH, {"detect", "--device", "/dev/tty"});
  ASSERT_TRUE(probe.Started());
  EXPECT_EQ(probe.Wait(10s), 4) << probe.Output();
  EXPECT_NE(probe.Output().find("/dev/tty is the terminal this program runs in"), std::string::npos)
      << probe.Output();

  TTerminalRun byPath(UPS_CLI_PATH, {"detect", "--device", "{terminal}"});
  ASSERT_TRUE(byPath.Started());
  EXPECT_EQ(byPath.Wait(10s), 4) << byPath.Output();
  EXPECT_NE(byPath.Output().find(byPath.TerminalPath() + " is the terminal this program runs in"),
            std::string::npos)
      << byPath.Output();
  const termios settings = SettingsOf(byPath.TerminalPath());
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO)) << "left raw";
}

// What the device looks like to the next program after a run ended.
void ExpectReleased(const std::string& path, const termios& settings, const char* what) {
  const TOwnedFd device(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  const int fd = device.Get();
  ASSERT_GE(fd, 0) << what;
  int exclusive = -1;
  ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << what << ": the exclusive flag is left on";
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << what << ": the lock is still held";
  termios now{};
  ASSERT_EQ(tcgetattr(fd, &now), 0);
  EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&settings)) << what;
  EXPECT_EQ(now.c_lflag, settings.c_lflag) << what;
}

struct TSignalCase {
  const char* Name;
  int Signal;
  bool Typed; // Ctrl-C typed at the terminal rather than a signal sent
};

const TSignalCase SignalCases[] = {
    {"CtrlC", SIGINT, true},
    {"Term", SIGTERM, false},
    {"HangUp", SIGHUP, false},
};

class CliSignal : public testing::TestWithParam<TSignalCase> {};

TEST_P(CliSignal, DuringDetectionReleasesThePortAndClearsTheLine) {
  const TSignalCase& c = GetParam();
  TSimPort ups({.Fault = TSimFault::Silent});
  const termios settings = SettingsOf(ups.Sim().DevicePath());
  TTerminalRun run(UPS_CLI_PATH, {"detect", "--device", ups.Sim().DevicePath()});
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.WaitFor("Looking for a UPS: SOV query, pass 1 of 2 ...", 10s)) << run.Output();
  if (c.Typed) {
    run.Type("\x03");
  } else if (c.Signal == SIGHUP) {
    run.HangUp();
  } else {
    run.Signal(c.Signal);
  }
  EXPECT_EQ(run.Wait(10s), 128 + c.Signal) << run.Output();
  if (c.Signal != SIGHUP) {
    // The terminal echoes a typed Ctrl-C as ^C.
    const std::string shown = Replaced(run.Output(), "^C", "");
    EXPECT_EQ(shown.substr(shown.rfind("pass 1 of 2 ...")), "pass 1 of 2 ...\r\033[K")
        << "the progress line is not cleared";
  }
  ExpectReleased(ups.Sim().DevicePath(), settings, c.Name);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliSignal, testing::ValuesIn(SignalCases),
                         [](auto& I) { return std::string(I.param.Name); });

// A setting on its way is seen through: the outcome is reported before the program ends.
TEST(Cli, SignalDuringASettingWaitsForItsOutcome) {
  TSimPort ups({.Dialect = upPar, .SetMode = TSimSetMode::Silent});
  const termios settings = SettingsOf(ups.Sim().DevicePath());
  TTerminalRun run(UPS_CLI_PATH, {"set", "220", "--yes", "--device", ups.Sim().DevicePath()});
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.WaitFor("Sending 220 V ...", 10s)) << run.Output();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(10s), 128 + SIGTERM) << run.Output();
  EXPECT_NE(run.Output().find("No answer from the UPS on"), std::string::npos) << run.Output();
  ExpectReleased(ups.Sim().DevicePath(), settings, "set");
}

// The question before a setting is sent, answered at the terminal as a person would.
struct TQuestionCase {
  const char* Name;
  std::vector<std::string> Extra; // added to set 220 --device D
  const char* Typed;              // nullptr: no question may be asked
  int ExitCode;
  bool Sent;
};

const TQuestionCase QuestionCases[] = {
    {"Yes", {}, "yes\r", 0, true},
    {"ShortYes", {}, "Y\r", 0, true},
    {"No", {}, "n\r", 5, false},
    {"JustEnter", {}, "\r", 5, false},
    {"EndOfInput", {}, "\x04", 5, false},
    {"YesOption", {"--yes"}, nullptr, 0, true},
    {"Json", {"--json"}, nullptr, 0, true},
};

class CliQuestion : public testing::TestWithParam<TQuestionCase> {};

TEST_P(CliQuestion, AsksBeforeSending) {
  const TQuestionCase& c = GetParam();
  TSimPort ups({.Dialect = upPar, .Voltage = 230});
  std::vector<std::string> args = {"set", "220", "--device", ups.Sim().DevicePath()};
  args.insert(args.end(), c.Extra.begin(), c.Extra.end());
  TTerminalRun run(UPS_CLI_PATH, args);
  ASSERT_TRUE(run.Started());
  if (c.Typed) {
    ASSERT_TRUE(run.WaitFor("The UPS on " + ups.Sim().DevicePath() +
                                " will change its output from 230 V to 220 V after it is "
                                "power-cycled; the equipment on it loses power during those "
                                "steps.\r\nSend the setting? [y/N] ",
                            10s))
        << run.Output();
    EXPECT_TRUE(SetFramesSent(ups.Sim()).empty()) << "sent before the answer";
    run.Type(c.Typed);
  }
  EXPECT_EQ(run.Wait(10s), c.ExitCode) << run.Output();
  if (!c.Typed) {
    EXPECT_EQ(run.Output().find("Send the setting?"), std::string::npos);
  }
  EXPECT_EQ(SetFramesSent(ups.Sim()).size(), c.Sent ? 1u : 0u) << run.Output();
  if (c.ExitCode == 5) {
    EXPECT_NE(run.Output().find("ups-output-cli: Nothing was sent to the UPS on"),
              std::string::npos)
        << run.Output();
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, CliQuestion, testing::ValuesIn(QuestionCases),
                         [](auto& I) { return std::string(I.param.Name); });

} // namespace
