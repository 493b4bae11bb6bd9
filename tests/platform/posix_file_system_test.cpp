/*
 * Checks the file system calls against real files in a temporary folder. One group of calls finds
 * names in any letter case and refuses what Windows would refuse; the other takes names exactly
 * and follows no link at the last component. The tests change the folder through PosixFileSystem
 * and mostly look at the result through std::filesystem or plain system calls, so that a fault in
 * the class cannot hide itself. ListingsKept and WritesStagedIn change how the calls work while
 * such an object lives, and the results must stay the same with them.
 */
#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/files.h"
#include "tests/common/temp_dir.h"

namespace platform {
namespace {

using testing_support::TempDir;

class PosixFileSystemTest : public ::testing::Test {
 protected:
  PosixFileSystem fs;
  TempDir tmp;
};

// Each path is asked for as a file and as a folder, and at most one may say yes. Every component
// may differ in case, a slash at the end is fine for a folder, and a path that goes on below a
// file names nothing.
TEST_F(PosixFileSystemTest, ExistenceIgnoresLetterCase) {
  tmp.Write("Obj/Sub/Chair.ACO", "x");
  struct Case {
    std::string rel;
    bool file, dir;
  } cases[] = {
      {"Obj/Sub/Chair.ACO", true, false}, {"obj/sub/chair.aco", true, false}, {"OBJ/SUB", false, true},
      {"obj/sub/", false, true},          {"obj/missing", false, false},      {"obj/sub/chair.aco/x", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs.FileExists(tmp / c.rel), c.file) << c.rel;
    EXPECT_EQ(fs.DirExists(tmp / c.rel), c.dir) << c.rel;
  }
  EXPECT_FALSE(fs.FileExists(""));
  EXPECT_FALSE(fs.DirExists(""));
  // The explicit length of 3 is needed: built from the literal alone, the string would end at the
  // NUL and add nothing to the path.
  const std::string with_nul = tmp / "Obj/Sub/Chair.ACO" + std::string("\0/x", 3);
  EXPECT_FALSE(fs.FileExists(with_nul)) << "a NUL must not cut the path short";
  EXPECT_THROW(fs.WriteFile(with_nul, "x"), FsError);
  EXPECT_THROW(fs.CreateDirs(tmp / "a" + std::string("\0b", 2)), FsError);
  // Resolve gives the spelling found on the disk, not the one asked for.
  EXPECT_EQ(fs.Resolve(tmp / "obj/SUB/chair.aco"), tmp / "Obj/Sub/Chair.ACO");
  EXPECT_THROW(fs.Resolve(tmp / "obj/none"), FsError);
}

TEST_F(PosixFileSystemTest, ReadWriteWholeFiles) {
  // The NUL and the line end must come back as they were: five bytes, with no text conversion.
  std::string data("a\0b\r\n", 5);
  fs.WriteFile(tmp / "f.bin", data);
  EXPECT_EQ(fs.ReadFile(tmp / "F.BIN"), data);
  // Replacing an existing file in other letter case keeps its on-disk name.
  fs.WriteFile(tmp / "F.bin", "new");
  EXPECT_EQ(fs.ReadFile(tmp / "f.bin"), "new");
  // The write went into f.bin, so no second file exists under the spelling that was asked for.
  EXPECT_FALSE(std::filesystem::exists(tmp / "F.bin"));
  EXPECT_EQ(fs.List(tmp.path().string(), {.include_hidden = true}).size(), 1u) << "no temporary file left";
}

TEST_F(PosixFileSystemTest, FailuresNameThePathAndTheSystemMessage) {
  try {
    fs.ReadFile(tmp / "nope.txt");
    FAIL();
  } catch (const FsError& e) {
    EXPECT_EQ(e.error_code(), ENOENT);
    // The path in the error is the one the caller gave, even though the lookup may have compared
    // it with other spellings.
    EXPECT_EQ(e.path(), tmp / "nope.txt");
    EXPECT_EQ(std::string(e.what()), "No such file or directory: " + tmp / "nope.txt");
  }
  // A missing folder is an error, as WriteFile does not make the folders on the way.
  EXPECT_THROW(fs.WriteFile(tmp / "no/dir/f", "x"), FsError);
  EXPECT_THROW(fs.ReadFile(tmp.path().string()), FsError);
}

TEST_F(PosixFileSystemTest, RandomAccessFile) {
  auto f = fs.OpenFile(tmp / "db.mdb", OpenMode::kCreate);
  // Starting at 4 in an empty file leaves a gap before the data, and the size counts the gap too:
  // 4 + 4 = 8.
  f->WriteAt(4, "abcd", 4);
  EXPECT_EQ(f->Size(), 8u);
  char buf[4];
  f->ReadAt(4, buf, 4);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  // Only bytes 6 and 7 are left of the 4 asked for. A partial read is an error and never a short
  // result.
  EXPECT_THROW(f->ReadAt(6, buf, 4), FsError) << "short read";
  f->Truncate(2);
  EXPECT_EQ(f->Size(), 2u);
  f->Sync();
  f.reset();
  auto r = fs.OpenFile(tmp / "DB.MDB", OpenMode::kRead);
  EXPECT_EQ(r->Size(), 2u);
  // The handle was opened for reading, so the write has to fail.
  EXPECT_THROW(r->WriteAt(0, "x", 1), FsError);
  EXPECT_THROW(fs.OpenFile(tmp / "missing.mdb", OpenMode::kReadWrite), FsError);
}

// Samba's binary DOS-attribute record: version, level, then 32-bit fields.
std::string SambaRecord(uint16_t version, uint32_t attrib) {
  // Version 1 is built as 8 bytes with the attributes at offset 4, the others as 12 bytes with the
  // attributes at offset 8.
  std::string r(version == 1 ? 8 : 12, '\0');
  r[0] = static_cast<char>(version);
  r[2] = static_cast<char>(version);
  size_t at = version == 1 ? 4 : 8;
  // Lowest byte first: 0x22 in a version 4 record puts 0x22 at offset 8 and zeros at 9 to 11.
  for (int i = 0; i < 4; ++i) r[at + i] = static_cast<char>(attrib >> (8 * i));
  return r;
}

// The attribute comes either as text such as "0x2" or as a binary record. The hidden bit (0x2) or
// the system bit (0x4) hides an entry, also beside others as in 0x22, while the archive bit (0x20)
// alone does not. A value that cannot be read hides nothing.
TEST_F(PosixFileSystemTest, ListFiltersHiddenAndSystemEntriesAndSortsLikeNtfs) {
  struct Case {
    const char* name;
    std::string dosattrib;  // empty: none set
    bool hidden;
  } cases[] = {
      {"wine_hidden.aco", "0x2", true},        {"wine_system.aco", "0x4", true},
      {"wine_archive.aco", "0x20", false},     {"samba4_hidden.aco", SambaRecord(4, 0x22), true},
      {"samba1_system.aco", SambaRecord(1, 0x4), true}, {"samba3_plain.aco", SambaRecord(3, 0x20), false},
      {".dotfile", "", true},                   {"Plain.aco", "", false},
      {"garbage_attr.aco", "zz", false},
  };
  for (const Case& c : cases) {
    std::string p = tmp.Write(c.name, "x");
    // Not every file system takes user attributes, and without them the cases mean nothing, so the
    // test is skipped rather than failed.
    if (!c.dosattrib.empty() && setxattr(p.c_str(), "user.DOSATTRIB", c.dosattrib.data(), c.dosattrib.size(), 0) != 0) {
      GTEST_SKIP() << "no user extended attributes on this file system";
    }
  }
  // A leading dot hides an entry from a listing but is no attribute, so for .dotfile this answers
  // false while List marks it hidden.
  for (const Case& c : cases) EXPECT_EQ(HasHiddenOrSystemAttribute(tmp / c.name), c.hidden && c.name[0] != '.') << c.name;
  std::vector<std::string> visible;
  for (const DirEntry& e : fs.List(tmp.path().string(), {})) visible.push_back(e.name);
  // Letter case does not count in the order: compared byte by byte, "Plain.aco" would come before
  // "garbage_attr.aco".
  EXPECT_EQ(visible, (std::vector<std::string>{"garbage_attr.aco", "Plain.aco", "samba3_plain.aco", "wine_archive.aco"}));
  auto all = fs.List(tmp.path().string(), {.include_hidden = true});
  EXPECT_EQ(all.size(), std::size(cases));
  for (const DirEntry& e : all) {
    bool expected = std::find_if(std::begin(cases), std::end(cases), [&](const Case& c) { return e.name == c.name; })->hidden;
    EXPECT_EQ(e.hidden, expected) << e.name;
  }
}

TEST_F(PosixFileSystemTest, ListPatternsAndKinds) {
  tmp.Write("b.ACO", "");
  tmp.Write("a.aco", "");
  tmp.Write("a.dat", "");
  tmp.Write("Sub/x", "");
  tmp.Write("_under/x", "");
  std::filesystem::create_symlink(tmp.path() / "Sub", tmp.path() / "link");
  auto names = [&](const ListOptions& o) {
    std::vector<std::string> out;
    // The marks show both flags at once: a link to a folder counts as a folder and as a link, and
    // gives "link/@".
    for (const DirEntry& e : fs.List(tmp / "", o)) out.push_back(e.name + (e.is_dir ? "/" : "") + (e.is_link ? "@" : ""));
    return out;
  };
  using V = std::vector<std::string>;
  // The underscore sorts after the letters, as it does when names are compared in upper case: '_'
  // is 0x5F and 'S' is 0x53. Compared in lower case, "_under" would come first.
  EXPECT_EQ(names({}), (V{"a.aco", "a.dat", "b.ACO", "link/@", "Sub/", "_under/"}));
  EXPECT_EQ(names({.pattern = "*.aco"}), (V{"a.aco", "b.ACO"}));
  // "*.*" also matches names without a dot, as it does on Windows.
  EXPECT_EQ(names({.pattern = "*.*", .include_files = false}), (V{"link/@", "Sub/", "_under/"}));
  // Literal takes the wildcards away but still ignores letter case.
  EXPECT_EQ(names({.pattern = "A.ACO", .literal = true, .include_dirs = false}), (V{"a.aco"}));
  tmp.Write("star*.aco", "");
  EXPECT_EQ(names({.pattern = "STAR*.aco", .literal = true}), (V{"star*.aco"}));
  // A file beginning with 's' exists by now, so a pattern would have found it.
  EXPECT_EQ(names({.pattern = "s*", .literal = true}), V{}) << "a literal name is never a pattern";
  EXPECT_THROW(fs.List(tmp / "none", {}), FsError);
  EXPECT_THROW(fs.List(tmp / "a.aco", {}), FsError);
  // Both the letter case and the link are resolved. The temporary folder is made canonical too,
  // since the path to it may itself lead through a link.
  EXPECT_EQ(fs.RealPath(tmp / "LINK/X"), std::filesystem::canonical(tmp.path()).string() + "/Sub/x");
}

TEST_F(PosixFileSystemTest, CopyReplacesAndKeepsTheOnDiskName) {
  tmp.Write("src.bmp", "new picture");
  tmp.Write("Bitmap/Acme/X.BMP", "old");
  fs.CopyFile(tmp / "SRC.bmp", tmp / "bitmap/acme/x.bmp");
  EXPECT_EQ(fs.ReadFile(tmp / "Bitmap/Acme/X.BMP"), "new picture");
  // One entry means that the old file was replaced under its own spelling and that no temporary
  // file stayed behind.
  EXPECT_EQ(fs.List(tmp / "Bitmap/Acme", {.include_hidden = true}).size(), 1u);
  fs.CopyFile(tmp / "src.bmp", tmp / "Bitmap/New.bmp");
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "Bitmap/New.bmp"));
  try {
    fs.CopyFile(tmp / "src.bmp", tmp / "nodir/x.bmp");
    FAIL();
  } catch (const FsError& e) {
    // The source is fine here, so the error must name the target; in the next case it must name
    // the missing source.
    EXPECT_EQ(e.path(), tmp / "nodir/x.bmp");
  }
  try {
    fs.CopyFile(tmp / "missing.bmp", tmp / "x.bmp");
    FAIL();
  } catch (const FsError& e) {
    EXPECT_EQ(e.path(), tmp / "missing.bmp");
  }
  EXPECT_THROW(fs.CopyFile(tmp / "src.bmp", tmp / "Bitmap"), FsError) << "a folder is not replaced";

