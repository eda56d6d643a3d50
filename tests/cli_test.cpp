/*
 * Runs the command-line program at UPS_CLI_PATH as a child process against simulated UPS lines,
 * and checks what each run leaves behind: its exit code, the text or JSON report on stdout, the
 * messages on stderr, the frames the simulator received and the device's state afterwards. Most
 * tests are table-driven: a case table feeds a TEST_P body that starts a fresh TSimPort, appends
 * --device and the simulator's path, and runs the program through Cli or CliWith. Runs that need a
 * terminal use TTerminalRun. Runs acted on mid-way use pipes and a WhileRunning callback that
 * waits for printed text or a received frame before it signals, types or stops the simulator.
 */
#include "detection.h"
#include "diagnosis.h"
#include "process_fixture.h"
#include "sim_fixture.h"
#include "terminal_fixture.h"
#include "trace_fixture.h"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Runs the program with stdin on /dev/null unless options say otherwise: set's question then
// finds the end of the input, and sends nothing without --yes.
TProgramRun CliWith(std::vector<std::string> args, TSpawnOptions options) {
  // A fresh /dev/null descriptor is opened on each call and closed only after RunProgramWith has
  // returned, so it stays valid for the whole run.
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // A caller's own stdin descriptor takes precedence, and so does CloseStdin: a test that starts
  // the program with descriptor 0 closed must not get /dev/null there instead.
  if (options.StdinFd < 0 && !options.CloseStdin) options.StdinFd = null;
  TProgramRun run = RunProgramWith(UPS_CLI_PATH, std::move(args), options);
  close(null);
  return run;
}

// This is CliWith with only stderr chosen. The default -1 leaves stderr to RunProgramWith, and the
// tests read it back as run.Err; stdin falls to /dev/null through CliWith.
TProgramRun Cli(std::vector<std::string> args, int stderrFd = -1) {
  return CliWith(std::move(args), {.StderrFd = stderrFd});
}

// The set frames a UPS received, as hex.
std::vector<std::string> SetFramesSent(const TUpsSimulator& sim) {
  // Only frames whose fourth byte is 'S' count. That is where the set frames in these tests, such
  // as ~00S011PAR000300DC, differ from the queries, such as ~00P003SOV, which have 'P' there.
  // Frames of three bytes or fewer are skipped before that byte is read, and the result keeps the
  // order in which the simulator received the frames.
  std::vector<std::string> sets;
  for (const auto& frame : sim.FramesReceived())
    if (frame.size() > 3 && frame[3] == 'S') sets.push_back(HexBytes(frame));
  return sets;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The search resumes just past the inserted text, at at + to.size(), so a replacement that
  // itself contains from is not replaced again. Example: Replaced("D is D", "D", "/dev/D")
  // replaces at 0 to give "/dev/D is D", resumes at 6, finds D at 10 and yields "/dev/D is
  // /dev/D".
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// text with every run of blanks and line ends as one blank.
std::string Words(const std::string& text) {
  // Only space, line end and tab count as blanks; a carriage return stays as text. Leading blanks
  // are dropped because words is still empty, and a trailing run leaves one blank at the end.
  // Example: "  VOLTS\n    the\tvoltage" gives "VOLTS the voltage".
  std::string words;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    if (!blank) {
      words += c;
    } else if (!words.empty() && words.back() != ' ') {
      words += ' ';
    }
  }
  return words;
}

// Bytes a terminal would obey rather than show: anything below a space except a line end.
std::string ControlBytesIn(const std::string& text) {
  std::string found;
  // DEL, 0x7F, counts as well, though it is not below a space. Each byte found is added in its
  // HexBytes form followed by a blank, so the result is empty exactly when the text holds no such
  // byte, which is what the tests compare against. Bytes from 0x80 up are not reported, since c is
  // read unsigned.
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n') || c == 0x7F) found += HexBytes({c}) + " ";
  return found;
}

// A symlink with an odd name to the simulator's device, removed at the end.
class TOddLink {
public:
  // The link lives in testing::TempDir(), with the name appended. Any existing entry of that name
  // is unlinked first, because symlink fails on a name that already exists. A failed link is
  // recorded with ADD_FAILURE and the test goes on.
  TOddLink(const std::string& name, const std::string& target) : FPath(testing::TempDir() + name) {
    unlink(FPath.c_str());
    if (symlink(target.c_str(), FPath.c_str()) != 0) ADD_FAILURE() << "cannot link " << FPath;
  }
  // Removing the link on destruction frees the same odd name for the next test.
  ~TOddLink() { unlink(FPath.c_str()); }
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

// One run of detect or set against a simulator: what the simulator is, what the program is given,
// and what its exit code, stdout, stderr and the simulator's record must show.
struct TCliCase {
  const char* Name;
  TSimConfig Config;
  std::vector<std::string> Args; // the device is added
  int ExitCode;
  // Each text must appear somewhere in stdout, in any order.
  std::vector<std::string> OutHas;
  // Each text must appear in stderr. When none is given, stderr must be empty; when some is given,
  // stderr must begin with the program's name prefix.
  std::vector<std::string> ErrHas;
  const char* SetFrameSent; // nullptr: no set frame may reach the UPS
};

// Exit codes as these cases use them: 0 for found, accepted or unchanged, 1 for a refused setting,
// 2 for a voltage that is not offered or not a number, and 3 for no UPS, no answer or an echoing
// line. The cases without --yes never reach the question, because they end on an unchanged,
// refused or unparsable voltage first.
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
     {"set", "220", "--yes"},
     0,
     {"has accepted 220 V.", "4. Turn the UPS on."},
     {},
     "~00S011PAR000300DC"},
    {"SetSovAccepted",
     {.Dialect = upSov, .Offers = "x;208;220"},
     {"set", "208", "--yes"},
     0,
     {"accepted"},
     {},
     "~00S006SOV208"},
    {"SetRefused",
     {.Dialect = upPar, .SetMode = TSimSetMode::Refuse},
     {"set", "220", "--yes"},
     1,
     {},
     {"does not accept the setting 220 V."},
     "~00S011PAR000300DC"},
    {"SetNoAnswer",
     {.Dialect = upPar, .SetMode = TSimSetMode::Silent},
     {"set", "220", "--yes"},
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
     {"No UPS answered on", "Diagnosis (silent): No byte came back:"},
     nullptr},
    // Each reply comes after its query's deadline, in the next query's wait: no UPS is found,
    // neither the PAR one nor a HEX one at the voltage of the late PAR body.
    {"LateRepliesNoUps",
     {.Dialect = upPar, .ReplyDelayMs = 1500},
     {"detect"},
     3,
     {},
     {"No UPS answered on"},
     nullptr},
    // The PAR reply comes two and a half seconds late, in the second pass's SOV wait: its body
    // is no SOV UPS that offers nothing.
    {"LateParReplyInTheSovWaitNoUps",
     {.Dialect = upPar, .ReplyDelayMs = 2500},
     {"detect"},
     3,
     {},
     {"No UPS answered on"},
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
  // The device pair always comes last, after the case's own arguments.
  args.insert(args.end(), {"--device", ups.Sim().DevicePath()});
  TProgramRun run = Cli(args);
  // Both streams go into the failure message, so a wrong exit code shows what the program said.
  EXPECT_EQ(run.ExitCode, c.ExitCode) << "out: " << run.Out << "\nerr: " << run.Err;
  for (const std::string& text : c.OutHas)
    EXPECT_NE(run.Out.find(text), std::string::npos) << "stdout lacks " << text << ":\n" << run.Out;
  for (const std::string& text : c.ErrHas)
    EXPECT_NE(run.Err.find(text), std::string::npos) << "stderr lacks " << text << ":\n" << run.Err;
  // A failing run names the program at the start of stderr. A succeeding run under Cli has stderr
  // on a pipe, which is no terminal, so nothing at all may appear there, not even progress.
  if (!c.ErrHas.empty()) {
    EXPECT_EQ(run.Err.rfind("ups-output-cli: ", 0), 0u) << run.Err;
  } else {
    EXPECT_EQ(run.Err, "") << "stderr is not a terminal: no progress line";
  }
  // Each case builds its own TSimPort, so the record read after the run holds every frame of this
  // run and no other.
  const std::vector<std::string> sets = SetFramesSent(ups.Sim());
  if (c.SetFrameSent) {
    EXPECT_EQ(sets, std::vector<std::string>{HexBytes(Bytes(c.SetFrameSent))});
  } else {
    // The streamed message, and with it sets[0], is built only when the expectation fails, that
    // is, only when sets has at least one element.
    EXPECT_TRUE(sets.empty()) << "a set frame was sent: " << sets[0];
  }
}

// Each case's Name becomes the test's name, so names must be unique within a table and made only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cli, CliRun, testing::ValuesIn(CliCases),
                         [](auto& I) { return std::string(I.param.Name); });

// The JSON report of every ending: its outcome word and its whole message, D standing for the
// device path.
struct TMessageCase {
  const char* Name;
  TSimConfig Config;
  std::vector<std::string> Args; // --json and the device are added
  int ExitCode;
  // The word the report's outcome key must hold.
  const char* Outcome;
  // The whole message, compared for equality after each D becomes the device path.
  const char* Message;
};

