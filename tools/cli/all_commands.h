// The commands of ups-output-cli, in the order the help lists them.
#pragma once

class TCliCommands;

// Adds every command of the program to commands: detect, set, ports, scan, bind and unbind.
void AddAllCommands(TCliCommands& commands);