  // A read-only picture stays as it is, whoever runs the copy.
  std::filesystem::permissions(tmp.path() / "Bitmap/New.bmp", std::filesystem::perms::owner_read |
                                   std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  tmp.Write("other.bmp", "other picture");
  // A rename over the file needs no write permission on the file itself, so the refusal has to
  // come from looking at its mode.
  EXPECT_THROW(fs.CopyFile(tmp / "other.bmp", tmp / "Bitmap/New.bmp"), FsError);
  EXPECT_EQ(fs.ReadFile(tmp / "Bitmap/New.bmp"), "new picture");
}

TEST_F(PosixFileSystemTest, DeleteCreateAndRemove) {
  tmp.Write("Bitmap/Acme/a.bmp", "");
  fs.DeleteFile(tmp / "BITMAP/acme/A.BMP");
  EXPECT_FALSE(fs.FileExists(tmp / "Bitmap/Acme/a.bmp"));
  EXPECT_THROW(fs.DeleteFile(tmp / "Bitmap/Acme/a.bmp"), FsError);
  EXPECT_THROW(fs.DeleteFile(tmp / "Bitmap"), FsError) << "folders are not deleted as files";

  // Bitmap and Acme are found in their own spelling and kept. Only the two folders below them are
  // made, spelled as asked.
  fs.CreateDirs(tmp / "bitmap/ACME/Židle/Nové");
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "Bitmap/Acme/Židle/Nové")) << "existing folders found, new as written";
  // Making a folder that is already there is no error.
  fs.CreateDirs(tmp / "Bitmap/Acme/");
  tmp.Write("Bitmap/file", "");
  // A file stands in the middle of the path, so no folder can be made below it.
  EXPECT_THROW(fs.CreateDirs(tmp / "Bitmap/file/sub"), FsError);

  tmp.Write("Bitmap/Acme/Židle/.hidden", "");
  // The folder still holds Nové as well as the hidden file, so it is not empty. RemoveDir takes
  // empty folders only.
  EXPECT_THROW(fs.RemoveDir(tmp / "Bitmap/Acme/Židle"), FsError) << "hidden entries keep a folder";
  fs.RemoveDir(tmp / "BITMAP/acme/židle/nové");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "Bitmap/Acme/Židle/Nové"));
  EXPECT_THROW(fs.RemoveDir(tmp / "Bitmap/none"), FsError);
}

