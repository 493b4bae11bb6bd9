#include "engine/catalogue_import.h"

#include <chrono>
#include <cmath>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "catalogue_db/db_error.h"
#include "engine/bitmap_tree.h"
#include "engine/path_helpers.h"
#include "engine/run_interruption.h"
#include "engine/run_stopped.h"
#include "platform/failure_reason.h"
#include "platform/text.h"
#include "player/player_messages.h"
#include "player/preview_pool.h"

namespace engine {
namespace {


class Stopwatch {
 public:
  explicit Stopwatch(double* sink) : sink_(sink), start_(sink ? Clock::now() : Clock::time_point()) {}
  ~Stopwatch() {
    if (sink_) *sink_ += std::chrono::duration<double>(Clock::now() - start_).count();
  }
  Stopwatch(const Stopwatch&) = delete;
  Stopwatch& operator=(const Stopwatch&) = delete;

 private:
  using Clock = std::chrono::steady_clock;
  double* sink_;
  Clock::time_point start_;
};

constexpr const char* kFolderNotMade = "Nelze vytvořit složku %s: %s";

bool IsProducerRow(catalogue_db::CatalogueTable& table, const std::string& producer) {
  return platform::EqualsIgnoreAsciiCase(table.FieldText("VYROBCE"), producer);
}

// A producer row as the look-ahead left it: everything read from the source and found on disk,
// so that the row can be finished with the source cursor elsewhere. A failure met on the way is
// kept and raised again at the moment the row-by-row order would have raised it.
struct PlannedRow {
  std::exception_ptr outside;  // a failure outside the guard: ends the import at this row's turn
  std::string name;
  std::exception_ptr inside;   // a failure inside the guard before the target is touched
  std::string path;            // the object file; "" when there is none
  // The source's value of each target column copied, in definition order; the first column the
  // source fails to give ends the list with its failure.
  std::vector<std::pair<std::string, jet::Value>> values;
  std::exception_ptr value_failure;
  std::optional<size_t> ticket;  // the row's preview in the pool
};

class Import {
 public:
  Import(UpdateEngine& engine, catalogue_db::CatalogueTable& source, catalogue_db::CatalogueTable& target,
         player::ObjectPlayer& player, ProgressSink& sink, const ObjectIndex* index, player::PreviewPool* pool,
         ImportTimings* timings)
      : engine_(engine), source_(source), target_(target), player_(player), sink_(sink), index_(index), pool_(pool),
        timings_(timings), tree_check_(engine.own_file_system(), engine.job()) {}

  void Run() {
    const std::string& producer = engine_.job().producer;
    int count = 0;
    for (; !source_.Eof(); source_.Next()) {
      if (IsProducerRow(source_, producer)) ++count;
    }
    sink_.ResetProgress(count);
    engine_.dir_list().Clear();
    source_.First();

    // Rows are planned ahead far enough to keep every worker busy while the rows before them are
    // stored; without workers, one at a time.
    const size_t ahead = pool_ ? 4 * static_cast<size_t>(pool_->workers()) + 8 : 1;
    std::deque<PlannedRow> planned;
    bool more = true;
    for (;;) {
      while (more && planned.size() < ahead) more = PlanNext(planned);
      if (planned.empty()) break;
      PlannedRow row = std::move(planned.front());
      planned.pop_front();
      {
        Stopwatch watch(timings_ ? &timings_->render_seconds : nullptr);  // the wait for the row's preview
        AwaitPreview(row);
        StopAtRowBoundary(RunStop::Phase::kImport, engine_.counts().rows, count);
      }
      Finish(row);
      if (pool_) {
        Stopwatch watch(timings_ ? &timings_->render_seconds : nullptr);
        pool_->Pump();
      }
    }
  }

 private:
  // Waits for the row's preview before the row begins: taken inside the row's guard, a preview
  // whose wait a stop signal cut short would fail the row. While a slow object keeps the run
  // waiting, the rows posted before it are committed when their group's time comes, as they
  // would be if rows kept coming.
  void AwaitPreview(const PlannedRow& row) {
    if (pool_ == nullptr || !row.ticket) return;
    catalogue_db::CatalogueDb& db = target_.db();
    while (!pool_->Await(*row.ticket, db.CommitDue())) {
      if (StopRequested()) return;
      db.CommitIfDue();
    }
  }

