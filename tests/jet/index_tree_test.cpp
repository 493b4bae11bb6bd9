// Index trees changed one entry at a time: after every batch the tree read back from the file
// must hold exactly the model's entries, with no structural fault.
#include "jet/index_tree.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "jet/create.h"
#include "jet/database.h"
#include "jet/index_tree_reader.h"
#include "tests/common/files.h"
#include "tests/common/fixtures.h"
#include "platform/memory_file.h"

namespace {

using jet::IndexEntry;

class AppendAllocator : public jet::IndexPageAllocator {
 public:
  uint32_t Allocate(jet::PageSet& pages) override {
    ++allocated;
    return pages.Append();
  }
  void Release(jet::PageSet&, uint32_t) override { ++released; }
  int allocated = 0;
  int released = 0;
};

IndexEntry Entry(std::vector<uint8_t> key, uint32_t page, uint8_t row) {
  IndexEntry e;
  e.key = std::move(key);
  e.row = jet::RowId{page, row};
  return e;
}

// A fresh one-page index: an empty leaf owned by table definition page `owner`.
uint32_t AddEmptyRoot(jet::Pager& pager, const jet::Format& f, uint32_t owner) {
  jet::PageSet set(pager);
  const uint32_t root = set.Append();
  jet::IndexPage p;
  p.owner = owner;
  jet::EncodeIndexPage(p, f, set.Modify(root));
  pager.Commit(set);
  return root;
}

struct TreeFixture {
  std::unique_ptr<jet::Database> db;
  uint32_t owner = 0;
  uint32_t root = 0;

