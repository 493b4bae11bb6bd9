/*
 * Runs UpdateEngine's input checks on a real temporary folder and compares the derived paths and
 * shown messages. A test puts the executable's and the new database's paths into the job, then
 * calls CheckInputs, or ReadSettings alone where the later checks would get in the way. The engine
 * looks for the settings file below the executable's folder and takes the object folder, texture
 * folder and data file from it. RecordingPrompt keeps the messages, so a test sees which check
 * stopped the run. The last group repeats this with Windows paths, reached through a drive list, a
 * Wine prefix or no mapping.
 */
#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/update_engine.h"
#include "platform/posix_file_system.h"
#include "testing/platform/fault_file_system.h"
#include "tests/common/temp_dir.h"
#include "tests/engine/recording_prompt.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::RecordingPrompt;
using testing_support::TempDir;

// A catalogue application installed in a temporary folder, every path valid:
//   app/VELORIN.exe, app/VELORIN/VELORIN.ini, data/cat.mdb, obj/, tex/, new.mdb
struct Installation {
  // Both folders are written without a trailing separator, so that the tests can see where the
  // engine adds one. The text is built through T because the settings hold absolute paths below
  // the temporary folder.
  Installation() {
    tmp.Write("app/VELORIN.exe", "");
    tmp.Write("data/cat.mdb", "");
    tmp.Write("new.mdb", "");
    fs::create_directories(tmp.path() / "obj");
    fs::create_directories(tmp.path() / "tex");
    WriteIni("[Paths]\r\nObjectDir=" + T("obj") + "\r\nTextureDir=" + T("tex") + "\r\n[General]\r\nDataFile=" +
             T("data/cat.mdb") + "\r\n");
  }
  std::string T(const std::string& rel) const { return tmp / rel; }
  // Replaces the whole file, so a test that changes one key has to write the other keys it relies
  // on again.
  void WriteIni(const std::string& text) const { tmp.Write("app/VELORIN/VELORIN.ini", text); }
  // Sets just what a caller supplies. The folders and the data file stay unset, and a test that
  // finds them filled knows the engine derived them.
  void FillJob(UpdateJob& job) const {
    job.app_exe_path = T("app/VELORIN.exe");
    job.new_db_path = T("new.mdb");
  }
  TempDir tmp;
};

// The engine is constructed from posix, so posix must stay declared before it. The default
// PathMapper maps no drive, which leaves these tests with host paths.
class CheckInputsTest : public ::testing::Test {
 protected:
  CheckInputsTest() : engine(posix, platform::PathMapper()) { inst.FillJob(engine.job()); }
  std::string T(const std::string& rel) const { return inst.T(rel); }
  void WriteIni(const std::string& text) const { inst.WriteIni(text); }

  Installation inst;
  platform::PosixFileSystem posix;
  UpdateEngine engine;
  RecordingPrompt prompt;
};

TEST_F(CheckInputsTest, ValidJobPassesAndDerivesItsPaths) {
  EXPECT_TRUE(engine.CheckInputs(prompt));
  EXPECT_THAT(prompt.messages, IsEmpty());
  const UpdateJob& job = engine.job();
  EXPECT_EQ(job.app_dir, T("app/"));
  // The settings say "obj" and the job holds "obj/": a missing separator is added to the object
  // folder. The texture folder below is kept as written.
  EXPECT_EQ(job.object_dir, T("obj/"));
  EXPECT_EQ(job.texture_dir, T("tex"));
  EXPECT_EQ(job.data_file, T("data/cat.mdb"));
  EXPECT_EQ(job.app_exe_path, T("app/VELORIN.exe")) << "the caller's text is kept";
}