// The message texts are exact: any changed word or line end in the program's messages breaks the
// matching case. Cases with an empty TSimConfig end on the argument alone; the early-refusal test
// confirms that these voltages are refused before the port is opened.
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
     {"set", "220", "--yes"},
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
     {"set", "220", "--yes"},
     1,
     "refused",
     "The UPS on D does not accept the setting 220 V."},
    {"NoAnswer",
     {.Dialect = upPar, .SetMode = TSimSetMode::Silent},
     {"set", "220", "--yes"},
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
  // Replaced changes every capital D, so a template must hold no D other than the device's place.
  // The templates here contain no other capital D.
  const std::string message = Replaced(c.Message, "D", ups.Sim().DevicePath());
  // A failure says why on stderr too, for a script that only tests the exit code.
  EXPECT_EQ(run.Err, c.ExitCode == 0 ? "" : "ups-output-cli: " + message + "\n");
  // parse throws on anything but a single JSON document, so stdout must hold the report and
  // nothing else; the exception fails the test.
  const nlohmann::json report = nlohmann::json::parse(run.Out);
  EXPECT_EQ(report["outcome"], c.Outcome);
  EXPECT_EQ(report["message"], message);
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
  // The report's voltage key: the parsed number for -230, and null when the argument is no number
  // or lies beyond what a set command carries.
  nlohmann::json Voltage;
};

// 65536 is one past the 65535 V that the out-of-range message gives as the most any set command
// carries. It parses, yet it must still be refused before the port is opened.
const TEarlyRefusalCase EarlyRefusalCases[] = {
    {"NotANumber", "abc", "not-a-number", nullptr},
    {"Negative", "-230", "out-of-range", -230},
    {"TooLarge", "99999999999999999999", "out-of-range", nullptr},
    {"AboveWhatASetCommandCarries", "65536", "out-of-range", nullptr},
};

class CliEarlyRefusal : public testing::TestWithParam<TEarlyRefusalCase> {};

TEST_P(CliEarlyRefusal, OpensNothing) {
  const TEarlyRefusalCase& c = GetParam();
  // A working PAR simulator: if the program opened the device or wrote to it, the watch or the
  // byte count would show it.
  TSimPort ups({.Dialect = upPar});
  // The watch is set up before the run, so an open of the device path during the run is recorded.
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
  // A HEX UPS at 220 V that accepts 230 V. The report must carry everything found during detection
  // as well as the outcome.
  TSimPort ups({.Dialect = upHex, .Voltage = 220});
  TProgramRun run = Cli({"set", "230", "--yes", "--json", "--device", ups.Sim().DevicePath()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  const nlohmann::json report = nlohmann::json::parse(run.Out);
  EXPECT_EQ(report["device"], ups.Sim().DevicePath());
  EXPECT_EQ(report["dialect"], "HEX");
  EXPECT_EQ(report["present_voltage"], 220);
  // Offered voltages are strings in the report, while present_voltage and voltage are numbers.
  EXPECT_EQ(report["offered"], (nlohmann::json{"220", "230"}));
  EXPECT_EQ(report["selected"], "220");
  EXPECT_EQ(report["voltage"], 230);
  EXPECT_EQ(report["outcome"], "accepted");
  EXPECT_TRUE(report["diagnosis"].is_null());

  // A SOV UPS whose offer list holds only its first field, which the Offers x;208;220 cases show
  // is not offered. It is found, but it reports neither a present voltage nor any offered voltage,
  // so those keys are null and offered is an empty array rather than missing.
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
  // The adjacent literals keep the 8 out of the \xff escape, which would otherwise absorb the
  // following hex digit. The offers are thus 2, 0xFF, 8 as one voltage and 208 as another.
  TSimPort ups({.Dialect = upSov,
                .Offers = "x;2\xff"
                          "8;208"});
  // The link's name holds two bytes that are not valid UTF-8, so the device path in the report
  // must be converted too.
  TOddLink link("ups-\xff\xfe", ups.Sim().DevicePath());
  TProgramRun run = Cli({"set", "208", "--yes", "--json", "--device", link.Path()});
  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  const nlohmann::json report = nlohmann::json::parse(run.Out);
  EXPECT_EQ(report["outcome"], "accepted");
  // Each invalid byte becomes the UTF-8 replacement character, the three bytes EF BF BD, and the
  // bytes around it are kept. Two bad bytes in the path give two replacements.
  EXPECT_EQ(report["offered"], (nlohmann::json{"2\xef\xbf\xbd"
                                               "8",
                                               "208"}));
  EXPECT_EQ(report["device"], testing::TempDir() + "ups-\xef\xbf\xbd\xef\xbf\xbd");
  // Replacing the unreadable offer in the report does not change what is sent: the set frame still
  // carries 208 exactly.
  EXPECT_EQ(SetFramesSent(ups.Sim()), std::vector<std::string>{HexBytes(Bytes("~00S006SOV208"))});

  // A one-byte argument that is not UTF-8 is refused as not a number, and the JSON still parses.
  run = Cli({"set", "\xff", "--json", "--device", link.Path()});
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_EQ(nlohmann::json::parse(run.Out)["outcome"], "not-a-number");
}

// Control bytes from the UPS and from a path reach the terminal escaped.
TEST(Cli, TextShowsControlBytesEscaped) {
  // The offers hold escape sequences ended by BEL, a trailing carriage return, a two-byte sequence
  // before 2J that the test expects escaped, and a last offer of printable multi-byte UTF-8.
  // Splitting the literal before 2J keeps the 2 from being read into the \x9b escape.
  TSimPort ups({.Dialect = upSov,
                .Offers = "x;\x1b]0\x07owned\x07;208\r;\xc2\x9b"
                          "2J;\xe2\x82\xac"});
  TOddLink link("ups-\x1b[2J", ups.Sim().DevicePath());
  TProgramRun run = Cli({"detect", "--device", link.Path()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  // No byte a terminal would act on may reach stdout. The expected lines show how each such byte
  // is written instead: a backslash, x, and two lowercase hex digits.
  EXPECT_EQ(ControlBytesIn(run.Out), "") << run.Out;
  EXPECT_NE(run.Out.find("UPS found on " + testing::TempDir() + "ups-\\x1b[2J"), std::string::npos)
      << run.Out;
  // Offers are separated by single blanks. Each of the two bytes before 2J is escaped on its own,
  // the carriage return shows as \x0d, and the last offer's bytes pass through unchanged.
  EXPECT_NE(
      run.Out.find("Offered voltages: \\x1b]0\\x07owned\\x07 208\\x0d \\xc2\\x9b2J \xe2\x82\xac\n"),
      std::string::npos)
      << run.Out;

  // This path holds an escape sequence and a line end. It does not exist, so the run ends with the
  // port error code 4, and stderr shows the path escaped as well, with the line end as \x0a.
  TProgramRun missing = Cli({"detect", "--device", "/nonexistent/\x1b[31m\n"});
  EXPECT_EQ(missing.ExitCode, 4);
  EXPECT_EQ(ControlBytesIn(missing.Err), "") << missing.Err;
  EXPECT_NE(missing.Err.find("/nonexistent/\\x1b[31m\\x0a does not exist"), std::string::npos)
      << missing.Err;
}

TEST(Cli, JsonDiagnosisOfAFailedDetection) {
  // ShortBody makes the PAR reply announce more body bytes than it carries, so detection fails and
  // the report must say why.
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
  // The evidence is nine bytes, received once in each of the two passes, which makes 18.
  EXPECT_EQ(diagnosis["bytes_received"], 18); // the PAR query of each pass
  EXPECT_EQ(diagnosis["before"], "");
  EXPECT_EQ(diagnosis["query"]["dialect"], "PAR");
  EXPECT_EQ(diagnosis["query"]["pass"], 1);
  ASSERT_EQ(diagnosis["queries"].size(), 6u);
  // There are six queries: DetectionOrder's three dialects in each of two passes. So i % 3 picks
  // the dialect and i / 3 + 1 the pass; for i = 4 that is DetectionOrder[1] in pass 2. Only the
  // PAR query gets a reply, and no reply comes late.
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

// A flooding line: the report keeps the head of each run and says how many bytes it left out.
TEST(Cli, JsonDiagnosisOfAFloodKeepsItsSize) {
  // Noise makes the line send bytes without end, more than the report keeps for any one run.
  TSimPort ups({.Fault = TSimFault::Noise});
  TProgramRun run = Cli({"detect", "--json", "--device", ups.Sim().DevicePath()});
  EXPECT_EQ(run.ExitCode, 3) << run.Err;
  const nlohmann::json report = nlohmann::json::parse(run.Out);
  const nlohmann::json& diagnosis = report["diagnosis"];
  // Hex text of n bytes is n pairs of digits joined by n - 1 blanks, 3n - 1 characters, so (length
  // + 1) / 3 gives n back. Example: "7E 30" has length 5 and gives 2; the empty string gives 0.
  const auto bytes = [](const nlohmann::json& hex) {
    const std::size_t length = hex.get<std::string>().size();
    return length == 0 ? 0 : (length + 1) / 3;
  };
  // The bytes kept in before and in each query's reply and late runs, plus the counts left out of
  // each, must add up to bytes_received, so that no byte is lost or counted twice.
  std::size_t kept = bytes(diagnosis["before"]);
  std::size_t more = diagnosis["before_more"].get<std::size_t>();
  ASSERT_EQ(diagnosis["queries"].size(), 6u);
  for (const nlohmann::json& query : diagnosis["queries"]) {
    // Each kept run is capped at RecordedBytesKept bytes.
    EXPECT_LE(bytes(query["reply"]), RecordedBytesKept);
    EXPECT_LE(bytes(query["late"]), RecordedBytesKept);
    kept += bytes(query["reply"]) + bytes(query["late"]);
    more += query["reply_more"].get<std::size_t>() + query["late_more"].get<std::size_t>();
  }
  EXPECT_GT(more, 0u) << "the flood never passed what is kept";
  EXPECT_EQ(diagnosis["bytes_received"], kept + more);
}

TEST(Cli, TraceMatchesTheSimulatorsLogOfTheSameRun) {
  TSimPort ups({.Dialect = upPar, .Voltage = 230});
  // The simulator writes its own log of the same run into a temporary file, to be compared with
  // the program's --trace output on stderr.
  std::FILE* log = std::tmpfile();
  ups.Sim().SetLog(log);
  TProgramRun run = Cli({"detect", "--trace", "--device", ups.Sim().DevicePath()});
  // Logging is stopped before the file is rewound and read, so nothing more is written to it
  // meanwhile.
  ups.Sim().SetLog(nullptr);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  std::string logText;
  std::rewind(log);
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, log)) > 0;)
    logText.append(buffer, got);
  std::fclose(log);

  // The trace must open with a line naming the device and the moment it was opened.
  EXPECT_EQ(run.Err.rfind("# " + ups.Sim().DevicePath() + " opened at ", 0), 0u) << run.Err;
  const auto trace = ParseTrace(run.Err);
  auto simulator = ParseTrace(logText);
  // What the simulator received the program sent, and the other way round.
  for (TTraceEntry& entry : simulator)
    entry.Direction = entry.Direction == "rx" ? "tx" : entry.Direction == "tx" ? "rx" : "?";
  // A PAR UPS answers the PAR query, so the run is the unanswered SOV query, then the PAR query
  // and its reply; nothing else may cross the line.
  const std::vector<std::string> expected = {"tx " + HexBytes(FrameBytes(QueryFrame(upSov))),
                                             "tx " + HexBytes(FrameBytes(QueryFrame(upPar))),
                                             "rx " + HexBytes(Bytes("~00D00400E6"))};
  EXPECT_EQ(TraceBytes(trace), expected) << run.Err;
  ASSERT_EQ(TraceBytes(simulator), expected) << logText;
  // Gaps between successive entries are compared, not the times themselves, because the two
  // records need not share a starting point. 20 ms of slack allows for scheduling.
  for (std::size_t i = 1; i < trace.size(); ++i)
    EXPECT_NEAR(trace[i].Ms - trace[i - 1].Ms, simulator[i].Ms - simulator[i - 1].Ms, 20)
        << "gap before line " << i << "\ntrace:\n"
        << run.Err << "log:\n"
        << logText;
  // The first gap is the wait after the unanswered SOV query. More than 1000 ms shows the program
  // waited instead of moving on at once.
  EXPECT_GT(trace[1].Ms - trace[0].Ms, 1000) << "the SOV query waits out its header deadline";
}

TEST(Cli, PortProblemsSayWhatToDo) {
  // A path that does not exist is a port error with exit code 4, reported in JSON as port-error.
  TProgramRun missing = Cli({"detect", "--json", "--device", "/dev/does-not-exist"});
  EXPECT_EQ(missing.ExitCode, 4);
  const nlohmann::json report = nlohmann::json::parse(missing.Out);
  EXPECT_EQ(report["outcome"], "port-error");
  EXPECT_NE(report["message"].get<std::string>().find("does not exist"), std::string::npos);

  TSimPort ups({.Dialect = upPar});
  // A second open of the device, held for the rest of the test, makes the program find the port in
  // use. The program must then send nothing.
  Serial::TPort holder;
  ASSERT_TRUE(holder.Open(ups.Sim().DevicePath()));
  TProgramRun held = Cli({"detect", "--device", ups.Sim().DevicePath()});
  EXPECT_EQ(held.ExitCode, 4);
  EXPECT_NE(held.Err.find("is in use by another program"), std::string::npos) << held.Err;
  EXPECT_EQ(ups.Sim().BytesReceived(), 0u);

  // /dev/null opens, but it is not a serial device, and the program must refuse it with exit code
  // 4.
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
  // Text that must appear somewhere in stderr; most cases give the whole message, prefix and help
  // hint included.
  const char* ErrHas;
};

// Each way the arguments can be wrong, paired with its exact words. A mistyped command or option
// gets the nearest known name as a suggestion, even with a value after = attached. An option in
// the wrong place names the command it belongs to.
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
    {"PortAndDevice",
     {"detect", "--port", "COM1", "--device", "/dev/x"},
     "ups-output-cli: --device excludes --port\nTry 'ups-output-cli detect --help'."},
    {"NotAPortName",
     {"detect", "--port", "LPT1"},
     "--port: 'LPT1' is not a port from COM1 to COM64\nTry 'ups-output-cli detect --help'."},
    {"NoValue",
     {"detect", "--port", "COM1", "--device"},
     "ups-output-cli: --device: 1 required PATH missing\nTry 'ups-output-cli detect --help'."},
    {"NoValueAfterAFlag",
     {"detect", "--trace", "--device"},
     "ups-output-cli: --device: 1 required PATH missing\nTry 'ups-output-cli detect --help'."},
    {"YesAndDryRun",
     {"set", "230", "--device", "/dev/x", "--dry-run", "--yes"},
     "ups-output-cli: --yes excludes --dry-run\nTry 'ups-output-cli set --help'."},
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
  // Every usage error exits with 2 and leaves stdout empty.
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find(c.ErrHas), std::string::npos) << run.Err;
  EXPECT_EQ(run.Err.rfind("ups-output-cli: ", 0), 0u) << run.Err;
  EXPECT_EQ(run.Out, "");
}