// Delete, and copy, write and move onto an existing file, refuse what Windows refuses, and leave
// the file exactly as it was: its content, its mode and its attributes.
TEST_F(PosixFileSystemTest, DeleteAndReplaceRefuseWhatWindowsRefuses) {
  namespace sfs = std::filesystem;
  constexpr auto kReadOnlyMode = sfs::perms::owner_read | sfs::perms::group_read | sfs::perms::others_read;
  // The read-only bit, in the mode or as DOS attribute 0x1, refuses both delete and replace.
  // Hidden (0x2) and system (0x4) refuse only the replace. The archive bit refuses nothing, so
  // 0x21 is refused for its 0x1 alone.
  struct Case {
    const char* name;
    bool read_only_mode;
    std::string dosattrib;  // empty: none set
    bool delete_refused;
    bool replace_refused;  // by copy, write and move
  } cases[] = {
      {"plain.bmp", false, "", false, false},
      {".dotted.bmp", false, "", false, false},  // a leading '.' only hides from listings
      {"mode_read_only.bmp", true, "", true, true},
      {"dos_read_only.bmp", false, "0x21", true, true},
      {"samba_read_only.bmp", false, SambaRecord(4, 0x1), true, true},
      {"dos_hidden.bmp", false, "0x2", false, true},
      {"dos_system.bmp", false, SambaRecord(1, 0x4), false, true},
      {"dos_archive.bmp", false, "0x20", false, false},
  };
  tmp.Write("new.bmp", "new picture");
  for (const Case& c : cases) {
    // Each operation gets a file of its own, so that a delete or replace that works does not take
    // the file away from the next check.
    for (const char* dir : {"del/", "copy/", "write/", "move/"}) {
      const std::string p = tmp.Write(dir + std::string(c.name), "old picture");
      if (!c.dosattrib.empty() && setxattr(p.c_str(), "user.DOSATTRIB", c.dosattrib.data(), c.dosattrib.size(), 0) != 0) {
        GTEST_SKIP() << "no user extended attributes on this file system";
      }
      if (c.read_only_mode) sfs::permissions(p, kReadOnlyMode);
    }
  }
  // Puts mode, raw attribute and content into one string, so that a single comparison shows
  // whether a refusal changed any of them. The calls that do not follow links are used, to
  // describe the entry itself.
  auto state = [this](const std::string& p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    char attr[64];
    ssize_t n = lgetxattr(p.c_str(), "user.DOSATTRIB", attr, sizeof attr);
    return std::to_string(st.st_mode) + "|" + std::string(attr, n > 0 ? static_cast<size_t>(n) : 0) + "|" + fs.ReadFile(p);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string del = tmp / ("del/" + std::string(c.name));
    const std::string before = state(del);
    if (c.delete_refused) {
      try {
        fs.DeleteFile(del);
        ADD_FAILURE() << "deleted";
      } catch (const FsError& e) {
        EXPECT_EQ(e.error_code(), EACCES);
        EXPECT_EQ(e.path(), del);
      }
      EXPECT_EQ(state(del), before);
    } else {
      fs.DeleteFile(del);
      EXPECT_FALSE(sfs::exists(del));
    }

    // Made anew for each case, because a move that works uses it up.
    const std::string moved = tmp.Write("moving.bmp", "new picture");
    // All three put the same content in place, so the checks below need not know which one ran.
    const std::pair<const char*, std::function<void(const std::string&)>> replacements[] = {
        {"copy/", [&](const std::string& to) { fs.CopyFile(tmp / "new.bmp", to); }},
        {"write/", [&](const std::string& to) { fs.WriteFile(to, "new picture"); }},
        {"move/", [&](const std::string& to) { fs.MoveFile(moved, to); }},
    };
    for (const auto& [dir, replace] : replacements) {
      SCOPED_TRACE(dir);
      const std::string target = tmp / (dir + std::string(c.name));
      const std::string was = state(target);
      if (c.replace_refused) {
        try {
          replace(target);
          ADD_FAILURE() << "replaced";
        } catch (const FsError& e) {
          EXPECT_EQ(e.error_code(), EACCES);
        }
        // The target is compared with its own state just before the call, which also catches a
        // file that was changed and then reported as refused.
        EXPECT_EQ(state(target), was);
      } else {
        replace(target);
        EXPECT_EQ(fs.ReadFile(target), "new picture");
      }
    }
    EXPECT_EQ(sfs::exists(moved), c.replace_refused) << "a refused move keeps its source";
  }
  // A new target is no refusal, and a link is judged on its own: deleting it leaves its target.
  fs.CopyFile(tmp / "new.bmp", tmp / "copy/fresh.bmp");
  EXPECT_EQ(fs.ReadFile(tmp / "copy/fresh.bmp"), "new picture");
  // Deleting through the link must neither be refused because of the target's read-only mark nor
  // remove the target.
  for (const char* target : {"copy/mode_read_only.bmp", "copy/dos_read_only.bmp", "copy/samba_read_only.bmp"}) {
    SCOPED_TRACE(target);
    sfs::create_symlink(tmp.path() / target, tmp.path() / "del/link.bmp");
    fs.DeleteFile(tmp / "del/link.bmp");
    EXPECT_FALSE(sfs::is_symlink(tmp.path() / "del/link.bmp"));
    EXPECT_TRUE(sfs::exists(tmp.path() / target));
  }
}


