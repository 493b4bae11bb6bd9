/*
 * Drives the import through a small test world: fake source and target tables, object files in a
 * temporary folder, and a player that records its calls. A source row of the wanted producer goes
 * from a search for its object file to loading, rendering the preview, measuring and scaling the
 * sizes, and last to a new row in the target. Tables, files and planned failures have to be set up
 * before the run starts. The tests then compare the target's rows, the error log, the progress
 * steps and the files on disk. A failure that belongs to one row becomes a log line, while a
 * failing disk leaves the run as an exception.
 */
#include "engine/catalogue_import.h"

#include <cmath>
#include <filesystem>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jet/error.h"
#include "platform/file_system_wrapper.h"
#include "tests/engine/run_support.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testing_support::RunWorld;
using testing_support::Snapshot;

// The factor is 1000 and exact halves go to the even neighbour: 0.0625 gives 62.5 and so 62,
// 0.1875 gives 187.5 and so 188. 0.0125f is stored slightly above 0.0125, so its product lies just
// over 12.5 and becomes 13; a product rounded to float first would be exactly 12.5 and give 12.
TEST(ImportTest, SizesAreScaledFromTheFloatTiesToEven) {
  struct Case {
    float x;
    int64_t expected;
  } cases[] = {{0.5f, 500},        {1.0f, 1000},  {0.0625f, 62},  {0.1875f, 188}, {0.0125f, 13},
               {-0.0625f, -62},    {0.0f, 0},     {2.5e-4f, 0},   {1234.5678f, 1234568}};
  for (const Case& c : cases) EXPECT_EQ(ScaledExtent(c.x), c.expected) << c.x;
  EXPECT_THROW(ScaledExtent(std::numeric_limits<float>::quiet_NaN()), std::runtime_error);
  EXPECT_THROW(ScaledExtent(std::numeric_limits<float>::infinity()), std::runtime_error);
  // This value is finite, but a thousand times it is far beyond int64_t, so a check for NaN and
  // infinity alone would not be enough.
  EXPECT_THROW(ScaledExtent(std::numeric_limits<float>::max()), std::runtime_error);
}

TEST(ImportTest, ImportsTheProducersRowsWhoseObjectIsFound) {
  RunWorld w;
  auto& target = w.Target();
  RunWorld::AddRow(target, std::string("Other"), std::string("old"), 1);
  // The numbers 7 to 12 given to the source rows below must not show up in the target, which
  // continues from 4.
  target.next_autonumber = 4;
  auto& source = w.Source();
  RunWorld::AddRow(source, std::string("Acme"), std::string("Model 1"), 7);
  // The producer is compared without regard to case, so Acme, acme and ACME all match, and each
  // imported row keeps its own spelling.
  RunWorld::AddRow(source, std::string("acme"), std::string("onlydat"), 8);
  RunWorld::AddRow(source, std::string("ACME"), std::string("missing"), 9);
  RunWorld::AddRow(source, std::string("Other"), std::string("Model 1"), 10);
  // The dot belongs to the name. The extension has to be appended, giving a.b.aco and a.b.bmp;
  // replacing what follows the last dot would look for a.aco.
  RunWorld::AddRow(source, std::string("Acme"), std::string("a.b"), 11);
  RunWorld::AddRow(source, jet::Value(), std::string("Model 1"), 12);
  const std::string model = w.Object("Stoves/Model 1.aco");
  w.Object("onlydat.dat");
  const std::string ab = w.Object("A/a.b.aco");
  // Both kinds of object file exist for this name, and the .aco one must win. The row onlydat
  // shows that .dat is used when it is alone.
  w.Object("A/a.b.dat");
  w.player.extents["a.b.aco"] = {0.1875f, 0.0125f, 1.0f};

  EXPECT_EQ(w.Run().ending(), RunEnding::kFinished);

  // New rows get the target's next numbers; the sizes replace what the source had.
  EXPECT_THAT(RunWorld::Rows(target), ElementsAre("1/Other/old/null/null/null", "4/Acme/Model 1/500/1000/62",
                                                  "5/acme/onlydat/500/1000/62", "6/Acme/a.b/188/13/1000"));
  EXPECT_EQ(target.LiveRows()[1][6], jet::Value(jet::Money{125000}));  // other columns copied
  // Each imported row makes three calls in a fixed order: load, render, extents. Three imported
  // rows give nine calls, so the third row's load is at index 6. The row without an object file
  // never reaches the player.
  EXPECT_EQ(w.player.calls[0], "load " + model);
  EXPECT_EQ(w.player.calls[1], "render 2 0 64 64 " + w.Bitmap("Stoves/Model 1.bmp"));
  EXPECT_EQ(w.player.calls[2], "extents 0");
  EXPECT_EQ(w.player.calls.size(), 9u);
  EXPECT_EQ(w.player.calls[6], "load " + ab);
  const auto bitmaps = Snapshot(w.tmp.path() / "app/VELORIN/bitmap");
  EXPECT_EQ(bitmaps.at("Stoves/Model 1.bmp"), "BMP:" + model);
  EXPECT_TRUE(bitmaps.count("onlydat.bmp"));
  EXPECT_TRUE(bitmaps.count("A/a.b.bmp"));
  // Every matching row steps the bar, the one without an object file too.
  EXPECT_TRUE(w.sink.Has("reset 4"));
  EXPECT_EQ(w.sink.steps, 4);
  EXPECT_TRUE(w.engine.error_log().empty());
  EXPECT_TRUE(w.prompt.questions.empty());
  // The list starts with the object root, and A comes before Stoves although Stoves was created
  // first. Each entry ends with a slash.
  EXPECT_THAT(w.engine.dir_list().items(), ElementsAre(w.tmp / "obj/", w.tmp / "obj/A/", w.tmp / "obj/Stoves/"));
}

