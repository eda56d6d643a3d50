// The unbind command: removes a port's binding from the user's bindings file.
#pragma once

class TCliCommands;

void AddUnbindCommand(TCliCommands& commands);