// Copies made side by side into kept folders: a listing read while another thread adds to the
// folder must not be kept without that entry, or a later write in other letter case would make a
// second file instead of replacing the first.
TEST(PosixFileSystemMoreTest, KeptListingsStayWholeUnderCopiesMadeSideBySide) {
  testing_support::TempDir tmp;
  PosixFileSystem fs;
  ASSERT_TRUE(fs.ConcurrentCopies());
  const std::string source = tmp.Write("obj/a.dir", "picture");
  const std::string r = tmp / "bitmap/";
  // Each folder gets 8 * 25 = 200 copies. A lost entry depends on timing, so eight folders give it
  // more chances to show.
  constexpr int kThreads = 8, kEach = 25, kRounds = 8;
  for (int round = 0; round < kRounds; ++round) fs.CreateDirs(r + "F" + std::to_string(round) + "/");
  {
    // Lives only in this block: the checks after it list the disk with no listing kept.
    ListingsKept kept(fs, r);  // the folders' listings are read by the copies themselves
    for (int round = 0; round < kRounds; ++round) {
      const std::string folder = r + "F" + std::to_string(round) + "/";
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          // The numbers do not overlap between threads: thread 2 with i = 3 makes P53.bmp, since 2
          // * 25 + 3 = 53.
          for (int i = 0; i < kEach; ++i) fs.CopyFile(source, folder + "P" + std::to_string(t * kEach + i) + ".bmp");
        });
      }
      for (std::thread& t : threads) t.join();
      // Run once the copies are done, with the case of the name and of the extension changed. If
      // an entry were lacking in the kept listing, the write would make a second file, and the
      // folder would hold more than 200.
      for (int i = 0; i < kThreads * kEach; ++i) fs.WriteFile(folder + "p" + std::to_string(i) + ".BMP", "replaced");
    }
  }
  for (int round = 0; round < kRounds; ++round) {
    const auto entries = fs.List(r + "F" + std::to_string(round) + "/", {.include_hidden = true});
    ASSERT_EQ(entries.size(), size_t{kThreads * kEach}) << round;
    for (const DirEntry& e : entries) {
      // The capital P shows that the copy's spelling survived the write.
      EXPECT_EQ(e.name[0], 'P') << e.name;
      EXPECT_EQ(fs.ReadFile(r + "F" + std::to_string(round) + "/" + e.name), "replaced");
    }
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// The names of the temporary files of writes in dir.
std::vector<std::string> TemporaryFiles(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    // The mark is looked for anywhere in the name, as a temporary name may have text on both sides
    // of it.
    if (e.path().filename().string().find(".tmp-") != std::string::npos) names.push_back(e.path().filename().string());
  }
  return names;
}

// While writes are staged, the temporary file of a write below the root lies in the staging
// folder instead of beside its place. A copy from a named pipe is held halfway, its temporary
// file made and waiting for the rest, so that where it lies can be seen.
TEST(PosixFileSystemMoreTest, AStagedWriteMakesItsTemporaryFileInTheStagingFolder) {
  // The target decides, not the source: the pipe lies outside the root in all three cases. A write
  // outside the staged root, or without staging, keeps its temporary file beside the target.
  struct Case {
    const char* name;
    bool staged;
    std::string target;  // relative to the test's folder
    bool in_staging;
  } cases[] = {
      {"below the root", true, "tree/sub/pic.bmp", true},
      {"elsewhere", true, "elsewhere/pic.bmp", false},
      {"nothing staged", false, "tree/sub/pic.bmp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir tmp;
    PosixFileSystem fs;
    for (const char* dir : {"tree/sub", "elsewhere", "stage"}) std::filesystem::create_directories(tmp.path() / dir);
    const std::string pipe = tmp / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Optional, so that the same code runs with and without staging. When present, it lives until
    // the copy has been joined.
    std::optional<WritesStagedIn> staged;
    if (c.staged) staged.emplace(tmp / "tree/", tmp / "stage");
    const std::string target = tmp / c.target;
    std::thread copy([&] { fs.CopyFile(pipe, target); });
    // Opening a pipe for writing waits until a reader has it open, which ties this thread to the
    // copy.
    const int writer = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);  // once the copy reads it
    ASSERT_GE(writer, 0);
    const std::filesystem::path beside = std::filesystem::path(target).parent_path();
    while (TemporaryFiles(tmp.path() / "stage").empty() && TemporaryFiles(beside).empty()) std::this_thread::yield();
    // The loop above ended as soon as either folder showed a temporary file. The copy cannot
    // finish before the pipe is closed, so the file is still there to be counted.
    EXPECT_EQ(TemporaryFiles(tmp.path() / "stage").size(), c.in_staging ? 1u : 0u);
    EXPECT_EQ(TemporaryFiles(beside).size(), c.in_staging ? 0u : 1u);
    ASSERT_EQ(write(writer, "BM picture", 10), 10);
    // Closing gives the copy its end of input. Without it the copy would wait for more bytes and
    // join would never return.
    close(writer);
    copy.join();
    EXPECT_EQ(fs.ReadFile(target), "BM picture");
    EXPECT_TRUE(TemporaryFiles(tmp.path() / "stage").empty());
    EXPECT_TRUE(TemporaryFiles(beside).empty());
  }
}