// A null producer counts as a match for the empty one but is copied as null, not turned into an
// empty string. The Acme row stays out even though its object file exists.
TEST(ImportTest, EmptyProducerMatchesEmptyAndNullProducers) {
  RunWorld w;
  w.engine.job().producer = "";
  auto& target = w.Target();
  auto& source = w.Source();
  RunWorld::AddRow(source, std::string(""), std::string("e"));
  RunWorld::AddRow(source, jet::Value(), std::string("n"));
  RunWorld::AddRow(source, std::string("Acme"), std::string("a"));
  RunWorld::AddRow(source, std::string(""), jet::Value());  // searches ".aco", which is hidden
  for (const char* f : {"e.aco", "n.aco", "a.aco"}) w.Object(f);
  w.Run();
  EXPECT_THAT(RunWorld::Rows(target), ElementsAre("1//e/500/1000/62", "2/null/n/500/1000/62"));
  EXPECT_TRUE(w.engine.error_log().empty());
}

TEST(ImportTest, FailedRowsAreLoggedLeaveNothingAndLaterRowsGoOn) {
  RunWorld w;
  auto& target = w.Target();
  auto& source = w.Source();
  // Each failing name stands between or before good ones, so a failure that ended the run or
  // spoiled the next row would show in the result.
  for (const char* f : {"good1", "broken", "good2", "dup", "good3", "nan", "huge", "good4"}) {
    RunWorld::AddRow(source, std::string("Acme"), std::string(f));
    w.Object(std::string("Set/") + f + ".aco");
  }
  w.player.fail.insert("broken.aco");
  w.player.extents["nan"] = {};
  // One bad size is enough to fail the row, even though the other two are valid.
  w.player.extents["nan.aco"] = {0.5f, std::numeric_limits<float>::quiet_NaN(), 1.0f};
  w.player.extents["huge.aco"] = {0.5f, 1.0f, 3.0e6f};  // 3,000,000,000 does not fit a LONG column
  // Stands in for a unique index: the fake target calls this with the complete row, and the
  // exception takes the place of the insert. Only the row named dup is refused.
  target.check_insert = [&target](const std::vector<jet::Value>& row) {
    if (row[static_cast<size_t>(target.ColumnIndex("SOUBOR"))] == jet::Value(std::string("dup"))) {
      throw jet::JetError(jet::ErrorKind::kDuplicateKey, "duplicate key in index 'SOUBOR'",
                          {.table = "Zidle", .column = "SOUBOR"});
    }
  };

  w.Run();

  // The numbers run from 1 to 4 without a gap, so a failed row uses up no number of the target.
  EXPECT_THAT(RunWorld::Rows(target), ElementsAre("1/Acme/good1/500/1000/62", "2/Acme/good2/500/1000/62",
                                                  "3/Acme/good3/500/1000/62", "4/Acme/good4/500/1000/62"));
  const auto& lines = w.engine.error_log().lines();
  ASSERT_EQ(lines.size(), 4u);
  // The / binds tighter than the +, so the path is built first and then joined to the text.
  EXPECT_EQ(lines[0], "Při zpracování záznamu broken došlo k chybě: objekt nelze načíst: " + w.tmp / "obj/Set/broken.aco");
  // The logged text is built from the error's kind, table and column. The English text passed to
  // JetError does not appear in it.
  EXPECT_EQ(lines[1], "Při zpracování záznamu dup došlo k chybě: v tabulce 'Zidle' už je záznam se stejným klíčem (SOUBOR)");
  EXPECT_THAT(lines[2], ::testing::StartsWith("Při zpracování záznamu nan došlo k chybě: rozměr objektu "));
  // 3.0e6 times 1000 still fits the int64_t that ScaledExtent returns, so this row fails later,
  // when the value is put into the 32-bit column, whose limit is 2147483647.
  EXPECT_EQ(lines[3], "Při zpracování záznamu huge došlo k chybě: Pole 'VYSKA' (LONG): hodnota 3000000000 se do něj nevejde");
  EXPECT_EQ(w.sink.steps, 8);
}

