#include "engine/bitmap_tree.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "platform/posix_file_system.h"
#include "tests/common/temp_dir.h"

namespace engine {
namespace {

namespace sfs = std::filesystem;
using testing_support::TempDir;

// Where a write below the bitmap tree would really land, links and ".." included, for places
// that exist and places whose folders the run is about to create.
TEST(BitmapTreeTest, WritesThatWouldLandOutsideTheBitmapTreeAreRefused) {
  TempDir tmp;
  platform::PosixFileSystem fs;
  UpdateJob job;
  job.app_dir = tmp / "app/";
  tmp.Write("app/VELORIN/bitmap/Acme/Sada/old.bmp", "");
  tmp.Write("app/VELORIN/bitmap/Sdilene/x.bmp", "");
  tmp.Write("outside/sada/keep.txt", "");
  tmp.Write("outside/picture.bmp", "");
  const sfs::path bitmap = tmp.path() / "app/VELORIN/bitmap";
  sfs::create_directory_symlink(tmp.path() / "outside/sada", bitmap / "Acme/ven");
  sfs::create_directory_symlink(bitmap / "Sdilene", bitmap / "Acme/sdilene");
  sfs::create_directory_symlink(tmp.path() / "outside/none", bitmap / "Acme/nikam");
  sfs::create_symlink(tmp.path() / "outside/picture.bmp", bitmap / "Acme/obrazek.bmp");

  struct Case {
    const char* path;  // below the application folder
    bool inside;
  } cases[] = {
      {"VELORIN/bitmap/Acme.bmp", true},
      {"VELORIN/bitmap/Acme/Sada/new.bmp", true},
      {"VELORIN/bitmap/Nova/Sada/new.bmp", true},         // folders still to be made
      {"VELORIN/bitmap/ACME/SADA/new.bmp", true},         // letter case ignored
      {"VELORIN/bitmap/Acme/sdilene/new.bmp", true},      // a link to a folder of the tree
      {"VELORIN/bitmap/Acme/obrazek.bmp", true},          // the write replaces the link itself
      {"VELORIN/bitmap/Nova/../new.bmp", true},
      {"VELORIN/bitmap/Acme/ven/new.bmp", false},         // a link out of the tree
      {"VELORIN/bitmap/Acme/VEN/Nova/new.bmp", false},    // ... in other letter case, below a folder to be made
      {"VELORIN/bitmap/Acme/ven/../new.bmp", false},      // ".." leaves the link's target
      {"VELORIN/bitmap/Nova/../Acme/ven/new.bmp", false},
      {"VELORIN/bitmap/Acme/nikam/new.bmp", false},       // a dangling link
      {"VELORIN/bitmap/../Acme.bmp", false},              // beside the tree
      {"VELORIN/bitmap/Nova/../../Acme.bmp", false},
      {"VELORIN/bitmapy/new.bmp", false},                 // a name that only starts like the tree
  };
  // One check for the whole table, as a run keeps one: its kept places give the same verdicts.
  BitmapTreeCheck check(fs, job);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string path = tmp / (std::string("app/") + c.path);
    for (const auto& require : {std::function<void()>([&] { RequireInsideBitmapTree(fs, job, path); }),
                                std::function<void()>([&] { check.Require(path); })}) {
      if (c.inside) {
        EXPECT_NO_THROW(require());
      } else {
        try {
          require();
          ADD_FAILURE() << "not refused";
        } catch (const platform::FsError& e) {
          EXPECT_EQ(e.path(), path);
        }
      }
    }
  }

  // The refusal says where the place really is.
  try {
    RequireInsideBitmapTree(fs, job, tmp / "app/VELORIN/bitmap/Acme/ven/Dil/new.bmp");
    ADD_FAILURE() << "not refused";
  } catch (const platform::FsError& e) {
    EXPECT_EQ(e.error_code(), EACCES);
    EXPECT_STREQ(e.what(), ("místo leží mimo složku " + job.app_dir + "VELORIN/bitmap/ (vede do " +
                            sfs::canonical(tmp.path()).string() + "/outside/sada/Dil/)")
                               .c_str());
  }

  // A bitmap folder that is itself a link elsewhere is the tree: places in its target are inside.
  sfs::rename(bitmap, tmp.path() / "disk");
  sfs::create_directory_symlink(tmp.path() / "disk", bitmap);
  EXPECT_NO_THROW(RequireInsideBitmapTree(fs, job, tmp / "app/VELORIN/bitmap/Acme/Sada/new.bmp"));
  EXPECT_THROW(RequireInsideBitmapTree(fs, job, tmp / "app/VELORIN/bitmap/Acme/ven/new.bmp"), platform::FsError);
}

// A check kept over a phase that makes the folders and files it placed: every place it gives is
// the one a check made afresh gives, for folders that were missing when first walked (the bitmap
// folder itself among them) and have since been made, in other letter case, and below files the
// phase wrote there.
TEST(BitmapTreeTest, PlacesOfFoldersTheRunMadeAreThoseOfAFreshCheck) {
  struct Step {
    const char* path;  // below the bitmap folder
    bool write;        // the phase then makes its folder and writes the file
  } steps[] = {
      {"Nova/Sada/a.bmp", true},
      {"Nova/Jina/b.bmp", false},     // placed only: the folder stays missing
      {"NOVA/SADA/c.bmp", true},      // the folders made above, in other letter case
      {"Nova/jina/d.bmp", false},
      {"Nova/a.bmp", true},
      {"Nova/A.BMP/e.bmp", false},    // below the file just written
      {"Nova/Sada/Dil/f.bmp", true},
      {"nova/sada/DIL/g.bmp", false},
      {"Nova/Sada/../Treti/h.bmp", false},
      {"i.bmp", true},
      {"I.BMP/j.bmp", false},
  };
  for (const bool tree_there : {true, false}) {
    SCOPED_TRACE(tree_there ? "bitmap folder there" : "bitmap folder still to be made");
    TempDir tmp;
    platform::PosixFileSystem fs;
    UpdateJob job;
    job.app_dir = tmp / "app/";
    tmp.Write(tree_there ? "app/VELORIN/bitmap/Acme/old.bmp" : "app/VELORIN/Data/x", "");
    const std::string bitmap = tmp / "app/VELORIN/bitmap/";
    BitmapTreeCheck check(fs, job);
    for (const Step& s : steps) {
      SCOPED_TRACE(s.path);
      const std::string path = bitmap + s.path;
      BitmapTreeCheck fresh(fs, job);
      EXPECT_EQ(check.Require(path), fresh.Require(path));
      if (s.write) {
        fs.CreateDirs(ParentFolder(path));
        fs.WriteFile(path, "");
      }
    }
  }
}

// An application folder named through a missing folder and "..": the bitmap folder is there all
// the same, and a link in it out of the tree is still refused.
TEST(BitmapTreeTest, ABitmapFolderNamedPastAMissingFolderIsWalkedAsItIs) {
  TempDir tmp;
  platform::PosixFileSystem fs;
  UpdateJob job;
  job.app_dir = tmp / "app/nic/../";
  tmp.Write("app/VELORIN/bitmap/Acme/old.bmp", "");
  tmp.Write("outside/keep.txt", "");
  sfs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "app/VELORIN/bitmap/ven");
  BitmapTreeCheck check(fs, job);
  EXPECT_NO_THROW(check.Require(job.app_dir + "VELORIN/bitmap/Acme/new.bmp"));
  EXPECT_THROW(check.Require(job.app_dir + "VELORIN/bitmap/ven/new.bmp"), platform::FsError);
}

}  // namespace
}  // namespace engine
