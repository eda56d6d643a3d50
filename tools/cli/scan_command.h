// The scan command: the detection on every serial device present, or on the devices given, all
// at once, each in a process of its own; reports on each what was found there.
#pragma once

class TCliCommands;

void AddScanCommand(TCliCommands& commands);
