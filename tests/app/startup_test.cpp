/*
 * Checks how a command line becomes a mode, a job, an exit code and a message. The first tests
 * call the argument functions directly. StartupTest builds a small installation in a temp
 * directory, and its Run() goes through RunUpdateDatabase inside the test process with messages
 * collected in err. RunProgram() and the later popen loops start the built binaries through a
 * shell instead, where environment variables decide about drives, windows and dry runs. These runs
 * are judged by exit code and text, and where a refusal or a dry run matters also by the bytes of
 * the database.
 */
#include "app/startup.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/command_line.h"
#include "ui/exit_codes.h"
#include "jet/create.h"
#include "platform/posix_file_system.h"
#include "tests/common/catalogue_tables.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using ui::kExitBadInput;
using ui::kExitOk;
using ui::kExitRunFailed;
using ui::kExitStartupFailed;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The vector gets one slot more than there are tokens and is prefilled with the program name, so
// slot 0 keeps it and tokens start at slot 1. The pointers borrow from tokens, which has to stay
// alive during the call.
std::vector<std::string> Counted(const std::vector<std::string>& tokens) {
  std::vector<const char*> argv(tokens.size() + 1, "UpdateDatabase");
  for (size_t i = 0; i < tokens.size(); ++i) argv[i + 1] = tokens[i].c_str();
  return CountedArguments(static_cast<int>(argv.size()), argv.data());
}

// What decides is the number of arguments left after empty ones are dropped: up to four open the
// window, five are a batch job, six are too many. Five tokens with one empty count as four, while
// six with one empty count as five.
TEST(CommandLineTest, ModeFromTheCountOfNonEmptyArguments) {
  struct Case {
    std::vector<std::string> tokens;
    Mode mode;
  } cases[] = {
      {{}, Mode::kInteractive},
      {{"a", "b", "c", "d"}, Mode::kInteractive},
      {{"a", "b", "c", "d", "n"}, Mode::kBatch},
      {{"a", "", "c", "d", "n"}, Mode::kInteractive},  // an empty argument is not counted
      {{"a", "", "b", "c", "d", "n"}, Mode::kBatch},
      {{"a", "b", "c", "d", "n", "x"}, Mode::kTooManyArguments},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseMode(Counted(c.tokens)), c.mode) << c.tokens.size();
}

TEST(CommandLineTest, BatchJobFromFiveArguments) {
  engine::UpdateJob job;
  // Seven tokens, two of them empty, leave exactly the five a job needs. "Zidle" is the fifth
  // token but the third counted one, so it lands in table_name.
  FillBatchJob(Counted({"", "new.mdb", "C:\\K\\VELORIN.exe", "", "Zidle", "Acme", "u"}), job);
  EXPECT_EQ(job.new_db_path, "new.mdb");
  EXPECT_EQ(job.app_exe_path, "C:\\K\\VELORIN.exe");
  EXPECT_EQ(job.table_name, "Zidle") << "later arguments move up past an empty one";
  EXPECT_EQ(job.producer, "Acme");
  EXPECT_EQ(job.operation, engine::kUpdateProducer);

  // Only the exact lower-case "u" selects an update here. A capital letter, a trailing space or an
  // unknown word falls back to a new producer and is not an error.
  struct Case {
    const char* code;
    uint8_t operation;
  } codes[] = {{"n", engine::kNewProducer}, {"u", engine::kUpdateProducer}, {"U", engine::kNewProducer},
               {"new", engine::kNewProducer}, {"u ", engine::kNewProducer}, {"x", engine::kNewProducer}};
  for (const Case& c : codes) EXPECT_EQ(OperationFromCode(c.code), c.operation) << c.code;
}

// An installation whose every path is valid, for the whole program.
class StartupTest : public ::testing::Test {
 protected:
  // The executable and both databases are empty files. That is enough for the path checks, but
  // opening a table in them fails, so a test that needs a finished run has to write real databases
  // over them first.
  StartupTest() {
    tmp.Write("app/VELORIN.exe", "");
    tmp.Write("app/VELORIN/Data/Veru.mdb", "");
    tmp.Write("new.mdb", "");
    fs::create_directories(tmp.path() / "obj");
    fs::create_directories(tmp.path() / "tex");
    tmp.Write("app/VELORIN/VELORIN.ini", "[Paths]\nObjectDir=" + (tmp / "obj") + "\nTextureDir=" + (tmp / "tex") + "\n");
  }
  // The arguments stand in job order: new database, application, table, producer, operation. The
  // first is left to the caller, so a test can break one path and keep the rest valid.
  std::vector<std::string> Job(const std::string& new_db) const {
    return {new_db, tmp / "app/VELORIN.exe", "Zidle", "Acme", "n"};
  }
  int Run(const std::vector<std::string>& args) {
    // Cleared on each call, so a test can compare the whole text of one run even after several
    // runs in the same test.
    err.str("");
    static char program[] = "UpdateDatabase";
    // Holds the program name and the closing null alone, matching the count of 1 passed below. The
    // job itself travels in args.
    static char* argv[] = {program, nullptr};
    ui::ModeOptions options;
    options.headless = true;
    // The same stream is passed as the error stream of the run, so whichever of the two a message
    // takes, it ends up in err.
    options.console = &err;
    return RunUpdateDatabase(args, posix, platform::PathMapper(), err, 1, argv, options);
  }
  TempDir tmp;
  platform::PosixFileSystem posix;
  std::ostringstream err;
};