// The cases also pin the order of the checks. With settings and executable both gone, the settings
// message appears; with both folder keys absent, the object folder is reported and the texture
// folder is not. A failed data file check names the fallback below app/VELORIN, not the path from
// the settings.
TEST(CheckInputsMessagesTest, EachFailingCheckShowsItsMessageWithItsPath) {
  using Change = std::function<void(const Installation&, UpdateJob&)>;
  // Uses plain LF where Installation writes CR LF, so both line ends are covered. Passing an empty
  // string for the paths leaves a [Paths] section without keys.
  auto ini = [](const Installation& i, const std::string& paths, const std::string& general) {
    i.WriteIni("[Paths]\n" + paths + "\n[General]\n" + general + "\n");
  };
  struct Case {
    const char* name;
    // Runs after FillJob and may alter the disk, the job or both.
    Change change;
    std::string message;  // "@" stands for the installation's folder
  } cases[] = {
      {"settings file missing", [](auto& i, auto&) { fs::remove(i.T("app/VELORIN/VELORIN.ini")); },
       "Nelze nalézt soubor VELORIN.ini: @/app/VELORIN/VELORIN.ini"},
      {"settings and executable missing", [](auto& i, auto&) { fs::remove_all(i.T("app")); },
       "Nelze nalézt soubor VELORIN.ini: @/app/VELORIN/VELORIN.ini"},
      {"wrong executable folder", [](auto& i, auto& job) { job.app_exe_path = i.T("elsewhere/VELORIN.exe"); },
       "Nelze nalézt soubor VELORIN.ini: @/elsewhere/VELORIN/VELORIN.ini"},
      {"new database missing", [](auto& i, auto& job) { job.new_db_path = i.T("none.mdb"); },
       "Cesta k souboru s novou databází není platná: @/none.mdb"},
      {"new database is a folder", [](auto& i, auto& job) { job.new_db_path = i.T("obj"); },
       "Cesta k souboru s novou databází není platná: @/obj"},
      {"executable missing, settings present", [](auto& i, auto&) { fs::remove(i.T("app/VELORIN.exe")); },
       "Cesta k souboru VELORIN.exe není platná: @/app/VELORIN.exe"},
      {"data file and its fallback missing",
       [&](auto& i, auto&) { ini(i, "ObjectDir=" + i.T("obj") + "\nTextureDir=" + i.T("tex"), "DataFile=" + i.T("gone.mdb")); },
       "Soubor s databází VELORIN nelze nalézt: @/app/VELORIN/Data/Veru.mdb"},
      {"data file empty, fallback missing",
       [&](auto& i, auto&) { ini(i, "ObjectDir=" + i.T("obj") + "\nTextureDir=" + i.T("tex"), "DataFile="); },
       "Soubor s databází VELORIN nelze nalézt: @/app/VELORIN/Data/Veru.mdb"},
      {"object folder missing",
       [&](auto& i, auto&) { ini(i, "ObjectDir=" + i.T("nothing") + "\nTextureDir=" + i.T("tex"), "DataFile=" + i.T("data/cat.mdb")); },
       "Složku s objekty VELORIN nelze nalézt: @/nothing/"},
      {"texture folder missing",
       [&](auto& i, auto&) { ini(i, "ObjectDir=" + i.T("obj") + "\nTextureDir=" + i.T("notex"), "DataFile=" + i.T("data/cat.mdb")); },
       "Složku s texturami VELORIN nelze nalézt: @/notex"},
      {"texture folder empty",
       [&](auto& i, auto&) { ini(i, "ObjectDir=" + i.T("obj") + "\nTextureDir=", "DataFile=" + i.T("data/cat.mdb")); },
       "Složku s texturami VELORIN nelze nalézt: "},
      {"no folder keys: the root is no object folder, named as the settings give it",
       [&](auto& i, auto&) { ini(i, "", "DataFile=" + i.T("data/cat.mdb")); }, "Složku s objekty VELORIN nelze nalézt: "},
  };
  platform::PosixFileSystem posix;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new installation for each case, because the changes delete files and rewrite the settings.
    Installation inst;
    UpdateEngine e(posix, platform::PathMapper());
    inst.FillJob(e.job());
    c.change(inst, e.job());
    std::string expected = c.message;
    // The folder's name is known only at run time. With the folder /tmp/x, "@/none.mdb" becomes
    // "/tmp/x/none.mdb"; a message without "@", such as the one for an empty texture folder, stays
    // as it is.
    if (size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, inst.tmp.path().string());
    RecordingPrompt p;
    EXPECT_FALSE(e.CheckInputs(p));
    // Exactly one message: the first failing check ends the run, and later ones add nothing.
    EXPECT_THAT(p.messages, ElementsAre(expected));
  }
}

