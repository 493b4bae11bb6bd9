// The pool of workers against the players working alone: the same pictures, extents and messages.
#include "player/preview_pool.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "platform/signals.h"
#include "player/bmp.h"
#include "player/builtin_player.h"
#include "player/external_player.h"
#include "player/player_messages.h"
#include "platform/text.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"
#include "tests/player/test_models.h"

namespace player {
namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;

// The player alone: the run's three calls, the picture written at path.
Preview Alone(ObjectPlayer& p, const std::string& object, const std::string& path) {
  // The picture is read back last, so a failure at any step leaves bmp empty. A file left at the
  // same path by an earlier object is then never mistaken for this one's picture.
  Preview out;
  try {
    p.LoadObjectFile(object);
    p.RenderToBitmap(2, 0, 64, 64, path);
    p.GetObjectExtents(0, out.x, out.y, out.z);
    out.bmp = ReadFileBytes(path);
  } catch (const PlayerError& e) {
    out.error = e.what();
  }
  return out;
}

// A pool hands over a picture either as bytes or as the path of a file, and both forms are brought
// to bytes here. For a failed object both sides should have the same message and no bytes.
void ExpectSame(const Preview& pooled, const Preview& alone, platform::FileSystem& fs) {
  EXPECT_EQ(pooled.error, alone.error);
  const std::string bmp = pooled.picture.empty() ? pooled.bmp : fs.ReadFile(pooled.picture);
  // Compared as a plain truth value so that a mismatch does not print thousands of binary bytes.
  EXPECT_TRUE(bmp == alone.bmp) << "pictures differ";
  EXPECT_EQ(pooled.x, alone.x);
  EXPECT_EQ(pooled.y, alone.y);
  EXPECT_EQ(pooled.z, alone.z);
}

// How long a test waits for a result that should come: a pool that loses an object fails the test
// within seconds instead of hanging it until the test runner's timeout.
constexpr auto kPatience = std::chrono::seconds(10);

Preview TakeSoon(PreviewPool& pool, size_t ticket) {
  // Once a result is lost the test has failed: the results after it are not waited for.
  static std::string lost_in;
  const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
  const auto patience = lost_in == test ? std::chrono::seconds(0) : kPatience;
  if (!pool.Await(ticket, std::chrono::steady_clock::now() + patience)) {
    lost_in = test;
    ADD_FAILURE() << "no result for ticket " << ticket << " within " << patience.count() << " s";
    Preview lost;
    lost.error = "(no result)";
    return lost;
  }
  return pool.Take(ticket);
}

// With WNOHANG, waitpid gives 0 while a child still runs and a process number for one that ended
// but was not collected. Only -1 with ECHILD means there are no children at all. It looks at the
// whole process, so a child started elsewhere in the test would count too.
bool NoChildLeft() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

std::string ObjBox(double x, double y, double z) {
  std::string s;
  // The bits of i choose the corner: 1 for x, 2 for y, 4 for z. So i = 5 gives (x, 0, z), which
  // the faces below call 6 because OBJ counts from 1.
  for (int i = 0; i < 8; ++i)
    s += "v " + std::to_string(i & 1 ? x : 0) + " " + std::to_string(i & 2 ? y : 0) + " " +
         std::to_string(i & 4 ? z : 0) + "\n";
  return s + "f 1 2 4 3\nf 5 7 8 6\nf 1 5 6 2\nf 3 4 8 7\nf 1 3 7 5\nf 2 6 8 4\n";
}

// Set by a test in the calling process: a worker that is a copy of the caller would see it.
int g_caller_mark = 0;

// The work of the pool tests' own workers (this test program started again): "abort", "hog" and
// "loop" abort, run out of memory and never end, after a moment ("hog at once": at once); an
// object whose path ends in "slow.aco" leaves the worker's pid in "started" beside it and takes
// a minute; any other gives the picture "BM" and its name, its name's length as x and the
// worker's pid as y.
Preview TestWork(const std::string& object) {
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::microseconds(500)); };
  if (object == "abort") pause(), std::abort();
  if (object == "hog") pause(), throw std::bad_alloc();
  if (object == "hog at once") throw std::bad_alloc();
  if (object == "loop")
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  if (object.ends_with("slow.aco")) {
    const std::string started = object.substr(0, object.rfind('/')) + "/started";
    platform::DefaultFileSystem().WriteFile(started + ".new", std::to_string(::getpid()));
    std::filesystem::rename(started + ".new", started);
    std::this_thread::sleep_for(std::chrono::minutes(1));
  }
  Preview p;
  p.bmp = "BM" + object;
  p.x = static_cast<float>(object.size());
  p.y = static_cast<float>(::getpid());
  p.z = static_cast<float>(g_caller_mark);
  return p;
}
const WorkModeOf kTestWork("pool-test", [](std::chrono::milliseconds) -> PreviewPool::Work { return TestWork; });

