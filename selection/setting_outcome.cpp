#include "setting_outcome.h"

#include "language.h"

namespace Messages {

std::string SettingAccepted(const std::string& device, long long volts) {
  // Translators: the device the UPS is on, then the voltage in volts.
  return Language::Fill("The UPS on %s has accepted %s V.", {device, std::to_string(volts)});
}

std::string SettingRefused(const std::string& device, long long volts) {
  // Translators: the device the UPS is on, then the voltage in volts.
  return Language::Fill("The UPS on %s does not accept the setting %s V.",
                        {device, std::to_string(volts)});
}

std::string SettingNotAnswered(const std::string& device, const std::string& detect) {
  // Translators: the device the UPS is on, then what detects the UPS again, e.g. "run
  // ups-output-cli detect".
  return Language::Fill("No answer from the UPS on %s to the setting; it may not have been "
                        "applied. Check the line, then %s before power-cycling.",
                        {device, detect});
}

} // namespace Messages
