#include "engine/update_run.h"

#include <exception>
#include <utility>

#include "catalogue_db/connection_string.h"
#include "catalogue_db/db_error.h"
#include "catalogue_db/jet_storage.h"
#include "engine/bitmap_tree.h"
#include "engine/dir_pictures.h"
#include "engine/listing_cache.h"
#include "engine/producer_removal.h"
#include "platform/text.h"

namespace engine {
namespace {

catalogue_db::StorageOpener OrJet(catalogue_db::StorageOpener opener, platform::FileSystem& fs) {
  return opener ? std::move(opener) : catalogue_db::JetStorageOpener(fs);
}

// The real folder of a path that may not exist yet: its nearest existing ancestor resolved, the
// rest appended as written.
std::string RealFolder(platform::FileSystem& fs, const std::string& dir) {
  std::string head = dir;
  std::string tail;
  while (!head.empty()) {
    try {
      std::string real = fs.RealPath(head);
      if (real.empty() || real.back() != '/') real += '/';
      return real + tail;
    } catch (const platform::FsError&) {
    }
    const std::string stripped = head.back() == '/' ? head.substr(0, head.size() - 1) : head;
    const size_t slash = stripped.rfind('/');
    if (slash == std::string::npos) break;
    tail = stripped.substr(slash + 1) + "/" + tail;
    head = stripped.substr(0, slash + 1);
  }
  return dir;
}

}  // namespace

UpdateRun::UpdateRun(UpdateEngine& engine, player::ObjectPlayer& player, ProgressSink& sink, Prompt& prompt,
                     catalogue_db::StorageOpener opener)
    : engine_(engine),
      player_(player),
      sink_(sink),
      prompt_(prompt),
      old_db_("ADOConnectionOldMDB", OrJet(opener, engine.file_system()), engine.path_mapper()),
      new_db_("ADOConnectionNewMDB", OrJet(opener, engine.file_system()), engine.path_mapper()),
      old_table_("TableOldMDB", old_db_),
      new_table_("TableNewMDB", new_db_) {}

void UpdateRun::FinishRun() {
  sink_.SetBusyCursor(false);
  sink_.ArmCloseTimer();
}

bool UpdateRun::TreesOverlap() const {
  platform::FileSystem& fs = engine_.file_system();
  const std::string objects = RealFolder(fs, engine_.job().object_dir);
  const std::string bitmaps = RealFolder(fs, BitmapFolder(engine_.job()));
  const auto below = [](const std::string& a, const std::string& b) {
    return a.size() >= b.size() && platform::NameEquals(a.substr(0, b.size()), b);
  };
  return below(objects, bitmaps) || below(bitmaps, objects);
}

void UpdateRun::ImportWithSearch() {
  if (cache_listings_ && !TreesOverlap()) {
    ListingCache cache(engine_.file_system());
    ImportCatalogue(engine_, new_table_, old_table_, player_, sink_, cache, timings_);
  } else {
    ImportCatalogue(engine_, new_table_, old_table_, player_, sink_, engine_.file_system(), timings_);
  }
}

void UpdateRun::RunUpdate() {
  const UpdateJob& job = engine_.job();
  ending_ = RunEnding::kInterrupted;
  sink_.SetBusyCursor(true);
  engine_.error_log().Clear();

  old_table_.Close();
  new_table_.Close();
  old_db_.Disconnect();
  new_db_.Disconnect();
  try {
    old_db_.SetConnectionString(catalogue_db::BuildConnectionString(job.data_file));
    new_db_.SetConnectionString(catalogue_db::BuildConnectionString(job.new_db_path));
  } catch (const std::exception& e) {
    prompt_.ShowMessage(platform::Format("Nelze vytvořit připojení: %s", catalogue_db::FailureText(e)));
    FinishRun();
    ending_ = RunEnding::kSetupFailed;
    return;
  }

  bitmap_root_ = BitmapRoot(job);

  try {
    old_table_.Open(job.table_name);
  } catch (const std::exception& e) {
    prompt_.ShowMessage(platform::Format("Nelze otevřít tabulku %s: %s", job.table_name, catalogue_db::FailureText(e)));
    FinishRun();
    ending_ = RunEnding::kSetupFailed;
    return;
  }

  if (job.IsUpdateProducer()) RemoveProducer(engine_, old_table_, bitmap_root_, sink_);

  sink_.SetStatusText("Probíhá update katalogu VELORIN");

  try {
    new_table_.Open(job.table_name);
    new_table_.First();
  } catch (const std::exception& e) {
    prompt_.ShowMessage(platform::Format("Nelze otevřít tabulku %s: %s", job.table_name, catalogue_db::FailureText(e)));
    FinishRun();
    ending_ = RunEnding::kSetupFailed;
    return;
  }

  ImportWithSearch();

  old_table_.Close();
  new_table_.Close();

  sink_.SetDescriptionText("Zpracování adresářů...");
  sink_.RepaintPanel();
  CopyDirPictures(engine_);
  sink_.SetDescriptionText("");
  sink_.ProcessMessages();

  if (!engine_.error_log().empty() &&
      prompt_.AskErrorYesNo("Při provádění došlo k chybám, chcete výpis uložit do souboru?")) {
    if (auto file = prompt_.ChooseSaveFile(log_file_name_, "txt", "Textový soubor (*.txt)|*.txt")) {
      log_file_name_ = *file;
      engine_.error_log().Save(engine_.file_system(), *file);
    }
  }

  old_db_.Disconnect();
  new_db_.Disconnect();

  FinishRun();
  ending_ = RunEnding::kFinished;
}

}  // namespace engine