// The missing column is noticed per row and only once an object was found. That is why nofile
// leaves no line, while a and b each leave one.
TEST(ImportTest, ASourceLackingATargetColumnLogsEachRowWithAnObject) {
  RunWorld w;
  auto& target = w.Target();
  auto& source = w.Source("Zidle", /*with_price=*/false);
  RunWorld::AddRow(source, std::string("Acme"), std::string("a"));
  RunWorld::AddRow(source, std::string("Acme"), std::string("nofile"));
  RunWorld::AddRow(source, std::string("Acme"), std::string("b"));
  w.Object("a.aco");
  w.Object("b.dat");
  w.Run();
  EXPECT_TRUE(target.LiveRows().empty());
  EXPECT_THAT(w.engine.error_log().lines(),
              ElementsAre("Při zpracování záznamu a došlo k chybě: TableNewMDB: Pole 'CENA' nebylo nalezeno",
                          "Při zpracování záznamu b došlo k chybě: TableNewMDB: Pole 'CENA' nebylo nalezeno"));
}

TEST(ImportTest, NamesFromTheDatabaseAreNeitherPathsNorPatterns) {
  RunWorld w;
  auto& target = w.Target();
  auto& source = w.Source();
  // Files each unsafe name would reach if it were taken as a path or a pattern.
  w.tmp.Write("evil.aco", "outside");
  w.tmp.Write("app/VELORIN/bitmap/../evil.aco", "outside");
  w.Object("sub/x.aco");
  w.Object("c/d.aco");
  // The last name holds a zero byte, so its length is given; built from the literal alone it would
  // end after the x and be a valid name.
  const std::vector<std::string> names = {"../evil", "../../evil", "sub/x", "sub\\x", "c:d", "*", "?", "x*",
                                          "..", ".", std::string("x\0y", 3)};
  for (const std::string& n : names) RunWorld::AddRow(source, std::string("Acme"), n);
  RunWorld::AddRow(source, std::string("Acme"), std::string("x"));  // a safe name after them
  // Taken after the object files are written and before the run, so a difference later can only
  // come from the run.
  const auto before = Snapshot(w.tmp.path());

  w.Run();

  // Has to be an ASSERT, because the loop indexes the log by the position of each name.
  ASSERT_EQ(w.engine.error_log().size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& line = w.engine.error_log().lines()[i];
    // rfind with position 0 tests for a prefix. Only the common start of the message is fixed,
    // since the reason differs between the names.
    EXPECT_EQ(line.rfind("Při zpracování záznamu " + names[i] + " došlo k chybě: název souboru nesmí ", 0), 0u)
        << line;
  }
  EXPECT_THAT(RunWorld::Rows(target), ElementsAre("1/Acme/x/500/1000/62"));
  auto after = Snapshot(w.tmp.path());
  // The one valid row creates a folder and a preview. With these two entries taken out, the trees
  // must be equal, so a file written, changed or removed anywhere else in the temporary folder
  // fails the test.
  after.erase("app/VELORIN/bitmap/sub/");
  after.erase("app/VELORIN/bitmap/sub/x.bmp");
  EXPECT_EQ(after, before);
}

