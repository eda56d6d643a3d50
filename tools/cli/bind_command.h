// The bind command: lets a port name open a device from now on, in the user's bindings file.
#pragma once

class TCliCommands;

void AddBindCommand(TCliCommands& commands);
