#include "commands.h"

#include <cstring>

namespace {

// Whether the command line asks for JSON, read from the words themselves: a usage error can
// stop the parser before it has reached --json.
bool AsksForJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

std::string Joined(const std::vector<std::string>& words, const char* separator) {
  std::string joined;
  for (const std::string& word : words)
    joined += (joined.empty() ? "" : separator) + word;
  return joined;
}

} // namespace

TUsageLines::TUsageLines(const TLines& lines)
    : CLI::ValidationError(lines.empty() ? std::string() : lines.front()), FLines(lines) {}

TCliCommands::TCliCommands(const TStreams& streams)
    : FStreams(streams),
      FApp("Finds the UPS on a serial line and sets its output voltage.", "ups-output-cli") {
  FApp.set_version_flag("--version", "ups-output-cli " UPS_VERSION);
  FApp.require_subcommand(1);
}

CLI::App& TCliCommands::AddCommand(const std::string& name, const std::string& description,
                                   std::function<int(TReport&)> run) {
  CLI::App* parser = FApp.add_subcommand(name, description);
  FCommands.push_back({parser, std::move(run)});
  return *parser;
}

CLI::App& TCliCommands::AddCommand(const std::string& name, const std::string& description,
                                   std::function<int(const TStreams&)> run) {
  return AddCommand(name, description,
                    [run = std::move(run)](TReport& report) { return run(report.Streams()); });
}

void TCliCommands::AddJsonFlag(CLI::App& command, const std::string& help) {
  command.add_flag("--json", FJson, help);
}

int TCliCommands::RunChosen(TReport& report) {
  for (const TCommand& command : FCommands)
    if (command.Parser->parsed()) return command.Run(report);
  return ExitUsage;
}

int TCliCommands::UsageError(const CLI::ParseError& error, bool json) {
  const std::vector<CLI::App*> chosen = FApp.get_subcommands();
  const CLI::App* where = chosen.empty() ? &FApp : chosen.front();
  std::string problem = error.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
    // The parser lists the words it did not expect last first; they are given as typed.
    const std::vector<std::string> extra = where->remaining();
    problem = (extra.size() == 1 ? "unexpected argument: " : "unexpected arguments: ") +
              Joined(extra, " ");
  } else if (chosen.empty()) {
    std::vector<std::string> names;
    for (const TCommand& command : FCommands)
      names.push_back(command.Parser->get_name());
    problem = "no command given; the commands are " + Joined(names, ", ");
    for (const std::string& word : FApp.remaining()) {
      if (word.empty() || word[0] == '-') continue;
      problem = "'" + word + "' is not a command; the commands are " + Joined(names, ", ");
      break;
    }
  }
  const std::string help =
      chosen.empty() ? "ups-output-cli --help" : "ups-output-cli " + where->get_name() + " --help";
  TLines message{problem};
  if (const auto* lines = dynamic_cast<const TUsageLines*>(&error)) message = lines->Lines();
  message.push_back("Try '" + help + "'.");
  TReport report(json, FStreams);
  if (json) return report.Finish("usage-error", ExitUsage, message);
  PrintError(message, FStreams);
  return ExitUsage;
}

std::optional<int> TCliCommands::Parse(int argc, char** argv) {
  std::string footer = "Examples:\n";
  for (const std::string& example : FExamples)
    footer += "  " + example + "\n";
  FApp.footer(footer + "\n" + ExitCodesHelp);
  try {
    FApp.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // The top-level help shows every command with its options.
    const bool top = FApp.get_subcommands().empty();
    std::fputs(FApp.help("", top ? CLI::AppFormatMode::All : CLI::AppFormatMode::Normal).c_str(),
               FStreams.Out);
    return ExitOk;
  } catch (const CLI::CallForVersion& version) {
    std::fprintf(FStreams.Out, "%s\n", version.what());
    return ExitOk;
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return FApp.exit(error);
    return UsageError(error, AsksForJson(argc, argv));
  }
  return std::nullopt;
}

int TCliCommands::Run(int argc, char** argv) {
  if (std::optional<int> ended = Parse(argc, argv)) return FinishOutput(*ended, FStreams);
  TReport report(FJson, FStreams);
  int exitCode = ExitInternal;
  try {
    exitCode = RunChosen(report);
  } catch (const CLI::ParseError& error) {
    exitCode = UsageError(error, FJson);
  } catch (const std::exception& error) {
    exitCode = report.Finish("internal-error", ExitInternal,
                             {std::string("unexpected error: ") + error.what()});
  } catch (...) {
    exitCode = report.Finish("internal-error", ExitInternal, {"unexpected error"});
  }
  return FinishOutput(exitCode, FStreams);
}