INSTANTIATE_TEST_SUITE_P(Cli, CliUsage, testing::ValuesIn(UsageCases),
                         [](auto& I) { return std::string(I.param.Name); });

TEST(Cli, UsageErrorInJson) {
  // set without VOLTS, with --json: the usage error comes out as a report whose message keeps its
  // help hint after a line end.
  TProgramRun run = Cli({"set", "--json", "--device", "/dev/x"});
  EXPECT_EQ(run.ExitCode, 2);
  const nlohmann::json report = nlohmann::json::parse(run.Out);
  EXPECT_EQ(report["outcome"], "usage-error");
  EXPECT_EQ(report["message"], "VOLTS is required\nTry 'ups-output-cli set --help'.");
  // device stays null, although --device was given.
  EXPECT_TRUE(report["device"].is_null());
}

TEST(Cli, HelpAndVersion) {
  // Both spellings must show the listed texts, including the exit codes and the warning that the
  // equipment loses power.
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
  // However the help is wrapped, it says when set asks and what --dry-run does.
  const std::string words = Words(setHelp.Out);
  for (const char* text :
       {"Unless --yes is given", "with --json too", "one line of stdin",
        "only y or yes, or the locale's own yes (j in German), sends", "--dry-run", "send nothing"})
    EXPECT_NE(words.find(text), std::string::npos) << "set -h lacks " << text << ":\n" << words;
  TProgramRun version = Cli({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  // UPS_VERSION is joined to the literals around it at compile time, so it must be a string
  // literal defined for the build. The output must be exactly that one line.
  EXPECT_EQ(version.Out, "ups-output-cli " UPS_VERSION "\n");
}

// The help as the program shows it on a terminal of columns columns.
std::string HelpOnATerminal(const std::vector<std::string>& args, unsigned short columns) {
  // A pseudo-terminal of 50 rows and the given number of columns receives stdout, so the program
  // sees a terminal of that width.
  winsize size{};
  size.ws_row = 50;
  size.ws_col = columns;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return {};
  }
  // Only stdout goes to the terminal; stdin and stderr stay as CliWith sets them.
  const TProgramRun run = CliWith(args, {.StdoutFd = slave});
  // The test's slave end is closed after the run. With no slave end left open, read on the master
  // stops returning data once the output has been taken, and the loop ends.
  close(slave);
  std::string shown;
  char buffer[4096];
  for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;)
    shown.append(buffer, std::size_t(got));
  close(master);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  // The terminal turns each line end into a carriage return plus line end. Turning them back lets
  // the output be measured like pipe output.
  return Replaced(shown, "\r\n", "\n");
}