// A Windows path on a drive or share that nothing maps names nowhere here: the message says
// which variable would map it (a missing host path gets no such hint: the table above; the
// settings file on an unmapped drive: WindowsFormTest below).
TEST(CheckInputsMessagesTest, APathNoMapResolvesSaysWhichVariableToSet) {
  // Shared by the two drive cases. The share case spells out its own hint, since it names the
  // share and points to dosdevices/unc/ instead.
  const std::string drive_hint = " (jednotku C: nic nemapuje: nastavte UPDATE_DATABASE_DRIVES (např. C:=/mnt/c) nebo "
                                 "WINEPREFIX (prefix Wine, jehož dosdevices/ ji má))";
  struct Case {
    const char* name;
    std::function<void(const Installation&, UpdateJob&)> change;
    std::string message;  // "@" stands for the installation's folder
  } cases[] = {
      {"new database on an unmapped drive", [](auto&, auto& job) { job.new_db_path = "C:\\dodavka\\new.mdb"; },
       "Cesta k souboru s novou databází není platná: C:\\dodavka\\new.mdb" + drive_hint},
      {"new database on an unmapped share", [](auto&, auto& job) { job.new_db_path = "\\\\srv\\data\\new.mdb"; },
       "Cesta k souboru s novou databází není platná: \\\\srv\\data\\new.mdb (sdílenou složku \\\\srv\\data nic "
       "nemapuje: nastavte UPDATE_DATABASE_DRIVES (např. \\\\srv\\data=/mnt/data) nebo WINEPREFIX (prefix Wine, "
       "jehož dosdevices/unc/ ji má))"},
      {"object folder on an unmapped drive",
       [](auto& i, auto&) {
         // The data file and texture folder stay valid host paths, so the object folder is the one
         // thing that can fail. Its message shows the Windows text as the settings have it,
         // without the separator that a missing host folder gets.
         i.WriteIni("[Paths]\nObjectDir=C:\\Objekty\nTextureDir=" + i.T("tex") + "\n[General]\nDataFile=" +
                    i.T("data/cat.mdb") + "\n");
       },
       "Složku s objekty VELORIN nelze nalézt: C:\\Objekty" + drive_hint},
  };
  platform::PosixFileSystem posix;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    UpdateEngine e(posix, platform::PathMapper());
    inst.FillJob(e.job());
    c.change(inst, e.job());
    const std::string& expected = c.message;
    RecordingPrompt p;
    EXPECT_FALSE(e.CheckInputs(p));
    EXPECT_THAT(p.messages, ElementsAre(expected));
  }
}

// Calls ReadSettings directly, because an object folder of "/" would not pass CheckInputs. The
// rule for the separator is to add one if the text does not end in one: "obj/" and "obj//" stay as
// they are, and an empty value becomes "/". The last case finds data/cat.mdb although the settings
// write DATA/CAT.mdb; had it not been found, the fallback would have replaced it, as it does for
// gone.mdb.
TEST_F(CheckInputsTest, DerivedPathRules) {
  // The fallback lies on disk in other letter case, yet the expected data_file keeps the spelling
  // the engine builds, Data/Veru.mdb.
  inst.tmp.Write("app/velorin/data/VERU.MDB", "");
  struct Case {
    std::string ini;
    std::string object_dir, data_file;
  } cases[] = {
      {"[paths]\nobjectdir=" + T("obj/") + "\n[GENERAL]\ndatafile=" + T("gone.mdb"), T("obj/"),
       T("app/VELORIN/Data/Veru.mdb")},  // one separator kept; fallback found ignoring case
      {"[Paths]\nObjectDir=" + T("obj//"), T("obj//"), T("app/VELORIN/Data/Veru.mdb")},
      {"[Paths]\nObjectDir=\n[General]\nDataFile=" + T("DATA/CAT.mdb"), "/", T("DATA/CAT.mdb")},
  };
  for (const Case& c : cases) {
    WriteIni(c.ini);
    EXPECT_TRUE(engine.ReadSettings(prompt)) << c.ini;
    EXPECT_EQ(engine.job().object_dir, c.object_dir) << c.ini;
    EXPECT_EQ(engine.job().data_file, c.data_file) << c.ini;
  }
  // The prompt is shared by the whole loop, so this one check covers all three cases.
  EXPECT_THAT(prompt.messages, IsEmpty());
}

TEST_F(CheckInputsTest, ExecutableGivenWithoutFolderUsesTheCurrentFolder) {
  engine.job().app_exe_path = "VELORIN.exe";
  fs::path old = fs::current_path();
  // The current folder belongs to the whole process. It is put back before the remaining
  // expectations, and EXPECT_TRUE does not leave the test early, so a failed check cannot skip
  // that step.
  fs::current_path(inst.tmp.path() / "app");
  EXPECT_TRUE(engine.CheckInputs(prompt));
  fs::current_path(old);
  // The folder part of a bare file name is empty, not "./" or "/"; the settings are then looked up
  // relative to the current folder.
  EXPECT_EQ(engine.job().app_dir, "");
  EXPECT_EQ(engine.job().object_dir, T("obj/"));
}

