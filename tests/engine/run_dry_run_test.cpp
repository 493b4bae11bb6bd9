// Dry runs, run reports, backups and undo over a catalogue whose databases are .mdb files: the
// dry run must leave every byte as it was and report what the real run then does; an undo must
// give back the tables and the bitmap tree of before the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/catalogue_backup.h"
#include "engine/catalogue_backup_undo.h"
#include "catalogue_db/jet_storage.h"
#include "engine/update_run.h"
#include "jet/create.h"
#include "jet/database.h"
#include "jet/table_writer.h"
#include "platform/file_system_wrapper.h"
#include "platform/host_path.h"
#include "player/preview_pool.h"
#include "testing/platform/fault_file_system.h"
#include "tests/common/files.h"
#include "tests/engine/run_support.h"
#include "tools/mdbtool/commands.h"

namespace engine {
namespace {

using ::testing::HasSubstr;
using testing_support::FakePlayer;
using testing_support::RecordingPrompt;
using testing_support::RecordingSink;
using testing_support::Snapshot;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Rows are numbered in the order given, from 1: {old1, keep, old2} get the IDs 1, 2 and 3. The
// expected keys in the tests below count on this, so adding or reordering rows changes them.
void WriteCatalogue(const std::string& path, const std::vector<std::pair<const char*, const char*>>& rows,
                    bool primary_key = true) {
  using jet::ColumnType;
  auto db = jet::CreateDatabase(path);
  jet::TableSpec table_spec{"Zidle",
                      {{"ID", ColumnType::kLong, 0, 18, 0, true},
                       {"VYROBCE", ColumnType::kText, 50},
                       {"SOUBOR", ColumnType::kText, 100},
                       {"SIRKA", ColumnType::kLong},
                       {"HLOUBKA", ColumnType::kLong},
                       {"VYSKA", ColumnType::kLong}},
                      {{"VYROBCE", {{"VYROBCE"}}}}};
  // Goes in front of the VYROBCE index. Without it the ID column is still there and still
  // numbered, but no index marks it as the key.
  if (primary_key) table_spec.indexes.insert(table_spec.indexes.begin(), {"PrimaryKey", {{"ID"}}, true});
  jet::CreateTable(*db, table_spec);
  auto table = db->OpenTable("Zidle");
  jet::TableWriter writer(*db, *table);
  for (const auto& [producer, file] : rows) {
    // The empty value leaves ID to be filled in by the writer. SIRKA, HLOUBKA and VYSKA are 1, 2
    // and 3 in each row, which the report of a row without a key shows again.
    writer.Append({jet::Value(), std::string(producer), std::string(file), int32_t{1}, int32_t{2}, int32_t{3}});
  }
  jet::SaveDatabase(*db, path);
}

// Runs the export command in this process and returns its text, so tables are compared by content
// and not by the bytes of the .mdb file. A failed export is noted with EXPECT, since ASSERT cannot
// be used in a function that returns a value.
std::string Export(const std::string& db) {
  std::ostringstream out, err;
  EXPECT_EQ(mdbtool::Run({"export", db, "Zidle"}, out, err), 0) << err.str();
  return out.str();
}

// A report without the members that differ between a dry run and the real run.
std::string WithoutTimes(std::string report) {
  // Blanks the value but keeps the member's name, so a report that lacks "started" or "ended"
  // still differs from one that has it.
  report = std::regex_replace(report, std::regex("\"(started|ended)\": \"[^\"]*\""), "\"$1\": \"\"");
  return std::regex_replace(report, std::regex("\"dry_run\": (true|false)"), "\"dry_run\": ?");
}

// A catalogue with something for every kind of change: rows to delete with previews in a folder
// that empties, rows to import (one into a folder whose preview exists, one failing, one without
// an object file), folder pictures to copy.
class CatalogueTest : public ::testing::Test {
 protected:
  // Leaves job.operation alone, so each test or derived fixture sets it. It may be called again in
  // one test once tmp has been emptied, as the test of the links does.
  void SetUp() override {
    UpdateJob& job = engine.job();
    job.app_exe_path = tmp / "app/VELORIN.exe";
    job.app_dir = tmp / "app/";
    job.data_file = tmp / "app/VELORIN/Data/Veru.mdb";
    job.new_db_path = tmp / "new.mdb";
    job.object_dir = tmp / "obj/";
    job.texture_dir = tmp / "tex";
    job.table_name = "Zidle";
    job.producer = "Acme";
    fs::create_directories(tmp.path() / "app/VELORIN/Data");
    WriteCatalogue(job.data_file, {{"Acme", "old1"}, {"Other", "keep"}, {"Acme", "old2"}});
    // One row per outcome: new1 has an object and an earlier preview, new2 has an object in a
    // folder without previews, broken has an object the player fails on, and nofile has no object
    // at all.
    WriteCatalogue(job.new_db_path, {{"Acme", "new1"}, {"Acme", "new2"}, {"Acme", "broken"}, {"Acme", "nofile"}});
    tmp.Write("obj/Set/new1.aco", "object 1");
    tmp.Write("obj/Set.dir", "folder picture");
    tmp.Write("obj/Other/new2.dat", "object 2");
    tmp.Write("obj/broken.aco", "broken");
    tmp.Write("app/VELORIN/bitmap/Acme/old1.bmp", "old preview 1");
    tmp.Write("app/VELORIN/bitmap/Acme/Sub/old2.bmp", "old preview 2");
    tmp.Write("app/VELORIN/bitmap/Acme/Sub.bmp", "sub picture");
    tmp.Write("app/VELORIN/bitmap/Set/new1.bmp", "preview made earlier");
    tmp.Write("app/VELORIN/bitmap/Set.bmp", "folder picture made earlier");
    // The one failure of a plain run: it puts a single line in the error log, while the missing
    // object of nofile is reported as a skipped row and not as an error.
    player.fail.insert("broken.aco");
  }

