// Which rows belong to the job's producer: only the letters A-Z and a-z are folded together,
// every other character (Czech letters included) must match exactly. The removal and the import
// decide with the same rule, so an update run replaces exactly the rows it removed.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/run_support.h"

namespace engine {
namespace {

using ::testing::UnorderedElementsAreArray;
using testing_support::RunWorld;
using testing_support::Snapshot;

// Producers as a catalogue holds them, each in one old (target) row and one delivered (source) row.
const std::vector<std::string> kRowProducers = {"Škoda",    "škoda",    "ŠKODA",    "Skoda", "Kovošrot",
                                                "KOVOŠROT", "KOVOšROT", "kovošrot", "ACME",  "acme",
                                                "Acmé",     "ACMÉ"};

TEST(ProducerMatchTest, OnlyAsciiLettersFoldInTheRemovalAndTheImportAlike) {
  struct Case {
    std::string producer;
    std::set<std::string> matching;
  };
  const Case cases[] = {
      {"Škoda", {"Škoda", "ŠKODA"}},              // 'š' is not 'Š', 'koda' is 'KODA'; no accent dropped
      {"škoda", {"škoda"}},
      {"Kovošrot", {"Kovošrot", "KOVOšROT", "kovošrot"}},  // not "KOVOŠROT"
      {"KOVOŠROT", {"KOVOŠROT"}},
      {"acme", {"ACME", "acme"}},
      {"Acmé", {"Acmé"}},  // not "ACMÉ"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.producer);
    RunWorld w;
    w.engine.job().producer = c.producer;
    w.engine.job().operation = kUpdateProducer;
    auto& target = w.Target();
    auto& source = w.Source();
    for (size_t i = 0; i < kRowProducers.size(); ++i) {
      const std::string n = std::to_string(i);
      RunWorld::AddRow(target, kRowProducers[i], "old" + n);
      RunWorld::AddRow(source, kRowProducers[i], "new" + n);
      w.Object("new" + n + ".aco");
      // Every old row's preview lies where the removal looks for this producer's previews.
      w.tmp.Write("app/VELORIN/bitmap/" + c.producer + "/old" + n + ".bmp", "preview");
    }

    EXPECT_EQ(w.Run().ending(), RunEnding::kFinished);

    std::vector<std::string> rows, previews;
    for (size_t i = 0; i < kRowProducers.size(); ++i) {
      const std::string n = std::to_string(i);
      if (c.matching.count(kRowProducers[i])) {
        rows.push_back(kRowProducers[i] + "/new" + n);
      } else {
        rows.push_back(kRowProducers[i] + "/old" + n);
        previews.push_back("old" + n + ".bmp");
      }
    }
    // Each live row as "VYROBCE/SOUBOR".
    std::vector<std::string> got_rows;
    for (const std::string& row : RunWorld::Rows(target)) {
      const size_t producer_at = row.find('/') + 1;
      const size_t file_end = row.find('/', row.find('/', producer_at) + 1);
      got_rows.push_back(row.substr(producer_at, file_end - producer_at));
    }
    EXPECT_THAT(got_rows, UnorderedElementsAreArray(rows));
    std::vector<std::string> got_previews;
    for (const auto& [rel, content] : Snapshot(w.Bitmap(c.producer))) got_previews.push_back(rel);
    EXPECT_THAT(got_previews, UnorderedElementsAreArray(previews));
    // Both phases counted the same rows for the progress bar.
    const std::string reset = "reset " + std::to_string(c.matching.size());
    EXPECT_EQ(std::count(w.sink.events.begin(), w.sink.events.end(), reset), 2) << reset;
    EXPECT_TRUE(w.engine.error_log().empty());
  }
}

}  // namespace
}  // namespace engine
