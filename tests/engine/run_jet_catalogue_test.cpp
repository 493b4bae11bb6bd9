// Runs in both modes over a catalogue whose databases are .mdb files made here with the jet
// engine: an autonumber primary key, indexes on producer and file, a memo column. And an update
// run crashed at each of its writes and syncs of the target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue_db/catalogue_db.h"
#include "catalogue_db/catalogue_table.h"
#include "catalogue_db/connection_string.h"
#include "catalogue_db/jet_storage.h"
#include "engine/update_run.h"
#include "jet/check.h"
#include "jet/create.h"
#include "jet/database.h"
#include "jet/journal.h"
#include "jet/table_writer.h"
#include "platform/file_system_wrapper.h"
#include "platform/memory_file.h"
#include "player/object_player.h"
#include "testing/platform/fault_file_system.h"
#include "tests/common/catalogue_layout.h"
#include "tests/common/files.h"
#include "tests/engine/run_support.h"
#include "tools/mdbtool/commands.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
using testing_support::FakePlayer;
using testing_support::RecordingPrompt;
using testing_support::RecordingSink;
using testing_support::TempDir;

struct Row {
  const char* producer;  // nullptr: null
  const char* file;
};

void WriteCatalogue(const std::string& path, const std::vector<Row>& rows) {
  using jet::ColumnType;
  auto db = jet::CreateDatabase(path);
  jet::TableSpec table_spec{"Zidle",
                      {{"ID", ColumnType::kLong, 0, 18, 0, true},
                       {"VYROBCE", ColumnType::kText, 50},
                       {"SOUBOR", ColumnType::kText, 100},
                       {"POPIS", ColumnType::kMemo},
                       {"SIRKA", ColumnType::kLong},
                       {"HLOUBKA", ColumnType::kLong},
                       {"VYSKA", ColumnType::kLong}},
                      {{"PrimaryKey", {{"ID"}}, true},
                       {"VYROBCE", {{"VYROBCE"}}},
                       {"SOUBOR", {{"SOUBOR"}}}}};
  jet::CreateTable(*db, table_spec);
  auto table = db->OpenTable("Zidle");
  jet::TableWriter writer(*db, *table);
  for (const Row& r : rows) {
    writer.Append({jet::Value(), r.producer ? jet::Value(std::string(r.producer)) : jet::Value(),
                   std::string(r.file), std::string(3000, 'p'), int32_t{1}, int32_t{2}, int32_t{3}});
  }
  jet::SaveDatabase(*db, path);
}

// "ID/VYROBCE/SOUBOR/SIRKA/HLOUBKA/VYSKA" of every row, in the table's order.
std::vector<std::string> Rows(const std::string& path) {
  catalogue_db::CatalogueDb db("ADOConnectionOldMDB");
  db.SetConnectionString(catalogue_db::BuildConnectionString(path));
  catalogue_db::CatalogueTable table("TableOldMDB", db);
  table.Open("Zidle");
  std::vector<std::string> out;
  for (; !table.Eof(); table.Next()) {
    std::string line;
    for (const char* c : {"ID", "VYROBCE", "SOUBOR", "SIRKA", "HLOUBKA", "VYSKA"}) {
      line += (line.empty() ? "" : "/") + table.FieldText(c);
    }
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// An update of producer Acme in tmp: the catalogue a copy of target, the delivery a copy of
// source, an object file for each of files.
const UpdateJob& LayOutUpdate(UpdateEngine& engine, const TempDir& tmp, const std::string& target,
                              const std::string& source, const std::vector<std::string>& files) {
  const auto layout = testing_support::CatalogueLayout::Make(tmp, testing_support::ReadFileBytes(target));
  UpdateJob& job = engine.job();
  job.app_dir = layout.app_dir;
  job.data_file = layout.data_file;
  job.new_db_path = tmp.Write("new.mdb", testing_support::ReadFileBytes(source));
  job.object_dir = layout.object_dir;
  job.table_name = "Zidle";
  job.producer = "Acme";
  job.operation = kUpdateProducer;
  for (const std::string& f : files) tmp.Write("objects/" + f + ".aco", "object");
  return job;
}

class JetCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UpdateJob& job = engine.job();
    job.app_dir = layout.app_dir;
    job.data_file = layout.data_file;
    job.new_db_path = tmp / "new.mdb";
    job.object_dir = layout.object_dir;
    job.table_name = "Zidle";
    job.producer = "Acme";
    WriteCatalogue(job.data_file, {{"Acme", "old1"}, {"Other", "keep"}, {"ACME", "old2"}});
    WriteCatalogue(job.new_db_path, {{"Acme", "new1"}, {"acme", "new2"}, {"Other", "x"}, {"Acme", "nofile"}});
    tmp.Write("objects/Set/new1.aco", "object");
    tmp.Write("objects/new2.dat", "object");
    tmp.Write("objects/x.aco", "object");
    tmp.Write("app/VELORIN/bitmap/Acme/old1.bmp", "p");
  }
  void Check() {
    std::ostringstream out, err;
    EXPECT_EQ(mdbtool::Run({"check", engine.job().data_file}, out, err), 0) << out.str() << err.str();
  }

  TempDir tmp;
  const testing_support::CatalogueLayout layout = testing_support::CatalogueLayout::Make(tmp);
  UpdateEngine engine{platform::DefaultFileSystem(), platform::PathMapper()};
  FakePlayer player{platform::DefaultFileSystem()};
  RecordingSink sink;
  RecordingPrompt prompt;
};

