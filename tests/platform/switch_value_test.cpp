// Yes/no variables read one way: what a script writes for yes or no means it, anything else is
// no answer at all.
#include <gtest/gtest.h>

#include <optional>

#include "platform/switch_value.h"

namespace platform {
namespace {

TEST(SwitchValue, YesNoAndNeither) {
  const struct {
    const char* value;
    std::optional<bool> meaning;
  } cases[] = {
      {"1", true},     {"true", true},   {"YES", true},   {"On", true},    {" yes ", true},
      {"0", false},    {"false", false}, {"No", false},   {"off", false},  {"", false}, {"  ", false},
      {"2", std::nullopt}, {"ano", std::nullopt}, {"truee", std::nullopt}, {"1 0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSwitch(c.value), c.meaning) << "'" << c.value << "'";
}

}  // namespace
}  // namespace platform
