// The value of a yes/no environment variable, read one way everywhere: a script that writes
// "true" or "yes" gets what it meant, and a value that is neither stops the program instead of
// quietly meaning "no".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// 1, true, yes, on: true; 0, false, no, off or empty: false (letter case ignored, blanks around
// it too); anything else: nullopt.
std::optional<bool> ParseSwitch(std::string_view value);

// The Czech message for a variable whose value is no switch value: names it, the value and the
// values it takes.
std::string BadSwitchMessage(const std::string& variable, const std::string& value);

}  // namespace platform
