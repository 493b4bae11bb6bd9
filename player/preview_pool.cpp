#include "player/preview_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>

#include "platform/child_process.h"
#include "platform/failure_reason.h"
#include "platform/file_system.h"
#include "platform/signals.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
#include "player/external_player.h"
#include "player/object_player.h"
#include "player/player_messages.h"
#include "player/worker_mode.h"

namespace player {
namespace {

using Clock = platform::ChildProcess::Clock;

Preview Failed(std::string message) {
  Preview p;
  p.error = std::move(message);
  return p;
}

// Messages between the pool and a serving worker are frames: a 32-bit length, then that many bytes,
// sent with one write.
bool WriteFrame(int fd, const std::string& payload) {
  const auto n = static_cast<uint32_t>(payload.size());
  std::string frame(sizeof n + payload.size(), '\0');
  std::memcpy(frame.data(), &n, sizeof n);
  std::memcpy(frame.data() + sizeof n, payload.data(), payload.size());
  return platform::WriteAll(fd, frame.data(), frame.size());
}

// A whole frame at the start of buffer is moved to payload.
bool TakeFrame(std::string& buffer, std::string& payload) {
  uint32_t n = 0;
  if (buffer.size() < sizeof n) return false;
  std::memcpy(&n, buffer.data(), sizeof n);
  if (buffer.size() - sizeof n < n) return false;
  payload = buffer.substr(sizeof n, n);
  buffer.erase(0, sizeof n + n);
  return true;
}

// A worker's report: 'P' (the picture follows) or 'F' (the picture is in its file), whether the
// worker ends now, x y z, the picture; or 'E', the flag, the message.
std::string EncodeReport(const Preview& p, bool last) {
  std::string out(1, !p.error.empty() ? 'E' : p.picture.empty() ? 'P' : 'F');
  out += last ? '1' : '0';
  if (!p.error.empty()) return out + p.error;
  const float v[3] = {p.x, p.y, p.z};
  out.append(reinterpret_cast<const char*>(v), sizeof v);
  return out + (p.picture.empty() ? p.bmp : p.picture);
}

bool DecodeReport(const std::string& in, Preview& p, bool& last) {
  if (in.size() < 2 || (in[0] != 'P' && in[0] != 'F' && in[0] != 'E')) return false;
  last = in[1] == '1';
  if (in[0] == 'E') {
    p.error = in.substr(2);
    return true;
  }
  float v[3];
  if (in.size() < 2 + sizeof v) return false;
  std::memcpy(v, in.data() + 2, sizeof v);
  p.x = v[0];
  p.y = v[1];
  p.z = v[2];
  (in[0] == 'F' ? p.picture : p.bmp) = in.substr(2 + sizeof v);
  return true;
}

// Writes data as a new file at path; false when it cannot (the file is then removed).
bool WriteNewFile(const std::string& path, const std::string& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool ok = platform::WriteAll(fd, data.data(), data.size());
  if (::close(fd) != 0 || !ok) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

// The worker's life: one object per request (the ticket, then the path) until the pool closes the
// pipe.
int WorkerMain(int in, int out, const PreviewPool::Work& work, const std::string& picture_dir) {
  for (;;) {
    uint32_t n = 0;
    uint64_t ticket = 0;
    if (!platform::ReadExactly(in, &n, sizeof n) || n < sizeof ticket || !platform::ReadExactly(in, &ticket, sizeof ticket)) return 0;
    std::string path(n - sizeof ticket, '\0');
    if (!platform::ReadExactly(in, path.data(), path.size())) return 0;
    Preview p;
    bool last = false;
    try {
      p = work(path);
    } catch (const std::bad_alloc&) {
      // The heap may be left in pieces; a fresh worker takes over.
      p = Failed(platform::Format(messages::kLoadFailed, path, messages::kOutOfMemory));
      last = true;
    } catch (...) {
      p = Failed(DescribeLoadFailure(path));
    }
    if (p.error.empty() && !picture_dir.empty()) {
      // Left in a file, so that the caller only has to move it; in memory when that fails.
      const std::string file = picture_dir + "/" + std::to_string(ticket) + ".bmp";
      if (WriteNewFile(file, p.bmp)) {
        p.picture = file;
        p.bmp.clear();
      }
    }
    if (!WriteFrame(out, EncodeReport(p, last)) || last) return 0;
  }
}

void RemoveQuietly(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace

void StorePreview(platform::FileSystem& fs, const std::string& path, const std::string& bmp) {
  try {
    fs.WriteFile(path, bmp);
  } catch (const platform::FsError& e) {
    const std::string reason = platform::CzechReason(e.error_code());
    throw PlayerError(platform::Format(messages::kPreviewNotWritten, path, reason.empty() ? std::string(e.what()) : reason),
                      e.error_code());
  } catch (const std::exception& e) {
    throw PlayerError(platform::Format(messages::kPreviewNotWritten, path, std::string(e.what())));
  }
}

void PlacePreview(platform::FileSystem& fs, const std::string& path, const Preview& preview) {
  if (preview.picture.empty()) {
    StorePreview(fs, path, preview.bmp);
    return;
  }
  try {
    fs.MoveFile(preview.picture, path);
    return;
  } catch (const platform::FsError&) {
    // Written as a whole instead, which says what is wrong with the place.
  }
  std::string bmp;
  try {
    bmp = fs.ReadFile(preview.picture);
  } catch (const platform::FsError&) {
  }
  RemoveQuietly(preview.picture);
  StorePreview(fs, path, bmp);
}

// ---- The two kinds of worker ----

class PreviewPool::Worker {
 public:
  struct Handed {
    enum Kind { kTaken, kRefused, kFailed } kind = kTaken;
    Preview result;  // kFailed: the object's result
  };
  virtual ~Worker() = default;
  // Whether it has a process now (between objects a serving worker keeps its own).
  virtual bool Running() const = 0;
  // Gets ready for its first object, as the pool is made.
  virtual void Prepare() = 0;
  // Whether an object may be handed to it while it makes another.
  virtual bool TakesAhead() const = 0;
  // Hands an object over, the first of a worker that had none when first. kRefused: a worker
  // handed an object ahead cannot take it, and the objects after its current one go back to the
  // queue; kFailed: the object failed at once (no process could be started for it).
  virtual Handed Hand(const Job& job, bool first) = 0;
  // The descriptors to wait on; urgent: the wait is to be kept short (1 ms).
  virtual void Watch(std::vector<pollfd>& fds, bool& urgent) = 0;
  // After the wait, with the descriptors Watch added as the wait left them: reads what came and
  // adds an event for each of jobs (the worker's, first first) that is done.
  virtual void Collect(const std::deque<Job>& jobs, const pollfd* fds, size_t n, std::vector<Event>& events) = 0;
  // The time of jobs' first is up.
  virtual void Expire(const std::deque<Job>& jobs, std::vector<Event>& events) = 0;
  // Kills its process, if any, without waiting for it.
  virtual void Kill() = 0;
};

namespace {

// The serving workers' starter (worker_mode.h), one for the pool: started with the first worker,
// and again when it is found gone.
class Starter {
 public:
  Starter(std::string work_name, std::chrono::milliseconds time_limit, uint64_t memory_limit)
      : work_name_(std::move(work_name)), time_limit_(time_limit), memory_limit_(memory_limit) {}

  std::unique_ptr<WorkerProcess> Start(const std::string& folder) {
    for (int attempt = 0;; ++attempt) {
      try {
        if (!starter_)
          starter_ = std::make_unique<WorkerStarter>(work_name_, std::vector<std::string>{std::to_string(time_limit_.count())},
                                                     memory_limit_);
        return starter_->Start(folder);
      } catch (const std::system_error& e) {
        if (e.code().value() != ECHILD || attempt > 0) throw;
        starter_.reset();  // gone, and its workers with it
      }
    }
  }

 private:
  const std::string work_name_;
  const std::chrono::milliseconds time_limit_;
  const uint64_t memory_limit_;
  std::unique_ptr<WorkerStarter> starter_;
};

}  // namespace

// This program in a worker mode, making one object after another.
class PreviewPool::ServingWorker : public PreviewPool::Worker {
 public:
  ServingWorker(std::shared_ptr<Starter> starter, std::string folder, unsigned& started, std::chrono::milliseconds time_limit)
      : starter_(std::move(starter)), folder_(std::move(folder)), started_(started), time_limit_(time_limit) {}

  bool Running() const override { return child_ != nullptr; }
  bool TakesAhead() const override { return child_ != nullptr && taking_; }

  // The process is started at once: it gets through the program's start while the caller is
  // still busy with what comes before its first object. One that cannot be started now is tried
  // again with that object.
  void Prepare() override {
    try {
      Start();
    } catch (const std::system_error&) {
    }
  }

  Handed Hand(const Job& job, bool first) override {
    const uint64_t id = job.ticket;
    const std::string frame = std::string(reinterpret_cast<const char*>(&id), sizeof id) + job.object;
    if (!first) {
      // A worker that cannot take more is ending. It may have reported its object before it went
      // (the last report of a worker out of memory): what it says is read as usual, and its end
      // noticed after; the object handed to it waits for another worker.
      if (WriteFrame(child_->input(), frame)) return {};
      taking_ = false;
      return {Handed::kRefused, {}};
    }
    out_.clear();
    // A worker is started when there is none, and once more when the one there was has died
    // while it had nothing to do.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!child_) {
        try {
          Start();
        } catch (const std::system_error& e) {
          return {Handed::kFailed,
                  Failed(platform::Format(messages::kLoadFailed, job.object,
                                          platform::Format(messages::kCannotStartReading,
                                                           std::string(std::strerror(e.code().value())))))};
        }
      }
      if (WriteFrame(child_->input(), frame)) return {};
      child_.reset();
    }
    return {Handed::kFailed, Failed(platform::Format(messages::kLoadFailed, job.object, messages::kReadingFailed))};
  }

  void Watch(std::vector<pollfd>& fds, bool&) override {
    if (child_) fds.push_back({child_->output(), POLLIN, 0});  // idle too: a worker that died is noticed
  }

  void Collect(const std::deque<Job>& jobs, const pollfd* fds, size_t n, std::vector<Event>& events) override {
    if (!child_ || n == 0 || fds[0].revents == 0) return;
    if (!platform::ReadSome(child_->output(), out_)) {
      End(jobs, events, false);  // the worker is gone
      return;
    }
    std::string payload;
    while (child_ && TakeFrame(out_, payload)) {
      Preview p;
      bool last = false;
      if (events.size() >= jobs.size() || !DecodeReport(payload, p, last)) {
        End(jobs, events, false);
        return;
      }
      if (last) {  // the worker ends after this report; what it was handed besides goes again
        child_.reset();
        out_.clear();
      }
      events.push_back({std::move(p), last});
    }
  }

  void Expire(const std::deque<Job>& jobs, std::vector<Event>& events) override { End(jobs, events, true); }

  void Kill() override {
    if (child_) child_->Kill();
  }

 private:
  void Start() {
    child_ = starter_->Start(folder_);
    taking_ = true;
    ++started_;
  }

  // Kills and reaps the worker; the object it was making, if any, fails.
  void End(const std::deque<Job>& jobs, std::vector<Event>& events, bool timed_out) {
    child_->Kill();
    const int status = child_->Wait();
    child_.reset();
    out_.clear();
    if (events.size() >= jobs.size()) return;
    events.push_back(
        {Failed(LoadFailureOfChild(jobs[events.size()].object, timed_out, status, time_limit_)), true});
  }

  const std::shared_ptr<Starter> starter_;
  const std::string folder_;  // where the worker leaves its pictures; "" for none
  unsigned& started_;
  const std::chrono::milliseconds time_limit_;
  std::unique_ptr<WorkerProcess> child_;
  std::string out_;
  bool taking_ = true;  // the worker takes objects (its input is not broken)
};

// The external program, started for each object.
class PreviewPool::ProgramWorker : public PreviewPool::Worker {
 public:
  ProgramWorker(platform::FileSystem& fs, std::string program, std::string folder, const Options& options,
                unsigned& started)
      : fs_(fs), program_(std::move(program)), folder_(std::move(folder)), options_(options), started_(started) {}