std::size_t WidestLine(const std::string& text) {
  std::size_t widest = 0;
  // Widths are counted in bytes, and a last line counts whether or not it ends with a line end.
  // Example: for "ab\ncde", the first line ends at 2 and the second at the string's end, 6, so the
  // result is 3.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    widest = std::max(widest, end - at);
    at = end + 1;
  }
  return widest;
}

// Where the description begins on the line of the help that names the option.
std::size_t DescriptionColumn(const std::string& help, const std::string& option) {
  // The option must stand after two blanks and before a blank, as an entry of the option list
  // does; 0 means it was not found.
  const std::size_t at = help.find("  " + option + " ");
  if (at == std::string::npos) return 0;
  // The first non-blank after the option starts the description, and its distance from the
  // character after the previous line end is the column. Example: for "  --json    text" starting
  // at offset 100, the description starts at 112, giving 112 - 99 - 1 = 12.
  return help.find_first_not_of(' ', at + 2 + option.size()) - help.rfind('\n', at) - 1;
}

TEST(Cli, HelpIsLaidOutForItsReader) {
  const TProgramRun help = Cli({"help"});
  EXPECT_EQ(help.ExitCode, 0) << help.Err;
  // help with no topic must print the same text as --help, and help COMMAND the same as COMMAND
  // --help.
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
    // Under Cli, stdout is a pipe, so the help must be laid out for 80 columns.
    EXPECT_LE(WidestLine(own.Out), 80u) << "not a terminal: 80 columns\n" << own.Out;
  }
  EXPECT_LE(WidestLine(help.Out), 80u) << help.Out;
  EXPECT_EQ(help.Out.find("--root"), std::string::npos);
  EXPECT_NE(
      help.Out.find("--device PATH  serial device of the UPS, e.g. /dev/ttyUSB0, or a network\n"
                    "                   line: rfc2217://HOST:PORT, tcp://HOST:PORT; not with "
                    "--port\n"),
      std::string::npos)
      << help.Out;

  // One column for the descriptions, whatever the length of the option's name.
  const std::string set = Cli({"set", "--help"}).Out;
  // The column of --device PATH is the reference: each other option of set must start its
  // description there too.
  const std::size_t column = DescriptionColumn(set, "--device PATH");
  EXPECT_GT(column, 0u) << set;
  for (const char* option : {"VOLTS", "-y, --yes", "--json", "--trace", "-h, --help"})
    EXPECT_EQ(DescriptionColumn(set, option), column) << option << ":\n" << set;
  // The line looked for is the continuation of a wrapped description, with exactly column blanks
  // in front of it.
  EXPECT_NE(set.find(std::string(column, ' ') + "the milliseconds since the port was opened\n"),
            std::string::npos)
      << "a description goes on under itself:\n"
      << set;

  // Wrapped to the terminal: a narrow one, and a wide one up to a measure that reads well.
  const std::string narrow = HelpOnATerminal({"--help"}, 60);
  // On 60 columns every line must fit, and the whole help, down to its exit codes, must still be
  // there.
  EXPECT_LE(WidestLine(narrow), 60u) << narrow;
  EXPECT_NE(narrow.find("Exit codes:"), std::string::npos) << narrow;
  const std::string wide = HelpOnATerminal({"set", "--help"}, 200);
  // On 200 columns the help must be wider than the 80 used on a pipe, yet stay within 100 columns.
  EXPECT_LE(WidestLine(wide), 100u) << wide;
  EXPECT_GT(WidestLine(wide), 80u) << wide;
}

TEST(Cli, WriteErrorOnStdoutIsReported) {
  // Every write to /dev/full fails for lack of space, so no report can be written.
  const TOwnedFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_GE(full.Get(), 0);
  TSimPort ups({.Dialect = upPar});
  // A text report, a JSON report and the version line are each a product written to stdout. Each
  // failed write must end the run with exit code 6 and a message on stderr.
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
  // In turn, stdin, stdout and stderr start out closed. An open of the device would then get the
  // lowest free number, that very descriptor, and a report written to it would go to the UPS.
  for (int closed = 0; closed <= 2; ++closed) {
    // A fresh simulator for each round keeps one round's frames out of the next round's record.
    TSimPort ups({.Dialect = upPar, .Voltage = 230});
    TProgramRun run = CliWith(
        {"set", "220", "--yes", "--device", ups.Sim().DevicePath()},
        {.CloseStdin = closed == 0, .CloseStdout = closed == 1, .CloseStderr = closed == 2});
    EXPECT_EQ(run.ExitCode, 0) << "descriptor " << closed << " closed: " << run.Err;
    std::size_t frameBytes = 0;
    for (const auto& frame : ups.Sim().FramesReceived())
      frameBytes += frame.size();
    // A byte outside the frames would be stray output written to the device, so the total received
    // must equal the sum of the frame sizes.
    EXPECT_EQ(ups.Sim().BytesReceived(), frameBytes) << "descriptor " << closed << " closed";
    EXPECT_EQ(SetFramesSent(ups.Sim()),
              std::vector<std::string>{HexBytes(Bytes("~00S011PAR000300DC"))});
  }
}

TEST(Cli, ProgressLineOnlyOnATerminal) {
  TSimPort ups({.Dialect = upPar});
  int master = -1, slave = -1;
  // Only stderr is put on the terminal; stdout stays a pipe, so progress and report can be told
  // apart.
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
  // The progress line starts with a carriage return and the erase-line sequence, so each step
  // overwrites the one before.
  EXPECT_NE(shown.find("\r\033[KLooking for a UPS: SOV query, pass 1 of 2"), std::string::npos)
      << shown;
  EXPECT_NE(run.Out.find("PAR dialect"), std::string::npos);
  EXPECT_EQ(run.Out.find("Looking"), std::string::npos) << "progress went to stdout";
}

// A terminal that cannot clear a line gets the progress as plain lines.
TEST(Cli, PlainProgressLinesOnADumbTerminal) {
  TSimPort ups({.Dialect = upHex});
  // TERM=dumb and an empty TERM both stand for a terminal that cannot clear a line.
  for (const char* term : {"TERM=dumb", "TERM="}) {
    TTerminalRun run(UPS_CLI_PATH, {"detect", "--device", ups.Sim().DevicePath()}, {term});
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Wait(20s), 0) << run.Output();
    EXPECT_EQ(run.Output().find('\033'), std::string::npos) << term << ": " << run.Output();
    // Without the erase sequence, each step is printed as its own line, which the terminal shows
    // ending in a carriage return plus line end.
    EXPECT_NE(run.Output().find("Looking for a UPS: PAR query, pass 1 of 2 ...\r\n"),
              std::string::npos)
        << term << ": " << run.Output();
  }
}

// The line settings found on a device are back when the program is done with it.
TEST(Cli, LineSettingsAreRestored) {
  TSimPort ups({.Dialect = upPar});
  // The test opens the device itself and sets canonical mode, echo and 9600 baud. Its descriptor
  // stays open across the run, and the settings read through it afterwards must be the ones set
  // here.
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
  // O_NONBLOCK lets the open return at once instead of waiting for the line's carrier; O_NOCTTY
  // keeps the device from becoming the test's controlling terminal.
  const TOwnedFd device(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (device.Get() < 0 || tcgetattr(device.Get(), &settings) != 0)
    ADD_FAILURE() << "cannot read " << path;
  return settings;
}

// The program's own terminal is no line to a UPS: refused, and left as it was.
TEST(Cli, OwnTerminalIsRefused) {
  // Under TTerminalRun the program has a controlling terminal, so /dev/tty leads to the very
  // terminal it runs in.
  TTerminalRun probe(UPS_CLI_PATH, {"detect", "--device", "/dev/tty"});
  ASSERT_TRUE(probe.Started());
  EXPECT_EQ(probe.Wait(10s), 4) << probe.Output();
  EXPECT_NE(probe.Output().find("/dev/tty is the terminal this program runs in"), std::string::npos)
      << probe.Output();

  // The same terminal given by its own path. The output must name byPath.TerminalPath(), so the
  // program has to recognise its terminal from the path it was given.
  TTerminalRun byPath(UPS_CLI_PATH, {"detect", "--device", "{terminal}"});
  ASSERT_TRUE(byPath.Started());
  EXPECT_EQ(byPath.Wait(10s), 4) << byPath.Output();
  EXPECT_NE(byPath.Output().find(byPath.TerminalPath() + " is the terminal this program runs in"),
            std::string::npos)
      << byPath.Output();
  // Canonical mode and echo still on show that the terminal was not left in raw mode by the
  // refused run.
  const termios settings = SettingsOf(byPath.TerminalPath());
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO)) << "left raw";
}

// What the device looks like to the next program after a run ended.
void ExpectReleased(const std::string& path, const termios& settings, const char* what) {
  const TOwnedFd device(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  const int fd = device.Get();
  ASSERT_GE(fd, 0) << what;
  int exclusive = -1;
  // TIOCGEXCL reports whether exclusive mode, which makes later opens fail, is still set on the
  // device.
  ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << what << ": the exclusive flag is left on";
  // A non-blocking exclusive flock succeeds only while no other open file holds a lock on the
  // device.
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << what << ": the lock is still held";
  termios now{};
  ASSERT_EQ(tcgetattr(fd, &now), 0);
  // Output speed and local flags must be back to what SettingsOf read before the run.
  EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&settings)) << what;
  EXPECT_EQ(now.c_lflag, settings.c_lflag) << what;
}