TEST_F(CheckInputsTest, MalformedSettingsGiveDefaultsAndTheNextCheckFails) {
  std::string garbage;
  // A fixed seed gives the same bytes on every run. The unsigned arithmetic wraps at 32 bits: from
  // 7 the first step gives 7724619060, which wraps to 3429651764, and its top byte is 204.
  uint32_t x = 7;
  for (int i = 0; i < 65536; ++i) {
    x = x * 1103515245 + 12345;
    garbage += static_cast<char>(x >> 24);
  }
  // All three contents lead here, since none yields a usable data file and the fallback does not
  // exist. The object folder is unusable as well, so the data file must be checked before it.
  const std::string fallback_message = "Soubor s databází VELORIN nelze nalézt: " + T("app/VELORIN/Data/Veru.mdb");
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"binary garbage", garbage},
      {"a 10 MB line", "[Paths]\nObjectDir=" + std::string(10 << 20, 'x') + "\n"},
      {"no sections", "ObjectDir=" + T("obj") + "\nDataFile=" + T("data/cat.mdb") + "\n"},
  };
  for (const Case& c : cases) {
    WriteIni(c.content);
    RecordingPrompt p;
    EXPECT_FALSE(engine.CheckInputs(p)) << c.name;
    EXPECT_THAT(p.messages, ElementsAre(fallback_message)) << c.name;
  }
}

TEST_F(CheckInputsTest, UnreadableSettingsAreSwallowedAndKeepTheOldValues) {
  // An ASSERT, because the job copied below must already hold derived paths.
  ASSERT_TRUE(engine.CheckInputs(prompt));
  platform::FaultInjectingFileSystem faulty(posix);
  UpdateEngine e(faulty, platform::PathMapper());
  e.job() = engine.job();
  // A value the settings would never give: had they been read, it would have become the full path
  // of obj/.
  e.job().object_dir = "kept/";
  // The first read fails with EACCES although the file exists, so this is the case of a settings
  // file that is found but cannot be read.
  faulty.FailNth(platform::FsOp::kReadFile, 1, EACCES);
  EXPECT_TRUE(e.ReadSettings(prompt));
  EXPECT_EQ(e.job().object_dir, "kept/");
  EXPECT_EQ(e.job().app_dir, T("app/"));
  EXPECT_THAT(prompt.messages, IsEmpty());
}

// Windows-form paths: the catalogue application's settings as Czech Windows writes them, and
// paths typed in other letter case than the disk holds.
class WindowsFormTest : public ::testing::Test {
 protected:
  // Names on disk differ in letter case from those in the settings, so lookups must ignore case,
  // also for Ž and ž. Check expects the first ObjectDir to win over the later C:\wrong, quotes and
  // spaces around values to go, and the byte 8E to arrive as UTF-8 "Ž". That hex escape ends
  // before "idle" because "i" is no hex digit.
  void Install(const fs::path& drive_c) {
    fs::create_directories(drive_c / "objekty" / "židle");
    fs::create_directories(drive_c / "Textury");
    tmp.Write(Rel(drive_c / "Kubra/Program/Makros/velorin.EXE"), "");
    tmp.Write(Rel(drive_c / "Kubra/Data/Veru.mdb"), "");
    tmp.Write(Rel(drive_c / "nova.mdb"), "");
    // Windows-1250 with CR LF, quotes, a duplicate key and mixed-case names: "Židle" is 8E 69 64 6C 65.
    tmp.Write(Rel(drive_c / "Kubra/Program/Makros/VELORIN/Velorin.INI"),
              "[PATHS]\r\nObjectDir = C:\\OBJEKTY\\\x8Eidle\\\r\nTEXTUREDIR='c:\\textury'\r\nobjectdir=C:\\wrong\r\n"
              "[general]\r\nDataFile=\"C:\\KUBRA\\data\\veru.mdb\"\r\n");
  }
  // TempDir::Write takes paths relative to its folder, while Install works with full ones:
  // tmp/c/nova.mdb becomes "c/nova.mdb". The file need not exist yet.
  std::string Rel(const fs::path& p) const { return fs::relative(p, tmp.path()).string(); }
  // Expects the drive to be replaced by drive_c and backslashes by slashes, while the rest keeps
  // the letter case it was typed in. Resolve is what turns such a path into the disk's own
  // spelling.
  void Check(UpdateEngine& e, const fs::path& drive_c) {
    RecordingPrompt prompt;
    e.job().app_exe_path = "C:\\KUBRA\\program\\makros\\VELORIN.exe";
    e.job().new_db_path = "c:\\NOVA.mdb";
    EXPECT_TRUE(e.CheckInputs(prompt));
    EXPECT_THAT(prompt.messages, IsEmpty());
    const std::string c = drive_c.string();
    EXPECT_EQ(e.job().app_dir, c + "/KUBRA/program/makros/");
    EXPECT_EQ(e.job().object_dir, c + "/OBJEKTY/Židle/");
    EXPECT_EQ(e.job().texture_dir, c + "/textury");
    EXPECT_EQ(e.job().data_file, c + "/KUBRA/data/veru.mdb");
    EXPECT_EQ(posix.Resolve(e.job().object_dir), c + "/objekty/židle/");

    // The drive is mapped and only the file is missing, so the message carries no hint about
    // variables. The prompt was still empty, hence a single message.
    e.job().new_db_path = "C:\\chybí.mdb";
    EXPECT_FALSE(e.CheckInputs(prompt));
    EXPECT_THAT(prompt.messages, ElementsAre("Cesta k souboru s novou databází není platná: C:\\chybí.mdb"));
  }
  TempDir tmp;
  platform::PosixFileSystem posix;
};