TEST(PosixFileSystemMoreTest, AFailedStatOfASkippedEntryDoesNotFailTheListing) {
  testing_support::TempDir tmp;
  PosixFileSystem fs;
  tmp.Write("d/sub/x.aco", "x");
  std::filesystem::create_symlink(tmp.path() / "d/nothing", tmp.path() / "d/dangling");
  // The dangling link has no target to ask about, so it cannot be shown to be a folder and is left
  // out. That must not end the listing with an error.
  const auto folders = fs.List(tmp / "d", {.include_files = false});
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].name, "sub");
  EXPECT_EQ(fs.List(tmp / "d", {}).size(), 2u);  // the dangling link counts as a file
}

TEST(PosixFileSystemMoreTest, MoveFileReplacesTheFileFoundIgnoringCaseAndKeepsItsPermissions) {
  testing_support::TempDir tmp;
  PosixFileSystem fs;
  const std::string from = tmp.Write("tmp/new.bmp", "new picture");
  const std::string old = tmp.Write("bitmap/Chair.BMP", "old picture");
  // Owner-only permissions, which a newly made file would not usually have, so that keeping them
  // can be told from giving the default.
  std::filesystem::permissions(old, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  fs.MoveFile(from, tmp / "bitmap/chair.bmp");
  // Read by the old spelling: the moved content has to lie under Chair.BMP.
  EXPECT_EQ(fs.ReadFile(old), "new picture");
  EXPECT_FALSE(fs.FileExists(from));
  EXPECT_EQ(std::filesystem::status(old).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(fs.List(tmp / "bitmap", {.include_hidden = true}).size(), 1u);
  EXPECT_THROW(fs.MoveFile(tmp / "tmp/none.bmp", tmp / "bitmap/x.bmp"), FsError);
  // The source exists here, so it is the missing target folder that makes the move fail.
  EXPECT_THROW(fs.MoveFile(tmp.Write("tmp/a.bmp", "a"), tmp / "missing-folder/a.bmp"), FsError);
}

// A copy to a new file takes the source's DOS attributes, as Windows' copy does; a file that is
// replaced, by a copy, a write or a move, keeps its own and its permissions. A link replaced
// gives way to the new file, which keeps what the link led to, and leaves its target as it was.
TEST(PosixFileSystemMoreTest, DosAttributesGoWithACopyAndStayWithAReplacedFile) {
  testing_support::TempDir tmp;
  PosixFileSystem fs;
  // Throws rather than skipping, because GTEST_SKIP within a lambda would leave only the lambda.
  // The loop catches it and skips the whole test.
  const auto set = [](const std::string& path, const std::string& value) {
    if (setxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) != 0) {
      throw std::runtime_error("no user extended attributes here");
    }
  };
  // Follows a link. After a replaced link this reads the new file, which the checks below show to
  // be no link any more.
  const auto get = [](const std::string& path) {
    char buf[64];
    const ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  };
  const auto copy = [&](const std::string& s, const std::string& t) { fs.CopyFile(s, t); };
  const auto write = [&](const std::string&, const std::string& t) { fs.WriteFile(t, "new"); };
  const auto move = [&](const std::string& s, const std::string& t) { fs.MoveFile(s, t); };
  enum Target { kNone, kFile, kLink };
  const struct {
    const char* name;
    std::function<void(const std::string& source, const std::string& target)> change;
    Target target;
    // The source carries 0x20 and the file in place 0x80, so the value found tells whose
    // attributes were kept.
    const char* expected;
  } cases[] = {
      {"a copy to a new file", copy, kNone, "0x20"}, {"a copy over a file", copy, kFile, "0x80"},
      {"a write over a file", write, kFile, "0x80"}, {"a move over a file", move, kFile, "0x80"},
      {"a copy over a link", copy, kLink, "0x80"},   {"a write over a link", write, kLink, "0x80"},
      {"a move over a link", move, kLink, "0x80"},
  };
  const auto mode = [](const std::string& path) { return std::filesystem::status(path).permissions() & std::filesystem::perms::all; };
  const auto owner_only = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = tmp.Write("source.bmp", "new"), target = tmp / "target.bmp", real = tmp / "real.bmp";
    // Both are cleared from the case before. Removing a link takes the link and not what it leads
    // to, so real.bmp needs its own removal; a name that is not there is no error.
    std::filesystem::remove(target);
    std::filesystem::remove(real);
    try {
      set(source, "0x20");
      if (c.target != kNone) {
        // For a link, the attributes and the mode are set on the file it leads to, which is where
        // the replacement must take them from.
        const std::string old = tmp.Write(c.target == kLink ? "real.bmp" : "target.bmp", "old");
        set(old, "0x80");
        std::filesystem::permissions(old, owner_only);
        if (c.target == kLink) std::filesystem::create_symlink(real, target);
      }
    } catch (const std::runtime_error& e) {
      GTEST_SKIP() << e.what();
    }
    c.change(source, target);
    EXPECT_EQ(fs.ReadFile(target), "new");
    EXPECT_EQ(get(target), c.expected);
    if (c.target != kNone) {
      EXPECT_EQ(mode(target), owner_only);
    }
    if (c.target == kLink) {
      EXPECT_FALSE(std::filesystem::is_symlink(target));
      EXPECT_EQ(fs.ReadFile(real), "old");
    }
  }
}