struct TSignalCase {
  const char* Name;
  // The exit code must be 128 plus this number.
  int Signal;
  const char* Typed; // the key typed at the terminal that raises it; nullptr: the signal is sent
};

// Every signal whose default action ends the process ends it the same way, a core dump or not.
const TSignalCase SignalCases[] = {
    {"CtrlC", SIGINT, "\x03"},
    {"Term", SIGTERM, nullptr},
    {"HangUp", SIGHUP, nullptr},
    {"CtrlBackslash", SIGQUIT, "\x1c"},
    {"User1", SIGUSR1, nullptr},
    {"User2", SIGUSR2, nullptr},
    {"Alarm", SIGALRM, nullptr},
    {"CpuLimit", SIGXCPU, nullptr},
    {"SentSegmentationFault", SIGSEGV, nullptr},
    {"Abort", SIGABRT, nullptr},
    {"RealTime", SIGRTMIN + 3, nullptr},
};

class CliSignal : public testing::TestWithParam<TSignalCase> {};

TEST_P(CliSignal, DuringDetectionReleasesThePortAndClearsTheLine) {
  const TSignalCase& c = GetParam();
  // A silent line keeps detection waiting on its queries, so the signal arrives during detection.
  TSimPort ups({.Fault = TSimFault::Silent});
  const termios settings = SettingsOf(ups.Sim().DevicePath());
  TTerminalRun run(UPS_CLI_PATH, {"detect", "--device", ups.Sim().DevicePath()});
  ASSERT_TRUE(run.Started());
  // The first progress line shows that detection has begun before the signal comes.
  ASSERT_TRUE(run.WaitFor("Looking for a UPS: SOV query, pass 1 of 2 ...", 10s)) << run.Output();
  if (c.Typed) {
    run.Type(c.Typed);
  } else if (c.Signal == SIGHUP) {
    run.HangUp();
  } else {
    run.Signal(c.Signal);
  }
  // SIGQUIT, SIGSEGV, SIGABRT and SIGXCPU dump core by default, yet each must give the same 128
  // plus its number as the others.
  EXPECT_EQ(run.Wait(10s), 128 + c.Signal) << run.Output();
  // After a hang-up the terminal is gone, so its output cannot show the line being cleared.
  if (c.Signal != SIGHUP) {
    // The terminal echoes a typed Ctrl-C as ^C, a Ctrl-\ as ^\.
    const std::string shown = Replaced(Replaced(run.Output(), "^C", ""), "^\\", "");
    // Everything after the last progress text must be exactly a carriage return and the erase-line
    // sequence: the line is wiped and nothing else is printed.
    EXPECT_EQ(shown.substr(shown.rfind("pass 1 of 2 ...")), "pass 1 of 2 ...\r\033[K")
        << "the progress line is not cleared";
  }
  // Whatever the signal, the device must end up unlocked, out of exclusive mode, and back at its
  // settings from before the run.
  ExpectReleased(ups.Sim().DevicePath(), settings, c.Name);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliSignal, testing::ValuesIn(SignalCases),
                         [](auto& I) { return std::string(I.param.Name); });

// A setting on its way is seen through: the outcome is reported before the program ends.
TEST(Cli, SignalDuringASettingWaitsForItsOutcome) {
  // The UPS never answers the setting, so the program is still waiting for a reply when SIGTERM
  // arrives after the sending line.
  TSimPort ups({.Dialect = upPar, .SetMode = TSimSetMode::Silent});
  const termios settings = SettingsOf(ups.Sim().DevicePath());
  TTerminalRun run(UPS_CLI_PATH, {"set", "220", "--yes", "--device", ups.Sim().DevicePath()});
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.WaitFor("Sending 220 V ...", 10s)) << run.Output();
  run.Signal(SIGTERM);
  // The program still ends as signalled, but only after reporting the setting's outcome, here that
  // no answer came.
  EXPECT_EQ(run.Wait(10s), 128 + SIGTERM) << run.Output();
  EXPECT_NE(run.Output().find("No answer from the UPS on"), std::string::npos) << run.Output();
  ExpectReleased(ups.Sim().DevicePath(), settings, "set");
}

// The question before a setting is sent, answered at the terminal as a person would.
struct TQuestionCase {
  const char* Name;
  std::vector<std::string> Extra; // added to set 220 --device D
  const char* Typed;              // nullptr: no question may be asked
  // 5 means the question was answered with anything but yes, or got no answer.
  int ExitCode;
  bool Sent;
  const char* TypedBefore = nullptr; // typed during the detection, before the question
};

// Each typed answer ends with a carriage return, the Enter key on a terminal, and \x04 is the
// terminal's default end-of-file key, Ctrl-D. yes and Y both send; n, an empty line and end of
// input do not.
const TQuestionCase QuestionCases[] = {
    {"Yes", {}, "yes\r", 0, true},
    {"ShortYes", {}, "Y\r", 0, true},
    {"No", {}, "n\r", 5, false},
    {"JustEnter", {}, "\r", 5, false},
    {"EndOfInput", {}, "\x04", 5, false},
    {"YesOption", {"--yes"}, nullptr, 0, true},
    {"JsonAsksToo", {"--json"}, "y\r", 0, true},
    {"JsonDeclined", {"--json"}, "n\r", 5, false},
    {"DryRunAsksNothing", {"--dry-run"}, nullptr, 0, false},
    // Keys typed before the question was shown answer nothing.
    {"YesTypedBeforeTheQuestion", {}, "\r", 5, false, "y\r"},
    {"NoTypedBeforeTheQuestion", {}, "y\r", 0, true, "n\r"},
};

class CliQuestion : public testing::TestWithParam<TQuestionCase> {};