  bool Running() const override { return child_ != nullptr; }
  bool TakesAhead() const override { return false; }
  void Prepare() override {}  // the program is started for each object

  Handed Hand(const Job& job, bool) override {
    out_.clear();
    err_.clear();
    picture_ = folder_ + "/" + std::to_string(job.ticket) + ".bmp";
    try {
      child_ = platform::ChildProcess::Spawn({program_, job.object, picture_});
      ++started_;
    } catch (const std::system_error& e) {
      child_.reset();
      return {Handed::kFailed, Failed(ExternalNotStarted(program_, e.code().value()))};
    }
    streams_open_ = true;
    return {};
  }

  void Watch(std::vector<pollfd>& fds, bool& urgent) override {
    if (!child_) return;
    if (child_->output() >= 0) fds.push_back({child_->output(), POLLIN, 0});
    if (child_->error() >= 0) fds.push_back({child_->error(), POLLIN, 0});
    if (!streams_open_) urgent = true;  // its end is waited for
  }

  void Collect(const std::deque<Job>& jobs, const pollfd* fds, size_t n, std::vector<Event>& events) override {
    if (!child_) return;
    for (size_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      const bool is_err = fds[i].fd == child_->error();
      if (!platform::ReadSome(fds[i].fd, is_err ? err_ : out_, kExternalOutputLimit)) {
        is_err ? child_->CloseError() : child_->CloseOutput();
        streams_open_ = child_->output() >= 0 || child_->error() >= 0;
      }
    }
    if (!jobs.empty() && !streams_open_ && child_->TryWait()) End(jobs, events, false);
  }

