// The set command: finds the UPS, then sends the voltage asked for when the UPS offers it, and
// reports whether the UPS accepted it.
#pragma once

class TCliCommands;

void AddSetCommand(TCliCommands& commands);
