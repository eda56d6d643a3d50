// The port bindings the window starts with: the bindings files, then the command line's.
#pragma once

#include "command_line.h"
#include "port_bindings.h"

// Reads the bindings files and binds the ports the command line names, which win over the
// files. Lines of the files that cannot be read are shown in an error box titled with the
// application title; the window starts with the lines that could be read.
void LoadPortBindings(const Serial::TBindingFiles& files, const TCommandLine& options);