TEST_F(StartupTest, ExitCodesAndStandardError) {
  // The catalogue database is an empty file: the run stops where it opens its table.
  EXPECT_EQ(Run(Job(tmp / "new.mdb")), kExitRunFailed);
  // Only the start is compared, because the path and the reason that follow depend on the temp
  // directory and the engine.
  EXPECT_THAT(err.str(), StartsWith("Nelze otevřít tabulku Zidle: "));

  EXPECT_EQ(Run(Job(tmp / "missing.mdb")), kExitBadInput);
  EXPECT_EQ(err.str(), "Cesta k souboru s novou databází není platná: " + (tmp / "missing.mdb") + "\n");

  std::vector<std::string> six = Job(tmp / "new.mdb");
  six.push_back("extra");
  EXPECT_EQ(Run(six), kExitBadInput);
  EXPECT_EQ(err.str(), "Příliš mnoho argumentů: zadáno 6, úloha jich má 5.\n" + std::string(kUsage) + "\n");

  // An option it does not know is no job and opens no window.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--dry-run"}, std::vector<std::string>{"--hel"}, std::vector<std::string>{"-x", "a"}}) {
    // With one or two arguments the count alone would choose the interactive mode. The refusal has
    // to come before that choice, and its message names the first argument, "-x" in the last case.
    EXPECT_EQ(Run(args), kExitBadInput) << args[0];
    EXPECT_EQ(err.str(), "Neznámý přepínač „" + args[0] + "“; viz UpdateDatabase --help\n");
  }
}

TEST_F(StartupTest, ABatchRunThatFindsNothingToDoFinishesWithExitZero) {
  // Both databases get the same table without rows, replacing the empty files of the constructor.
  // Producer Acme then has nothing to remove and nothing to import, and the run still has to count
  // as a success.
  for (const char* rel : {"app/VELORIN/Data/Veru.mdb", "new.mdb"}) {
    auto db = jet::CreateDatabase();
    jet::CreateTable(*db, {"Zidle",
                           {{"VYROBCE", jet::ColumnType::kText, 50},
                            {"SOUBOR", jet::ColumnType::kText, 100},
                            {"SIRKA", jet::ColumnType::kLong},
                            {"HLOUBKA", jet::ColumnType::kLong},
                            {"VYSKA", jet::ColumnType::kLong}},
                           {}});
    jet::SaveDatabase(*db, tmp / rel);
  }
  EXPECT_EQ(Run(Job(tmp / "new.mdb")), kExitOk) << err.str();
}

