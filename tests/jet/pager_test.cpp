// Page access bounded by the file, staged writes committed together, and changes kept in memory.
#include "jet/pager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "jet/create.h"
#include "jet/database.h"
#include "jet/journal.h"
#include "jet/table_writer.h"
#include "jet/transaction.h"
#include "platform/memory_file.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"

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

// A full cache keeps the pages read again since it was last full and lets the others go: the
// pages an operation goes on using are not read again however many others pass through. Seen
// through the file changed behind the pager: a kept page still shows its old bytes.
TEST(JetPager, AFullCacheKeepsThePagesReadAgain) {
  auto file = std::make_unique<MemoryFile>(std::string(12 * 2048, 'a'));
  auto bytes = file->bytes();
  jet::Pager pager(std::move(file), 2048, false, /*fs=*/nullptr, /*cache_pages=*/8);
  for (const uint32_t page : {0u, 1u, 0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u}) pager.Read(page);
  std::fill(bytes->begin(), bytes->end(), 'b');
  pager.Read(8);  // the cache is full: 2 to 7 were read once
  EXPECT_EQ((*pager.Read(0))[0], 'a');
  EXPECT_EQ((*pager.Read(1))[0], 'a');
  EXPECT_EQ((*pager.Read(2))[0], 'b');
  EXPECT_EQ((*pager.Read(7))[0], 'b');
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

namespace {

// A dry run's database: opened for reading, it takes a transaction in memory; reads see the
// rows, the file keeps every byte and gets no journal, and a rollback forgets them.
TEST(JetPager, ChangesKeptInMemoryNeverReachTheFile) {
  testing_support::TempDir dir;
  const std::string path = dir / "Veru.mdb";
  {
    auto db = jet::CreateDatabase("Veru.mdb");
    jet::TableSpec t;
    t.name = "Vyrobci";
    t.columns = {{"NAZEV", jet::ColumnType::kText, 50}, {"POPIS", jet::ColumnType::kMemo}};
    t.indexes = {{"NAZEV", {{"NAZEV", true}}}};
    jet::CreateTable(*db, t);
    jet::SaveDatabase(*db, path);
  }
  const std::string before = testing_support::ReadFileBytes(path);
  auto db = jet::Database::Open(path, /*read_only=*/true);
  db->KeepChangesInMemory();
  {
    jet::Transaction tx(*db);
    auto table = db->OpenTable("Vyrobci");
    jet::TableWriter w(*db, *table);
    for (int i = 0; i < 200; ++i) w.Append({"Vyrobce " + std::to_string(i), std::string(2000, 'p')});
    EXPECT_EQ(db->OpenTable("Vyrobci")->stored_row_count(), 200u);
    EXPECT_FALSE(std::filesystem::exists(jet::JournalPath(path)));
    EXPECT_TRUE(testing_support::ReadFileBytes(path) == before);
  }
  EXPECT_EQ(db->OpenTable("Vyrobci")->stored_row_count(), 0u);
  EXPECT_TRUE(testing_support::ReadFileBytes(path) == before);
}

}  // namespace
