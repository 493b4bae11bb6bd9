// Access to ../shared/fixtures for tests that compare with files other programs made.
// A user's clone has no ../shared: such tests call UPDB_REQUIRE_FIXTURES() and are skipped.
#pragma once

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

namespace testing_support {

// The fixtures folder (…/shared/fixtures) when it exists, else nullopt.
std::optional<std::filesystem::path> FixturesDir();

}  // namespace testing_support

#define UPDB_REQUIRE_FIXTURES(var)                                              \
  auto var##_opt = ::testing_support::FixturesDir();                           \
  if (!var##_opt) GTEST_SKIP() << "../shared/fixtures not present";            \
  const std::filesystem::path var = *var##_opt