TEST(PreviewPool, BuiltInWorkersGiveWhatThePlayerGivesAlone) {
  TempDir dir;
  platform::FileSystem& fs = platform::DefaultFileSystem();
  const std::vector<std::string> objects = {
      dir.Write("box.aco", ObjBox(1, 2, 3)),     dir.Write("empty.aco", ""),
      dir.Write("broken.dat", "solid broken\n facet normal 0 0 1\n  outer loop\n   vertex 0 0"),
      dir / "missing.aco",                        dir.Write("flat.aco", ObjBox(0.5, 0.25, 0)),
      dir.Write("other.dat", ObjBox(0.0625, 0.1875, 0.5))};
  std::filesystem::create_directories(dir.path() / "pictures");
  for (const std::string& picture_dir : {std::string(), dir / "pictures"}) {
    SCOPED_TRACE(picture_dir);
    BuiltinPlayer alone(fs);
    BuiltinPlayer pooled(fs);
    {
      std::unique_ptr<PreviewPool> pool = pooled.MakePool(3, picture_dir);
      std::vector<size_t> tickets;
      for (const std::string& o : objects) tickets.push_back(pool->Submit(o));
      const size_t dropped = pool->Submit(objects[0]);
      pool->Discard(dropped);
      for (size_t i = objects.size(); i-- > 0;) {  // taken in another order than submitted
        SCOPED_TRACE(objects[i]);
        ExpectSame(TakeSoon(*pool, tickets[i]), Alone(alone, objects[i], dir / "alone.bmp"), fs);
      }
      EXPECT_LE(pool->started(), 3u);
    }
    EXPECT_TRUE(NoChildLeft());
  }
  // Pictures taken are the caller's; the dropped one is gone.
  size_t pictures = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path() / "pictures")) pictures += e.is_regular_file();
  EXPECT_EQ(pictures, 3u);
}

std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.Write(name, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
  return path;
}

TEST(PreviewPool, TheExternalProgramRunsSideBySideWithTheMessagesItGivesAlone) {
  TempDir dir;
  platform::FileSystem& fs = platform::DefaultFileSystem();
  dir.Write("picture.bmp", EncodeBmp24(Image{64, 64, std::vector<uint8_t>(64 * 64 * 3, 200)}));
  const std::string object = dir.Write("chair.aco", "proprietary bytes");
  const std::string copy = "cp \"$(dirname \"$0\")/picture.bmp\" \"$2\"\n";
  const std::vector<std::string> bodies = {
      copy + "echo '1.5 2 0.25'\n",
      copy + "echo 'unknown format version 7' >&2\necho '1 1 1'\nexit 3\n",
      "echo 'cannot draw' >&2\necho '1 1 1'\n",
      "echo PNG >\"$2\"\necho '1 1 1'\n",
      copy + "echo 'done'\n",
      copy + "kill -9 $$\n",
      "exec sleep 10\n",
      copy + "sleep 0.2\necho '0.5 0.5 0.5'\n",
  };
  std::vector<std::string> programs;
  for (size_t i = 0; i < bodies.size(); ++i) programs.push_back(Script(dir, "player" + std::to_string(i) + ".sh", bodies[i]));
  programs.push_back(dir / "no-such-program");
  const auto limit = std::chrono::milliseconds(1500);

  // One pool per program (a run has one program), all working at once; results are taken long
  // after some programs ended.
  std::vector<std::unique_ptr<PreviewPool>> pools;
  std::vector<size_t> tickets;
  for (size_t i = 0; i < programs.size(); ++i) {
    const std::string pictures = dir / ("pictures" + std::to_string(i));
    std::filesystem::create_directories(pictures);
    pools.push_back(PreviewPool::External(
        fs, programs[i], {.workers = 2, .time_limit = limit, .memory_limit = 0, .picture_dir = i % 2 ? pictures : ""}));
    tickets.push_back(pools.back()->Submit(object));
  }
  for (size_t i = 0; i < programs.size(); ++i) {
    SCOPED_TRACE(programs[i]);
    ExternalPlayer alone(fs, programs[i], limit);
    ExpectSame(TakeSoon(*pools[i], tickets[i]), Alone(alone, object, dir / "alone.bmp"), fs);
  }
  pools.clear();
  EXPECT_TRUE(NoChildLeft());
}

