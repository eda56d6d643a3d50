// What the main window's message boxes say in their details: the reasons the command-line
// program gives too, and what a person at the window can do about them.
#pragma once

#include "port_bindings.h"
#include "window_text.h"

#include <string>
#include <vector>

namespace Messages {

// The lines joined by line breaks, each made safe to show as Platform::TerminalText makes it
// (a path's control bytes and bytes that are not UTF-8 escaped), so that it reads as the port
// list's tooltips and the command-line program show the same path.
std::string Details(const std::vector<std::string>& lines);

// What a port entry opens and which binding says so: "COM1 opens /dev/ttyUSB0 (bound in the user
// file /home/a/.config/ups-output/ports.conf, line 3)."; "(the default)" for a port bound
// nowhere, "(bound by an option)" for one bound for this run.
std::string PortOpens(const Serial::TResolvedPort& port);

// How another device is chosen for the port: "A right click on the port list chooses another
// device for COM1."
std::string ChooseAnotherDevice(int port);

// How a person at the window detects the UPS again, as a step within a sentence.
constexpr const char* DetectAgain =
    UPS_WINDOW_TEXT("Window", "detect the UPS again (Close COM Port, then Open COM Port)");

// Where the UPS had reported the voltage just accepted: a power-cycle changes nothing.
std::string AlreadyAt(unsigned volts);

} // namespace Messages
