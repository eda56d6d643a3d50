#include "setting_outcome.h"

namespace Messages {
namespace {

std::string Volts(long long volts) {
  return std::to_string(volts) + " V";
}

} // namespace

std::string SettingAccepted(const std::string& device, long long volts) {
  return "The UPS on " + device + " has accepted " + Volts(volts) + ".";
}

std::string SettingRefused(const std::string& device, long long volts) {
  return "The UPS on " + device + " does not accept the setting " + Volts(volts) + ".";
}

std::string SettingNotAnswered(const std::string& device, const std::string& detect) {
  return "No answer from the UPS on " + device +
         " to the setting; it may not have been applied. Check the line, then " + detect +
         " before power-cycling.";
}

} // namespace Messages