  void Expire(const std::deque<Job>& jobs, std::vector<Event>& events) override {
    // A program that ended in time while the caller was busy elsewhere has not run too long.
    if (child_->TryWait()) {
      Drain();
      End(jobs, events, false);
    } else {
      End(jobs, events, true);
    }
  }

  void Kill() override {
    if (child_) child_->Kill();
  }

 private:
  // What the ended program's streams still hold.
  void Drain() {
    for (;;) {
      pollfd fds[2];
      nfds_t n = 0;
      if (child_->output() >= 0) fds[n++] = {child_->output(), POLLIN, 0};
      if (child_->error() >= 0) fds[n++] = {child_->error(), POLLIN, 0};
      if (n == 0 || ::poll(fds, n, 0) <= 0) return;
      for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        const bool is_err = fds[i].fd == child_->error();
        if (!platform::ReadSome(fds[i].fd, is_err ? err_ : out_, kExternalOutputLimit))
          is_err ? child_->CloseError() : child_->CloseOutput();
      }
    }
  }

  void End(const std::deque<Job>& jobs, std::vector<Event>& events, bool timed_out) {
    platform::ChildResult r;
    r.timed_out = timed_out;
    if (timed_out) child_->Kill();
    r.status = child_->Wait();
    r.out = std::move(out_);
    r.err = std::move(err_);
    child_.reset();
    events.push_back(
        {ExternalOutcome(fs_, program_, jobs.front().object, r, picture_, options_.time_limit, true), false});
  }