  UpdateRun& Run(const RunOptions& options) {
    run = std::make_unique<UpdateRun>(engine, player, sink, prompt);
    run->set_options(options);
    run->RunUpdate();
    return *run;
  }
  RunOptions Dry(const std::string& report) const { return {true, report, "", ""}; }
  RunOptions Real(const std::string& report, const std::string& backup = "") const { return {false, report, backup, backup}; }
  // The catalogue's own folder of backups below root.
  std::string Backups(const std::string& root) const {
    return CatalogueBackupFolder(platform::DefaultFileSystem(), root, engine.job().data_file);
  }
  std::string Undo(const std::string& root) const {
    return UndoLastRun(platform::DefaultFileSystem(), Backups(root), engine.job().data_file);
  }

  // The catalogue lives in tmp; reports and backups normally go to out, so that writing them does
  // not show up when two snapshots of tmp are compared.
  TempDir tmp, out;
  UpdateEngine engine{platform::DefaultFileSystem(), platform::PathMapper()};
  FakePlayer player{platform::DefaultFileSystem()};
  RecordingSink sink;
  RecordingPrompt prompt;
  // Declared last and so destroyed first, while the engine, player, sink and prompt it was built
  // on still exist.
  std::unique_ptr<UpdateRun> run;
};

// Runs each of its tests once per operation. The parameter is stored after the base SetUp has
// filled in the rest of the job.
class DryRunTest : public CatalogueTest, public ::testing::WithParamInterface<uint8_t> {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    engine.job().operation = GetParam();
  }
};

// The dry run must come first: both runs then start from the same catalogue, so apart from times
// and the flag their reports have to be equal, down to the IDs of rows the dry run never stored.
TEST_P(DryRunTest, ChangesNothingAndReportsWhatTheRealRunThenDoes) {
  const auto before = Snapshot(tmp.path());
  Run(Dry(out / "dry.json"));
  EXPECT_EQ(run->ending(), RunEnding::kFinished);
  EXPECT_EQ(Snapshot(tmp.path()), before) << "a dry run changes no byte of the catalogue";
  EXPECT_TRUE(prompt.questions.empty()) << "a dry run does not offer to save the error log";
  // The line for broken.aco: a dry run asks the player too and meets the same failure.
  EXPECT_EQ(engine.error_log().size(), 1u);

  Run(Real(out / "real.json"));
  EXPECT_NE(Snapshot(tmp.path()), before);
  // The prompt was not cleared in between, so this one question comes from the real run.
  EXPECT_EQ(prompt.questions.size(), 1u);
  const std::string dry = testing_support::ReadFileBytes(out / "dry.json"), real = testing_support::ReadFileBytes(out / "real.json");
  EXPECT_EQ(WithoutTimes(dry), WithoutTimes(real));
  EXPECT_THAT(dry, HasSubstr("\"dry_run\": true"));
  EXPECT_THAT(real, HasSubstr("\"dry_run\": false"));

  // What the real run did is in its report.
  EXPECT_THAT(real, HasSubstr("\"exit_code\": 4"));
  EXPECT_THAT(real, HasSubstr("\"rows_skipped_no_object\": [\n    \"nofile\"\n  ]"));
  EXPECT_THAT(real, HasSubstr("\"SOUBOR\": \"broken\",\n      \"error\": \"Při zpracování záznamu broken"));
  EXPECT_THAT(real, HasSubstr("\"to\": \"" + (tmp / "app/VELORIN/bitmap/Set.bmp") + "\""));
  EXPECT_THAT(real, HasSubstr("\"" + (tmp / "app/VELORIN/bitmap/Other/") + "\""));  // a folder created
  if (GetParam() == kUpdateProducer) {
    // old2 was written third, after old1 and keep, hence ID 3.
    EXPECT_THAT(real, HasSubstr("\"SOUBOR\": \"old2\",\n      \"key\": {\n        \"ID\": 3\n      }"));
    // Acme/ is looked at before Acme/Sub/ empties it, so it stays.
    EXPECT_THAT(real, HasSubstr("\"folders_removed\": [\n    \"" + (tmp / "app/VELORIN/bitmap/Acme/Sub/") + "\"\n  ]"));
    EXPECT_THAT(real, HasSubstr("\"" + (tmp / "app/VELORIN/bitmap/Acme/Sub.bmp") + "\""));
    // The table held IDs 1 to 3, so new1 becomes 4 and new2 becomes 5. Deleting 1 and 3 beforehand
    // does not free their numbers.
    EXPECT_THAT(real, HasSubstr("\"SOUBOR\": \"new2\",\n      \"key\": {\n        \"ID\": 5\n      }"));
  } else {
    EXPECT_THAT(real, HasSubstr("\"rows_deleted\": []"));
    // Nothing is deleted in this mode, yet the number is again 5, since new1 took 4.
    EXPECT_THAT(real, HasSubstr("\"SOUBOR\": \"new2\",\n      \"key\": {\n        \"ID\": 5\n      }"));
  }
}

// A link in the bitmap tree that leads out of it: the dry run refuses the preview through it as
// the real run does, and writes nothing where it leads.
TEST_P(DryRunTest, ALinkOutOfTheBitmapTreeIsRefusedAsInTheRealRun) {
  // The new preview of new2 belongs in bitmap/Other, as its object is obj/Other/new2.dat. With
  // that folder turned into a link, writing it would put a file in outside/.
  tmp.Write("outside/keep.txt", "nobody's file");
  fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "app/VELORIN/bitmap/Other");
  const auto before = Snapshot(tmp.path());
  Run(Dry(out / "dry.json"));
  EXPECT_EQ(Snapshot(tmp.path()), before);
  // Two lines: the failing broken.aco and the refused preview of new2. The real run below must log
  // the same number.
  EXPECT_EQ(engine.error_log().size(), 2u);
  Run(Real(out / "real.json"));
  EXPECT_EQ(engine.error_log().size(), 2u);
  const std::string dry = testing_support::ReadFileBytes(out / "dry.json"), real = testing_support::ReadFileBytes(out / "real.json");
  EXPECT_EQ(WithoutTimes(dry), WithoutTimes(real));
  EXPECT_THAT(real, HasSubstr("Nelze zapsat náhled " + (tmp / "app/VELORIN/bitmap/Other/new2.bmp")));
  // Just keep.txt is there, so the real run created nothing behind the link.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path() / "outside"), fs::directory_iterator()), 1);
}

