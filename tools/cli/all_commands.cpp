/*
 * Registers the program's six commands with one TCliCommands, each through its own Add function.
 */
#include "all_commands.h"

#include "bind_command.h"
#include "detect_command.h"
#include "ports_command.h"
#include "scan_command.h"
#include "set_command.h"
#include "unbind_command.h"

void AddAllCommands(TCliCommands& commands) {
  // Each call appends a command, so this order is the order the commands are named in usage
  // errors.
  AddDetectCommand(commands);
  AddSetCommand(commands);
  AddPortsCommand(commands);
  AddScanCommand(commands);
  AddBindCommand(commands);
  AddUnbindCommand(commands);
}