// The list entry has the form the hint in the messages suggests, drive=folder.
TEST_F(WindowsFormTest, ThroughTheDriveMap) {
  Install(tmp.path() / "c");
  UpdateEngine e(posix, platform::PathMapper::FromDriveList("C:=" + (tmp.path() / "c").string()));
  Check(e, tmp.path() / "c");
}

TEST_F(WindowsFormTest, ThroughAWinePrefix) {
  fs::path prefix = tmp.path() / "wine";
  fs::create_directories(prefix / "dosdevices");
  fs::create_directories(prefix / "drive_c" / "Update");
  // The link's target is relative to dosdevices, so it leads to the drive_c beside it. Check then
  // expects paths through drive_c itself, not through the link.
  fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
  Install(prefix / "drive_c");
  // The mapper gets a folder inside drive_c and has to find the prefix above it.
  auto mapper = platform::PathMapper::FromWinePrefix((prefix / "drive_c" / "Update").string());
  ASSERT_TRUE(mapper);
  UpdateEngine e(posix, *mapper);
  Check(e, prefix / "drive_c");
}

// The tool installed natively, the catalogue application in a prefix: its settings' drives are
// the prefix's.
TEST_F(WindowsFormTest, ThroughThePrefixAroundTheApplication) {
  fs::path prefix = tmp.path() / "wine";
  fs::create_directories(prefix / "dosdevices");
  // The link dangles until Install creates drive_c, which create_symlink allows.
  fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
  Install(prefix / "drive_c");
  // This mapper knows no drives, and both job paths are host paths. The C: in the settings can
  // therefore be resolved only through the prefix found around the executable.
  UpdateEngine e(posix, platform::PathMapper());
  RecordingPrompt prompt;
  e.job().app_exe_path = (prefix / "drive_c/Kubra/Program/Makros/velorin.EXE").string();
  e.job().new_db_path = (prefix / "drive_c/nova.mdb").string();
  EXPECT_TRUE(e.CheckInputs(prompt));
  EXPECT_THAT(prompt.messages, IsEmpty());
  EXPECT_EQ(e.job().object_dir, (prefix / "drive_c").string() + "/OBJEKTY/Židle/");
  EXPECT_EQ(e.job().data_file, (prefix / "drive_c").string() + "/KUBRA/data/veru.mdb");
}

TEST_F(WindowsFormTest, UnmappedDriveNamesTheSettingsPath) {
  UpdateEngine e(posix, platform::PathMapper());
  RecordingPrompt prompt;
  // Nothing is installed and no new database is set, since the settings check fails first. Its
  // path is derived, not typed, and so appears with forward slashes.
  e.job().app_exe_path = "Q:\\Kubra\\VELORIN.exe";
  EXPECT_FALSE(e.CheckInputs(prompt));
  EXPECT_THAT(prompt.messages,
              ElementsAre("Nelze nalézt soubor VELORIN.ini: Q:/Kubra/VELORIN/VELORIN.ini (jednotku Q: nic nemapuje: "
                          "nastavte UPDATE_DATABASE_DRIVES (např. Q:=/mnt/q) nebo WINEPREFIX (prefix Wine, jehož "
                          "dosdevices/ ji má))"));
}

}  // namespace
}  // namespace engine
