// The program with the run's environment options, as a script uses them: a dry run, a report, a
// backup and --undo, with the built-in player and its workers.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ui/exit_codes.h"
#include "jet/create.h"
#include "jet/table_writer.h"
#include "tests/common/files.h"
#include "tests/common/catalogue_tables.h"
#include "tests/common/temp_dir.h"
#include "tests/engine/run_support.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing_support::Snapshot;
using testing_support::TempDir;
using ::testing::HasSubstr;

// Everything in env stands before the binary on the command line, so a caller can pass not just
// variables but also a command that starts the program, as the test with the linked folder does.
// Returns -1 as the code when no shell could be started or it ended by a signal.
std::pair<int, std::string> RunProgram(const std::string& env, const std::string& args) {
  const std::string cmd = "env UPDATE_DATABASE_HEADLESS=1 " + env + " '" + UPDB_APP_BINARY + "' " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {-1, ""};
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

void WriteCatalogue(const std::string& path, const std::vector<std::pair<std::string, std::string>>& rows) {
  testing_support::WriteRunCatalogue(path, rows);
}

// Three vertices and one face, counted from 1: a small object file with a surface to draw.
constexpr char kTriangle[] = "v 0 0 0\nv 1 0 0\nv 0 1 0.5\nf 1 2 3\n";

class UndoProgramTest : public ::testing::Test {
 protected:
  // The old catalogue holds one Acme row and one of another producer. Of the three new rows, new1
  // has its object in a subfolder, new2 at the top with another extension, and "gone" has none.
  // The bitmaps cover an old preview, a producer's picture and a preview that exists before its
  // row is imported, so a restore has files of several kinds to get right.
  UndoProgramTest() {
    fs::create_directories(tmp.path() / "app/VELORIN/Data");
    fs::create_directories(tmp.path() / "tex");
    tmp.Write("app/VELORIN.exe", "");
    tmp.Write("app/VELORIN/VELORIN.ini",
              "[Paths]\nObjectDir=" + (tmp / "obj") + "\nTextureDir=" + (tmp / "tex") + "\n");
    WriteCatalogue(tmp / "app/VELORIN/Data/Veru.mdb", {{"Acme", "old1"}, {"Other", "keep"}});
    WriteCatalogue(tmp / "new.mdb", {{"Acme", "new1"}, {"Acme", "new2"}, {"Acme", "gone"}});
    tmp.Write("obj/Set/new1.aco", kTriangle);
    tmp.Write("obj/new2.dat", kTriangle);
    tmp.Write("obj/Set.dir", "folder picture");
    tmp.Write("app/VELORIN/bitmap/Acme/old1.bmp", "old preview");
    tmp.Write("app/VELORIN/bitmap/Acme.bmp", "producer picture");
    tmp.Write("app/VELORIN/bitmap/Set/new1.bmp", "preview made earlier");
  }
  // Paths are quoted for the shell, as RunProgram passes its arguments on unchanged.
  std::string Job(const char* operation) const {
    return "'" + (tmp / "new.mdb") + "' '" + (tmp / "app/VELORIN.exe") + "' Zidle Acme " + operation;
  }
  std::string Undo() const { return "--undo '" + (tmp / "app/VELORIN.exe") + "'"; }
  std::string Env(const std::string& vars) const { return vars; }

  // tmp is the installation that Snapshot compares, while out takes reports, backups and links.
  // Writing those into tmp would make the snapshots differ even after a perfect undo.
  TempDir tmp, out;
};

TEST_F(UndoProgramTest, ADryRunEndsAsTheRealRunAndReportsTheSame) {
  for (const char* operation : {"n", "u"}) {
    // Taken anew for each operation, because the real run of "n" changes the catalogue and "u"
    // starts from what it left.
    const auto before = Snapshot(tmp.path());
    auto [dry_code, dry_out] =
        RunProgram("UPDATE_DATABASE_DRY_RUN=1 UPDATE_DATABASE_REPORT='" + (out / "dry.json") + "'", Job(operation));
    EXPECT_EQ(Snapshot(tmp.path()), before) << operation << ": " << dry_out;
    auto [real_code, real_out] = RunProgram("UPDATE_DATABASE_REPORT='" + (out / "real.json") + "'", Job(operation));
    EXPECT_EQ(dry_code, real_code) << dry_out << real_out;
    EXPECT_EQ(real_code, ui::kExitOk) << real_out;
    // The two reports may differ in their times and in the dry-run flag, so these fields are cut
    // out before comparing. The pattern runs to the next comma, so it relies on their values
    // having none and on another field following.
    const auto strip = [](const std::string& report) {
      return std::regex_replace(report, std::regex("\"(started|ended|dry_run)\": [^,]*,"), "");
    };
    EXPECT_EQ(strip(testing_support::ReadFileBytes(out.path() / "dry.json")), strip(testing_support::ReadFileBytes(out.path() / "real.json"))) << operation;
    EXPECT_THAT(testing_support::ReadFileBytes(out.path() / "real.json"), HasSubstr("\"" + (tmp / "app/VELORIN/bitmap/new2.bmp") + "\""));
  }
}

TEST_F(UndoProgramTest, UndoRestoresTheCatalogueOnceAndThenRefuses) {
  const auto before = Snapshot(tmp.path());
  const std::string backup = "UPDATE_DATABASE_BACKUP='" + (out / "backups") + "'";
  auto [code, text] = RunProgram(backup, Job("u"));
  ASSERT_EQ(code, ui::kExitOk) << text;
  // Without a change here the comparison after the undo would pass even if the undo did nothing.
  ASSERT_NE(Snapshot(tmp.path()), before);

  // The undo gets the same backup variable as the run, since that names the folder it searches.
  std::tie(code, text) = RunProgram(backup, Undo());
  EXPECT_EQ(code, ui::kExitOk) << text;
  EXPECT_THAT(text, HasSubstr("Vrácen běh"));
  EXPECT_EQ(Snapshot(tmp.path()), before) << "database, object tree and bitmap tree as before the run";

  // The backup was used up by the first undo, so a second one is refused as bad input and leaves
  // the restored files alone.
  std::tie(code, text) = RunProgram(backup, Undo());
  EXPECT_EQ(code, ui::kExitBadInput);
  EXPECT_THAT(text, HasSubstr("není žádná záloha"));
  EXPECT_EQ(Snapshot(tmp.path()), before);
}

// Without the variable a run keeps its backup in the XDG state folder, in a folder of its
// catalogue; --undo finds it with no variable, run from any folder, with the application named
// another way (a relative path through a link); --backups lists it; "off" keeps none.
TEST_F(UndoProgramTest, BackupsAreOnByDefaultAndUndoFindsThemFromAnyFolder) {
  // XDG_STATE_HOME moves the default folder into the temp directory, which keeps the test out of
  // the state folder of the user who runs it.
  const std::string by_default = "UPDATE_DATABASE_BACKUP= XDG_STATE_HOME='" + (out / "state") + "'";
  const std::string list = "--backups '" + (tmp / "app/VELORIN.exe") + "'";
  const auto before = Snapshot(tmp.path());
  auto [code, text] = RunProgram(by_default, Job("u"));
  ASSERT_EQ(code, ui::kExitOk) << text;
  const fs::path backups = out.path() / "state/updatedatabase/backups";
  ASSERT_TRUE(fs::is_directory(backups));
  std::vector<fs::path> catalogues;
  for (const auto& e : fs::directory_iterator(backups)) catalogues.push_back(e.path());
  // One run on one catalogue makes one folder; its path is kept for the count at the end of the
  // test.
  ASSERT_EQ(catalogues.size(), 1u);

  std::tie(code, text) = RunProgram(by_default, list);
  EXPECT_EQ(code, ui::kExitOk) << text;
  // The counts 1 and 2 agree with the fixture: one old Acme row, and two new rows whose object
  // files exist. The next number and the size are left open.
  EXPECT_THAT(text, ::testing::ContainsRegex("u +Acme +1 +2 +[0-9]+ +[0-9.]+ [kM]B +dokončen")) << text;

  fs::create_directories(out.path() / "elsewhere");
  fs::create_symlink(tmp.path() / "app", out.path() / "elsewhere/link");
  // The shell takes the folder as $0 and the program with its arguments as "$@". It changes into
  // the folder and is then replaced by the program through exec, so the exit code is the program's
  // own.
  std::tie(code, text) = RunProgram(by_default + " sh -c 'cd \"$0\" && exec \"$@\"' '" + (out / "elsewhere") + "'",
                                    "--undo ./link//VELORIN.exe");
  EXPECT_EQ(code, ui::kExitOk) << text;
  EXPECT_THAT(text, HasSubstr("Vrácen běh"));
  EXPECT_TRUE(Snapshot(tmp.path()) == before) << "the catalogue as before the run";
  std::tie(code, text) = RunProgram(by_default, list);
  EXPECT_THAT(text, HasSubstr("vrácen")) << text;

  std::tie(code, text) = RunProgram("UPDATE_DATABASE_BACKUP=off XDG_STATE_HOME='" + (out / "state") + "'", Job("u"));
  ASSERT_EQ(code, ui::kExitOk) << text;
  size_t kept = 0;
  // The folder left is the one of the first run: an undone backup stays in place and is listed as
  // undone, and the run with "off" adds none.
  for (const auto& e : fs::directory_iterator(catalogues[0])) kept += e.is_directory();
  EXPECT_EQ(kept, 1u) << "off keeps no backup";
}

TEST_F(UndoProgramTest, BadInput) {
  // Taken before "file" is written, so that file has to be removed before each comparison and
  // written again for the next case.
  const auto before = Snapshot(tmp.path());
  // A plain file in the middle of a path stops the creation of folders below it even for root,
  // whom permissions would not stop.
  tmp.Write("file", "");
  struct Case {
    const char* name;
    std::string env, args;
    int code;
    std::string says;
  } cases[] = {
      {"backup folder not writable", "UPDATE_DATABASE_BACKUP='" + (tmp / "file/backups") + "'", Job("u"), ui::kExitRunFailed,
       "Zálohu katalogu nelze vytvořit ve složce " + (tmp / "file/backups/") + ": " + (tmp / "file") +
           ": část cesty není složka"},
      {"report folder missing", "UPDATE_DATABASE_REPORT='" + (tmp / "none/r.json") + "'", Job("u"), ui::kExitRunFailed,
       "Zprávu o běhu nelze zapsat"},
      {"undo before any backup in the default folder", "UPDATE_DATABASE_BACKUP= XDG_STATE_HOME='" + (out / "state") + "'",
       Undo(), ui::kExitBadInput, "Složka se zálohami neexistuje: " + (out / "state/updatedatabase/backups/")},
      {"undo of a missing backup folder", "UPDATE_DATABASE_BACKUP='" + (tmp / "none") + "'", Undo(), ui::kExitBadInput,
       "Složka se zálohami neexistuje"},
      {"undo without settings", "UPDATE_DATABASE_BACKUP='" + (out / "b") + "'", "--undo '" + (tmp / "x/VELORIN.exe") + "'",
       ui::kExitBadInput, "Nelze nalézt soubor VELORIN.ini"},
      {"undo without its argument", "", "--undo", ui::kExitBadInput, "--undo"},
  };
  // This backup folder exists, so the case "undo without settings" fails on the missing ini file
  // and not on the folder.
  fs::create_directories(out.path() / "b");
  for (const Case& c : cases) {
    auto [code, text] = RunProgram(c.env, c.args);
    EXPECT_EQ(code, c.code) << c.name << ": " << text;
    EXPECT_THAT(text, HasSubstr(c.says)) << c.name;
    fs::remove(tmp.path() / "file");
    EXPECT_EQ(Snapshot(tmp.path()), before) << c.name;
    tmp.Write("file", "");
  }
}

TEST(UndoHelpTest, HelpNamesTheDryRunTheReportTheBackupAndUndo) {
  auto [code, text] = RunProgram("", "--help");
  EXPECT_EQ(code, ui::kExitOk);
  for (const char* word : {"UPDATE_DATABASE_DRY_RUN", "UPDATE_DATABASE_REPORT", "UPDATE_DATABASE_BACKUP", "--undo APLIKACE"}) {
    EXPECT_THAT(text, HasSubstr(word));
  }
}

}  // namespace
}  // namespace app
