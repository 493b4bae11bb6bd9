// Whole runs on laid-out catalogues, each in both ways a user starts one: the engine driven in
// this process and the program itself as a script runs it (headless batch mode). Every file
// below the test's folder (the application folder, the object tree, the delivered database and
// a sentinel folder beside them) is recorded before and after, with its mode and DOS
// attributes: a run may change only the bitmap tree and the application's database, and
// never deletes or replaces what Windows would refuse to.
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/update_engine.h"
#include "engine/update_run.h"
#include "jet/create.h"
#include "jet/table_writer.h"
#include "platform/file_system.h"
#include "platform/path_map.h"
#include "player/object_player.h"
#include "tests/common/catalogue_tables.h"
#include "tests/common/temp_dir.h"
#include "tests/engine/recording_prompt.h"
#include "tests/engine/run_support.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using testing_support::TempDir;

// A small mesh the built-in player reads by its content, whatever the file is called.
constexpr char kObject[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 2 4\nf 1 3 4\n";

struct Row {
  std::string producer, file;
};

void WriteCatalogue(const std::string& path, const std::vector<Row>& rows) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const Row& r : rows) pairs.emplace_back(r.producer, r.file);
  testing_support::WriteRunCatalogue(path, pairs);
}

void SetDosAttributes(const std::string& path, const std::string& text) {
  if (setxattr(path.c_str(), "user.DOSATTRIB", text.data(), text.size(), 0) != 0) {
    throw std::runtime_error("no user extended attributes here");
  }
}

void MakeReadOnly(const std::string& path) {
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// Every entry below root, links not followed: relative path (folders with a trailing '/') ->
// kind, mode, DOS attributes and content (a link's target).
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    const std::string rel = fs::relative(p, root).string();
    struct stat st {};
    lstat(p.c_str(), &st);
    char attr[64];
    const ssize_t n = lgetxattr(p.c_str(), "user.DOSATTRIB", attr, sizeof attr);
    std::string state = std::to_string(st.st_mode) + " " + std::string(attr, n > 0 ? static_cast<size_t>(n) : 0);
    if (S_ISLNK(st.st_mode)) {
      out[rel] = "link " + fs::read_symlink(p).string();
    } else if (S_ISDIR(st.st_mode)) {
      out[rel + "/"] = "folder " + state;
    } else {
      std::string content;
      if (FILE* f = fopen(p.c_str(), "rb")) {
        char buf[4096];
        size_t got;
        while ((got = fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, got);
        fclose(f);
      }
      out[rel] = "file " + state + " " + content;
    }
  }
  return out;
}

// "+path" for what appeared, "-path" for what went, "~path" for what changed, in path order.
std::vector<std::string> Changes(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::map<std::string, char> marks;
  for (const auto& [path, state] : before) {
    auto it = after.find(path);
    if (it == after.end()) marks[path] = '-';
    else if (it->second != state) marks[path] = '~';
  }
  for (const auto& [path, state] : after) {
    if (!before.count(path)) marks[path] = '+';
  }
  std::vector<std::string> out;
  for (const auto& [path, mark] : marks) out.push_back(mark + path);
  return out;
}

enum class Way { kEngine, kProgram };
const char* Name(Way way) { return way == Way::kEngine ? "engine run" : "batch program"; }

struct Outcome {
  int exit_code = -1;
  std::vector<std::string> messages;   // what the user is told (validation, setup failures)
  std::vector<std::string> log_lines;  // the run's error lines
  std::string output;                  // the program's standard error, for failure reports
};

// A catalogue below a temporary folder T:
//   T/app/VELORIN.exe, T/app/VELORIN/VELORIN.ini, T/app/VELORIN/Data/Veru.mdb (the target),
//   T/app/VELORIN/Textury/, T/app/VELORIN/bitmap/, T/app/VELORIN/readme.txt;
//   T/obj/Acme/Stul.aco with its folder picture T/obj/Acme.dir (the object tree);
//   T/new.mdb (the delivered database, offering Acme's "Stul");
//   T/outside/ (a sentinel folder that belongs to nobody's tree).
class World {
 public:
  World() {
    tmp.Write("app/VELORIN.exe", "executable");
    tmp.Write("app/VELORIN/readme.txt", "the application's own file");
    fs::create_directories(tmp.path() / "app/VELORIN/Textury");
    fs::create_directories(tmp.path() / "app/VELORIN/bitmap");
    tmp.Write("obj/Acme/Stul.aco", kObject);
    tmp.Write("obj/Acme.dir", "picture of the folder Acme");
    tmp.Write("outside/sentinel.txt", "nobody's file");
    SetObjectDirLine("ObjectDir=" + (tmp / "obj"));
    target_rows = {{"Other", "Cizi"}};
    source_rows = {{"Acme", "Stul"}};
  }