// The removal's walk of the dry run's copy follows and refuses the links of the bitmap tree as
// the real run's walk of the tree does, and the dry run still changes nothing anywhere.
TEST_F(CatalogueTest, ADryRunMeetsTheLinksOfTheBitmapTreeAsTheRealRun) {
  // lay_out runs on a fresh catalogue from which Acme/old1.bmp has been taken away, so old1's
  // preview can be found only where the case puts it. The paths in deleted must stand in the
  // report's order: old1's before old2's, as the rows are, even where Sub2 then precedes Sub.
  struct Case {
    const char* name;
    std::function<void(TempDir&)> lay_out;  // given the catalogue's folder
    std::vector<std::string> deleted;  // the previews the real run deletes, below the bitmap tree
  } cases[] = {
      {"a link out of the tree holding a removed row's preview",
       [](TempDir& t) {
         // The picture bears the name of a removed row and is reachable below Acme, but it lies
         // outside the tree and must survive. Only old2's own preview goes.
         t.Write("outside/old1.bmp", "someone else's picture");
         fs::create_directory_symlink(t.path() / "outside", t.path() / "app/VELORIN/bitmap/Acme/Out");
       },
       {"Acme/Sub/old2.bmp"}},
      {"a link to a folder of the tree",
       [](TempDir& t) {
         // The target is inside the tree, so the link is followed, and the report names the file
         // by the way it was reached, Acme/Shared, not by its real folder.
         t.Write("app/VELORIN/bitmap/Shared/old1.bmp", "shared preview");
         fs::create_directory_symlink(t.path() / "app/VELORIN/bitmap/Shared", t.path() / "app/VELORIN/bitmap/Acme/Shared");
       },
       {"Acme/Shared/old1.bmp", "Acme/Sub/old2.bmp"}},
      {"the producer's folder is a link out of the tree",
       [](TempDir& t) {
         // Moves old2's preview out along with the folder, so both previews lie behind the link
         // and the list of deletions is empty.
         fs::rename(t.path() / "app/VELORIN/bitmap/Acme", t.path() / "outside");
         fs::create_directory_symlink(t.path() / "outside", t.path() / "app/VELORIN/bitmap/Acme");
         t.Write("outside/old1.bmp", "someone else's picture");
       },
       {}},
      {"a link that leads nowhere",
       [](TempDir& t) {
         // The dangling link must not end the walk: the previews in the other two folders are
         // still found and deleted.
         t.Write("app/VELORIN/bitmap/Acme/Sub2/old1.bmp", "old preview 1");
         fs::create_directory_symlink(t.path() / "nowhere", t.path() / "app/VELORIN/bitmap/Acme/Gone");
       },
       {"Acme/Sub2/old1.bmp", "Acme/Sub/old2.bmp"}},
  };
  engine.job().operation = kUpdateProducer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, its links included; remove_all removes a link itself and
    // not what it points to. SetUp then needs the folder to exist again.
    fs::remove_all(tmp.path());
    fs::create_directories(tmp.path());
    SetUp();
    fs::remove(tmp.path() / "app/VELORIN/bitmap/Acme/old1.bmp");
    c.lay_out(tmp);
    const auto before = Snapshot(tmp.path());
    Run(Dry(out / "dry.json"));
    EXPECT_EQ(run->ending(), RunEnding::kFinished);
    EXPECT_EQ(Snapshot(tmp.path()), before);
    Run(Real(out / "real.json"));
    const std::string dry = testing_support::ReadFileBytes(out / "dry.json"), real = testing_support::ReadFileBytes(out / "real.json");
    EXPECT_EQ(WithoutTimes(dry), WithoutTimes(real));
    std::string deleted;
    // Builds the list as the report lays it out: a line break before the first path, a comma and a
    // line break before each later one. With no paths the text stays empty and the check below
    // looks for "[]".
    for (const std::string& d : c.deleted) deleted += (deleted.empty() ? "\n    \"" : ",\n    \"") + (tmp / "app/VELORIN/bitmap/") + d + "\"";
    EXPECT_THAT(real, HasSubstr("\"previews_deleted\": [" + deleted + (deleted.empty() ? "]" : "\n  ]")));
    // The first and third cases put a picture there; the other two have no such file.
    if (fs::exists(tmp.path() / "outside/old1.bmp")) {
      EXPECT_EQ(testing_support::ReadFileBytes(tmp / "outside/old1.bmp"), "someone else's picture");
    }
  }
}

