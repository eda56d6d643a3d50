#include "commands.h"

#include "help_layout.h"
#include "language.h"
#include "port_options.h"
#include "report.h"
#include "word_lists.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <utility>

namespace {

// A word the parser did not take that is meant as an option: "-V", "--bogus", "--devcie=PATH";
// not "-", and not a negative number.
bool IsOptionWord(const std::string& word) {
  return word.size() > 1 && word[0] == '-' && !std::isdigit((unsigned char)word[1]);
}

std::string Lowered(std::string text) {
  for (char& c : text)
    c = char(std::tolower((unsigned char)c));
  return text;
}

// Whether the command line asks for JSON, read from the words themselves: a usage error can
// stop the parser before it has reached --json.
bool AsksForJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

// The edits from a to b, a swap of two neighbours counting as one, as typing errors go.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i)
    d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j)
    d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The candidates a person most likely meant by typed, as git suggests a command: those fewest
// edits away, within one edit for a short word and two for a longer one, or that typed begins;
// leading dashes and case do not count. None when nothing is that close.
std::vector<std::string> Closest(const std::string& typed,
                                 const std::vector<std::string>& candidates) {
  const auto bare = [](const std::string& word) {
    return Lowered(word.substr(std::min(word.find_first_not_of('-'), word.size())));
  };
  const std::string word = bare(typed);
  if (word.size() < 2) return {};
  const std::size_t allowed = word.size() <= 5 ? 1 : 2;
  std::size_t best = allowed + 1;
  std::vector<std::string> closest;
  for (const std::string& candidate : candidates) {
    const std::string other = bare(candidate);
    const std::size_t distance = other.rfind(word, 0) == 0 ? 0 : EditDistance(word, other);
    if (distance > allowed || distance > best) continue;
    if (distance < best) closest.clear();
    best = distance;
    closest.push_back(candidate);
  }
  return closest;
}

// The names of option as typed: "-y", "--yes".
std::vector<std::string> OptionNames(const CLI::Option& option) {
  std::vector<std::string> names;
  for (const std::string& name : option.get_snames())
    names.push_back("-" + name);
  for (const std::string& name : option.get_lnames())
    names.push_back("--" + name);
  return names;
}

// The options a person may give to command as typed: "--device", "-y", "--yes".
std::vector<std::string> OptionNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_group().empty()) continue;
    const std::vector<std::string> own = OptionNames(*option);
    names.insert(names.end(), own.begin(), own.end());
  }
  return names;
}

// The options of app and of the programs above it, nearest first.
std::vector<const CLI::Option*> OptionsFrom(const CLI::App& app) {
  std::vector<const CLI::Option*> options;
  for (const CLI::App* at = &app; at; at = at->get_parent())
    for (const CLI::Option* option : at->get_options())
      options.push_back(option);
  return options;
}

// The first pair of options given together that the first of them excludes, in the order they
// were added, as the parser took them: "--device", "--port".
std::optional<std::pair<std::string, std::string>> ExcludingPair(const CLI::App& app) {
  const std::vector<const CLI::Option*> options = OptionsFrom(app);
  for (const CLI::Option* option : options) {
    if (option->count() == 0) continue;
    const std::set<CLI::Option*> excluded = option->get_excludes();
    for (const CLI::Option* other : options)
      if (other->count() > 0 && excluded.count(const_cast<CLI::Option*>(other)) > 0)
        return std::make_pair(option->get_name(), other->get_name());
  }
  return std::nullopt;
}

// The option of app (or of the programs above it) that takes a value and was given none: the
// first word of words that names it ("--device", "-d") and is the last word, or is followed by
// one meant as an option.
const CLI::Option* ValueLeftOut(const CLI::App& app, const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i + 1 < words.size() && !IsOptionWord(words[i + 1])) continue;
    for (const CLI::Option* option : OptionsFrom(app)) {
      // A flag takes no value, though the parser gives it a type size.
      if (option->get_items_expected_min() == 0) continue;
      const std::vector<std::string> names = OptionNames(*option);
      if (std::find(names.begin(), names.end(), words[i]) != names.end()) return option;
    }
  }
  return nullptr;
}

// The first argument or option of app that is required and was not given: "VOLTS".
const CLI::Option* RequiredLeftOut(const CLI::App& app) {
  for (const CLI::Option* option : OptionsFrom(app))
    if (option->get_required() && option->count() == 0) return option;
  return nullptr;
}