  void SetObjectDirLine(const std::string& line) {
    tmp.Write("app/VELORIN/VELORIN.ini",
              "[Paths]\n" + line + "\nTextureDir=" + (tmp / "app/VELORIN/Textury") + "\n[General]\nDataFile=\n");
  }
  std::string Bitmap(const std::string& rel) const { return tmp / ("app/VELORIN/bitmap/" + rel); }
  // text with every "{T}" replaced by the temporary folder, every "{R}" by its real path.
  std::string Expand(std::string text) const {
    for (size_t at; (at = text.find("{T}")) != std::string::npos;) text.replace(at, 3, tmp.path().string());
    for (size_t at; (at = text.find("{R}")) != std::string::npos;) text.replace(at, 3, fs::canonical(tmp.path()).string());
    return text;
  }

  // checks_only: the engine stops after its checks, whatever they say (a run that should not
  // have passed them might search the whole machine).
  Outcome Run(Way way, char operation, bool checks_only = false) {
    WriteCatalogue(tmp / "app/VELORIN/Data/Veru.mdb", target_rows);
    WriteCatalogue(tmp / "new.mdb", source_rows);
    before = Tree(tmp.path());
    Outcome o = way == Way::kEngine ? RunEngine(operation, checks_only) : RunProgram(operation);
    after = Tree(tmp.path());
    return o;
  }

  std::vector<std::string> ChangesMade() const { return Changes(before, after); }

  TempDir tmp;
  std::vector<Row> target_rows, source_rows;
  std::string drives;  // the drive map given to the run, empty for none
  std::map<std::string, std::string> before, after;

 private:
  Outcome RunEngine(char operation, bool checks_only) {
    platform::FileSystem& files = platform::DefaultFileSystem();
    engine::UpdateEngine engine(files, platform::PathMapper::FromDriveList(drives));
    engine::UpdateJob& job = engine.job();
    job.new_db_path = tmp / "new.mdb";
    job.app_exe_path = tmp / "app/VELORIN.exe";
    job.table_name = "Zidle";
    job.producer = "Acme";
    job.operation = operation == 'u' ? engine::kUpdateProducer : engine::kNewProducer;
    testing_support::RecordingPrompt prompt;
    Outcome o;
    if (!engine.CheckInputs(prompt)) {
      o.exit_code = 2;
    } else if (checks_only) {
      o.exit_code = 0;
    } else {
      std::unique_ptr<player::ObjectPlayer> player = player::MakeObjectPlayer(files, std::nullopt);
      testing_support::RecordingSink sink;
      engine::UpdateRun run(engine, *player, sink, prompt);
      run.RunUpdate();
      o.log_lines = engine.error_log().lines();
      o.exit_code = run.ending() != engine::RunEnding::kFinished ? 3 : o.log_lines.empty() ? 0 : 4;
    }
    o.messages = prompt.messages;
    return o;
  }

