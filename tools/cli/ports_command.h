// The ports command: the port entries with what each opens and why, and the serial devices
// present that no entry opens, each with the bind command that would give it one.
#pragma once

class TCliCommands;

void AddPortsCommand(TCliCommands& commands);
