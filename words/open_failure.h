// Why a serial device would not open, told so that a person knows what to do: the words both
// the window and the command-line program give, from the facts the line reports.
#pragma once

#include "line.h"

#include <string>

// The message for a device at path whose open failed as status tells (TPort::LastError()): a
// missing device, a name with no device behind it, a permission the user lacks, a device another
// program holds, a device that is no serial line or is the program's own terminal, or line
// settings it refuses; or, for HungUp, a device that opened and then went away during the
// detection. On a permission refused, a group is named to join only when that group may read and
// write the device and the user is not in it yet; otherwise the device's owner and mode are shown
// and access is left to the administrator. A network device name is told by the server it names,
// as HOST:PORT, with what to check on the network side. When the port helper was asked
// (status.Helper), a sentence on what it answered follows; a line it handed over that failed
// later says that it came through the helper.
std::string OpenFailure(const std::string& path, const Serial::TLineStatus& status);