// The same writes, renames and removals, with the folders' listings kept and without: the same
// entries get the same content, through a link to a kept folder, after a removal that leaves
// another letter case of the name behind too, and in a folder made anew at a path whose folder
// was renamed away or whose link was removed (the path no longer names the folder it named).
TEST(PosixFileSystemMoreTest, KeptListingsMeetTheSameEntriesAsListingEachTime) {
  // Runs the same steps in a fresh folder and gives back what is in it as sorted lines, so that
  // both runs can be compared with one list.
  auto run = [](bool keep) {
    testing_support::TempDir tmp;
    PosixFileSystem fs;
    tmp.Write("bitmap/Sada/Chair.bmp", "old");
    // Two names that differ only in case: a call that names one of them exactly must take that
    // one.
    tmp.Write("bitmap/Sada/b.bmp", "lower");
    tmp.Write("bitmap/Sada/B.bmp", "upper");
    std::filesystem::create_directory_symlink(tmp.path() / "bitmap/Sada", tmp.path() / "bitmap/Alias");
    const std::string r = tmp / "bitmap/";
    {
      std::optional<ListingsKept> kept;
      if (keep) kept.emplace(fs, r);
      fs.WriteFile(r + "sada/chair.bmp", "1");
      // Alias leads to Sada, so the new file appears there. A listing kept for Sada has to learn
      // of it, or the next write would make new.bmp beside NEW.bmp.
      fs.MoveFile(tmp.Write("tmp/x", "2"), r + "Alias/NEW.bmp");
      fs.WriteFile(r + "Sada/new.bmp", "3");
      fs.DeleteFile(r + "Sada/B.bmp");
      // B.bmp is gone but b.bmp is still there, so this write must go into b.bmp and not make a
      // third spelling.
      fs.WriteFile(r + "Sada/B.BMP", "4");
      fs.CreateDirs(r + "Nova/Dil");
      fs.WriteFile(r + "NOVA/DIL/x.bmp", "5");
      fs.CopyFile(tmp.Write("tmp/y", "6"), r + "nova/dil/X.BMP");
      fs.DeleteFile(r + "Nova/Dil/x.bmp");
      // Nothing is left of the name in any case, so the file is made as spelled here, with a
      // capital X.
      fs.WriteFile(r + "Nova/Dil/X.bmp", "7");
      fs.OpenFile(r + "Sada/j.bin", OpenMode::kCreate);
      fs.WriteFile(r + "Sada/J.BIN", "8");
      fs.CreateDirs(r + "Prazdna/Dil");
      fs.RemoveDir(r + "prazdna/dil");
      fs.RemoveDir(r + "prazdna");
      // The folder of that name has been removed, so the name is free for a file, in the new
      // spelling.
      fs.WriteFile(r + "PRAZDNA", "9");
      fs.CreateDirs(r + "Stara");
      fs.WriteFile(r + "Stara/a.bmp", "10");
      fs.MoveFile(r + "Stara", r + "Presunuta");
      fs.CreateDirs(r + "Stara");
      // The old Stara went to Presunuta with its a.bmp. If its listing were still used for the new
      // folder, this write would look for a.bmp instead of making A.bmp.
      fs.WriteFile(r + "Stara/A.bmp", "11");
      fs.DeleteFile(r + "Alias");
      fs.CreateDirs(r + "Alias");
      // Alias is now a folder of its own. The write must land in it and leave NEW.bmp in Sada with
      // its "3".
      fs.WriteFile(r + "Alias/new.bmp", "12");
    }
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path() / "bitmap")) {
      const std::string rel = e.path().lexically_relative(tmp.path()).string();
      // Folders and links end in a slash and files show their content. The iterator does not go
      // through links to folders, so nothing is listed twice.
      found.push_back(e.is_symlink() || e.is_directory() ? rel + "/" : rel + "=" + fs.ReadFile(e.path().string()));
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> expected = {
      "bitmap/Alias/",          "bitmap/Alias/new.bmp=12", "bitmap/Nova/",         "bitmap/Nova/Dil/",
      "bitmap/Nova/Dil/X.bmp=7", "bitmap/PRAZDNA=9",       "bitmap/Presunuta/",    "bitmap/Presunuta/a.bmp=10",
      "bitmap/Sada/",           "bitmap/Sada/Chair.bmp=1", "bitmap/Sada/NEW.bmp=3", "bitmap/Sada/b.bmp=4",
      "bitmap/Sada/j.bin=8",    "bitmap/Stara/",          "bitmap/Stara/A.bmp=11"};
  EXPECT_EQ(run(false), expected);
  EXPECT_EQ(run(true), expected);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

namespace sfs = std::filesystem;
using Kind = FileInfo::Kind;

// Turns a call's outcome into a number for the tables below: the error code of an FsError, or 0
// when nothing was thrown. Other exceptions pass through.
int ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const FsError& e) {
    return e.error_code();
  }
  return 0;
}

