// The parser of ups-output-cli and the commands registered with it. Each command lives in a unit
// of its own and registers itself through an Add...Command(TCliCommands&) function that main
// calls; options for every command (given before the command's name) go on App().
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

class TCliCommands {
public:
  // The parser with the program's name, description, --help, --version and the exit codes in
  // the help's footer.
  TCliCommands();

  // Adds the command name. run is called when it was chosen, after the whole command line has
  // been parsed, and gives the exit code. run may throw CLI::ParseError to report a usage error
  // as long as it has printed nothing. Gives the command's parser, for its options.
  CLI::App& AddCommand(const std::string& name, const std::string& description,
                       std::function<int()> run);

  // The top-level parser, for options every command takes.
  CLI::App& App() { return FApp; }

  // Parses argv and runs the command chosen. Gives its exit code, 0 after --help or --version,
  // or ExitUsage after a usage error, which is printed on stderr.
  int Run(int argc, char** argv);

private:
  struct TCommand {
    CLI::App* Parser;
    std::function<int()> Run;
  };

  CLI::App FApp;
  std::vector<TCommand> FCommands;
};
