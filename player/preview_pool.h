// Previews of many objects made side by side: up to N objects are loaded, drawn and measured at
// once, each in a process of its own, while the caller takes the results in its own order.
//
// Every slot of the pool has a worker of one of two kinds behind one interface: a ServingWorker,
// this program in a worker mode (worker_mode.h: the pool's workers are forked from one start of
// the program, never from the caller) that makes one object after another (started with the
// pool, kept for its life), or, for the external player, a
// ProgramWorker that starts the external program once per object. A worker that faults, runs past
// the time limit or outgrows the memory limit is killed and replaced; only its object fails, with
// the message the player gives for that failure when it works alone, and the objects it was
// handed besides go to its replacement. While objects are quick, a serving worker is handed the
// next one before it is done with the last. When the pool goes, every worker is killed and reaped.
//
// Everything runs on the calling thread: the pool starts jobs and collects results only inside
// its own calls (Submit, Pump, Take), never behind the caller's back.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "player/scene_loader.h"

namespace platform {
class ChildProcess;
class FileSystem;
}  // namespace platform

namespace player {

// What became of one object: its 64 x 64 preview as a BMP file and its extents, or the failure.
struct Preview {
  std::string error;    // the player's message; empty when it worked
  std::string bmp;      // the picture, unless it was left in a file:
  std::string picture;  // where the worker left it (in the pool's picture folder)
  float x = 0, y = 0, z = 0;
};

// Writes a preview's picture at path through fs; throws PlayerError with the player's message.
void StorePreview(platform::FileSystem& fs, const std::string& path, const std::string& bmp);
// Puts the preview's picture (held or left in a file) at path through fs, as StorePreview does.
void PlacePreview(platform::FileSystem& fs, const std::string& path, const Preview& preview);

class PreviewPool {
 public:
  struct Options {
    unsigned workers = 1;                      // at least 1
    std::chrono::milliseconds time_limit{60000};  // per object
    uint64_t memory_limit = kReadingMemoryLimit;  // growth of a serving worker; 0: none
    // An empty folder of the caller's where workers leave the pictures (Preview::picture), best on
    // the file system of their final place so that placing one is a rename; each worker gets a
    // folder of its own in it, which the pool removes at its end unless it still holds a picture
    // handed over (unclaimed ones it removes). "": pictures come back in memory, or for
    // the external program through a folder of the pool's own below TMPDIR.
    std::string picture_dir;
  };
  // The work of a serving worker for one object, run in the worker. It throws PlayerError for a
  // failure of the object; bad_alloc ends the worker after its report (it is replaced).
  using Work = std::function<Preview(const std::string& object)>;
  // Makes a worker's Work as the worker starts, from the pool's time limit.
  using MakeWork = Work (*)(std::chrono::milliseconds time_limit);

  // Serving workers doing the work registered by a WorkModeOf object of the same name; failures
  // of a worker are worded as the built-in player's reading failures.
  static std::unique_ptr<PreviewPool> Serving(const std::string& work_name, Options options);
  // program run as "PROGRAM OBJECT PICTURE.bmp" for each object; results as ExternalPlayer words
  // them.
  static std::unique_ptr<PreviewPool> External(platform::FileSystem& fs, std::string program, Options options);

  ~PreviewPool();
  PreviewPool(const PreviewPool&) = delete;
  PreviewPool& operator=(const PreviewPool&) = delete;

  // Queues an object; tickets count up from 0 in the order of the calls.
  size_t Submit(const std::string& object);
  // Starts queued jobs on free workers and collects finished ones, without waiting.
  void Pump();
  // Waits for a ticket's result (keeping the workers busy meanwhile) and hands it over.
  Preview Take(size_t ticket);
  // Waits as Take does until the ticket's result has come (true, Take then returns at once), or
  // until a stop signal has come (platform/signals.h) or the time until has passed (false, at once
  // however long the object would still take).
  bool Await(size_t ticket, std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);
  // The ticket's result is not wanted: dropped when it comes.
  void Discard(size_t ticket);

  unsigned workers() const { return static_cast<unsigned>(slots_.size()); }
  // Worker processes started so far (replacements included).
  unsigned started() const { return started_; }

 private:
  class Worker;
  class ServingWorker;
  class ProgramWorker;
  struct Slot;
  struct Job {
    size_t ticket;
    std::string object;
  };
  // What a worker reports: the first object's result, and whether the objects handed to it
  // besides go back to the queue (the worker has ended).
  struct Event {
    Preview result;
    bool requeue = false;
  };
  // A slot's worker, given where it leaves its pictures, the pool's options and its count of
  // processes started.
  using MakeWorker =
      std::function<std::unique_ptr<Worker>(const std::string& folder, const Options& options, unsigned& started)>;
  PreviewPool(Options options, MakeWorker make_worker);

  // wake: a descriptor whose readiness also ends the wait; -1 for none.
  void Step(int wait_ms, int wake = -1);
  // Hands queued objects to workers while a worker can take one.
  void Dispatch();
  Slot* ChooseSlot();
  void StartJob(Slot& slot, Job job);
  void Apply(Slot& slot, std::vector<Event>& events);
  // The slot's first job ends with result.
  void Finish(Slot& slot, Preview result);
  // The slot's jobs but the first go back to the queue, in ticket order.
  void Requeue(Slot& slot);

  Options options_;
  std::string temp_dir_;
  std::vector<std::string> own_folders_;  // the workers' folders in the picture folder
  std::vector<std::unique_ptr<Slot>> slots_;
  std::deque<Job> queue_;  // in ticket order
  std::map<size_t, Preview> done_;
  std::set<size_t> discarded_;  // tickets whose results are dropped
  size_t next_ticket_ = 0;
  unsigned started_ = 0;
  // A worker that takes objects ahead is handed up to kQuickDepth objects at once while the
  // recent objects took less than kQuickSeconds each on average; until some are done they count
  // as slow.
  static constexpr size_t kQuickDepth = 2;
  static constexpr double kQuickSeconds = 0.002;
  double mean_seconds_ = kQuickSeconds;
};

// Registers work for serving workers under a name (a namespace-scope object; see worker_mode.h
// for what that asks of the work's code).
class WorkModeOf {
 public:
  WorkModeOf(const char* name, PreviewPool::MakeWork make);
};

// The number of workers a run uses: UPDATE_DATABASE_JOBS when it holds a number from 1 up, else
// the number of processors.
unsigned WorkerCount();
inline constexpr const char* kJobsVariable = "UPDATE_DATABASE_JOBS";

}  // namespace player
