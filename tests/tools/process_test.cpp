// Real mdbtool processes: one killed with SIGKILL while it inserts, and two writing one file at
// once. Afterwards the file checks clean and holds exactly the batches that were reported done.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/temp_dir.h"
#include "tests/tools/write_support.h"

// Starts the tool as separate processes against one database file and compares the rows stored
// with the exit codes. WriteSetup makes a database holding one row and a file of rows to insert.
// The kill and two-writer tests go through Spawn and Wait, which keep the pid at hand; the pipe
// test goes through the shell. Each test then counts rows with RowCount, starting from that first
// row.
extern char** environ;

namespace {

using testing_support::Mdbtool;
using testing_support::TempDir;

// argv points into the strings of `all`, so `all` must not change once argv is filled. Standard
// output goes to `out` and errors to `out`.err, so processes running together need different
// names. Returns -1 when the process cannot be started.
pid_t Spawn(const std::vector<std::string>& args, const std::string& out) {
  std::vector<std::string> all{MDBTOOL_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Blocks until the process ends. A signal comes back negated, -9 for SIGKILL, so it cannot be
// mistaken for an exit code.
int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// A failed export gives SIZE_MAX, which matches none of the counts the tests expect.
size_t RowCount(const std::string& db) {
  std::string out;
  if (Mdbtool({"export", db, "Zidle"}, &out) != 0) return SIZE_MAX;
  return testing_support::JsonLines(out).size();
}

// dir is declared first, so it outlives the paths into it. The rows leave ID to the autonumber and
// their other indexes are not declared unique, so one file can be inserted repeatedly.
struct WriteSetup {
  TempDir dir;
  std::string db, rows;
  explicit WriteSetup(int count) {
    const std::string def = dir.Write(
        "def.json",
        R"({"tables": [{"name": "Zidle", "columns": [{"name": "ID", "type": "LONG", "autoNumber": true},
            {"name": "VYROBCE", "type": "TEXT"}, {"name": "SOUBOR", "type": "TEXT", "length": 100},
            {"name": "POPIS", "type": "MEMO"}],
            "indexes": [{"name": "PrimaryKey", "columns": ["ID"], "primaryKey": true},
                        {"name": "VYROBCE", "columns": ["VYROBCE"]}, {"name": "SOUBOR", "columns": ["SOUBOR"]}]}]})");
    std::string lines;
    for (int i = 0; i < count; ++i) {
      // Every seventh row, from i = 0, has a 2500-character memo, the others 40.
      lines += R"({"VYROBCE":"Acme","SOUBOR":"Model )" + std::to_string(i) + R"(.aco","POPIS":")" +
               std::string(static_cast<size_t>(i % 7 == 0 ? 2500 : 40), 'p') + "\"}\n";
    }
    rows = dir.Write("rows.jsonl", lines);
    db = dir / "z.mdb";
    EXPECT_EQ(Mdbtool({"create", def, db}), 0);
    EXPECT_EQ(Mdbtool({"insert", db, "Zidle", dir.Write("first.jsonl", R"({"VYROBCE":"Gama","SOUBOR":"g.aco"})" "\n")}), 0);
  }
};

TEST(MdbtoolProcesses, KilledWhileInsertingLeavesAllRowsOrNone) {
  WriteSetup s(4000);
  // Each round starts again from these bytes, so rows of an earlier round never count.
  const std::string original = testing_support::ReadFileBytes(s.db);
  for (const int ms : {30, 120, 300, 700}) {
    SCOPED_TRACE("killed after " + std::to_string(ms) + " ms");
    { std::ofstream(s.db, std::ios::binary | std::ios::trunc) << original; }
    const pid_t pid = Spawn({"insert", s.db, "Zidle", s.rows}, s.dir / "out.txt");
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    // The insert may already have finished; its pid stays reserved until Wait, which then returns
    // 0.
    kill(pid, SIGKILL);
    const int rc = Wait(pid);
    std::string out, err;
    EXPECT_EQ(Mdbtool({"check", s.db}, &out, &err), 0) << out << err;
    const size_t rows = RowCount(s.db);
    if (rc == 0) {
      EXPECT_EQ(rows, 4001u);
    } else {
      // All 4001 is possible too: the kill can land after the rows are stored but before the
      // process exits.
      EXPECT_TRUE(rows == 1 || rows == 4001) << rows << " rows";
    }
    EXPECT_FALSE(std::filesystem::exists(s.db + "-journal"));
  }
}

TEST(MdbtoolProcesses, TwoWritersAtOnceStoreExactlyTheBatchesReportedDone) {
  WriteSetup s(300);
  const pid_t a = Spawn({"insert", s.db, "Zidle", s.rows}, s.dir / "a.txt");
  const pid_t b = Spawn({"insert", s.db, "Zidle", s.rows}, s.dir / "b.txt");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  const int ra = Wait(a), rb = Wait(b);
  for (const int rc : {ra, rb}) EXPECT_TRUE(rc == 0 || rc == 2) << rc;
  // Either writer may be the one refused, so both error files are searched.
  const std::string err_b = testing_support::ReadFileBytes(s.dir / "b.txt.err") + testing_support::ReadFileBytes(s.dir / "a.txt.err");
  if (ra != 0 || rb != 0) {
    EXPECT_NE(err_b.find("being changed by another program"), std::string::npos) << err_b;
  }
  std::string out, err;
  EXPECT_EQ(Mdbtool({"check", s.db}, &out, &err), 0) << out << err;
  // Both done gives 601 rows, one 301, neither 1.
  EXPECT_EQ(RowCount(s.db), 1u + 300u * static_cast<size_t>((ra == 0) + (rb == 0)));
}

}  // namespace

namespace {

// Rows fed through a pipe, the usual way to feed a command: as standard input ("-" or
// /dev/stdin) or a named pipe, read to their end, never taken for an empty file.
TEST(MdbtoolProcesses, InsertReadsRowsFromAPipe) {
  WriteSetup s(30);
  const std::string fifo = s.dir / "rows.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string tool = std::string("'") + MDBTOOL_PATH + "' insert '" + s.db + "' Zidle ";
  // Single quotes pass through the outer shell's double quotes and are read by the inner sh. A
  // pipeline's status is that of its last command, the tool. For the named pipe, cat runs in the
  // background because opening a pipe to write waits for a reader.
  const struct {
    const char* name;
    std::string command;
  } cases[] = {
      {"standard input as -", "cat '" + s.rows + "' | " + tool + "-"},
      {"/dev/stdin", "cat '" + s.rows + "' | " + tool + "/dev/stdin"},
      {"a named pipe", "(cat '" + s.rows + "' > '" + fifo + "' &) ; " + tool + "'" + fifo + "'"},
  };
  size_t expected = RowCount(s.db);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = s.dir / "out.txt";
    const int rc = std::system(("sh -c \"" + c.command + "\" > '" + out + "' 2>&1").c_str());
    EXPECT_EQ(WEXITSTATUS(rc), 0);
    EXPECT_EQ(testing_support::ReadFileBytes(out), "30 rows inserted\n");
    // The cases share one database, so the count goes 1, 31, 61, 91.
    expected += 30;
    EXPECT_EQ(RowCount(s.db), expected);
  }
}

}  // namespace
