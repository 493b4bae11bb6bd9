/*
 * Runs the removal of a producer's old rows against an in-memory target table and real files in a
 * temporary folder. For a matching row the removal looks for a preview below the bitmap root,
 * deletes it and deletes the row; folders noted on the engine's directory list are then dropped if
 * they are empty, together with their pictures. The tests judge the outcome by the rows left, a
 * snapshot of the tree, the error log and the recorded progress. The last one repeats a generated
 * removal with and without a tree index and demands equal results.
 */
#include "engine/producer_removal.h"

#include <cerrno>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue_db/connection_string.h"
#include "engine/bitmap_tree.h"
#include "testing/platform/fault_file_system.h"
#include "tests/engine/run_support.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
using testing_support::RunWorld;
using testing_support::Snapshot;

// Runs the removal phase alone on the world's target table.
void Remove(RunWorld& w, bool index_tree = true) {
  // Table, database path and bitmap root are all read from the job here, so a test must change the
  // job before calling this. The data file is also the key under which Target() keeps its
  // in-memory table, which is how the removal sees the rows a test added.
  catalogue_db::CatalogueDb db("ADOConnectionOldMDB", w.catalogue.Opener(), platform::PathMapper());
  db.SetConnectionString(catalogue_db::BuildConnectionString(w.engine.job().data_file));
  catalogue_db::CatalogueTable table("TableOldMDB", db);
  table.Open(w.engine.job().table_name);
  RemoveProducer(w.engine, table, BitmapRoot(w.engine.job()), w.sink, index_tree);
}

// A folder's picture lies beside it under the same name: the entry "A/" goes with "A.bmp". The two
// deletions do not depend on each other: A's picture goes although the folder cannot be removed,
// and B's folder goes although its picture is missing.
TEST(RemovalTest, EmptiedFoldersGoWithTheirPicturesAndFailuresAreLogged) {
  RunWorld w;
  const std::string bitmap = w.Bitmap("");
  w.tmp.Write("app/VELORIN/bitmap/A/.thumbs", "");  // hidden: counts as empty, but blocks removal
  w.tmp.Write("app/VELORIN/bitmap/A.bmp", "picture");
  std::filesystem::create_directories(w.Bitmap("B"));  // removed; it has no picture
  w.tmp.Write("app/VELORIN/bitmap/C/x.bmp", "");       // not empty: left alone
  w.tmp.Write("app/VELORIN/bitmap/C.bmp", "picture");
  for (const char* d : {"A/", "B/", "C/"}) w.engine.dir_list().Add(bitmap + d);

  RemoveEmptyDirs(w.engine);

  // The lines follow the order of the directory list. C/ adds none, because a folder that still
  // holds a visible file is not a failure.
  EXPECT_THAT(w.engine.error_log().lines(), ElementsAre("Nepodařilo se smazat adresář: " + bitmap + "A/",
                                                        "Nepodařilo se smazat soubor: " + bitmap + "B.bmp"));
  const auto left = Snapshot(bitmap);
  EXPECT_TRUE(left.count("A/.thumbs"));
  EXPECT_FALSE(left.count("A.bmp"));
  EXPECT_FALSE(left.count("B/"));
  EXPECT_TRUE(left.count("C/x.bmp"));
  EXPECT_TRUE(left.count("C.bmp"));
}

// Four of the five rows match "Acme". The row goes whatever becomes of its preview: found (1 and
// 5), missing (2) or refused for its file name (4).
TEST(RemovalTest, DeletesTheProducersRowsWithOrWithoutAPreview) {
  RunWorld w;
  auto& target = w.Target();
  RunWorld::AddRow(target, std::string("acme"), std::string("p1"), 1);
  RunWorld::AddRow(target, std::string("Acme"), std::string("nopreview"), 2);
  RunWorld::AddRow(target, std::string("Acmé"), std::string("p1"), 3);  // not the producer: only ASCII folds
  // Joined to the root unchecked, this name would give bitmap/Acme/../Other/keep.bmp, another
  // producer's preview. The name is refused and logged, yet the row is deleted.
  RunWorld::AddRow(target, std::string("ACME"), std::string("../Other/keep"), 4);
  RunWorld::AddRow(target, std::string("Acme"), std::string("p2"), 5);
  w.tmp.Write("app/VELORIN/bitmap/Acme/P/Q/p1.bmp", "");
  w.tmp.Write("app/VELORIN/bitmap/Acme/p2.bmp", "");
  w.tmp.Write("app/VELORIN/bitmap/Acme/extra.bmp", "");
  w.tmp.Write("app/VELORIN/bitmap/Other/keep.bmp", "");

  Remove(w);

  EXPECT_THAT(RunWorld::Rows(target), ElementsAre("3/Acmé/p1/null/null/null"));
  EXPECT_TRUE(w.sink.Has("status Probíhá update tabulky Zidle"));
  // The maximum and the steps must agree, so the row with the refused name counts too: rows 1, 2,
  // 4 and 5 make 4.
  EXPECT_TRUE(w.sink.Has("reset 4"));
  EXPECT_EQ(w.sink.steps, 4);
  EXPECT_TRUE(std::filesystem::exists(w.Bitmap("Other/keep.bmp")));
  // Q lost its preview and is removed; P then held only Q when it was examined, so it stays.
  EXPECT_FALSE(std::filesystem::exists(w.Bitmap("Acme/P/Q")));
  EXPECT_TRUE(std::filesystem::exists(w.Bitmap("Acme/P")));
  EXPECT_FALSE(std::filesystem::exists(w.Bitmap("Acme/p2.bmp")));
  EXPECT_THAT(w.engine.error_log().lines(),
              ElementsAre("Při zpracování záznamu ../Other/keep došlo k chybě: název souboru nesmí obsahovat znaky / "
                          "\\ : * ? ani znak NUL",
                          "Nepodařilo se smazat soubor: " + w.Bitmap("Acme/P/Q.bmp")));
}