  Outcome RunProgram(char operation) {
    const auto quote = [](const std::string& s) { return "'" + s + "'"; };
    // The time limit only stops a run gone wrong; a sound one takes well under a second.
    std::string cmd =
        "timeout 60 env -u UPDATE_DATABASE_DRIVES -u UPDATE_DATABASE_PLAYER -u UPDATE_DATABASE_ERROR_LOG "
        "UPDATE_DATABASE_HEADLESS=1 ";
    if (!drives.empty()) cmd += "UPDATE_DATABASE_DRIVES=" + quote(drives) + " ";
    cmd += quote(UPDB_APP_BINARY) + " " + quote(tmp / "new.mdb") + " " + quote(tmp / "app/VELORIN.exe") + " Zidle Acme " +
           operation + " 2>&1 >/dev/null";
    Outcome o;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return o;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) o.output.append(buf, n);
    const int status = pclose(p);
    o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Standard error holds the progress lines, the messages, the error lines and the question
    // answered No; the error lines are those in the run's own words.
    size_t start = 0;
    while (start < o.output.size()) {
      size_t end = o.output.find('\n', start);
      if (end == std::string::npos) end = o.output.size();
      const std::string line = o.output.substr(start, end - start);
      start = end + 1;
      if (line.rfind("Nepodařilo se ", 0) == 0 || line.rfind("Při zpracování záznamu ", 0) == 0) {
        o.log_lines.push_back(line);
      } else if (line.rfind("Složku ", 0) == 0 || line.rfind("Nelze ", 0) == 0 || line.rfind("Soubor ", 0) == 0 ||
                 line.rfind("Cesta ", 0) == 0) {
        o.messages.push_back(line);
      }
    }
    return o;
  }
};

// An ObjectDir that names the whole file system, or a drive nothing maps, is no object tree:
// the checks stop with the value as the settings file gives it, and nothing is written.
TEST(ContainmentTest, AnObjectDirThatIsNoTreeFailsTheChecks) {
  struct Case {
    const char* name;
    std::string line;  // the [Paths] line; "{T}" is the temporary folder
    std::string drives;
    std::string shown;  // and, for a drive or share nothing maps, what would map it
  } cases[] = {
      {"missing", "", "", ""},
      {"empty", "ObjectDir=", "", ""},
      {"the root", "ObjectDir=/", "", "/"},
      {"the root reached through \"..\"", "ObjectDir={T}/../../../../..", "", "{T}/../../../../.."},
      {"a drive mapped to the root", "ObjectDir=Z:\\", "Z:=/", "Z:\\"},
      {"a lone backslash", "ObjectDir=\\", "C:={T}", "\\"},
      {"an unmapped drive", "ObjectDir=D:\\Objekty", "C:={T}",
       "D:\\Objekty (jednotku D: nic nemapuje: nastavte UPDATE_DATABASE_DRIVES (např. D:=/mnt/d) nebo WINEPREFIX "
       "(prefix Wine, jehož dosdevices/ ji má))"},
      {"an unmapped share", "ObjectDir=\\\\server\\katalog\\obj", "",
       "\\\\server\\katalog\\obj (sdílenou složku \\\\server\\katalog nic nemapuje: nastavte "
       "UPDATE_DATABASE_DRIVES (např. \\\\server\\katalog=/mnt/katalog) nebo WINEPREFIX (prefix Wine, jehož "
       "dosdevices/unc/ ji má))"},
  };
  for (const Case& c : cases) {
    for (Way way : {Way::kEngine, Way::kProgram}) {
      SCOPED_TRACE(std::string(c.name) + ", " + Name(way));
      World w;
      w.SetObjectDirLine(w.Expand(c.line));
      w.drives = w.Expand(c.drives);
      w.target_rows = {{"Acme", "Stul"}};
      w.tmp.Write("app/VELORIN/bitmap/Acme/Stul.bmp", "old preview");
      const Outcome o = w.Run(way, 'u', true);
      EXPECT_EQ(o.exit_code, 2) << o.output;
      EXPECT_THAT(o.messages, ElementsAreArray({"Složku s objekty VELORIN nelze nalézt: " + w.Expand(c.shown)}));
      EXPECT_THAT(w.ChangesMade(), ElementsAreArray(std::vector<std::string>{}));
    }
  }
}

struct Scenario {
  const char* name;
  char operation;
  std::function<void(World&)> lay_out;
  int exit_code;
  std::vector<std::string> log_lines;  // "{T}" is the temporary folder, "{R}" its real path
  std::vector<std::string> changes;    // relative to the temporary folder
};

