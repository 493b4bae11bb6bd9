/*
 * Reads yes/no settings and words the complaint about values that are neither.
 */
#include "platform/switch_value.h"

#include "platform/text.h"

namespace platform {

std::optional<bool> ParseSwitch(std::string_view value) {
  const size_t first = value.find_first_not_of(" \t");
  // Empty or all blanks means off; past here both searches find a character, so the length below
  // cannot wrap.
  if (first == std::string_view::npos) return false;
  // For " on\t" first is 1 and the last is 2, leaving "on".
  value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
  const std::string v = AsciiLower(value);
  if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
  if (v == "0" || v == "false" || v == "no" || v == "off") return false;
  return std::nullopt;
}

std::string BadSwitchMessage(const std::string& variable, const std::string& value) {
  return Format("Proměnná %s má hodnotu „%s“, která neznamená ano ani ne; zapněte ji hodnotou 1, true, yes "
                "nebo on, vypněte hodnotou 0, false, no, off nebo prázdnou.",
                variable, value);
}

}  // namespace platform