  // Reads up to the next producer row and plans it; false once there is nothing more to read.
  bool PlanNext(std::deque<PlannedRow>& planned) {
    try {
      const std::string& producer = engine_.job().producer;
      while (!source_.Eof() && !IsProducerRow(source_, producer)) source_.Next();
      if (source_.Eof()) return false;
      std::string name = source_.FieldText("SOUBOR");
      PlannedRow& row = planned.emplace_back();
      row.name = std::move(name);
      try {
        Plan(row);
      } catch (...) {
        row.inside = std::current_exception();
      }
      source_.Next();
      return true;
    } catch (...) {
      planned.emplace_back().outside = std::current_exception();
      return false;
    }
  }

  // The object file of that name that exists, or "".
  std::string Search(const std::string& file_name) {
    return FindExisting(engine_.file_system(), index_, engine_.job().object_dir, file_name, engine_.dir_list());
  }

  void Plan(PlannedRow& row) {
    if (auto reason = UnsafeFileNameReason(row.name)) throw std::runtime_error(*reason);
    {
      Stopwatch watch(timings_ ? &timings_->search_seconds : nullptr);
      row.path = Search(row.name + ".aco");
      if (row.path.empty()) row.path = Search(row.name + ".dat");
      if (row.path.empty()) return;
    }
    {
      Stopwatch watch(timings_ ? &timings_->database_seconds : nullptr);
      for (const jet::ColumnDef& column : target_.Columns()) {
        if (column.auto_number()) continue;
        try {
          row.values.emplace_back(column.name, source_.FieldValue(column.name));
        } catch (...) {
          row.value_failure = std::current_exception();
          break;
        }
      }
    }
    if (pool_) {
      Stopwatch watch(timings_ ? &timings_->render_seconds : nullptr);
      row.ticket = pool_->Submit(row.path);
    }
  }

  void Finish(PlannedRow& row) {
    if (row.outside) {
      if (row.ticket) pool_->Discard(*row.ticket);
      std::rethrow_exception(row.outside);
    }
    sink_.SetDescriptionText(row.name);
    ++engine_.counts().rows;
    try {
      FinishInGuard(row);
    } catch (const RunStopped&) {
      // The medium failed: every later row could only fail the same way.
      if (target_.active()) target_.Cancel();
      if (row.ticket) pool_->Discard(*row.ticket);
      throw;
    } catch (const catalogue_db::CommitFailed&) {
      if (target_.active()) target_.Cancel();
      if (row.ticket) pool_->Discard(*row.ticket);
      throw;
    } catch (const std::exception& e) {
      if (target_.active()) target_.Cancel();
      ++engine_.counts().failed;
      engine_.error_log().Add(platform::Format(kRowFailed, row.name, catalogue_db::FailureText(e)));
      engine_.report().RowFailed(row.name, engine_.error_log().lines().back());
    } catch (...) {
      if (target_.active()) target_.Cancel();
      ++engine_.counts().failed;
      engine_.error_log().Add(platform::Format(kRowFailed, row.name, std::string("neznámá chyba")));
      engine_.report().RowFailed(row.name, engine_.error_log().lines().back());
    }
    if (row.ticket) pool_->Discard(*row.ticket);
    sink_.StepProgress();
    sink_.RepaintPanel();
  }