// A worker is handed the next quick object before it is done with the one it works on; when it
// dies of that one, the objects it was handed besides go to its replacement.
TEST(PreviewPool, ObjectsHandedToAWorkerThatDiesGoToItsReplacement) {
  const std::vector<std::string> objects = {"a", "bb", "abort", "ccc", "dddd", "hog", "eeeee", "loop", "ffffff", "g"};
  {
    auto pool = PreviewPool::Serving("pool-test", {.workers = 1, .time_limit = std::chrono::milliseconds(300), .memory_limit = 0, .picture_dir = ""});
    std::vector<size_t> tickets;
    for (const std::string& o : objects) tickets.push_back(pool->Submit(o));
    for (size_t i = 0; i < objects.size(); ++i) {
      SCOPED_TRACE(objects[i]);
      const Preview p = TakeSoon(*pool, tickets[i]);
      if (objects[i] == "abort") {
        EXPECT_EQ(p.error, platform::Format(messages::kLoadFailed, std::string("abort"),
                                            std::string("soubor je poškozený (čtení skončilo signálem 6)")));
      } else if (objects[i] == "hog") {
        EXPECT_EQ(p.error, platform::Format(messages::kLoadFailed, std::string("hog"), std::string(messages::kOutOfMemory)));
      } else if (objects[i] == "loop") {
        EXPECT_THAT(p.error, ::testing::HasSubstr("čas vypršel"));
      } else {
        EXPECT_EQ(p.error, "");
        EXPECT_EQ(p.bmp, "BM" + objects[i]);
        EXPECT_EQ(p.x, static_cast<float>(objects[i].size()));
      }
    }
    EXPECT_EQ(pool->started(), 4u);  // the first worker and one after each that died
  }
  EXPECT_TRUE(NoChildLeft());
}

// A worker out of memory reports and ends; an object handed to it meanwhile, whose hand-over
// fails, must not turn that report into a crash. The pause before the hand-over sweeps over the
// time the worker takes to end, so that some hand-overs meet it gone.
TEST(PreviewPool, AWorkerThatEndsAfterItsReportKeepsThatReport) {
  auto pool = PreviewPool::Serving("pool-test", {.workers = 1, .time_limit = std::chrono::seconds(10), .memory_limit = 0, .picture_dir = ""});
  ASSERT_EQ(TakeSoon(*pool, pool->Submit("quick")).error, "");  // objects count as quick from now on
  for (int pause_us = 0; pause_us < 2000; pause_us += 50) {
    SCOPED_TRACE(pause_us);
    const size_t hog = pool->Submit("hog at once");
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
    const size_t next = pool->Submit("next");
    EXPECT_EQ(TakeSoon(*pool, hog).error,
              platform::Format(messages::kLoadFailed, std::string("hog at once"), std::string(messages::kOutOfMemory)));
    EXPECT_EQ(TakeSoon(*pool, next).bmp, "BMnext");
  }
}

