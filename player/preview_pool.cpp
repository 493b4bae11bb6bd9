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
#include "platform/text.h"
#include "player/external_player.h"
#include "player/object_player.h"
#include "player/player_messages.h"

namespace player {
namespace {

using Clock = platform::ChildProcess::Clock;

Preview Failed(std::string message) {
  Preview p;
  p.error = std::move(message);
  return p;
}

// Messages between the pool and a forked worker are frames: a 32-bit length, then that many bytes,
// sent with one write.
bool WriteFrame(int fd, const std::string& payload) {
  const auto n = static_cast<uint32_t>(payload.size());
  std::string frame(sizeof n + payload.size(), '\0');
  std::memcpy(frame.data(), &n, sizeof n);
  std::memcpy(frame.data() + sizeof n, payload.data(), payload.size());
  return platform::WriteAll(fd, frame.data(), frame.size());
}

bool ReadExactly(int fd, void* out, size_t n) {
  char* p = static_cast<char*>(out);
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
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
    if (!ReadExactly(in, &n, sizeof n) || n < sizeof ticket || !ReadExactly(in, &ticket, sizeof ticket)) return 0;
    std::string path(n - sizeof ticket, '\0');
    if (!ReadExactly(in, path.data(), path.size())) return 0;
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

struct PreviewPool::Slot {
  std::unique_ptr<platform::ChildProcess> child;  // the worker, or the program for the current job
  // Handed to the worker and not yet reported, the first being the one it works on; the external
  // program has at most one.
  std::deque<Job> jobs;
  std::string folder;   // where the worker leaves its pictures; "" for none
  std::string picture;  // external: where the program draws
  Clock::time_point began;     // of the first job, as the pool saw it
  Clock::time_point deadline;  // of the first job
  std::string out, err;
  bool streams_open = false;  // external: output streams not yet at their end
  bool taking = true;          // forked: the worker takes objects (its input is not broken)
};

PreviewPool::PreviewPool(Options options) : options_(options) {
  if (options_.workers < 1) options_.workers = 1;
  for (unsigned i = 0; i < options_.workers; ++i) {
    auto slot = std::make_unique<Slot>();
    // Each worker leaves its pictures in a folder of its own, so that taking one away (a rename
    // out of the folder) does not wait for the other workers making theirs.
    slot->folder = options_.picture_dir;
    if (!options_.picture_dir.empty()) {
      const std::string own = options_.picture_dir + "/" + std::to_string(i);
      if (::mkdir(own.c_str(), 0700) == 0) {
        slot->folder = own;
        own_folders_.push_back(own);
      }
    }
    slots_.push_back(std::move(slot));
  }
}

std::unique_ptr<PreviewPool> PreviewPool::Forked(Work work, Options options) {
  std::unique_ptr<PreviewPool> pool(new PreviewPool(options));
  pool->work_ = std::move(work);
  return pool;
}

std::unique_ptr<PreviewPool> PreviewPool::External(platform::FileSystem& fs, std::string program, Options options) {
  std::unique_ptr<PreviewPool> pool(new PreviewPool(options));
  pool->fs_ = &fs;
  pool->program_ = std::move(program);
  if (!options.picture_dir.empty()) return pool;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/updb-previews-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    throw PlayerError(platform::Format(messages::kExternalNotStarted, pool->program_, std::string(std::strerror(errno))));
  pool->temp_dir_ = pattern;
  return pool;
}

PreviewPool::~PreviewPool() {
  // Every worker is told to end before any is waited for, so that they end side by side: one
  // after another, each worker's end (its copy of the process torn down) adds up.
  for (auto& slot : slots_) {
    if (slot->child) slot->child->Kill();
  }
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
  if (work_) {
    // A running mean of the last few objects' times.
    const double seconds = std::chrono::duration<double>(now - slot.began).count();
    mean_seconds_ += (seconds - mean_seconds_) / 8;
  }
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
  if (work_ && mean_seconds_ < kQuickSeconds) {
    for (auto& s : slots_) {
      Slot& slot = *s;
      if (!slot.child || !slot.taking || slot.jobs.empty() || slot.jobs.size() >= kQuickDepth) continue;
      if (std::chrono::duration<double>(now - slot.began).count() >= kQuickSeconds) continue;
      if (chosen == nullptr || slot.began < chosen->began) chosen = &slot;  // done soonest
    }
    if (chosen != nullptr) return chosen;
  }
  for (auto& s : slots_) {
    Slot& slot = *s;
    if (!slot.jobs.empty()) continue;
    if (slot.child) return &slot;  // a worker already started before a new one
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
  const bool was_idle = slot.jobs.empty();
  const uint64_t id = job.ticket;
  const std::string frame = std::string(reinterpret_cast<const char*>(&id), sizeof id) + job.object;
  slot.jobs.push_back(std::move(job));
  const std::string& object = slot.jobs.back().object;
  if (was_idle) {
    slot.out.clear();
    slot.err.clear();
    slot.began = Clock::now();
    slot.deadline = slot.began + options_.time_limit;
  }
  if (!work_) {
    slot.picture = (slot.folder.empty() ? temp_dir_ : slot.folder) + "/" + std::to_string(id) + ".bmp";
    try {
      slot.child = platform::ChildProcess::Spawn({program_, object, slot.picture});
      ++started_;
    } catch (const std::system_error& e) {
      slot.child.reset();
      Finish(slot, Failed(ExternalNotStarted(program_, e.code().value())));
      return;
    }
    slot.streams_open = true;
    return;
  }
  if (!was_idle) {
    // A worker that cannot take more is ending. It may have reported its object before it went
    // (the last report of a worker out of memory): what it says is read as usual, and its end
    // noticed after; the object handed to it waits for another worker.
    if (!WriteFrame(slot.child->input(), frame)) {
      slot.taking = false;
      Requeue(slot);
    }
    return;
  }
  // A worker is started when the slot has none, and once more when the one it had has just died.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!slot.child) {
      try {
        slot.child = platform::ChildProcess::Fork(
            [this, &slot](int in, int out) { return WorkerMain(in, out, work_, slot.folder); },
            options_.memory_limit);
        slot.taking = true;
        ++started_;
      } catch (const std::system_error& e) {
        Finish(slot, Failed(platform::Format(
                         messages::kLoadFailed, object,
                         platform::Format(messages::kCannotStartReading, std::string(std::strerror(e.code().value()))))));
        return;
      }
    }
    if (WriteFrame(slot.child->input(), frame)) return;
    slot.child.reset();
  }
  Finish(slot, Failed(platform::Format(messages::kLoadFailed, object, messages::kReadingFailed)));
}

void PreviewPool::ReadWorker(Slot& slot) {
  if (!platform::ReadSome(slot.child->output(), slot.out)) {
    EndWorker(slot, false);  // the worker is gone
    return;
  }
  std::string payload;
  while (slot.child && TakeFrame(slot.out, payload)) {
    Preview p;
    bool last = false;
    if (slot.jobs.empty() || !DecodeReport(payload, p, last)) {
      EndWorker(slot, false);
      return;
    }
    if (last) {  // the worker ends after this report; what it was handed besides goes again
      slot.child.reset();
      slot.out.clear();
      Requeue(slot);
    }
    Finish(slot, std::move(p));
  }
}

void PreviewPool::EndWorker(Slot& slot, bool timed_out) {
  slot.child->Kill();
  const int status = slot.child->Wait();
  slot.child.reset();
  slot.out.clear();
  if (slot.jobs.empty()) return;
  Requeue(slot);
  Finish(slot, Failed(LoadFailureOfChild(slot.jobs.front().object, timed_out, status, options_.time_limit)));
}

void PreviewPool::DrainProgram(Slot& slot) {
  for (;;) {
    pollfd fds[2];
    nfds_t n = 0;
    if (slot.child->output() >= 0) fds[n++] = {slot.child->output(), POLLIN, 0};
    if (slot.child->error() >= 0) fds[n++] = {slot.child->error(), POLLIN, 0};
    if (n == 0 || ::poll(fds, n, 0) <= 0) return;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      const bool is_err = fds[i].fd == slot.child->error();
      if (!platform::ReadSome(fds[i].fd, is_err ? slot.err : slot.out, kExternalOutputLimit))
        is_err ? slot.child->CloseError() : slot.child->CloseOutput();
    }
  }
}

void PreviewPool::EndProgram(Slot& slot, bool timed_out) {
  platform::ChildResult r;
  r.timed_out = timed_out;
  if (timed_out) slot.child->Kill();
  r.status = slot.child->Wait();
  r.out = std::move(slot.out);
  r.err = std::move(slot.err);
  slot.child.reset();
  Finish(slot, ExternalOutcome(*fs_, program_, slot.jobs.front().object, r, slot.picture, options_.time_limit, true));
}

void PreviewPool::Step(int wait_ms, int wake) {
  Dispatch();
  std::vector<pollfd> fds;
  std::vector<std::pair<Slot*, bool>> owners;  // the slot, and whether the descriptor is its error stream
  bool awaiting_exit = false;
  Clock::time_point soonest = Clock::time_point::max();
  for (auto& s : slots_) {
    Slot& slot = *s;
    if (!slot.child) continue;
    if (!slot.jobs.empty()) soonest = std::min(soonest, slot.deadline);
    if (work_) {
      fds.push_back({slot.child->output(), POLLIN, 0});  // idle workers too: a worker that died is noticed
      owners.emplace_back(&slot, false);
      continue;
    }
    if (slot.child->output() >= 0) {
      fds.push_back({slot.child->output(), POLLIN, 0});
      owners.emplace_back(&slot, false);
    }
    if (slot.child->error() >= 0) {
      fds.push_back({slot.child->error(), POLLIN, 0});
      owners.emplace_back(&slot, true);
    }
    if (!slot.streams_open) awaiting_exit = true;
  }
  int timeout = wait_ms;
  if (soonest != Clock::time_point::max()) {
    const int until = platform::MillisecondsUntil(soonest);
    timeout = timeout < 0 ? until : std::min(timeout, until);
  }
  if (awaiting_exit) timeout = timeout < 0 ? 1 : std::min(timeout, 1);
  if (fds.empty() && timeout < 0) return;  // nothing to wait for
  if (wake >= 0) {
    fds.push_back({wake, POLLIN, 0});  // last, past the slots' descriptors: no owner
    owners.emplace_back(nullptr, false);
  }
  const int ready = ::poll(fds.data(), fds.size(), timeout);
  if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
  for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
    if (fds[i].revents == 0 || owners[i].first == nullptr) continue;
    Slot& slot = *owners[i].first;
    if (!slot.child) continue;
    if (work_) {
      ReadWorker(slot);
      continue;
    }
    const bool is_err = owners[i].second;
    if (!platform::ReadSome(fds[i].fd, is_err ? slot.err : slot.out, kExternalOutputLimit)) {
      is_err ? slot.child->CloseError() : slot.child->CloseOutput();
      slot.streams_open = slot.child->output() >= 0 || slot.child->error() >= 0;
    }
  }
  const auto now = Clock::now();
  for (auto& s : slots_) {
    Slot& slot = *s;
    if (!slot.child || slot.jobs.empty()) continue;
    if (!work_ && !slot.streams_open && slot.child->TryWait()) {
      EndProgram(slot, false);
    } else if (now >= slot.deadline) {
      // A program that ended in time while the caller was busy elsewhere has not run too long.
      if (!work_ && slot.child->TryWait()) {
        DrainProgram(slot);
        EndProgram(slot, false);
      } else {
        work_ ? EndWorker(slot, true) : EndProgram(slot, true);
      }
    }
  }
  Dispatch();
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
