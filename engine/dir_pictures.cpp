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
#include "engine/run_interruption.h"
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

// What the pass with the copier asks of each picture, answered from its folder's listing where
// that listing stays true for the whole pass, instead of by a real-path walk (a system call per
// component) and two stats per picture. The pass writes only in the bitmap tree, and makes
// folders only there and on the way to it; so a folder whose real place is neither in the tree
// nor above it does not change under the pass. Its listing, hidden entries included, names the
// entry a lookup of the picture meets: the name as written, else the first in listing order of
// those equal ignoring letter case. An entry that is not a link lies at the folder's real path
// plus its name. A link, and a folder whose listing cannot be had so, are asked about one
// picture at a time.
class PictureSources {
 public:
  struct Facts {
    bool known = false;                // false: ask the file system
    std::optional<std::u16string> key;  // NameKey of the real path; none when it has none
    bool file = false;                 // FileExists
  };

  PictureSources(platform::FileSystem& fs, const std::string* tree)
      : fs_(fs), tree_key_(tree ? platform::NameKey(*tree) : std::u16string()) {}

  Facts Of(const std::string& source) {
    const std::string folder = ParentFolder(source);
    if (tree_key_.empty() || folder.empty()) return {};
    Folder& f = folders_[folder];
    if (!f.read) Read(folder, f);
    if (!f.usable) return {};
    const std::string name = source.substr(folder.size());
    const auto group = f.entries.find(platform::NameKey(name));
    if (group == f.entries.end()) return {.known = true, .key = std::nullopt, .file = false};
    const platform::DirEntry* hit = &group->second.front();
    for (const platform::DirEntry& e : group->second) {
      if (e.name == name) hit = &e;
    }
    if (hit->is_link) return {};
    return {.known = true, .key = platform::NameKey(f.real + hit->name), .file = !hit->is_dir};
  }

 private:
  struct Folder {
    bool read = false, usable = false;
    std::string real;  // ending with '/'
    std::unordered_map<std::u16string, std::vector<platform::DirEntry>> entries;  // by NameKey, in listing order
  };

  void Read(const std::string& folder, Folder& f) {
    f.read = true;
    std::vector<platform::DirEntry> listed;
    try {
      // Through its "." entry: found only where the folder's entries can be looked at, not
      // only listed, as a lookup of a picture in it needs.
      f.real = fs_.RealPath(folder + ".");
      if (f.real.size() >= 2 && f.real.compare(f.real.size() - 2, 2, "/.") == 0) return;  // "." kept: no real path
      if (f.real.empty() || f.real.back() != '/') f.real += '/';
      listed = fs_.List(folder, {.pattern = "*.dir", .include_hidden = true});
    } catch (const platform::FsError&) {
      return;
    }
    const std::u16string real_key = platform::NameKey(f.real);
    const auto starts = [](const std::u16string& s, const std::u16string& start) {
      return s.compare(0, start.size(), start) == 0;
    };
    if (starts(real_key, tree_key_) || starts(tree_key_, real_key)) return;
    for (platform::DirEntry& e : listed) {
      std::u16string key = platform::NameKey(e.name);
      f.entries[std::move(key)].push_back(std::move(e));
    }
    f.usable = true;
  }

  platform::FileSystem& fs_;
  const std::u16string tree_key_;  // NameKey of the bitmap tree's real place; empty: none
  std::unordered_map<std::string, Folder> folders_;  // by the folder as written
};

// "../NAME.dir": the picture of the object folder itself, which lies beside it.
bool IsObjectRootPicture(const std::string& relative) {
  return relative.size() > 3 && relative.compare(0, 3, "../") == 0 && relative.find('/', 3) == std::string::npos;
}

}  // namespace

void CopyDirPictures(UpdateEngine& engine, unsigned threads) {
  platform::FileSystem& fs = engine.file_system();
  const UpdateJob& job = engine.job();
  const DirList& dirs = engine.dir_list();
  const size_t count = dirs.size();
  BitmapTreeCheck tree_check(engine.own_file_system(), job);
  std::optional<Copier> copier;
  std::optional<PictureSources> sources;
  if (threads > 1 && fs.ConcurrentCopies()) {
    copier.emplace(fs, threads);
    sources.emplace(fs, tree_check.TreePlace());
  }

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

  // Between two pictures, and once more before the run asks its question: the copies under way
  // are finished and counted first, so that the report names every copy made.
  const auto stop_if_asked = [&] {
    if (!StopRequested()) return;
    finish_all();
    StopAtRowBoundary(RunStop::Phase::kFolders, engine.counts().rows, engine.counts().rows);
  };
  for (size_t i = 0; i < count; ++i) {
    stop_if_asked();
    Pending p;
    p.source = StripTrailingSeparator(dirs[i]) + ".dir";
    std::optional<std::u16string> source_key;
    PictureSources::Facts facts;
    if (copier) {
      facts = sources->Of(p.source);
      if (facts.known) {
        source_key = std::move(facts.key);
      } else {
        try {
          source_key = platform::NameKey(fs.RealPath(p.source));
        } catch (const platform::FsError&) {
        }
      }
      // A picture that is not there, or not to be placed (a dangling link), is looked for once
      // nothing is under way that could make it.
      if (!source_key || busy(writing, *source_key)) finish_all();
    }
    if (!(facts.known ? facts.file : fs.FileExists(p.source))) continue;
    const std::string relative = RelativeToBase(job.object_dir, p.source);
    if (IsObjectRootPicture(relative)) {
      // The object folder's own picture lies beside it, so its copy lies beside the bitmap
      // tree's root: in the application's VELORIN folder, as written (no link followed out of
      // it), replacing a file there as any copy does.
      p.target = WithBmpExtension(ParentFolder(StripTrailingSeparator(BitmapFolder(job))) + relative.substr(3));
      finish_all();
      try {
        fs.CopyFile(p.source, p.target);
      } catch (const platform::FsError&) {
        p.failure = std::current_exception();
      }
      pending.push_back(std::move(p));
      finish_all();
      continue;
    }
    p.target = WithBmpExtension(BitmapFolder(job) + relative);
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
  stop_if_asked();
}

}  // namespace engine
