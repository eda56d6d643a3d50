// The parser of ups-output-cli and the commands registered with it. Each command lives in a unit
// of its own and registers itself through an Add...Command(TCliCommands&) function that main
// calls; options for every command (given before the command's name) go on App(). The parser
// and the report are only declared here, so that main, which includes this alone, is not
// compiled with them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class ParseError;
} // namespace CLI
class TReport;
struct TStreams;

class TCliCommands {
public:
  // The parser with the program's name, description, -h/--help, --version and the command help,
  // printing help and reports on the process's standard streams.
  TCliCommands();
  // The same, printing on streams.
  explicit TCliCommands(const TStreams& streams);
  ~TCliCommands();
  TCliCommands(const TCliCommands&) = delete;
  TCliCommands& operator=(const TCliCommands&) = delete;

  // Adds the command name. run is called when it was chosen, after the whole command line has
  // been parsed, with the run's report (JSON when --json was given), and gives the exit code. It
  // may throw CLI::ParseError for a usage error as long as it has printed nothing; any other
  // exception is reported as an unexpected error. Gives the command's parser, for its options.
  CLI::App& AddCommand(const std::string& name, const std::string& description,
                       std::function<int(TReport&)> run);
  // The same for a command that has no use for the report: run is given the streams to print
  // on.
  CLI::App& AddCommand(const std::string& name, const std::string& description,
                       std::function<int(const TStreams&)> run);

  // Adds --json to command, described by help: the run's report is then for JSON (see
  // TReport::Json), one JSON object on stdout. Without help, it is described as printing one
  // JSON object and asking nothing.
  void AddJsonFlag(CLI::App& command, const std::string& help);
  void AddJsonFlag(CLI::App& command);

  // Adds a line to the examples at the end of the top-level help.
  void AddExample(const std::string& line) { FExamples.push_back(line); }

  // The top-level parser, for options every command takes.
  CLI::App& App() { return *FApp; }

  // Parses argv and runs the command chosen. Gives its exit code; 0 after --help, help or
  // --version; ExitUsage after a usage error, which is reported on stderr (in the JSON report
  // with --json), naming the word that is wrong, the command or option most like it, and the
  // help to read; ExitWriteError when standard output cannot be written.
  int Run(int argc, char** argv);

  // Only parses argv: nothing when a command is ready to run, otherwise the exit code after the
  // help, the version or a usage error has been printed.
  std::optional<int> Parse(int argc, char** argv);

private:
  struct TCommand {
    CLI::App* Parser;
    std::function<int(TReport&)> Run;
  };

  int RunChosen(TReport& report);
  int UsageError(const CLI::ParseError& error, bool json);
  // Prints the help of command on Out, laid out for its width; the program's with every
  // command when command is null. Gives ExitOk.
  int PrintHelp(const CLI::App* command);
  // What is wrong with word given as a command, with the commands most like it.
  std::string NotACommand(const std::string& word) const;

  std::unique_ptr<TStreams> FStreams;
  std::unique_ptr<CLI::App> FApp;
  std::vector<TCommand> FCommands;
  std::vector<std::string> FExamples;
  CLI::App* FHelp = nullptr; // the help command, added last
  std::string FHelpTopic;
  std::vector<std::string> FWords; // the words of the command line parsed, after the program
  bool FJson = false;
};