TEST_P(CliQuestion, AsksBeforeSending) {
  const TQuestionCase& c = GetParam();
  TSimPort ups({.Dialect = upPar, .Voltage = 230});
  std::vector<std::string> args = {"set", "220", "--device", ups.Sim().DevicePath()};
  args.insert(args.end(), c.Extra.begin(), c.Extra.end());
  TTerminalRun run(UPS_CLI_PATH, args);
  ASSERT_TRUE(run.Started());
  // These keys reach the terminal's input while detection still runs. The answer must come only
  // from what is typed after the question.
  if (c.TypedBefore) {
    ASSERT_TRUE(run.WaitFor("Looking for a UPS: SOV query, pass 1 of 2", 10s)) << run.Output();
    run.Type(c.TypedBefore);
  }
  if (c.Typed) {
    // The terminal shows the question's line end as a carriage return plus line end. The question
    // names both voltages and ends with the prompt, so the answer goes on the same line.
    ASSERT_TRUE(run.WaitFor("The UPS on " + ups.Sim().DevicePath() +
                                " will change its output from 230 V to 220 V after it is "
                                "power-cycled; the equipment on it loses power during those "
                                "steps.\r\nSend the setting? [y/N] ",
                            10s))
        << run.Output();
    // While the question waits, no set frame may have reached the UPS.
    EXPECT_TRUE(SetFramesSent(ups.Sim()).empty()) << "sent before the answer";
    run.Type(c.Typed);
  }
  EXPECT_EQ(run.Wait(10s), c.ExitCode) << run.Output();
  // With --yes or --dry-run the question must not appear at all.
  if (!c.Typed) {
    EXPECT_EQ(run.Output().find("Send the setting?"), std::string::npos);
  }
  EXPECT_EQ(SetFramesSent(ups.Sim()).size(), c.Sent ? 1u : 0u) << run.Output();
  // Every decline must say on the terminal that nothing was sent and how to skip the question.
  if (c.ExitCode == 5) {
    EXPECT_NE(run.Output().find("ups-output-cli: Nothing was sent to the UPS on " +
                                ups.Sim().DevicePath() +
                                ". Give --yes to send the setting without being asked."),
              std::string::npos)
        << run.Output();
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, CliQuestion, testing::ValuesIn(QuestionCases),
                         [](auto& I) { return std::string(I.param.Name); });

// A pipe holding text, as the program's stdin; what the program left in it can be read back.
class TInputPipe {
public:
  // The whole text is written before anyone reads, so it must fit in the pipe's buffer or the
  // write would block; the test texts are a few bytes long.
  explicit TInputPipe(const std::string& text) {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe";
    FRead = fds[0];
    FWrite = fds[1];
    Write(text);
  }
  ~TInputPipe() {
    CloseWriting();
    if (FRead >= 0) close(FRead);
  }
  TInputPipe(const TInputPipe&) = delete;
  TInputPipe& operator=(const TInputPipe&) = delete;

  int ReadEnd() const { return FRead; }
  void Write(const std::string& text) {
    // An empty text writes nothing. A short write counts as a failure and is not retried.
    if (!text.empty() && write(FWrite, text.data(), text.size()) != ssize_t(text.size()))
      ADD_FAILURE() << "cannot fill the pipe";
  }
  void CloseWriting() {
    // Once this end is closed, a reader gets the text and then end of input.
    if (FWrite >= 0) close(FWrite);
    FWrite = -1;
  }
  // What nobody has read yet; the writing end must be closed.
  std::string Left() const {
    // read returns 0 only at end of input, which comes once no writing end is open; while one is
    // open, the loop would block.
    std::string left;
    char buffer[256];
    for (ssize_t got; (got = read(FRead, buffer, sizeof buffer)) > 0;)
      left.append(buffer, std::size_t(got));
    return left;
  }

private:
  int FRead = -1;
  int FWrite = -1;
};

// A pipe as the program's stderr, read while it runs.
class TErrorPipe {
public:
  // The test keeps the reading end and hands the writing end to the program as stderr; what the
  // program prints accumulates in FShown.
  TErrorPipe() {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe";
    FRead = fds[0];
    FWrite = fds[1];
  }
  ~TErrorPipe() {
    if (FWrite >= 0) close(FWrite);
    if (FRead >= 0) close(FRead);
  }
  TErrorPipe(const TErrorPipe&) = delete;
  TErrorPipe& operator=(const TErrorPipe&) = delete;

  int WriteEnd() const { return FWrite; }
  // Reads until what was printed holds text; false after 10 s or at the end of the output.
  bool WaitFor(const std::string& text) {
    // One deadline covers the whole wait, 10 s from the call, however many reads it takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (FShown.find(text) == std::string::npos)
      if (!ReadSome(deadline)) return false;
    return true;
  }
  // Everything printed, once the program has ended.
  const std::string& All() {
    // The test's own writing end is closed, so read can return 0 once the program's copy is gone
    // too. Each further read gets a fresh 10 s deadline, and reading stops at end of output, on a
    // timeout or on an error.
    if (FWrite >= 0) close(FWrite);
    FWrite = -1;
    while (ReadSome(std::chrono::steady_clock::now() + std::chrono::seconds(10))) {
    }
    return FShown;
  }

private:
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    // The remaining time is converted to milliseconds for poll. A deadline already past returns
    // false without reading, and poll returning 0 on timeout or -1 on error also ends the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{FRead, POLLIN, 0};
    if (left.count() <= 0 || poll(&entry, 1, int(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t got = read(FRead, buffer, sizeof buffer);
    // 0 means end of output, with every writer closed; a negative value is a read error.
    if (got <= 0) return false;
    FShown.append(buffer, std::size_t(got));
    return true;
  }

  int FRead = -1;
  int FWrite = -1;
  // Everything read so far, kept across WaitFor calls, so text printed before a call is still
  // found.
  std::string FShown;
};

// The question before a setting, whatever stdin is: asked on stderr unless --yes is given, and
// answered by one line of stdin.
struct TConsentCase {
  const char* Name;
  const char* Input; // what stdin holds before it ends; nullptr: stdin is /dev/null
  std::vector<std::string> Extra;
  int ExitCode;
  bool Sent;
  const char* Left; // what the program must leave in the pipe
};

// A last line without its line end still counts as an answer. OnlyTheAnswersLineIsRead requires
// the program to stop reading after the answer's line end, leaving the rest for whatever reads
// stdin next. JsonYesAsksNothing requires stdin to go unread when --yes is given.
const TConsentCase ConsentCases[] = {
    {"PipeYes", "y\n", {}, 0, true, ""},
    {"PipeYesInCapitals", "YES\n", {}, 0, true, ""},
    {"PipeYesWithoutLineEnd", "y", {}, 0, true, ""},
    {"PipeNo", "n\n", {}, 5, false, ""},
    {"PipeOtherWord", "yep\n", {}, 5, false, ""},
    {"PipeEmptyLine", "\n", {}, 5, false, ""},
    {"PipeEnded", "", {}, 5, false, ""},
    {"OnlyTheAnswersLineIsRead",
     "y\nnext command's input\n",
     {},
     0,
     true,
     "next command's input\n"},
    {"DevNull", nullptr, {}, 5, false, ""},
    {"JsonPipeYes", "y\n", {"--json"}, 0, true, ""},
    {"JsonPipeNo", "n\n", {"--json"}, 5, false, ""},
    {"JsonDevNull", nullptr, {"--json"}, 5, false, ""},
    {"YesAsksNothing", nullptr, {"--yes"}, 0, true, ""},
    {"JsonYesAsksNothing", "n\n", {"--json", "--yes"}, 0, true, "n\n"},
};

class CliConsent : public testing::TestWithParam<TConsentCase> {};

TEST_P(CliConsent, AsksUnlessYesIsGiven) {
  const TConsentCase& c = GetParam();
  TSimPort ups({.Dialect = upPar, .Voltage = 230});
  const std::string& device = ups.Sim().DevicePath();
  std::vector<std::string> args = {"set", "220", "--device", device};
  args.insert(args.end(), c.Extra.begin(), c.Extra.end());
  // json and yes come from the full argument list, so a case's Extra decides which checks apply.
  const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
  const bool yes = std::find(args.begin(), args.end(), "--yes") != args.end();
  // A pipe is made even when Input is null, but it is then not given to the program. Its writing
  // end is closed at once, so the program meets end of input right after the text.
  TInputPipe input(c.Input ? c.Input : "");
  input.CloseWriting();
  const TProgramRun run = c.Input ? CliWith(args, {.StdinFd = input.ReadEnd()}) : Cli(args);
  EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out << run.Err;
  // On a pipe the question keeps a plain line end, and it must be the first thing on stderr.
  const std::string question = "The UPS on " + device +
                               " will change its output from 230 V to 220 V after it is "
                               "power-cycled; the equipment on it loses power during those "
                               "steps.\nSend the setting? [y/N] ";
  if (yes) {
    EXPECT_EQ(run.Err.find("Send the setting?"), std::string::npos) << run.Err;
  } else {
    EXPECT_EQ(run.Err.rfind(question, 0), 0u) << "stderr does not begin with the question:\n"
                                              << run.Err;
  }
  EXPECT_EQ(SetFramesSent(ups.Sim()).size(), c.Sent ? 1u : 0u) << run.Err;
  if (json) {
    const nlohmann::json report = nlohmann::json::parse(run.Out);
    // A setting not sent is reported as declined, whatever the reason: a no, another word, an
    // empty line or end of input.
    EXPECT_EQ(report["outcome"], c.Sent ? "accepted" : "declined");
  }
  if (c.ExitCode == 5) {
    EXPECT_NE(run.Err.find("ups-output-cli: Nothing was sent to the UPS on " + device +
                           ". Give --yes to send the setting without being asked.\n"),
              std::string::npos)
        << run.Err;
  }
  if (c.Input) {
    EXPECT_EQ(input.Left(), c.Left);
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, CliConsent, testing::ValuesIn(ConsentCases),
                         [](auto& I) { return std::string(I.param.Name); });

// A dry run finds the UPS and says what would be sent, and sends nothing, asks nothing.
struct TDryRunCase {
  const char* Name;
  TSimConfig Config;
  const char* Volts;
  int ExitCode;
  const char* Outcome;
  const char* Message; // {D} stands for the device path
};

// The dry-run frames are the same ones the --yes cases send for these voltages. The unchanged and
// not-offered cases end just as they do without --dry-run.
const TDryRunCase DryRunCases[] = {
    {"Par",
     {.Dialect = upPar, .Voltage = 230},
     "220",
     0,
     "would-send",
     "Dry run, nothing was sent: the UPS on {D} would change its output from 230 V to 220 V after "
     "it is power-cycled, by this frame:\n"
     "  7E 30 30 53 30 31 31 50 41 52 30 30 30 33 30 30 44 43  |~00S011PAR000300DC|"},
    {"SovReportsNoPresentVoltage",
     {.Dialect = upSov, .Offers = "x;208;220"},
     "208",
     0,
     "would-send",
     "Dry run, nothing was sent: the UPS on {D} would change its output to 208 V after it is "
     "power-cycled, by this frame:\n"
     "  7E 30 30 53 30 30 36 53 4F 56 32 30 38  |~00S006SOV208|"},
    {"Unchanged",
     {.Dialect = upHex, .Voltage = 220},
     "220",
     0,
     "unchanged",
     "The UPS on {D} is already at 220 V; nothing was sent."},
    {"NotOffered",
     {.Dialect = upPar, .Voltage = 230},
     "231",
     2,
     "not-offered",
     "231 V is not offered by the UPS on {D}; nothing was sent."},
};

class CliDryRun : public testing::TestWithParam<TDryRunCase> {};

TEST_P(CliDryRun, SendsNothing) {
  const TDryRunCase& c = GetParam();
  TSimPort ups(c.Config);
  const std::string& device = ups.Sim().DevicePath();
  const std::string message = Replaced(c.Message, "{D}", device);
  // Each case runs as text and as JSON against the same simulator. ClearEvents empties its record
  // between the two runs, so each check sees only that run's frames.
  for (const bool json : {false, true}) {
    ups.Sim().ClearEvents();
    // --trace puts every byte written on stderr, so the trace can be checked for a set frame too.
    std::vector<std::string> args = {"set", c.Volts, "--dry-run", "--trace", "--device", device};
    if (json) args.emplace_back("--json");
    const TProgramRun run = Cli(args);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out << run.Err;
    EXPECT_EQ(run.Err.find("Send the setting?"), std::string::npos) << run.Err;
    if (json) {
      const nlohmann::json report = nlohmann::json::parse(run.Out);
      EXPECT_EQ(report["outcome"], c.Outcome);
      EXPECT_EQ(report["message"], message);
      // stoi turns the case's digits into the number the report must carry.
      EXPECT_EQ(report["voltage"], std::stoi(c.Volts));
    } else {
      // A dry run that succeeds prints its message on stdout; one that fails prints it on stderr.
      EXPECT_NE((c.ExitCode == 0 ? run.Out : run.Err).find(message), std::string::npos)
          << run.Out << run.Err;
    }
    // Neither the simulator's record nor the trace has a set frame.
    EXPECT_EQ(SetFramesSent(ups.Sim()), std::vector<std::string>{});
    // A set frame begins with ~00S. Those four bytes in hex, with their blanks, are 11 characters,
    // the length of the prefix taken from each sent entry.
    for (const TTraceEntry& entry : ParseTrace(run.Err))
      EXPECT_FALSE(entry.Direction == "tx" && entry.Hex.substr(0, 11) == "7E 30 30 53")
          << "a set frame was sent: " << entry.Hex;
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, CliDryRun, testing::ValuesIn(DryRunCases),
                         [](auto& I) { return std::string(I.param.Name); });

// A device that goes away part way is a port error, said in words, and nothing more is written
// to its dead line.
struct THangUpCase {
  const char* Name;
  TSimConfig Config;
  std::vector<std::string> Args; // --json, --trace and the device are added
  const char* Message;           // {D} stands for the device path
  std::vector<std::string> Sent; // every frame the trace shows sent, in order
};

// Sent holds only the SOV query when the line goes away during detection, and every frame up to
// the set frame when it goes away during the setting.
const THangUpCase HangUpCases[] = {
    {"DuringTheDetection",
     {.Dialect = upPar, .Fault = TSimFault::HangUp},
     {"detect"},
     "{D} went away during the detection: the device was unplugged, or the other end of the line "
     "was closed. Check the cable or USB adapter, then try again.",
     {"~00P003SOV"}},
    {"DuringTheSetting",
     {.Dialect = upPar, .Fault = TSimFault::HangUpOnSet},
     {"set", "220", "--yes"},
     "{D} went away during the setting: the UPS may or may not have received 220 V, and if it did, "
     "takes it at its next power-cycle. Once the device is back, send the setting again to know "
     "its outcome before power-cycling.",
     {"~00P003SOV", "~00P007PAR0003", "~00S011PAR000300DC"}},
};

class CliHangUp : public testing::TestWithParam<THangUpCase> {};

TEST_P(CliHangUp, IsAPortError) {
  const THangUpCase& c = GetParam();
  TSimPort ups(c.Config);
  const std::string& device = ups.Sim().DevicePath();
  std::vector<std::string> args = c.Args;
  args.insert(args.end(), {"--json", "--trace", "--device", device});
  const TProgramRun run = Cli(args);
  EXPECT_EQ(run.ExitCode, 4) << run.Out << run.Err;
  const std::string message = Replaced(c.Message, "{D}", device);
  const nlohmann::json report = nlohmann::json::parse(run.Out);
  EXPECT_EQ(report["outcome"], "port-error");
  EXPECT_EQ(report["message"], message);
  // A device that went away is reported as a port error rather than a failed detection, so the
  // diagnosis is null.
  EXPECT_TRUE(report["diagnosis"].is_null()) << report["diagnosis"];
  EXPECT_NE(run.Err.find("ups-output-cli: " + message + "\n"), std::string::npos) << run.Err;
  std::vector<std::string> sent;
  for (const TTraceEntry& entry : ParseTrace(run.Err))
    if (entry.Direction == "tx") sent.push_back(entry.Hex);
  std::vector<std::string> expected;
  for (const std::string& frame : c.Sent)
    expected.push_back(HexBytes(Bytes(frame.c_str())));
  EXPECT_EQ(sent, expected) << run.Err;
  // HungUp confirms the simulator did end the line.
  EXPECT_TRUE(ups.Sim().HungUp());
}

INSTANTIATE_TEST_SUITE_P(Cli, CliHangUp, testing::ValuesIn(HangUpCases),
                         [](auto& I) { return std::string(I.param.Name); });

// The line goes away while the question waits: the setting is never written to it.
TEST(Cli, HangUpBeforeTheSettingSendsNothing) {
  TSimPort ups({.Dialect = upPar, .Voltage = 230});
  const std::string device = ups.Sim().DevicePath();
  TInputPipe answer("");
  TErrorPipe err;
  TProgramRun run =
      CliWith({"set", "220", "--device", device, "--trace"},
              {.StdinFd = answer.ReadEnd(), .StderrFd = err.WriteEnd(), .WhileRunning = [&](pid_t) {
                 // This callback runs while the program does. It waits for the question, stops the
                 // simulator so the device goes away, and only then answers yes, so the loss comes
                 // just before the program would send.
                 EXPECT_TRUE(err.WaitFor("Send the setting? [y/N] ")) << err.All();
                 ups.Sim().Stop();
                 answer.Write("y\n");
                 answer.CloseWriting();
               }});
  // stderr went to the test's pipe rather than to RunProgramWith, so run.Err is filled from that
  // pipe after the run.
  run.Err = err.All();
  EXPECT_EQ(run.ExitCode, 4) << run.Err;
  EXPECT_NE(run.Err.find("ups-output-cli: " + device +
                         " went away before the setting could be sent: nothing was sent."),
            std::string::npos)
      << run.Err;
  // The trace is searched for the set-frame prefix, as in the dry-run test.
  for (const TTraceEntry& entry : ParseTrace(run.Err))
    EXPECT_FALSE(entry.Direction == "tx" && entry.Hex.substr(0, 11) == "7E 30 30 53")
        << "a set frame was written: " << entry.Hex;
}

// A scan shows the device that went away as such, in its entry.
TEST(Cli, ScanShowsADeviceThatWentAway) {
  // The test runs once as text and once as JSON, each with its own simulator, since the hang-up
  // ends that simulator's line.
  for (const bool json : {false, true}) {
    TSimPort ups({.Dialect = upPar, .Fault = TSimFault::HangUp});
    const std::string& device = ups.Sim().DevicePath();
    std::vector<std::string> args = {"scan", device};
    if (json) args.emplace_back("--json");
    const TProgramRun run = Cli(args);
    EXPECT_EQ(run.ExitCode, 4) << run.Out << run.Err;
    const std::string message = device + " went away during the detection: the device was "
                                         "unplugged, or the other end of the line was closed.";
    if (json) {
      const nlohmann::json report = nlohmann::json::parse(run.Out);
      ASSERT_EQ(report["devices"].size(), 1u) << report;
      EXPECT_EQ(report["devices"][0]["outcome"], "port-error");
      // The entry's message must begin with the hang-up message of detection; whatever follows is
      // not checked.
      EXPECT_EQ(report["devices"][0]["message"].get<std::string>().rfind(message, 0), 0u)
          << report["devices"][0]["message"];
    } else {
      // In text, the entry is the device path, a colon and the same message, and the generic
      // cannot-open wording must not appear.
      EXPECT_NE(run.Out.find(std::string(device).append(": ").append(message)), std::string::npos)
          << run.Out;
      EXPECT_EQ(run.Out.find("cannot open"), std::string::npos) << run.Out;
    }
  }
}

// With --json a failure's message also goes to stderr, as one line, for the scan too.
TEST(Cli, JsonFailuresSayWhyOnStderrInOneLine) {
  const TProgramRun usage = Cli({"set", "--json", "--device", "/dev/x"});
  EXPECT_EQ(usage.ExitCode, 2);
  // The JSON message holds a line end before its help hint, but stderr must be a single line.
  EXPECT_EQ(usage.Err.rfind("ups-output-cli: VOLTS is required", 0), 0u) << usage.Err;
  // The only line end must be the last byte. The prefix check above rules out an empty stderr, for
  // which both sides would be npos and this check would pass.
  EXPECT_EQ(usage.Err.find('\n'), usage.Err.size() - 1) << "not one line: " << usage.Err;

  const TProgramRun scan = Cli({"scan", "--json", "/dev/does-not-exist"});
  EXPECT_EQ(scan.ExitCode, 4);
  EXPECT_EQ(nlohmann::json::parse(scan.Out)["outcome"], "port-error");
  // When no device of the scan could be opened, stderr holds only this summary line.
  EXPECT_EQ(scan.Err, "ups-output-cli: No device could be opened.\n");
}

// Once a setting is sent, a report that cannot be written to stdout (closed, or a full disk) does
// not hide its outcome: that goes to stderr in one line, and the exit code is the outcome's, so
// that a script retrying on a write error does not send again.
TEST(Cli, SettingsOutcomeReachesStderrWhenStdoutIsBroken) {
  struct TOutcomeCase {
    TSimSetMode Mode;
    int ExitCode;
    const char* Said;
  };
  // Each outcome is tried with stdout closed and with stdout on /dev/full, in text and in JSON,
  // making twelve runs, each with its own simulator.
  const TOutcomeCase outcomes[] = {
      {TSimSetMode::Accept, 0, " has accepted 220 V."},
      {TSimSetMode::Refuse, 1, " does not accept the setting 220 V."},
      {TSimSetMode::Silent, 3, "No answer from the UPS on "},
  };
  const TOwnedFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_GE(full.Get(), 0);
  for (const TOutcomeCase& c : outcomes) {
    for (const bool closed : {true, false}) {
      for (const bool json : {false, true}) {
        TSimPort ups({.Dialect = upPar, .Voltage = 230, .SetMode = c.Mode});
        std::vector<std::string> args = {"set", "220", "--yes", "--device", ups.Sim().DevicePath()};
        if (json) args.push_back("--json");
        const TProgramRun run =
            CliWith(args, {.StdoutFd = closed ? -1 : full.Get(), .CloseStdout = closed});
        const std::string what = std::string(closed ? "stdout closed" : "stdout on /dev/full") +
                                 (json ? ", json: " : ": ") + run.Err;
        EXPECT_EQ(run.ExitCode, c.ExitCode) << what;
        // The setting is sent exactly once in every run, whether or not the report can be written.
        EXPECT_EQ(SetFramesSent(ups.Sim()).size(), 1u) << what;
        bool toldInOneLine = false;
        std::size_t start = 0;
        // Only lines that end in a line end are checked. One of them must start with the prefix
        // and contain the outcome's words, so the outcome is told within a single line.
        for (std::size_t end; (end = run.Err.find('\n', start)) != std::string::npos;
             start = end + 1) {
          const std::string line = run.Err.substr(start, end - start);
          toldInOneLine = toldInOneLine || (line.rfind("ups-output-cli: ", 0) == 0 &&
                                            line.find(c.Said) != std::string::npos);
        }
        EXPECT_TRUE(toldInOneLine) << what;
      }
    }
  }
}

// Started with stdout closed, a command whose product is its report cannot deliver it: exit 6,
// and the line is left alone.
TEST(Cli, ReportForAStdoutClosedAtStartIsAWriteError) {
  TSimPort ups({.Dialect = upPar});
  const std::string& device = ups.Sim().DevicePath();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"detect", "--device", device},
        std::vector<std::string>{"detect", "--json", "--device", device},
        std::vector<std::string>{"scan", device}, std::vector<std::string>{"ports"}}) {
    // A new watch for each command, so each run is checked on its own for opening the device.
    const TOpenWatch watch(device);
    const TProgramRun run = CliWith(args, {.CloseStdout = true});
    EXPECT_EQ(run.ExitCode, 6) << args[0] << ": " << run.Err;
    // This exact message is all of stderr; no other output goes with it.
    EXPECT_EQ(run.Err, "ups-output-cli: cannot write the report to standard output: it was "
                       "closed when the program started\n")
        << args[0];
    EXPECT_FALSE(watch.Opened()) << args[0] << " opened the device";
  }
  // After all four runs, the simulator must still have received nothing.
  EXPECT_EQ(ups.Sim().BytesReceived(), 0u);
}

// A JSON report ended by a signal is printed all the same, with outcome interrupted, and the
// port released.
struct TInterruptedCase {
  const char* Name;
  TSimConfig Config;
  std::vector<std::string> Args; // --json and the device are added
  int Signal;
  nlohmann::json Dialect; // what the object holds by then
  // The voltage key expected by then: null during detection, and the requested 220 once set has
  // parsed it.
  nlohmann::json Voltage;
};

// Detection is interrupted with SIGTERM while it waits on a silent line; set is interrupted with
// SIGINT while its question waits for an answer.
const TInterruptedCase InterruptedCases[] = {
    {"DetectDuringTheQueries", {.Fault = TSimFault::Silent}, {"detect"}, SIGTERM, nullptr, nullptr},
    {"SetDuringTheQuestion",
     {.Dialect = upPar, .Voltage = 230},
     {"set", "220"},
     SIGINT,
     "PAR",
     220},
};

class CliInterrupted : public testing::TestWithParam<TInterruptedCase> {};

TEST_P(CliInterrupted, JsonStillPrintsItsObject) {
  const TInterruptedCase& c = GetParam();
  TSimPort ups(c.Config);
  const std::string& device = ups.Sim().DevicePath();
  const termios settings = SettingsOf(device);
  std::vector<std::string> args = c.Args;
  args.insert(args.end(), {"--json", "--device", device});
  TInputPipe answer(""); // left open: the question waits
  TErrorPipe err;
  TProgramRun run = CliWith(
      args,
      {.StdinFd = answer.ReadEnd(), .StderrFd = err.WriteEnd(), .WhileRunning = [&](pid_t pid) {
         // A null Dialect marks the detection case, which waits for the first frame to reach the
         // simulator; the set case waits for the question on stderr. The signal then goes to the
         // program's process.
         if (c.Dialect.is_null()) {
           EXPECT_TRUE(ups.Sim().WaitForFrames(1, 10s));
         } else {
           EXPECT_TRUE(err.WaitFor("Send the setting? [y/N] ")) << err.All();
         }
         kill(pid, c.Signal);
       }});
  run.Err = err.All();
  // The program still exits as signalled, after printing its report.
  EXPECT_EQ(run.ExitCode, 128 + c.Signal) << run.Out << run.Err;
  const std::string message = "Ended by signal " + std::to_string(c.Signal) +
                              " before the run was done: the port was released and no setting "
                              "was sent.";
  const nlohmann::json report = nlohmann::json::parse(run.Out);
  EXPECT_EQ(report["outcome"], "interrupted");
  EXPECT_EQ(report["message"], message);
  EXPECT_EQ(report["device"], device);
  EXPECT_EQ(report["dialect"], c.Dialect);
  EXPECT_EQ(report["voltage"], c.Voltage);
  // Even an interrupted report holds all nine keys.
  EXPECT_EQ(report.size(), 9u) << report;
  EXPECT_NE(run.Err.find("ups-output-cli: " + message + "\n"), std::string::npos) << run.Err;
  EXPECT_TRUE(SetFramesSent(ups.Sim()).empty());
  ExpectReleased(device, settings, c.Name);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliInterrupted, testing::ValuesIn(InterruptedCases),
                         [](auto& I) { return std::string(I.param.Name); });

// The child processes pid has now, reaped or not.
std::size_t ChildProcesses(pid_t pid) {
  // On Linux this file lists the children of the main thread as blank-separated ids. A file that
  // cannot be opened counts as no children.
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::size_t count = 0;
  for (std::string child; list >> child;)
    ++count;
  return count;
}

// A scan ended by a signal prints its object too, with the devices done by then.
TEST(Cli, JsonScanInterruptedKeepsTheDevicesDone) {
  // One UPS that answers and one silent line, so one detection ends early while the other goes on.
  TSimPort found({.Dialect = upPar, .Voltage = 230}, 1);
  TSimPort silent({.Fault = TSimFault::Silent}, 2);
  const std::string& foundDevice = found.Sim().DevicePath();
  TProgramRun run = CliWith(
      {"scan", "--json", foundDevice, silent.Sim().DevicePath()}, {.WhileRunning = [&](pid_t pid) {
        // Both detections start; the one that finds its UPS ends first, while the other
        // still waits out its queries.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Wait up to 20 s, checking every 5 ms, first for two children at once and then for one of
        // them to go.
        while (ChildProcesses(pid) < 2 && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(5ms);
        while (ChildProcesses(pid) > 1 && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(5ms);
        // Its record is taken in right after; the other device's next query may come at once,
        // the one after it a whole query's wait (1.1 s) later.
        EXPECT_TRUE(silent.Sim().WaitForFrames(silent.Sim().FramesReceived().size() + 2, 10s));
        // SIGTERM is sent only once the silent device has received two more frames. The finished
        // detection's record should be taken in by then, so one device is done.
        kill(pid, SIGTERM);
      }});
  EXPECT_EQ(run.ExitCode, 128 + SIGTERM) << run.Out << run.Err;
  const nlohmann::json report = nlohmann::json::parse(run.Out);
  EXPECT_EQ(report["outcome"], "interrupted");
  EXPECT_EQ(report["message"], "Ended by signal 15 before the run was done: the port was released "
                               "and no setting was sent.");
  // Exactly one device is done, the one whose UPS was found; the silent line is not among devices.
  ASSERT_EQ(report["devices"].size(), 1u) << report;
  EXPECT_EQ(report["devices"][0]["device"], foundDevice);
  EXPECT_EQ(report["devices"][0]["dialect"], "PAR");
  EXPECT_EQ(report["devices"][0]["outcome"], "found");
  EXPECT_TRUE(report["left_out"].is_array());
}

} // namespace