  platform::FileSystem& fs_;
  const std::string program_;
  const std::string folder_;  // where the program draws
  const Options& options_;
  unsigned& started_;
  std::unique_ptr<platform::ChildProcess> child_;  // the program for the current object
  std::string picture_;
  std::string out_, err_;
  bool streams_open_ = false;  // output streams not yet at their end
};

// ---- The pool ----

struct PreviewPool::Slot {
  std::unique_ptr<Worker> worker;
  // Handed to the worker and not yet reported, the first being the one it works on.
  std::deque<Job> jobs;
  Clock::time_point began;     // of the first job, as the pool saw it
  Clock::time_point deadline;  // of the first job
};

PreviewPool::PreviewPool(Options options, MakeWorker make_worker) : options_(options) {
  if (options_.workers < 1) options_.workers = 1;
  for (unsigned i = 0; i < options_.workers; ++i) {
    auto slot = std::make_unique<Slot>();
    // Each worker leaves its pictures in a folder of its own, so that taking one away (a rename
    // out of the folder) does not wait for the other workers making theirs.
    std::string folder = options_.picture_dir;
    if (!options_.picture_dir.empty()) {
      const std::string own = options_.picture_dir + "/" + std::to_string(i);
      if (::mkdir(own.c_str(), 0700) == 0) {
        folder = own;
        own_folders_.push_back(own);
      }
    }
    slot->worker = make_worker(folder, options_, started_);
    slots_.push_back(std::move(slot));
  }
  for (auto& slot : slots_) slot->worker->Prepare();
}

std::unique_ptr<PreviewPool> PreviewPool::Serving(const std::string& work_name, Options options) {
  const auto starter = std::make_shared<Starter>(work_name, options.time_limit, options.memory_limit);
  return std::unique_ptr<PreviewPool>(new PreviewPool(
      options, [&starter](const std::string& folder, const Options& o, unsigned& started) -> std::unique_ptr<Worker> {
        return std::make_unique<ServingWorker>(starter, folder, started, o.time_limit);
      }));
}

std::unique_ptr<PreviewPool> PreviewPool::External(platform::FileSystem& fs, std::string program, Options options) {
  // Without a picture folder of the caller's, the program draws into one of the pool's own.
  std::string temp_dir;
  if (options.picture_dir.empty()) {
    try {
      temp_dir = platform::NewTemporaryFolder("updb-previews-");
    } catch (const platform::FsError& e) {
      throw PlayerError(platform::Format(messages::kExternalNotStarted, program, std::string(std::strerror(e.error_code()))));
    }
  }
  std::unique_ptr<PreviewPool> pool(new PreviewPool(
      options, [&](const std::string& folder, const Options& o, unsigned& started) -> std::unique_ptr<Worker> {
        return std::make_unique<ProgramWorker>(fs, program, folder.empty() ? temp_dir : folder, o, started);
      }));
  pool->temp_dir_ = temp_dir;
  return pool;
}

PreviewPool::~PreviewPool() {
  // Every worker is told to end before any is waited for, so that they end side by side: one
  // after another, each worker's end adds up.
  for (auto& slot : slots_) slot->worker->Kill();
  slots_.clear();  // reaps every worker
  for (auto& [ticket, result] : done_) RemoveQuietly(result.picture);
  for (const std::string& folder : own_folders_) ::rmdir(folder.c_str());  // kept while it holds a picture handed over
  if (!temp_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(temp_dir_, ec);
  }
}

size_t PreviewPool::Submit(const std::string& object) {
  const size_t ticket = next_ticket_++;
  queue_.push_back({ticket, object});
  Dispatch();
  return ticket;
}

void PreviewPool::Pump() { Step(0); }

Preview PreviewPool::Take(size_t ticket) {
  for (;;) {
    const auto it = done_.find(ticket);
    if (it != done_.end()) {
      Preview p = std::move(it->second);
      done_.erase(it);
      return p;
    }
    Step(-1);
  }
}

bool PreviewPool::Await(size_t ticket, std::optional<Clock::time_point> until) {
  // The wake descriptor stays readable once a stop signal has come, and the signal is recorded
  // before it becomes so: a signal between the test and the wait still ends the wait.
  for (;;) {
    if (done_.count(ticket) != 0) return true;
    if (platform::StopSignal() != 0) return false;
    if (until && Clock::now() >= *until) return false;
    Step(until ? platform::MillisecondsUntil(*until) : -1, platform::StopWakeDescriptor());
  }
}

void PreviewPool::Discard(size_t ticket) {
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->ticket == ticket) {
      queue_.erase(it);
      return;
    }
  }
  const auto it = done_.find(ticket);
  if (it == done_.end()) {
    discarded_.insert(ticket);
    return;
  }
  RemoveQuietly(it->second.picture);
  done_.erase(it);
}