void Play(const Scenario& s) {
  for (Way way : {Way::kEngine, Way::kProgram}) {
    SCOPED_TRACE(std::string(s.name) + ", " + Name(way));
    World w;
    try {
      s.lay_out(w);
    } catch (const std::runtime_error& e) {
      GTEST_SKIP() << e.what();
    }
    const Outcome o = w.Run(way, s.operation);
    std::vector<std::string> expected_log;
    for (const std::string& line : s.log_lines) expected_log.push_back(w.Expand(line));
    EXPECT_EQ(o.exit_code, s.exit_code) << o.output;
    EXPECT_THAT(o.messages, ElementsAreArray(std::vector<std::string>{})) << o.output;
    EXPECT_THAT(o.log_lines, ElementsAreArray(expected_log)) << o.output;
    EXPECT_THAT(w.ChangesMade(), ElementsAreArray(s.changes));
  }
}

// What every run below changes: the target database, and Acme's new preview of "Stul".
const char kTarget[] = "~app/VELORIN/Data/Veru.mdb";
const char kNewPicture[] = "+app/VELORIN/bitmap/Acme.bmp";
const char kNewPreview[] = "+app/VELORIN/bitmap/Acme/Stul.bmp";

TEST(ContainmentTest, TheRemovalDoesNotFollowALinkOutOfTheBitmapTree) {
  Play({"a link to a folder outside", 'u',
        [](World& w) {
          w.tmp.Write("outside/elsewhere/Kreslo Boss.bmp", "someone else's picture");
          fs::create_directories(w.Bitmap("Acme"));
          fs::create_directory_symlink(w.tmp.path() / "outside/elsewhere", w.Bitmap("Acme/link"));
          w.target_rows = {{"Acme", "Kreslo Boss"}, {"Other", "Cizi"}};
        },
        0,
        {},
        {kTarget, kNewPicture, kNewPreview}});
  // A link to a folder of the bitmap tree is searched, and the preview found through it goes;
  // the folder it emptied is not removed through the link.
  Play({"a link to a folder inside", 'u',
        [](World& w) {
          w.tmp.Write("app/VELORIN/bitmap/Sdilene/Kreslo Boss.bmp", "shared preview");
          w.tmp.Write("app/VELORIN/bitmap/Sdilene.bmp", "picture of the shared folder");
          fs::create_directories(w.Bitmap("Acme"));
          fs::create_directory_symlink(w.Bitmap("Sdilene"), w.Bitmap("Acme/Sdilene"));
          w.target_rows = {{"Acme", "Kreslo Boss"}};
        },
        0,
        {},
        {kTarget, kNewPicture, kNewPreview, "-app/VELORIN/bitmap/Sdilene/Kreslo Boss.bmp"}});
  // The producer's folder itself leads outside: nothing below it is searched.
  Play({"the producer's folder is a link outside", 'u',
        [](World& w) {
          w.tmp.Write("outside/acme/Kreslo Boss.bmp", "someone else's picture");
          fs::create_directory_symlink(w.tmp.path() / "outside/acme", w.Bitmap("Acme"));
          w.target_rows = {{"Acme", "Kreslo Boss"}};
          w.source_rows = {};
        },
        0,
        {},
        {kTarget}});
}

// Nor do the import's writes: a link in the bitmap tree that leads elsewhere gets no preview, no
// folder and no folder picture, though the producer has rows to import. The preview fails as one
// that cannot be written, the picture as a failed copy; what lies inside the tree is written.
TEST(ContainmentTest, NothingIsWrittenThroughALinkOutOfTheBitmapTree) {
  for (char operation : {'n', 'u'}) {
    const bool update = operation == 'u';
    Play({update ? "a link below the producer's folder, update" : "a link below the producer's folder", operation,
          [](World& w) {
            w.tmp.Write("obj/Acme/Sada/Dil/Kreslo.aco", kObject);
            w.tmp.Write("obj/Acme/Sada.dir", "picture of Sada");
            w.tmp.Write("obj/Acme/Sada/Dil.dir", "picture of Dil");
            w.tmp.Write("outside/sada/Dil.bmp", "someone else's picture");
            fs::create_directories(w.Bitmap("Acme"));
            fs::create_directory_symlink(w.tmp.path() / "outside/sada", w.Bitmap("Acme/Sada"));
            w.source_rows = {{"Acme", "Stul"}, {"Acme", "Kreslo"}};
          },
          4,
          {"Při zpracování záznamu Kreslo došlo k chybě: Nelze zapsat náhled {T}/app/VELORIN/bitmap/Acme/Sada/Dil/"
           "Kreslo.bmp: místo leží mimo složku {T}/app/VELORIN/bitmap/ (vede do {R}/outside/sada/Dil/)",
           "Nepodařilo se zkopírovat soubor: {T}/obj/Acme/Sada/Dil.dir"},
          {kTarget, kNewPicture, "+app/VELORIN/bitmap/Acme/Sada.bmp", kNewPreview}});
    Play({update ? "the producer's folder is a link outside, update" : "the producer's folder is a link outside",
          operation,
          [](World& w) {
            w.tmp.Write("outside/acme/Stul.bmp", "someone else's picture");
            fs::create_directory_symlink(w.tmp.path() / "outside/acme", w.Bitmap("Acme"));
          },
          4,
          {"Při zpracování záznamu Stul došlo k chybě: Nelze zapsat náhled {T}/app/VELORIN/bitmap/Acme/Stul.bmp: "
           "místo leží mimo složku {T}/app/VELORIN/bitmap/ (vede do {R}/outside/acme/)"},
          {kNewPicture}});
  }
}

