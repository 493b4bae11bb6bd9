/*
 * Collects what a run did and turns it into JSON text at the end. Start sets recording_ and Finish
 * clears it; calls that add to the record outside that span are ignored. A preview is recorded
 * before its row is finished: PreviewWritten leaves a pending index, which the next RowImported,
 * RowSkipped or RowFailed claims. With a reader set, PreviewStudies decodes the previews on its
 * threads, and Finish waits for them, merges their findings by index and then works out the
 * suspicion reasons.
 */
#include "engine/run_report.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "catalogue_db/field_value.h"
#include "engine/preview_png.h"

namespace engine {
namespace {

// One JSON member per line, two spaces a level, written by RapidJSON's writer. Values given as
// JSON text go in as they are.
class JsonWriter {
 public:
  JsonWriter() : w_(buffer_) { w_.SetIndent(' ', 2); }
  void Open(const std::string& key, char bracket) {
    Key(key);
    if (bracket == '{') {
      w_.StartObject();
    } else {
      w_.StartArray();
    }
  }
  void Close(char bracket) {
    if (bracket == '}') {
      w_.EndObject();
    } else {
      w_.EndArray();
    }
  }
  // RawValue copies json unchecked, so it must already be one valid JSON value; the type passed
  // does not change what is written.
  void Value(const std::string& key, const std::string& json) {
    Key(key);
    w_.RawValue(json.data(), json.size(), rapidjson::kNumberType);
  }
  void String(const std::string& key, const std::string& text) {
    Key(key);
    w_.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  }
  void Strings(const std::string& key, const std::vector<std::string>& texts) {
    Open(key, '[');
    for (const std::string& t : texts) String("", t);
    Close(']');
  }
  std::string Text() { return std::string(buffer_.GetString(), buffer_.GetSize()) + "\n"; }

 private:
  // An empty key means an array element or the outermost value; inside an object a name must be
  // given, as the writer expects name and value in turn.
  void Key(const std::string& key) {
    if (!key.empty()) w_.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
  }

  rapidjson::StringBuffer buffer_;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w_;
};

std::string HexOf(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A stored extent as a whole number; nullopt for null or a value that is none.
std::optional<int64_t> IntegerOf(const jet::Value& v) {
  if (const auto* i = std::get_if<int32_t>(&v)) return *i;
  if (const auto* i = std::get_if<int16_t>(&v)) return *i;
  if (const auto* i = std::get_if<uint8_t>(&v)) return *i;
  if (jet::IsNull(v)) return std::nullopt;
  const std::string text = catalogue_db::ValueText(v);
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  // The whole text must be a number, within bounds that keep the cast below in range; the negated
  // test also turns away NaN, for which both comparisons are false.
  if (text.empty() || end != text.c_str() + text.size() || !(d > -9e15 && d < 9e15)) return std::nullopt;
  // Rounds halves away from zero, as the cast truncates: 12.5 becomes 13.0 and gives 13, -12.5
  // gives -13.
  return static_cast<int64_t>(d < 0 ? d - 0.5 : d + 0.5);
}

}  // namespace

// Reads and judges the previews on threads of its own, in the order they were written; Take
// waits for the last. Without concurrent reads, Add reads the file on the caller's thread and
// only the judging and the PNG go to the threads.
class RunReport::PreviewStudies {
 public:
  // As default-made, the result for a preview that could not be read or decoded.
  struct Study {
    bool read = false;
    bool blank = false;
    std::string picture;  // <img src="PNG data URI" ... alt="
  };

  PreviewStudies(PreviewReader read, bool concurrent, bool pictures)
      : read_(std::move(read)), concurrent_(concurrent), pictures_(pictures) {}
  ~PreviewStudies() { Stop(); }

  // The index is the preview's place in previews_, which holds only if the reader was set before
  // the first PreviewWritten. batch_ and added_ belong to the run's thread and need no lock.
  void Add(const std::string& path) {
    Job job{added_++, path, std::nullopt};
    if (!concurrent_) job.bytes = ReadQuietly(path);
    batch_.push_back(std::move(job));
    // Handed over in batches: a wake-up for every preview would cost the run's thread more than
    // the whole study.
    if (batch_.size() >= kBatch) HandOver();
  }

  // Usable once, at the end: the last partial batch goes out, then Stop joins the threads, so
  // studies_ can be moved without the lock. stopping_ stays set.
  std::deque<Study> Take() {
    HandOver();
    Stop();
    return std::move(studies_);
  }

 private:
  struct Job {
    size_t index;
    std::string path;
    std::optional<std::string> bytes;
  };

  static constexpr size_t kBatch = 32;

