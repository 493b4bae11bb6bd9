/*
 * Checks how Windows paths become host paths, and where the table of drives comes from. A table is
 * read from a drive list or from a Wine prefix's dosdevices folder, and FromEnvironment chooses
 * between them. ToHost only rewrites the text of a path and leaves letter case as written; finding
 * the file in spite of its case is left to PosixFileSystem, so one test joins the two.
 */
#include "platform/path_map.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include <functional>

#include "platform/posix_file_system.h"
#include "tests/common/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Spaces around an entry are dropped, while "bad", which has no '=', and "E:=", which has no
// folder, give no drive. Drive letters and share names match in either letter case. A path without
// a mapping still gets its backslashes turned round.
TEST(PathMapTest, DriveMapFromDriveListification) {
  PathMapper m = PathMapper::FromDriveList(" C:=/mnt/c; d:=/srv/d/ ;bad;E:=;Z:=/;\\\\Srv\\Share=/mnt/share");
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"C:\\Obj\\x.aco", "/mnt/c/Obj/x.aco"},
      {"c:/Obj", "/mnt/c/Obj"},
      {"D:\\", "/srv/d/"},
      {"D:", "/srv/d/"},
      {"D:rel\\x", "/srv/d/rel/x"},
      {"Z:\\etc", "/etc"},
      {"E:\\x", "E:/x"},                       // mapped to nothing: names nothing on the host
      {"Q:\\Obj\\", "Q:/Obj/"},
      {"\\\\srv\\SHARE\\a\\b", "/mnt/share/a/b"},
      {"\\\\SRV\\share", "/mnt/share/"},
      {"\\\\other\\s\\x", "//other/s/x"},
      {"\\Obj", "/Obj"},                       // root of the current drive
      {"\\", "/"},
      {"VELORIN\\bitmap\\", "VELORIN/bitmap/"},
      {"/host/path", "/host/path"},
      {"rel/x", "rel/x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(m.ToHost(c.in), c.out) << c.in;
  // C, D and Z; the share is mapped but is not counted as a drive.
  EXPECT_EQ(m.drives().size(), 3u);
}

// A Wine prefix as winecfg leaves it: drive links in dosdevices, the tool installed below drive_c.
class WinePrefixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix = tmp.path() / "wine";
    fs::create_directories(prefix / "dosdevices" / "unc" / "server");
    fs::create_directories(prefix / "drive_c" / "Program Files" / "Update");
    fs::create_directories(tmp.path() / "ddrive" / "objekty" / "židle");
    fs::create_directories(tmp.path() / "share");
    fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
    fs::create_symlink(tmp.path() / "ddrive", prefix / "dosdevices" / "d:");
    fs::create_symlink("/dev/sda1", prefix / "dosdevices" / "d::");
    fs::create_symlink(tmp.path() / "share", prefix / "dosdevices" / "unc" / "server" / "data");
    tmp.Write("wine/drive_c/kubra/Program/makros/velorin.EXE", "");
    // The tool's folder lies two levels below drive_c, so the prefix has to be found by going up
    // from it.
    tool_dir = (prefix / "drive_c" / "Program Files" / "Update").string() + "/";
  }
  TempDir tmp;
  fs::path prefix;
  std::string tool_dir;
};

TEST_F(WinePrefixTest, DrivesComeFromDosdevices) {
  auto m = PathMapper::FromWinePrefix(tool_dir);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ToHost("C:\\x"), (prefix / "drive_c").string() + "/x");
  EXPECT_EQ(m->ToHost("d:\\Objekty"), (tmp.path() / "ddrive").string() + "/Objekty");
  EXPECT_EQ(m->ToHost("\\\\SERVER\\Data\\a"), (tmp.path() / "share").string() + "/a");
  // The share below unc is not counted either, which leaves c: and d:.
  EXPECT_EQ(m->drives().size(), 2u) << "d:: is a raw device, not a drive";
  // Neither a folder outside a prefix nor an empty one gives a mapper.
  EXPECT_FALSE(PathMapper::FromWinePrefix(tmp.path().string()));
  EXPECT_FALSE(PathMapper::FromWinePrefix(""));
}

TEST_F(WinePrefixTest, WindowsPathsWithOtherLetterCaseReachTheFiles) {
  auto m = PathMapper::FromWinePrefix(tool_dir);
  ASSERT_TRUE(m);
  PosixFileSystem posix;
  EXPECT_TRUE(posix.FileExists(m->ToHost("C:\\KUBRA\\program\\Makros\\VELORIN.exe")));
  // The accented capital must match its small letter on the disk, so ignoring case has to reach
  // beyond ASCII.
  EXPECT_TRUE(posix.DirExists(m->ToHost("D:\\OBJEKTY\\ŽIDLE\\")));
  EXPECT_FALSE(posix.DirExists(m->ToHost("E:\\Objekty\\")));
}

TEST_F(WinePrefixTest, EnvironmentVariableWinsOverThePrefix) {
  const char* old = std::getenv("UPDATE_DATABASE_DRIVES");
  // Copied, because the setenv calls below may invalidate the pointer getenv gave.
  std::string saved = old ? old : "";
  setenv("UPDATE_DATABASE_DRIVES", "C:=/elsewhere", 1);
  EXPECT_EQ(PathMapper::FromEnvironment(tool_dir).ToHost("C:\\x"), "/elsewhere/x");
  // An empty variable counts as not set, so the prefix around tool_dir is used again.
  setenv("UPDATE_DATABASE_DRIVES", "", 1);
  EXPECT_EQ(PathMapper::FromEnvironment(tool_dir).ToHost("C:\\x"), (prefix / "drive_c").string() + "/x");
  // Outside any prefix: the one Wine would use, WINEPREFIX, else ~/.wine; else no drive at all.
  const auto with_env = [](const char* name, const std::string& value, const std::function<void()>& body) {
    // Sets one variable while body runs and then puts it back, telling a variable that was unset
    // from one that was empty. Calls can be nested, as below for WINEPREFIX and HOME.
    const char* was = std::getenv(name);
    const std::string kept = was ? was : "";
    setenv(name, value.c_str(), 1);
    body();
    if (was) setenv(name, kept.c_str(), 1);
    else unsetenv(name);
  };
  with_env("WINEPREFIX", prefix.string(), [&] {
    EXPECT_EQ(PathMapper::FromEnvironment(tmp.path().string()).ToHost("C:\\x"), (prefix / "drive_c").string() + "/x");
  });
  // Lets tmp serve as a home folder whose .wine is the prefix made in SetUp.
  fs::create_directory_symlink(prefix, tmp.path() / ".wine");
  with_env("WINEPREFIX", "", [&] {
    with_env("HOME", tmp.path().string(), [&] {
      EXPECT_EQ(PathMapper::FromEnvironment(tmp.path().string()).ToHost("D:\\Objekty"),
                (tmp.path() / "ddrive").string() + "/Objekty");
    });
    with_env("HOME", (tmp.path() / "ddrive").string(), [&] {
      // This home has no .wine, so no drive is known and only the slashes change.
      EXPECT_EQ(PathMapper::FromEnvironment(tmp.path().string()).ToHost("C:\\x"), "C:/x");
    });
  });
  if (old) {
    setenv("UPDATE_DATABASE_DRIVES", saved.c_str(), 1);
  } else {
    unsetenv("UPDATE_DATABASE_DRIVES");
  }
}

// Holds only while the test program is built under the name looked for here.
TEST(PathMapTest, ExecutableDirIsThisTestsFolder) {
  std::string dir = ExecutableDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(fs::exists(dir + "platform_path_map_test"));
}

}  // namespace
}  // namespace platform
