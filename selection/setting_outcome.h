// What the outcome of a setting sent to the UPS means for the person who sent it, worded once for
// the window and the command-line program.
#pragma once

#include <string>

namespace Messages {

// "The UPS on DEVICE has accepted 230 V.": the UPS at device has taken volts as its next output
// voltage.
std::string SettingAccepted(const std::string& device, long long volts);

// "The UPS on DEVICE does not accept the setting 230 V."
std::string SettingRefused(const std::string& device, long long volts);

// No answer came to the setting, so nobody knows whether the UPS took it: "No answer from the
// UPS on DEVICE to the setting; it may not have been applied. Check the line, then DETECT before
// power-cycling.", where detect says how the program at hand detects the UPS again ("run
// ups-output-cli detect").
std::string SettingNotAnswered(const std::string& device, const std::string& detect);

} // namespace Messages
