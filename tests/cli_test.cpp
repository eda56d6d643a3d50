#include "detection.h"
#include "messages.h"
#include "process_fixture.h"
#include "sim_fixture.h"
#include "trace_fixture.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <pty.h>

namespace {

TProgramRun Cli(std::vector<std::string> args, int stderrFd = -1) {
  return RunProgram(UPS_CLI_PATH, std::move(args), stderrFd);
}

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
     {"The change has been accepted!", "4. Turn the UPS on."},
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
     {"set", "230"},
     1,
     {},
     {"The UPS does not accept the setting!"},
     "~00S011PAR000300E6"},
    {"SetNoAnswer",
     {.Dialect = upPar, .SetMode = TSimSetMode::Silent},
     {"set", "230"},
     3,
     {},
     {"Cannot find an UPS"},
     "~00S011PAR000300E6"},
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
     {"The UPS cannot be set to this voltage!"},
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
     {"Cannot find a valid UPS", "Diagnosis (silent): No byte came back."},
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
  if (c.ErrHas.empty()) {
    EXPECT_EQ(run.Err, "") << "stderr is not a terminal: no progress line";
  }
  std::vector<std::string> sets;
  for (const auto& frame : ups.Sim().FramesReceived())
    if (frame.size() > 3 && frame[3] == 'S') sets.push_back(HexBytes(frame));
  if (c.SetFrameSent) {
    EXPECT_EQ(sets, std::vector<std::string>{HexBytes(Bytes(c.SetFrameSent))});
  } else {
    EXPECT_TRUE(sets.empty()) << "a set frame was sent: " << sets[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, CliRun, testing::ValuesIn(CliCases),
                         [](auto& I) { return std::string(I.param.Name); });

TEST(Cli, NotANumberOpensNothing) {
  TSimPort ups({.Dialect = upPar});
  long long ms = ElapsedMs([&] {
    EXPECT_EQ(Cli({"set", "abc", "--device", ups.Sim().DevicePath()}).ExitCode, 2);
  });
  EXPECT_LT(ms, 500) << "the port was opened for a voltage that is no number";
  EXPECT_EQ(ups.Sim().BytesReceived(), 0u);
}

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
  EXPECT_EQ(report["message"], Messages::Accepted);
  EXPECT_TRUE(report["diagnosis"].is_null());

  TSimPort sov({.Dialect = upSov, .Offers = "x"}, 2);
  run = Cli({"detect", "--json", "--device", sov.Sim().DevicePath()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const nlohmann::json detected = nlohmann::json::parse(run.Out);
  EXPECT_EQ(detected["dialect"], "SOV");
  EXPECT_TRUE(detected["present_voltage"].is_null());
  EXPECT_TRUE(detected["selected"].is_null());
  EXPECT_EQ(detected["offered"], nlohmann::json::array());
  EXPECT_EQ(detected["outcome"], "found");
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
}

TEST(Cli, UsageErrors) {
  const std::vector<std::string> bad[] = {
      {},
      {"detect"},
      {"detect", "--device", "/dev/x", "--port", "COM1"},
      {"detect", "--port", "LPT1"},
      {"set", "--device", "/dev/x"},
      {"reboot", "--device", "/dev/x"},
      {"detect", "--device", "/dev/x", "--bogus"},
  };
  for (const auto& args : bad) {
    TProgramRun run = Cli(args);
    std::string joined;
    for (const auto& arg : args)
      joined += arg + " ";
    EXPECT_EQ(run.ExitCode, 2) << joined;
    EXPECT_NE(run.Err.find("ups-output-cli: "), std::string::npos) << joined << ": " << run.Err;
  }
}

TEST(Cli, HelpAndVersion) {
  TProgramRun help = Cli({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  for (const char* text : {"detect", "set", "Exit codes:", "4  the port cannot be opened"})
    EXPECT_NE(help.Out.find(text), std::string::npos) << text;
  TProgramRun version = Cli({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Out, "ups-output-cli " UPS_VERSION "\n");
}

TEST(Cli, ProgressLineOnlyOnATerminal) {
  TSimPort ups({.Dialect = upPar});
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  TProgramRun run = Cli({"detect", "--device", ups.Sim().DevicePath()}, slave);
  close(slave);
  std::string shown;
  char buffer[4096];
  for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;)
    shown.append(buffer, std::size_t(got));
  close(master);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(shown.find("Looking for a UPS: SOV query, pass 1 of 2"), std::string::npos) << shown;
  EXPECT_NE(run.Out.find("PAR dialect"), std::string::npos);
  EXPECT_EQ(run.Out.find("Looking"), std::string::npos) << "progress went to stdout";
}

} // namespace
