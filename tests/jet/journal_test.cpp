// The journal on its own: whole batches only, and the judgement of the file before a rollback.
// A journal of three batches is written as the pager writes one, each batch's pages written to
// the file after it was hardened; then the journal is cut or the file changed, and the reader
// must apply what a crash can have left and refuse what it cannot.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "jet/error.h"
#include "jet/journal.h"
#include "platform/file_system.h"
#include "platform/memory_file.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;

constexpr uint32_t kPage = 4096;
constexpr uint32_t kPages = 8;

std::string Filled(char c) { return std::string(kPage, c); }

// The original file: page i filled with 'a' + i. Batch b (1 to 3) overwrites page b with 'A' + b
// and appends one page.
std::string Original() {
  std::string bytes;
  for (uint32_t i = 0; i < kPages; ++i) bytes += Filled(static_cast<char>('a' + i));
  return bytes;
}
std::string Version(int batch) { return Filled(static_cast<char>('A' + batch)); }

// The file once batches 1 .. done are written.
std::string AfterBatches(int done) {
  std::string bytes = Original();
  for (int b = 1; b <= done; ++b) {
    bytes.replace(static_cast<size_t>(b) * kPage, kPage, Version(b));
    bytes += Filled('n');
  }
  return bytes;
}

struct Journal {
  std::string bytes;
  std::vector<size_t> batch_ends;  // offsets just past each batch
};

Journal WriteJournal(const TempDir& dir, uint64_t inode = 0) {
  platform::FileSystem& fs = platform::DefaultFileSystem();
  const std::string path = dir / ("x" + std::to_string(inode) + ".mdb-journal");
  platform::FileInfo db;
  db.inode = inode;
  jet::JournalWriter writer(fs, path, kPage, uint64_t{kPages} * kPage, db, 0);
  Journal j;
  const std::string original = Original();
  for (int b = 1; b <= 3; ++b) {
    writer.KeepOriginal(static_cast<uint32_t>(b), reinterpret_cast<const uint8_t*>(original.data()) + b * kPage);
    const std::string v = Version(b);
    writer.NoteVersion(static_cast<uint32_t>(b), reinterpret_cast<const uint8_t*>(v.data()));
    writer.Harden(uint64_t{kPages + b} * kPage);
    j.batch_ends.push_back(ReadFileBytes(path).size());
  }
  j.bytes = ReadFileBytes(path);
  return j;
}

// The reader of journal bytes, as found beside a database.
jet::JournalReader Reader(const TempDir& dir, const std::string& bytes) {
  const std::string path = dir / "found.mdb-journal";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return jet::JournalReader(platform::DefaultFileSystem(), path);
}

TEST(Journal, OnlyWholeBatchesAreRolledBackAndAJournalWithoutOneIsStale) {
  TempDir dir;
  const Journal j = WriteJournal(dir);
  ASSERT_EQ(j.batch_ends.size(), 3u);
  struct Cut {
    size_t at;
    int whole;  // whole batches left
  };
  const std::vector<Cut> cuts = {
      {0, 0},
      {40, 0},  // in the header
      {j.batch_ends[0] - 1, 0},
      {j.batch_ends[0], 1},
      {j.batch_ends[0] + 9, 1},
      {j.batch_ends[1] - 4, 1},  // the trailer's checksum torn
      {j.batch_ends[1], 2},
      {j.bytes.size() - 1, 2},
      {j.bytes.size(), 3},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE("journal cut at " + std::to_string(cut.at) + " of " + std::to_string(j.bytes.size()));
    jet::JournalReader reader = Reader(dir, j.bytes.substr(0, cut.at));
    if (cut.whole == 0) {
      EXPECT_EQ(reader.kind(), jet::JournalReader::Kind::kStale);
      continue;
    }
    ASSERT_EQ(reader.kind(), jet::JournalReader::Kind::kHot);
    // A batch that is not whole was never synced, so its pages were never written.
    platform::MemoryFile db(AfterBatches(cut.whole), "x.mdb");
    reader.Judge(db, "x.mdb", kPage);
    reader.RollBack(db);
    EXPECT_TRUE(*db.bytes() == Original());
  }
  // A header torn in any field (its length, the file's identity, the padding) is no header: the
  // journal is stale, never rolled back on fields the sync did not vouch for.
  for (size_t at : {8u, 16u, 17u, 24u, 32u, 40u, 59u, 60u}) {
    SCOPED_TRACE("header byte " + std::to_string(at) + " torn");
    std::string torn = j.bytes;
    torn[at] ^= 0x10;
    EXPECT_EQ(Reader(dir, torn).kind(), jet::JournalReader::Kind::kStale);
  }
  // A batch whose bytes were garbled after its sync is not whole either: it and every later one
  // are ignored (their pages cannot have been written before it was synced whole).
  std::string garbled = j.bytes;
  garbled[j.batch_ends[1] + 100] ^= 0x55;
  jet::JournalReader reader = Reader(dir, garbled);
  platform::MemoryFile db(AfterBatches(2), "x.mdb");
  reader.Judge(db, "x.mdb", kPage);
  reader.RollBack(db);
  EXPECT_TRUE(*db.bytes() == Original());
}

TEST(Journal, TheFileMustBeInAStateTheTransactionCanHaveLeft) {
  TempDir dir;
  const Journal j = WriteJournal(dir);
  const std::string written = AfterBatches(3);
  // Page 2 torn sector by sector between its original and its version.
  std::string torn = written;
  for (uint32_t s = 0; s < kPage / 512; s += 2) torn.replace(2 * kPage + s * 512, 512, Original().substr(2 * kPage + s * 512, 512));
  std::string neither = written;
  neither[2 * kPage + 1500] = 'z';
  std::string unjournaled = written;
  unjournaled[5 * kPage + 7] = 'z';  // a page the transaction never journaled cannot be judged
  struct Case {
    const char* name;
    std::string file;
    bool belongs;
  };
  const Case cases[] = {
      {"untouched", Original(), true},
      {"every batch written", written, true},
      {"the last page write cut short", written.substr(0, written.size() - 1000), true},
      {"a page torn between its original and its version", torn, true},
      {"a change only to a page never journaled", unjournaled, true},
      {"a sector of neither", neither, false},
      {"longer than the transaction made it", written + Filled('x'), false},
      {"shorter than it was", Original().substr(0, (kPages - 1) * kPage), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jet::JournalReader reader = Reader(dir, j.bytes);
    platform::MemoryFile db(c.file, "x.mdb");
    if (c.belongs) {
      reader.Judge(db, "x.mdb", kPage);
      reader.RollBack(db);
      std::string expected = Original();
      if (c.file == unjournaled) expected[5 * kPage + 7] = 'z';
      EXPECT_TRUE(*db.bytes() == expected);
      continue;
    }
    try {
      reader.Judge(db, "x.mdb", kPage);
      ADD_FAILURE() << "judged to belong";
    } catch (const jet::JetError& e) {
      EXPECT_NE(std::string(e.what()).find("found.mdb-journal does not belong to x.mdb as it is now"), std::string::npos)
          << e.what();
    }
    EXPECT_TRUE(*db.bytes() == c.file) << "a refusal touches nothing";
  }
  // Another page size, or another file (its inode), is refused whatever the pages hold.
  platform::MemoryFile db(written, "x.mdb");
  EXPECT_THROW(Reader(dir, j.bytes).Judge(db, "x.mdb", 2048), jet::JetError);
  EXPECT_THROW(Reader(dir, WriteJournal(dir, /*inode=*/4242).bytes).Judge(db, "x.mdb", kPage), jet::JetError);
}

}  // namespace
