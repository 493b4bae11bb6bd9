// Repair over damaged files: a fixed, seeded set of byte flips in small databases of each kind
// the repair mends (and in the catalogue fixture when ../shared is there), and the inputs the
// repair fuzz target found trouble with (repair_corpus/, patches to a fixture as in corpus/).
// Each repair must keep the promises of repair_property.h.
#include <filesystem>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "tests/common/files.h"
#include "tests/common/fixtures.h"
#include "tests/jet/patch_input.h"
#include "tests/jet/plant_faults.h"
#include "tests/jet/repair_property.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// `count` copies of base, each with a few bytes flipped on one or two pages past the header.
std::vector<std::string> Damaged(const std::string& base, unsigned seed, int count) {
  std::mt19937 random(seed);
  const uint32_t pages = static_cast<uint32_t>(base.size() / 4096);
  std::vector<std::string> out;
  for (int n = 0; n < count; ++n) {
    std::string f = base;
    const int flips = 1 + static_cast<int>(random() % 6);
    const uint32_t page = 1 + static_cast<uint32_t>(random() % (pages - 1));
    for (int k = 0; k < flips; ++k) {
      const uint32_t p = k % 3 == 2 ? 1 + static_cast<uint32_t>(random() % (pages - 1)) : page;
      // Most damage lies in a page's header and row table, where the structures are.
      const size_t within = random() % 2 == 0 ? random() % 64 : random() % 4096;
      f[size_t{p} * 4096 + within] = static_cast<char>(f[size_t{p} * 4096 + within] ^ (1 + random() % 255));
    }
    out.push_back(std::move(f));
  }
  return out;
}

TEST(RepairOfDamagedFiles, KeepsEveryRowItCouldRead) {
  struct Base {
    const char* name;
    std::function<std::string()> make;  // "" when not available
  };
  const Base bases[] = {
      {"indexes", [] { return IndexedDatabase().bytes; }},
      {"memos", [] { return WithDeletedMemo(); }},
      {"Veru.mdb",
       [] {
         const auto dir = FixturesDir();
         return dir ? ReadFileBytes(*dir / "catalogue/Veru.mdb") : std::string();
       }},
  };
  for (const Base& b : bases) {
    SCOPED_TRACE(b.name);
    const std::string base = b.make();
    if (base.empty()) continue;
    const std::vector<std::string> files = Damaged(base, 26, 120);
    for (size_t n = 0; n < files.size(); ++n) {
      EXPECT_EQ(RepairBreaks(files[n]), "") << "damaged copy " << n;
    }
  }
}

TEST(RepairOfDamagedFiles, KeptFuzzFindingsKeepTheirPromises) {
  const fs::path corpus = fs::path(UPDB_SOURCE_DIR) / "tests/jet/repair_corpus";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no findings kept";
  const auto fixtures = FixturesDir();
  for (const auto& e : fs::directory_iterator(corpus)) {
    SCOPED_TRACE(e.path().filename().string());
    std::string input = ReadFileBytes(e.path());
    if (e.path().extension() == ".patch") {
      if (!fixtures) continue;
      const std::string stem = e.path().filename().string();
      input = ApplyPatches(ReadFileBytes(*fixtures / "catalogue" / (stem.substr(0, stem.find('.')) + ".mdb")), input);
    }
    EXPECT_EQ(RepairBreaks(std::move(input)), "");
  }
}

}  // namespace