// What is wrong with an option word that no option takes where it was given: the commands that
// take it (owners), when some do, else the nearest options of those in known.
std::string UnknownOption(const std::string& word, const std::vector<std::string>& known,
                          const std::vector<std::string>& owners, const std::string& command) {
  const std::string name = word.substr(0, word.find('='));
  if (!owners.empty() && command.empty())
    // Translators: %s are the option as given, then the commands that take it ("set or
    // detect").
    return Language::Fill("unknown option '%s' before a command: it goes after the name of %s",
                          {name, EitherOf(owners)});
  if (!owners.empty())
    // Translators: %s are the option as given, the command it was given to, then the commands
    // that take it ("set or detect").
    return Language::Fill("unknown option '%s' for %s: it is an option of %s",
                          {name, command, EitherOf(owners)});
  const std::vector<std::string> closest = Closest(name, known);
  if (closest.empty()) return Language::Fill("unknown option '%s'", {name});
  // Translators: %s are the option as given, then the options most like it ("--device or
  // --port").
  return Language::Fill("unknown option '%s'; did you mean %s?", {name, EitherOf(closest)});
}

} // namespace

TCliCommands::TCliCommands() : TCliCommands(TStreams{}) {}

TCliCommands::TCliCommands(const TStreams& streams)
    : FStreams(std::make_unique<TStreams>(streams)),
      FApp(std::make_unique<CLI::App>(
          Language::Text("Finds the UPS on a serial line and sets its output voltage."),
          "ups-output-cli")) {
  FApp->set_help_flag("-h,--help", Language::Text("show this help"));
  FApp->set_version_flag("--version", "ups-output-cli " UPS_VERSION,
                         Language::Text("show the version"));
  FApp->require_subcommand(1);
}

TCliCommands::~TCliCommands() = default;

CLI::App& TCliCommands::AddCommand(const std::string& name, const std::string& description,
                                   std::function<int(TReport&)> run) {
  CLI::App* parser = FApp->add_subcommand(name, description);
  FCommands.push_back({parser, std::move(run)});
  return *parser;
}

CLI::App& TCliCommands::AddCommand(const std::string& name, const std::string& description,
                                   std::function<int(const TStreams&)> run) {
  return AddCommand(name, description,
                    [run = std::move(run)](TReport& report) { return run(report.Streams()); });
}

void TCliCommands::AddJsonFlag(CLI::App& command) {
  AddJsonFlag(command, Language::Text("print one JSON object on stdout, and ask nothing"));
}

void TCliCommands::AddJsonFlag(CLI::App& command, const std::string& help) {
  command.add_flag("--json", FJson, help);
}

int TCliCommands::RunChosen(TReport& report) {
  for (const TCommand& command : FCommands)
    if (command.Parser->parsed()) return command.Run(report);
  return ExitUsage;
}

std::string TCliCommands::NotACommand(const std::string& word) const {
  std::vector<std::string> names;
  for (const TCommand& command : FCommands)
    names.push_back(command.Parser->get_name());
  names.emplace_back("help");
  const std::vector<std::string> closest = Closest(word, names);
  if (!closest.empty())
    // Translators: %s are the word given, then the commands most like it ("'scan' or 'set'").
    return Language::Fill("'%s' is not a command. Did you mean %s?",
                          {word, EitherOf(Quoted(closest, "'"))});
  names.pop_back();
  // Translators: %s are the word given, then the names of all commands, a comma between them.
  return Language::Fill("'%s' is not a command; the commands are %s", {word, Joined(names, ", ")});
}

int TCliCommands::UsageError(const CLI::ParseError& error, bool json) {
  const std::vector<CLI::App*> chosen = FApp->get_subcommands();
  const CLI::App* where = chosen.empty() ? FApp.get() : chosen.front();
  std::string problem = error.what();
  // The words that no option or command took, in the order given: those before the command,
  // then the command's own.
  const std::vector<std::string> before = FApp->remaining();
  const std::vector<std::string> after =
      where == FApp.get() ? std::vector<std::string>() : where->remaining();
  const auto unknown = [&](const std::string& word, const CLI::App& app) {
    const std::string name = word.substr(0, word.find('='));
    std::vector<std::string> owners;
    for (const TCommand& command : FCommands) {
      const std::vector<std::string> names = OptionNames(*command.Parser);
      if (command.Parser != &app && std::find(names.begin(), names.end(), name) != names.end())
        owners.push_back(command.Parser->get_name());
    }
    return UnknownOption(word, OptionNames(app), owners, &app == FApp.get() ? "" : app.get_name());
  };
  const auto optionBefore = std::find_if(before.begin(), before.end(), IsOptionWord);
  const auto optionAfter = std::find_if(after.begin(), after.end(), IsOptionWord);
  if (chosen.empty()) {
    // The first word tells what was meant: an option, or a command.
    std::vector<std::string> names;
    for (const TCommand& command : FCommands)
      names.push_back(command.Parser->get_name());
    problem = before.empty()
                  // Translators: %s are the names of all commands, a comma between them.
                  ? Language::Fill("no command given; the commands are %s", {Joined(names, ", ")})
                  : IsOptionWord(before.front()) ? unknown(before.front(), *FApp)
                                                 : NotACommand(before.front());
  } else if (optionBefore != before.end()) {
    problem = unknown(*optionBefore, *FApp);
  } else if (optionAfter != after.end()) {
    problem = unknown(*optionAfter, *where);
  } else if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
    std::vector<std::string> extra = before;
    extra.insert(extra.end(), after.begin(), after.end());
    // Translators: %s are the arguments no option or command took, a blank between them.
    problem = Language::FillCount("unexpected argument: %s", "unexpected arguments: %s",
                                  extra.size(), {Joined(extra, " ")});
  } else if (const auto pair = ExcludingPair(*where);
             dynamic_cast<const CLI::ExcludesError*>(&error) && pair) {
    // Translators: two options that cannot be given together, "--device excludes --port".
    problem = Language::Fill("%s excludes %s", {pair->first, pair->second});
  } else if (const CLI::Option* option = ValueLeftOut(*where, FWords);
             dynamic_cast<const CLI::ArgumentMismatch*>(&error) && option) {
    // Translators: the option given without its value, then the value's name as the help
    // names it: "--device: 1 required PATH missing".
    problem = Language::Fill("%s: 1 required %s missing", {option->get_name(), ValueName(option)});
  } else if (const CLI::Option* left = RequiredLeftOut(*where);
             dynamic_cast<const CLI::RequiredError*>(&error) && left) {
    // Translators: %s is the argument left out, as the help names it: "VOLTS".
    problem = Language::Fill("%s is required", {left->get_name()});
  }
  const std::string help =
      chosen.empty() ? "ups-output-cli --help" : "ups-output-cli " + where->get_name() + " --help";
  TLines message{problem};
  const auto* lines = dynamic_cast<const TUsageLines*>(&error);
  if (lines) message = lines->Lines();
  if (!lines || lines->WithHelp())
    // Translators: %s is the command line that shows the help, "ups-output-cli set --help".
    message.push_back(Language::Fill("Try '%s'.", {help}));
  TReport report(json, *FStreams);
  if (json) return report.Finish("usage-error", ExitUsage, message);
  PrintError(message, *FStreams);
  return ExitUsage;
}