TEST_P(DryRunTest, UndoGivesBackTheTablesAndTheBitmapTree) {
  const std::string tables = Export(engine.job().data_file);
  const auto bitmaps = Snapshot(tmp.path() / "app/VELORIN/bitmap");
  Run(Real("", out / "backups"));
  ASSERT_EQ(run->ending(), RunEnding::kFinished);
  ASSERT_NE(Snapshot(tmp.path() / "app/VELORIN/bitmap"), bitmaps);

  EXPECT_THAT(Undo(out / "backups"), HasSubstr("Vrácen běh"));
  EXPECT_EQ(Export(engine.job().data_file), tables);
  EXPECT_EQ(Snapshot(tmp.path() / "app/VELORIN/bitmap"), bitmaps);

  // Nothing is left to undo; the refusal changes nothing.
  const auto restored = Snapshot(tmp.path());
  EXPECT_THROW(
      {
        try {
          Undo(out / "backups");
        } catch (const BackupError& e) {
          EXPECT_THAT(e.what(), HasSubstr("není žádná záloha"));
          throw;
        }
      },
      BackupError);
  EXPECT_EQ(Snapshot(tmp.path()), restored);
}

TEST_P(DryRunTest, UndoRefusesADatabaseChangedSinceTheRun) {
  Run(Real("", out / "backups"));
  Run(Real(""));  // a later run without a backup
  const auto later = Snapshot(tmp.path());
  try {
    Undo(out / "backups");
    ADD_FAILURE() << "the undo went ahead";
  } catch (const BackupError& e) {
    EXPECT_THAT(e.what(), HasSubstr("se od běhu zálohovaného"));
  }
  EXPECT_EQ(Snapshot(tmp.path()), later);
}

// Undo holds the writer's lock for its whole length and reads Access's lock file as the engine
// does: a stale Veru.ldb that nobody holds is no refusal, a held one is, and so is a writer that
// holds the database; nothing is changed by a refusal.
TEST_P(DryRunTest, UndoRefusesAHeldDatabaseOrLockFileAndNotAStaleOne) {
  Run(Real("", out / "backups"));
  const std::string ldb = tmp / "app/VELORIN/Data/Veru.ldb";
  std::ofstream(ldb) << std::string(64, '\0');
  const auto after_run = Snapshot(tmp.path());
  struct Holder {
    const char* name;
    std::function<std::function<void()>()> hold;  // takes the hold; returns what lets it go
  };
  const Holder holders[] = {
      {"Access holds its lock file",
       [&] {
         const int fd = open(ldb.c_str(), O_RDWR | O_CLOEXEC);
         struct flock fl {};
         fl.l_type = F_WRLCK;
         fl.l_whence = SEEK_SET;
         fl.l_start = 10;
         fl.l_len = 1;
         EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
         return std::function<void()>([fd] { close(fd); });
       }},
      {"a writer holds the database",
       [&] {
         auto writer = std::make_shared<std::unique_ptr<jet::Database>>(
             jet::Database::Open(engine.job().data_file, false));
         return std::function<void()>([writer] { writer->reset(); });
       }},
  };
  for (const Holder& h : holders) {
    SCOPED_TRACE(h.name);
    const std::function<void()> release = h.hold();
    try {
      Undo(out / "backups");
      ADD_FAILURE() << "the undo went ahead";
    } catch (const BackupError& e) {
      EXPECT_THAT(e.what(), HasSubstr("nic nebylo změněno"));
    }
    release();
    EXPECT_EQ(Snapshot(tmp.path()), after_run);
  }
  EXPECT_THAT(Undo(out / "backups"), HasSubstr("Vrácen běh"))
      << "beside a stale lock file";
}

// A file system on which the catalogue cannot be written, that notes every attempt to open it
// for writing or to make anything beside it (a journal).
class ReadOnlyCatalogue : public platform::FileSystemWrapper {
 public:
  explicit ReadOnlyCatalogue(std::string database)
      : FileSystemWrapper(platform::DefaultFileSystem()), database_(std::move(database)) {}
  std::unique_ptr<platform::RandomAccessFile> OpenFile(const std::string& path, platform::OpenMode mode) override {
    Refuse(path, mode != platform::OpenMode::kRead);
    return FileSystemWrapper::OpenFile(path, mode);
  }
  std::unique_ptr<platform::RandomAccessFile> OpenExact(const std::string& path, platform::OpenMode mode) override {
    Refuse(path, mode != platform::OpenMode::kRead);
    return FileSystemWrapper::OpenExact(path, mode);
  }
  std::unique_ptr<platform::RandomAccessFile> CreateExclusive(const std::string& path, uint32_t mode) override {
    Refuse(path, true);
    return FileSystemWrapper::CreateExclusive(path, mode);
  }
  std::vector<std::string> attempts;

 private:
  void Refuse(const std::string& path, bool writing) {
    if (!writing || fs::path(path).parent_path() != fs::path(database_).parent_path()) return;
    attempts.push_back(path);
    throw platform::FsError::FromErrno(EACCES, path);
  }
  std::string database_;
};

// A dry run reads the catalogue with a reader's lock and keeps its changes in memory: nothing is
// ever opened for writing or made beside the database, so a read-only catalogue can be dry-run,
// and its bytes and time stay as they were.
TEST_P(DryRunTest, NeverOpensTheCatalogueForWriting) {
  ReadOnlyCatalogue watch(engine.job().data_file);
  UpdateEngine watched{watch, platform::PathMapper()};
  watched.job() = engine.job();
  const auto before = Snapshot(tmp.path());
  const auto mtime = fs::last_write_time(engine.job().data_file);
  UpdateRun dry(watched, player, sink, prompt);
  dry.set_options(Dry(out / "dry.json"));
  dry.RunUpdate();
  EXPECT_EQ(dry.ending(), RunEnding::kFinished) << ::testing::PrintToString(prompt.messages);
  EXPECT_THAT(watch.attempts, ::testing::IsEmpty());
  EXPECT_EQ(watched.counts().imported, 2) << "the dry run did the run's work";
  EXPECT_EQ(Snapshot(tmp.path()), before);
  EXPECT_EQ(fs::last_write_time(engine.job().data_file), mtime);
}

