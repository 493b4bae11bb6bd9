// The program itself ended by a signal while it imports, as a user's Ctrl+C, a kill or a closed
// terminal ends it, and killed outright (kill -9) before the next run of its catalogue. One of
// the delivered objects is slow: the external player sleeps on it until it is killed, and for the
// built-in player it is a named pipe that a worker waits on. The signal is sent once the run is
// seen to have got there (a mark the player leaves, the pipe's reader, a progress line).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jet/create.h"
#include "jet/table_writer.h"
#include "player/bmp.h"
#include "tests/common/files.h"
#include "tests/common/catalogue_tables.h"
#include "tests/common/temp_dir.h"
#include "tools/mdbtool/json.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// A small mesh the built-in player reads by its content.
constexpr char kObject[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 2 4\nf 1 3 4\n";
// The delivered rows of Acme, in order: a failing one early (so that a run that finished would
// ask about its error lines), the slow one in the middle.
const std::vector<std::string> kDelivered = {"M00", "M01", "Vadny", "M02", "M03", "M04", "Pomaly",
                                             "M05", "M06", "M07",   "M08", "M09"};
// Acme's rows already in the catalogue, which update mode removes first.
const std::vector<std::string> kOld = {"Stary0", "Stary1", "Stary2", "Stary3"};

enum class Player { kBuiltin, kExternal };
enum class Moment {
  kSlowObject,  // the slow object is being drawn
  kImportLine,  // standard error shows the import's status line
};

// The exit status as a shell shows it: the code, or 128 + the signal that ended the process.
// A process still going after the limit has hung: it is killed and the test fails.
int WaitForEnd(pid_t pid, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (w < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program did not end";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Processes alive (zombies are not) in the process group, or the one process, with that number.
std::vector<pid_t> Alive(pid_t number, bool group) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    try {
      stat = ReadFileBytes(entry.path() / "stat");
    } catch (const std::runtime_error&) {
      continue;  // gone meanwhile
    }
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0, pgrp = 0;
    fields >> state >> parent >> pgrp;
    const pid_t pid = std::stoi(name);
    if (state == 'Z' || state == 'X') continue;
    if (group ? pgrp == number : pid == number) found.push_back(pid);
  }
  return found;
}

// Every entry below root that a run keeps for itself: run folders, dry-run copies, temporary files.
std::vector<std::string> RunLeftovers(const fs::path& root) {
  std::vector<std::string> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (name.rfind(".updb-", 0) == 0 || name.rfind("updb-", 0) == 0 || name.find(".tmp-") != std::string::npos ||
        name.find(".part-") != std::string::npos) {
      found.push_back(fs::relative(it->path(), root).string());
    }
  }
  return found;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A catalogue in a temporary folder T: T/app/VELORIN.exe with its settings, database and bitmap
// tree, the object tree T/obj/Acme/, the delivery T/new.mdb, the external player T/player.sh,
// the system's temporary folder for the runs T/tmp/, and T/marks/, where the player leaves
// "slow" ("PID SLEEPER_PID") once it is on the slow object.
class Catalogue {
 public:
  explicit Catalogue(Player player) : player_(player) {
    tmp_.Write("app/VELORIN.exe", "");
    tmp_.Write("app/VELORIN/VELORIN.ini",
               "[Paths]\nObjectDir=" + (tmp_ / "obj") + "\nTextureDir=" + (tmp_ / "tex") + "\n[General]\nDataFile=\n");
    fs::create_directories(tmp_.path() / "tex");
    fs::create_directories(tmp_.path() / "tmp");
    fs::create_directories(tmp_.path() / "marks");
    for (const std::string& name : kDelivered) {
      if (name == "Pomaly") continue;
      tmp_.Write("obj/Acme/" + name + ".aco", name == "Vadny" ? "not an object at all" : kObject);
    }
    for (const std::string& name : kOld) tmp_.Write("app/VELORIN/bitmap/Acme/" + name + ".bmp", "old preview");
    SlowObject(true);
    tmp_.Write("picture.bmp", player::EncodeBmp24({64, 64, std::vector<uint8_t>(64 * 64 * 3, 128)}));
    const std::string script = tmp_.Write(
        "player.sh", "#!/bin/sh\n"
                     "case \"$1\" in\n"
                     "  *Vadny*) echo 'unreadable' >&2; exit 3;;\n"
                     "  *Pomaly*)\n"
                     "    if [ \"$(cat '" + (tmp_ / "player.flag") + "')\" = slow ]; then\n"
                     "      sleep 300 &\n"
                     "      echo \"$$ $!\" > '" + (tmp_ / "marks/slow.new") + "'\n"
                     "      mv '" + (tmp_ / "marks/slow.new") + "' '" + (tmp_ / "marks/slow") + "'\n"
                     "      wait; exit 1\n"
                     "    fi;;\n"
                     "esac\n"
                     "cp '" + (tmp_ / "picture.bmp") + "' \"$2\"\n"
                     "echo '1 2 3'\n");
    chmod(script.c_str(), 0755);
    testing_support::WriteRunCatalogue(tmp_ / "app/VELORIN/Data/Veru.mdb", [] {
      std::vector<std::pair<std::string, std::string>> rows = {{"Beta", "Cizi"}};
      for (const std::string& name : kOld) rows.emplace_back("Acme", name);
      return rows;
    }());
    testing_support::WriteRunCatalogue(tmp_ / "new.mdb", [] {
      std::vector<std::pair<std::string, std::string>> rows;
      for (const std::string& name : kDelivered) rows.emplace_back("Acme", name);
      return rows;
    }());
  }
  ~Catalogue() {
    if (writer_ >= 0) close(writer_);
    for (pid_t pid : strays_) kill(pid, SIGKILL);
  }

  // slow: the slow object is there (the built-in player's a named pipe); else it is quick.
  void SlowObject(bool slow) {
    const std::string path = tmp_ / "obj/Acme/Pomaly.aco";
    fs::remove(path);
    if (slow && player_ == Player::kBuiltin) {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    } else {
      tmp_.Write("obj/Acme/Pomaly.aco", kObject);
    }
    std::ofstream(tmp_ / "player.flag") << (slow ? "slow" : "quick");
    slow_ = slow;
  }

  // pipe: the folder picture of obj/Acme/ is a named pipe, whose copy waits for content until the
  // test writes it (ReaderOfFolderPicture); else a plain picture.
  void FolderPicture(bool pipe) {
    const std::string path = tmp_ / "obj/Acme.dir";
    fs::remove(path);
    if (pipe) {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    } else {
      tmp_.Write("obj/Acme.dir", "folder picture");
    }
  }
  // Waits until the run copies the folder picture, its temporary file made: the file's path.
  std::optional<fs::path> CopyingFolderPicture() {
    const std::string pipe = tmp_ / "obj/Acme.dir";
    if (!WaitUntil([&] { return (writer_ = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; })) {
      return std::nullopt;
    }
    std::optional<fs::path> found;
    WaitUntil([&] {
      for (const std::string& rel : RunLeftovers(tmp_.path())) {
        if (rel.find(".Acme.bmp.tmp-") != std::string::npos) found = tmp_.path() / rel;
      }
      return found.has_value();
    });
    return found;
  }

  // Starts UpdateDatabase in a process group of its own, as a shell starts a job; env adds to the
  // environment the runs share. args: the batch job by default.
  pid_t Start(char operation, const std::vector<std::string>& env = {}, std::vector<std::string> args = {}) {
    if (args.empty()) args = {tmp_ / "new.mdb", tmp_ / "app/VELORIN.exe", "Zidle", "Acme", std::string(1, operation)};
    args.insert(args.begin(), UPDB_APP_BINARY);
    const char* path = std::getenv("PATH");
    std::vector<std::string> environment = {"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
                                            "TMPDIR=" + (tmp_ / "tmp"), "UPDATE_DATABASE_JOBS=2",
                                            "UPDATE_DATABASE_REPORT=" + (tmp_ / "report.json")};
    if (player_ == Player::kExternal) environment.push_back("UPDATE_DATABASE_PLAYER=" + (tmp_ / "player.sh"));
    for (const char* pass :
         {"HOME", "XAUTHORITY", "XDG_RUNTIME_DIR", "XDG_STATE_HOME", "UPDATE_DATABASE_BACKUP", "ASAN_OPTIONS",
          "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(pass)) environment.push_back(std::string(pass) + "=" + v);
    }
    for (const std::string& e : env) {  // replacing what was passed on
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(environment, [&](const std::string& have) { return have.rfind(name, 0) == 0; });
      environment.push_back(e);
    }
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    fs::remove(tmp_ / "marks/slow");
    fs::remove(tmp_ / "report.json");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (tmp_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return pid;
  }

  // Waits until the run has got to the moment; false when it does not within the limit.
  bool Reached(Moment moment) {
    if (moment == Moment::kImportLine) {
      return WaitUntil([&] { return Stderr().find("Probíhá update katalogu VELORIN") != std::string::npos; });
    }
    if (player_ == Player::kExternal) {
      if (!WaitUntil([&] { return fs::exists(tmp_ / "marks/slow"); })) return false;
      std::istringstream in(ReadFileBytes(tmp_ / "marks/slow"));
      in >> player_pid_ >> sleeper_pid_;
      strays_ = {player_pid_, sleeper_pid_};
      return true;
    }
    // A worker reads the pipe: a writer that does not wait can open it now. Held open, it keeps
    // the worker waiting for content that never comes.
    return WaitUntil([&] {
      writer_ = open((tmp_ / "obj/Acme/Pomaly.aco").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return writer_ >= 0;
    });
  }

  std::string Stderr() const { return ReadFileBytes(tmp_ / "stderr.txt"); }

  // Acme's files in the catalogue's database, as mdbtool exports them, in table order.
  std::multiset<std::string> AcmeRows() const {
    std::multiset<std::string> files;
    for (const std::string& line : Lines(Mdbtool("export '" + (tmp_ / "app/VELORIN/Data/Veru.mdb") + "' Zidle"))) {
      if (line.empty()) continue;
      const mdbtool::Json row = mdbtool::ParseJson(line);
      if (row.Find("VYROBCE")->string() == "Acme") files.insert(row.Find("SOUBOR")->string());
    }
    return files;
  }
  bool DatabaseChecks() const {
    return Mdbtool("check '" + (tmp_ / "app/VELORIN/Data/Veru.mdb") + "'").find("CHECK PASSED") != std::string::npos;
  }
  mdbtool::Json Report() const { return mdbtool::ParseJson(ReadFileBytes(tmp_ / "report.json")); }

  const TempDir& dir() const { return tmp_; }
  pid_t player_pid() const { return player_pid_; }
  pid_t sleeper_pid() const { return sleeper_pid_; }

 private:
  static std::string Mdbtool(const std::string& args) {
    std::string out;
    if (FILE* p = popen(("'" + std::string(UPDB_MDBTOOL_BINARY) + "' " + args + " 2>&1").c_str(), "r")) {
      char buf[4096];
      while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
      pclose(p);
    }
    return out;
  }

  Player player_;
  TempDir tmp_;
  bool slow_ = true;
  int writer_ = -1;
  pid_t player_pid_ = 0, sleeper_pid_ = 0;
  std::vector<pid_t> strays_;  // the external player's processes, killed at the end whatever the test found
};

std::multiset<std::string> Files(const mdbtool::Json& rows) {
  std::multiset<std::string> files;
  for (const mdbtool::Json& row : rows.array()) files.insert(row.Find("SOUBOR")->string());
  return files;
}

// "importováno N" of the summary line.
int ImportedInSummary(const std::string& err) {
  const size_t at = err.find("importováno ");
  return at == std::string::npos ? -1 : std::atoi(err.c_str() + at + std::string("importováno ").size());
}

TEST(InterruptedRun, EndsAtARowBoundaryWithWhatItDidKeptAndNothingOfItsOwnLeft) {
  struct Case {
    const char* name;
    int signal;
    Moment moment;
    Player player;
    char operation;
    bool to_group = false;  // the whole job's process group, as a terminal's Ctrl+C
    bool dry = false;
    bool backup = false;
    bool window = false;  // in the progress window instead of headless
  };
  const Case cases[] = {
      {"Ctrl+C on the built-in player's slow object", SIGINT, Moment::kSlowObject, Player::kBuiltin, 'n', true},
      {"kill on the external player's slow object", SIGTERM, Moment::kSlowObject, Player::kExternal, 'u'},
      {"hang-up once the import has begun", SIGHUP, Moment::kImportLine, Player::kExternal, 'n'},
      {"Ctrl+C in a dry run", SIGINT, Moment::kSlowObject, Player::kExternal, 'u', true, true},
      {"hang-up with backups on", SIGHUP, Moment::kImportLine, Player::kBuiltin, 'u', false, false, true},
      {"kill in the progress window", SIGTERM, Moment::kSlowObject, Player::kExternal, 'u', false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* display = std::getenv("DISPLAY");
    if (c.window && (display == nullptr || *display == '\0')) {
      std::cout << "[ SKIPPED  ] " << c.name << ": no display\n";
      continue;
    }
    Catalogue cat(c.player);
    std::vector<std::string> env;
    if (!c.window) env.push_back("UPDATE_DATABASE_HEADLESS=1");
    if (c.window) {
      env.push_back(std::string("DISPLAY=") + display);
      // A sanitized build's leak check: the X platform's desktop services (D-Bus, fonts) keep
      // memory until exit, outside this program.
      env.push_back("LSAN_OPTIONS=print_suppressions=0:suppressions=" +
                    cat.dir().Write("lsan.supp", "leak:libdbus-1.so\nleak:libfontconfig.so\n"));
    }
    if (c.dry) env.push_back("UPDATE_DATABASE_DRY_RUN=1");
    if (c.backup) env.push_back("UPDATE_DATABASE_BACKUP=" + (cat.dir() / "backups"));
    const std::multiset<std::string> before = cat.AcmeRows();

    const pid_t run = cat.Start(c.operation, env);
    ASSERT_TRUE(cat.Reached(c.moment)) << cat.Stderr();
    ASSERT_EQ(kill(c.to_group ? -run : run, c.signal), 0);
    const int code = WaitForEnd(run);
    const std::string err = cat.Stderr();

    EXPECT_EQ(code, 128 + c.signal) << err;
    EXPECT_THAT(err, HasSubstr("Přerušeno po ")) << err;
    EXPECT_THAT(err, HasSubstr(c.dry ? "zkušební běh nic nezměnil" : "nové spuštění s operací u")) << err;
    if (c.backup) {
      EXPECT_THAT(err, HasSubstr("UpdateDatabase --undo ")) << err;
    }
    EXPECT_THAT(err, Not(HasSubstr("chcete výpis uložit"))) << "no question is asked";

    // Every row the run reports as done is in the database, and no other has changed.
    EXPECT_TRUE(cat.DatabaseChecks());
    const mdbtool::Json report = cat.Report();
    EXPECT_TRUE(report.Find("interrupted")->boolean());
    EXPECT_EQ(report.Find("exit_code")->number(), 128 + c.signal);
    if (!report.Find("rows_failed")->array().empty()) {
      EXPECT_THAT(err, HasSubstr("Při zpracování záznamu Vadny")) << "the error lines are still shown";
    }
    const std::multiset<std::string> imported = Files(*report.Find("rows_imported"));
    const std::multiset<std::string> deleted = Files(*report.Find("rows_deleted"));
    EXPECT_EQ(static_cast<int>(imported.size()), ImportedInSummary(err)) << err;
    EXPECT_LT(imported.size(), kDelivered.size() - 1) << "stopped before the slow object";
    std::multiset<std::string> expected = before;
    if (!c.dry) {
      for (const std::string& f : deleted) expected.erase(expected.find(f));
      expected.insert(imported.begin(), imported.end());
    }
    EXPECT_EQ(cat.AcmeRows(), expected);

    // Nothing of the run's own outlives it: files, workers, the player and what it started.
    EXPECT_THAT(RunLeftovers(cat.dir().path()), ::testing::IsEmpty());
    EXPECT_THAT(Alive(run, true), ::testing::IsEmpty()) << "the workers are reaped before the run ends";
    if (cat.player_pid() != 0) {
      // Killed, not reaped by the run: gone as soon as the system has ended them.
      EXPECT_TRUE(WaitUntil([&] { return Alive(cat.player_pid(), true).empty(); })) << "the player's process group";
      EXPECT_TRUE(Alive(cat.sleeper_pid(), false).empty()) << "what the player started";
    }
  }
}

// A run killed outright leaves its own folder (or a dry run its copy of the bitmap tree) behind:
// the next run of the catalogue, or an undo, removes it, and says so, once the killed run's lock
// has gone with it; the player it had started died with it.
TEST(KilledRun, TheNextRunOfTheCatalogueRemovesWhatItLeft) {
  struct Case {
    const char* name;
    bool killed_dry;
    bool at_folder_picture;  // killed while it copies a folder picture, else on the slow object
    enum { kRun, kDryRun, kUndo } next;
  };
  const Case cases[] = {
      {"a real run, then the next run", false, false, Case::kRun},
      {"a dry run, then the next dry run", true, false, Case::kDryRun},
      {"a backed-up run, then an undo", false, false, Case::kUndo},
      {"a run halfway through a copy, then the next run", false, true, Case::kRun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Catalogue cat(Player::kExternal);
    const std::string backups = "UPDATE_DATABASE_BACKUP=" + (cat.dir() / "backups");
    std::vector<std::string> env = {"UPDATE_DATABASE_HEADLESS=1", backups};
    if (c.killed_dry) env.push_back("UPDATE_DATABASE_DRY_RUN=1");
    if (c.at_folder_picture) {
      cat.SlowObject(false);
      cat.FolderPicture(true);
    }
    const pid_t killed = cat.Start('u', env);
    if (c.at_folder_picture) {
      // The copy's temporary file lies in the run's folder, not in the bitmap tree beside the picture.
      const std::optional<fs::path> temporary = cat.CopyingFolderPicture();
      ASSERT_TRUE(temporary) << cat.Stderr();
      EXPECT_THAT(temporary->string(), HasSubstr("/app/VELORIN/.updb-run-" + std::to_string(killed) + "-0/"));
    } else {
      ASSERT_TRUE(cat.Reached(Moment::kSlowObject)) << cat.Stderr();
    }
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    EXPECT_EQ(WaitForEnd(killed), 128 + SIGKILL);
    if (cat.player_pid() != 0) {
      EXPECT_TRUE(WaitUntil([&] { return Alive(cat.player_pid(), false).empty(); })) << "the player died with its run";
    }
    const std::vector<std::string> left = RunLeftovers(cat.dir().path());
    ASSERT_THAT(left, ::testing::Contains(::testing::HasSubstr(std::to_string(killed)))) << "something to remove";

    cat.SlowObject(false);
    cat.FolderPicture(false);
    std::vector<std::string> next_env = {"UPDATE_DATABASE_HEADLESS=1", backups};
    if (c.next == Case::kDryRun) next_env.push_back("UPDATE_DATABASE_DRY_RUN=1");
    const pid_t next = c.next == Case::kUndo
                           ? cat.Start('u', next_env, {"--undo", cat.dir() / "app/VELORIN.exe"})
                           : cat.Start('u', next_env);
    const int code = WaitForEnd(next);
    const std::string err = cat.Stderr();
    if (c.next != Case::kUndo) {
      EXPECT_EQ(code, 4) << err;  // the failing object's error line
    }
    const std::vector<std::string> lines = Lines(err);
    std::vector<std::string> notices;
    for (const std::string& line : lines) {
      if (line.rfind("Odstraněny pozůstatky přerušeného běhu: ", 0) == 0) notices.push_back(line);
    }
    ASSERT_EQ(notices.size(), 1u) << err;
    EXPECT_THAT(notices[0], HasSubstr(std::to_string(killed))) << err;
    EXPECT_THAT(RunLeftovers(cat.dir().path()), ::testing::IsEmpty());
    EXPECT_TRUE(cat.DatabaseChecks());
  }
}

}  // namespace
}  // namespace app