// The program itself, as a script runs it.
std::pair<int, std::string> RunProgram(const std::string& env, const std::string& args) {
  // Standard error is merged into the output, so messages and progress arrive as one text in the
  // order written. The env and args strings go into the shell command as they are, which leaves
  // the quoting of paths to the caller.
  std::string cmd = env + " '" + UPDB_APP_BINARY + "' " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {-1, ""};
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose waits for the child and returns a wait status, not an exit code. An end by signal
  // becomes -1, a value no exit status can have, so it cannot pass for an expected code.
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST_F(StartupTest, ProgramWithADriveMapFromTheEnvironment) {
  fs::path c = tmp.path();
  std::string env = "UPDATE_DATABASE_HEADLESS=1 UPDATE_DATABASE_DRIVES='C:=" + c.string() + "' ";
  // The first path is unquoted, so the shell turns its two backslashes into one; the quoted second
  // path keeps its single ones. Both differ in letter case from the files on disk, so reaching the
  // table shows that drive mapping and case-blind lookup worked.
  auto [code, out] = RunProgram(env, "C:\\\\NEW.MDB 'C:\\APP\\velorin.exe' Zidle Acme n");
  EXPECT_EQ(code, kExitRunFailed) << "the catalogue database is an empty file";
  EXPECT_THAT(out, StartsWith("Nelze otevřít tabulku Zidle: "));

  std::tie(code, out) = RunProgram(env, "'C:\\none.mdb' 'C:\\APP\\velorin.exe' Zidle Acme n");
  EXPECT_EQ(code, kExitBadInput);
  // The message repeats the path as it was typed, in Windows form, not the mapped one.
  EXPECT_EQ(out, "Cesta k souboru s novou databází není platná: C:\\none.mdb\n");

  // Eight arguments are passed, but the two empty ones are dropped before counting, hence the 6 in
  // the message.
  std::tie(code, out) = RunProgram(env, "'' '' 1 2 3 4 5 6");
  EXPECT_EQ(code, kExitBadInput);
  EXPECT_EQ(out, "Příliš mnoho argumentů: zadáno 6, úloha jich má 5.\n" + std::string(kUsage) + "\n");

  // Interactive mode without any display cannot start its window.
  std::tie(code, out) = RunProgram("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM", "a b");
  EXPECT_EQ(code, kExitStartupFailed);
  EXPECT_THAT(out, HasSubstr("Okno nelze otevřít"));
  EXPECT_THAT(out, HasSubstr("UpdateDatabase NOVA_DB APLIKACE"));  // the form that runs without one
}

// Where no window can be shown to anyone, a batch job runs on the terminal at once, says so in
// one line and reports on standard error; it never waits on a box nobody sees.
TEST_F(StartupTest, BatchJobsWithoutAUsableDisplayRunHeadless) {
  // Removes the variables that choose a display or headless mode, so that the environment the
  // tests were started from cannot decide a case. Each case then adds back just its own.
  const std::string clean = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u UPDATE_DATABASE_HEADLESS ";
  const std::string job = "'" + (tmp / "new.mdb") + "' '" + (tmp / "app/VELORIN.exe") + "' Zidle Acme n";
  const std::string missing = "'" + (tmp / "none.mdb") + "' '" + (tmp / "app/VELORIN.exe") + "' Zidle Acme n";
  struct Case {
    const char* env;
    const char* why;
  };
  const Case cases[] = {
      {"QT_QPA_PLATFORM=offscreen", "platforma Qt 'offscreen' nic nezobrazuje"},
      {"QT_QPA_PLATFORM=minimal DISPLAY=:0", "platforma Qt 'minimal' nic nezobrazuje"},
      {"DISPLAY=:97", "grafický displej :97 nelze otevřít"},  // no such X server here
      {"", "není nastaven grafický displej"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    // A program that waits on an unseen window is ended after 60 seconds, and the case fails on
    // its exit code without blocking the whole test run.
    const std::string env = clean + c.env + " timeout 60";
    auto [code, out] = RunProgram(env, job);
    EXPECT_EQ(code, kExitRunFailed);
    EXPECT_THAT(out, StartsWith(std::string("Okna nelze zobrazit: ") + c.why));
    // The leading line break shows that the error starts a line of its own after the notice about
    // windows.
    EXPECT_THAT(out, HasSubstr("\nNelze otevřít tabulku Zidle: " + (tmp / "app/VELORIN/Data/Veru.mdb") +
                                   ": soubor není databáze Jet\n"));
    // A run that could not open its table still prints its summary, with zero records.
    EXPECT_THAT(out, HasSubstr("\nSouhrn: záznamů 0 "));
    std::tie(code, out) = RunProgram(env, missing);
    EXPECT_EQ(code, kExitBadInput);
    EXPECT_THAT(out, HasSubstr("\nCesta k souboru s novou databází není platná: " + (tmp / "none.mdb") + "\n"));
  }
}

// No value of a yes/no variable runs another job than the one meant: "true" or "yes" is a dry
// run, which says so before its progress and in its summary, and a value that means neither
// stops the program before anything is opened.
TEST_F(StartupTest, YesNoVariablesMeanWhatTheySayOrStopTheProgram) {
  // One Acme row and an object file for it make a job with real work to do, so unchanged bytes at
  // the end mean that the run held back, not that it found nothing.
  for (const char* rel : {"app/VELORIN/Data/Veru.mdb", "new.mdb"}) testing_support::WriteRunCatalogue(tmp / rel, {{"Acme", "a"}});
  tmp.Write("obj/a.aco", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  const std::string before = testing_support::ReadFileBytes(tmp / "app/VELORIN/Data/Veru.mdb");
  const std::string job = "'" + (tmp / "new.mdb") + "' '" + (tmp / "app/VELORIN.exe") + "' Zidle Acme n";
  struct Case {
    const char* env;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {"UPDATE_DATABASE_HEADLESS=yes UPDATE_DATABASE_DRY_RUN=true", kExitOk, "ZKUŠEBNÍ BĚH"},
      {"UPDATE_DATABASE_HEADLESS=on UPDATE_DATABASE_DRY_RUN=YES", kExitOk, "ZKUŠEBNÍ BĚH"},
      {"UPDATE_DATABASE_HEADLESS=1 UPDATE_DATABASE_DRY_RUN=2", kExitBadInput,
       "Proměnná UPDATE_DATABASE_DRY_RUN má hodnotu „2“"},
      {"UPDATE_DATABASE_HEADLESS=ano", kExitBadInput, "Proměnná UPDATE_DATABASE_HEADLESS má hodnotu „ano“"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    auto [code, out] = RunProgram(std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") + c.env + " timeout 60", job);
    EXPECT_EQ(code, c.code) << out;
    EXPECT_THAT(out, HasSubstr(c.says));
    if (c.code == kExitOk) {
      EXPECT_THAT(out, StartsWith("ZKUŠEBNÍ BĚH: "));
      // The dry run counts the row as imported although nothing is stored; the words in brackets
      // tell it from a real summary.
      EXPECT_THAT(out, HasSubstr("\nZKUŠEBNÍ BĚH (nic nebylo změněno). Souhrn: záznamů 1 (importováno 1,"));
    } else {
      EXPECT_THAT(out, ::testing::Not(HasSubstr("Souhrn")));
    }
    // Compared inside EXPECT_TRUE, so a failure does not print two binary databases.
    EXPECT_TRUE(testing_support::ReadFileBytes(tmp / "app/VELORIN/Data/Veru.mdb") == before);
  }
}

TEST(InfoArgumentsTest, HelpAndVersionOfBothProgramsOnStandardOutput) {
  struct Case {
    const char* program;
    const char* args;
    const char* expected;  // a part of the text
  };
  const Case cases[] = {
      {UPDB_APP_BINARY, "--version", "UpdateDatabase " UPDB_VERSION "\n"},
      {UPDB_APP_BINARY, "-V", "UpdateDatabase " UPDB_VERSION "\n"},
      {UPDB_APP_BINARY, "-h", "  5 OPERACE    n = nový výrobce, u = update výrobce"},
      {UPDB_APP_BINARY, "--help", "UPDATE_DATABASE_ERROR_LOG"},
      {UPDB_APP_BINARY, "--help", "UPDATE_DATABASE_JOBS"},
      {UPDB_APP_BINARY, "--help", "  5 OPERACE    n = nový výrobce, u = update výrobce"},
      {UPDB_APP_BINARY, "--help", "  4  úloha doběhla s chybovými řádky\n"},
      {UPDB_APP_BINARY, "--help", "  129, 130, 143  úlohu ukončil SIGHUP, SIGINT, SIGTERM"},
      {UPDB_MDBTOOL_BINARY, "--version", "mdbtool " UPDB_VERSION "\n"},
      {UPDB_MDBTOOL_BINARY, "--help", "  mdbtool check DB "},
      {UPDB_MDBTOOL_BINARY, "--help", "  mdbtool delete DB TABLE COLUMN VALUE "},
      {UPDB_MDBTOOL_BINARY, "export --help", "usage: mdbtool export DB TABLE\n"},
      {UPDB_MDBTOOL_BINARY, "insert -h", "usage: mdbtool insert DB TABLE ROWS.jsonl\n"},
      {UPDB_MDBTOOL_BINARY, "repair --help", "usage: mdbtool repair DB [--dry-run]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args);
    // Standard error is thrown away, so a help text written there would fail the check. RunProgram
    // does not fit here, since it merges both streams and knows one binary.
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY '" + std::string(c.program) + "' " + c.args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_THAT(out, HasSubstr(c.expected));
  }
  // With five arguments "--help" is a producer's name like any other.
  EXPECT_EQ(ChooseMode(Counted({"new.mdb", "app.exe", "Zidle", "--help", "n"})), Mode::kBatch);
}

}  // namespace
}  // namespace app

namespace app {
namespace {

// The help fits a terminal of 80 columns and says where the rest is.
TEST(InfoArgumentsTest, HelpFitsEightyColumnsAndPointsToTheManualPage) {
  FILE* p = popen(("env LC_ALL=C.UTF-8 '" + std::string(UPDB_APP_BINARY) + "' --help").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  size_t start = 0;
  std::string last;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    // In a last line without a line break, end is npos and the length becomes huge; substr then
    // cuts it at the end of the text.
    const std::string line = out.substr(start, end - start);
    size_t columns = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so "ý", two bytes
    // long, counts as one column.
    for (unsigned char c : line) columns += (c & 0xC0) != 0x80;  // one column a character
    EXPECT_LE(columns, 80u) << line;
    if (!line.empty()) last = line;
    // Adding 1 to npos would wrap to 0 and start the text again without end, so that case jumps to
    // the end of the output.
    start = end == std::string::npos ? out.size() : end + 1;
  }
  EXPECT_EQ(last, "Podrobnosti: man UpdateDatabase");
}

}  // namespace
}  // namespace app