// The work of PoolPlayer's workers (this test program started again): a preview whose bitmap
// is the object's path.
const player::WorkModeOf kPathPreviews("dry-run-path-previews",
                                       [](std::chrono::milliseconds) -> player::PreviewPool::Work {
                                         return [](const std::string& path) {
                                           if (platform::NameOf(path) == "broken.aco") {
                                             throw player::PlayerError("objekt nelze načíst: " + path);
                                           }
                                           player::Preview p;
                                           p.bmp = "BMP:" + path;
                                           return p;
                                         };
                                       });

// Workers that hand each preview back in memory (the pool given no folder for its pictures, as
// when the run's folder cannot be made) or leave it in a file of the run's folder.
class PoolPlayer : public FakePlayer {
 public:
  PoolPlayer(bool in_memory) : FakePlayer(platform::DefaultFileSystem()), in_memory_(in_memory) {}
  std::unique_ptr<player::PreviewPool> MakePool(unsigned, const std::string& picture_dir) override {
    return player::PreviewPool::Serving("dry-run-path-previews",
                                        {.workers = 1, .picture_dir = in_memory_ ? std::string() : picture_dir});
  }

 private:
  bool in_memory_;
};

// A file system on which no file can be moved (as when the run's folder lies on another device):
// a worker's picture is then read and written at its place instead.
class NoMoves : public platform::FileSystemWrapper {
 public:
  NoMoves() : FileSystemWrapper(platform::DefaultFileSystem()) {}
  void MoveFile(const std::string& from, const std::string& to) override {
    ++refused;
    throw platform::FsError::FromErrno(EXDEV, from + " -> " + to);
  }
  int refused = 0;
};

// However a preview reaches its place (written from memory, or written whole after its move
// failed), a dry run writes it into its own folder, never into the bitmap tree, and reports it as
// the real run does.
TEST_P(DryRunTest, PreviewsWrittenInsteadOfMovedNeverReachTheTree) {
  for (const bool in_memory : {true, false}) {
    SCOPED_TRACE(in_memory ? "in memory" : "move fails");
    NoMoves no_moves;
    platform::FileSystem& fs = in_memory ? platform::DefaultFileSystem() : no_moves;
    PoolPlayer pool_player(in_memory);
    const auto before = Snapshot(tmp.path());
    UpdateEngine dry_engine{fs, platform::PathMapper()};
    dry_engine.job() = engine.job();
    UpdateRun dry(dry_engine, pool_player, sink, prompt);
    dry.set_options(Dry(out / "dry.json"));
    dry.set_workers(1);
    dry.RunUpdate();
    EXPECT_EQ(dry.ending(), RunEnding::kFinished);
    EXPECT_EQ(dry_engine.counts().previews, 2);
    if (!in_memory) {
      EXPECT_GE(no_moves.refused, 2);
    }
    EXPECT_EQ(Snapshot(tmp.path()), before);
    const std::string report = testing_support::ReadFileBytes(out / "dry.json");
    EXPECT_THAT(report, HasSubstr("\"" + (tmp / "app/VELORIN/bitmap/Set/new1.bmp") + "\""));
    EXPECT_THAT(report, HasSubstr("\"" + (tmp / "app/VELORIN/bitmap/Other/new2.bmp") + "\""));
  }
}

// The names become part of the test names, where GoogleTest wants them unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Modes, DryRunTest, ::testing::Values(kNewProducer, kUpdateProducer),
                         [](const ::testing::TestParamInfo<uint8_t>& p) { return p.param == kUpdateProducer ? "Update" : "New"; });

// Without a primary key the report names each row by all its values.
TEST_F(CatalogueTest, AReportNamesARowOfATableWithoutAPrimaryKeyByEveryColumn) {
  engine.job().operation = kUpdateProducer;
  // Replaces the database SetUp wrote with a single row and no primary key, so the row's key in
  // the report has to list all six columns.
  WriteCatalogue(engine.job().data_file, {{"Acme", "old1"}}, false);
  Run(Real(out / "real.json"));
  EXPECT_THAT(testing_support::ReadFileBytes(out / "real.json"),
              HasSubstr("\"rows_deleted\": [\n    {\n      \"SOUBOR\": \"old1\",\n      \"key\": {\n        \"ID\": 1,\n"
                        "        \"VYROBCE\": \"Acme\",\n        \"SOUBOR\": \"old1\",\n        \"SIRKA\": 1,\n"
                        "        \"HLOUBKA\": 2,\n        \"VYSKA\": 3\n      }\n    }\n  ]"));
}

using BackupTest = CatalogueTest;

// A file system on which no file gets a second name, as when the backups lie on another disk.
class NoSecondNames : public platform::FileSystemWrapper {
 public:
  NoSecondNames() : FileSystemWrapper(platform::DefaultFileSystem()) {}
  void LinkExact(const std::string&, const std::string& to) override { throw platform::FsError::FromErrno(EXDEV, to); }
};