void PreviewPool::Finish(Slot& slot, Preview result) {
  const auto now = Clock::now();
  const size_t ticket = slot.jobs.front().ticket;
  slot.jobs.pop_front();
  // A running mean of the last few objects' times.
  const double seconds = std::chrono::duration<double>(now - slot.began).count();
  mean_seconds_ += (seconds - mean_seconds_) / 8;
  if (!slot.jobs.empty()) {
    slot.began = now;
    slot.deadline = now + options_.time_limit;
  }
  if (discarded_.erase(ticket) == 0) {
    done_[ticket] = std::move(result);
  } else {
    RemoveQuietly(result.picture);
  }
}

void PreviewPool::Apply(Slot& slot, std::vector<Event>& events) {
  for (Event& e : events) {
    if (e.requeue) Requeue(slot);
    Finish(slot, std::move(e.result));
  }
  events.clear();
}

void PreviewPool::Requeue(Slot& slot) {
  while (slot.jobs.size() > 1) {
    Job job = std::move(slot.jobs.back());
    slot.jobs.pop_back();
    if (discarded_.erase(job.ticket) != 0) continue;
    const auto at = std::lower_bound(queue_.begin(), queue_.end(), job.ticket,
                                     [](const Job& j, size_t t) { return j.ticket < t; });
    queue_.insert(at, std::move(job));
  }
}

