// Both programs under the locale of each language they speak, as a person's session sets it:
// what people read is in that language, and what programs read (exit codes, JSON, the frames
// on the line) is what it is under C. A locale without a translation speaks English.
#include "process_fixture.h"
#include "sim_fixture.h"
#include "terminal_text.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

struct TLocaleCase {
  const char* Name;
  const char* Lang;
  const char* Language; // LANGUAGE, which gettext reads before the rest
  // Texts each run must hold: the device that is not there, a setting accepted and the first
  // step after it, the command-line program's help and the window program's.
  const char* Missing;
  const char* Accepted;
  const char* FirstStep;
  const char* CliHelp;
  const char* WindowHelp;
};

constexpr const char* English[] = {"/dev/no-such-ups does not exist.", "The UPS on ",
                                   "1. Turn off the UPS.", "Usage: ups-output-cli",
                                   "Usage: ups-output"};

const TLocaleCase Cases[] = {
    {"German", "de_DE.UTF-8", "", "/dev/no-such-ups existiert nicht.", "hat 220 V angenommen.",
     "1. Schalten Sie die USV aus.", "Aufruf: ups-output-cli", "Aufruf: ups-output"},
    {"French", "fr_FR.UTF-8", "", "/dev/no-such-ups n’existe pas.", "a accepté 220 V.",
     "1. Éteignez l’onduleur.", "Utilisation\u00a0: ups-output-cli",
     "Utilisation\u00a0: ups-output"},
    {"Spanish", "es_ES.UTF-8", "", "/dev/no-such-ups no existe.", "ha aceptado 220 V.",
     "1. Apague el SAI.", "Uso: ups-output-cli", "Uso: ups-output"},
    // English: its own locale, one without a translation, and C, where LANGUAGE counts for
    // nothing.
    {"English", "en_GB.UTF-8", "", English[0], English[1], English[2], English[3], English[4]},
    {"Italian", "it_IT.UTF-8", "", English[0], English[1], English[2], English[3], English[4]},
    {"CWithLanguage", "C", "de", English[0], English[1], English[2], English[3], English[4]},
};

TProgramRun RunUnder(const char* program, const TLocaleCase& locale,
                     std::vector<std::string> args) {
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  TProgramRun run =
      RunProgramWith(program, std::move(args),
                     {.StdinFd = null,
                      .Env = {std::string("LANG=") + locale.Lang, "LC_ALL=", "LC_MESSAGES=",
                              std::string("LANGUAGE=") + locale.Language, "COLUMNS=100"}});
  close(null);
  return run;
}

const TLocaleCase C = {"C", "C", "", "", "", "", "", ""};

class Locale : public testing::TestWithParam<TLocaleCase> {};

TEST_P(Locale, PeopleReadItsLanguageAndProgramsReadWhatTheyReadUnderC) {
  const TLocaleCase& locale = GetParam();
  const std::vector<std::string> missing = {"detect", "--device", "/dev/no-such-ups"};
  const TProgramRun text = RunUnder(UPS_CLI_PATH, locale, missing);
  EXPECT_EQ(text.ExitCode, RunUnder(UPS_CLI_PATH, C, missing).ExitCode);
  EXPECT_NE((text.Out + text.Err).find(locale.Missing), std::string::npos) << text.Out << text.Err;

  // JSON in English, the C library's words for an error included ("Is a directory"), however
  // the flag is given.
  for (const char* flag : {"--json", "--json=true"}) {
    const std::vector<std::string> json = {"detect", "--device", "/", flag};
    const TProgramRun machine = RunUnder(UPS_CLI_PATH, locale, json);
    const TProgramRun machineUnderC = RunUnder(UPS_CLI_PATH, C, json);
    EXPECT_EQ(machine.ExitCode, machineUnderC.ExitCode) << flag;
    EXPECT_EQ(machine.Out, machineUnderC.Out) << flag;
  }

  TSimPort ups({.Dialect = upPar, .Voltage = 230});
  const TProgramRun set =
      RunUnder(UPS_CLI_PATH, locale, {"set", "220", "--device", ups.Sim().DevicePath(), "--yes"});
  EXPECT_EQ(set.ExitCode, 0) << set.Err;
  EXPECT_NE(set.Out.find(locale.Accepted), std::string::npos) << set.Out;
  EXPECT_NE(set.Out.find(std::string("\n") + locale.FirstStep + "\n"), std::string::npos)
      << set.Out;
  std::vector<std::string> frames;
  for (const auto& frame : ups.Sim().FramesReceived())
    if (frame.size() > 3 && frame[3] == 'S') frames.emplace_back(frame.begin(), frame.end());
  EXPECT_EQ(frames, std::vector<std::string>{"~00S011PAR000300DC"});

  const TProgramRun cliHelp = RunUnder(UPS_CLI_PATH, locale, {"--help"});
  EXPECT_EQ(cliHelp.ExitCode, 0);
  EXPECT_EQ(cliHelp.Out.rfind(locale.CliHelp, 0), 0u) << cliHelp.Out;
#ifdef UPS_WINDOW_PATH
  const TProgramRun windowHelp = RunUnder(UPS_WINDOW_PATH, locale, {"--help"});
  EXPECT_EQ(windowHelp.ExitCode, 0);
  EXPECT_EQ(windowHelp.Out.rfind(locale.WindowHelp, 0), 0u) << windowHelp.Out;
  // Laid out in the language's words, at most 80 columns a line.
  std::istringstream lines(windowHelp.Out);
  for (std::string line; std::getline(lines, line);)
    EXPECT_LE(Platform::TerminalColumns(line), 80u) << line;
#endif
}