TEST_F(BackupTest, EachUndoGoesBackOneRunAndFiveBackupsAreKept) {
  engine.job().operation = kUpdateProducer;
  std::vector<std::string> tables = {Export(engine.job().data_file)};  // before run i + 1
  for (int i = 0; i < 7; ++i) {
    Run(Real("", out / "backups"));
    tables.push_back(Export(engine.job().data_file));
  }
  size_t kept = 0;
  for (const auto& e : fs::directory_iterator(Backups(out / "backups"))) kept += e.is_directory();
  EXPECT_EQ(kept, static_cast<size_t>(kKeptBackups));
  // Each undo gives back the state before its run; the two oldest backups are gone, so five
  // undos reach the state after the second run, and a sixth has nothing left.
  for (int i = 7; i > 7 - kKeptBackups; --i) {
    Undo(out / "backups");
    EXPECT_EQ(Export(engine.job().data_file), tables[static_cast<size_t>(i - 1)]) << "undo of run " << i;
  }
  EXPECT_THROW(Undo(out / "backups"), BackupError);
}

// The ordinary update: the removal deletes a row's preview and the import draws the same row's
// preview again at the same place. What the backup keeps of that place is what the run found
// there, so the undo gives the old preview back instead of deleting the new one.
TEST_F(BackupTest, UndoGivesBackAPreviewTheRemovalDeletedAndTheImportWroteAgain) {
  engine.job().operation = kUpdateProducer;
  WriteCatalogue(engine.job().new_db_path, {{"Acme", "old1"}, {"Acme", "new1"}});
  tmp.Write("obj/Acme/old1.aco", "object old1 again");
  const std::string preview = tmp / "app/VELORIN/bitmap/Acme/old1.bmp";
  const auto before = Snapshot(tmp.path() / "app/VELORIN/bitmap");
  Run(Real("", out / "backups"));
  ASSERT_EQ(run->ending(), RunEnding::kFinished) << ::testing::PrintToString(prompt.messages);
  ASSERT_NE(testing_support::ReadFileBytes(preview), "old preview 1") << "the import drew it again";
  Undo(out / "backups");
  EXPECT_EQ(testing_support::ReadFileBytes(preview), "old preview 1");
  EXPECT_EQ(Snapshot(tmp.path() / "app/VELORIN/bitmap"), before);
}

// An undo stopped at each of its writes, renames and syncs, with what it had not synced lost as
// in a power cut: the next undo ends in the state before the run (the tables, every file of the
// bitmap tree and its folder), and nothing of either undo is left beside the catalogue.
class StoppedUndoTest : public CatalogueTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StoppedUndoTest, AnUndoStoppedAtAnyPointIsFinishedByTheNext) {
  NoSecondNames copies;  // files put back as copies, as from another disk
  platform::FileSystem& files = GetParam() ? platform::DefaultFileSystem() : copies;
  engine.job().operation = kUpdateProducer;
  const std::string tables = Export(engine.job().data_file);
  const auto bitmaps = Snapshot(tmp.path() / "app/VELORIN/bitmap");
  const auto data = Snapshot(tmp.path() / "app/VELORIN/Data");
  Run(Real("", out / "backups"));
  ASSERT_EQ(run->ending(), RunEnding::kFinished);
  // The state after the run, put back before each attempt.
  const fs::path kept = out.path() / "kept";
  const auto copy_all = [](const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  };
  copy_all(tmp.path() / "app", kept / "app");
  copy_all(out.path() / "backups", kept / "backups");
  int crashes = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("stopped at durable call " + std::to_string(n));
    copy_all(kept / "app", tmp.path() / "app");
    copy_all(kept / "backups", out.path() / "backups");
    platform::FaultInjectingFileSystem faulty(files);
    faulty.CrashAt(n);
    bool stopped = false;
    try {
      UndoLastRun(faulty, Backups(out / "backups"), engine.job().data_file);
    } catch (const std::exception&) {
      stopped = faulty.crashed();
      ASSERT_TRUE(stopped) << "the undo failed without a crash";
    }
    if (!stopped) break;
    ++crashes;
    faulty.DropUnsynced();
    // Runs refuse while the undo is unfinished; the next undo ends it.
    if (UnfinishedUndo(platform::DefaultFileSystem(), Backups(out / "backups"))) {
      run = std::make_unique<UpdateRun>(engine, player, sink, prompt);
      run->set_options(Real("", out / "backups"));
      run->RunUpdate();
      EXPECT_EQ(run->ending(), RunEnding::kSetupFailed);
    }
    try {
      EXPECT_THAT(UndoLastRun(files, Backups(out / "backups"), engine.job().data_file), HasSubstr("Vrácen běh"));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the next undo failed: " << e.what();
      break;
    }
    EXPECT_EQ(Export(engine.job().data_file), tables);
    EXPECT_TRUE(Snapshot(tmp.path() / "app/VELORIN/bitmap") == bitmaps);
    EXPECT_TRUE(Snapshot(tmp.path() / "app/VELORIN/Data") == data) << "no file of the undo beside the database";
    if (HasFailure()) break;
  }
  EXPECT_GT(crashes, 5);
}

INSTANTIATE_TEST_SUITE_P(PutBackAs, StoppedUndoTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "SecondNames" : "Copies"; });

