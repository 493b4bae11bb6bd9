/*
 * Takes the base folder from the environment or, if unset or empty, from beside the source tree.
 */
#include "tests/common/fixtures.h"

#include <cstdlib>

namespace testing_support {

std::optional<std::filesystem::path> FixturesDir() {
  std::filesystem::path base;
  if (const char* env = std::getenv("UPDB_SHARED_DIR"); env && *env) {
    base = env;
  } else {
    base = std::filesystem::path(UPDB_SOURCE_DIR).parent_path() / "shared";
  }
  // Passing ec makes a failed lookup count as absent instead of throwing.
  std::error_code ec;
  auto dir = base / "fixtures";
  if (std::filesystem::is_directory(dir, ec)) return dir;
  return std::nullopt;
}

}  // namespace testing_support