TEST_F(JetCatalogueTest, NewProducerAddsRowsWithTheTargetsOwnNumbers) {
  UpdateRun run(engine, player, sink, prompt);
  run.RunUpdate();
  ASSERT_EQ(run.ending(), RunEnding::kFinished);
  EXPECT_TRUE(engine.error_log().empty()) << engine.error_log().lines().front();
  // The source's numbers 1 and 2 would collide with the target's primary key.
  EXPECT_THAT(Rows(engine.job().data_file),
              ElementsAre("1/Acme/old1/1/2/3", "2/Other/keep/1/2/3", "3/ACME/old2/1/2/3", "4/Acme/new1/500/1000/62",
                          "5/acme/new2/500/1000/62"));
  Check();
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "app/VELORIN/bitmap/Set/new1.bmp"));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "app/VELORIN/bitmap/new2.bmp"));
}

TEST_F(JetCatalogueTest, UpdateProducerReplacesItsRows) {
  engine.job().operation = kUpdateProducer;
  UpdateRun run(engine, player, sink, prompt);
  run.RunUpdate();
  ASSERT_EQ(run.ending(), RunEnding::kFinished);
  EXPECT_THAT(Rows(engine.job().data_file),
              ElementsAre("2/Other/keep/1/2/3", "4/Acme/new1/500/1000/62", "5/acme/new2/500/1000/62"));
  Check();
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "app/VELORIN/bitmap/Acme"));
  // A second run finds its own rows again and replaces them.
  run.RunUpdate();
  EXPECT_THAT(Rows(engine.job().data_file),
              ElementsAre("2/Other/keep/1/2/3", "6/Acme/new1/500/1000/62", "7/acme/new2/500/1000/62"));
  Check();
}

// A row of the target's table whose bytes no longer match its index entries: check fails in
// Zidle, so the run stops at its setup (exit code 3) before anything changes, naming the damage.
TEST_F(JetCatalogueTest, ATargetTableCheckFindsDamageInIsASetupFailure) {
  const std::string path = engine.job().data_file;
  std::string bytes = testing_support::ReadFileBytes(path);
  const size_t at = bytes.find("keep");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 2] = 'x';  // "kexp": the SOUBOR index still holds the key of "keep"
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; }
  std::ostringstream out, err;
  ASSERT_EQ(mdbtool::Run({"check", path}, out, err), 1) << out.str();
  engine.job().operation = kUpdateProducer;
  UpdateRun run(engine, player, sink, prompt);
  run.RunUpdate();
  EXPECT_EQ(run.ending(), RunEnding::kSetupFailed);
  EXPECT_EQ(RunExitCode(run.ending(), run.error_lines()), 3);
  ASSERT_FALSE(prompt.messages.empty());
  EXPECT_THAT(prompt.messages.back(), ::testing::HasSubstr("poškozený"));
  EXPECT_THAT(prompt.messages.back(), ::testing::HasSubstr("mdbtool repair"));
  EXPECT_TRUE(testing_support::ReadFileBytes(path) == bytes) << "the target changed";
}