  void HandOver() {
    if (batch_.empty()) return;
    std::lock_guard lock(mutex_);
    // Makes room for each index before a worker can see its job. With 33 previews, the first batch
    // sizes this to 32 and Take's last hand-over to 33.
    studies_.resize(added_);
    for (Job& job : batch_) jobs_.push_back(std::move(job));
    batch_.clear();
    if (threads_.empty()) {
      // Few: the player's workers are drawing on every processor meanwhile.
      const unsigned n = std::clamp(std::thread::hardware_concurrency() / 4, 1u, 4u);
      // Started with the first batch, so a run without previews starts none. 16 processors give
      // four threads; two, or an unknown count reported as 0, give one.
      for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { Work(); });
    }
    wake_.notify_all();
  }

  std::optional<std::string> ReadQuietly(const std::string& path) const {
    // An exception that left a worker's thread function would end the program, so a reader's
    // failure of whatever type becomes nullopt.
    try {
      return read_(path);
    } catch (...) {
      return std::nullopt;  // shown as a preview that cannot be read
    }
  }

  Study Look(Job& job) const {
    Study study;
    if (!job.bytes) job.bytes = ReadQuietly(job.path);
    if (!job.bytes) return study;
    const std::optional<player::Image> image = DecodeBmp(*job.bytes);
    if (!image) return study;
    study.read = true;
    study.blank = IsBlank(*image);
    if (!pictures_) return study;
    try {
      // The page's img element up to its alt text, made here to spare the run's thread.
      study.picture = "<img src=\"" + PngDataUri(EncodePng(*image)) + "\" width=\"64\" height=\"64\" alt=\"";
    } catch (const std::runtime_error&) {
      // libpng refused it: the page shows the preview as one without a picture.
    }
    return study;
  }

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
      // Tested instead of stopping_: a worker leaves only once the queue is empty, so jobs handed
      // over before Stop are still studied.
      if (jobs_.empty()) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      Study study;
      try {
        study = Look(job);
      } catch (const std::exception&) {
        study = Study();  // out of memory: shown as a preview that cannot be read
      }
      lock.lock();
      // Written under the lock, as HandOver may resize studies_ meanwhile; the index puts the
      // result in place whichever worker finishes first.
      studies_[job.index] = std::move(study);
    }
  }

  // Sets stopping_ under the mutex so that a worker about to wait cannot miss it, and lets the
  // mutex go before joining, since workers need it to finish. A second call, from the destructor
  // after Take, finds no threads.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  PreviewReader read_;
  bool concurrent_, pictures_;
  size_t added_ = 0;
  std::vector<Job> batch_;  // added, not yet handed to the threads
  // Guards jobs_, studies_ and stopping_ while threads run.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::deque<Study> studies_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// Defaulted here, after PreviewStudies is complete, because unique_ptr needs the full type to
// destroy it.
RunReport::RunReport() = default;
RunReport::~RunReport() = default;
RunReport::RunReport(RunReport&&) noexcept = default;
RunReport& RunReport::operator=(RunReport&&) noexcept = default;

