// The texts the main window shows in its message boxes, and the boxes' titles.
#pragma once

#include "power_cycle.h"

#include <string>

namespace Messages {

constexpr const char* OpenFailed = "Open COM Port Failed!";
constexpr const char* NoUpsFound = "Cannot find a valid UPS,\nplease check the communication line!";
// The device went away during the search (a pulled adapter, a closed line).
constexpr const char* PortWentAway =
    "The COM port went away during the search,\nplease check the cable or USB adapter!";
// The UPS has accepted the setting: the power-cycle steps follow, a line each.
inline const std::string Accepted = [] {
  std::string text = "The change has been accepted!\n"
                     "Please follow the following steps to take effect your setting:";
  for (const char* step : PowerCycleSteps)
    text.append("\n").append(step);
  return text;
}();
constexpr const char* Refused = "The UPS does not accept the setting!";
constexpr const char* NoAnswer = "Cannot find an UPS,\nplease check the communication line!";
constexpr const char* VoltageDoesNotFit = "The UPS cannot be set to this voltage!";

constexpr const char* ErrorTitle = "Error";
constexpr const char* InformationTitle = "Information";

} // namespace Messages