// The update run with its target's writes going through the fault-injecting file system, in
// commit groups of three changes: four of the target's rows are removed and ten rows imported.
// For every N, the run is stopped at the N-th write, sync or deletion of a database file and
// every write not yet synced is dropped (or, a second time, the database's own unsynced writes
// kept while the journal's are lost). The next open rolls the journal back; the target must
// then check clean and hold a state the run had committed: the changes of its first groups in
// full (removals first, then the imported rows in order), none half made, no other row lost.
TEST(JetCatalogueCrash, EveryCrashPointOfAnUpdateLeavesACommittedState) {
  const catalogue_db::CommitGroups groups{3, std::chrono::hours(1)};
  TempDir pristine;
  const std::string target = pristine / "target.mdb";
  const std::string source = pristine / "source.mdb";
  WriteCatalogue(target, {{"Acme", "old1"}, {"Other", "keep1"}, {"ACME", "old2"}, {"acme", "old3"},
                          {"Other", "keep2"}, {"Acme", "old4"}});
  std::vector<Row> imported;
  std::vector<std::string> files;
  for (int i = 0; i < 10; ++i) files.push_back("new" + std::to_string(i));
  for (const std::string& f : files) imported.push_back({"Acme", f.c_str()});
  imported.push_back({"Other", "x"});
  WriteCatalogue(source, imported);

  // One run; crash_at 0: none. Returns the target's rows after recovery, and how many writes,
  // syncs and deletions the run made.
  const auto run_crashing_at = [&](int crash_at, bool keep_database_writes) {
    TempDir tmp;
    UpdateEngine engine{platform::DefaultFileSystem(), platform::PathMapper()};
    const UpdateJob& job = LayOutUpdate(engine, tmp, target, source, files);
    FakePlayer player{platform::DefaultFileSystem()};
    RecordingSink sink;
    RecordingPrompt prompt;
    platform::FaultInjectingFileSystem fs(platform::DefaultFileSystem());
    fs.CrashAt(crash_at == 0 ? 1 << 30 : crash_at);  // 1 << 30: counted and modelled, never reached
    {
      UpdateRun run(engine, player, sink, prompt, catalogue_db::JetStorageOpener(fs, groups));
      try {
        run.RunUpdate();
      } catch (const std::exception&) {
        // The crash ended the run; what it committed before is on the disk.
      }
      if (crash_at == 0) {
        EXPECT_EQ(run.ending(), RunEnding::kFinished);
        EXPECT_TRUE(engine.error_log().empty()) << engine.error_log().lines().front();
      }
    }
    const int calls = fs.durable_calls();
    fs.DropUnsynced([&](const std::string& p) { return keep_database_writes && p.ends_with(".mdb"); });
    {
      auto db = jet::Database::Open(job.data_file, false, platform::DefaultFileSystem());
      EXPECT_FALSE(std::filesystem::exists(jet::JournalPath(job.data_file))) << "recovery removes the journal";
      std::vector<std::string> errors;
      for (const jet::TableCheck& t : jet::CheckDatabase(*db)) {
        for (const jet::CheckError& e : t.errors) errors.push_back(e.Line());
      }
      EXPECT_EQ(errors, std::vector<std::string>{});
    }
    return std::make_pair(Rows(job.data_file), calls);
  };

  const std::vector<std::string> before = Rows(target);
  const auto [after, points] = run_crashing_at(0, false);
  std::vector<std::string> removed, kept, added;
  for (const std::string& r : before) {
    (std::find(after.begin(), after.end(), r) == after.end() ? removed : kept).push_back(r);
  }
  for (const std::string& r : after) {
    if (std::find(before.begin(), before.end(), r) == before.end()) added.push_back(r);
  }
  // In the order the run added them: by their new numbers.
  std::sort(added.begin(), added.end(),
            [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
  ASSERT_EQ(removed.size(), 4u);
  ASSERT_EQ(added.size(), files.size());
  const size_t changes = removed.size() + added.size();

  // How many of the run's changes the rows show, or -1 when they show no state it committed.
  const auto committed_changes = [&](const std::vector<std::string>& rows) -> int {
    const std::set<std::string> present(rows.begin(), rows.end());
    if (present.size() != rows.size()) return -1;
    for (const std::string& r : kept) {
      if (present.count(r) == 0) return -1;
    }
    size_t removed_done = 0, added_done = 0;
    for (const std::string& r : removed) removed_done += present.count(r) == 0;
    while (added_done < added.size() && present.count(added[added_done]) != 0) ++added_done;
    if (rows.size() != kept.size() + removed.size() - removed_done + added_done) return -1;  // some other row
    if (added_done > 0 && removed_done != removed.size()) return -1;
    const size_t done = removed_done + added_done;
    if (done % static_cast<size_t>(groups.changes) != 0 && done != changes) return -1;
    return static_cast<int>(done);
  };

  ASSERT_GT(points, 10);
  std::set<int> states_seen;
  for (const bool keep_database_writes : {false, true}) {
    for (int n = 1; n <= points; ++n) {
      SCOPED_TRACE("crash at write, sync or deletion " + std::to_string(n) + " of " + std::to_string(points) +
                   (keep_database_writes ? ", the database's unsynced writes kept" : ""));
      const std::vector<std::string> rows = run_crashing_at(n, keep_database_writes).first;
      const int done = committed_changes(rows);
      EXPECT_GE(done, 0) << ::testing::PrintToString(rows);
      states_seen.insert(done);
    }
  }
  // Crashes fell between the groups, not only before the first or after the last.
  EXPECT_GE(states_seen.size(), 4u) << ::testing::PrintToString(states_seen);
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The members "rows_deleted" and "rows_imported" of a report: how many rows each lists.
size_t ReportRows(const std::string& report, const std::string& member) {
  const size_t start = report.find("\"" + member + "\"");
  if (start == std::string::npos) return 0;
  const size_t end = report.find(']', start);
  return Occurrences(report.substr(start, end - start), "\"SOUBOR\"");
}

// A failed write or sync of the target is the medium's failure, not a row's: at every such point
// and for each errno a full, limited, read-only or failing disk gives, the run stops with one
// message (no error line), and what its counts and its report say were removed and imported is
// exactly what the database holds; no other producer's row is lost.
TEST(JetCatalogueCommitFailure, EveryFailedWriteOrSyncOfTheTargetStopsTheRunWithCountsOfWhatIsStored) {
  const catalogue_db::CommitGroups groups{3, std::chrono::hours(1)};
  TempDir pristine;
  const std::string target = pristine / "target.mdb";
  const std::string source = pristine / "source.mdb";
  WriteCatalogue(target, {{"Acme", "old1"}, {"Other", "keep1"}, {"ACME", "old2"}, {"acme", "old3"}, {"Acme", "old4"}});
  std::vector<std::string> files;
  std::vector<Row> delivered;
  for (int i = 0; i < 10; ++i) files.push_back("new" + std::to_string(i));
  for (const std::string& f : files) delivered.push_back({"Acme", f.c_str()});
  WriteCatalogue(source, delivered);

  struct Outcome {
    bool stopped = false;
    std::string message;
    RunCounts counts;
    std::string report;
    std::vector<std::string> rows;
    size_t error_lines = 0;
  };
  const auto run_failing = [&](platform::FsOp op, int nth, int err) {
    TempDir tmp;
    UpdateEngine engine{platform::DefaultFileSystem(), platform::PathMapper()};
    const UpdateJob& job = LayOutUpdate(engine, tmp, target, source, files);
    FakePlayer player{platform::DefaultFileSystem()};
    RecordingSink sink;
    RecordingPrompt prompt;
    platform::FaultInjectingFileSystem fs(platform::DefaultFileSystem());
    if (nth > 0) fs.FailNth(op, nth, err);
    Outcome out;
    {
      UpdateRun run(engine, player, sink, prompt, catalogue_db::JetStorageOpener(fs, groups));
      run.set_options({false, tmp / "report.json", "", ""});
      try {
        run.RunUpdate();
      } catch (const std::exception& e) {
        out.stopped = true;
        out.message = e.what();
      }
    }
    out.counts = engine.counts();
    out.report = testing_support::ReadFileBytes(tmp / "report.json");
    out.rows = Rows(job.data_file);
    out.error_lines = engine.error_log().size();
    std::ostringstream check_out, check_err;
    EXPECT_EQ(mdbtool::Run({"check", job.data_file}, check_out, check_err), 0) << check_out.str();
    return out;
  };

  const Outcome clean = run_failing(platform::FsOp::kFileSync, 0, 0);
  ASSERT_FALSE(clean.stopped) << clean.message;
  ASSERT_EQ(clean.counts.imported, 10);
  ASSERT_EQ(clean.counts.rows_removed, 4);
  int stops = 0;
  for (const int err : {ENOSPC, EDQUOT, EFBIG, EROFS, EIO}) {
    for (const platform::FsOp op : {platform::FsOp::kFileWrite, platform::FsOp::kFileSync}) {
      for (int nth = 1; nth <= 60; ++nth) {
        SCOPED_TRACE(std::string(op == platform::FsOp::kFileWrite ? "write " : "sync ") + std::to_string(nth) +
                     " fails with " + std::to_string(err));
        const Outcome o = run_failing(op, nth, err);
        int imported = 0, removed = 0;
        for (const std::string& f : files) {
          for (const std::string& r : o.rows) imported += r.find("/Acme/" + f + "/") != std::string::npos;
        }
        for (const char* old : {"/Acme/old1/", "/ACME/old2/", "/acme/old3/", "/Acme/old4/"}) {
          bool present = false;
          for (const std::string& r : o.rows) present = present || r.find(old) != std::string::npos;
          removed += !present;
        }
        bool other_kept = false;
        for (const std::string& r : o.rows) other_kept = other_kept || r.find("/Other/keep1/") != std::string::npos;
        EXPECT_TRUE(other_kept);
        EXPECT_EQ(o.counts.imported, imported);
        EXPECT_EQ(o.counts.rows_removed, removed);
        EXPECT_EQ(ReportRows(o.report, "rows_imported"), static_cast<size_t>(imported));
        EXPECT_EQ(ReportRows(o.report, "rows_deleted"), static_cast<size_t>(removed));
        EXPECT_EQ(o.error_lines, 0u) << "a failed commit is no row's failure";
        if (!o.stopped) {
          EXPECT_EQ(imported, 10) << "a run that went on stored everything";
          continue;
        }
        ++stops;
        EXPECT_NE(o.message.find("Změny se nepodařilo uložit do databáze"), std::string::npos) << o.message;
        EXPECT_NE(o.message.find("importovaných záznamů " + std::to_string(imported) + " a odstraněných " +
                                 std::to_string(removed)),
                  std::string::npos)
            << o.message;
      }
    }
  }
  EXPECT_GT(stops, 20);
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// A delivery the system lets nobody write (a read-only file, an immutable one, a read-only mount).
class ReadOnlyDelivery : public platform::FileSystemWrapper {
 public:
  explicit ReadOnlyDelivery(std::string delivery)
      : FileSystemWrapper(platform::DefaultFileSystem()), delivery_(std::move(delivery)) {}
  std::unique_ptr<platform::RandomAccessFile> OpenFile(const std::string& path, platform::OpenMode mode) override {
    Refuse(path, mode);
    return FileSystemWrapper::OpenFile(path, mode);
  }
  std::unique_ptr<platform::RandomAccessFile> OpenExact(const std::string& path, platform::OpenMode mode) override {
    Refuse(path, mode);
    return FileSystemWrapper::OpenExact(path, mode);
  }

 private:
  void Refuse(const std::string& path, platform::OpenMode mode) const {
    if (mode != platform::OpenMode::kRead && std::filesystem::equivalent(path, delivery_)) {
      throw platform::FsError::FromErrno(EACCES, path);
    }
  }
  std::string delivery_;
};

// The run only reads the delivery, so a read-only one works in both modes; and everything is
// opened before anything changes, so a delivery that cannot be read removes nothing.
TEST_F(JetCatalogueTest, AReadOnlyDeliveryRunsInBothModesAndAnUnreadableOneRemovesNothing) {
  for (const int operation : {kNewProducer, kUpdateProducer}) {
    SCOPED_TRACE(operation);
    WriteCatalogue(engine.job().data_file, {{"Acme", "old1"}, {"Other", "keep"}, {"ACME", "old2"}});
    engine.job().operation = operation;
    ReadOnlyDelivery fs(engine.job().new_db_path);
    UpdateRun run(engine, player, sink, prompt, catalogue_db::JetStorageOpener(fs));
    run.RunUpdate();
    EXPECT_EQ(run.ending(), RunEnding::kFinished) << ::testing::PrintToString(prompt.messages);
    EXPECT_EQ(engine.counts().imported, 2);
    Check();
  }
  engine.job().operation = kUpdateProducer;
  WriteCatalogue(engine.job().data_file, {{"Acme", "old1"}, {"Other", "keep"}, {"ACME", "old2"}});
  const std::vector<std::string> before = Rows(engine.job().data_file);
  tmp.Write("new.mdb", std::string(4096 * 3, 'x'));  // no database at all
  tmp.Write("app/VELORIN/bitmap/Acme/old1.bmp", "p");
  {
    // A run stopped at a setup step keeps its connections until the next run or its end.
    UpdateRun run(engine, player, sink, prompt);
    run.RunUpdate();
    EXPECT_EQ(run.ending(), RunEnding::kSetupFailed);
  }
  EXPECT_EQ(Rows(engine.job().data_file), before);
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "app/VELORIN/bitmap/Acme/old1.bmp"));
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

std::string ObjBox(double size) {
  std::string s;
  for (int i = 0; i < 8; ++i) {
    s += "v " + std::to_string(i & 1 ? size : 0) + " " + std::to_string(i & 2 ? size : 0) + " " +
         std::to_string(i & 4 ? size : 0) + "\n";
  }
  return s + "f 1 2 4 3\nf 5 7 8 6\nf 1 5 6 2\nf 3 4 8 7\nf 1 3 7 5\nf 2 6 8 4\n";
}

// The rows of Zidle in the file's bytes as they lie on the disk, read past any lock: what a
// crash would leave (the journal aside). Empty while a write is halfway.
std::vector<std::string> RowsOnDisk(const std::string& path) {
  try {
    auto db = jet::Database::Open(std::make_unique<platform::MemoryFile>(testing_support::ReadFileBytes(path), path), true);
    auto table = db->OpenTable("Zidle");
    std::vector<std::string> files;
    jet::Cursor c(*table);
    for (bool ok = c.First(); ok; ok = c.Next()) files.push_back(std::get<std::string>(c.values()[2]));
    return files;
  } catch (const std::exception&) {
    return {};
  }
}

// A descriptor writing into the FIFO at path once its reader has it open, or -1 when no reader
// came before the deadline.
int WriterOfFifo(const std::string& path, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Rows posted before a slow object are committed when their group's time comes, while the run
// waits for the object, not only when the next row comes: a crash during a long wait loses at
// most the last group's age of work.
TEST_F(JetCatalogueTest, RowsPostedBeforeASlowObjectAreCommittedWhileTheRunWaitsForIt) {
  WriteCatalogue(engine.job().data_file, {{"Other", "keep"}});
  WriteCatalogue(engine.job().new_db_path, {{"Acme", "fast1"}, {"Acme", "fast2"}, {"Acme", "slow"}});
  tmp.Write("objects/fast1.aco", ObjBox(1));
  tmp.Write("objects/fast2.aco", ObjBox(2));
  const std::string slow = tmp / "objects/slow.aco";
  ASSERT_EQ(mkfifo(slow.c_str(), 0644), 0);  // read by the player until the test writes it
  std::unique_ptr<player::ObjectPlayer> real = player::MakeObjectPlayer(platform::DefaultFileSystem(), std::nullopt);
  UpdateRun run(engine, *real, sink, prompt,
                catalogue_db::JetStorageOpener(platform::DefaultFileSystem(), {1000, std::chrono::milliseconds(100)}));
  std::thread runner([&] { run.RunUpdate(); });
  // A bound against a hang, not a time the test measures.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<std::string> seen;
  while (std::chrono::steady_clock::now() < give_up) {
    seen = RowsOnDisk(engine.job().data_file);
    if (seen.size() == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_THAT(seen, ElementsAre("keep", "fast1", "fast2")) << "committed while the slow object is still read";
  // Lets the slow object finish. Opened without waiting, so that a run that no longer reads it
  // cannot hang the test.
  const int fifo = WriterOfFifo(slow, give_up + std::chrono::seconds(10));
  EXPECT_GE(fifo, 0) << "the slow object is no longer being read";
  if (fifo >= 0) {
    const std::string box = ObjBox(3);
    EXPECT_EQ(::write(fifo, box.data(), box.size()), static_cast<ssize_t>(box.size()));
    ::close(fifo);
  }
  runner.join();
  ASSERT_EQ(run.ending(), RunEnding::kFinished) << ::testing::PrintToString(engine.error_log().lines());
  EXPECT_EQ(engine.counts().imported, 3);
  Check();
}

}  // namespace
}  // namespace engine
