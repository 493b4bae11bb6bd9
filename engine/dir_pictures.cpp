#include "engine/dir_pictures.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/bitmap_tree.h"
#include "engine/path_helpers.h"
#include "platform/text.h"

namespace engine {
namespace {

// Copies made by a few threads while the caller goes on; the caller takes the outcomes in the
// order it handed the copies over. When it goes, copies not yet begun are not made.
class Copier {
 public:
  Copier(platform::FileSystem& fs, unsigned threads) : fs_(fs) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~Copier() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  Copier(const Copier&) = delete;
  Copier& operator=(const Copier&) = delete;

  size_t Add(std::string source, std::string target) {
    std::lock_guard lock(mutex_);
    jobs_.push_back({std::move(source), std::move(target), false, nullptr});
    changed_.notify_one();
    return jobs_.size() - 1;
  }
  // Waits for copy job to be made; its failure, or nullptr.
  std::exception_ptr Wait(size_t job) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return jobs_[job].done; });
    return jobs_[job].failure;
  }

 private:
  struct Job {
    std::string source, target;
    bool done;
    std::exception_ptr failure;
  };
  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || next_ < jobs_.size(); });
      if (stop_) return;
      Job& job = jobs_[next_++];  // a deque's elements stay where they are as it grows
      lock.unlock();
      std::exception_ptr failure;
      try {
        fs_.CopyFile(job.source, job.target);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      job.done = true;
      job.failure = failure;
      done_.notify_all();
    }
  }

  platform::FileSystem& fs_;
  std::mutex mutex_;
  std::condition_variable changed_, done_;
  std::deque<Job> jobs_;
  size_t next_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// One folder's picture on its way: copied already (or failed before its copy), or handed to the
// copier as job.
struct Pending {
  std::string source, target;
  std::optional<size_t> job;
  std::exception_ptr failure;
  std::u16string source_key, target_key;  // while it is made: the real places it reads and writes
};

}  // namespace

void CopyDirPictures(UpdateEngine& engine, unsigned threads) {
  platform::FileSystem& fs = engine.file_system();
  const UpdateJob& job = engine.job();
  const DirList& dirs = engine.dir_list();
  const size_t count = dirs.size();
  BitmapTreeCheck tree_check(engine.own_file_system(), job);
  std::optional<Copier> copier;
  if (threads > 1 && fs.ConcurrentCopies()) copier.emplace(fs, threads);

  // Outcomes are counted, reported and logged in DirList's order, whoever made the copy. With the
  // copier, a picture is looked for and its copy handed over only when no copy under way writes
  // the places it reads or reads or writes the place it writes (links followed, letter case
  // ignored), and a folder is made only when no copy is under way: each copy meets the tree it
  // would meet with the copies made one after another. Otherwise what is under way is finished
  // first.
  std::deque<Pending> pending;
  std::string made_folder;  // the folder made last
  std::unordered_map<std::u16string, int> reading, writing;  // the places of copies under way
  const auto busy = [](const std::unordered_map<std::u16string, int>& places, const std::u16string& key) {
    const auto it = places.find(key);
    return it != places.end() && it->second > 0;
  };
  const auto finish_all = [&] {
    for (; !pending.empty(); pending.pop_front()) {
      Pending& p = pending.front();
      if (p.job) {
        p.failure = copier->Wait(*p.job);
        --reading[p.source_key];
        --writing[p.target_key];
      }
      try {
        if (p.failure) std::rethrow_exception(p.failure);
        ++engine.counts().pictures;
        engine.report().PictureCopied(p.source, p.target);
      } catch (const platform::FsError&) {
        engine.error_log().Add(platform::Format("Nepodařilo se zkopírovat soubor: %s", p.source));
      }
    }
  };

  for (size_t i = 0; i < count; ++i) {
    Pending p;
    p.source = StripTrailingSeparator(dirs[i]) + ".dir";
    std::optional<std::u16string> source_key;
    if (copier) {
      // A picture that is not there, or not to be placed (a dangling link), is looked for once
      // nothing is under way that could make it.
      try {
        source_key = platform::NameKey(fs.RealPath(p.source));
      } catch (const platform::FsError&) {
      }
      if (!source_key || busy(writing, *source_key)) finish_all();
    }
    if (!fs.FileExists(p.source)) continue;
    p.target = WithBmpExtension(BitmapFolder(job) + RelativeToBase(job.object_dir, p.source));
    try {
      // A place outside the bitmap tree gets neither folders nor the picture: a failed copy.
      // Judged on the disk itself, not on a dry run's copy of the tree, which lies elsewhere.
      const std::string& place = tree_check.Require(p.target);
      const std::string folder = ParentFolder(p.target);
      // Pictures of one folder's subfolders follow each other: their folder is made once, as
      // nothing in the pass removes it.
      if (folder != made_folder) {
        if (copier && !fs.DirExists(folder)) finish_all();
        try {
          fs.CreateDirs(folder);
          made_folder = folder;
        } catch (const platform::FsError&) {
          // Shows up as the failed copy that follows.
        }
      }
      // The check placed the folder as it is now made, and the name is the copy's own.
      std::optional<std::u16string> target_key;
      if (source_key) target_key = platform::NameKey(place + p.target.substr(folder.size()));
      if (target_key && !busy(writing, *target_key) && !busy(reading, *target_key)) {
        p.source_key = std::move(*source_key);
        p.target_key = std::move(*target_key);
        ++reading[p.source_key];
        ++writing[p.target_key];
        p.job = copier->Add(p.source, p.target);
      } else {
        finish_all();
        fs.CopyFile(p.source, p.target);
      }
    } catch (const platform::FsError&) {
      p.failure = std::current_exception();
    }
    pending.push_back(std::move(p));
    if (!copier) finish_all();
  }
  finish_all();
}

}  // namespace engine
