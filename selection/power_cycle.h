// What a person does for a setting the UPS has accepted to take effect. The window and the
// command-line program both show these steps after an accepted setting.
#pragma once

#include "language.h"

#include <array>

namespace Messages {

// The power-cycle steps, one line each without a line break, in the order they are done. The
// equipment on the UPS has no power from the first step until the last. Shown through
// Language::Text, in the user's language.
inline constexpr auto PowerCycleSteps = std::to_array<const char*>({
    N_("1. Turn off the UPS."),
    N_("2. Remove the input power from the UPS."),
    N_("3. Reconnect the input power to the UPS."),
    N_("4. Turn the UPS on."),
});

} // namespace Messages
