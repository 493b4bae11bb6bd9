// Which leftovers of earlier runs are gone runs' (and removed) and which belong to a run still
// going (and stay), judged by the lock each run holds, else by the process number in the name.
#include "engine/run_leftovers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/temp_dir.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using ::testing::UnorderedElementsAreArray;

// A process number no process has: a child's that has ended and been reaped.
pid_t GonePid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// The system's temporary folder named by TMPDIR while the object lives.
class TemporaryFolderAt {
 public:
  explicit TemporaryFolderAt(const std::string& dir) {
    if (const char* v = std::getenv("TMPDIR")) before_ = v;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TemporaryFolderAt() { before_ ? setenv("TMPDIR", before_->c_str(), 1) : unsetenv("TMPDIR"); }

 private:
  std::optional<std::string> before_;
};

TEST(RunLeftoversTest, WhatAGoneRunLeftGoesAndWhatARunningOneHoldsStays) {
  TempDir tmp;
  platform::FileSystem& files = platform::DefaultFileSystem();
  const std::string velorin = tmp / "app/VELORIN/";
  const std::string data_file = tmp.Write("app/VELORIN/Data/Veru.mdb", "mdb");
  fs::create_directories(tmp.path() / "t");
  const TemporaryFolderAt temporary(tmp / "t");
  const std::string mine = DryRunPrefix(files, data_file);
  const std::string other = DryRunPrefix(files, tmp.Write("elsewhere/Jiny.mdb", "mdb"));
  ASSERT_NE(mine, other);
  const std::string gone = std::to_string(GonePid());
  const std::string running = std::to_string(getppid());

  struct Entry {
    std::string path;    // relative to tmp; a folder
    enum { kNoLock, kLockFree, kLockHeld, kLink } lock;
    bool removed;        // with the run folders judged
  };
  const std::vector<Entry> entries = {
      {"app/VELORIN/.updb-run-" + gone + "-0", Entry::kLockFree, true},
      {"app/VELORIN/.updb-run-" + running + "-0", Entry::kLockFree, true},  // the lock decides, not the number
      {"app/VELORIN/.updb-run-" + gone + "-1", Entry::kLockHeld, false},
      {"app/VELORIN/.updb-run-" + gone + "-2", Entry::kNoLock, true},
      {"app/VELORIN/.updb-run-" + running + "-1", Entry::kNoLock, false},  // its run is making it
      {"app/VELORIN/.updb-previews-" + gone, Entry::kNoLock, true},        // an older version's
      {"app/VELORIN/.updb-previews-" + running, Entry::kNoLock, false},
      {"app/VELORIN/.updb-run-" + gone + "-3", Entry::kLink, false},  // a link is never followed
      {"t/" + mine + gone + "-a1b2c3", Entry::kLockFree, true},
      {"t/" + mine + gone + "-d4e5f6", Entry::kLockHeld, false},
      {"t/" + other + gone + "-a1b2c3", Entry::kLockFree, false},  // another catalogue's
  };
  std::vector<std::unique_ptr<RunLock>> held;
  for (const Entry& e : entries) {
    if (e.lock == Entry::kLink) {
      fs::create_directories(tmp.path() / "outside");
      tmp.Write("outside/lock", "");
      tmp.Write("outside/keep.bmp", "someone's");
      fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / e.path);
      continue;
    }
    tmp.Write(e.path + "/previews/0/1.bmp", "picture");
    tmp.Write(e.path + "/.Stul.bmp.tmp-1-2", "half a preview");
    if (e.lock == Entry::kNoLock) continue;
    auto lock = std::make_unique<RunLock>(files, tmp / (e.path + "/"));
    if (e.lock == Entry::kLockHeld) held.push_back(std::move(lock));
  }

  // A dry run first, which leaves the VELORIN folder alone, then a real run.
  std::set<std::string> gone_before;
  for (const bool run_folders : {false, true}) {
    SCOPED_TRACE(run_folders ? "a real run" : "a dry run");
    std::vector<std::string> expected;
    for (const Entry& e : entries) {
      const bool judged = run_folders || e.path.rfind("t/", 0) == 0;
      if (e.removed && judged && gone_before.insert(e.path).second) expected.push_back(tmp / e.path);
    }
    const std::vector<std::string> removed = RemoveLeftovers(files, velorin, data_file, run_folders);
    EXPECT_THAT(removed, UnorderedElementsAreArray(expected));
    for (const Entry& e : entries) {
      EXPECT_EQ(fs::exists(fs::symlink_status(tmp.path() / e.path)), gone_before.count(e.path) == 0) << e.path;
    }
    EXPECT_TRUE(fs::exists(tmp.path() / "outside/keep.bmp"));
    if (run_folders) {
      const std::string line = LeftoversMessage(removed);
      EXPECT_EQ(line.rfind("Odstraněny pozůstatky přerušeného běhu: " + removed.front(), 0), 0u) << line;
    }
  }
  EXPECT_EQ(LeftoversMessage({}), "");
}

TEST(RunLeftoversTest, ARunFolderIsHeldWhileItLivesAndGoesWithWhatItHolds) {
  TempDir tmp;
  platform::FileSystem& files = platform::DefaultFileSystem();
  const std::string velorin = tmp / "VELORIN/";
  fs::create_directories(velorin);
  std::string path;
  {
    RunFolder folder(files, velorin);
    path = folder.path();
    EXPECT_EQ(path, velorin + ".updb-run-" + std::to_string(getpid()) + "-0/");
    tmp.Write(path.substr(tmp.path().string().size() + 1) + "previews/1/2.bmp", "picture");
    RunFolder second(files, velorin);
    EXPECT_EQ(second.path(), velorin + ".updb-run-" + std::to_string(getpid()) + "-1/");
    EXPECT_THAT(RemoveLeftovers(files, velorin, tmp / "none.mdb", true), ::testing::IsEmpty());
    EXPECT_TRUE(fs::exists(path + "lock"));
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_empty(velorin));
}

}  // namespace
}  // namespace engine
