// Replays the inputs the fuzz target found trouble with (corpus/): each must read or fail with a
// JetError, nothing else. FILE.mdb is a whole file; BASE.N.patch is a list of patches (see
// patch_input.h) to the shared fixture BASE.mdb, and is skipped without the fixtures.
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/common/files.h"
#include "tests/common/fixtures.h"
#include "tests/jet/patch_input.h"
#include "tests/jet/read_all.h"

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> FindFixture(const std::string& name) {
  auto dir = testing_support::FixturesDir();
  if (!dir) return std::nullopt;
  for (const auto& e : fs::recursive_directory_iterator(*dir)) {
    if (e.path().filename() == name) return e.path();
  }
  return std::nullopt;
}

TEST(JetFuzzFindings, EveryKeptInputReadsOrFailsCleanly) {
  const fs::path corpus = fs::path(UPDB_SOURCE_DIR) / "tests/jet/corpus";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  size_t replayed = 0;
  for (const auto& e : fs::directory_iterator(corpus)) {
    const fs::path& p = e.path();
    std::string input;
    if (p.extension() == ".mdb") {
      input = testing_support::ReadFileBytes(p);
    } else if (p.extension() == ".patch") {
      const std::string stem = p.filename().string();
      const auto base = FindFixture(stem.substr(0, stem.find('.')) + ".mdb");
      if (!base) continue;
      input = testing_support::ApplyPatches(testing_support::ReadFileBytes(*base), testing_support::ReadFileBytes(p));
    } else {
      continue;
    }
    SCOPED_TRACE(p.filename().string());
    testing_support::ReadAllTables(std::move(input));
    ++replayed;
  }
  RecordProperty("replayed", static_cast<int>(replayed));
}

}  // namespace
