#include "detect_command.h"

#include "commands.h"
#include "session.h"

#include <memory>

void AddDetectCommand(TCliCommands& commands) {
  auto target = std::make_shared<TTarget>();
  CLI::App& command = commands.AddCommand(
      "detect", "Find the UPS: its dialect, present voltage and the voltages it offers.", [target] {
        TSession session(*target);
        int exitCode = ExitOk;
        if (!session.FindUps(exitCode)) return exitCode;
        session.Close();
        return session.Report().Finish("found", ExitOk);
      });
  AddTargetOptions(command, *target);
}
