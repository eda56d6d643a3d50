// Why a serial device would not open, told so that a person knows what to do: the words both
// the window and the command-line program give.
#pragma once

#include <string>

// The message for a device at path whose open failed with errno error: a missing device, a name
// with no device behind it, a permission the user lacks, a device another program holds, a
// device that is no serial line or is the program's own terminal, or line settings it refuses;
// or, for Serial::ErrorHungUp, a device that opened and then went away during the detection.
// On a permission refused, a group is named to join only when that group may read and write
// the device and the user is not in it yet; otherwise the device's owner and mode are shown
// and access is left to the administrator.
std::string OpenFailure(const std::string& path, int error);