PreviewPool::Slot* PreviewPool::ChooseSlot() {
  // While objects are quick, a second one goes to a worker busy with a quick one: it starts as
  // soon as the first is done, without the worker waiting for it, and handing it over wakes no
  // sleeping worker, which costs the caller's thread more than a quick object's placing. Slow
  // objects go one to a worker, so that none waits behind another; at worst, where quick objects
  // give way to a few slow ones, one slow object waits for another.
  const auto now = Clock::now();
  Slot* chosen = nullptr;
  if (mean_seconds_ < kQuickSeconds) {
    for (auto& s : slots_) {
      Slot& slot = *s;
      if (!slot.worker->TakesAhead() || slot.jobs.empty() || slot.jobs.size() >= kQuickDepth) continue;
      if (std::chrono::duration<double>(now - slot.began).count() >= kQuickSeconds) continue;
      if (chosen == nullptr || slot.began < chosen->began) chosen = &slot;  // done soonest
    }
    if (chosen != nullptr) return chosen;
  }
  for (auto& s : slots_) {
    Slot& slot = *s;
    if (!slot.jobs.empty()) continue;
    if (slot.worker->Running()) return &slot;  // a worker already started before a new one
    if (chosen == nullptr) chosen = &slot;
  }
  return chosen;
}

void PreviewPool::Dispatch() {
  while (!queue_.empty()) {
    Slot* slot = ChooseSlot();
    if (slot == nullptr) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    StartJob(*slot, std::move(job));
  }
}

void PreviewPool::StartJob(Slot& slot, Job job) {
  const bool first = slot.jobs.empty();
  slot.jobs.push_back(std::move(job));
  if (first) {
    slot.began = Clock::now();
    slot.deadline = slot.began + options_.time_limit;
  }
  Worker::Handed handed = slot.worker->Hand(slot.jobs.back(), first);
  if (handed.kind == Worker::Handed::kRefused) Requeue(slot);
  if (handed.kind == Worker::Handed::kFailed) Finish(slot, std::move(handed.result));
}

void PreviewPool::Step(int wait_ms, int wake) {
  Dispatch();
  std::vector<pollfd> fds;
  std::vector<std::pair<size_t, size_t>> spans;  // each slot's descriptors in fds: first, count
  bool urgent = false;
  Clock::time_point soonest = Clock::time_point::max();
  for (auto& s : slots_) {
    if (!s->jobs.empty()) soonest = std::min(soonest, s->deadline);
    const size_t first = fds.size();
    s->worker->Watch(fds, urgent);
    spans.emplace_back(first, fds.size() - first);
  }
  int timeout = wait_ms;
  if (soonest != Clock::time_point::max()) {
    const int until = platform::MillisecondsUntil(soonest);
    timeout = timeout < 0 ? until : std::min(timeout, until);
  }
  if (urgent) timeout = timeout < 0 ? 1 : std::min(timeout, 1);
  if (fds.empty() && timeout < 0) return;  // nothing to wait for
  if (wake >= 0) fds.push_back({wake, POLLIN, 0});  // last, past the slots' descriptors
  const int ready = ::poll(fds.data(), fds.size(), timeout);
  if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
  if (ready <= 0)
    for (pollfd& p : fds) p.revents = 0;
  std::vector<Event> events;
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = *slots_[i];
    slot.worker->Collect(slot.jobs, fds.data() + spans[i].first, spans[i].second, events);
    Apply(slot, events);
  }
  const auto now = Clock::now();
  for (auto& s : slots_) {
    Slot& slot = *s;
    if (slot.jobs.empty() || now < slot.deadline) continue;
    slot.worker->Expire(slot.jobs, events);
    Apply(slot, events);
  }
  Dispatch();
}

WorkModeOf::WorkModeOf(const char* name, PreviewPool::MakeWork make) {
  const WorkerMode mode(name, [make](int in, int out, const std::vector<std::string>& args) {
    if (args.size() != 2) return 1;
    const PreviewPool::Work work = make(std::chrono::milliseconds(std::strtoll(args[0].c_str(), nullptr, 10)));
    return WorkerMain(in, out, work, args[1]);
  });
}

unsigned WorkerCount() {
  if (const char* v = std::getenv(kJobsVariable); v != nullptr && *v != '\0') {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (*end == '\0' && n >= 1) return static_cast<unsigned>(std::min(n, 1024L));
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace player