// A null producer matches the empty one just as "" does, so rows 1 and 2 both go. e2 has no
// preview, and that alone writes nothing to the log.
TEST(RemovalTest, EmptyProducerSearchesTheWholeBitmapTree) {
  RunWorld w;
  w.engine.job().producer = "";
  auto& target = w.Target();
  RunWorld::AddRow(target, std::string(""), std::string("e1"), 1);
  RunWorld::AddRow(target, jet::Value(), std::string("e2"), 2);
  RunWorld::AddRow(target, std::string("Acme"), std::string("a"), 3);
  w.tmp.Write("app/VELORIN/bitmap/X/Y/e1.bmp", "");
  w.tmp.Write("app/VELORIN/bitmap/X/Y.bmp", "");
  w.tmp.Write("app/VELORIN/bitmap/X/a.bmp", "");

  Remove(w);

  // With no producer between them, the slash that ends the bitmap folder and the one that ends the
  // root stand side by side.
  EXPECT_EQ(BitmapRoot(w.engine.job()), w.Bitmap("") + "/");
  EXPECT_THAT(RunWorld::Rows(target), ElementsAre("3/Acme/a/null/null/null"));
  EXPECT_FALSE(std::filesystem::exists(w.Bitmap("X/Y")));
  EXPECT_FALSE(std::filesystem::exists(w.Bitmap("X/Y.bmp")));
  EXPECT_TRUE(w.engine.error_log().empty());
}

// From app/VELORIN/bitmap/ the producer "../.." leads to app/, where Veru.bmp matches the row's
// file name. The row is still deleted, and the log names it by its file.
TEST(RemovalTest, AProducerThatCouldLeaveTheBitmapTreeIsNotSearched) {
  RunWorld w;
  w.engine.job().producer = "../..";
  auto& target = w.Target();
  RunWorld::AddRow(target, std::string("../.."), std::string("Veru"), 1);
  RunWorld::AddRow(target, std::string("Acme"), std::string("a"), 2);
  w.tmp.Write("app/VELORIN/bitmap/Acme/a.bmp", "");
  w.tmp.Write("app/Veru.bmp", "outside the bitmap tree");
  const auto before = Snapshot(w.tmp.path());

  Remove(w);

  EXPECT_THAT(RunWorld::Rows(target), ElementsAre("2/Acme/a/null/null/null"));
  // The databases live in memory, so the deleted row does not show here: any difference would be a
  // file touched.
  EXPECT_EQ(Snapshot(w.tmp.path()), before);
  EXPECT_THAT(w.engine.error_log().lines(),
              ElementsAre("Při zpracování záznamu Veru došlo k chybě: název výrobce nesmí obsahovat znaky / \\ : * ? ani "
                          "znak NUL"));
}

// Unlike a folder or its picture, a preview that fails to delete leaves no log line, and its row
// is deleted all the same.
TEST(RemovalTest, APreviewThatCannotBeDeletedIsPassedOverSilently) {
  RunWorld world;
  platform::FaultInjectingFileSystem faulty(platform::DefaultFileSystem());
  faulty.FailNth(platform::FsOp::kDelete, 1, EACCES);
  // The removal deletes files through its engine, so a second engine on the failing file system
  // takes over the world's job. Remove() would use the world's own engine, which never meets the
  // fault.
  UpdateEngine engine(faulty, platform::PathMapper());
  engine.job() = world.engine.job();
  auto& target = world.Target();
  RunWorld::AddRow(target, std::string("Acme"), std::string("p"), 1);
  world.tmp.Write("app/VELORIN/bitmap/Acme/p.bmp", "");
  world.tmp.Write("app/VELORIN/bitmap/Acme/q.bmp", "");

  catalogue_db::CatalogueDb db("ADOConnectionOldMDB", world.catalogue.Opener(), platform::PathMapper());
  db.SetConnectionString(catalogue_db::BuildConnectionString(engine.job().data_file));
  catalogue_db::CatalogueTable table("TableOldMDB", db);
  table.Open("Zidle");
  RemoveProducer(engine, table, BitmapRoot(engine.job()), world.sink);

  EXPECT_TRUE(target.LiveRows().empty());
  EXPECT_TRUE(std::filesystem::exists(world.Bitmap("Acme/p.bmp")));
  EXPECT_TRUE(engine.error_log().empty());
}

