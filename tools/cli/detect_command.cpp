/*
 * Registers the detect command: the options fill a shared target at parse time, and the run,
 * called after parsing, opens a session on it, finds the UPS and finishes the report as "found".
 */
#include "detect_command.h"

#include "commands.h"
#include "language.h"
#include "session.h"

#include <memory>

void AddDetectCommand(TCliCommands& commands) {
  auto target = std::make_shared<TTarget>();
  CLI::App& command = commands.AddCommand(
      "detect",
      Language::Text("Find the UPS: its dialect, present voltage and the voltages it offers."),
      [target](TReport& report) {
        if (report.Streams().OutClosedAtStart) return ReportCannotBeDelivered(report.Streams());
        TSession session(*target, report);
        int exitCode = ExitOk;
        // On failure FindUps leaves its exit code in exitCode, which is returned as it stands.
        if (!session.FindUps(exitCode)) return exitCode;
        session.Close();
        return report.Finish("found", ExitOk);
      });
  AddTargetOptions(command, *target);
  commands.AddJsonFlag(command);
  commands.AddExample("ups-output-cli detect --device /dev/ttyUSB0");
}
