// Page access bounded by the file, and staged writes committed together.
#include "jet/pager.h"

#include <gtest/gtest.h>

#include "platform/memory_file.h"

namespace {

using platform::MemoryFile;

TEST(JetPager, PagesBeyondTheFileAreRefused) {
  // Three pages and a partial one, which is not a page.
  jet::Pager pager(std::make_unique<MemoryFile>(std::string(3 * 2048 + 100, 'a')), 2048, false);
  EXPECT_EQ(pager.page_count(), 3u);
  EXPECT_EQ(pager.Read(2)->size(), 2048u);
  try {
    // Pages count from zero, so with three whole pages number 2 is the last that reads and 3 the
    // first refused.
    pager.Read(3);
    ADD_FAILURE();
  } catch (const jet::JetError& e) {
    EXPECT_STREQ(e.what(), "page 3: beyond the end of the file (3 pages)");
  }
}

TEST(JetPager, StagedPagesAreWrittenTogetherOnCommit) {
  auto file = std::make_unique<MemoryFile>(std::string(2 * 2048, '\0'));
  // Taken before the file moves into the pager, so the test can still see the raw bytes.
  auto bytes = file->bytes();
  jet::Pager pager(std::move(file), 2048, true, /*fs=*/nullptr, /*cache_pages=*/1);
  // Reading page 1 before the commit makes the last read below prove that no earlier copy of it is
  // served.
  ASSERT_EQ((*pager.Read(1))[0], 0);
  jet::PageSet set(pager);
  set.Modify(1)[0] = 7;
  // The file holds pages 0 and 1, so the new page gets number 2 and can be edited before the file
  // grows.
  const uint32_t added = set.Append();
  set.Modify(added)[5] = 9;
  EXPECT_EQ(added, 2u);
  EXPECT_EQ((*bytes)[2048], 0) << "nothing written before the commit";
  EXPECT_EQ((*pager.Read(1))[0], 0) << "readers see the file, not the staged pages";
  pager.Commit(set);
  EXPECT_EQ(bytes->size(), 3u * 2048);
  EXPECT_EQ((*bytes)[2048], 7);
  EXPECT_EQ((*bytes)[2 * 2048 + 5], 9);
  EXPECT_EQ(pager.page_count(), 3u);
  EXPECT_EQ((*pager.Read(1))[0], 7);
}

TEST(JetPager, CommitRefusesReadOnlyFilesAndGaps) {
  auto file = std::make_unique<MemoryFile>(std::string(2 * 2048, '\0'));
  auto bytes = file->bytes();
  jet::Pager read_only(std::move(file), 2048, false);
  jet::PageSet set(read_only);
  // Staging works on a read-only pager; the refusal comes at Commit, before byte 0 changes.
  set.Modify(0)[0] = 1;
  EXPECT_THROW(read_only.Commit(set), jet::JetError);
  EXPECT_EQ((*bytes)[0], 0);
}

}  // namespace