std::string JsonString(const std::string& text) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string JsonValue(const jet::Value& value) {
  if (jet::IsNull(value)) return "null";
  if (const bool* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  if (std::holds_alternative<uint8_t>(value) || std::holds_alternative<int16_t>(value) ||
      std::holds_alternative<int32_t>(value)) {
    return catalogue_db::ValueText(value);
  }
  if (std::holds_alternative<float>(value) || std::holds_alternative<double>(value)) {
    const std::string text = catalogue_db::ValueText(value);
    // Infinities and NaN have no JSON number.
    return text.find_first_not_of("0123456789.-+eE") == std::string::npos ? text : JsonString(text);
  }
  if (const auto* binary = std::get_if<jet::Binary>(&value)) return JsonString(HexOf(binary->bytes));
  return JsonString(catalogue_db::ValueText(value));
}

std::string UtcTimeText(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
  return buf;
}

// Replaces the whole object first, which also drops the bitmap root, the interrupted mark and an
// earlier reader, so those are to be set after this call.
void RunReport::Start(const UpdateJob& job, const std::string& new_db, const std::string& app_exe, bool dry_run) {
  *this = RunReport();
  recording_ = true;
  dry_run_ = dry_run;
  job_ = job;
  new_db_ = new_db;
  app_exe_ = app_exe;
  started_ = std::chrono::system_clock::now();
}

// Values are turned into JSON text at once, as the row may be deleted right after; without a
// primary key, all columns together identify it.
RunReport::Row RunReport::RowOf(const catalogue_db::CatalogueTable& table, const std::string& name) const {
  Row row{name, {}};
  std::vector<std::string> key = table.PrimaryKey();
  if (key.empty()) key = table.ColumnNames();
  for (const std::string& column : key) row.key.emplace_back(column, JsonValue(table.FieldValue(column)));
  return row;
}

void RunReport::ReadPreviewsWith(PreviewReader read, bool concurrent, bool pictures) {
  studies_ = std::make_unique<PreviewStudies>(std::move(read), concurrent, pictures);
  pictures_ = pictures;
}

// The destructor joins the threads after they finish the queued jobs, so on return none uses the
// reader. A batch not yet handed over is dropped, and Finish then leaves the previews marked
// unread.
void RunReport::StopReadingPreviews() { studies_.reset(); }

bool ReportIsPage(const std::string& file) {
  const size_t dot = file.rfind('.');
  // A slash after the last dot puts the dot in a folder's name: out.html/report is no page.
  if (dot == std::string::npos || file.find('/', dot) != std::string::npos) return false;
  std::string ext = file.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == "html" || ext == "htm";
}

// Claims the pending preview once, so that the next row cannot take it too. The pointer is into
// previews_ and holds until the next PreviewWritten.
RunReport::Preview* RunReport::PendingPreview(const std::string& name) {
  if (!pending_preview_) return nullptr;
  Preview& p = previews_[*pending_preview_];
  pending_preview_.reset();
  p.file = name;
  return &p;
}

void RunReport::RowDeleted(const catalogue_db::CatalogueTable& table, const std::string& name) {
  if (recording_) deleted_.push_back(RowOf(table, name));
}
void RunReport::RowImported(const catalogue_db::CatalogueTable& table, const std::string& name) {
  if (!recording_) return;
  imported_.push_back(RowOf(table, name));
  if (Preview* p = PendingPreview(name)) {
    p->imported = imported_.size() - 1;
    Extents e{};
    bool complete = true;
    const char* const columns[3] = {"SIRKA", "HLOUBKA", "VYSKA"};
    for (size_t a = 0; a < 3; ++a) {
      std::optional<int64_t> v;
      // A column that cannot be read counts as one without a value; the extents are kept only when
      // all three were found.
      try {
        v = IntegerOf(table.FieldValue(columns[a]));
      } catch (const std::exception&) {
      }
      if (!v) complete = false;
      else e[a] = *v;
    }
    if (complete) p->extents = e;
  }
}
void RunReport::Warning(const std::string& text) {
  if (recording_) warnings_.push_back(text);
}
void RunReport::ForgetRows(size_t deleted, size_t imported) {
  deleted_.resize(deleted_.size() - std::min(deleted, deleted_.size()));
  imported_.resize(imported_.size() - std::min(imported, imported_.size()));
  // Their previews stay written, but the rows whose extents they showed are gone.
  for (Preview& p : previews_) {
    // Rows are dropped from the end: of 5 imported, forgetting 2 leaves 3, so previews pointing at
    // index 3 or 4 lose their link and extents.
    if (p.imported && *p.imported >= imported_.size()) {
      p.imported.reset();
      p.extents.reset();
    }
  }
}
void RunReport::RowSkipped(const std::string& name) {
  if (!recording_) return;
  // Called for its effect: the preview gets this row's name and is no longer pending, so a later
  // row cannot claim it.
  PendingPreview(name);
  skipped_.push_back(name);
}
void RunReport::RowFailed(const std::string& name, const std::string& line) {
  if (!recording_) return;
  PendingPreview(name);
  failed_.emplace_back(name, line);
}
void RunReport::PreviewWritten(const std::string& path) {
  if (!recording_) return;
  // Taken before the push, so it is the new preview's index. A preview still pending is given up
  // and keeps an empty name.
  pending_preview_ = previews_.size();
  previews_.push_back(Preview{path, "", std::nullopt, std::nullopt, false, false, "", {}});
  if (studies_) studies_->Add(path);
}
void RunReport::PreviewDeleted(const std::string& path) {
  if (recording_) previews_deleted_.push_back(path);
}
void RunReport::PictureCopied(const std::string& from, const std::string& to) {
  if (recording_) pictures_copied_.emplace_back(from, to);
}
void RunReport::PictureDeleted(const std::string& path) {
  if (recording_) pictures_deleted_.push_back(path);
}
void RunReport::FolderCreated(const std::string& dir) {
  if (recording_) folders_created_.push_back(dir);
}
void RunReport::FolderRemoved(const std::string& dir) {
  if (recording_) folders_removed_.push_back(dir);
}

std::string RunReport::Finish(const std::vector<std::string>& error_log, int exit_code, const std::string& failure) {
  recording_ = false;
  ended_ = std::chrono::system_clock::now();
  error_log_ = error_log;
  exit_code_ = exit_code;
  failure_ = failure;
  // Waits for the threads and matches results to previews by index; without a reader, read and
  // blank stay false.
  if (studies_) {
    std::deque<PreviewStudies::Study> studies = studies_->Take();
    studies_.reset();
    for (size_t i = 0; i < previews_.size() && i < studies.size(); ++i) {
      previews_[i].read = studies[i].read;
      previews_[i].blank = studies[i].blank;
      previews_[i].picture = std::move(studies[i].picture);
    }
  }
  {
    std::vector<ObjectLook> looks;
    looks.reserve(previews_.size());
    // Comes after the studies are merged, as blank counts here; an unread preview is passed as not
    // blank. The order must match previews_, since the reasons are taken back by index.
    for (const Preview& p : previews_) looks.push_back({p.extents, p.blank});
    std::vector<std::vector<std::string>> reasons = SuspicionReasons(looks);
    for (size_t i = 0; i < previews_.size(); ++i) previews_[i].reasons = std::move(reasons[i]);
  }
  JsonWriter w;
  w.Open("", '{');
  w.Value("dry_run", dry_run_ ? "true" : "false");
  w.Open("job", '{');
  w.String("new_database", job_.new_db_path);
  w.String("application", job_.app_exe_path);
  w.String("table", job_.table_name);
  w.String("producer", job_.producer);
  w.String("operation", job_.IsUpdateProducer() ? "u" : "n");
  w.Close('}');
  w.Open("resolved", '{');
  w.String("new_database", new_db_);
  w.String("application", app_exe_);
  w.String("application_folder", job_.app_dir);
  w.String("database", job_.data_file);
  w.String("object_folder", job_.object_dir);
  w.String("texture_folder", job_.texture_dir);
  w.String("bitmap_root", bitmap_root_);
  w.String("mode", job_.IsUpdateProducer() ? "Update výrobce" : "Nový výrobce");
  w.Close('}');
  w.String("started", UtcTimeText(started_));
  w.String("ended", UtcTimeText(ended_));
  auto rows = [&w](const std::string& key, const std::vector<Row>& list) {
    w.Open(key, '[');
    for (const Row& row : list) {
      w.Open("", '{');
      w.String("SOUBOR", row.file);
      w.Open("key", '{');
      // Already JSON text from RowOf, so written raw; String would quote numbers and nulls.
      for (const auto& [column, value] : row.key) w.Value(column, value);
      w.Close('}');
      w.Close('}');
    }
    w.Close(']');
  };
  rows("rows_deleted", deleted_);
  rows("rows_imported", imported_);
  w.Strings("rows_skipped_no_object", skipped_);
  w.Open("rows_failed", '[');
  for (const auto& [file, line] : failed_) {
    w.Open("", '{');
    w.String("SOUBOR", file);
    w.String("error", line);
    w.Close('}');
  }
  w.Close(']');
  w.Open("previews_written", '[');
  for (const Preview& p : previews_) w.Value("", JsonString(p.path));
  w.Close(']');
  w.Open("suspicious", '[');
  for (const Preview& p : previews_) {
    if (p.reasons.empty()) continue;
    w.Open("", '{');
    w.String("SOUBOR", p.file);
    w.String("preview", p.path);
    // Extents are missing when the row was not posted, lacked one of the three values or was taken
    // back by ForgetRows.
    if (p.extents) {
      w.Open("extents", '{');
      w.Value("SIRKA", std::to_string((*p.extents)[0]));
      w.Value("HLOUBKA", std::to_string((*p.extents)[1]));
      w.Value("VYSKA", std::to_string((*p.extents)[2]));
      w.Close('}');
    } else {
      w.Value("extents", "null");
    }
    w.Strings("reasons", p.reasons);
    w.Close('}');
  }
  w.Close(']');
  w.Strings("previews_deleted", previews_deleted_);
  w.Open("pictures_copied", '[');
  for (const auto& [from, to] : pictures_copied_) {
    w.Open("", '{');
    w.String("from", from);
    w.String("to", to);
    w.Close('}');
  }
  w.Close(']');
  w.Strings("folder_pictures_deleted", pictures_deleted_);
  w.Strings("folders_created", folders_created_);
  w.Strings("folders_removed", folders_removed_);
  w.Strings("warnings", warnings_);
  w.Strings("error_log", error_log);
  // Present only when a failure message was given, so programs reading the report must take this
  // member as optional.
  if (!failure.empty()) w.String("failure", failure);
  w.Value("exit_code", std::to_string(exit_code));
  w.Value("interrupted", interrupted_ ? "true" : "false");
  w.Close('}');
  return w.Text();
}

}  // namespace engine
