#include "commands.h"

#include "report.h"

#include <cstdio>

TCliCommands::TCliCommands()
    : FApp("Finds the UPS on a serial line and sets its output voltage.", "ups-output-cli") {
  FApp.footer(ExitCodesHelp);
  FApp.set_version_flag("--version", "ups-output-cli " UPS_VERSION);
  FApp.require_subcommand(1);
}

CLI::App& TCliCommands::AddCommand(const std::string& name, const std::string& description,
                                   std::function<int()> run) {
  CLI::App* parser = FApp.add_subcommand(name, description);
  FCommands.push_back({parser, std::move(run)});
  return *parser;
}

int TCliCommands::Run(int argc, char** argv) {
  try {
    FApp.parse(argc, argv);
    for (const TCommand& command : FCommands)
      if (command.Parser->parsed()) return command.Run();
    return ExitUsage;
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return FApp.exit(error);
    std::fprintf(stderr, "ups-output-cli: %s\nTry 'ups-output-cli --help'.\n", error.what());
    return ExitUsage;
  }
}
