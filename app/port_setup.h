// The port bindings the window starts with: the bindings files, then the command line's.
#pragma once

#include "command_line.h"
#include "port_bindings.h"

// Reads the bindings files and binds the ports the command line names, which win over the
// files. The problems of the files (lines that cannot be read, a system file that is not used;
// bounded in number and length, see Serial::ParseBindings) are shown in an error box titled with
// the application title, their bytes escaped; the window starts with the lines that could be
// read.
void LoadPortBindings(const Serial::TBindingFiles& files, const TCommandLine& options);
