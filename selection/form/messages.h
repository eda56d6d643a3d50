// The texts the main window shows in its message boxes, and the boxes' titles, in English as
// written here; a box shows them in the user's language (Gui::Translate, context "Window").
#pragma once

#include "language.h"
#include "power_cycle.h"
#include "window_text.h"

#include <string>

namespace Messages {

constexpr const char* OpenFailed = UPS_WINDOW_TEXT("Window", "Open COM Port Failed!");
constexpr const char* NoUpsFound =
    UPS_WINDOW_TEXT("Window", "Cannot find a valid UPS,\nplease check the communication line!");
// The device went away during the search (a pulled adapter, a closed line).
constexpr const char* PortWentAway = UPS_WINDOW_TEXT(
    "Window", "The COM port went away during the search,\nplease check the cable or USB adapter!");
// The UPS has accepted the setting: the power-cycle steps follow, a line each.
constexpr const char* AcceptedHeading =
    UPS_WINDOW_TEXT("Window", "The change has been accepted!\n"
                              "Please follow the following steps to take effect your setting:");
constexpr const char* Refused = UPS_WINDOW_TEXT("Window", "The UPS does not accept the setting!");
constexpr const char* NoAnswer =
    UPS_WINDOW_TEXT("Window", "Cannot find an UPS,\nplease check the communication line!");
constexpr const char* VoltageDoesNotFit =
    UPS_WINDOW_TEXT("Window", "The UPS cannot be set to this voltage!");

constexpr const char* ErrorTitle = UPS_WINDOW_TEXT("Window", "Error");
constexpr const char* InformationTitle = UPS_WINDOW_TEXT("Window", "Information");

// One of the texts above in the user's language.
inline std::string Shown(const char* text) {
  return Gui::Translate("Window", text);
}

// The accepted box's text: its heading, then the power-cycle steps, a line each.
inline std::string Accepted() {
  std::string text = Shown(AcceptedHeading);
  for (const char* step : PowerCycleSteps)
    text.append("\n").append(Language::Text(step));
  return text;
}

} // namespace Messages