  jet::IndexViewCache& views() { return *db->context().index_views; }
};

// A new tree owned by the first table of db.
TreeFixture NewTree(std::unique_ptr<jet::Database> db) {
  TreeFixture t;
  t.db = std::move(db);
  t.owner = t.db->OpenTable(t.db->TableNames().front())->def().page;
  t.root = AddEmptyRoot(t.db->pager(), t.db->format(), t.owner);
  return t;
}

// In a Jet 4 database made here.
TreeFixture MadeTree() {
  auto db = jet::CreateDatabase();
  jet::CreateTable(*db, {"T", {{"id", jet::ColumnType::kLong}}, {}});
  return NewTree(std::move(db));
}

// In a database Access made.
TreeFixture AccessTree(const std::filesystem::path& file) {
  return NewTree(jet::Database::Open(std::make_unique<platform::MemoryFile>(testing_support::ReadFileBytes(file)),
                                     /*read_only=*/false));
}

void ExpectTreeHolds(TreeFixture& t, const std::set<IndexEntry>& model) {
  jet::IndexContents got = jet::ReadIndexTree(t.db->pager(), t.db->format(), t.owner, t.root);
  for (const jet::IndexFault& f : got.faults) ADD_FAILURE() << "page " << f.page << ": " << f.message;
  ASSERT_EQ(got.entries.size(), model.size());
  size_t i = 0;
  for (const IndexEntry& e : model) {
    ASSERT_TRUE(got.entries[i] == e) << "entry " << i;
    ++i;
  }
}

struct Case {
  const char* name;
  const char* file;     // below the fixtures' access/ folder; nullptr: a database made here
  bool ascending_keys;  // rows arrive in key order (autonumber-like)
  size_t max_key;       // key length drawn from 2..max_key
};
// Keeps test names readable (and free of pointer values) in listings.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class IndexTreeChanges : public ::testing::TestWithParam<Case> {};

TEST_P(IndexTreeChanges, InsertsAndRemovalsKeepTheTreeSound) {
  const Case c = GetParam();
  TreeFixture t;
  if (c.file == nullptr) {
    t = MadeTree();
  } else {
    UPDB_REQUIRE_FIXTURES(fixtures);
    t = AccessTree(fixtures / "access" / c.file);
  }
  std::mt19937 rng(42);
  std::set<IndexEntry> model;
  AppendAllocator alloc;
  uint32_t counter = 0;
  auto random_key = [&] {
    std::vector<uint8_t> key{0x7f};
    if (c.ascending_keys) {
      ++counter;
      for (int s = 24; s >= 0; s -= 8) key.push_back(static_cast<uint8_t>(counter >> s));
      return key;
    }
    const size_t n = 1 + rng() % (c.max_key - 1);
    // Few distinct leading bytes, so pages share prefixes and keys repeat.
    for (size_t i = 0; i < n; ++i) key.push_back(static_cast<uint8_t>(0x40 + rng() % 4));
    return key;
  };
  auto batch = [&](int inserts, int removals) {
    jet::PageSet set(t.db->pager());
    jet::IndexTree tree(t.db->pager(), set, t.db->format(), t.views(), t.owner, t.root, alloc);
    for (int i = 0; i < inserts; ++i) {
      IndexEntry e = Entry(random_key(), 1000 + rng() % 5000, static_cast<uint8_t>(rng()));
      if (model.count(e)) continue;
      tree.Insert(e);
      model.insert(e);
    }
    for (int i = 0; i < removals && !model.empty(); ++i) {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      ASSERT_TRUE(tree.Remove(*it));
      model.erase(it);
    }
    tree.Flush();
    t.db->pager().Commit(set);
  };
  for (int round = 0; round < 20; ++round) {
    ASSERT_NO_FATAL_FAILURE(batch(400, 100));
    ASSERT_NO_FATAL_FAILURE(ExpectTreeHolds(t, model));
  }
  EXPECT_GT(alloc.allocated, 4) << "the test should split pages";
  // Empty it again: pages are freed and the root ends as an empty leaf.
  while (!model.empty()) {
    ASSERT_NO_FATAL_FAILURE(batch(0, 700));
    ASSERT_NO_FATAL_FAILURE(ExpectTreeHolds(t, model));
  }
  EXPECT_EQ(alloc.released, alloc.allocated);
  const jet::IndexContents empty = jet::ReadIndexTree(t.db->pager(), t.db->format(), t.owner, t.root);
  EXPECT_EQ(empty.pages.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, IndexTreeChanges,
    ::testing::Values(Case{"Jet4LongKeys", nullptr, false, 200}, Case{"Jet4ShortKeys", nullptr, false, 6},
                      Case{"Jet4InKeyOrder", nullptr, true, 0},
                      Case{"Jet3LongKeys", "V1997/compIndexTestV1997.mdb", false, 120}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(IndexTree, FindsKeysAndRefusesAnEntryTwice) {
  TreeFixture t = MadeTree();
  AppendAllocator alloc;
  jet::PageSet set(t.db->pager());
  jet::IndexTree tree(t.db->pager(), set, t.db->format(), t.views(), t.owner, t.root, alloc);
  for (uint8_t i = 0; i < 200; ++i) tree.Insert(Entry({0x7f, 0x41, static_cast<uint8_t>(i / 2)}, 7, i));
  EXPECT_TRUE(tree.ContainsKey({0x7f, 0x41, 50}));
  EXPECT_FALSE(tree.ContainsKey({0x7f, 0x41}));
  EXPECT_FALSE(tree.ContainsKey({0x7f, 0x42}));
  EXPECT_THROW(tree.Insert(Entry({0x7f, 0x41, 3}, 7, 6)), jet::JetError);
  EXPECT_FALSE(tree.Remove(Entry({0x7f, 0x41, 3}, 7, 9)));
}

// The database keeps views of index pages from one operation to the next: a tree must still
// see each page as it now stands after a commit rewrote it behind the trees' back, and after a
// rollback put it back.
TEST(IndexTree, SeesPagesAsTheyStandAfterACommitOrARollback) {
  TreeFixture t = MadeTree();
  AppendAllocator alloc;
  jet::Pager& pager = t.db->pager();
  auto contains = [&](uint8_t k) {
    jet::PageSet set(pager);
    jet::IndexTree tree(pager, set, t.db->format(), t.views(), t.owner, t.root, alloc);
    return tree.ContainsKey({0x7f, 0x41, k});
  };
  auto insert = [&](uint8_t k) {
    jet::PageSet set(pager);
    jet::IndexTree tree(pager, set, t.db->format(), t.views(), t.owner, t.root, alloc);
    tree.Insert(Entry({0x7f, 0x41, k}, 7, k));
    tree.Flush();
    pager.Commit(set);
  };
  insert(1);
  ASSERT_TRUE(contains(1));

  // The root written again as an empty leaf, not through a tree.
  jet::PageSet set(pager);
  jet::IndexPage empty;
  empty.owner = t.owner;
  jet::EncodeIndexPage(empty, t.db->format(), set.Modify(t.root));
  pager.Commit(set);
  EXPECT_FALSE(contains(1)) << "a view of the page before the commit was used";

  pager.BeginTransaction();
  insert(2);
  ASSERT_TRUE(contains(2));
  pager.RollbackTransaction();
  EXPECT_FALSE(contains(2)) << "a view of the rolled-back page was used";
  insert(3);
  EXPECT_TRUE(contains(3));

  // An entry put into its leaf in place by an operation that is then dropped: the cached view
  // followed that change, and must not be taken for the page as it stands.
  insert(5);
  {
    jet::PageSet dropped(pager);
    jet::IndexTree tree(pager, dropped, t.db->format(), t.views(), t.owner, t.root, alloc);
    tree.Insert(Entry({0x7f, 0x41, 4}, 7, 4));
    tree.Flush();
  }
  EXPECT_FALSE(contains(4)) << "a view of a dropped change was used";
  insert(4);
  EXPECT_TRUE(contains(3) && contains(4) && contains(5));
}

// The root stores its entries whole, other pages leave out their shared prefix: a root left
// with one child whose entries only fit by sharing a prefix keeps that child.
TEST(IndexTree, RootKeepsAChildThatOnlyFitsSharingAPrefix) {
  TreeFixture t = MadeTree();
  AppendAllocator alloc;
  std::set<IndexEntry> model;
  auto key = [](uint8_t first, uint8_t last) {
    std::vector<uint8_t> k(200, 0x41);
    k[0] = 0x7f;
    k[1] = first;
    k.push_back(last);
    return k;
  };
  auto run = [&](const std::function<void(jet::IndexTree&)>& change) {
    jet::PageSet set(t.db->pager());
    jet::IndexTree tree(t.db->pager(), set, t.db->format(), t.views(), t.owner, t.root, alloc);
    change(tree);
    tree.Flush();
    t.db->pager().Commit(set);
  };
  // 17 entries fill the root (stored whole); the 18th splits it, and the rest go to the
  // upper leaf.
  run([&](jet::IndexTree& tree) {
    for (uint8_t i = 0; i < 40; ++i) {
      const IndexEntry e = Entry(key(i < 17 ? 0x10 : 0x20, i), 50, i);
      tree.Insert(e);
      model.insert(e);
    }
  });
  ASSERT_GT(alloc.allocated, 0);
  // Emptying the lower leaf leaves the root a single child that cannot be stored whole.
  run([&](jet::IndexTree& tree) {
    for (auto it = model.begin(); it != model.end();) {
      if (it->key[1] != 0x10) break;
      ASSERT_TRUE(tree.Remove(*it));
      it = model.erase(it);
    }
  });
  ExpectTreeHolds(t, model);
}

}  // namespace