int TCliCommands::PrintHelp(const CLI::App* command) {
  const std::size_t width = HelpWidth(FStreams->Out);
  std::string text;
  if (command) {
    text = CommandHelp(*FApp, *command, width);
  } else {
    std::vector<THelpExitCode> exitCodes;
    for (const TExitCodeHelp& entry : ExitCodesHelp)
      exitCodes.push_back({entry.Code, Language::Text(entry.Text)});
    text = ProgramHelp(*FApp, {FExamples, exitCodes}, width);
  }
  std::fputs(text.c_str(), FStreams->Out);
  return ExitOk;
}

std::optional<int> TCliCommands::Parse(int argc, char** argv) {
  if (!FHelp) {
    // As git does: "help" shows the help, and "help COMMAND" that command's.
    FHelp = FApp->add_subcommand("help", Language::Text("Show this help, or the help of COMMAND."));
    FHelp->add_option("COMMAND", FHelpTopic, Language::Text("the command whose help to show"));
  }
  FWords.assign(argv + std::min(argc, 1), argv + argc);
  try {
    FApp->parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    const std::vector<CLI::App*> chosen = FApp->get_subcommands();
    return PrintHelp(chosen.empty() ? nullptr : chosen.front());
  } catch (const CLI::CallForVersion& version) {
    std::fprintf(FStreams->Out, "%s\n", version.what());
    return ExitOk;
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return FApp->exit(error);
    return UsageError(error, AsksForJson(argc, argv));
  }
  if (FHelp->parsed()) {
    if (FHelpTopic.empty()) return PrintHelp(nullptr);
    if (FHelpTopic == FHelp->get_name()) return PrintHelp(FHelp);
    for (const TCommand& command : FCommands)
      if (command.Parser->get_name() == FHelpTopic) return PrintHelp(command.Parser);
    PrintError({NotACommand(FHelpTopic), Language::Fill("Try '%s'.", {"ups-output-cli --help"})},
               *FStreams);
    return ExitUsage;
  }
  return std::nullopt;
}

int TCliCommands::Run(int argc, char** argv) {
  // A JSON document is read by programs: its messages are the English ones in every language,
  // for a usage error reported in JSON as for a run the parser took ("--json=true" too).
  if (AsksForJson(argc, argv)) Language::UseEnglish();
  if (std::optional<int> ended = Parse(argc, argv)) return FinishOutput(*ended, *FStreams);
  if (FJson) Language::UseEnglish();
  TReport report(FJson, *FStreams);
  int exitCode = ExitInternal;
  try {
    exitCode = RunChosen(report);
  } catch (const CLI::ParseError& error) {
    exitCode = UsageError(error, FJson);
  } catch (const std::exception& error) {
    exitCode = report.Finish("internal-error", ExitInternal,
                             // Translators: %s is what the error itself says, in English.
                             {Language::Fill("unexpected error: %s", {error.what()})});
  } catch (...) {
    exitCode = report.Finish("internal-error", ExitInternal, {Language::Text("unexpected error")});
  }
  return FinishOutput(exitCode, *FStreams, report.OutcomeToldOnErr());
}