// A preview whose place lies through a link out of the bitmap tree is not written, nor its
// folders made: its row fails as one whose preview cannot be written, after the object is loaded.
TEST(ImportTest, APreviewPlaceOutsideTheBitmapTreeFailsItsRow) {
  RunWorld w;
  auto& target = w.Target();
  auto& source = w.Source();
  const std::string out = w.Object("Ven/Sada/out.aco");
  const std::string in = w.Object("Set/in.aco");
  RunWorld::AddRow(source, std::string("Acme"), std::string("out"));
  RunWorld::AddRow(source, std::string("Acme"), std::string("in"));
  std::filesystem::create_directories(w.tmp.path() / "outside");
  // Only the first folder of the preview's place is a link, and Sada does not exist behind it. The
  // place must therefore be resolved through its existing part, with the missing rest appended.
  std::filesystem::create_directory_symlink(w.tmp.path() / "outside", w.Bitmap("Ven"));

  w.Run();

  EXPECT_THAT(RunWorld::Rows(target), ElementsAre("1/Acme/in/500/1000/62"));
  EXPECT_THAT(w.engine.error_log().lines(),
              ElementsAre("Při zpracování záznamu out došlo k chybě: Nelze zapsat náhled " + w.Bitmap("Ven/Sada/out.bmp") +
                          ": místo leží mimo složku " + w.Bitmap("") + " (vede do " +
                          std::filesystem::canonical(w.tmp.path()).string() + "/outside/Sada/)"));
  // The full list of calls shows that the refused row was loaded but never rendered or measured.
  EXPECT_THAT(w.player.calls,
              ElementsAre("load " + out, "load " + in, "render 2 0 64 64 " + w.Bitmap("Set/in.bmp"), "extents 0"));
  EXPECT_TRUE(std::filesystem::is_empty(w.tmp.path() / "outside"));
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// Fails every attempt to make a folder below one place, with one errno.
class FolderRefusingFileSystem : public platform::FileSystemWrapper {
 public:
  explicit FolderRefusingFileSystem(int err) : FileSystemWrapper(platform::DefaultFileSystem()), err_(err) {}
  // Set after construction because the world needs the file system first, and the folder's path is
  // known only once the world exists.
  void Refuse(const std::string& below) { below_ = below; }
  void CreateDirs(const std::string& path) override {
    // The check for an empty place is needed: every path starts with an empty string, so without
    // it all folders would be refused while the world is being set up.
    if (!below_.empty() && path.starts_with(below_)) throw platform::FsError::FromErrno(err_, path);
    FileSystemWrapper::CreateDirs(path);
  }

 private:
  std::string below_;
  int err_;
};

// A preview folder that cannot be made fails its row with the reason; a medium that fails
// (no space, a quota, a read-only file system, an I/O error) stops the run at the first row with
// one message instead of an error line for every row left.
TEST(ImportTest, APreviewFolderThatCannotBeMadeFailsItsRowAndAFailingMediumStopsTheRun) {
  struct Case {
    int err;
    bool stops;
    const char* reason;
  };
  const Case cases[] = {
      {EACCES, false, "přístup odepřen"},
      {ENOSPC, true, "na disku není místo"},
      {EDQUOT, true, "byla překročena kvóta disku"},
      {EROFS, true, "svazek je jen pro čtení"},
      {EIO, true, "chyba čtení nebo zápisu na disku"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Declared before the world that uses it, so it is destroyed after it.
    FolderRefusingFileSystem fs(c.err);
    auto w = std::make_unique<RunWorld>(fs);
    const std::string folder = w->tmp / "app/VELORIN/bitmap/Set";
    fs.Refuse(folder);
    w->Target();
    for (const char* name : {"a", "b", "c"}) {
      RunWorld::AddRow(w->Source(), std::string("Acme"), std::string(name));
      w->Object(std::string("Set/") + name + ".aco");
    }
    // This object lies in the root, so its preview needs no refused folder. With EACCES it is the
    // one row imported; with a failing medium the run has already stopped at a and never gets
    // here.
    RunWorld::AddRow(w->Source(), std::string("Acme"), std::string("top"));
    w->Object("top.aco");
    std::string stopped;
    try {
      w->Run();
    } catch (const std::exception& e) {
      stopped = e.what();
    }
    if (c.stops) {
      EXPECT_NE(stopped.find(std::string("Nelze vytvořit složku ") + folder + ": " + c.reason), std::string::npos) << stopped;
      // The text after << is evaluated only when the check fails, so front() is not called on an
      // empty log.
      EXPECT_TRUE(w->engine.error_log().empty()) << w->engine.error_log().lines().front();
      EXPECT_EQ(w->engine.counts().imported, 0);
      continue;
    }
    EXPECT_EQ(stopped, "");
    ASSERT_EQ(w->engine.error_log().size(), 3u);
    EXPECT_EQ(w->engine.error_log().lines().front(),
              "Při zpracování záznamu a došlo k chybě: Nelze vytvořit složku " + folder + ": " + c.reason);
    EXPECT_EQ(w->engine.counts().imported, 1);
  }
}

}  // namespace
}  // namespace engine
