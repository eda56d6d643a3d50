#include "detect_command.h"

#include "command_line.h"
#include "session.h"

#include <memory>

void AddDetectCommand(TCommandLine& commandLine) {
  auto target = std::make_shared<TTarget>();
  CLI::App& command = commandLine.AddCommand(
      "detect", "Find the UPS: its dialect, present voltage and the voltages it offers.", [target] {
        TSession session(*target);
        int exitCode = ExitOk;
        if (!session.FindUps(exitCode)) return exitCode;
        session.Close();
        return session.Report().Finish("found", ExitOk);
      });
  AddTargetOptions(command, *target);
}