// What lay at each place the run deleted or replaced comes back exactly: a link as a link to
// where it led, a file with its permission bits and DOS attributes; whether the backup kept a
// second name of each or, on another disk, a copy.
class ExactBackupTest : public CatalogueTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ExactBackupTest, UndoGivesBackLinksModesAndDosAttributesAsTheyWere) {
  NoSecondNames copies;
  platform::FileSystem& files = GetParam() ? platform::DefaultFileSystem() : copies;
  engine.job().operation = kUpdateProducer;
  const fs::path bitmap = tmp.path() / "app/VELORIN/bitmap";
  tmp.Write("outside.bmp", "someone else's picture");
  fs::remove(bitmap / "Set/new1.bmp");  // replaced by the import
  fs::create_symlink("../../../../outside.bmp", bitmap / "Set/new1.bmp");
  fs::remove(bitmap / "Acme/old1.bmp");  // deleted by the removal
  fs::create_symlink("Sub/old2.bmp", bitmap / "Acme/old1.bmp");
  const fs::path plain = bitmap / "Acme/Sub/old2.bmp";  // deleted by the removal
  ASSERT_EQ(chmod(plain.c_str(), 0640), 0);
  const std::string archive = "0x20";
  if (setxattr(plain.c_str(), "user.DOSATTRIB", archive.data(), archive.size(), 0) != 0) {
    GTEST_SKIP() << "no user extended attributes on this file system";
  }
  struct Entry {
    std::string link;  // its target, for a link
    unsigned mode = 0;
    std::string attributes, content;
    bool operator==(const Entry&) const = default;
  };
  const auto entry = [](const fs::path& path) {
    Entry e;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return e;
    if (S_ISLNK(st.st_mode)) {
      e.link = fs::read_symlink(path).string();
      return e;
    }
    e.mode = st.st_mode & 07777;
    char attr[64];
    const ssize_t n = lgetxattr(path.c_str(), "user.DOSATTRIB", attr, sizeof attr);
    if (n > 0) e.attributes.assign(attr, static_cast<size_t>(n));
    e.content = testing_support::ReadFileBytes(path);
    return e;
  };
  const std::vector<fs::path> places = {bitmap / "Set/new1.bmp", bitmap / "Acme/old1.bmp", plain};
  std::vector<Entry> before;
  for (const fs::path& p : places) before.push_back(entry(p));
  UpdateEngine on_files{files, platform::PathMapper()};
  on_files.job() = engine.job();
  UpdateRun real(on_files, player, sink, prompt);
  real.set_options(Real("", out / "backups"));
  real.RunUpdate();
  ASSERT_EQ(real.ending(), RunEnding::kFinished) << ::testing::PrintToString(prompt.messages);
  for (size_t i = 0; i < places.size(); ++i) ASSERT_FALSE(entry(places[i]) == before[i]) << places[i] << " was changed";
  UndoLastRun(files, Backups(out / "backups"), engine.job().data_file);
  for (size_t i = 0; i < places.size(); ++i) {
    const Entry now = entry(places[i]);
    EXPECT_EQ(now.link, before[i].link) << places[i];
    EXPECT_EQ(now.mode, before[i].mode) << places[i];
    EXPECT_EQ(now.attributes, before[i].attributes) << places[i];
    EXPECT_EQ(now.content, before[i].content) << places[i];
  }
  EXPECT_EQ(testing_support::ReadFileBytes(tmp / "outside.bmp"), "someone else's picture");
}

INSTANTIATE_TEST_SUITE_P(SavedAs, ExactBackupTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "SecondNames" : "Copies"; });

// The entries in which two snapshots differ, by name.
std::string Differing(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& [name, content] : a) {
    auto it = b.find(name);
    if (it == b.end()) out += "+" + name + " ";
    else if (it->second != content) out += "~" + name + " ";
  }
  for (const auto& [name, content] : b) {
    if (!a.count(name)) out += "-" + name + " ";
  }
  return out;
}

