// The detect command: finds the UPS and reports its dialect, present voltage and the voltages
// it offers.
#pragma once

class TCliCommands;

void AddDetectCommand(TCliCommands& commands);