TEST(ContainmentTest, ReadOnlyFilesAreNotDeleted) {
  // Read-only previews stay without a word, and so does the folder that still holds them.
  Play({"read-only previews", 'u',
        [](World& w) {
          MakeReadOnly(w.tmp.Write("app/VELORIN/bitmap/Acme/Sada/Stara.bmp", "old preview"));
          SetDosAttributes(w.tmp.Write("app/VELORIN/bitmap/Acme/Sada/Starsi.bmp", "older preview"), "0x21");
          w.tmp.Write("app/VELORIN/bitmap/Acme/Sada.bmp", "picture of Sada");
          w.target_rows = {{"Acme", "Stara"}, {"Acme", "Starsi"}};
        },
        0,
        {},
        {kTarget, kNewPicture, kNewPreview}});
  // A removed folder's read-only picture stays, and its failed delete is logged.
  Play({"a read-only folder picture", 'u',
        [](World& w) {
          w.tmp.Write("app/VELORIN/bitmap/Acme/Sada/Nova.bmp", "old preview");
          MakeReadOnly(w.tmp.Write("app/VELORIN/bitmap/Acme/Sada.bmp", "picture of Sada"));
          w.target_rows = {{"Acme", "Nova"}};
        },
        4,
        {"Nepodařilo se smazat soubor: {T}/app/VELORIN/bitmap/Acme/Sada.bmp"},
        {kTarget, kNewPicture, "-app/VELORIN/bitmap/Acme/Sada/", "-app/VELORIN/bitmap/Acme/Sada/Nova.bmp",
         kNewPreview}});
}

TEST(ContainmentTest, AHiddenOrSystemFolderPictureIsNotReplaced) {
  for (const char* attribute : {"0x2", "0x4"}) {
    Play({attribute, 'n',
          [attribute](World& w) {
            SetDosAttributes(w.tmp.Write("app/VELORIN/bitmap/Acme.bmp", "the owner's own picture"), attribute);
          },
          4,
          {"Nepodařilo se zkopírovat soubor: {T}/obj/Acme.dir"},
          {kTarget, "+app/VELORIN/bitmap/Acme/", kNewPreview}});
  }
}

// Nor an existing preview: the preview write fails as Windows' would, and the row with it.
TEST(ContainmentTest, AnExistingPreviewWindowsWouldNotReplaceStays) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> protect;
  } cases[] = {
      {"read-only by its mode", MakeReadOnly},
      {"read-only by its attributes", [](const std::string& p) { SetDosAttributes(p, "0x1"); }},
      {"hidden", [](const std::string& p) { SetDosAttributes(p, "0x2"); }},
      {"system", [](const std::string& p) { SetDosAttributes(p, "0x4"); }},
  };
  for (const Case& c : cases) {
    Play({c.name, 'n', [&c](World& w) { c.protect(w.tmp.Write("app/VELORIN/bitmap/Acme/Stul.bmp", "the owner's preview")); },
          4,
          {"Při zpracování záznamu Stul došlo k chybě: Nelze zapsat náhled {T}/app/VELORIN/bitmap/Acme/Stul.bmp: "
           "přístup odepřen"},
          {kNewPicture}});
  }
}

}  // namespace
}  // namespace app