  // One row inside the guard; throws whatever fails.
  void FinishInGuard(PlannedRow& row) {
    if (row.inside) std::rethrow_exception(row.inside);
    if (row.path.empty()) {
      ++engine_.counts().without_object;
      engine_.report().RowSkipped(row.name);
      return;
    }
    const UpdateJob& job = engine_.job();
    platform::FileSystem& fs = engine_.file_system();
    {
      Stopwatch watch(timings_ ? &timings_->database_seconds : nullptr);
      target_.Append();
      for (const auto& [column, value] : row.values) target_.SetFieldValue(column, value);
      if (row.value_failure) std::rethrow_exception(row.value_failure);
    }
    const std::string preview = WithBmpExtension(BitmapFolder(job) + RelativeToBase(job.object_dir, row.path));
    // A place outside the bitmap tree gets no folders, and its preview fails where the write
    // would, as a preview that cannot be written fails. Judged on the disk itself, not on a dry
    // run's copy of the tree, which lies elsewhere.
    std::optional<std::string> refused;
    try {
      tree_check_.Require(preview);
    } catch (const platform::FsError& e) {
      refused = platform::Format(player::messages::kPreviewNotWritten, preview, std::string(e.what()));
    }
    float x = 0, y = 0, z = 0;
    {
      Stopwatch watch(timings_ ? &timings_->render_seconds : nullptr);
      // Each preview folder is made once; rows in one folder follow each other.
      const std::string folder = ParentFolder(preview);
      if (!refused && folder != made_folder_) {
        try {
          fs.CreateDirs(folder);
          made_folder_ = folder;
        } catch (const platform::FsError& e) {
          const std::string shown = StripTrailingSeparator(folder);
          if (platform::IsMediumFailure(e.error_code())) StopForMedium(kFolderNotMade, shown, e.error_code());
          // The row fails for the reason the folder could not be made, not for the write after.
          const std::string reason = platform::CzechReason(e.error_code());
          refused = platform::Format(kFolderNotMade, shown, reason.empty() ? std::string(e.what()) : reason);
        }
      }
      if (row.ticket) {
        player::Preview p = pool_->Take(*row.ticket);
        row.ticket.reset();
        if (!p.error.empty()) throw player::PlayerError(p.error);
        if (refused) {
          DropPicture(p);
          throw player::PlayerError(*refused);
        }
        try {
          player::PlacePreview(fs, preview, p);
        } catch (const player::PlayerError& e) {
          if (platform::IsMediumFailure(e.error_code())) StopForMedium(e.what());
          throw;
        }
        ++engine_.counts().previews;
        engine_.report().PreviewWritten(preview);
        x = p.x;
        y = p.y;
        z = p.z;
      } else {
        player_.LoadObjectFile(row.path);
        if (refused) throw player::PlayerError(*refused);
        try {
          player_.RenderToBitmap(2, 0, 64, 64, preview);
        } catch (const player::PlayerError& e) {
          if (platform::IsMediumFailure(e.error_code())) StopForMedium(e.what());
          throw;
        }
        ++engine_.counts().previews;
        engine_.report().PreviewWritten(preview);
        player_.GetObjectExtents(0, x, y, z);
      }
    }
    Stopwatch watch(timings_ ? &timings_->database_seconds : nullptr);
    target_.SetFieldInteger("SIRKA", ScaledExtent(x));
    target_.SetFieldInteger("HLOUBKA", ScaledExtent(y));
    target_.SetFieldInteger("VYSKA", ScaledExtent(z));
    target_.Post();
    ++engine_.counts().imported;
    engine_.report().RowImported(target_, row.name);
  }

  [[noreturn]] static void StopForMedium(const std::string& failure) {
    throw RunStopped(failure + "; běh byl ukončen, protože každý další náhled by skončil stejně");
  }
  [[noreturn]] static void StopForMedium(const char* format, const std::string& path, int err) {
    StopForMedium(platform::Format(format, path, platform::CzechReason(err)));
  }

  // A worker's picture that will not be placed: a file of the run's own, no change to record.
  void DropPicture(const player::Preview& p) {
    if (p.picture.empty()) return;
    try {
      engine_.own_file_system().DeleteFile(p.picture);
    } catch (const platform::FsError&) {
      // Goes with the run's picture folder.
    }
  }

  UpdateEngine& engine_;
  catalogue_db::CatalogueTable& source_;
  catalogue_db::CatalogueTable& target_;
  player::ObjectPlayer& player_;
  ProgressSink& sink_;
  const ObjectIndex* index_;
  player::PreviewPool* pool_;
  ImportTimings* timings_;
  BitmapTreeCheck tree_check_;
  std::string made_folder_;  // the preview folder made last
};

}  // namespace

int64_t ScaledExtent(float x) {
  const long double scaled = std::nearbyint(static_cast<long double>(x) * 1000);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (!std::isfinite(scaled) || scaled >= 9223372036854775808.0L || scaled < -9223372036854775808.0L) {
    throw std::runtime_error("rozměr objektu " + std::to_string(x) + " nelze uložit");
  }
  return static_cast<int64_t>(scaled);
}

void ImportCatalogue(UpdateEngine& engine, catalogue_db::CatalogueTable& source, catalogue_db::CatalogueTable& target,
                     player::ObjectPlayer& player, ProgressSink& sink, const ObjectIndex* index,
                     player::PreviewPool* pool, ImportTimings* timings) {
  Import(engine, source, target, player, sink, index, pool, timings).Run();
}

}  // namespace engine