// A worker that died while it had nothing to do is found dead only when the next object is handed
// to it: it is replaced, and the object made by the new worker.
TEST(PreviewPool, AWorkerFoundDeadAtHandOverIsReplaced) {
  auto pool = PreviewPool::Serving("pool-test", {.workers = 1, .time_limit = std::chrono::seconds(10), .memory_limit = 0, .picture_dir = ""});
  const Preview first = TakeSoon(*pool, pool->Submit("first"));
  ASSERT_EQ(first.error, "");
  const auto worker = static_cast<pid_t>(first.y);
  ASSERT_EQ(::kill(worker, SIGKILL), 0);
  // Dead (a zombie the pool has not reaped) before the next object is handed over; the pool is
  // not called meanwhile, so it cannot have noticed.
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  auto dead = [&] {
    const std::string stat = ReadFileBytes("/proc/" + std::to_string(worker) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
  };
  while (!dead() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(dead());
  const Preview second = TakeSoon(*pool, pool->Submit("second"));
  EXPECT_EQ(second.error, "");
  EXPECT_EQ(second.bmp, "BMsecond");
  EXPECT_NE(second.y, first.y);
  EXPECT_EQ(pool->started(), 2u);
}

// Workers start clean, as the program does: nothing the caller did before (its threads, its
// state) is in them.
TEST(PreviewPool, AWorkerIsThisProgramStartedAgainNotACopyOfTheCaller) {
  g_caller_mark = 7;
  std::thread busy([] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
  auto pool = PreviewPool::Serving("pool-test", {.workers = 1, .time_limit = std::chrono::seconds(10), .memory_limit = 0, .picture_dir = ""});
  const Preview p = TakeSoon(*pool, pool->Submit("object"));
  busy.join();
  g_caller_mark = 0;
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.z, 0.0f);
}

// A stop signal ends a wait for a slow object at once, whichever worker makes it; the quick ones
// before it are waited for as usual, and the slow one's worker ends with the pool.
TEST(PreviewPool, AStopSignalEndsTheWaitForASlowObject) {
  for (const bool external : {false, true}) {
    SCOPED_TRACE(external ? "external program" : "serving workers");
    TempDir dir;
    platform::FileSystem& fs = platform::DefaultFileSystem();
    const std::string bmp = EncodeBmp24(Image{64, 64, std::vector<uint8_t>(64 * 64 * 3, 90)});
    dir.Write("picture.bmp", bmp);
    const std::string quick = dir.Write("quick.aco", "q");
    const std::string slow = dir.Write("slow.aco", "s");
    const std::string started = dir / "started";  // the slow object's worker: its pid
    const PreviewPool::Options options{
        .workers = 2, .time_limit = std::chrono::minutes(1), .memory_limit = 0, .picture_dir = ""};
    std::unique_ptr<PreviewPool> pool =
        external ? PreviewPool::External(fs,
                                         Script(dir, "player.sh",
                                                "case \"$1\" in *slow*) echo $$ > '" + started +
                                                    ".new'; mv '" + started + ".new' '" + started +
                                                    "'; exec sleep 60;; esac\n"
                                                    "cp \"$(dirname \"$0\")/picture.bmp\" \"$2\"\necho '1 1 1'\n"),
                                         options)
                 : PreviewPool::Serving("pool-test", options);
    const platform::StopSignals handled;
    const size_t first = pool->Submit(quick);
    const size_t second = pool->Submit(slow);
    EXPECT_TRUE(pool->Await(first, std::chrono::steady_clock::now() + kPatience));
    EXPECT_EQ(TakeSoon(*pool, first).error, "");
    std::thread stopper([&] {
      const auto give_up = std::chrono::steady_clock::now() + kPatience;
      while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ::kill(::getpid(), SIGINT);
    });
    // Ended by the signal, not by the bound (which would leave no signal recorded).
    EXPECT_FALSE(pool->Await(second, std::chrono::steady_clock::now() + 2 * kPatience));
    stopper.join();
    EXPECT_EQ(platform::StopSignal(), SIGINT);
    ASSERT_TRUE(std::filesystem::exists(started)) << "the slow object never started";
    const pid_t worker = std::stoi(ReadFileBytes(started));
    pool.reset();
    EXPECT_TRUE(NoChildLeft());
    EXPECT_NE(::kill(worker, 0), 0) << "the slow object's worker is gone";
  }
}

TEST(PreviewPool, WorkerCountComesFromTheEnvironment) {
  // Read before the variable is set, to serve as the expected fallback. This needs a test run
  // whose environment does not already set it.
  const unsigned cores = WorkerCount();
  EXPECT_GE(cores, 1u);
  // Zero, negative numbers and text all fall back to the default. A number must be the whole
  // value: "4x" is not taken as 4.
  for (const auto& [value, expected] : std::vector<std::pair<const char*, unsigned>>{
           {"3", 3}, {"1", 1}, {"0", cores}, {"-2", cores}, {"many", cores}, {"4x", cores}, {"", cores}}) {
    SCOPED_TRACE(value);
    setenv(kJobsVariable, value, 1);
    EXPECT_EQ(WorkerCount(), expected);
  }
  unsetenv(kJobsVariable);
}

}  // namespace
}  // namespace player
