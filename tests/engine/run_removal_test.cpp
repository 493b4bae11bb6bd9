/*
 * Tests the removal of a producer's rows and previews from a target table and the bitmap tree. The
 * tests lay out rows in an in-memory table and preview files in a temporary folder, run the
 * removal over a separate connection to the same in-memory database, then compare the rows, files
 * and error lines that remain. One test calls the folder clean-up alone; it works from the
 * engine's list of folders, which has to be filled first. A refused name is logged, while a row
 * whose preview is absent is dropped without a line.
 */
#include "engine/producer_removal.h"

#include <cerrno>
#include <filesystem>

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
void Remove(RunWorld& w) {
  // The connection goes through the world's opener, so the deletes reach the same in-memory table
  // that the tests hold by reference.
  catalogue_db::CatalogueDb db("ADOConnectionOldMDB", w.catalogue.Opener(), platform::PathMapper());
  db.SetConnectionString(catalogue_db::BuildConnectionString(w.engine.job().data_file));
  catalogue_db::CatalogueTable table("TableOldMDB", db);
  table.Open(w.engine.job().table_name);
  RemoveProducer(w.engine, table, BitmapRoot(w.engine.job()), w.sink);
}

TEST(RemovalTest, EmptiedFoldersGoWithTheirPicturesAndFailuresAreLogged) {
  RunWorld w;
  const std::string bitmap = w.Bitmap("");
  w.tmp.Write("app/VELORIN/bitmap/A/.thumbs", "");  // hidden: counts as empty, but blocks removal
  w.tmp.Write("app/VELORIN/bitmap/A.bmp", "picture");
  std::filesystem::create_directories(w.Bitmap("B"));  // removed; it has no picture
  w.tmp.Write("app/VELORIN/bitmap/C/x.bmp", "");       // not empty: left alone
  w.tmp.Write("app/VELORIN/bitmap/C.bmp", "picture");
  // Each entry ends in a slash; a folder's picture has .bmp in its place, so B/ goes with B.bmp.
  for (const char* d : {"A/", "B/", "C/"}) w.engine.dir_list().Add(bitmap + d);

  RemoveEmptyDirs(w.engine);

  // A folder and its picture are handled separately: A/ cannot be removed and is logged, yet A.bmp
  // goes; B/ goes and the absent B.bmp is logged.
  EXPECT_THAT(w.engine.error_log().lines(), ElementsAre("Nepodařilo se smazat adresář: " + bitmap + "A/",
                                                        "Nepodařilo se smazat soubor: " + bitmap + "B.bmp"));
  const auto left = Snapshot(bitmap);
  EXPECT_TRUE(left.count("A/.thumbs"));
  EXPECT_FALSE(left.count("A.bmp"));
  EXPECT_FALSE(left.count("B/"));
  EXPECT_TRUE(left.count("C/x.bmp"));
  EXPECT_TRUE(left.count("C.bmp"));
}

TEST(RemovalTest, DeletesTheProducersRowsWithOrWithoutAPreview) {
  RunWorld w;
  auto& target = w.Target();
  RunWorld::AddRow(target, std::string("acme"), std::string("p1"), 1);
  RunWorld::AddRow(target, std::string("Acme"), std::string("nopreview"), 2);
  RunWorld::AddRow(target, std::string("Acmé"), std::string("p1"), 3);  // not the producer: only ASCII folds
  // The slash makes the name refused: the row goes, a line is logged, and Other/keep.bmp stays.
  RunWorld::AddRow(target, std::string("ACME"), std::string("../Other/keep"), 4);
  RunWorld::AddRow(target, std::string("Acme"), std::string("p2"), 5);
  w.tmp.Write("app/VELORIN/bitmap/Acme/P/Q/p1.bmp", "");
  w.tmp.Write("app/VELORIN/bitmap/Acme/p2.bmp", "");
  w.tmp.Write("app/VELORIN/bitmap/Acme/extra.bmp", "");
  w.tmp.Write("app/VELORIN/bitmap/Other/keep.bmp", "");

  Remove(w);

  EXPECT_THAT(RunWorld::Rows(target), ElementsAre("3/Acmé/p1/null/null/null"));
  EXPECT_TRUE(w.sink.Has("status Probíhá update tabulky Zidle"));
  // Rows 1, 2, 4 and 5 match, and progress counts each of them, with or without a preview.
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

TEST(RemovalTest, EmptyProducerSearchesTheWholeBitmapTree) {
  RunWorld w;
  w.engine.job().producer = "";
  auto& target = w.Target();
  RunWorld::AddRow(target, std::string(""), std::string("e1"), 1);
  // A null producer counts as an empty one, so this row is deleted as well.
  RunWorld::AddRow(target, jet::Value(), std::string("e2"), 2);
  RunWorld::AddRow(target, std::string("Acme"), std::string("a"), 3);
  w.tmp.Write("app/VELORIN/bitmap/X/Y/e1.bmp", "");
  // This is the picture of folder Y; if it were absent, its failed deletion would be logged.
  w.tmp.Write("app/VELORIN/bitmap/X/Y.bmp", "");
  w.tmp.Write("app/VELORIN/bitmap/X/a.bmp", "");

  Remove(w);

  // The empty producer leaves an empty path part, so the root ends in two slashes.
  EXPECT_EQ(BitmapRoot(w.engine.job()), w.Bitmap("") + "/");
  EXPECT_THAT(RunWorld::Rows(target), ElementsAre("3/Acme/a/null/null/null"));
  EXPECT_FALSE(std::filesystem::exists(w.Bitmap("X/Y")));
  EXPECT_FALSE(std::filesystem::exists(w.Bitmap("X/Y.bmp")));
  EXPECT_TRUE(w.engine.error_log().empty());
}

TEST(RemovalTest, AProducerThatCouldLeaveTheBitmapTreeIsNotSearched) {
  RunWorld w;
  w.engine.job().producer = "../..";
  auto& target = w.Target();
  RunWorld::AddRow(target, std::string("../.."), std::string("Veru"), 1);
  RunWorld::AddRow(target, std::string("Acme"), std::string("a"), 2);
  w.tmp.Write("app/VELORIN/bitmap/Acme/a.bmp", "");
  // From app/VELORIN/bitmap/, ../.. leads to app/, so a search there would find this file by the
  // row's name.
  w.tmp.Write("app/Veru.bmp", "outside the bitmap tree");
  const auto before = Snapshot(w.tmp.path());

  Remove(w);

  EXPECT_THAT(RunWorld::Rows(target), ElementsAre("2/Acme/a/null/null/null"));
  EXPECT_EQ(Snapshot(w.tmp.path()), before);
  EXPECT_THAT(w.engine.error_log().lines(),
              ElementsAre("Při zpracování záznamu Veru došlo k chybě: název výrobce nesmí obsahovat znaky / \\ : * ? ani "
                          "znak NUL"));
}

TEST(RemovalTest, APreviewThatCannotBeDeletedIsPassedOverSilently) {
  RunWorld world;
  // The world's engine uses the plain file system, so a second engine with the same job is built
  // on the failing one.
  platform::FaultInjectingFileSystem faulty(platform::DefaultFileSystem());
  faulty.FailNth(platform::FsOp::kDelete, 1, EACCES);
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

  // The row goes even though its preview could not be deleted.
  EXPECT_TRUE(target.LiveRows().empty());
  EXPECT_TRUE(std::filesystem::exists(world.Bitmap("Acme/p.bmp")));
  EXPECT_TRUE(engine.error_log().empty());
}

}  // namespace
}  // namespace engine