// The engine's journal and temporary files are named exactly: no link at the last component is
// followed, no letter case ignored, nothing but the named file created, and a special file is
// never opened (a FIFO would block the open). Each case runs in its own copy of one folder,
// which must be left as it was but for the entry the case names.
TEST(PosixExactNamesTest, NoLinkIsFollowedNoLetterCaseIgnoredNothingElseMade) {
  TempDir tmp;
  PosixFileSystem fs;
  // The slash in "dirlink/" would make the system follow the link to its folder, yet StatExact
  // must still report a link and the other calls must refuse with EISDIR. A missing folder gives
  // ENOENT and a file used as a folder ENOTDIR, but StatExact reports both as missing without an
  // error.
  const struct Case {
    const char* name;
    Kind kind;
    int open_err;    // OpenExact, for reading and for writing
    int create_err;  // CreateExclusive
    int remove_err;  // RemoveExact
  } cases[] = {
      {"Veru.mdb-journal", Kind::kRegular, 0, EEXIST, 0},
      {"veru.mdb-journal", Kind::kMissing, ENOENT, 0, 0},  // made anew beside the other spelling, removed again
      {"dangling", Kind::kLink, ELOOP, EEXIST, 0},               // its target is never made
      {"link", Kind::kLink, ELOOP, EEXIST, 0},                   // its target is never opened nor emptied
      {"dirlink/", Kind::kLink, EISDIR, EISDIR, EISDIR},
      {"folder", Kind::kDirectory, EISDIR, EEXIST, EISDIR},
      {"fifo", Kind::kOther, EINVAL, EEXIST, 0},
      {"missing/x", Kind::kMissing, ENOENT, ENOENT, ENOENT},
      {"target.mdb/x", Kind::kMissing, ENOTDIR, ENOTDIR, ENOTDIR},
  };
  // What a folder holds, each entry with its kind and a file's content.
  const auto listing = [](const sfs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : sfs::recursive_directory_iterator(dir)) {
      const std::string rel = e.path().lexically_relative(dir).string();
      // Links are asked about first, because is_directory follows a link and would report dirlink
      // as a folder.
      if (e.is_symlink()) out.push_back(rel + "@" + sfs::read_symlink(e.path()).string());
      else if (e.is_fifo()) out.push_back(rel + "|");
      else if (e.is_directory()) out.push_back(rel + "/");
      else out.push_back(rel + "=" + testing_support::ReadFileBytes(e.path()));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const sfs::path dir = tmp.path() / ("case" + std::to_string(i));
    tmp.Write(dir / "Veru.mdb-journal", "journal");
    tmp.Write(dir / "target.mdb", "target");
    sfs::create_directory(dir / "folder");
    // The target is not there. A create that followed the link would make nowhere.mdb, and the
    // listing would show it.
    sfs::create_symlink(dir / "nowhere.mdb", dir / "dangling");
    sfs::create_symlink(dir / "target.mdb", dir / "link");
    sfs::create_directory_symlink(dir / "folder", dir / "dirlink");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::vector<std::string> before = listing(dir);
    const std::string path = (dir / c.name).string();

    EXPECT_EQ(fs.StatExact(path).kind, c.kind);
    for (const OpenMode mode : {OpenMode::kRead, OpenMode::kReadWrite}) {
      std::unique_ptr<RandomAccessFile> f;
      EXPECT_EQ(ErrorOf([&] { f = fs.OpenExact(path, mode); }), c.open_err);
      if (f) {
        // The only case that opens is the journal file, whose content "journal" is 7 bytes long.
        EXPECT_EQ(f->Info().size, 7u);
      }
    }
    EXPECT_EQ(ErrorOf([&] { fs.OpenExact(path, OpenMode::kCreate); }), EINVAL) << "OpenExact makes nothing";
    std::unique_ptr<RandomAccessFile> made;
    EXPECT_EQ(ErrorOf([&] { made = fs.CreateExclusive(path, 0); }), c.create_err);
    if (made) {
      EXPECT_EQ(made->path(), path);
      EXPECT_EQ(made->Info().kind, Kind::kRegular);
      EXPECT_EQ(made->Info().size, 0u);
      EXPECT_EQ(fs.StatExact(path).kind, Kind::kRegular);
    }
    // Either one entry more or none: a refused create must leave nothing behind, at the name or at
    // a link's target.
    EXPECT_EQ(listing(dir).size(), before.size() + (made ? 1 : 0));
    EXPECT_EQ(ErrorOf([&] { fs.RemoveExact(path); }), c.remove_err);
    std::vector<std::string> expected = before;
    // If the file was made here, removing it brings back the first listing in full. Only an entry
    // that was there before has to be taken out of what is expected.
    if (c.remove_err == 0 && !made) {
      const std::string gone = c.name;
      // An entry is the name followed by a mark, such as "fifo|" or "link@...". The check of the
      // next character keeps a longer name that begins the same way.
      std::erase_if(expected, [&](const std::string& e) { return e.rfind(gone, 0) == 0 && !isalnum(e[gone.size()]); });
    }
    EXPECT_EQ(listing(dir), expected);
  }
}

// What the system says of a file names it: a second hard link is the same file with two names.
TEST(PosixExactNamesTest, InfoTellsTheFileItselfAndTheModeIsExact) {
  TempDir tmp;
  PosixFileSystem fs;
  const std::string path = tmp / "db.mdb-journal", hard = tmp / "hard";
  auto f = fs.CreateExclusive(path, 0);
  f->WriteAt(0, "abc", 3);
  ASSERT_EQ(link(path.c_str(), hard.c_str()), 0);
  const FileInfo open = f->Info(), named = fs.StatExact(path), other = fs.StatExact(hard);
  EXPECT_EQ(open.kind, Kind::kRegular);
  EXPECT_EQ(open.size, 3u);
  EXPECT_EQ(open.links, 2u);
  EXPECT_NE(open.inode, 0u);
  // Device and inode together name a file; an inode number alone is unique only within one file
  // system.
  EXPECT_EQ(std::make_pair(named.device, named.inode), std::make_pair(open.device, open.inode));
  EXPECT_EQ(std::make_pair(other.device, other.inode), std::make_pair(open.device, open.inode));
  EXPECT_EQ(named.size, 3u);
  EXPECT_EQ(fs.OpenExact(hard, OpenMode::kRead)->Info().inode, open.inode) << "a hard link is no symbolic one";
  fs.RemoveExact(hard);
  // The open handle sees the link count drop from 2 to 1, so Info asks the system anew and does
  // not keep its first answer.
  EXPECT_EQ(f->Info().links, 1u);
  EXPECT_EQ(fs.StatExact(hard).kind, Kind::kMissing);

  // The bits asked for, whatever the umask takes away; 0 leaves them to the umask.
  const mode_t old_umask = umask(027);
  const struct {
    uint32_t asked, expected;
  } modes[] = {{0666, 0666}, {0640, 0640}, {0604, 0604}, {0, 0640}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.asked);
    const std::string p = tmp / ("mode" + std::to_string(m.asked));
    const uint32_t open_mode = fs.CreateExclusive(p, m.asked)->Info().mode;
    EXPECT_EQ(open_mode, m.expected);
    EXPECT_EQ(fs.StatExact(p).mode, m.expected);
  }
  umask(old_umask);
}

