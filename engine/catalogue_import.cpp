#include "engine/catalogue_import.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "catalogue_db/db_error.h"
#include "engine/bitmap_tree.h"
#include "engine/path_helpers.h"
#include "platform/text.h"

namespace engine {
namespace {

constexpr char kRowFailed[] = "Při zpracování záznamu %s došlo k chybě: %s";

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

bool IsProducerRow(catalogue_db::CatalogueTable& table, const std::string& producer) {
  return platform::EqualsIgnoreAsciiCase(table.FieldText("VYROBCE"), producer);
}

// One row inside the guard; throws whatever fails.
void ImportRow(UpdateEngine& engine, catalogue_db::CatalogueTable& source, catalogue_db::CatalogueTable& target,
               player::ObjectPlayer& player, platform::FileSystem& search_fs, const std::string& name,
               ImportTimings* timings) {
  if (auto reason = UnsafeFileNameReason(name)) throw std::runtime_error(*reason);
  const UpdateJob& job = engine.job();
  platform::FileSystem& fs = engine.file_system();
  std::string path;
  {
    Stopwatch watch(timings ? &timings->search_seconds : nullptr);
    path = FindFileRecursive(search_fs, job.object_dir, name + ".aco", engine.dir_list());
    if (path.empty() || !fs.FileExists(path)) {
      path = FindFileRecursive(search_fs, job.object_dir, name + ".dat", engine.dir_list());
    }
    if (path.empty() || !fs.FileExists(path)) return;
  }
  {
    Stopwatch watch(timings ? &timings->database_seconds : nullptr);
    target.Append();
    for (const jet::ColumnDef& column : target.Columns()) {
      if (column.auto_number()) continue;
      target.SetFieldValue(column.name, source.FieldValue(column.name));
    }
  }
  const std::string preview = WithBmpExtension(BitmapFolder(job) + RelativeToBase(job.object_dir, path));
  float x = 0, y = 0, z = 0;
  {
    Stopwatch watch(timings ? &timings->render_seconds : nullptr);
    try {
      fs.CreateDirs(ParentFolder(preview));
    } catch (const platform::FsError&) {
      // Not checked here: the render that follows reports a folder it cannot write to.
    }
    player.LoadObjectFile(path);
    player.RenderToBitmap(2, 0, 64, 64, preview);
    player.GetObjectExtents(0, x, y, z);
  }
  Stopwatch watch(timings ? &timings->database_seconds : nullptr);
  target.SetFieldInteger("SIRKA", ScaledExtent(x));
  target.SetFieldInteger("HLOUBKA", ScaledExtent(y));
  target.SetFieldInteger("VYSKA", ScaledExtent(z));
  target.Post();
}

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
                     player::ObjectPlayer& player, ProgressSink& sink, platform::FileSystem& search_fs,
                     ImportTimings* timings) {
  const std::string& producer = engine.job().producer;
  int count = 0;
  for (; !source.Eof(); source.Next()) {
    if (IsProducerRow(source, producer)) ++count;
  }
  sink.ResetProgress(count);
  engine.dir_list().Clear();

  for (source.First(); !source.Eof(); source.Next()) {
    if (!IsProducerRow(source, producer)) continue;
    const std::string name = source.FieldText("SOUBOR");
    sink.SetDescriptionText(name);
    try {
      ImportRow(engine, source, target, player, search_fs, name, timings);
    } catch (const std::exception& e) {
      if (target.active()) target.Cancel();
      engine.error_log().Add(platform::Format(kRowFailed, name, catalogue_db::FailureText(e)));
    } catch (...) {
      if (target.active()) target.Cancel();
      engine.error_log().Add(platform::Format(kRowFailed, name, std::string("neznámá chyba")));
    }
    sink.StepProgress();
    sink.RepaintPanel();
  }
}

}  // namespace engine