// A run killed at each write, rename and sync of its own, the database's and the backup's
// (within and between commit groups): the undo that follows gives back the tables and the bitmap
// tree as they were before the run, and leaves nothing beside the database. (What the system had
// not yet written stays, as after kill -9; the record is synced with the commits, not before
// every change.)
TEST_F(BackupTest, ARunStoppedAtAnyPointIsUndoneToTheStateBeforeIt) {
  engine.job().operation = kUpdateProducer;
  WriteCatalogue(engine.job().new_db_path, {{"Acme", "old1"}, {"Acme", "new1"}, {"Acme", "new2"}, {"Acme", "broken"}});
  tmp.Write("obj/Acme/old1.aco", "object old1 again");
  const std::string tables = Export(engine.job().data_file);
  const fs::path velorin = tmp.path() / "app/VELORIN";
  const auto bitmaps = Snapshot(velorin / "bitmap");
  const auto data = Snapshot(velorin / "Data");
  const fs::path kept = out.path() / "kept";
  fs::create_directories(kept);
  fs::copy(tmp.path() / "app", kept / "app", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  int stops = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("stopped at durable call " + std::to_string(n));
    fs::remove_all(tmp.path() / "app");
    fs::remove_all(out.path() / "backups");
    fs::copy(kept / "app", tmp.path() / "app", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    platform::FaultInjectingFileSystem faulty(platform::DefaultFileSystem());
    faulty.CrashAt(n);
    {
      UpdateEngine on_faulty{faulty, platform::PathMapper()};
      on_faulty.job() = engine.job();
      UpdateRun stopped(on_faulty, player, sink, prompt, catalogue_db::JetStorageOpener(faulty, {.changes = 2}));
      stopped.set_options(Real("", out / "backups"));
      try {
        stopped.RunUpdate();
      } catch (const std::exception&) {
      }
    }
    if (!faulty.crashed()) break;
    ++stops;
    try {
      Undo(out / "backups");
    } catch (const BackupError& e) {
      // Stopped before the backup was whole: the run had changed nothing.
      EXPECT_THAT(e.what(), HasSubstr("není žádná záloha"));
    }
    EXPECT_EQ(Export(engine.job().data_file), tables);
    EXPECT_EQ(Differing(Snapshot(velorin / "bitmap"), bitmaps), "");
    EXPECT_EQ(Differing(Snapshot(velorin / "Data"), data), "") << "nothing of the run or the undo beside the database";
    if (HasFailure()) break;
  }
  EXPECT_GT(stops, 10);
}

// A writer that comes while the undo puts the bitmap tree back, before the database goes back,
// waits and is refused, so nothing it would store is lost under the restored file; once the undo
// is done it stores as always.
TEST_F(BackupTest, AWriterDuringAnUndoIsRefusedAndOneAfterItStores) {
  engine.job().operation = kUpdateProducer;
  const std::string tables = Export(engine.job().data_file);
  Run(Real("", out / "backups"));
  struct WriterDuringReplacement : platform::FileSystemWrapper {
    explicit WriterDuringReplacement(std::string db) : FileSystemWrapper(platform::DefaultFileSystem()), db_(std::move(db)) {}
    void LinkExact(const std::string& from, const std::string& to) override {
      if (!tried) {
        tried = true;
        try {
          jet::Database::Open(db_, false, platform::DefaultFileSystem(), {.lock_wait_ms = 200});
        } catch (const jet::JetError& e) {
          refusal = e.what();
        }
      }
      FileSystemWrapper::LinkExact(from, to);
    }
    std::string db_, refusal;
    bool tried = false;
  } writer(engine.job().data_file);
  EXPECT_THAT(UndoLastRun(writer, Backups(out / "backups"), engine.job().data_file), HasSubstr("Vrácen běh"));
  ASSERT_TRUE(writer.tried) << "no file was put back";
  EXPECT_THAT(writer.refusal, HasSubstr("another program"));
  EXPECT_EQ(Export(engine.job().data_file), tables);
  {
    auto db = jet::Database::Open(engine.job().data_file, false);
    auto table = db->OpenTable("Zidle");
    jet::TableWriter(*db, *table).Append({jet::Value(), std::string("Later"), std::string("later1"), int32_t{1}, int32_t{2},
                                          int32_t{3}});
  }
  EXPECT_THAT(Export(engine.job().data_file), HasSubstr("later1"));
}

TEST_F(BackupTest, ADryRunLongerThanACommitGroupStillChangesNothing) {
  engine.job().operation = kUpdateProducer;
  // All 250 rows name new1, which has an object, so none is skipped and the run is long enough to
  // pass a commit between groups. Such a commit must not reach the catalogue in a dry run.
  std::vector<std::pair<const char*, const char*>> rows(250, {"Acme", "new1"});
  WriteCatalogue(engine.job().new_db_path, rows);
  const auto before = Snapshot(tmp.path());
  Run(Dry(out / "dry.json"));
  EXPECT_EQ(run->ending(), RunEnding::kFinished);
  EXPECT_EQ(Snapshot(tmp.path()), before);
  Run(Real(""));
  // Shows that the same rows do change the catalogue in a real run, so the equality above means
  // something.
  EXPECT_NE(Snapshot(tmp.path()), before);
}

TEST_F(BackupTest, ABackupFolderThatCannotBeWrittenStopsTheRunBeforeAnyChange) {
  engine.job().operation = kUpdateProducer;
  // A plain file stands where a parent folder is needed, so the backup folder below it cannot be
  // created.
  tmp.Write("not-a-folder", "");
  const auto before = Snapshot(tmp.path());
  Run(Real("", tmp / "not-a-folder/backups"));
  EXPECT_EQ(run->ending(), RunEnding::kSetupFailed);
  EXPECT_EQ(RunExitCode(run->ending(), run->error_lines()), 3);
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_THAT(prompt.messages[0], HasSubstr("Zálohu katalogu nelze vytvořit"));
  EXPECT_EQ(Snapshot(tmp.path()), before);
}

TEST_F(BackupTest, AReportInAMissingFolderStopsTheRunBeforeAnyChange) {
  engine.job().operation = kUpdateProducer;
  const auto before = Snapshot(tmp.path());
  // The folder is not created for the report: the snapshot of tmp, where it would appear, stays
  // the same. A report that cannot be written has to be found out before the first change.
  Run(Real(tmp / "missing/report.json"));
  EXPECT_EQ(run->ending(), RunEnding::kSetupFailed);
  EXPECT_EQ(Snapshot(tmp.path()), before);
}

TEST_F(BackupTest, ADamagedRecordOrSavedFileMakesUndoRefuseWithoutTouchingAnything) {
  engine.job().operation = kUpdateProducer;
  Run(Real("", out / "backups"));
  fs::path folder;
  for (const auto& e : fs::directory_iterator(Backups(out / "backups"))) folder = e.path();
  const auto write = [](const fs::path& path, const std::string& text) {
    fs::remove(path);  // a second name of the saved file must not be written through
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  };
  const std::string good = testing_support::ReadFileBytes(folder / "record");
  const fs::path saved_at = folder / SavedFileName(1);
  const std::string saved = testing_support::ReadFileBytes(saved_at);
  const fs::path copy_at = folder / kBackupDatabaseCopy;
  const std::string copy = testing_support::ReadFileBytes(copy_at);
  ASSERT_FALSE(saved.empty());
  struct Damage {
    const char* name;
    std::string record, saved_file, database_copy;
  } damages[] = {
      {"a path changed", std::regex_replace(good, std::regex("old1"), "oldX"), saved, copy},
      {"not a record", "something else\n", saved, copy},
      {"a saved file changed", good, saved + "x", copy},
      {"the database copy changed", good, saved, copy + "x"},
  };
  for (const Damage& d : damages) {
    write(folder / "record", d.record);
    write(saved_at, d.saved_file);
    write(copy_at, d.database_copy);
    const auto before = Snapshot(tmp.path());
    try {
      Undo(out / "backups");
      ADD_FAILURE() << d.name << ": the undo went ahead";
    } catch (const BackupError& e) {
      EXPECT_THAT(e.what(), HasSubstr("poškozená")) << d.name;
    }
    EXPECT_EQ(Snapshot(tmp.path()), before) << d.name;
  }
}

}  // namespace
}  // namespace engine
