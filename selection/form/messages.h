// The texts the program shows a person, shared by the window and the command-line program.
#pragma once

namespace Messages {

constexpr const char* OpenFailed = "Open COM Port Failed!";
constexpr const char* NoUpsFound = "Cannot find a valid UPS,\nplease check the communication line!";
constexpr const char* Accepted = "The change has been accepted!\n"
                                 "Please follow the following steps to take effect your setting:\n"
                                 "1. Turn off the UPS.\n"
                                 "2. Remove the input power from the UPS.\n"
                                 "3. Reconnect the input power to the UPS.\n"
                                 "4. Turn the UPS on.";
constexpr const char* Refused = "The UPS does not accept the setting!";
constexpr const char* NoAnswer = "Cannot find an UPS,\nplease check the communication line!";
constexpr const char* VoltageDoesNotFit = "The UPS cannot be set to this voltage!";

constexpr const char* ErrorTitle = "Error";
constexpr const char* InformationTitle = "Information";

} // namespace Messages