// A generated bitmap tree with what makes searches differ (a name in several folders and depths
// and letter cases, hidden previews and folders, rows of one name several times, rows without a
// preview, an unusable name, a link to a folder in some): removing with the tree indexed once
// leaves what searching it row by row leaves.
TEST(RemovalTest, IndexingTheTreeOnceRemovesWhatSearchingItForEachRowRemoves) {
  struct Outcome {
    std::vector<std::string> rows, dirs, log;
    std::map<std::string, std::string> bitmaps;
    size_t before = 0;  // entries of the bitmap tree before
    int steps = 0;
  };
  // Both modes must start from the same world. The seed fixes every draw, and no expression draws
  // twice, so the order of draws is fixed as well; only the index_tree argument differs.
  const auto run = [](unsigned seed, bool index_tree) {
    RunWorld w;
    std::mt19937 random(seed);
    const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    const std::vector<std::string> folders = {"", "A/", "A/B/", "A/B/C/", "a/", "D/", "D/E/", "D/.skryte/", ".h/", "Ž/ž/"};
    for (int i = 0; i < 50; ++i) {
      const std::string name = "Model " + std::to_string(pick(20));
      const std::string folder = folders[pick(folders.size())];
      const std::string file = pick(4) == 0 ? name + ".BMP" : name + ".bmp";
      w.tmp.Write("app/VELORIN/bitmap/Acme/" + folder + (pick(8) == 0 ? "." : "") + file, folder + file);
    }
    for (const char* d : {"A.bmp", "A/B.bmp", "D.bmp", "Ž.bmp"}) w.tmp.Write(std::string("app/VELORIN/bitmap/Acme/") + d, d);
    // Empty from the start, so no deleted preview ever leads to these folders.
    std::filesystem::create_directories(w.Bitmap("Acme/F/G"));
    if (seed % 2 == 0) {
      // A link within the tree, and one out of it to previews that must stay.
      std::filesystem::create_directory_symlink(w.Bitmap("Acme/D"), w.Bitmap("Acme/link"));
      // Names inside the tree end at 19, so "Model 21" exists only behind the link, while "Model
      // 3" may exist on both sides.
      for (const char* f : {"outside/Model 21.bmp", "outside/Model 3.bmp"}) w.tmp.Write(f, f);
      std::filesystem::create_directory_symlink(w.tmp.path() / "outside", w.Bitmap("Acme/A/out"));
    }
    auto& target = w.Target();
    for (int i = 0; i < 40; ++i) {
      const size_t n = pick(24);  // names 20..23 have no preview
      const std::string name = (pick(5) == 0 ? "MODEL " : "Model ") + std::to_string(n);
      RunWorld::AddRow(target, std::string(pick(8) == 0 ? "Beta" : "acme"), name, i + 1);
    }
    // Uses the ID after the loop's 1 to 40. The "/" makes the name unusable, so each mode has to
    // log it.
    RunWorld::AddRow(target, std::string("Acme"), std::string("../Model 1"), 41);
    Outcome o;
    o.before = Snapshot(w.tmp.path() / "app/VELORIN/bitmap").size();
    Remove(w, index_tree);
    const std::string root = w.tmp.path().string();
    // Each run has a temporary folder of its own, so paths must lose that prefix before two runs
    // can be compared.
    const auto strip = [&root](std::string s) {
      for (size_t at; (at = s.find(root)) != std::string::npos;) s.replace(at, root.size(), "<tmp>");
      return s;
    };
    o.rows = RunWorld::Rows(target);
    for (const std::string& d : w.engine.dir_list()) o.dirs.push_back(strip(d));
    for (const std::string& l : w.engine.error_log().lines()) o.log.push_back(strip(l));
    o.bitmaps = Snapshot(w.tmp.path() / "app/VELORIN/bitmap");
    if (seed % 2 == 0) {
      // Snapshot does not descend into linked folders, so the files behind the link need this
      // check of their own.
      EXPECT_EQ(Snapshot(w.tmp.path() / "outside").size(), 2u);
    }
    o.steps = w.sink.steps;
    return o;
  };
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    const Outcome plain = run(seed, false), indexed = run(seed, true);
    // Rows, folders and log lines are compared as sequences: the index must also yield them in the
    // order of the plain search.
    EXPECT_EQ(indexed.rows, plain.rows);
    EXPECT_EQ(indexed.dirs, plain.dirs);
    EXPECT_EQ(indexed.log, plain.log);
    EXPECT_EQ(indexed.bitmaps, plain.bitmaps);
    EXPECT_EQ(indexed.steps, plain.steps);
    // Without this, two runs that removed nothing would agree and pass.
    EXPECT_LT(plain.bitmaps.size(), plain.before);  // previews and folders went
  }
}

}  // namespace
}  // namespace engine
