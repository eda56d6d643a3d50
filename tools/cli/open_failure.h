// Why a serial device would not open, told so that a person knows what to do.
#pragma once

#include <string>

// The message for a device at path whose open failed with errno error: a missing device, a
// permission the user lacks (and the group that would grant it), a device another program
// holds, a device that is no serial line, or line settings it refuses.
std::string OpenFailure(const std::string& path, int error);
