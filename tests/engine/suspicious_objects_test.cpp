// Which objects of a run the report calls suspicious, and why.
#include "engine/suspicious_objects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace engine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

ObjectLook Box(int64_t w, int64_t d, int64_t h, bool blank = false) { return {Extents{w, d, h}, blank}; }

// Ten ordinary chairs, a metre each way, and the object under test last.
std::vector<std::vector<std::string>> AmongChairs(const ObjectLook& object) {
  std::vector<ObjectLook> run(10, Box(1000, 1000, 1000));
  run.push_back(object);
  return SuspicionReasons(run);
}

TEST(SuspiciousObjectsTest, NamesTheReasonForTheObjectAndLeavesTheOthersAlone) {
  struct Case {
    const char* what;
    ObjectLook object;
    std::vector<const char*> reasons;  // a part of each phrase, in order
  } cases[] = {
      {"an ordinary chair", Box(900, 1100, 950), {}},
      {"drawn in millimetres", Box(743384, 268000, 273013), {"šířka 743384 je víc než 100krát větší", "hloubka 268000", "výška 273013"}},
      {"exactly a hundred times is not more", Box(100000, 1000, 1000), {}},
      {"a hundred times smaller", Box(9, 1000, 1000), {"šířka 9 je víc než 100krát menší než medián běhu (1000)"}},
      {"exactly a hundredth is not less", Box(10, 1000, 1000), {}},
      {"flat: zero height, not also too small", Box(1000, 1000, 0), {"výška je nulová"}},
      {"blank preview", Box(1000, 1000, 1000, true), {"náhled je prázdný"}},
      {"blank with no extents stored", ObjectLook{std::nullopt, true}, {"náhled je prázdný"}},
      {"standing on its side in a low run", Box(90, 90, 1000), {"nejspíš špatná svislá osa"}},
      {"tall, but not ten times both", Box(90, 101, 1000), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reasons = AmongChairs(c.object);
    for (size_t i = 0; i + 1 < reasons.size(); ++i) EXPECT_THAT(reasons[i], IsEmpty()) << "chair " << i;
    const std::vector<std::string>& got = reasons.back();
    ASSERT_EQ(got.size(), c.reasons.size()) << ::testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_THAT(got[i], HasSubstr(c.reasons[i]));
  }
}

TEST(SuspiciousObjectsTest, ATallObjectInARunOfTallOnesIsNoWrongAxis) {
  // Shelves: the run's median height is well over twice its widths and depths.
  std::vector<ObjectLook> shelves(5, Box(400, 300, 2000));
  shelves.push_back(Box(150, 150, 2000));
  for (const auto& reasons : SuspicionReasons(shelves)) EXPECT_THAT(reasons, IsEmpty());
}

TEST(SuspiciousObjectsTest, MediansComeFromTheRowsWithExtentsOnly) {
  // Rows without stored extents do not pull the median; an even count takes the middle two.
  const auto reasons =
      SuspicionReasons({Box(1000, 1000, 1000), ObjectLook{}, Box(3000, 1000, 1000), Box(200001, 1000, 1000),
                        Box(1000, 1000, 1000)});
  EXPECT_THAT(reasons[3], ElementsAre(HasSubstr("šířka 200001 je víc než 100krát větší než medián běhu (2000)")));
  EXPECT_THAT(reasons[1], IsEmpty());
}

TEST(SuspiciousObjectsTest, ALoneObjectIsItsOwnMedian) {
  EXPECT_THAT(SuspicionReasons({Box(743384, 268000, 273013)})[0], IsEmpty());
  EXPECT_THAT(SuspicionReasons({}), IsEmpty());
}

}  // namespace
}  // namespace engine