// RenameDurably replaces what MoveFile would replace and nothing else, exactly at the name given;
// a refusal leaves both names as they were.
TEST(PosixExactNamesTest, RenameDurablyReplacesOnlyWhatMoveFileWould) {
  enum Target { kNothing, kFile, kReadOnly, kDosHidden, kFolder, kLinkToFile, kOtherCase };
  const struct {
    const char* name;
    Target target;
    int err;
  } cases[] = {
      {"a new name", kNothing, 0},
      {"a file replaced", kFile, 0},
      {"a read-only file", kReadOnly, EACCES},
      {"a hidden file", kDosHidden, EACCES},
      {"a folder", kFolder, EISDIR},
      {"a link replaced, not its target", kLinkToFile, 0},
      {"a file in other letter case stays beside", kOtherCase, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    PosixFileSystem fs;
    const std::string from = tmp.Write("db/db.mdb.tmp", "new"), to = tmp / "db/db.mdb";
    // A rename carries the inode to the new name, while a copy would give the target another one.
    const uint64_t new_inode = fs.StatExact(from).inode;
    switch (c.target) {
      case kNothing: break;
      case kFile: tmp.Write("db/db.mdb", "old"); break;
      case kReadOnly:
        tmp.Write("db/db.mdb", "old");
        sfs::permissions(to, sfs::perms::owner_read | sfs::perms::group_read | sfs::perms::others_read);
        break;
      case kDosHidden:
        tmp.Write("db/db.mdb", "old");
        if (setxattr(to.c_str(), "user.DOSATTRIB", "0x2", 3, 0) != 0) GTEST_SKIP() << "no user extended attributes here";
        break;
      case kFolder: sfs::create_directory(to); break;
      case kLinkToFile:
        tmp.Write("elsewhere.mdb", "old");
        sfs::create_symlink(tmp.path() / "elsewhere.mdb", to);
        break;
      // MoveFile would replace DB.mdb, but here the name is exact, so db.mdb is made beside it.
      case kOtherCase: tmp.Write("db/DB.mdb", "old"); break;
    }
    // Zeroed, because for a missing target lstat fails and would leave it unset.
    struct stat was {};
    lstat(to.c_str(), &was);
    EXPECT_EQ(ErrorOf([&] { fs.RenameDurably(from, to); }), c.err);
    if (c.err == 0) {
      EXPECT_EQ(fs.StatExact(to).kind, Kind::kRegular);
      EXPECT_EQ(fs.StatExact(to).inode, new_inode) << "renamed, not copied";
      EXPECT_EQ(testing_support::ReadFileBytes(to), "new");
      EXPECT_EQ(fs.StatExact(from).kind, Kind::kMissing);
    } else {
      struct stat now {};
      lstat(to.c_str(), &now);
      EXPECT_EQ(std::make_pair(now.st_ino, now.st_mode), std::make_pair(was.st_ino, was.st_mode));
      // A folder has no content to read; for it the inode and mode above have to do.
      if (c.target != kFolder) {
        EXPECT_EQ(testing_support::ReadFileBytes(to), "old");
      }
      EXPECT_EQ(testing_support::ReadFileBytes(from), "new") << "a refused rename keeps its source";
    }
    if (c.target == kLinkToFile) {
      // A write through the link would have changed this file; a rename replaces only the link.
      EXPECT_EQ(testing_support::ReadFileBytes(tmp.path() / "elsewhere.mdb"), "old");
    }
    if (c.target == kOtherCase) {
      EXPECT_EQ(testing_support::ReadFileBytes(tmp.path() / "db/DB.mdb"), "old");
    }
  }
  TempDir tmp;
  PosixFileSystem fs;
  EXPECT_EQ(ErrorOf([&] { fs.RenameDurably(tmp / "none", tmp / "x"); }), ENOENT);
}

// The kept listings hear of every exact-name change, so that the letter-case calls after it meet
// the folder as it now is.
TEST(PosixExactNamesTest, KeptListingsHearOfExactNameChanges) {
  TempDir tmp;
  PosixFileSystem fs;
  const std::string d = tmp / "db/";
  tmp.Write("db/old.mdb", "old");
  ListingsKept kept(fs, tmp / "");
  // The first lookup also matters for its effect: the later calls answer from this listing, so a
  // change it did not hear of would show.
  ASSERT_FALSE(fs.FileExists(d + "NEW.MDB"));  // the folder's listing read and kept
  fs.CreateExclusive(d + "new.mdb", 0);
  EXPECT_TRUE(fs.FileExists(d + "NEW.MDB"));
  // Both names change in one call: the old one must leave the listing and the new one must enter
  // it.
  fs.RenameDurably(d + "new.mdb", d + "moved.mdb");
  EXPECT_FALSE(fs.FileExists(d + "NEW.MDB"));
  EXPECT_TRUE(fs.FileExists(d + "MOVED.MDB"));
  fs.RemoveExact(d + "moved.mdb");
  EXPECT_FALSE(fs.FileExists(d + "MOVED.MDB"));
  // An entry that none of the calls touched must still be found, in another letter case too.
  EXPECT_TRUE(fs.FileExists(d + "OLD.mdb"));
}

// The kept listings are one file system object's: another, which keeps none, meets the folder as
// the disk has it.
TEST(PosixExactNamesTest, KeptListingsAreTheirFileSystemsOwn) {
  TempDir tmp;
  PosixFileSystem kept_fs, other;
  const std::string d = tmp / "db/";
  tmp.Write("db/old.mdb", "old");
  ListingsKept kept(kept_fs, tmp / "");
  ASSERT_FALSE(kept_fs.FileExists(d + "NEW.MDB"));  // the folder's listing read and kept
  // Written around both objects, so kept_fs is not told of it. Only the answer of other is
  // checked.
  tmp.Write("db/new.mdb", "made by another program");
  EXPECT_TRUE(other.FileExists(d + "NEW.MDB"));
}

}  // namespace
}  // namespace platform