INSTANTIATE_TEST_SUITE_P(Programs, Locale, testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The answer to the set command's question in the user's language: the locale's own yes, and
// English's in every locale; the question shows the letters it takes.
struct TAnswerCase {
  const char* Lang;
  const char* Answer;
  bool Sent;
  const char* Question;
};

const TAnswerCase AnswerCases[] = {
    {"de_DE.UTF-8", "j", true, "Einstellung senden? [j/N] "},
    {"de_DE.UTF-8", "Ja", true, nullptr},
    {"de_DE.UTF-8", "y", true, nullptr},
    {"de_DE.UTF-8", "jein", false, nullptr},
    {"de_DE.UTF-8", "n", false, nullptr},
    {"fr_FR.UTF-8", "o", true, "Envoyer le réglage\u202f? [o/N] "},
    {"fr_FR.UTF-8", "oui", true, nullptr},
    {"fr_FR.UTF-8", "yes", true, nullptr},
    {"es_ES.UTF-8", "s", true, "¿Enviar el ajuste? [s/N] "},
    {"es_ES.UTF-8", "no", false, nullptr},
    {"en_GB.UTF-8", "y", true, "Send the setting? [y/N] "},
    {"en_GB.UTF-8", "j", false, nullptr},
    {"C", "j", false, "Send the setting? [y/N] "},
    {"C", "yes", true, nullptr},
};

TEST(Locale, TheQuestionTakesTheLocalesYes) {
  for (const TAnswerCase& c : AnswerCases) {
    SCOPED_TRACE(std::string(c.Lang) + " answered " + c.Answer);
    TSimPort ups({.Dialect = upPar, .Voltage = 230});
    int answer[2];
    ASSERT_EQ(pipe2(answer, O_CLOEXEC), 0);
    const std::string line = std::string(c.Answer) + "\n";
    ASSERT_EQ(write(answer[1], line.data(), line.size()), ssize_t(line.size()));
    close(answer[1]);
    const TProgramRun run = RunProgramWith(
        UPS_CLI_PATH, {"set", "220", "--device", ups.Sim().DevicePath()},
        {.StdinFd = answer[0],
         .Env = {std::string("LANG=") + c.Lang, "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="}});
    close(answer[0]);
    EXPECT_EQ(run.ExitCode, c.Sent ? 0 : 5) << run.Err;
    std::size_t sent = 0;
    for (const auto& frame : ups.Sim().FramesReceived())
      sent += frame.size() > 3 && frame[3] == 'S';
    EXPECT_EQ(sent, c.Sent ? 1u : 0u) << run.Err;
    if (c.Question) {
      EXPECT_NE(run.Err.find(c.Question), std::string::npos) << run.Err;
    }
  }
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// The words of a failure are terminal text a person copies from: no Markdown, no command or
// glob glued to a full stop, the advice given once, the program's own list of devices named.
struct TFailureWordsCase {
  const char* Lang;
  const char* CheckOn; // the advice to check that the UPS is on
};

const TFailureWordsCase FailureWordsCases[] = {
    {"C", "Check that the UPS is on"},
    {"de_DE.UTF-8", "ob die USV eingeschaltet"},
    {"fr_FR.UTF-8", "l’onduleur est allumé"},
    {"es_ES.UTF-8", "el SAI esté encendido"},
};

TEST(Locale, FailuresReadAsPlainTextToCopy) {
  for (const TFailureWordsCase& c : FailureWordsCases) {
    SCOPED_TRACE(c.Lang);
    const TLocaleCase locale = {c.Lang, c.Lang, "", "", "", "", "", ""};
    TSimPort silent({.Fault = TSimFault::Silent});
    const TProgramRun missing =
        RunUnder(UPS_CLI_PATH, locale, {"detect", "--device", "/dev/no-such-ups"});
    const TProgramRun quiet =
        RunUnder(UPS_CLI_PATH, locale, {"detect", "--device", silent.Sim().DevicePath()});
    const TProgramRun json =
        RunUnder(UPS_CLI_PATH, locale, {"detect", "--device", silent.Sim().DevicePath(), "--json"});
    EXPECT_EQ(missing.ExitCode, 4) << missing.Err;
    EXPECT_EQ(quiet.ExitCode, 3) << quiet.Err;
    EXPECT_NE(missing.Err.find("ups-output-cli ports "), std::string::npos) << missing.Err;
    EXPECT_EQ(Count(quiet.Err, c.CheckOn), 1u) << quiet.Err;
    for (const std::string& text : {missing.Err, quiet.Err, json.Out}) {
      EXPECT_EQ(text.find('`'), std::string::npos) << text;
      EXPECT_EQ(text.find("*."), std::string::npos) << text;
      EXPECT_EQ(text.find("ports."), std::string::npos) << text;
    }
  }
}

// A scan's words end no sentence with a device's path, in any language: where no UPS answered,
// where a device cannot be opened, and in the summary; as text and as JSON, all at once.
TEST(Locale, ScanGluesNoDeviceToAFullStop) {
  const std::string missing = "/dev/ups-none";
  std::vector<std::unique_ptr<TSimPort>> sims;
  std::vector<std::pair<std::string, TProgramRun>> runs;
  for (const TFailureWordsCase& c : FailureWordsCases)
    for (const bool json : {false, true}) {
      sims.push_back(std::make_unique<TSimPort>(TSimConfig{.Fault = TSimFault::Silent}));
      runs.push_back({std::string(c.Lang) + (json ? " json" : " text"), {}});
    }
  std::vector<std::thread> scans;
  for (std::size_t i = 0; i < runs.size(); ++i)
    scans.emplace_back([&, i] {
      const TFailureWordsCase& c = FailureWordsCases[i / 2];
      std::vector<std::string> args{"scan", sims[i]->Sim().DevicePath(), missing};
      if (i % 2 == 1) args.push_back("--json");
      runs[i].second = RunUnder(UPS_CLI_PATH, {c.Lang, c.Lang, "", "", "", "", "", ""}, args);
    });
  for (std::thread& scan : scans)
    scan.join();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto& [name, run] = runs[i];
    SCOPED_TRACE(name);
    EXPECT_EQ(run.ExitCode, 3) << run.Err;
    for (const std::string& device : {sims[i]->Sim().DevicePath(), missing}) {
      EXPECT_NE(run.Out.find(device), std::string::npos) << run.Out;
      for (const std::string& text : {run.Out, run.Err})
        EXPECT_EQ(text.find(device + "."), std::string::npos) << text;
    }
  }
}

// French quotes one way throughout: « and » with a no-break space inside, a no-break space
// before a colon or semicolon, never the straight quotes of the English.
TEST(Locale, FrenchQuotesOneWay) {
  std::ifstream catalogue(UPS_FRENCH_CATALOGUE);
  ASSERT_TRUE(catalogue) << UPS_FRENCH_CATALOGUE;
  const std::string noBreak = "\u00a0";
  std::size_t translations = 0;
  for (std::string line; std::getline(catalogue, line);) {
    if (line.rfind("msgstr", 0) != 0) continue;
    ++translations;
    const std::string text = line.substr(line.find('"'));
    EXPECT_EQ(text.find('\''), std::string::npos) << line;
    for (std::size_t at = text.find("«"); at != std::string::npos; at = text.find("«", at + 1))
      EXPECT_EQ(text.compare(at + std::string("«").size(), noBreak.size(), noBreak), 0) << line;
    for (std::size_t at = text.find("»"); at != std::string::npos; at = text.find("»", at + 1))
      EXPECT_TRUE(at >= noBreak.size() &&
                  text.compare(at - noBreak.size(), noBreak.size(), noBreak) == 0)
          << line;
    for (const char* mark : {" : ", " ; ", " :\"", " ;\""})
      EXPECT_EQ(text.find(mark), std::string::npos) << line;
  }
  EXPECT_GT(translations, 100u) << "the catalogue was not read";
}

} // namespace
